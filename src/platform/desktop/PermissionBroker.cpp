/*
 * Tests what the session offers by trying it, and turns each result into a ProbeAnswer with a
 * translated reason on failure. The screen, input, microphone and camera probes each open their
 * own connection or device and release it before they return, so they share only config_. The
 * notification probe differs: it goes over the shared bus_ and answers later through a callback.
 */
#include "platform/desktop/PermissionBroker.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace nuvaro::platform {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PermissionBroker", text);
}

bool waylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

struct XConnection {
    explicit XConnection(const QByteArray& display)
        : conn(xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber))
    {
    }
    // xcb_connect returns a connection object even when it fails, and that one has to be released
    // too.
    ~XConnection() { xcb_disconnect(conn); }
    bool ok() const { return conn && !xcb_connection_has_error(conn); }
    xcb_screen_t* screen() const
    {
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        return it.rem ? it.data : nullptr;
    }
    // Must stay declared before conn: members are initialised in declaration order, and
    // xcb_connect stores the screen number here. The other way round, the 0 would overwrite it.
    int screenNumber = 0;
    xcb_connection_t* conn;
};

ProbeAnswer denied(const char* reason)
{
    return {false, tr(reason)};
}

// Whether this user may read `info`'s file by its permission bits alone
// (root bypasses them on open, but a node nobody may read is still one the
// real user could not use).
bool readableByBits(const struct stat& info)
{
    const uid_t uid = geteuid();
    // Only one set of bits counts, as in the kernel's own check: the owner's, else the group's,
    // else the others'. An owner without the read bit is refused even when the group has it. For a
    // node of root and group video with mode 0660, a member of video gets true and another
    // ordinary user false.
    if (info.st_uid == uid)
        return info.st_mode & S_IRUSR;
    std::vector<gid_t> groups(std::max(0, getgroups(0, nullptr)));
    const int count = getgroups(int(groups.size()), groups.data());
    groups.resize(std::max(0, count));
    // getgroups() may leave out the effective group, so it is added by hand.
    groups.push_back(getegid());
    for (gid_t gid : groups)
        if (gid == info.st_gid)
            return info.st_mode & S_IRGRP;
    return info.st_mode & S_IROTH;
}

} // namespace

PermissionBroker::PermissionBroker()
    : PermissionBroker(Config{})
{
}

PermissionBroker::PermissionBroker(Config config, QDBusConnection bus)
    : config_(std::move(config))
    , bus_(std::move(bus))
{
}

PermissionBroker::~PermissionBroker() = default;

ProbeAnswer PermissionBroker::screen() const
{
    // Asked before X is tried, because a Wayland session often runs an X server for older
    // programs, and connecting to that one would succeed.
    if (waylandSession())
        return denied("This is a Wayland session. Screen recording needs an X11 session: "
                      "choose one at the login screen.");
    XConnection x(config_.display);
    xcb_screen_t* root = x.ok() ? x.screen() : nullptr;
    if (!root)
        return denied("No X display was found. Screen recording needs an X11 session.");
    // A refusal arrives here as an error instead of an image. Both are allocated by xcb and freed
    // by the caller; freeing a null error does nothing.
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(x.conn,
                            xcb_get_image(x.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root, 0, 0, 1, 1, ~0u),
                            &error),
        &std::free);
    std::free(error);
    if (!image)
        return denied("The X display refuses to let the screen be read.");
    return {true, {}};
}

ProbeAnswer PermissionBroker::inputControl() const
{
    if (waylandSession())
        return denied("This is a Wayland session. Hand Control needs an X11 session.");
    XConnection x(config_.display);
    if (!x.ok())
        return denied("No X display was found. Hand Control needs an X11 session.");
    static const char name[] = "XTEST";
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
        xcb_query_extension_reply(x.conn, xcb_query_extension(x.conn, sizeof name - 1, name), nullptr),
        &std::free);
    // The server also replies about an extension it lacks, with present at 0, so a reply alone is
    // not enough.
    if (!reply || !reply->present)
        return denied("The X server lacks the XTest extension that Hand Control needs.");
    return {true, {}};
}

ProbeAnswer PermissionBroker::microphone() const
{
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), &pa_mainloop_free);
    if (!loop)
        return denied("No sound server answers. Start PulseAudio or PipeWire's PulseAudio service.");
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop.get()), "Nuvaro Desktop probe");
    // Declared after the loop so that it is released first, since the context uses the loop's API.
    // unique_ptr skips the deleter when the context is null.
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> owned(context, &pa_context_unref);
    bool ready = false;
    // No autospawn: a probe must never start a sound server of its own.
    if (context
        && pa_context_connect(context, config_.pulseServer.isEmpty() ? nullptr : config_.pulseServer.constData(),
                              PA_CONTEXT_NOAUTOSPAWN, nullptr)
               >= 0) {
        // One deadline covers the whole handshake: each round waits only for what is left, so a
        // stream of events cannot extend it.
        const auto deadline = std::chrono::steady_clock::now() + config_.pulseTimeout;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            // The timeout is in microseconds: 250 ms left gives 250000. Dispatch runs the handlers
            // that move the context's state, which the next round reads.
            if (pa_mainloop_prepare(loop.get(), int(left.count()) * 1000) < 0 || pa_mainloop_poll(loop.get()) < 0
                || pa_mainloop_dispatch(loop.get()) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (!ready)
        return denied("No sound server answers. Start PulseAudio or PipeWire's PulseAudio service.");
    return {true, {}};
}

ProbeAnswer PermissionBroker::camera() const
{
    static const QRegularExpression node(QStringLiteral("^video[0-9]+$"));
    const QDir folder(config_.deviceFolder);
    bool found = false;
    // QDir::System is needed to list device nodes, which QDir::Files alone leaves out.
    for (const QString& name : folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!node.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat info{};
        if (stat(path.constData(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        // Set before the access checks, so that the final reason can tell a missing camera from
        // one that cannot be opened.
        found = true;
        if (!readableByBits(info))
            continue;
        // O_NONBLOCK keeps the open from waiting on the device. The first node that opens settles
        // the answer.
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            return {true, {}};
        }
    }
    if (!found)
        return denied("No camera was found.");
    return denied("The camera can't be opened. Add your user to the \"video\" group "
                  "(sudo usermod -aG video $USER), then log out and in again.");
}

void PermissionBroker::notifications(QObject* context, std::function<void(ProbeAnswer)> done) const
{
    const auto answer = [](bool owned) {
        return owned ? ProbeAnswer{true, {}}
                     : denied("No notification server is running. Install or start one "
                              "(dunst, or your desktop's own).");
    };
    if (!bus_.isConnected()) {
        QPointer<QObject> guard(context);
        // Queued, so that done runs after this method has returned, as it does when the bus is
        // asked.
        QMetaObject::invokeMethod(
            context, [guard, done, answer] {
                if (guard)
                    done(answer(false));
            },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << config_.notificationService;
    // The watcher is a child of context and is destroyed with it, so done is then not called.
    // Without an answer in 1000 ms the call finishes with an error, which reads as no server.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 1000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done, answer] {
        watcher->deleteLater();
        QDBusPendingReply<bool> reply = *watcher;
        done(answer(!reply.isError() && reply.value()));
    });
}

} // namespace nuvaro::platform

/*
 * Switches desktops, toggles the bare desktop and opens window overviews by asking whichever
 * desktop environment is running. Desktop changes go over X: the state is read from root window
 * properties, and the wish is sent to the root as a client message. Overviews go over the session
 * bus, to GNOME Shell first and to KWin's shortcuts if that fails. Neither route waits for an
 * outcome, so true means that the request was handed over, and the checks made beforehand are what
 * turn an unsupported desktop into false.
 */
#include "platform/input/WorkspaceControl.h"

#include "platform/capture/XcbSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>

#include <algorithm>
#include <cstring>

namespace nuvaro::platform::input {

namespace xcb = capture::xcb;

namespace {

const QString kGnomeShell = QStringLiteral("org.gnome.Shell");
const QString kGlobalAccel = QStringLiteral("org.kde.kglobalaccel");

// Checked before each call because send() reports only that a message was queued. Without this a
// missing GNOME Shell would look like success, and the KWin fallback would never be tried.
bool onBus(const QString& service)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value();
}

// GNOME Shell shows one overview for both; it is turned on, as the design's
// shortcut does (a second gesture leaves it to the user to close).
bool gnomeOverview()
{
    if (!onBus(kGnomeShell))
        return false;
    QDBusMessage set = QDBusMessage::createMethodCall(kGnomeShell, QStringLiteral("/org/gnome/Shell"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    // Set takes the interface, the property and a variant; the interface has the same name as the
    // service. The QDBusVariant wrapper makes the value travel as a variant instead of a plain
    // boolean, which wouldn't fit the method's signature.
    set << kGnomeShell << QStringLiteral("OverviewActive") << QVariant::fromValue(QDBusVariant(true));
    return QDBusConnection::sessionBus().send(set);
}

// Triggers a KWin action by its shortcut name, whatever keys the user has bound to it. An unknown
// name isn't noticed here, since the reply is not awaited.
bool kwinShortcut(const QString& name)
{
    if (!onBus(kGlobalAccel))
        return false;
    QDBusMessage invoke = QDBusMessage::createMethodCall(kGlobalAccel, QStringLiteral("/component/kwin"),
                                                         QStringLiteral("org.kde.kglobalaccel.Component"),
                                                         QStringLiteral("invokeShortcut"));
    invoke << name;
    return QDBusConnection::sessionBus().send(invoke);
}

} // namespace

struct WorkspaceControl::X {
    xcb::Connection connection;

    std::optional<std::uint32_t> rootCardinal(std::string_view property)
    {
        xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection.get(), xcb::requestProperty(connection, connection.root(), connection.atom(property), XCB_ATOM_CARDINAL, 1),
            nullptr));
        return xcb::firstCardinal(reply.get());
    }

    bool supports(std::string_view name)
    {
        xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection.get(),
            xcb::requestProperty(connection, connection.root(), connection.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024),
            nullptr));
        const std::vector<std::uint32_t> atoms = xcb::cardinals(reply.get());
        return std::find(atoms.begin(), atoms.end(), connection.atom(name)) != atoms.end();
    }

    // Both messages concern the whole screen, so the root is the event's window as well as its
    // destination. XCB_CURRENT_TIME is 0, so _NET_SHOWING_DESKTOP, which defines no timestamp,
    // still carries a zero in that place.
    void send(std::string_view type, std::uint32_t first)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = connection.root();
        event.type = connection.atom(type);
        event.data.data32[0] = first;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection.get(), 0, connection.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection.get());
    }
};

WorkspaceControl::WorkspaceControl() : m_x(std::make_unique<X>())
{
    if (m_x->connection.isValid())
        m_x->connection.internAll({"_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS", "_NET_SHOWING_DESKTOP",
                                   "_NET_SUPPORTED"});
}

WorkspaceControl::~WorkspaceControl() = default;

bool WorkspaceControl::previousDesktop()
{
    return stepDesktop(-1);
}

bool WorkspaceControl::nextDesktop()
{
    return stepDesktop(1);
}

bool WorkspaceControl::stepDesktop(int step)
{
    if (m_x->connection.hasFailed())
        return false;
    const auto current = m_x->rootCardinal("_NET_CURRENT_DESKTOP");
    const auto count = m_x->rootCardinal("_NET_NUMBER_OF_DESKTOPS");
    if (!current || !count)
        return false;
    // No wrapping: at the last desktop "next" goes nowhere, as on a row of
    // spaces.
    const std::int64_t target = static_cast<std::int64_t>(*current) + step;
    // The signed 64-bit sum lets a step back from desktop 0 come out as -1 and be refused, where
    // unsigned arithmetic would give 4294967295. With 4 desktops, a step forward from 3 gives 4
    // and is refused too.
    if (target < 0 || target >= static_cast<std::int64_t>(*count))
        return false;
    m_x->send("_NET_CURRENT_DESKTOP", static_cast<std::uint32_t>(target));
    return true;
}

bool WorkspaceControl::toggleShowDesktop()
{
    // The message gets no answer, so the window manager's own list of supported hints is the one
    // way to tell the caller that nothing would happen.
    if (m_x->connection.hasFailed() || !m_x->supports("_NET_SHOWING_DESKTOP"))
        return false;
    // Read afresh each time, so the toggle also follows changes made by the user or another
    // program. A missing property counts as not showing, and the request then turns it on.
    const bool showing = m_x->rootCardinal("_NET_SHOWING_DESKTOP").value_or(0) != 0;
    m_x->send("_NET_SHOWING_DESKTOP", showing ? 0 : 1);
    return true;
}

bool WorkspaceControl::showOverview()
{
    // The second call runs only when the first answers false, so a single gesture doesn't open two
    // overviews.
    return gnomeOverview() || kwinShortcut(QStringLiteral("ExposeAll"));
}

bool WorkspaceControl::showApplicationWindows()
{
    // Differs from showOverview() only under KWin, where another shortcut is invoked.
    return gnomeOverview() || kwinShortcut(QStringLiteral("ExposeClass"));
}

} // namespace nuvaro::platform::input

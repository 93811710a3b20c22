/*
 * Sets up and tears down the capture engine and serves the requests around a recording:
 * screenshots, device lists, access answers and the list of recordable targets. Window frames
 * arrive in pixels and are divided by the primary screen's scale before they are compared, listed
 * or flipped to bottom-left space. Screenshots go through the area selector or straight to the
 * capturer, and an empty result means that nothing was taken, as opposed to a failure. Access
 * answers come within the call, target lists on a later turn of the event loop.
 */
#include "recording/CaptureEngine.h"

#include "recording/RecorderLog.h"

#include "overlays/AreaRecordingFrame.h"
#include "overlays/CameraBubble.h"
#include "overlays/ControlBar.h"
#include "overlays/CountdownOverlay.h"
#include "overlays/TargetPickerRules.h"
#include "overlays/Teleprompter.h"

#include "platform/camera/CameraBroker.h"
#include "platform/capture/CaptureExclusion.h"
#include "platform/capture/WindowList.h"
#include "platform/desktop/PermissionBroker.h"
#include "platform/input/GlobalEscapeWatch.h"
#include "platform/overlay/LevelStack.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

namespace nuvaro::recording {

using platform::capture::ScreenInfo;
using platform::capture::ShareableContent;
using platform::capture::WindowInfo;

namespace {

// The scale of the window list's pixels: the primary screen's.
double primaryScale()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->devicePixelRatio() : 1.0;
}

// Position and size are both divided: at a scale of 2, (200, 100, 800, 600) becomes (100, 50, 400,
// 300). A scale that is not positive counts as 1, which avoids dividing by zero.
QRectF inPoints(const QRect& pixels, double pixelsPerPoint)
{
    const double scale = pixelsPerPoint > 0 ? pixelsPerPoint : 1.0;
    return QRectF(pixels.x() / scale, pixels.y() / scale, pixels.width() / scale, pixels.height() / scale);
}

// Sizes are cut to whole points, not rounded: 1279.5 is listed as 1279.
QVariantMap target(const QString& type, std::int64_t id, const QString& name, const QSizeF& size)
{
    return {{QStringLiteral("type"), type},
            {QStringLiteral("id"), QVariant::fromValue<qint64>(id)},
            {QStringLiteral("name"), name},
            {QStringLiteral("width"), QVariant::fromValue<qint64>(static_cast<qint64>(size.width()))},
            {QStringLiteral("height"), QVariant::fromValue<qint64>(static_cast<qint64>(size.height()))}};
}

} // namespace

// The area selector is built on the registry, so `m_registry` has to stay declared before it:
// members are built in that order and destroyed in reverse.
CaptureEngine::CaptureEngine(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_statusItem(std::move(bus)), m_areaSelector(m_registry),
      m_sessionFactory(&CaptureSession::live)
{
}

CaptureEngine::~CaptureEngine()
{
    // The session is taken out of the member and its event sink emptied before cancel(), so that
    // nothing cancel() reports reaches an engine that is being destroyed. The local pointer keeps
    // the session alive until cancel() returns.
    if (const std::shared_ptr<CaptureSession> session = std::exchange(m_session, nullptr)) {
        session->setOnEvent({});
        session->cancel();
    }
    stopWatchingEscape();
    // The pieces know the registry, which goes with the engine: they go now.
    const auto dropNow = [](auto& piece) { delete piece.release(); };
    // release() goes past LaterDeleter, whose delete on a later turn would come after the registry
    // is gone. A piece that was not built gives null, which delete ignores.
    dropNow(m_countdown);
    dropNow(m_controlBar);
    dropNow(m_teleprompter);
    dropNow(m_bubble);
    dropNow(m_areaFrame);
}

void CaptureEngine::setLabels(const overlays::CaptureLabels& labels)
{
    m_labels = labels;
    m_statusItem.update(labels);
}

void CaptureEngine::takeScreenshot(bool area, ScreenshotCompletion completion)
{
    // An empty std::function throws when called, so a stand-by that does nothing saves every later
    // path a check.
    if (!completion)
        completion = [](const std::optional<platform::Result<Screenshot, RecorderError>>&) {};
    // Holds for both kinds of screenshot: while an area is being chosen, one of the whole display
    // is turned down too.
    if (m_areaSelector.isActive()) {
        completion(std::nullopt);
        return;
    }
    // Wraps the capturer's result in the optional that the completion takes; a failure therefore
    // arrives as a filled optional holding an error.
    const auto deliver = [completion](platform::Result<Screenshot, RecorderError> result) {
        completion(std::move(result));
    };
    if (area) {
        // Captures copies, not references, because the user's choice can come long after this
        // function has returned.
        m_areaSelector.begin(m_labels.areaHint, [completion, deliver](const std::optional<AreaSelector::Selection>& s) {
            if (!s) {
                completion(std::nullopt);
                return;
            }
            ScreenshotCapturer::capture(s->displayId, s->rect, deliver);
        });
        return;
    }
    // QCursor counts y downwards, so the point is flipped before the registry is asked.
    const QPointF pointer = m_registry.geometry().toBottomLeft(QPointF(QCursor::pos()));
    std::optional<ScreenInfo> screen = m_registry.screenAt(pointer);
    if (!screen)
        screen = m_registry.primary();
    // No screen at all: the capturer answers that it is not connected.
    ScreenshotCapturer::capture(screen ? screen->displayId : 0, std::nullopt, deliver);
}

std::vector<CaptureDevice> CaptureEngine::cameras()
{
    return cameras(platform::camera::CameraBroker::shared());
}

std::vector<CaptureDevice> CaptureEngine::cameras(platform::camera::CameraBroker& broker)
{
    std::vector<CaptureDevice> devices;
    for (const platform::camera::CameraDevice& device : broker.devices())
        devices.push_back({device.id, device.name});
    return devices;
}

std::vector<CaptureDevice> CaptureEngine::microphones(const platform::audio::AudioServer& server)
{
    std::vector<CaptureDevice> devices;
    // A server that fails to answer looks the same to the caller as one without microphones: an
    // empty list.
    const auto sources = platform::audio::AudioCapture::sources(server);
    if (!sources.ok())
        return devices;
    for (const platform::audio::AudioSourceInfo& source : sources.value()) {
        // A monitor source plays back what an output is playing, so it is no microphone. A source
        // without a description is shown under its name.
        if (!source.isMonitor)
            devices.push_back({source.name, source.description.isEmpty() ? source.name : source.description});
    }
    return devices;
}

void CaptureEngine::requestAccess(MediaType type, const AccessCompletion& completion)
{
    // The temporary broker lives until this statement ends, which is enough because the overload
    // calls the completion before it returns.
    requestAccess(type, completion, platform::PermissionBroker());
}

void CaptureEngine::requestAccess(MediaType type, const AccessCompletion& completion,
                                  const platform::PermissionBroker& broker)
{
    const platform::ProbeAnswer answer = type == MediaType::Video ? broker.camera() : broker.microphone();
    if (completion)
        completion(answer.granted);
}

std::optional<QRectF> CaptureEngine::windowFrame(std::uint32_t windowId)
{
    // Looked up anew on each call, so the frame follows a window that moves. An empty frame counts
    // as a window that is gone.
    const std::optional<WindowInfo> window = platform::capture::WindowList::window(windowId);
    if (!window || !window->frame.isValid())
        return std::nullopt;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const platform::Geometry geometry(primary ? QRectF(primary->geometry()) : QRectF());
    return geometry.toBottomLeft(inPoints(window->frame, primaryScale()));
}

bool CaptureEngine::isOwnPanel(std::uint32_t windowId)
{
    if (platform::capture::CaptureExclusion::shared().contains(windowId))
        return true;
    // Our floating windows are in the level stack; the main window and
    // other ordinary ones are not.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // handle() is tested first because winId() would create a native window for one that has
        // none yet.
        if (window->handle() && window->winId() == windowId)
            return platform::LevelStack::shared().level(window) >= 0;
    }
    return false;
}

QVariantList CaptureEngine::targetsFrom(const ShareableContent& content, std::int64_t ownPid,
                                        const PanelTest& isPanel, double pixelsPerPoint)
{
    QVariantList targets;
    for (std::size_t i = 0; i < content.displays.size(); ++i) {
        const ScreenInfo& display = content.displays[i];
        // The number is the place in the list, counting named displays too: an unnamed display
        // after a named one is "Display 2".
        const QString name = display.localizedName.isEmpty() ? QStringLiteral("Display %1").arg(i + 1)
                                                             : display.localizedName;
        targets.append(target(QStringLiteral("display"), display.displayId, name, display.frame.size()));
    }
    for (const WindowInfo& window : content.windows) {
        if (!window.isLayerZero() || window.title.trimmed().isEmpty())
            continue;
        // The least side is tested in points: at a scale of 2 a window 150 pixels wide is 75
        // points and is left out, while 160 pixels make exactly 80 and stay.
        const QRectF frame = inPoints(window.frame, pixelsPerPoint);
        if (frame.width() < kMinWindowSide || frame.height() < kMinWindowSide)
            continue;
        // The process is compared first, so the panel test runs just for our own windows. Without
        // a test they are all listed.
        if (window.pid == ownPid && isPanel && isPanel(window.id))
            continue;
        targets.append(target(QStringLiteral("window"), window.id,
                              overlays::picker::windowName(window.owner, window.title), frame.size()));
    }
    return targets;
}

void CaptureEngine::listTargets(TargetsCompletion completion)
{
    // The application object is the context of the queued calls: they run on its thread and are
    // dropped if it goes first.
    auto* app = QCoreApplication::instance();
    const auto answer = [completion](platform::Result<QVariantList, RecorderError> result) {
        if (completion)
            completion(result);
    };
    // Tested before the X server is asked for anything. The failure is queued as well, so the
    // completion does not run inside the caller's own call.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        const RecorderError error(QStringLiteral("Screens and windows can only be listed in an X11 session"));
        QMetaObject::invokeMethod(app, [answer, error] { answer(error); }, Qt::QueuedConnection);
        return;
    }
    // One batch of requests to the X server: read now, answered on the
    // next turn, as every answer of this call comes.
    const platform::capture::ScreenRegistry registry;
    const ShareableContent content = platform::capture::content(registry);
    // Built now, on the calling thread, because the panel test walks Qt's windows; the queued call
    // just carries the finished list.
    QVariantList targets =
        targetsFrom(content, QCoreApplication::applicationPid(), &CaptureEngine::isOwnPanel, primaryScale());
    QMetaObject::invokeMethod(app, [answer, targets = std::move(targets)] { answer(targets); }, Qt::QueuedConnection);
}

void CaptureEngine::openScreenRecordingSettings()
{
    recorderLog(QStringLiteral("X11 has no screen-recording permission and no settings page for one; nothing to open"));
}

} // namespace nuvaro::recording

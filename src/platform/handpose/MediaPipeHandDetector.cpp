/*
 * Finds hands in video frames by sending them to a web page that runs MediaPipe Hands in Qt
 * WebEngine. prepareProcess() belongs before the application object is created; start() then sets
 * up the file server, the request gate, the page and the channel. A frame goes through detect(),
 * take() and sendNext() to the page, and the answer returns over HandPoseChannel to handsFound()
 * or framePassedOver(), which make room for the next frame. m_waiting holds the one frame not yet
 * sent, m_inPage the callbacks of those sent. fail() ends all of this for good.
 */
#include "platform/handpose/MediaPipeHandDetector.h"

#include "platform/AppIdentity.h"
#include "platform/SystemLog.h"
#include "platform/handpose/LoopbackFileServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvaro::platform::handpose {

namespace {

const SystemLogger& pageLog()
{
    static const SystemLogger log(AppIdentity::bundleIdentifier(), QStringLiteral("handpose"));
    return log;
}

// The files of the page: ours, then the runtime's and the models' bundle.
QHash<QString, LoopbackFileServer::File> pageFiles()
{
    // The server answers with nosniff, so the engine runs a script only if it is sent with a
    // JavaScript type.
    const QByteArray js = "text/javascript; charset=utf-8";
    const QString page = QStringLiteral(":/handpose/page/");
    const QString runtime = QStringLiteral(":/handpose/runtime/");
    return {
        {QStringLiteral("/index.html"), {page + QStringLiteral("index.html"), "text/html; charset=utf-8"}},
        {QStringLiteral("/detector.js"), {page + QStringLiteral("detector.js"), js}},
        {QStringLiteral("/landmarker.js"), {page + QStringLiteral("landmarker.js"), js}},
        {QStringLiteral("/vision_bundle.js"), {runtime + QStringLiteral("vision_bundle.js"), js}},
        {QStringLiteral("/vision_wasm_internal.js"), {runtime + QStringLiteral("wasm/vision_wasm_internal.js"), js}},
        {QStringLiteral("/vision_wasm_internal.wasm"),
         {runtime + QStringLiteral("wasm/vision_wasm_internal.wasm"), "application/wasm"}},
        {QStringLiteral("/hand_landmarker.task"),
         {runtime + QStringLiteral("hand_landmarker.task"), "application/octet-stream"}},
    };
}

// Gives empty text when the resource cannot be opened.
QString resourceText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The runtime's console is chatty: its lines go to the debug log.
class HandPosePage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                  const QString& source) override
    {
        pageLog().debug(QStringLiteral("%1:%2: %3").arg(source).arg(line).arg(message));
    }
};

// Turns the page's loosely typed answer into hands. A value of the wrong kind does not stop the
// parsing: a bad score becomes 0 and a bad coordinate NaN.
std::vector<camera::DetectedHand> parseHands(const QVariantList& hands)
{
    // Never more than MediaPipe was asked for, nor more landmarks than a
    // hand has (makeFromMediaPipe then refuses the hand).
    constexpr int kMaxHands = 2;
    // One more than a hand has, so that an excess stays visible: 25 landmarks are cut to 22, which
    // is still not 21. Cutting at 21 would make such a hand look complete.
    constexpr int kMaxLandmarks = 21 + 1;
    const double missing = std::numeric_limits<double>::quiet_NaN();
    std::vector<camera::DetectedHand> found;
    for (const QVariant& entry : hands) {
        if (static_cast<int>(found.size()) == kMaxHands)
            break;
        const QVariantMap hand = entry.toMap();
        camera::DetectedHand detected;
        bool ok = false;
        detected.score = static_cast<float>(hand.value(QStringLiteral("score")).toDouble(&ok));
        if (!ok || !std::isfinite(detected.score))
            detected.score = 0;
        const QVariantList landmarks = hand.value(QStringLiteral("landmarks")).toList();
        for (const QVariant& landmark : landmarks.mid(0, kMaxLandmarks)) {
            const QVariantList xy = landmark.toList();
            bool okX = false, okY = false;
            const double x = xy.value(0).toDouble(&okX);
            const double y = xy.value(1).toDouble(&okY);
            // A landmark must be exactly a pair. [0.4] gives NaN for both coordinates, while a
            // pair with an unreadable second value keeps its x. The bad point is still added, so
            // the landmarks after it keep their index.
            detected.landmarks.emplace_back(okX && xy.size() == 2 ? x : missing, okY && xy.size() == 2 ? y : missing);
        }
        found.push_back(std::move(detected));
    }
    return found;
}

} // namespace

// Lets through only the requests for our server's origin, and remembers
// every request. Runs on the web engine's thread of its choosing.
class RequestGate final : public QWebEngineUrlRequestInterceptor {
public:
    explicit RequestGate(quint16 port) : m_port(port) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        // The host is compared as text, so "localhost" is refused even with the right port. A URL
        // that names no port gives -1 and is refused as well.
        const bool allowed = url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
                             url.port() == m_port && url.userInfo().isEmpty();
        if (!allowed)
            info.block(true);
        // Blocked requests are recorded too, with allowed set to false. The lock is needed because
        // requests() may read the list from another thread.
        std::lock_guard lock(m_mutex);
        m_requests.push_back({url, allowed});
    }

    std::vector<MediaPipeHandDetector::Request> requests() const
    {
        // The caller gets a copy made under the lock and can walk it while new requests come in.
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    const int m_port;
    mutable std::mutex m_mutex;
    std::vector<MediaPipeHandDetector::Request> m_requests;
};

// What the page's bridge sees of the application, over the channel.
class HandPoseChannel final : public QObject {
    Q_OBJECT
public:
    explicit HandPoseChannel(MediaPipeHandDetector& detector) : m_detector(detector) {}

    Q_INVOKABLE void handsFound(int id, const QVariantList& hands) { m_detector.handsFound(id, hands); }
    Q_INVOKABLE void framePassedOver(int id) { m_detector.framePassedOver(id); }
    Q_INVOKABLE void pageReady() { m_detector.pageReady(); }
    Q_INVOKABLE void pageFailed(const QString& message) { m_detector.fail(message); }
    Q_INVOKABLE void timingsFound(const QVariantList& millis) { m_detector.timingsFound(millis); }

Q_SIGNALS:
    // The channel carries JSON, which has no binary type, so the JPEG travels as base64 text.
    void frameReady(int id, const QString& jpegBase64);
    void timeSendsRequested(const QStringList& jpegsBase64, int rounds);

private:
    MediaPipeHandDetector& m_detector;
};

// Qt wants the sharing attribute set before the application object exists, and Chromium reads its
// flags when the web engine starts, so a later call would come too late.
void MediaPipeHandDetector::prepareProcess()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // No render node: GL is Mesa's software renderer, which Chromium's
    // blocklist would refuse WebGL on.
    if (QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty()) {
        // Flags already in the environment are kept and the new one is added behind them. With the
        // variable unset, trimmed() removes the leading space and leaves just the flag.
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--ignore-gpu-blocklist"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --ignore-gpu-blocklist").trimmed());
    }
}

MediaPipeHandDetector::MediaPipeHandDetector(QObject* parent) : QObject(parent)
{
    m_startTimeout.setSingleShot(true);
    m_startTimeout.setInterval(kStartTimeoutMs);
    // start() arms this timer; pageReady() and fail() stop it.
    connect(&m_startTimeout, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("MediaPipe Hands did not start within %1 s").arg(kStartTimeoutMs / 1000));
    });
}

MediaPipeHandDetector::~MediaPipeHandDetector()
{
    // The page before its profile, the profile before its interceptor.
    delete m_page;
    // The interceptor is held by m_gate, a member, so it is released only after this body has run.
    delete m_profile;
}

// True means that loading has begun; ready() follows once the page reports itself. On false the
// reason is in m_error and m_failed is set, but neither failed() nor onFailed is called.
bool MediaPipeHandDetector::start()
{
    // Without a QGuiApplication there is no platform to ask for, and "none" then fails the test
    // below.
    const QString platform = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                 ? QGuiApplication::platformName()
                                 : QStringLiteral("none");
    if (platform != QLatin1String("xcb")) {
        m_error = QStringLiteral("Hand tracking needs an X display: MediaPipe Hands runs on WebGL, which this "
                                 "session (Qt platform \"%1\") cannot offer.")
                      .arg(platform);
        m_failed = true;
        return false;
    }
    // The server has to listen before the gate is made, because the gate compares requests with
    // the port the system picked.
    m_server = std::make_unique<LoopbackFileServer>(pageFiles());
    if (!m_server->listen(&m_error)) {
        m_failed = true;
        return false;
    }
    m_gate = std::make_shared<RequestGate>(m_server->port());

    // No name: off the record, nothing kept on disk.
    m_profile = new QWebEngineProfile();
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // The profile does not take ownership of the interceptor; m_gate keeps it alive.
    m_profile->setUrlRequestInterceptor(m_gate.get());
    m_page = new HandPosePage(m_profile);
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // The page never asks for a camera or microphone; refuse it if it did.
    connect(m_page, &QWebEnginePage::featurePermissionRequested, m_page,
            [page = m_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });

    m_bridge = new HandPoseChannel(*this);
    m_bridge->setParent(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("handPose"), m_bridge);
    // The channel and the bridge script share the application world. The transport exists only in
    // the world named here, so a script in another world, such as the page's own, does not see it.
    m_page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("nuvaro-hand-pose-bridge"));
    bridge.setWorldId(QWebEngineScript::ApplicationWorld);
    // Runs before the page's own scripts.
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setRunsOnSubFrames(false);
    // qwebchannel.js comes first because it defines the QWebChannel constructor for what follows.
    // The line break keeps a comment on its last line from swallowing the start of the bridge.
    bridge.setSourceCode(resourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') +
                         resourceText(QStringLiteral(":/handpose/page/bridge.js")));
    m_page->scripts().insert(bridge);

    // A successful load is not yet readiness, so the start timer runs on until pageReady().
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok)
            fail(QStringLiteral("The hand-pose page did not load from %1").arg(m_server->origin()));
    });
    // The one call that passes true for processGone, which lets onFailed tell a lost process from
    // other failures.
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int code) {
                fail(QStringLiteral("The hand-pose page's process ended (exit code %1)").arg(code), true);
            });
    // Started before the load, so that a load that never finishes is caught as well.
    m_startTimeout.start();
    m_page->load(QUrl(m_server->baseUrl() + QStringLiteral("/index.html")));
    return true;
}

qint64 MediaPipeHandDetector::renderProcessPid() const
{
    return m_page ? m_page->renderProcessPid() : 0;
}

QString MediaPipeHandDetector::origin() const
{
    return m_server ? m_server->origin() : QString();
}

std::vector<MediaPipeHandDetector::Request> MediaPipeHandDetector::requests() const
{
    return m_gate ? m_gate->requests() : std::vector<Request>{};
}

// The image wraps the frame's pixels without copying them, so the frame has to stay alive until
// save() is done. An invalid frame or a failed encoding gives an empty array.
QByteArray MediaPipeHandDetector::encodeFrame(const media::VideoFrame& frame)
{
    if (!frame.isValid())
        return {};
    // BGRA in memory is RGB32 on this little-endian machine; alpha is unused.
    const QImage image(frame.pixels(), frame.width(), frame.height(), frame.stride(), QImage::Format_RGB32);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 85))
        return {};
    return jpeg.toBase64();
}

void MediaPipeHandDetector::detect(const media::VideoFrame& frame, Done done)
{
    // A frame is encoded only when it is sent: frames replaced while the
    // page holds kMaxFramesInPage cost nothing.
    Frame waiting{frame, std::move(done)};
    // The queued call moves the work to this object's thread, whichever thread called detect(),
    // and keeps the order of frames sent from one thread. It also means that done is not called
    // from within detect().
    QMetaObject::invokeMethod(
        this, [this, waiting = std::move(waiting)]() mutable { take(std::move(waiting)); }, Qt::QueuedConnection);
}

void MediaPipeHandDetector::take(Frame frame)
{
    // After a failure frames are dropped without calling done.
    if (m_failed)
        return;
    if (!frame.picture.isValid()) {
        // Nothing to look at: no hands.
        frame.done({});
        return;
    }
    // A frame still waiting here is replaced and its done is not called: if B arrives before A was
    // sent, only B goes to the page.
    m_waiting = std::move(frame);
    sendNext();
}

void MediaPipeHandDetector::sendNext()
{
    // Until the page is ready the newest frame stays in m_waiting; pageReady() calls this again.
    while (m_ready && !m_failed && m_waiting && m_inPage.size() < std::size_t(kMaxFramesInPage)) {
        Frame next = std::move(*m_waiting);
        m_waiting.reset();
        const QByteArray jpeg = encodeFrame(next.picture);
        if (jpeg.isEmpty()) {
            // Nothing the page could read: no hands.
            next.done({});
            continue;
        }
        next.picture = {}; // the camera's buffer goes back at once
        // Ids rise with each frame sent, and handsFound() relies on that to recognise older ones.
        const int id = m_nextId++;
        // Entered before the signal goes out, so that the answer finds its callback.
        m_inPage.push_back({id, std::move(next.done)});
        Q_EMIT m_bridge->frameReady(id, QString::fromLatin1(jpeg));
    }
}

void MediaPipeHandDetector::pageReady()
{
    // A repeated report is ignored, so ready() is emitted once.
    if (m_failed || m_ready)
        return;
    m_startTimeout.stop();
    m_ready = true;
    Q_EMIT ready();
    sendNext();
}

void MediaPipeHandDetector::handsFound(int id, const QVariantList& hands)
{
    // The page takes the newest frame it has: any older one still here was
    // passed over.
    Done done;
    // With 4 and 5 in the page, an answer for 5 removes both: the callback of 4 is dropped
    // uncalled and that of 5 is kept. If the id is no longer held, done stays empty and the hands
    // are ignored.
    while (!m_inPage.empty() && m_inPage.front().id <= id) {
        if (m_inPage.front().id == id)
            done = std::move(m_inPage.front().done);
        m_inPage.pop_front();
    }
    // The next frame leaves first, so the page need not wait for whatever done does.
    sendNext();
    if (done)
        done(parseHands(hands));
}

// Gives up exactly this frame, without calling its done; others in the page stay. An id that is no
// longer held changes nothing.
void MediaPipeHandDetector::framePassedOver(int id)
{
    const auto passed =
        std::find_if(m_inPage.begin(), m_inPage.end(), [id](const InPage& frame) { return frame.id == id; });
    if (passed == m_inPage.end())
        return;
    m_inPage.erase(passed);
    sendNext();
}

// Sends the given JPEGs outside the frame queue, so they take no place in m_inPage. It needs the
// bridge that start() creates. There is one slot for the callback: a second call before the answer
// replaces the first one's.
void MediaPipeHandDetector::timeOwnSends(const QList<QByteArray>& jpegs, int rounds,
                                         std::function<void(std::vector<double>)> done)
{
    QStringList encoded;
    for (const QByteArray& jpeg : jpegs)
        encoded.append(QString::fromLatin1(jpeg.toBase64()));
    m_timingsDone = std::move(done);
    Q_EMIT m_bridge->timeSendsRequested(encoded, rounds);
}

void MediaPipeHandDetector::timingsFound(const QVariantList& millis)
{
    std::vector<double> values;
    for (const QVariant& value : millis)
        values.push_back(value.toDouble());
    // The slot is emptied before the call, so the callback may ask for new timings at once. An
    // answer nobody waits for is dropped.
    if (auto done = std::exchange(m_timingsDone, {}))
        done(std::move(values));
}

void MediaPipeHandDetector::fail(const QString& message, bool processGone)
{
    // The first failure stands: later ones neither change m_error nor notify again.
    if (m_failed)
        return;
    m_failed = true;
    m_ready = false;
    m_startTimeout.stop();
    m_error = message;
    // Callbacks of frames sent or waiting are discarded uncalled. This and the flags come before
    // the notifications, so a handler finds the detector already stopped.
    m_inPage.clear();
    m_waiting.reset();
    pageLog().error(QStringLiteral("hand pose: %1").arg(message));
    Q_EMIT failed(message);
    if (onFailed)
        onFailed({message, processGone});
}

} // namespace nuvaro::platform::handpose

#include "MediaPipeHandDetector.moc"

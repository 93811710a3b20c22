/*
 * Shares each camera among several subscribers: one reading thread per open device decodes the
 * pictures, scales them down to what each subscriber asked and offers them to its mailbox. A
 * mailbox holds only the newest frame and passes it on through the subscriber's own delivery
 * function. subscribe() joins a running device, reopening it when a larger picture is wanted, or
 * opens a new one; the last subscriber to leave closes it. Locks are taken in the order broker,
 * then device. The reading thread holds neither of them while it offers frames or reports a loss,
 * because handlers may call back into the broker.
 */
#include "platform/camera/CameraBroker.h"

#include "platform/media/Converters.h"
#include "platform/media/Decoders.h"
#include "platform/media/Demuxer.h"
#include "platform/media/SerialExecutor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace nuvaro::platform::camera {

using media::Demuxer;
using media::MediaError;
using media::VideoDecoder;
using media::VideoFrame;
using media::VideoScaler;

namespace {

const QString kById = QStringLiteral("/dev/v4l/by-id");

// The V4L2 card name of a video capture device; nothing for anything else.
std::optional<QString> captureCardName(const QString& path)
{
    // O_NONBLOCK and O_CLOEXEC keep the probe from waiting on the device and from leaking the
    // descriptor into a child process.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    v4l2_capability cap{};
    const int rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    ::close(fd);
    if (rc != 0)
        return std::nullopt;
    // A camera's second node (its metadata) shares the card but captures no video.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone, while capabilities
    // covers every node of the card and would let the metadata node pass.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
        return std::nullopt;
    const auto* card = reinterpret_cast<const char*>(cap.card);
    // The card name is a fixed-size field, so the length is bounded by the field and does not rely
    // on a terminator.
    return QString::fromUtf8(card, int(strnlen(card, sizeof cap.card)));
}

// A by-id link, named exactly: an id from anywhere else (a stored setting,
// a caller's typo) never opens another path.
bool isByIdPath(const QString& id)
{
    const QFileInfo info(id);
    // The directory is compared as text, so a path that climbs out with ".." does not match, and
    // the name must be listed there now, so an unplugged camera's id is refused. QDir::System is
    // needed because the links lead to device nodes, which are not regular files.
    return info.path() == kById && !info.fileName().isEmpty() && !info.fileName().startsWith(QLatin1Char('.'))
        && QDir(kById).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).contains(info.fileName());
}

// The largest size within `asked` at the aspect of `frame`; `frame` itself
// when it fits (or nothing was asked).
QSize fitted(QSize frame, QSize asked)
{
    if (asked.isEmpty() || (frame.width() <= asked.width() && frame.height() <= asked.height()))
        return frame;
    // The tighter of the two ratios wins, so both sides fit: 1280x720 within 640x640 gives k =
    // min(0.5, 0.89) and so 640x360. Rounding could bring a very thin picture to 0, hence the
    // floor of 1.
    const double k = std::min(double(asked.width()) / frame.width(), double(asked.height()) / frame.height());
    return {std::max(1, int(std::lround(frame.width() * k))), std::max(1, int(std::lround(frame.height() * k)))};
}

// The size to ask of a device for one subscriber: no wish means the largest size allowed, and a
// larger wish is cut to the limits side by side, without regard to aspect.
QSize bounded(QSize asked)
{
    if (asked.isEmpty())
        return {CameraBroker::kMaxWidth, CameraBroker::kMaxHeight};
    return {std::min(asked.width(), int(CameraBroker::kMaxWidth)), std::min(asked.height(), int(CameraBroker::kMaxHeight))};
}

} // namespace

// ---- one subscriber's mailbox: the newest frame, and whether a delivery of
// it is already on its way.

struct CameraSubscription::Subscriber : std::enable_shared_from_this<Subscriber> {
    QSize asked;
    CameraBroker::Delivery deliver;
    CameraBroker::FrameHandler onFrame;
    CameraBroker::LostHandler onLost;

    // Guards the four fields below. The request and the handlers above are set before the
    // subscriber is shared and only read afterwards, so they need no lock.
    std::mutex mutex;
    VideoFrame pending;
    bool posted = false;
    bool cancelled = false;
    bool lost = false;

    // Replaces the waiting frame instead of queueing. If frames 1, 2 and 3 come before the first
    // delivery runs, one delivery is posted and it hands over frame 3, so a slow handler skips
    // pictures and does not fall behind.
    void offer(const VideoFrame& frame)
    {
        {
            std::lock_guard lock(mutex);
            if (cancelled || lost)
                return;
            pending = frame;
            if (posted)
                return; // the delivery on its way takes this newer frame
            posted = true;
        }
        // Called with the mutex released: a delivery may run the work at once on this thread, and
        // runFrame() takes the same mutex.
        deliver([self = shared_from_this()] { self->runFrame(); });
    }

    void runFrame()
    {
        VideoFrame frame;
        {
            std::lock_guard lock(mutex);
            // Cleared before the handler runs, so a frame that arrives while the handler is busy
            // posts a delivery of its own.
            posted = false;
            if (cancelled)
                return;
            frame = std::move(pending);
            pending = {};
        }
        // The frame is empty when reportLost() cleared it after this delivery was posted. The
        // handler runs without the mutex, so it may unsubscribe, which locks it in cancel().
        if (frame.isValid() && onFrame)
            onFrame(frame);
    }

    // Takes effect once: `lost` turns away later reports and frames, and the waiting frame is
    // dropped so that no picture follows the news of the loss.
    void reportLost(const QString& reason)
    {
        {
            std::lock_guard lock(mutex);
            if (cancelled || lost)
                return;
            lost = true;
            pending = {};
        }
        deliver([self = shared_from_this(), reason] {
            {
                // The subscriber may have cancelled between the posting and the running of this
                // work, so the flag is looked at again.
                std::lock_guard lock(self->mutex);
                if (self->cancelled)
                    return;
            }
            if (self->onLost)
                self->onLost(reason);
        });
    }

    void cancel()
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        pending = {};
    }
};

// ---- one open device and its reading thread.

struct CameraBroker::Device : std::enable_shared_from_this<Device> {
    QString id;
    QString format; // "v4l2" or "lavfi"
    QString url;
    media::HostClock& clock;

    // Guards `subscribers`. runningSize is written by open() and read by subscribe(), both under
    // the broker's lock.
    std::mutex mutex;
    std::vector<std::shared_ptr<CameraSubscription::Subscriber>> subscribers;
    QSize runningSize; // what the device was asked for
    std::atomic<bool> dead{false};

    std::thread thread;
    // The running thread's own flag: a reopened device starts a new thread
    // with a new flag, so the old one stops even when it let itself go.
    std::shared_ptr<std::atomic<bool>> stopRequested = std::make_shared<std::atomic<bool>>(false);

    Device(QString id, QString format, QString url, media::HostClock& clock)
        : id(std::move(id)), format(std::move(format)), url(std::move(url)), clock(clock)
    {
    }

    ~Device() { stop(); }

    bool resizable() const { return format == QLatin1String("v4l2"); }

    // Opens the input at `size` and starts reading it.
    Result<void, MediaError> open(QSize size)
    {
        QMap<QString, QString> options;
        if (format == QLatin1String("v4l2")) {
            options.insert(QStringLiteral("video_size"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
            options.insert(QStringLiteral("framerate"), QString::number(kFrameRate));
        }
        auto demuxer = Demuxer::openDevice(format, url, options);
        if (!demuxer.ok())
            return demuxer.error();
        std::unique_ptr<Demuxer> input = std::move(demuxer).value();
        const auto& streams = input->streams();
        const auto video = std::find_if(streams.begin(), streams.end(),
                                        [](const auto& s) { return s.kind() == media::StreamKind::Video; });
        if (video == streams.end())
            return MediaError(MediaError::Operation::Open, AVERROR_STREAM_NOT_FOUND);
        auto decoder = VideoDecoder::create(*video);
        if (!decoder.ok())
            return decoder.error();
        input->selectStreams({video->index()});
        // Nothing of the device changes until both input and decoder exist, so a failed open()
        // leaves no thread behind.
        runningSize = size;
        // stop() left the previous flag set; reusing it would end the new thread's loop at once.
        stopRequested = std::make_shared<std::atomic<bool>>(false);
        // The thread holds a reference to the device, so the device outlives the loop even if the
        // broker has let it go. An earlier thread must have been joined or detached by stop()
        // first, since assigning over a joinable std::thread ends the process.
        thread = std::thread([self = shared_from_this(), input = std::shared_ptr<Demuxer>(std::move(input)),
                              decoder = std::shared_ptr<VideoDecoder>(std::move(decoder).value()),
                              stop = stopRequested] { self->read(*input, *decoder, *stop); });
        return {};
    }

    // Ends the reading thread (or lets it end by itself when this is that
    // thread). The input closes with it.
    void stop()
    {
        *stopRequested = true;
        if (!thread.joinable())
            return;
        // A handler run directly on the reading thread can drop the last subscription and so
        // arrive here. A thread cannot join itself; it is detached and leaves its loop at the next
        // look at its flag.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }

    void read(Demuxer& input, VideoDecoder& decoder, const std::atomic<bool>& stopRequested)
    {
        // One scaler for each output size met so far, kept until the thread ends and used by this
        // thread alone.
        std::vector<std::pair<QSize, std::unique_ptr<VideoScaler>>> scalers;
        const auto fanOut = [&](const VideoFrame& decoded) {
            VideoFrame frame = decoded;
            frame.setTime(clock.now());
            std::vector<std::shared_ptr<CameraSubscription::Subscriber>> to;
            {
                // The list is copied so that offers run without the lock; a handler called from
                // offer() may unsubscribe, which changes the list under this same mutex.
                std::lock_guard lock(mutex);
                to = subscribers;
            }
            const QSize full(frame.width(), frame.height());
            for (const auto& s : to) {
                const QSize size = fitted(full, s->asked);
                if (size == full) {
                    s->offer(frame);
                    continue;
                }
                auto scaler = std::find_if(scalers.begin(), scalers.end(), [&](const auto& p) { return p.first == size; });
                if (scaler == scalers.end()) {
                    scalers.emplace_back(size, std::make_unique<VideoScaler>(size.width(), size.height()));
                    // Adding to the vector may move its elements, which makes the earlier iterator
                    // invalid.
                    scaler = scalers.end() - 1;
                }
                // Subscribers asking the same size share one scaled frame.
                const VideoFrame scaled = scaler->second->scale(frame);
                if (scaled.isValid())
                    s->offer(scaled);
            }
        };
        // The flag is looked at between reads, so stop() may have to wait for the read in progress
        // to return.
        while (!stopRequested) {
            auto packet = input.read();
            if (!packet.ok()) {
                // No picture is ready yet, which is not a failure. The short sleep keeps the loop
                // from spinning while the flag is still checked often.
                if (packet.error().code() == AVERROR(EAGAIN)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                if (!stopRequested)
                    lose(packet.error().message());
                return;
            }
            // An empty packet without an error means the input has ended. As with the errors, this
            // counts as a loss only if nobody asked the thread to stop.
            if (!packet.value()) {
                if (!stopRequested)
                    lose(QStringLiteral("The camera stopped sending pictures"));
                return;
            }
            const auto decoded = decoder.decode(*packet.value(), fanOut);
            if (!decoded.ok()) {
                if (!stopRequested)
                    lose(decoded.error().message());
                return;
            }
        }
    }

    // Marks the device gone and tells each subscriber once. Not for a
    // device closed on purpose.
    void lose(const QString& reason)
    {
        // Marked before anyone is told, so a lost handler that subscribes again at once gets a
        // newly opened device and does not join this one.
        dead = true;
        std::vector<std::shared_ptr<CameraSubscription::Subscriber>> to;
        {
            std::lock_guard lock(mutex);
            to = subscribers;
        }
        for (const auto& s : to)
            s->reportLost(reason);
    }
};

// ---- subscription

CameraSubscription::CameraSubscription(CameraBroker& broker, QString deviceId, std::shared_ptr<Subscriber> subscriber)
    : m_broker(broker), m_deviceId(std::move(deviceId)), m_subscriber(std::move(subscriber))
{
}

CameraSubscription::~CameraSubscription() { unsubscribe(); }

// Idempotent, since the pointer is reset at the end. Cancelling comes first, so work already
// posted but not yet run finds the flag and drops out while the broker removes the subscriber. The
// broker is held by reference and must outlive its subscriptions.
void CameraSubscription::unsubscribe()
{
    if (!m_subscriber)
        return;
    m_subscriber->cancel();
    m_broker.unsubscribe(m_deviceId, m_subscriber);
    m_subscriber.reset();
}

// ---- broker

CameraBroker& CameraBroker::shared()
{
    static CameraBroker broker;
    return broker;
}

CameraBroker::CameraBroker(media::HostClock& clock) : m_clock(clock) {}

CameraBroker::~CameraBroker()
{
    std::vector<std::shared_ptr<Device>> open;
    {
        // The list is taken out under the lock and the devices are stopped without it: stop()
        // waits for reading threads, and a handler on one of them may itself be waiting for this
        // lock.
        std::lock_guard lock(m_mutex);
        open.swap(m_open);
    }
    for (const auto& device : open)
        device->stop();
}

// Lists the real cameras in order of link name, then the synthetic ones. Each link is probed by
// opening it, before the lock is taken; links that cannot be opened or capture no video are left
// out.
std::vector<CameraDevice> CameraBroker::devices() const
{
    std::vector<CameraDevice> out;
    const QStringList links = QDir(kById).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& link : links) {
        const QString path = kById + QLatin1Char('/') + link;
        if (const std::optional<QString> name = captureCardName(path))
            out.push_back({path, *name});
    }
    std::lock_guard lock(m_mutex);
    for (const auto& [device, graph] : m_synthetic)
        out.push_back(device);
    return out;
}

// Registering a known id replaces its name and graph. A device already open keeps the graph it was
// opened with until it is closed and opened again.
void CameraBroker::registerSyntheticDevice(const CameraDevice& device, const QString& filterGraph)
{
    std::lock_guard lock(m_mutex);
    const auto known = std::find_if(m_synthetic.begin(), m_synthetic.end(),
                                    [&](const auto& entry) { return entry.first.id == device.id; });
    if (known != m_synthetic.end())
        *known = {device, filterGraph};
    else
        m_synthetic.emplace_back(device, filterGraph);
}

void CameraBroker::unplugSyntheticDevice(const QString& deviceId)
{
    std::shared_ptr<Device> unplugged;
    {
        std::lock_guard lock(m_mutex);
        const auto known = std::find_if(m_synthetic.begin(), m_synthetic.end(),
                                        [&](const auto& entry) { return entry.first.id == deviceId; });
        if (known == m_synthetic.end())
            return;
        // The id is forgotten first, so later subscriptions cannot open it anew. An open device
        // stays in m_open, marked dead, until the next subscribe() or its last unsubscribe()
        // removes it.
        m_synthetic.erase(known);
        const auto open = std::find_if(m_open.begin(), m_open.end(),
                                       [&](const auto& d) { return d->id == deviceId && !d->dead; });
        if (open != m_open.end())
            unplugged = *open;
    }
    if (!unplugged)
        return;
    // Its reading thread ends first, so that the loss is reported once, by
    // this call. Handlers on that thread may call the broker: the lock is
    // not held here.
    unplugged->dead = true;
    unplugged->stop();
    unplugged->lose(QStringLiteral("The camera was unplugged"));
}

Result<std::unique_ptr<CameraSubscription>, MediaError>
CameraBroker::subscribe(const QString& deviceId, QSize size, Delivery deliver, FrameHandler onFrame, LostHandler onLost)
{
    if (!deliver)
        return MediaError::invalidArgument(MediaError::Operation::Open);
    auto subscriber = std::make_shared<CameraSubscription::Subscriber>();
    // An invalid size becomes the empty one, which bounded() and fitted() both take as no wish.
    subscriber->asked = size.isValid() ? size : QSize();
    subscriber->deliver = std::move(deliver);
    subscriber->onFrame = std::move(onFrame);
    subscriber->onLost = std::move(onLost);

    // Devices to close once the lock is let go: their threads may be busy in
    // a read for up to a frame.
    std::vector<std::shared_ptr<Device>> closing;
    // Held while a device is opened, so two callers asking for the same camera cannot both open
    // it. Declared after `closing`, it is also released first on an early return, before the dead
    // devices are let go.
    std::unique_lock lock(m_mutex);
    const auto gone = std::stable_partition(m_open.begin(), m_open.end(), [](const auto& d) { return !d->dead; });
    closing.assign(gone, m_open.end());
    m_open.erase(gone, m_open.end());

    // Counts attempts, since it is called before each open() whatever the outcome. A first open, a
    // failed enlargement and the fallback to the old size make 3.
    const auto countOpen = [&] {
        auto count = std::find_if(m_openCounts.begin(), m_openCounts.end(), [&](const auto& c) { return c.first == deviceId; });
        if (count == m_openCounts.end())
            m_openCounts.emplace_back(deviceId, 1);
        else
            ++count->second;
    };

    const auto running = std::find_if(m_open.begin(), m_open.end(), [&](const auto& d) { return d->id == deviceId; });
    if (running != m_open.end()) {
        const std::shared_ptr<Device> device = *running;
        std::vector<std::shared_ptr<CameraSubscription::Subscriber>> all;
        {
            std::lock_guard deviceLock(device->mutex);
            all = device->subscribers;
        }
        // Added to the copy only: the new wish counts towards the size, but the device learns of
        // the subscriber once it is known to run, so a failure needs no undoing.
        all.push_back(subscriber);
        QSize wanted;
        // Width and height grow separately, so wishes of 1280x480 and 640x720 lead to 1280x720, if
        // the limits allow it. One subscriber without a wish brings in the full limits.
        for (const auto& s : all)
            wanted = wanted.expandedTo(bounded(s->asked));
        // Compared with the size last asked for, not the one the camera delivers; a camera that
        // answers with a smaller picture would otherwise be reopened for each new subscriber. The
        // size does not shrink when a subscriber leaves.
        if (device->resizable() && (wanted.width() > device->runningSize.width()
                                    || wanted.height() > device->runningSize.height())) {
            // V4L2 serves one reader: close, then reopen at the larger size,
            // falling back to the old one.
            const QSize old = device->runningSize;
            device->stop();
            countOpen();
            auto reopened = device->open(wanted);
            if (!reopened.ok()) {
                countOpen();
                // If the old size opens again, the new subscriber is still accepted and gets the
                // smaller pictures. Only when both attempts fail is the device lost: those already
                // subscribed hear it through their handlers, the new caller through the returned
                // error.
                if (!device->open(old).ok()) {
                    // Handlers on the reading thread may call the broker.
                    lock.unlock();
                    device->lose(reopened.error().message());
                    return reopened.error();
                }
            }
        }
        {
            std::lock_guard deviceLock(device->mutex);
            device->subscribers.push_back(subscriber);
        }
        lock.unlock();
        for (const auto& d : closing)
            d->stop();
        return std::unique_ptr<CameraSubscription>(new CameraSubscription(*this, deviceId, subscriber));
    }

    std::shared_ptr<Device> device;
    const auto synthetic = std::find_if(m_synthetic.begin(), m_synthetic.end(),
                                        [&](const auto& entry) { return entry.first.id == deviceId; });
    if (synthetic != m_synthetic.end())
        device = std::make_shared<Device>(deviceId, QStringLiteral("lavfi"), synthetic->second, m_clock);
    else if (isByIdPath(deviceId))
        device = std::make_shared<Device>(deviceId, QStringLiteral("v4l2"), deviceId, m_clock);
    else
        return MediaError(MediaError::Operation::Open, AVERROR(ENODEV));
    // No device lock is needed, as no other thread knows this device yet. Joining before open()
    // lets the subscriber receive the very first picture.
    device->subscribers.push_back(subscriber);
    countOpen();
    const auto opened = device->open(bounded(subscriber->asked));
    if (!opened.ok())
        return opened.error();
    // Only a device that opened gets into the list; after a failure the local pointer is the last
    // one and the device goes with it.
    m_open.push_back(device);
    lock.unlock();
    for (const auto& d : closing)
        d->stop();
    return std::unique_ptr<CameraSubscription>(new CameraSubscription(*this, deviceId, subscriber));
}

void CameraBroker::unsubscribe(const QString& deviceId, const std::shared_ptr<CameraSubscription::Subscriber>& subscriber)
{
    std::shared_ptr<Device> closing;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_open.begin(); it != m_open.end(); ++it) {
            const std::shared_ptr<Device>& device = *it;
            if (device->id != deviceId)
                continue;
            std::lock_guard deviceLock(device->mutex);
            auto& list = device->subscribers;
            const auto found = std::find(list.begin(), list.end(), subscriber);
            // The subscriber may belong to a lost device that subscribe() already removed, while a
            // newer device runs under the same id; that one is left alone.
            if (found == list.end())
                continue;
            list.erase(found);
            if (list.empty()) {
                // Keeps the device alive past the erase: deviceLock still has to unlock the mutex
                // inside it.
                closing = device;
                m_open.erase(it);
            }
            break;
        }
    }
    // Stopped without the broker's lock, because joining waits for handlers that may need it.
    if (closing)
        closing->stop();
}

CameraBroker::Delivery CameraBroker::onExecutor(const std::shared_ptr<media::SerialExecutor>& executor)
{
    // The weak pointer does not prolong the executor's life; work that comes after its end is
    // dropped.
    return [weak = std::weak_ptr<media::SerialExecutor>(executor)](std::function<void()> work) {
        if (const auto alive = weak.lock())
            alive->post(std::move(work));
    };
}

// The work runs at once on whichever thread delivers it: the reading thread for frames, but the
// caller's thread for a loss reported by unplugSyntheticDevice() or by a failed reopening in
// subscribe().
CameraBroker::Delivery CameraBroker::onReadingThread()
{
    return [](std::function<void()> work) { work(); };
}

bool CameraBroker::isOpen(const QString& deviceId) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_open.begin(), m_open.end(), [&](const auto& d) { return d->id == deviceId && !d->dead; });
}

int CameraBroker::openCount(const QString& deviceId) const
{
    std::lock_guard lock(m_mutex);
    const auto count = std::find_if(m_openCounts.begin(), m_openCounts.end(), [&](const auto& c) { return c.first == deviceId; });
    return count == m_openCounts.end() ? 0 : count->second;
}

} // namespace nuvaro::platform::camera

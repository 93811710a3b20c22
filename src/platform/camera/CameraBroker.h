#pragma once

#include "platform/Result.h"
#include "platform/media/HostClock.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoFrame.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nuvaro::platform::media {
class SerialExecutor;
}

namespace nuvaro::platform::camera {

// A camera the broker can open.
struct CameraDevice {
    // Stable across replugging and reboots: the /dev/v4l/by-id path of a
    // V4L2 camera, or the name a synthetic device was registered under.
    QString id;
    // For a person: the V4L2 card name ("Integrated Camera").
    QString name;

    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

class CameraBroker;

// One subscriber's hold on a camera. While at least one subscription to a
// device exists, the device is open; destroying (or unsubscribe()-ing) the
// last one closes it. Owned by the subscriber; any thread.
class CameraSubscription {
public:
    ~CameraSubscription();
    CameraSubscription(const CameraSubscription&) = delete;
    CameraSubscription& operator=(const CameraSubscription&) = delete;

    // The device this subscription holds open.
    const QString& deviceId() const { return m_deviceId; }
    // The broker it came from, to subscribe someone else to the same device
    // (the recording joins the camera bubble's camera this way).
    CameraBroker& broker() const { return m_broker; }

    // No handler of this subscription starts after this returns; a handler
    // already running on another thread may finish. Called on the thread the
    // handlers run on (its delivery), none runs any more. Idempotent.
    void unsubscribe();

    struct Subscriber;

private:
    friend class CameraBroker;
    CameraSubscription(CameraBroker& broker, QString deviceId, std::shared_ptr<Subscriber> subscriber);

    CameraBroker& m_broker;
    const QString m_deviceId;
    std::shared_ptr<Subscriber> m_subscriber;
};

// Opens each camera once and shares its frames: several subscribers (the
// recording, the camera bubble, the hand tracking) read one device, which
// V4L2 lets only one reader stream from.
//
// A device is read on a thread of its own with libavdevice's v4l2 input,
// decoded and converted to BGRA once, and handed to every subscriber. Each
// subscriber gets frames of at most the size it asked for, at the camera's
// own aspect ratio, stamped with the broker's HostClock when they were read.
// The device runs at the largest size its subscribers ask for, at most
// 1280 x 720 at 30 frames a second; a subscriber asking for more than the
// device runs at makes it reopen at the larger size.
//
// Delivery never queues up: a subscriber that is still busy when newer
// frames arrive gets only the newest one (the rest are dropped), so a slow
// subscriber neither slows the others nor falls behind.
//
// A read error, an unplugged camera or the end of a synthetic source closes
// the device and reports the reason once to each of its subscribers; their
// subscriptions then get nothing more. A later subscribe() opens it afresh.
//
// Thread-safe. One per process (shared()); tests may make their own.
class CameraBroker {
public:
    using FrameHandler = std::function<void(const media::VideoFrame& frame)>;
    // The device is gone; the text is for the log.
    using LostHandler = std::function<void(const QString& reason)>;
    // Runs a piece of work on the subscriber's own thread.
    using Delivery = std::function<void(std::function<void()> work)>;

    // The largest picture a device is asked for.
    static constexpr int kMaxWidth = 1280;
    static constexpr int kMaxHeight = 720;
    static constexpr int kFrameRate = 30;

    // The broker of this process, on HostClock::current().
    static CameraBroker& shared();

    // `clock` stamps the frames and must outlive the broker.
    explicit CameraBroker(media::HostClock& clock = media::HostClock::current());
    // Closes every device; subscriptions must not outlive their broker.
    ~CameraBroker();
    CameraBroker(const CameraBroker&) = delete;
    CameraBroker& operator=(const CameraBroker&) = delete;

    // The cameras now: the V4L2 capture devices under /dev/v4l/by-id (those
    // that answer as video capture devices), then the synthetic ones.
    std::vector<CameraDevice> devices() const;

    // Adds a device made of an FFmpeg filter graph read through lavfi, e.g.
    // "testsrc2=size=640x480:rate=30,format=yuyv422,realtime", for machines
    // without a camera. It is listed and served like a real one; its frames
    // are stamped on arrival like a real one's. An id already registered is
    // replaced for later opens.
    void registerSyntheticDevice(const CameraDevice& device, const QString& filterGraph);

    // Takes a synthetic device off the list, as unplugging a camera does: an
    // open one is closed and each of its subscribers is told once that it
    // was lost. Nothing happens for an id that is not registered.
    void unplugSyntheticDevice(const QString& deviceId);

    // The graph the tests use.
    static QString testPattern() { return QStringLiteral("testsrc2=size=640x480:rate=30,format=yuyv422,realtime"); }

    // Subscribes to `deviceId` for frames of at most `size` (an empty size
    // asks for the device's largest). `deliver` runs each handler call on
    // the subscriber's thread; onExecutor() and onCallingThread() make the
    // common ones. Opens the device when it is not open yet and fails with
    // its error when it cannot be opened (an unknown id fails as an Open
    // error with ENODEV).
    Result<std::unique_ptr<CameraSubscription>, media::MediaError>
    subscribe(const QString& deviceId, QSize size, Delivery deliver, FrameHandler onFrame, LostHandler onLost);

    // Delivery on `executor` (held weakly: work for an executor gone is dropped).
    static Delivery onExecutor(const std::shared_ptr<media::SerialExecutor>& executor);
    // Delivery straight on the device's reading thread. The handler must be
    // quick and should not call the broker: a call made while another thread
    // reopens this device at a larger size would wait for this very thread.
    // (Unsubscribing itself is safe otherwise.) Use an executor for more.
    static Delivery onReadingThread();

    // True while `deviceId` is open (for tests and the diagnostics).
    bool isOpen(const QString& deviceId) const;
    // How many times `deviceId` was opened by this broker, reopenings included.
    int openCount(const QString& deviceId) const;

    struct Device;

private:
    friend class CameraSubscription;
    void unsubscribe(const QString& deviceId, const std::shared_ptr<CameraSubscription::Subscriber>& subscriber);
    void forget(const Device* device);

    media::HostClock& m_clock;
    mutable std::mutex m_mutex;
    std::vector<std::pair<CameraDevice, QString>> m_synthetic;
    std::vector<std::shared_ptr<Device>> m_open;
    std::vector<std::pair<QString, int>> m_openCounts;
};

} // namespace nuvaro::platform::camera

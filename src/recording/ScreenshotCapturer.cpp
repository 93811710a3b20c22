/*
 * Takes a still picture in three steps across threads. capture() queues a call to the main thread,
 * which looks up the screen, works out the pixel area and hands the job to the thread pool; a
 * worker grabs the picture and writes the PNG; finish() then brings the result back to the main
 * thread. Each path through capture() ends in one finish() call, with either the screenshot or an
 * error. The steps share no state: what a later one needs is copied into its lambda.
 */
#include "recording/ScreenshotCapturer.h"

#include "platform/Async.h"
#include "platform/Files.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/ScreenRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QThreadPool>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nuvaro::recording {

namespace {

using platform::capture::GrabTarget;
using platform::capture::ScreenGrabber;
using Outcome = platform::Result<Screenshot, RecorderError>;

// Queues the completion on the application object's thread. Queued also when already on that
// thread, as for a missing screen, so the completion runs from the event loop and not inside the
// caller. An empty completion is allowed; the file is written all the same.
void finish(const ScreenshotCapturer::Completion& completion, Outcome outcome)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion, outcome = std::move(outcome)]() mutable {
            if (completion)
                completion(std::move(outcome));
        },
        Qt::QueuedConnection);
}

// Creates the PNG's file, never over another one. The descriptor and its
// path, or none.
std::optional<std::pair<int, QString>> createShotFile(qint64 milliseconds)
{
    const std::optional<QString> folder = platform::Files::privateTempDir();
    if (!folder)
        return std::nullopt;
    const QString stem = *folder + QStringLiteral("/nuvaro_shot_") + QString::number(milliseconds);
    // Attempt 0 tries the plain stem + ".png", attempt 1 "_1.png", and so on up to "_999.png";
    // after that the caller gets none.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path =
            attempt == 0 ? stem + QStringLiteral(".png") : stem + QStringLiteral("_%1.png").arg(attempt);
        // O_EXCL checks for the name and creates the file in one step. Two workers with the same
        // millisecond therefore cannot get the same file: the later one sees EEXIST and tries the
        // next name.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            return std::make_pair(fd, path);
        // Another name would not help against other errors, such as a full disk or a missing
        // permission.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

Outcome grabAndWrite(const GrabTarget& target, qint64 milliseconds)
{
    auto grabbed = ScreenGrabber::grabOnce(target, platform::capture::GrabOptions{}); // no pointer
    if (!grabbed.ok())
        return RecorderError(grabbed.error().message());
    const platform::media::VideoFrame& frame = grabbed.value();
    if (!frame.isValid() || frame.width() <= 0 || frame.height() <= 0)
        return RecorderError(QStringLiteral("The screenshot came back empty"));
    // The QImage wraps the frame's pixels without copying them, so `grabbed` must stay alive until
    // the writer is done. The stride is passed because rows may be padded, and RGB32 ignores the
    // fourth byte, so the PNG is opaque.
    const QImage image(frame.pixels(), frame.width(), frame.height(), frame.stride(), QImage::Format_RGB32);

    const auto created = createShotFile(milliseconds);
    if (!created)
        return RecorderError(QStringLiteral("Could not create the image file"));
    const auto& [fd, path] = *created;
    QFile file;
    // With AutoCloseHandle, closing the QFile closes the descriptor too; only when open() fails is
    // it closed by hand below.
    bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (written) {
        QImageWriter writer(&file, "png");
        written = writer.write(image) && file.flush();
        file.close();
        // Closing can fail as well, so the error is read after it; `written &&` keeps an earlier
        // failure from being lost.
        written = written && file.error() == QFileDevice::NoError;
    } else {
        ::close(fd);
    }
    if (!written) {
        // The file has existed since createShotFile(), so a failed write would otherwise leave an
        // empty or partial PNG behind.
        platform::Files::removeIfPresent(path);
        return RecorderError(QStringLiteral("Could not write the image file"));
    }
    return Screenshot{path, image.width(), image.height()};
}

} // namespace

QRect ScreenshotCapturer::pixelRect(const QSizeF& frameSize, double scale, std::optional<QRectF> rect)
{
    // Origin and size are truncated separately. At scale 1.5, a rectangle at (10.5, 20) of 100.5 x
    // 50 points becomes (15, 30) with 150 x 75 pixels, from 15.75 and 150.75.
    const QRectF region = rect ? *rect : QRectF(QPointF(0, 0), frameSize);
    return QRect(static_cast<int>(region.x() * scale), static_cast<int>(region.y() * scale),
                 static_cast<int>(region.width() * scale), static_cast<int>(region.height() * scale));
}

void ScreenshotCapturer::capture(std::uint32_t displayId, std::optional<QRectF> rect, Completion completion)
{
    // The screens are read on the main thread, where Qt keeps them.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [displayId, rect, completion = std::move(completion)]() {
            const platform::capture::ScreenRegistry registry;
            const std::optional<platform::capture::ScreenInfo> screen = registry.screen(displayId);
            if (!screen) {
                finish(completion, RecorderError(QStringLiteral("The screen is no longer connected")));
                return;
            }
            const QRect pixels = pixelRect(screen->frame.size(), screen->scale, rect);
            // `pixels` is relative to the display, while the target needs the position among all
            // screens: on a display whose native left edge is 1920, pixel 15 becomes 1935.
            const GrabTarget target = GrabTarget::ofArea(
                screen->nativeGeometry, pixels.translated(screen->nativeGeometry.topLeft()));
            // Taken before the job is queued, so a busy thread pool does not shift the time in the
            // file name.
            const qint64 milliseconds = platform::Clock::current().now().toMSecsSinceEpoch();
            QThreadPool::globalInstance()->start([target, milliseconds, completion]() {
                finish(completion, grabAndWrite(target, milliseconds));
            });
        },
        Qt::QueuedConnection);
}

} // namespace nuvaro::recording

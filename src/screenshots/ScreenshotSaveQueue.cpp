#include "screenshots/ScreenshotSaveQueue.h"

#include "platform/FileTimes.h"
#include "platform/Files.h"
#include "screenshots/MarkupRenderer.h"


namespace nuvaro::screenshots {

ScreenshotSaveQueue::ScreenshotSaveQueue()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("nuvaro.screenshot.save"));
}

ScreenshotSaveQueue::~ScreenshotSaveQueue()
{
    m_pool.waitForDone();
}

void ScreenshotSaveQueue::enqueue(const QString& path, const QImage& picture, Done done)
{
    m_pool.start([path, picture, done = std::move(done)] {
        QString error;
        const bool ok = save(path, picture, &error);
        if (done)
            done(ok, error);
    });
}

void ScreenshotSaveQueue::waitForDone()
{
    m_pool.waitForDone();
}

bool ScreenshotSaveQueue::save(const QString& path, const QImage& picture, QString* error)
{
    const std::optional<QByteArray> png = MarkupRenderer::png(picture);
    if (!png || png->isEmpty()) {
        if (error)
            *error = QStringLiteral("the picture could not be encoded as PNG");
        return false;
    }
    return writeInPlace(path, *png, error);
}

bool ScreenshotSaveQueue::writeInPlace(const QString& path, const QByteArray& bytes, QString* error)
{
    // Only the permission bits: a set-id bit has no business on a picture.
    const unsigned mode = platform::Files::modeOf(path).value_or(0644) & 0777;
    // The old file is still in place when the temporary one is finished, so
    // its creation time can be read and handed over just before the rename.
    // A failure leaves the new file with the time of this write, which is
    // all a file system without user attributes can do.
    const auto keepCreation = [&path](const QString& temp) { platform::carryCreationTime(path, temp); };
    return platform::Files::writeAtomically(path, bytes, mode, error, true, keepCreation);
}

} // namespace nuvaro::screenshots

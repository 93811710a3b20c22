#include "screenshots/ScreenshotLibrary.h"

#include "platform/ImageResolution.h"
#include "screenshots/ScreenshotSession.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>

#include <cmath>

namespace nuvaro::screenshots {
namespace {

constexpr int kThumbnailMaxPixels = 320;
constexpr int kThumbnailCacheCount = 400;
// Resolutions below this are the 72 or 96 dpi that tools write by default,
// which say nothing about the screen the picture came from.
constexpr double kMinStatedDpi = 100;
// Above 16 pixels per point no screen made the picture (a scan, or a stated
// resolution that is plain wrong): mark-up drawn at such a scale would be
// huge.
constexpr double kMaxStatedDpi = 72 * 16;

double primaryScreenScale()
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const QScreen* screen = app ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 2.0;
}

double scaleFromPicture(const QString& path)
{
    const auto dpi = platform::statedDotsPerInch(path);
    if (dpi && *dpi >= kMinStatedDpi && *dpi <= kMaxStatedDpi)
        return std::round(*dpi / 72.0); // halves away from zero: 108 dpi gives 2
    return primaryScreenScale();
}

std::optional<QImage> decodeThumbnail(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > kThumbnailMaxPixels)
        reader.setScaledSize(size.scaled(kThumbnailMaxPixels, kThumbnailMaxPixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // A reader that can't scale while decoding leaves it to us.
    if (std::max(image.width(), image.height()) > kThumbnailMaxPixels)
        image = image.scaled(kThumbnailMaxPixels, kThumbnailMaxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

ScreenshotLibrary& ScreenshotLibrary::shared()
{
    // Never torn down: thumbnail decodes may still run while the process ends.
    static ScreenshotLibrary* library = new ScreenshotLibrary;
    return *library;
}

ScreenshotLibrary::ScreenshotLibrary()
    : m_thumbnails(kThumbnailCacheCount)
{
    m_thumbnailPool.setMaxThreadCount(2);
    m_thumbnailPool.setObjectName(QStringLiteral("nuvaro.screenshot.thumbnails"));
}

std::shared_ptr<ScreenshotSession> ScreenshotLibrary::session(const QString& path)
{
    if (auto live = ScreenshotSession::live(path))
        return live->ensureOriginal() ? live : nullptr;

    const auto indexed = entry(path);
    const double scale = indexed ? indexed->pixelsPerPoint : scaleFromPicture(path);
    auto session = ScreenshotSession::reopen(path, scale);
    if (!session)
        return nullptr;
    if (indexed) {
        // Each assignment rewrites the entry, so a reopened file is among
        // the last to be trimmed from the index.
        session->setFileId(indexed->fileId);
        session->setLink(indexed->link);
    }
    session->onEdited = [weak = std::weak_ptr<ScreenshotSession>(session)] {
        const auto edited = weak.lock();
        auto& library = ScreenshotLibrary::shared();
        if (edited && library.onEdited)
            library.onEdited(edited);
    };
    return session;
}

QString ScreenshotLibrary::thumbnailKey(const Shot& shot)
{
    return shot.path + QLatin1Char('|') + QString::number(double(shot.modified.toMSecsSinceEpoch()) / 1000.0, 'f', 3);
}

std::optional<QImage> ScreenshotLibrary::cachedThumbnail(const Shot& shot) const
{
    QMutexLocker lock(&m_thumbnailsLock);
    if (const QImage* image = m_thumbnails.object(thumbnailKey(shot)))
        return *image;
    return std::nullopt;
}

void ScreenshotLibrary::cacheThumbnail(const QString& key, const QImage& image)
{
    QMutexLocker lock(&m_thumbnailsLock);
    m_thumbnails.insert(key, new QImage(image));
}

std::shared_ptr<ScreenshotLibrary::ThumbnailLoad>
ScreenshotLibrary::loadThumbnail(const Shot& shot, std::function<void(std::optional<QImage>)> done)
{
    auto load = std::make_shared<ThumbnailLoad>();
    m_thumbnailPool.start([this, load, shot, done = std::move(done)]() mutable {
        if (load->isCancelled())
            return;
        std::optional<QImage> image = decodeThumbnail(shot.path);
        if (image)
            cacheThumbnail(thumbnailKey(shot), *image);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [load, image = std::move(image), done = std::move(done)]() mutable {
                if (!load->isCancelled())
                    done(std::move(image));
            },
            Qt::QueuedConnection);
    });
    return load;
}

} // namespace nuvaro::screenshots

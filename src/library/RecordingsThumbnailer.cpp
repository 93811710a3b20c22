/*
 * Makes, stores, reads and prunes poster images, and keeps a JSON table of movie lengths beside
 * them. The poster operations are coroutines that hand their file and decoding work to the global
 * thread pool through offThread() and resume with its result. file() decides whether a key may
 * touch the disk, for reading and storing alike. The two duration functions work directly on the
 * calling thread.
 */
#include "library/RecordingsThumbnailer.h"

#include "library/RecordingsItem.h"
#include "platform/AppIdentity.h"
#include "platform/Files.h"
#include "platform/media/FrameExtractor.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>

#include <QCoroFuture>

#include <cmath>

namespace nuvaro::library {

using platform::media::FrameExtractor;
using platform::media::MediaError;
using PosterResult = platform::Result<RecordingsThumbnailer::Poster, MediaError>;

namespace {

QString durationsPath() { return RecordingsThumbnailer::directory() + QStringLiteral("/durations.json"); }

bool makeDirectory() { return platform::Files::ensurePrivateDir(RecordingsThumbnailer::directory()); }

// Runs `work` on the shared pool and waits for it without blocking.
template <typename T, typename Work>
QCoro::Task<T> offThread(Work work)
{
    // QPromise can't be copied, so a shared pointer lets the pool's callable hold it and keeps it
    // alive until the work has finished, whatever happens to this coroutine's frame.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

// Runs on a pool thread. The first failure returns before the cache is touched, so a file is
// written only once a frame has been decoded. The cancel token is passed on only for a URL that is
// not a local file.
PosterResult makePoster(const QUrl& url, const QString& key, const platform::CancelToken& cancel)
{
    platform::media::Demuxer::UrlOptions options;
    options.cancel = cancel;
    auto opened = url.isLocalFile() ? FrameExtractor::openFile(url.toLocalFile()) : FrameExtractor::openUrl(url, options);
    if (!opened.ok())
        return opened.error();
    FrameExtractor& extractor = *opened.value();
    const double length = std::chrono::duration<double>(extractor.length()).count();
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(RecordingsThumbnailer::frameTime(length)));
    auto frame = extractor.frameAt(at, QSize(RecordingsThumbnailer::kMaxSide, RecordingsThumbnailer::kMaxSide));
    if (!frame.ok())
        return frame.error();
    // A key without a file skips storage only; the poster is still returned.
    if (const std::optional<QString> path = RecordingsThumbnailer::file(key)) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // A poster the cache can't keep is still shown.
        if (frame.value().save(&buffer, "JPEG", RecordingsThumbnailer::kJpegQuality) && makeDirectory())
            platform::Files::writeAtomically(*path, jpeg, 0600, nullptr, false);
    }
    return RecordingsThumbnailer::Poster{frame.value(), length};
}

} // namespace

QString RecordingsThumbnailer::directory()
{
    // Initialisation of a local static is thread-safe, which matters because pool threads reach
    // this through file() as well as callers.
    static const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
                                + platform::AppIdentity::bundleIdentifier() + QStringLiteral("/RecordingThumbs");
    return path;
}

// Rejects the whole key at the first character outside the set. "ab_12" maps to "ab_12.jpg", while
// "a/b" and "..", which could point elsewhere, give none.
std::optional<QString> RecordingsThumbnailer::file(const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                             || u == u'-' || u == u'_';
        if (!allowed)
            return std::nullopt;
    }
    return directory() + QLatin1Char('/') + key + QStringLiteral(".jpg");
}

double RecordingsThumbnailer::frameTime(double lengthSeconds)
{
    // NaN and infinity are caught first, since the comparisons below give no useful time for them.
    if (!std::isfinite(lengthSeconds))
        return 0;
    // A 10 s movie gives 1.0, a 1.2 s one 0.6, and a negative length 0.
    return std::min(std::max(lengthSeconds / 2, 0.0), kLatestFrameSeconds);
}

QCoro::Task<std::optional<QImage>> RecordingsThumbnailer::cached(QString key)
{
    const std::optional<QString> path = file(key);
    if (!path)
        co_return std::nullopt;
    // The pool work captures copies, so it depends on nothing in the caller.
    const QString where = *path;
    auto read = [where]() -> std::optional<QImage> {
        QImage image;
        if (!image.load(where, "JPEG"))
            return std::nullopt;
        return image;
    };
    co_return co_await offThread<std::optional<QImage>>(std::move(read));
}

// Arguments are taken by value because the coroutine suspends, and references to the caller's
// objects could dangle by the time it resumes.
QCoro::Task<PosterResult> RecordingsThumbnailer::generate(QUrl url, QString key, platform::CancelToken cancel)
{
    auto make = [url, key, cancel] { return makePoster(url, key, cancel); };
    co_return co_await offThread<PosterResult>(std::move(make));
}

QCoro::Task<void> RecordingsThumbnailer::prune(QSet<QString> keeping)
{
    const QString folder = directory();
    auto remove = [folder, keeping] {
        // Hidden and system entries are included so that dot files and dangling links are
        // considered too. The listing is taken once, before anything is deleted.
        const QStringList entries =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : entries) {
            if (RecordingsItem::extensionOf(name) != QLatin1String("jpg"))
                continue;
            // Drops the four characters of ".jpg", so "ab12.jpg" is looked up as "ab12". An empty
            // `keeping` therefore removes every poster.
            const QString key = name.left(name.size() - 4);
            // QFile::remove() does not delete directories, so a folder with such a name stays.
            if (!keeping.contains(key))
                QFile::remove(folder + QLatin1Char('/') + name);
        }
        // The value is unused; offThread() needs a result to pass through its promise.
        return true;
    };
    co_await offThread<bool>(std::move(remove));
}

QHash<QString, double> RecordingsThumbnailer::loadDurations()
{
    QFile file(durationsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return {};
    QHash<QString, double> durations;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value that isn't a number discards the entries already read too, so callers get the
        // complete table or an empty one.
        if (!it.value().isDouble())
            return {};
        durations.insert(it.key(), it.value().toDouble());
    }
    return durations;
}

void RecordingsThumbnailer::saveDurations(const QHash<QString, double>& durations)
{
    // The result is not checked: without a folder the write below simply fails.
    makeDirectory();
    QJsonObject object;
    for (auto it = durations.begin(); it != durations.end(); ++it) {
        // JSON has no NaN or infinity: such a dictionary can't be written.
        if (!std::isfinite(it.value()))
            return;
        object.insert(it.key(), it.value());
    }
    // Reached only after each value has passed the check, so a rejected table leaves the previous
    // file as it was. An empty table is written as "{}".
    platform::Files::writeAtomically(durationsPath(), QJsonDocument(object).toJson(QJsonDocument::Compact), 0600,
                                     nullptr, false);
}

} // namespace nuvaro::library

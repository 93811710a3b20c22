// The fake's presigned object storage, shaped like S3: signed URLs per method,
// uploads streamed to files with a quoted-MD5 ETag, downloads streamed back.
#include "support/FakeServicePrivate.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace nuvaro::test {
namespace {

// Upper bound of one read while seeding, copying or serving, so memory use does not grow with the
// object. A 600 KiB file goes through in three reads: 256, 256 and 88 KiB.
constexpr qint64 kReadChunk = 256 * 1024;

// Builds the reply only. Checks return it to their caller, while handlers that already hold a
// response pass it to setReply.
FakeReply s3Error(int status, const char* code)
{
    return FakeReply::raw(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") + code
                              + "</Code></Error>",
                          "application/xml", status);
}

// Bench mode's ETag: S3-shaped, unique per key and size, and free to make
// (hashing the body alone would cap the receiver near 0.6 GB/s).
QByteArray discardedEtag(const QString& key, qint64 size)
{
    Md5 md5;
    // The size follows the last newline and is digits only, so different pairs never give the same
    // text: key "a1" with size 2 is "a1\n2", key "a" with size 12 is "a\n12".
    const QByteArray name = key.toUtf8() + '\n' + QByteArray::number(size);
    md5.add(name.constData(), size_t(name.size()));
    // The quotes are part of the stored value, so it can go into the ETag header unchanged.
    return '"' + md5.hex() + '"';
}

} // namespace

// Keys become file paths below objects/, so each segment has to be a plain name. "a/b.bin" passes;
// "/a", "a//b" and "a/" fail on an empty segment, "a/../b" on the dots.
bool FakeService::Impl::isValidKey(const QString& key)
{
    // A NUL would end the path early in the C calls that open and rename the file.
    if (key.isEmpty() || key.contains(QChar(0)) || key.contains(QLatin1Char('\\')))
        return false;
    const QStringList parts = key.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString& part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// Joins only: neither the key nor the file's existence is checked here, so callers validate a key
// before they write under it.
QString FakeService::Impl::objectFilePath(const QString& key) const
{
    return dataDir + QStringLiteral("/objects/") + key;
}

// Signing and the expiry check both read this clock, so a test can expire a URL without waiting:
// after advanceClock(61s), one signed for 60 seconds is refused.
QDateTime FakeService::Impl::now() const
{
    return QDateTime::currentDateTimeUtc().addSecs(clockOffsetSeconds.load());
}

// Shorter than the real AWS scheme: four fields joined by newlines. presign and
// checkStorageRequest must pass the same text for each. Other query items, such as
// response-content-type, are not covered and can be appended to a signed URL.
QByteArray FakeService::Impl::signature(const QByteArray& method, const QString& key, const QByteArray& date,
                                        const QByteArray& expires) const
{
    return hmacSha256Hex(signingKey, method + '\n' + key.toUtf8() + '\n' + date + '\n' + expires);
}

QUrl FakeService::Impl::presign(const QByteArray& method, const QString& key, std::chrono::seconds lifetime) const
{
    const QString scheme = options.scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http");
    QUrl url(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port));
    // setPath takes decoded text, so a '?' in the key is percent-encoded instead of starting the
    // query.
    url.setPath(QStringLiteral("/objects/") + key);
    const QDateTime signedAt = now();
    // The quoted T and Z are literals, giving for example 20300102T030405Z. checkStorageRequest
    // parses with the same pattern, so the two have to change together.
    const QByteArray date = signedAt.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray expires = QByteArray::number(qint64(lifetime.count()));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("X-Amz-Algorithm"), QStringLiteral("AWS4-HMAC-SHA256"));
    // The scope takes the first eight characters of the date, 20300102 in that example. The check
    // on arrival does not read this item.
    query.addQueryItem(QStringLiteral("X-Amz-Credential"),
                       QStringLiteral("fake/%1/auto/s3/aws4_request").arg(QString::fromLatin1(date.left(8))));
    query.addQueryItem(QStringLiteral("X-Amz-Date"), QString::fromLatin1(date));
    query.addQueryItem(QStringLiteral("X-Amz-Expires"), QString::fromLatin1(expires));
    query.addQueryItem(QStringLiteral("X-Amz-SignedHeaders"), QStringLiteral("host"));
    query.addQueryItem(QStringLiteral("X-Amz-Signature"), QString::fromLatin1(signature(method, key, date, expires)));
    url.setQuery(query);
    return url;
}

// The first failing test decides the answer. The signature comes before the expiry, so the date
// and lifetime are parsed only once they are known to be what was signed; a URL both altered and
// expired gets SignatureDoesNotMatch.
std::optional<FakeReply> FakeService::Impl::checkStorageRequest(const FakeRequest& request, const QString& key) const
{
    if (!isValidKey(key))
        return s3Error(400, "InvalidObjectName");
    // S3 refuses a request that authenticates twice.
    if (request.hasHeader("Authorization"))
        return s3Error(400, "InvalidArgument");
    // A HEAD is checked as a GET, so a presignGet URL serves both. A PUT URL used for a GET fails
    // on the signature, which covers the method.
    const QByteArray method = request.method == "HEAD" ? QByteArray("GET") : request.method;
    if (method != "GET" && method != "PUT")
        return s3Error(405, "MethodNotAllowed");
    const QUrlQuery query = request.queryItems();
    const QByteArray given = query.queryItemValue(QStringLiteral("X-Amz-Signature")).toLatin1();
    const QByteArray date = query.queryItemValue(QStringLiteral("X-Amz-Date")).toLatin1();
    const QByteArray expires = query.queryItemValue(QStringLiteral("X-Amz-Expires")).toLatin1();
    if (given.isEmpty() || date.isEmpty() || expires.isEmpty() || given != signature(method, key, date, expires))
        return s3Error(403, "SignatureDoesNotMatch");
    QDateTime signedAt = QDateTime::fromString(QString::fromLatin1(date), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The pattern's Z is a literal, so the text was parsed as local time. This relabels it as UTC
    // without moving the digits; otherwise, on a machine at UTC+2, URLs would expire two hours
    // early.
    signedAt.setTimeSpec(Qt::UTC);
    bool validLifetime = false;
    const qint64 lifetime = expires.toLongLong(&validLifetime);
    // The end itself is still valid. The signed date has no milliseconds, so a URL made at
    // 12:00:00.900 for 1 second lasts until 12:00:01.000, a tenth of a second later. A negative
    // lifetime has expired from the start.
    if (!signedAt.isValid() || !validLifetime || now() > signedAt.addSecs(lifetime))
        return s3Error(403, "AccessDenied"); // "Request has expired"
    return std::nullopt;
}

// Only makes up a name; the caller creates the file. The atomic counter keeps parallel uploads
// apart without a lock.
QString FakeService::Impl::newIncomingFile()
{
    return dataDir + QStringLiteral("/incoming/upload-") + QString::number(++incomingCounter);
}

// Publishes a finished body under its key. The file is moved into place before the entry is
// inserted, and a failed streamed upload leaves an earlier object and its entry as they were.
// putObjectFile and composeObject also end here and read only the status from `res`.
void FakeService::Impl::storeUpload(const QString& key, BodySink& sink, httplib::Response& res)
{
    if (sink.discard) {
        const QByteArray etag = discardedEtag(key, sink.size);
        {
            std::lock_guard lock(mutex);
            // The last field marks the object as having no bytes: its size and ETag can still be
            // asked for, but a GET is refused.
            objects.insert(key, ObjectInfo{sink.size, etag, true});
        }
        QFile::remove(objectFilePath(key)); // an earlier version's bytes
        res.status = 200;
        res.set_header("ETag", etag.toStdString());
        return;
    }
    const QString target = objectFilePath(key);
    // rename() creates no directories, so key "a/b/c.bin" needs objects/a/b first.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // `failed` is tested first, so a partial body never replaces an object. ::rename overwrites an
    // existing target in one step, where QFile::rename would refuse, and a GET that has the old
    // file open keeps reading the old bytes.
    if (sink.failed || ::rename(QFile::encodeName(sink.file).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(sink.file);
        setReply(res, s3Error(500, "InternalError"));
        return;
    }
    {
        std::lock_guard lock(mutex);
        objects.insert(key, ObjectInfo{QFileInfo(target).size(), sink.etag});
    }
    res.status = 200;
    res.set_header("ETag", sink.etag.toStdString());
}

void FakeService::Impl::serveObject(const QString& key, const httplib::Request& req, httplib::Response& res)
{
    ObjectInfo info;
    {
        std::lock_guard lock(mutex);
        auto it = objects.constFind(key);
        if (it == objects.constEnd()) {
            setReply(res, s3Error(404, "NoSuchKey"));
            return;
        }
        // Copied so that the lock is released before any file work; a slow download must not block
        // the other users of the map.
        info = *it;
    }
    if (info.discarded) {
        setReply(res, s3Error(403, "InvalidObjectState"));
        return;
    }
    // Once open, the file stays readable through this descriptor even if the key is removed or
    // another upload is renamed over it.
    const int fd = ::open(QFile::encodeName(objectFilePath(key)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setReply(res, s3Error(404, "NoSuchKey"));
        return;
    }
    // The content provider is a std::function, which is copied, so the descriptor is shared. It
    // closes with the last copy, and also on the early return below.
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    // cpp-httplib cuts the body to the asked range and names it in
    // Content-Range, but keeps the status it is given: S3 answers 206, and
    // players that seek (an index at the end of a movie) rely on it.
    res.status = req.ranges.empty() ? 200 : 206;
    if (req.ranges.size() == 1) {
        // cpp-httplib stores -1 for an absent end: "500-" is (500, -1), which the clamp below
        // leaves alone.
        const auto [first, last] = req.ranges.front();
        // A suffix range ("-500") has no first byte; every other range must
        // start inside the object.
        if (first >= 0 && first >= info.size) {
            // With 1000 bytes, "1000-" is refused and "999-" gives the last byte. An empty object
            // refuses every range that names a first byte.
            setReply(res, s3Error(416, "InvalidRange"));
            res.set_header("Content-Range", "bytes */" + std::to_string(info.size));
            return;
        }
        // A last byte past the end means the end (as S3 and RFC 9110 have
        // it); cpp-httplib 0.11 would promise the bytes asked for and cut
        // the connection when the object runs out. It applies the range
        // after this handler, from the request.
        if (last >= info.size)
            const_cast<httplib::Request&>(req).ranges.front().second = ssize_t(info.size - 1);
    }
    res.set_header("ETag", info.etag.toStdString());
    res.set_header("Accept-Ranges", "bytes");
    // S3's override of the stored type, which a page's <img> or <video>
    // needs for some kinds (a browser shows no SVG served as bytes).
    const std::string type = req.has_param("response-content-type") ? req.get_param_value("response-content-type")
                                                                    : std::string("application/octet-stream");
    // The provider runs after this function has returned, so it captures `file` by value and
    // nothing local by reference. It also uses `this`, so Impl has to outlive the server's
    // threads.
    res.set_content_provider(size_t(info.size), type,
                             [this, file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Sending less than `length` is fine: cpp-httplib calls again
                                 // with the offset moved on by what was written.
                                 std::vector<char> buffer(size_t(std::min(qint64(length), kReadChunk)));
                                 // pread takes its own offset and leaves the file position alone,
                                 // so ranges can be read in whatever order they are asked for.
                                 const ssize_t n = ::pread(*file, buffer.data(), buffer.size(), off_t(offset));
                                 // Zero means the file ended before the promised length. Returning
                                 // false stops the response instead of asking for the same offset
                                 // forever.
                                 if (n <= 0)
                                     return false;
                                 // Counted before they go out, so that a client holding
                                 // the bytes finds them counted.
                                 bytesServed += n;
                                 return sink.write(buffer.data(), size_t(n));
                             });
}

// Rebuilds the object map from files already on disk. It takes no lock, so it has to run before
// requests are handled. Files with an invalid key or that cannot be opened are skipped silently.
void FakeService::Impl::loadSeedObjects()
{
    const QString root = dataDir + QStringLiteral("/objects");
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The reverse of objectFilePath: <root>/a/b.bin becomes "a/b.bin".
        const QString key = QDir(root).relativeFilePath(path);
        QFile file(path);
        if (!isValidKey(key) || !file.open(QIODevice::ReadOnly))
            continue;
        Md5 md5;
        qint64 size = 0;
        while (!file.atEnd()) {
            const QByteArray chunk = file.read(kReadChunk);
            // A failed read returns nothing without reaching the end, which would otherwise loop
            // forever.
            if (chunk.isEmpty())
                break;
            md5.add(chunk.constData(), size_t(chunk.size()));
            size += chunk.size();
        }
        objects.insert(key, ObjectInfo{size, '"' + md5.hex() + '"'});
    }
}

// ---- public interface ----

QUrl FakeService::presignPut(const QString& key, std::chrono::seconds lifetime) const
{
    // The key is not validated when signing; a URL for an invalid one is made, and its request
    // then gets a 400.
    return d->presign("PUT", key, lifetime);
}

QUrl FakeService::presignGet(const QString& key, std::chrono::seconds lifetime) const
{
    return d->presign("GET", key, lifetime);
}

// Includes a chunk whose write to the client then failed, since counting comes before sending.
qint64 FakeService::storageBytesServed() const { return d->bytesServed.load(); }

// Calls add up: two of 30 seconds move the clock by a minute.
void FakeService::advanceClock(std::chrono::seconds by) { d->clockOffsetSeconds += by.count(); }
// A negative rate becomes 0, which means no cap.
void FakeService::setStorageRate(qint64 bytesPerSecond) { d->storageRate = std::max<qint64>(bytesPerSecond, 0); }
QString FakeService::objectPath(const QString& key) { return QStringLiteral("/objects/") + key; }

void FakeService::putObject(const QString& key, const QByteArray& bytes)
{
    if (!Impl::isValidKey(key))
        return;
    const QString target = d->objectFilePath(key);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return;
    Md5 md5;
    md5.add(bytes.constData(), size_t(bytes.size()));
    std::lock_guard lock(d->mutex);
    d->objects.insert(key, Impl::ObjectInfo{bytes.size(), '"' + md5.hex() + '"'});
}

// nullopt stands for an unknown key, a discarded body or an unreadable file; an empty object gives
// an empty array instead.
std::optional<QByteArray> FakeService::objectBytes(const QString& key) const
{
    {
        std::lock_guard lock(d->mutex);
        auto it = d->objects.constFind(key);
        if (it == d->objects.constEnd() || it->discarded)
            return std::nullopt;
    }
    QFile file(d->objectFilePath(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// -1 for an unknown key, as 0 is the size of an empty object. Discarded objects report the size
// they were received with.
qint64 FakeService::objectSize(const QString& key) const
{
    std::lock_guard lock(d->mutex);
    auto it = d->objects.constFind(key);
    return it == d->objects.constEnd() ? -1 : it->size;
}

QByteArray FakeService::objectEtag(const QString& key) const
{
    std::lock_guard lock(d->mutex);
    // An unknown key yields a default ObjectInfo and so an empty ETag.
    return d->objects.value(key).etag;
}

QString FakeService::objectFile(const QString& key) const { return d->objectFilePath(key); }

// Copies the source to an incoming file and publishes it as an upload would be, so the key keeps
// its earlier object until the copy is complete.
bool FakeService::putObjectFile(const QString& key, const QString& sourcePath)
{
    if (!Impl::isValidKey(key))
        return false;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    Impl::BodySink sink;
    sink.file = d->newIncomingFile();
    QFile target(sink.file);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    Md5 md5;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kReadChunk);
        if (chunk.isEmpty() || target.write(chunk) != chunk.size()) {
            // No return here: storeUpload sees the flag and removes the partial copy.
            sink.failed = true;
            break;
        }
        md5.add(chunk.constData(), size_t(chunk.size()));
    }
    // Flushes what QFile still buffers. storeUpload reads the size from disk, so closing has to
    // come first.
    target.close();
    sink.etag = '"' + md5.hex() + '"';
    httplib::Response ignored;
    d->storeUpload(key, sink, ignored);
    return ignored.status == 200;
}

// Joins the sources in list order, as completing a multipart upload does: parts of 5, 5 and 3
// bytes make 13. A missing source fails before anything is written, a repeated one is joined
// twice, and an empty list makes an empty object. The caller's `etag` is stored as given.
bool FakeService::composeObject(const QString& key, const QStringList& sourceKeys, const QByteArray& etag)
{
    if (!Impl::isValidKey(key))
        return false;
    qint64 total = 0;
    bool discarded = false;
    {
        std::lock_guard lock(d->mutex);
        for (const QString& source : sourceKeys) {
            auto it = d->objects.constFind(source);
            if (it == d->objects.constEnd())
                return false;
            total += it->size;
            // One part without bytes is enough to make the whole object discarded, since the join
            // could not be built.
            discarded = discarded || it->discarded;
        }
    }
    if (discarded) {
        // Bench mode: the parts' bytes were never kept, and neither are these.
        {
            std::lock_guard lock(d->mutex);
            d->objects.insert(key, Impl::ObjectInfo{total, etag, true});
        }
        QFile::remove(d->objectFilePath(key));
        return true;
    }
    Impl::BodySink sink;
    sink.file = d->newIncomingFile();
    QFile target(sink.file);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    // Runs without the lock and writes to an incoming file, so `key` may itself be one of the
    // sources.
    for (const QString& source : sourceKeys) {
        QFile part(d->objectFilePath(source));
        if (!part.open(QIODevice::ReadOnly)) {
            sink.failed = true;
            break;
        }
        while (!part.atEnd() && !sink.failed) {
            const QByteArray chunk = part.read(kReadChunk);
            // An empty chunk before the end is a read error; it ends both loops through `failed`,
            // and storeUpload then drops the file.
            sink.failed = chunk.isEmpty() || target.write(chunk) != chunk.size();
        }
    }
    target.close();
    sink.etag = etag;
    httplib::Response ignored;
    d->storeUpload(key, sink, ignored);
    return ignored.status == 200;
}

void FakeService::removeObject(const QString& key)
{
    if (!Impl::isValidKey(key))
        return;
    {
        std::lock_guard lock(d->mutex);
        // The entry goes before the file, so new GETs already get a 404 while the file is being
        // deleted. For an unknown key the disk is left alone.
        if (d->objects.remove(key) == 0)
            return;
    }
    QFile::remove(d->objectFilePath(key));
}

} // namespace nuvaro::test

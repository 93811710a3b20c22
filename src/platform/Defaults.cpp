/*
 * Keeps a cached copy of one JSON settings file and merges its own writes into whatever the file
 * holds at that moment. Reads go through snapshot(), which reloads the cache when the file's stamp
 * has changed and lays queued writes over it. setValue() and flush() end in writeChanges(), which
 * takes the file lock, reads the file again, applies the changes and replaces it. encode() and
 * decode() translate between QVariant and the tagged JSON. The mutex in State guards cache, stamp
 * and queue; changed() is emitted with it released, so that slots may call back in.
 */
#include "platform/Defaults.h"

#include "platform/AppGroupContainer.h"
#include "platform/AppPaths.h"
#include "platform/AppIdentity.h"
#include "platform/Files.h"
#include "platform/Scheduler.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvaro::platform {
namespace {

// How long setValueSoon() gathers writes before it replaces the file.
constexpr std::chrono::milliseconds kCoalescing{250};

// Tags of the stored form: every value is an object with exactly one of these.
const QString kBool = QStringLiteral("bool");
// Integers and doubles need separate tags because JSON has a single number type, in which a double
// 3.0 could not be told from an integer 3.
const QString kInt = QStringLiteral("int");
const QString kDouble = QStringLiteral("double");
const QString kString = QStringLiteral("string");
const QString kData = QStringLiteral("data");
const QString kArray = QStringLiteral("array");
const QString kDict = QStringLiteral("dict");

// The types that encode() stores as a 64-bit integer. Bool is left out because it has its own tag;
// the char types are left out too and so are refused.
bool isIntegerType(int type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Works recursively, and one unsupported value at any depth makes the whole result none, so a list
// is never stored with gaps. A QStringList holding "a" becomes {"array":[{"string":"a"}]}.
std::optional<QJsonValue> encode(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return QJsonObject{{kBool, value.toBool()}};
    if (isIntegerType(type)) {
        // Only the unsigned 64-bit types can exceed qint64. 9223372036854775808 (2^63) is refused
        // here, as it would turn negative in the conversion below.
        if ((type == QMetaType::ULongLong || type == QMetaType::ULong)
            && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QJsonObject{{kInt, QJsonValue(value.toLongLong())}};
    }
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = value.toDouble();
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(d))
            return std::nullopt;
        return QJsonObject{{kDouble, d}};
    }
    if (type == QMetaType::QString)
        return QJsonObject{{kString, value.toString()}};
    // A JSON string holds text, not arbitrary bytes, hence Base64.
    if (type == QMetaType::QByteArray)
        return QJsonObject{{kData, QString::fromLatin1(value.toByteArray().toBase64())}};
    // Both list types share one tag, so a QStringList reads back as a QVariantList of strings.
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        QJsonArray out;
        for (const QVariant& item : value.toList()) {
            auto encoded = encode(item);
            if (!encoded)
                return std::nullopt;
            out.append(*encoded);
        }
        return QJsonObject{{kArray, out}};
    }
    if (type == QMetaType::QVariantMap) {
        QJsonObject out;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            auto encoded = encode(it.value());
            if (!encoded)
                return std::nullopt;
            out.insert(it.key(), *encoded);
        }
        return QJsonObject{{kDict, out}};
    }
    // An invalid QVariant ends here too. At the top level the setters treat it as a removal before
    // they call encode(); inside a list or map it makes the value unsupported.
    return std::nullopt;
}

// The inverse of encode(), and strict about it: tag and JSON type must agree, so {"int":"5"} gives
// none, and one bad item makes its whole list or map none.
std::optional<QVariant> decode(const QJsonValue& stored)
{
    if (!stored.isObject())
        return std::nullopt;
    const QJsonObject tagged = stored.toObject();
    if (tagged.size() != 1)
        return std::nullopt;
    const QString tag = tagged.constBegin().key();
    const QJsonValue v = tagged.constBegin().value();
    if (tag == kBool && v.isBool())
        return QVariant(v.toBool());
    if (tag == kInt && v.isDouble())
        return QVariant(qint64(v.toInteger()));
    if (tag == kDouble && v.isDouble())
        return QVariant(v.toDouble());
    if (tag == kString && v.isString())
        return QVariant(v.toString());
    if (tag == kData && v.isString())
        return QVariant(QByteArray::fromBase64(v.toString().toLatin1()));
    if (tag == kArray && v.isArray()) {
        QVariantList out;
        for (const QJsonValue& item : v.toArray()) {
            auto decoded = decode(item);
            if (!decoded)
                return std::nullopt;
            out.append(*decoded);
        }
        return QVariant(out);
    }
    if (tag == kDict && v.isObject()) {
        QVariantMap out;
        const QJsonObject obj = v.toObject();
        for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
            auto decoded = decode(it.value());
            if (!decoded)
                return std::nullopt;
            out.insert(it.key(), *decoded);
        }
        return QVariant(out);
    }
    return std::nullopt;
}

// The stored object of a suite file: empty for a missing file; none, with
// `why`, for a file that cannot be read or holds no suite (another program's
// half-written file, say), whose settings must not be written over.
std::optional<QJsonObject> readRoot(const QString& path, QString* why)
{
    // Opened by descriptor so that errno can tell a missing file, which is an empty suite, from
    // one that is there but cannot be opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return QJsonObject();
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    QFile file;
    // AutoCloseHandle hands the descriptor to `file` only when this open succeeds; otherwise it
    // must be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own; a read that broke off shows only in error().
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        *why = QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

// The values of a suite; one that does not decode is left out here (and kept
// in the file).
QVariantMap decodeRoot(const QJsonObject& root)
{
    QVariantMap out;
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (auto decoded = decode(it.value()))
            out.insert(it.key(), *decoded);
    }
    return out;
}

// Tells one state of the file from another without reading it. Device and inode are included
// because a replacement can have the same size and time as the file before it. The default value
// stands for a missing file.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    return {true, st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Serialises read-modify-write of one suite across processes. A write that
// cannot take the lock does not happen: unlocked, it could drop another
// process's keys.
class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        // The lock sits on a file of its own, which is left in place afterwards. The settings file
        // is replaced by each write, so a lock on it would stay with the old inode and not hold
        // off a process that opens the new one.
        fd_ = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        int rc;
        // Waits as long as another holder keeps the lock; a signal only restarts the wait.
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            // Saved before close(), which may set errno itself.
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    QString error() const { return QString::fromLocal8Bit(std::strerror(error_)); }

private:
    int fd_ = -1;
    int error_ = 0;
};

const SystemLogger& defaultsLog()
{
    static const SystemLogger logger(AppIdentity::bundleIdentifier(), QStringLiteral("defaults"));
    return logger;
}

// Keys that were removed, changed or added: {a:1, b:2} against {b:3, c:4} gives a, b and c.
QStringList changedKeys(const QVariantMap& before, const QVariantMap& after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()) || after.value(it.key()) != it.value())
            keys.append(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys.append(it.key());
    }
    return keys;
}

} // namespace

struct Defaults::State {
    QString path;
    // Writes queued by setValueSoon(), in order; none: remove the key.
    Defaults::Changes pending;
    // Set by the first queued write and cleared by flush(), so that a burst schedules a single
    // task.
    bool flushQueued = false;
    Scheduler::Handle flushTask;
    mutable QMutex mutex;
    // The decoded file alone; snapshot() adds the pending writes to a copy, so comparisons with
    // the file stay exact.
    mutable QVariantMap cache;
    // Describes the file `cache` was filled from; the two must be updated together.
    mutable FileStamp stamp;
    mutable bool loaded = false;
    // A failure to read or lock the file was logged; set back once it works.
    mutable bool failureLogged = false;
    // Stays null for a store made off the main thread or without an application. Such a store
    // finds other processes' writes on its next read or write.
    QFileSystemWatcher* watcher = nullptr;

    // Logs a failure once until the file works again (every read retries).
    void logFailure(const QString& what) const
    {
        // The flag has no lock of its own: call this with the mutex held.
        if (failureLogged)
            return;
        failureLogged = true;
        defaultsLog().error(QStringLiteral("settings file %1: %2").arg(QFileInfo(path).fileName(), what));
    }
};

Defaults& Defaults::standard()
{
    static Defaults* suite = [] {
        // AppIdentity refuses an identifier that is no folder name.
        const QString file = AppPaths::forBundle(AppIdentity::bundleIdentifier())->defaultsFile;
        // This comes before the constructor, because QFileSystemWatcher cannot watch a folder that
        // does not exist yet.
        Files::ensurePrivateDir(QFileInfo(file).path(), 0700);
        return new Defaults(file);
    }();
    return *suite;
}

Defaults* Defaults::appGroup(const QString& groupId)
{
    static QMutex mutex;
    static QHash<QString, Defaults*> suites;
    // Held over both lookup and creation, so two threads asking for one group cannot each make a
    // store for it.
    QMutexLocker lock(&mutex);
    if (Defaults* existing = suites.value(groupId))
        return existing;
    const auto container = AppGroupContainer::path(groupId);
    // The miss is not remembered, so a later call looks for the container again.
    if (!container)
        return nullptr;
    auto* suite = new Defaults(*container + QStringLiteral("/defaults.json"));
    suites.insert(groupId, suite);
    return suite;
}

Defaults::Defaults(QString filePath, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<State>())
{
    d->path = std::move(filePath);
    // Another process replaces the file by renaming over it, so the folder is
    // what can be watched. Watching needs this thread's event loop.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // The shared suites live until the process ends: queued writes go
        // out before it does.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { flush(); });
        d->watcher = new QFileSystemWatcher(this);
        d->watcher->addPath(QFileInfo(d->path).absolutePath());
        // This fires for other files in the folder too, the lock file included; the stamp
        // comparison in reloadIfChanged() makes those calls cheap.
        connect(d->watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            QStringList keys;
            reloadIfChanged(&keys);
            emitChanged(keys);
        });
    }
}

Defaults::~Defaults() { flush(); }

QString Defaults::filePath() const { return d->path; }

// Brings the cache up to date and reports in `keys` what differs. It does not emit anything
// itself, since it holds the mutex.
void Defaults::reloadIfChanged(QStringList* keys) const
{
    QMutexLocker lock(&d->mutex);
    // The stamp is taken before the file is read. If the file is replaced in between, the new
    // content is kept under the old stamp, and the next call sees a difference and reads again.
    // The other order could hide that change for good.
    const FileStamp now = stampOf(d->path);
    if (d->loaded && now == d->stamp)
        return;
    QString why;
    const auto root = readRoot(d->path, &why);
    if (!root) {
        // The values last read stay: the file is still there, only unreadable
        // for now. Not marked as seen, so the next read tries again.
        d->logFailure(QStringLiteral("cannot read it (%1); its settings are kept and not written").arg(why));
        return;
    }
    d->failureLogged = false;
    QVariantMap fresh = decodeRoot(*root);
    // The first load has nothing to compare with, so it reports no keys; otherwise each stored key
    // would count as changed.
    if (d->loaded && keys)
        *keys = changedKeys(d->cache, fresh);
    d->cache = std::move(fresh);
    d->stamp = now;
    d->loaded = true;
}

void Defaults::emitChanged(const QStringList& keys) const
{
    for (const QString& key : keys)
        Q_EMIT const_cast<Defaults*>(this)->changed(key);
}

// A read can emit changed(): slots connected directly run before the caller gets its value.
QVariantMap Defaults::snapshot() const
{
    QStringList keys;
    reloadIfChanged(&keys);
    emitChanged(keys);
    QMutexLocker lock(&d->mutex);
    if (d->pending.isEmpty())
        return d->cache;
    // This process sees its queued writes at once.
    QVariantMap view = d->cache;
    // Queued values came out of encode(), so decode() succeeds and may be dereferenced.
    for (const auto& [key, encoded] : d->pending) {
        if (encoded)
            view.insert(key, *decode(*encoded));
        else
            view.remove(key);
    }
    return view;
}

QVariant Defaults::value(const QString& key) const { return snapshot().value(key); }
bool Defaults::contains(const QString& key) const { return snapshot().contains(key); }
QStringList Defaults::keys() const { return snapshot().keys(); }

bool Defaults::isSupported(const QVariant& value) { return encode(value).has_value(); }

bool Defaults::setValue(const QString& key, const QVariant& value)
{
    // Stays none for an invalid value, which writeChanges() takes as a removal.
    std::optional<QJsonValue> encoded;
    if (value.isValid()) {
        encoded = encode(value);
        if (!encoded)
            return false;
    }
    // Writes queued by setValueSoon() go first, in the same replacement.
    Changes changes;
    {
        QMutexLocker lock(&d->mutex);
        // Taking the queue leaves flushQueued set. The scheduled flush() still runs and, if
        // nothing was queued since, finds no work.
        changes = std::move(d->pending);
        d->pending.clear();
    }
    // An older queued write of the same key is dropped, so each key occurs once: with a=1 and b=2
    // queued, setting a to 3 writes b=2, a=3.
    changes.removeIf([&](const std::pair<QString, std::optional<QJsonValue>>& change) { return change.first == key; });
    changes.append({key, encoded});
    return writeChanges(changes);
}

bool Defaults::setValueSoon(const QString& key, const QVariant& value)
{
    std::optional<QJsonValue> encoded;
    if (value.isValid()) {
        encoded = encode(value);
        if (!encoded)
            return false;
    }
    bool queue = false;
    {
        QMutexLocker lock(&d->mutex);
        d->pending.removeIf([&](const std::pair<QString, std::optional<QJsonValue>>& change) { return change.first == key; });
        d->pending.append({key, encoded});
        // Only the first write starts the delay; later ones join it. Writes at 0 and 100 ms both
        // go out about 250 ms after the first, so a long burst cannot postpone them again and
        // again.
        queue = !d->flushQueued;
        d->flushQueued = true;
    }
    if (queue)
        d->flushTask = Scheduler::current().after(kCoalescing, this, [this] { flush(); });
    return true;
}

bool Defaults::flush()
{
    Changes changes;
    {
        QMutexLocker lock(&d->mutex);
        // Cleared together with taking the queue, so a write queued after this point schedules a
        // task of its own.
        d->flushQueued = false;
        changes = std::move(d->pending);
        d->pending.clear();
    }
    // For calls that come before the delay is over, such as the one at quit: the scheduled task
    // has nothing left to do.
    d->flushTask.cancel();
    if (changes.isEmpty())
        return true;
    return writeChanges(changes);
}

// The one place that replaces the file. `changes` must hold each key at most once and only values
// made by encode(), which both callers ensure.
bool Defaults::writeChanges(const Changes& changes)
{
    QStringList otherKeys;
    QStringList changedHere;
    {
        // File lock first, mutex second: waiting for another process then does not block this
        // process's readers. Leaving the block releases them in reverse, so the new cache and
        // stamp are in place before another writer gets in.
        FileLock fileLock(d->path);
        QMutexLocker lock(&d->mutex);
        if (!fileLock.held()) {
            d->logFailure(QStringLiteral("cannot lock it (%1); not written").arg(fileLock.error()));
            return false;
        }
        // Start from the file as it is now: another process may have written
        // other keys since this one last looked.
        QString why;
        const auto stored = readRoot(d->path, &why);
        if (!stored) {
            d->logFailure(QStringLiteral("cannot read it (%1); its settings are kept and not written").arg(why));
            return false;
        }
        d->failureLogged = false;
        // Changes go into the raw JSON, not into the decoded map, so entries that do not decode
        // are written back untouched.
        QJsonObject root = *stored;
        QVariantMap fresh = decodeRoot(root);
        // The cache is replaced below, so this is the last chance to notice what another process
        // wrote since it was filled.
        if (d->loaded)
            otherKeys = changedKeys(d->cache, fresh);
        for (const auto& [key, encoded] : changes) {
            const QVariant before = fresh.value(key);
            if (encoded) {
                root.insert(key, *encoded);
                // The decoded form is cached, not the caller's value, so that the cache equals
                // what a reload would give: an int comes back as qint64.
                fresh.insert(key, *decode(*encoded));
            } else {
                root.remove(key);
                fresh.remove(key);
            }
            // `before` is invalid exactly when the key had no decoded value, so the second test
            // catches a key that appeared or vanished. Writing the same value again reports
            // nothing.
            if (fresh.value(key) != before || fresh.contains(key) != before.isValid())
                changedHere.append(key);
        }
        if (!Files::writeAtomically(d->path, QJsonDocument(root).toJson(QJsonDocument::Compact), 0600)) {
            d->loaded = false; // re-read next time: the file stays as it was
            return false;
        }
        d->cache = std::move(fresh);
        // Taken while the file lock is still held, so the stamp belongs to this write, and the
        // next read does not load it again as someone else's.
        d->stamp = stampOf(d->path);
        d->loaded = true;
    }
    for (const auto& change : changes)
        otherKeys.removeAll(change.first);
    // The mutex is released by now. It is not recursive, so a slot that reads a value from inside
    // the block would deadlock.
    emitChanged(otherKeys);
    emitChanged(changedHere);
    return true;
}

// Removing a key that is not there succeeds too, though the file is still replaced.
bool Defaults::remove(const QString& key) { return setValue(key, QVariant()); }

// No conversion takes place: a stored integer 1 is not true, and a missing key has no type to
// match.
std::optional<bool> Defaults::boolean(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> Defaults::integer(const QString& key) const
{
    const QVariant v = value(key);
    // decode() returns every stored integer as qint64, whatever type was passed in, so this one
    // check covers them all.
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        // The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 no longer fits,
        // and converting an out-of-range double is undefined. The fraction is cut toward zero: 2.9
        // gives 2, -2.9 gives -2.
        if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return qint64(d);
    }
    return std::nullopt;
}

std::optional<double> Defaults::number(const QString& key) const
{
    const QVariant v = value(key);
    // Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double)
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> Defaults::string(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> Defaults::data(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QVariantList> Defaults::array(const QString& key) const
{
    // A value stored as a QStringList is found here too, since decode() builds QVariantList for
    // both.
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> Defaults::dictionary(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

} // namespace nuvaro::platform

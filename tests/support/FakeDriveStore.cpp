// The fake drive's state: items, versions, the change log, quota, and the
// public seeding and inspection interface.
#include "support/FakeDrivePrivate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <chrono>

namespace nuvaro::test {

// ---- DriveParams ----

void DriveParams::fail(const QString& key, const char* expected)
{
    // Only the first problem is kept. Handlers read all their parameters before they test ok(),
    // and the value returned for a bad one is just a filler until then.
    if (m_problem.isEmpty())
        m_problem = key + QStringLiteral(": expected ") + QLatin1String(expected);
}

std::optional<QString> DriveParams::optString(const QString& key)
{
    const QJsonValue value = m_object.value(key);
    if (value.isString())
        return value.toString();
    if (!value.isNull())
        fail(key, "a string or null");
    return std::nullopt;
}

QString DriveParams::string(const QString& key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isString())
        fail(key, "a string");
    return value.toString();
}

qint64 DriveParams::integer(const QString& key, std::optional<qint64> ifNull)
{
    const QJsonValue value = m_object.value(key);
    if (value.isNull() && ifNull)
        return *ifNull;
    // toInteger() keeps 64-bit values exact and gives the fallback (0) for
    // a number with a fraction.
    if (value.isDouble()) {
        const qint64 exact = value.toInteger(0);
        if (exact != 0 || value.toDouble() == 0.0)
            return exact;
    }
    fail(key, ifNull ? "an integer or null" : "an integer");
    return 0;
}

bool DriveParams::boolean(const QString& key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isBool())
        fail(key, "a boolean");
    return value.toBool();
}

QJsonArray DriveParams::array(const QString& key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isArray())
        fail(key, "an array");
    return value.toArray();
}

// ---- store helpers ----

qint64 FakeDrive::Impl::nextVersion()
{
    using namespace std::chrono;
    // Versions are microseconds of the system clock and rise strictly across all items, even when
    // two changes share a microsecond or the clock is set back: with lastVersion 1000 and a clock
    // at 1000 or 990, the next version is 1001.
    const qint64 now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    lastVersion = std::max(now, lastVersion + 1);
    return lastVersion;
}

// The log stays sorted by number, which the binary search in syncChanges() relies on, and
// changeSeq must equal the item's newest entry, or the item drops out of the changes. The entry
// stores no names or sizes; rows are built when asked for.
void FakeDrive::Impl::recordChange(Item& item, Change::Kind kind)
{
    item.version = nextVersion();
    item.changeSeq = ++seq;
    log.append(Change{item.changeSeq, item.id, item.ownerId, kind});
}

QString FakeDrive::Impl::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The random last part gives new content a key of its own, so replaceFileContent() can store it
// before it removes the old object.
QString FakeDrive::Impl::newContentKey(const QString& fileId) const
{
    return QStringLiteral("drive/") + fileId + QLatin1Char('/') + newId();
}

// The date is printed to whole seconds and the microseconds are added by hand, since QDateTime
// holds only milliseconds. 1500042 ends in :01.500042+00:00, and a remainder of 42 is padded to
// 000042.
QString FakeDrive::Impl::timestamp(qint64 micros)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    return at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char('.')
        + QStringLiteral("%1").arg(micros % 1000000, 6, 10, QLatin1Char('0')) + QStringLiteral("+00:00");
}

// Folders send null for size, type and content version. Versions go out as text, the form
// changeableItem() compares p_if_version with. A trashed item still has a row, with deleted set,
// so that syncChanges() can report the removal.
QJsonObject FakeDrive::Impl::rowOf(const Item& item) const
{
    const QJsonValue null(QJsonValue::Null);
    return QJsonObject{
        {QStringLiteral("id"), item.id},
        {QStringLiteral("kind"), item.isFolder ? QStringLiteral("folder") : QStringLiteral("file")},
        {QStringLiteral("parent_id"), item.parentId ? QJsonValue(*item.parentId) : null},
        {QStringLiteral("name"), item.name},
        {QStringLiteral("size_bytes"), item.isFolder ? null
                                       : options.sizesAsText ? QJsonValue(QString::number(item.size))
                                                             : QJsonValue(item.size)},
        {QStringLiteral("mime_type"), item.isFolder ? null : QJsonValue(item.mimeType)},
        {QStringLiteral("created_at"), timestamp(item.createdAt)},
        {QStringLiteral("version"), QString::number(item.version)},
        {QStringLiteral("content_version"), item.isFolder ? null : QJsonValue(QString::number(item.contentVersion))},
        {QStringLiteral("deleted"), item.trashed},
        {QStringLiteral("is_system"), item.isSystem},
    };
}

// An unknown id, another user's item and a trashed item all give null. The pointer leads into
// items, so writing through it changes the stored item.
FakeDrive::Item* FakeDrive::Impl::live(const QString& id, const QString& user)
{
    auto it = items.find(id);
    if (it == items.end() || it->ownerId != user || it->trashed)
        return nullptr;
    return &*it;
}

bool FakeDrive::Impl::isLiveFolder(const std::optional<QString>& id, const QString& user)
{
    if (!id)
        return true;
    const Item* folder = live(*id, user);
    return folder && folder->isFolder;
}

FakeDrive::Item* FakeDrive::Impl::liveSibling(const QString& user, const std::optional<QString>& parentId,
                                              const QString& name, const QString& exceptId)
{
    for (Item& item : items)
        if (item.ownerId == user && !item.trashed && item.parentId == parentId && item.name == name
            && item.id != exceptId)
            return &item;
    return nullptr;
}

QList<FakeDrive::Item*> FakeDrive::Impl::liveChildren(const QString& user, const std::optional<QString>& parentId)
{
    QList<Item*> children;
    for (Item& item : items)
        if (item.ownerId == user && !item.trashed && item.parentId == parentId)
            children.append(&item);
    // after() repeats this order for listing cursors; change both together. The id settles ties,
    // which can occur because the seeding methods do not compare names with those already there.
    std::sort(children.begin(), children.end(), [](const Item* a, const Item* b) {
        if (a->isFolder != b->isFolder)
            return a->isFolder;
        if (a->name != b->name)
            return a->name < b->name;
        return a->id < b->id;
    });
    return children;
}

// Counts the folders from here up to the top: null is 0 and a top-level folder is 1. The bound on
// the item count ends the walk even if parents formed a loop.
int FakeDrive::Impl::depthOf(const std::optional<QString>& folderId)
{
    int depth = 0;
    for (std::optional<QString> at = folderId; at && depth <= items.size(); ++depth)
        at = items.value(*at).parentId;
    return depth;
}

// Levels of folders in this subtree, itself included: a file is 0, a folder holding only files is
// 1, and one with an empty subfolder is 2. modify() adds this to the depth of the destination.
int FakeDrive::Impl::folderHeight(const Item& item)
{
    if (!item.isFolder)
        return 0;
    int below = 0;
    for (const Item* child : liveChildren(item.ownerId, item.id))
        below = std::max(below, folderHeight(*child));
    return 1 + below;
}

// The folder itself counts as inside, and the top level is inside nothing, so a move there is
// never a cycle.
bool FakeDrive::Impl::isInside(const std::optional<QString>& folderId, const QString& ancestorId)
{
    int steps = 0;
    for (std::optional<QString> at = folderId; at && steps <= items.size(); ++steps) {
        if (*at == ancestorId)
            return true;
        at = items.value(*at).parentId;
    }
    return false;
}

qint64 FakeDrive::Impl::used(const QString& user) const
{
    qint64 total = 0;
    for (const Item& item : items)
        if (item.ownerId == user && !item.trashed && !item.isFolder)
            total += item.size;
    // A multipart upload takes up quota while it is open; once completed it counts only if it is
    // staged. A 5 byte file and an open 10 byte multipart upload make 15.
    for (const Upload& upload : uploads)
        if (upload.ownerId == user && upload.isMultipart() && !(upload.completed && !upload.isStaged()))
            total += upload.size;
    return total;
}

qint64 FakeDrive::Impl::quotaOf(const QString& user) const { return quotas.value(user, options.defaultQuota); }

FakeDrive::Item& FakeDrive::Impl::createItem(const QString& user, const QString& id, std::optional<QString> parentId,
                                             const QString& name, bool isFolder)
{
    Item item;
    item.id = id;
    item.ownerId = user;
    item.parentId = std::move(parentId);
    item.name = name;
    item.isFolder = isFolder;
    // The change is recorded on the stored copy, not on the local one. Callers fill in further
    // fields through the returned reference, so they have to hold the lock until that is done.
    Item& stored = *items.insert(id, item);
    recordChange(stored, Change::Kind::Created);
    stored.createdAt = stored.version;
    stored.contentVersion = stored.version;
    return stored;
}

// Each live item in the tree gets its own version and log entry, the folder ahead of its contents.
// Children trashed earlier are not live and so are not logged twice.
void FakeDrive::Impl::trashTree(Item& item)
{
    item.trashed = true;
    recordChange(item, Change::Kind::Trashed);
    if (item.isFolder)
        for (Item* child : liveChildren(item.ownerId, item.id))
            trashTree(*child);
}

QString FakeDrive::Impl::cursorText(qint64 at) const { return epoch + QLatin1Char('.') + QString::number(at); }

bool FakeDrive::Impl::validName(const QString& name)
{
    // The limit is in UTF-8 bytes, not characters: 127 letters é take 254 bytes and pass, 128 take
    // 256 and are refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name.toUtf8().size() <= 255;
}

QString FakeDrive::Impl::guessMime(const QString& name)
{
    return QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
}

// ---- public interface ----

FakeDrive::FakeDrive() : FakeDrive(Options{}) {}

FakeDrive::FakeDrive(Options options) : d(std::make_unique<Impl>())
{
    d->options = options;
    // The OR keeps the first hex digit from being 0, so the text is always eight digits long: 2a
    // becomes 1000002a. The random value lets syncChanges() tell cursors of another drive object
    // from its own.
    d->epoch = QString::number(QRandomGenerator::system()->generate() | 0x10000000u, 16);
}

FakeDrive::~FakeDrive() = default;

// Has to run before files can be added, since their bytes live in the service. The handlers keep a
// plain pointer to the Impl, so the drive must outlive the last request the service passes on.
void FakeDrive::install(FakeService& service)
{
    d->service = &service;
    Impl* impl = d.get();
    for (const Impl::Function& function : Impl::functions())
        service.onRpc(QLatin1String(function.name),
                      [impl, &function](const FakeRequest& request) { return impl->call(function, request); });
    service.on("GET", QStringLiteral("/s/([^/]*)"),
               [impl](const FakeRequest& request) { return impl->sharePage(request.captures.value(0)); });
}

QStringList FakeDrive::rpcNames()
{
    QStringList names;
    for (const Impl::Function& function : Impl::functions())
        names.append(QLatin1String(function.name));
    return names;
}

void FakeDrive::addUser(const QString& token, const QString& userId)
{
    std::lock_guard lock(d->mutex);
    d->tokens.insert(token, userId);
}

void FakeDrive::failStorage(int status, int urls, int putsPerUrl)
{
    std::lock_guard lock(d->mutex);
    d->storageFailure = Impl::StorageFailure{status, urls, putsPerUrl};
}

void FakeDrive::setStorageCutRate(double chance)
{
    std::lock_guard lock(d->mutex);
    d->storageCutRate = std::clamp(chance, 0.0, 1.0);
}

void FakeDrive::revokeToken(const QString& token)
{
    std::lock_guard lock(d->mutex);
    d->tokens.remove(token);
}

void FakeDrive::setDefaultUser(std::optional<QString> userId)
{
    std::lock_guard lock(d->mutex);
    d->defaultUser = std::move(userId);
}

void FakeDrive::setQuota(const QString& userId, qint64 bytes)
{
    std::lock_guard lock(d->mutex);
    d->quotas.insert(userId, bytes);
}

qint64 FakeDrive::usedBytes(const QString& userId) const
{
    std::lock_guard lock(d->mutex);
    return d->used(userId);
}

QString FakeDrive::addFolder(const QString& userId, std::optional<QString> parentId, const QString& name, bool isSystem)
{
    std::lock_guard lock(d->mutex);
    if (!d->isLiveFolder(parentId, userId))
        return {};
    Item& folder = d->createItem(userId, Impl::newId(), std::move(parentId), name, true);
    folder.isSystem = isSystem;
    return folder.id;
}

// Gives an empty id before install() or for a parent that is not a live folder. An empty mimeType
// is guessed from the name. Quota is not checked, so seeding can go above it.
QString FakeDrive::addFile(const QString& userId, std::optional<QString> parentId, const QString& name,
                           const QByteArray& bytes, const QString& mimeType)
{
    std::lock_guard lock(d->mutex);
    if (!d->service || !d->isLiveFolder(parentId, userId))
        return {};
    const QString id = Impl::newId();
    const QString key = d->newContentKey(id);
    d->service->putObject(key, bytes);
    Item& file = d->createItem(userId, id, std::move(parentId), name, false);
    file.size = bytes.size();
    file.mimeType = mimeType.isEmpty() ? Impl::guessMime(name) : mimeType;
    file.contentKey = key;
    return id;
}

// Returns how many files and folders were made, without the top directory itself, or -1 if nothing
// could be started. The lock is held for the whole copy, so no call sees a half-copied tree.
int FakeDrive::seedFromDirectory(const QString& userId, const QString& dir, std::optional<QString> parentId)
{
    const QFileInfo top(dir);
    if (!top.isDir() || !top.isReadable())
        return -1;
    std::lock_guard lock(d->mutex);
    if (!d->service || !d->isLiveFolder(parentId, userId))
        return -1;
    int made = 0;
    std::function<void(const QString&, const std::optional<QString>&)> copy = [&](const QString& path,
                                                                                 const std::optional<QString>& into) {
        const QFileInfoList entries = QDir(path).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // Must come before isDir(), which follows links: a link to a parent directory would
            // make the copy recurse without end.
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                const QString id = d->createItem(userId, Impl::newId(), into, entry.fileName(), true).id;
                ++made;
                copy(entry.filePath(), id);
            } else if (entry.isFile()) {
                const QString id = Impl::newId();
                const QString key = d->newContentKey(id);
                if (!d->service->putObjectFile(key, entry.filePath()))
                    continue;
                Item& file = d->createItem(userId, id, into, entry.fileName(), false);
                file.size = d->service->objectSize(key);
                file.mimeType = Impl::guessMime(entry.fileName());
                file.contentKey = key;
                ++made;
            }
        }
    };
    copy(top.absoluteFilePath(), parentId);
    return made;
}

// Skips the checks modify() makes on name, clashes, version and system flag, and logs a change
// even if the name stays the same. An unknown id gives false.
bool FakeDrive::renameItem(const QString& id, const QString& name)
{
    std::lock_guard lock(d->mutex);
    Item* item = d->live(id, d->items.value(id).ownerId);
    if (!item)
        return false;
    item->name = name;
    d->recordChange(*item, Change::Kind::Updated);
    return true;
}

bool FakeDrive::moveItem(const QString& id, std::optional<QString> parentId)
{
    std::lock_guard lock(d->mutex);
    Item* item = d->live(id, d->items.value(id).ownerId);
    // Destination and cycles are checked, because a loop of parents would cut the folder off from
    // the top; depth and name clashes are not.
    if (!item || !d->isLiveFolder(parentId, item->ownerId) || d->isInside(parentId, id))
        return false;
    item->parentId = std::move(parentId);
    d->recordChange(*item, Change::Kind::Updated);
    return true;
}

bool FakeDrive::replaceFileContent(const QString& id, const QByteArray& bytes)
{
    std::lock_guard lock(d->mutex);
    Item* item = d->live(id, d->items.value(id).ownerId);
    if (!item || item->isFolder || !d->service)
        return false;
    const QString oldKey = item->contentKey;
    item->contentKey = d->newContentKey(id);
    d->service->putObject(item->contentKey, bytes);
    d->service->removeObject(oldKey);
    item->size = bytes.size();
    d->recordChange(*item, Change::Kind::Updated);
    // Copied after recordChange(), because that is where the new version is set; before it, the
    // old number would be stored.
    item->contentVersion = item->version;
    return true;
}

bool FakeDrive::trashItem(const QString& id)
{
    std::lock_guard lock(d->mutex);
    Item* item = d->live(id, d->items.value(id).ownerId);
    if (!item)
        return false;
    d->trashTree(*item);
    return true;
}

void FakeDrive::expireCursors()
{
    std::lock_guard lock(d->mutex);
    // Uses up a number without a log entry. With seq at 7 both become 8: cursors handed out so far
    // are at 7 or less and expire, while one taken now is at 8 and works.
    d->horizon = ++d->seq;
}

// Failures for one function queue up and are used in order by answer(), each for the given number
// of calls. A count of 0 or less queues nothing.
void FakeDrive::failNext(const QString& rpc, int status, const QString& code, const QJsonObject& extra, int times)
{
    if (times <= 0)
        return;
    std::lock_guard lock(d->mutex);
    d->failures[rpc].append(Impl::PendingFailure{status, code, extra, times});
}

std::optional<FakeDrive::Item> FakeDrive::item(const QString& id) const
{
    std::lock_guard lock(d->mutex);
    auto it = d->items.constFind(id);
    if (it == d->items.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<FakeDrive::Item> FakeDrive::itemByPath(const QString& userId, const QString& path) const
{
    std::lock_guard lock(d->mutex);
    // Empty parts are dropped, so /Docs//a.txt is read as Docs, then a.txt. A path with no parts
    // names the top level, which has no item, and gives nullopt.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const Item* found = nullptr;
    std::optional<QString> parent;
    for (const QString& part : parts) {
        found = d->liveSibling(userId, parent, part);
        if (!found)
            return std::nullopt;
        parent = found->id;
    }
    if (!found)
        return std::nullopt;
    return *found;
}

QList<FakeDrive::Item> FakeDrive::children(const QString& userId, std::optional<QString> folderId) const
{
    std::lock_guard lock(d->mutex);
    QList<Item> list;
    for (const Item* child : d->liveChildren(userId, folderId))
        list.append(*child);
    return list;
}

std::optional<QByteArray> FakeDrive::fileBytes(const QString& id) const
{
    QString key;
    {
        std::lock_guard lock(d->mutex);
        auto it = d->items.constFind(id);
        if (it == d->items.constEnd() || it->isFolder || !d->service)
            return std::nullopt;
        key = it->contentKey;
    }
    return d->service->objectBytes(key);
}

QJsonObject FakeDrive::row(const QString& id) const
{
    std::lock_guard lock(d->mutex);
    auto it = d->items.constFind(id);
    return it == d->items.constEnd() ? QJsonObject() : d->rowOf(*it);
}

QList<FakeDrive::Change> FakeDrive::changeLog() const
{
    std::lock_guard lock(d->mutex);
    return d->log;
}

QString FakeDrive::currentCursor() const
{
    std::lock_guard lock(d->mutex);
    return d->cursorText(d->seq);
}

int FakeDrive::openMultipartUploads(const QString& userId) const
{
    std::lock_guard lock(d->mutex);
    return int(std::count_if(d->uploads.cbegin(), d->uploads.cend(), [&](const Impl::Upload& upload) {
        return upload.ownerId == userId && upload.isMultipart() && !upload.completed;
    }));
}

// Copies made element by element under the lock (see FakeService::requests()).
QList<FakeDrive::Call> FakeDrive::calls() const
{
    std::lock_guard lock(d->mutex);
    return QList<Call>(d->calls.cbegin(), d->calls.cend());
}

// Oldest first. Calls that were refused or failed on demand are included, since call() records
// them like the others.
QList<FakeDrive::Call> FakeDrive::callsTo(const QString& rpc) const
{
    std::lock_guard lock(d->mutex);
    QList<Call> matching;
    for (const Call& call : d->calls)
        if (call.rpc == rpc)
            matching.append(call);
    return matching;
}

void FakeDrive::clearCalls()
{
    std::lock_guard lock(d->mutex);
    d->calls.clear();
}

} // namespace nuvaro::test

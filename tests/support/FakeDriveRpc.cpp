// The fake drive's function table, its call checks (failures on demand, the
// token, the parameter keys) and the metadata functions: cursor, changes,
// listing, item, folder creation, rename / move, trash and download URLs.
#include "support/FakeDrivePrivate.h"

#include <QJsonDocument>

#include <algorithm>

namespace nuvaro::test {
namespace {

const QString kUploadKeys[] = {QStringLiteral("p_folder_id"), QStringLiteral("p_chat_id"),
                               QStringLiteral("p_channel_id"), QStringLiteral("p_name"),
                               QStringLiteral("p_mime"), QStringLiteral("p_size")};

QStringList uploadKeys() { return QStringList(std::begin(kUploadKeys), std::end(kUploadKeys)); }

// A listing position: the sort key of the last row sent.
struct ListKey {
    bool isFolder = false;
    QString name;
    QString id;
};

// True when the item sorts strictly behind the key. The order has to match the sort in
// liveChildren(): folders first, then name, then id. If the two differed, syncList() would repeat
// or skip rows between pages.
bool after(const FakeDrive::Item& item, const ListKey& key)
{
    if (item.isFolder != key.isFolder)
        return !item.isFolder; // files come after folders
    if (item.name != key.name)
        return item.name > key.name;
    return item.id > key.id;
}

// Packs the sort key into three dot-separated parts: L0 for a folder or L1 for a file, the id, and
// the name in base64url. Encoding the name keeps its dots from adding parts. A folder with id abc
// and name Docs becomes L0.abc.RG9jcw.
QString listCursor(const FakeDrive::Item& item)
{
    return (item.isFolder ? QStringLiteral("L0.") : QStringLiteral("L1.")) + item.id + QLatin1Char('.')
        + QString::fromLatin1(item.name.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Undoes listCursor() and gives nullopt for text of another shape. The id is not looked up, so a
// cursor still works after the item it names has been renamed or trashed.
std::optional<ListKey> parseListCursor(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3 || (parts[0] != QLatin1String("L0") && parts[0] != QLatin1String("L1")))
        return std::nullopt;
    // By default Qt skips characters that are not base64; the abort flag makes them an error, so a
    // damaged cursor is refused.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[2].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return ListKey{parts[0] == QLatin1String("L0"), QString::fromUtf8(*decoded), parts[1]};
}

} // namespace

// A row holds the function's name, its required keys, its handler and, in two rows, keys that may
// be left out. The table is static because install() keeps references to its rows inside the
// handlers it registers.
const QList<FakeDrive::Impl::Function>& FakeDrive::Impl::functions()
{
    using S = QStringList;
    static const QList<Function> table = {
        {"drive_sync_cursor", S{}, &Impl::syncCursor},
        {"drive_sync_changes", S{"p_cursor", "p_limit"}, &Impl::syncChanges},
        {"drive_sync_list", S{"p_folder_id", "p_cursor", "p_limit"}, &Impl::syncList},
        {"drive_sync_item", S{"p_id"}, &Impl::syncItem},
        {"drive_sync_create_folder", S{"p_name", "p_parent_id"}, &Impl::createFolder},
        {"drive_sync_modify", S{"p_id", "p_if_version", "p_name", "p_parent_id", "p_move"}, &Impl::modify},
        {"drive_sync_trash", S{"p_id", "p_if_version"}, &Impl::trash},
        {"files_get_signed_url", S{"p_file_id", "p_expires_in"}, &Impl::signedUrl},
        {"files_presigned_upload_url", uploadKeys(), &Impl::presignedUpload},
        {"files_commit_upload", S{"p_file_id"}, &Impl::commitUpload},
        {"files_mpu_init", uploadKeys(), &Impl::mpuInit},
        {"files_mpu_part_url", S{"p_file_id", "p_part_number"}, &Impl::mpuPartUrl},
        {"files_mpu_complete", S{"p_file_id", "p_parts"}, &Impl::mpuComplete},
        {"files_mpu_abort", S{"p_file_id"}, &Impl::mpuAbort},
        {"files_mpu_find_resumable", S{"p_folder_id", "p_name", "p_size"}, &Impl::mpuFindResumable},
        {"files_mpu_resume", S{"p_file_id"}, &Impl::mpuResume},
        {"drive_sync_replace_begin", S{"p_file_id", "p_size", "p_mime", "p_if_version"}, &Impl::replaceBegin,
         S{"p_quality"}},
        {"drive_sync_replace_commit", S{"p_file_id", "p_staged_file_id", "p_if_version"}, &Impl::replaceCommit,
         S{"p_duration_ms"}},
        {"files_ensure_capture_folder", S{"p_kind"}, &Impl::ensureCaptureFolder},
        {"files_create_public_link", S{"p_file_id"}, &Impl::createPublicLink},
        {"files_user_quota_status", S{}, &Impl::quotaStatus},
        {"get_all_user_notes", S{"p_limit", "p_offset"}, &Impl::userNotes},
        {"files_stream_init", S{"p_folder_id", "p_name", "p_mime", "p_expected_size"}, &Impl::streamInit},
        {"files_stream_complete", S{"p_file_id", "p_parts", "p_size", "p_duration_ms"}, &Impl::streamComplete},
        {"files_stream_abort", S{"p_file_id"}, &Impl::streamAbort},
    };
    return table;
}

// ---- dispatch ----

FakeReply FakeDrive::Impl::call(const Function& function, const FakeRequest& request)
{
    // Held until the reply is recorded, so a handler's checks and its changes form one step, and
    // the order of calls is the order in which they were served.
    std::lock_guard lock(mutex);
    Call record;
    record.rpc = QLatin1String(function.name);
    record.params = request.json.toObject();
    FakeReply reply = answer(function, request, record);
    record.status = reply.status;
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    if (body.value(QStringLiteral("error")).isString())
        record.error = body.value(QStringLiteral("error")).toString();
    else if (reply.status >= 300)
        record.error = body.value(QStringLiteral("code")).toString();
    calls.append(record);
    return reply;
}

// Runs the checks in a fixed order: queued failures, the token, the shape of the body, the
// parameter keys. The handler runs only when all of them pass.
FakeReply FakeDrive::Impl::answer(const Function& function, const FakeRequest& request, Call& record)
{
    const QString name = QLatin1String(function.name);
    auto pending = failures.find(name);
    // A queued failure comes before the token check, so it hits calls without a valid token too,
    // and record.userId is not filled in for it.
    if (pending != failures.end() && !pending->isEmpty()) {
        const PendingFailure failure = pending->first();
        // An entry queued with times 2 fails two calls: the count goes 2, 1, 0, and at 0 the entry
        // is dropped and the next one in the queue takes over.
        if (--pending->first().remaining <= 0)
            pending->removeFirst();
        QJsonObject body = failure.extra;
        if (failure.status == 200) {
            body.insert(QStringLiteral("error"), failure.code);
        } else {
            body.insert(QStringLiteral("code"), failure.code);
            body.insert(QStringLiteral("message"), failure.code);
        }
        return FakeReply::json(body, failure.status);
    }

    std::optional<QString> user;
    // The default user stands in only for a non-empty token that is not in the table. A request
    // with no token or an empty one gets 401 even when a default user is set.
    if (request.bearer && !request.bearer->isEmpty())
        user = tokens.contains(*request.bearer) ? std::optional(tokens.value(*request.bearer)) : defaultUser;
    if (!user)
        return FakeReply::error(401, QStringLiteral("unauthorized"), QStringLiteral("missing or invalid bearer token"))
            .withHeader("WWW-Authenticate", "Bearer");
    record.userId = *user;

    if (!request.json.isObject() && !request.json.isUndefined())
        return FakeReply::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("invalid_params")},
                                           {QStringLiteral("message"), QStringLiteral("the body must be a JSON object")}},
                               400);
    const QJsonObject params = request.json.toObject();
    QStringList given = params.keys();
    given.sort();
    // Every required key must be there and no unknown key may be. A null value still counts as
    // present: drive_sync_trash with p_id alone gets 404, while p_id with p_if_version set to null
    // passes.
    const bool matches = std::all_of(function.keys.begin(), function.keys.end(),
                                     [&](const QString& key) { return params.contains(key); })
        && std::all_of(given.begin(), given.end(), [&](const QString& key) {
               return function.keys.contains(key) || function.optionalKeys.contains(key);
           });
    if (!matches) {
        const QString message = QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                                    .arg(name, given.join(QStringLiteral(", ")));
        // This is the reply PostgREST gives when no function matches the name and the named
        // arguments, which is why wrong keys end in 404 and not 400.
        return FakeReply::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("PGRST202")},
                                           {QStringLiteral("message"), message},
                                           {QStringLiteral("details"), QJsonValue::Null},
                                           {QStringLiteral("hint"), QJsonValue::Null}},
                               404);
    }
    DriveParams p(params);
    Ctx ctx{*user, p};
    return (this->*function.handler)(ctx);
}

FakeReply FakeDrive::Impl::refused(const QString& code, const QJsonObject& extra)
{
    QJsonObject body = extra;
    body.insert(QStringLiteral("error"), code);
    return FakeReply::json(body);
}

FakeReply FakeDrive::Impl::conflict(const Item& item) const
{
    return refused(QStringLiteral("version_conflict"), QJsonObject{{QStringLiteral("item"), rowOf(item)}});
}

FakeReply FakeDrive::Impl::badParams(const DriveParams& p)
{
    return FakeReply::json(
        QJsonObject{{QStringLiteral("code"), QStringLiteral("invalid_params")}, {QStringLiteral("message"), p.problem()}},
        400);
}

// Null gives the default page, 0 or less gives 1, and a value above kMaxPage is cut to it. The
// lower bound matters: with a limit of 0 a page would hold no row to build the next cursor from.
int FakeDrive::Impl::pageLimit(DriveParams& p)
{
    return int(std::clamp<qint64>(p.integer(QStringLiteral("p_limit"), kDefaultPage), 1, kMaxPage));
}

// ---- metadata functions ----

FakeReply FakeDrive::Impl::syncCursor(Ctx&)
{
    return FakeReply::json(QJsonObject{{QStringLiteral("cursor"), cursorText(seq)}});
}

FakeReply FakeDrive::Impl::syncChanges(Ctx& c)
{
    const std::optional<QString> cursor = c.p.optString(QStringLiteral("p_cursor"));
    const int limit = pageLimit(c.p);
    if (!c.p.ok())
        return badParams(c.p);

    qint64 from = 0;
    if (cursor) {
        const qsizetype dot = cursor->lastIndexOf(QLatin1Char('.'));
        bool numeric = false;
        const qint64 at = dot < 0 ? -1 : cursor->mid(dot + 1).toLongLong(&numeric);
        // The epoch has to match and the position may not lie beyond seq. With seq at 7, position
        // 7 leaves nothing to send and 8 is refused.
        if (dot < 0 || cursor->left(dot) != epoch || !numeric || at < 0 || at > seq)
            return refused(QStringLiteral("invalid_cursor"));
        if (at < horizon)
            return refused(QStringLiteral("cursor_expired"));
        from = at;
    }

    QJsonArray rows;
    qint64 last = from;
    bool more = false;
    // The log is in change order; an item's earlier entries are skipped (it
    // is sent once, at its latest change).
    auto start = std::upper_bound(log.cbegin(), log.cend(), from,
                                  [](qint64 value, const Change& change) { return value < change.seq; });
    for (auto it = start; it != log.cend(); ++it) {
        // Take entries 1 for A, 2 for B and 3 for A with a limit of 1. Entry 1 is skipped because
        // A last changed at 3, B is sent, and entry 3 finds the page full, so has_more is true and
        // the next cursor is at 2.
        if (it->userId != c.user || items.value(it->itemId).changeSeq != it->seq)
            continue;
        if (rows.size() == limit) {
            more = true;
            break;
        }
        rows.append(rowOf(items.value(it->itemId)));
        last = it->seq;
    }
    // On the last page the cursor jumps to seq, past trailing entries that belong to other users
    // or were skipped.
    return FakeReply::json(QJsonObject{{QStringLiteral("items"), rows},
                                       {QStringLiteral("next_cursor"), cursorText(more ? last : seq)},
                                       {QStringLiteral("has_more"), more}});
}

FakeReply FakeDrive::Impl::syncList(Ctx& c)
{
    const std::optional<QString> folder = c.p.optString(QStringLiteral("p_folder_id"));
    const std::optional<QString> cursor = c.p.optString(QStringLiteral("p_cursor"));
    const int limit = pageLimit(c.p);
    if (!c.p.ok())
        return badParams(c.p);
    if (!isLiveFolder(folder, c.user))
        return refused(QStringLiteral("folder_not_found"));

    const QList<Item*> children = liveChildren(c.user, folder);
    qsizetype start = 0;
    if (cursor) {
        const std::optional<ListKey> key = parseListCursor(*cursor);
        if (!key)
            return refused(QStringLiteral("invalid_cursor"));
        // The position is found by sort key and not by offset, so items added or trashed between
        // two pages do not shift the rest. The row named by the cursor is not after itself.
        while (start < children.size() && !after(*children[start], *key))
            ++start;
    }
    QJsonArray rows;
    const qsizetype end = std::min(children.size(), start + limit);
    for (qsizetype i = start; i < end; ++i)
        rows.append(rowOf(*children[i]));
    // With 5 children and a limit of 2 the first page ends at 2 and the cursor names child 1. The
    // limit is at least 1, so end - 1 is a valid index here.
    const QJsonValue next = end < children.size() ? QJsonValue(listCursor(*children[end - 1])) : QJsonValue::Null;
    return FakeReply::json(QJsonObject{{QStringLiteral("items"), rows}, {QStringLiteral("next_cursor"), next}});
}

FakeReply FakeDrive::Impl::syncItem(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_id"));
    if (!c.p.ok())
        return badParams(c.p);
    const Item* item = live(id, c.user);
    return item ? FakeReply::json(rowOf(*item)) : refused(QStringLiteral("not_found"));
}

FakeReply FakeDrive::Impl::createFolder(Ctx& c)
{
    const QString name = c.p.string(QStringLiteral("p_name"));
    const std::optional<QString> parent = c.p.optString(QStringLiteral("p_parent_id"));
    if (!c.p.ok())
        return badParams(c.p);
    if (!isLiveFolder(parent, c.user))
        return refused(QStringLiteral("parent_not_found"));
    if (!validName(name))
        return refused(QStringLiteral("invalid_name"));
    if (depthOf(parent) + 1 > kMaxFolderDepth)
        return refused(QStringLiteral("depth_exceeded"));
    if (liveSibling(c.user, parent, name))
        return refused(QStringLiteral("name_conflict"));
    return FakeReply::json(rowOf(createItem(c.user, newId(), parent, name, true)));
}

// Shared gate of modify() and trash(): gives the item to change or the refusal to send. The
// version is compared before the system flag, so a stale version on a system folder gives
// version_conflict. A null version skips the comparison.
auto FakeDrive::Impl::changeableItem(Ctx& c, const QString& id, const std::optional<QString>& ifVersion)
    -> std::variant<FakeReply, Item*>
{
    Item* item = live(id, c.user);
    if (!item)
        return refused(QStringLiteral("not_found"));
    if (ifVersion && *ifVersion != QString::number(item->version))
        return conflict(*item);
    if (item->isSystem)
        return refused(QStringLiteral("system_folder"));
    return item;
}

FakeReply FakeDrive::Impl::modify(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_id"));
    const std::optional<QString> ifVersion = c.p.optString(QStringLiteral("p_if_version"));
    const std::optional<QString> name = c.p.optString(QStringLiteral("p_name"));
    const std::optional<QString> parent = c.p.optString(QStringLiteral("p_parent_id"));
    // The flag is needed because a null p_parent_id means the top level; without it, a plain
    // rename could not be told from a move there. In a rename p_parent_id is ignored.
    const bool move = c.p.boolean(QStringLiteral("p_move"));
    if (!c.p.ok())
        return badParams(c.p);

    auto changeable = changeableItem(c, id, ifVersion);
    if (auto* refusal = std::get_if<FakeReply>(&changeable))
        return *refusal;
    Item* item = std::get<Item*>(changeable);

    // A rename names the new name; a move keeps the name when p_name is null
    // or empty.
    QString newName = item->name;
    if (!move)
        newName = name.value_or(QString());
    else if (name && !name->isEmpty())
        newName = *name;
    const std::optional<QString> newParent = move ? parent : item->parentId;
    if (!validName(newName))
        return refused(QStringLiteral("invalid_name"));
    if (move) {
        if (!isLiveFolder(newParent, c.user))
            return refused(QStringLiteral("dest_not_found"));
        // isInside() counts the folder itself, so moving a folder into itself is refused as well
        // as moving it below one of its own subfolders.
        if (item->isFolder && isInside(newParent, id))
            return refused(QStringLiteral("cycle"));
        // A folder holding one subfolder has height 2; moved into a folder at depth 3, its deepest
        // level lands at 3 + 2 = 5, and that sum is held against the limit.
        if (item->isFolder && depthOf(newParent) + folderHeight(*item) > kMaxFolderDepth)
            return refused(QStringLiteral("depth_exceeded"));
    }
    // Nothing to change: the row goes back with its old version and no log entry, so syncChanges()
    // reports nothing new.
    if (newParent == item->parentId && newName == item->name)
        return FakeReply::json(rowOf(*item));
    if (liveSibling(c.user, newParent, newName, id))
        return refused(QStringLiteral("name_conflict"));
    item->name = newName;
    item->parentId = newParent;
    // Recorded after both fields are set and before the row is built, so the reply carries the new
    // version the caller needs for its next p_if_version.
    recordChange(*item, Change::Kind::Updated);
    return FakeReply::json(rowOf(*item));
}

FakeReply FakeDrive::Impl::trash(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_id"));
    const std::optional<QString> ifVersion = c.p.optString(QStringLiteral("p_if_version"));
    if (!c.p.ok())
        return badParams(c.p);
    auto changeable = changeableItem(c, id, ifVersion);
    if (auto* refusal = std::get_if<FakeReply>(&changeable))
        return *refusal;
    // Trashes everything below a folder too. Repeating the call gives not_found, since
    // changeableItem() finds only live items.
    trashTree(*std::get<Item*>(changeable));
    return FakeReply::json(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("trashed"), true}});
}

FakeReply FakeDrive::Impl::signedUrl(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    const qint64 expiresIn = c.p.integer(QStringLiteral("p_expires_in"), 900);
    if (!c.p.ok())
        return badParams(c.p);
    const Item* file = live(id, c.user);
    if (!file || file->isFolder)
        return refused(QStringLiteral("file_not_found"));
    const QString url = service->presignGet(file->contentKey).toString();
    return FakeReply::json(QJsonObject{{QStringLiteral("inline_url"), url},
                                       {QStringLiteral("download_url"), url},
                                       {QStringLiteral("expires_in"), expiresIn}});
}

} // namespace nuvaro::test

// The fake drive's upload functions: single presigned PUT and commit,
// multipart uploads (S3-shaped parts and ETags), resumable uploads, and
// staged content replacement.
#include "support/FakeDrivePrivate.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>

namespace nuvaro::test {
namespace {

// An ETag as hex without quotes, lower-case.
QByteArray bareEtag(QByteArray etag)
{
    etag = etag.trimmed();
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    // "AB12" in quotes becomes ab12.
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"'))
        etag = etag.mid(1, etag.size() - 2);
    return etag.toLower();
}

} // namespace

// Returns nothing when the upload may start, otherwise the first refusal in a fixed order: folder,
// name, size, quota. With 90 bytes used of 100, a size of 10 passes and 11 is refused.
std::optional<FakeReply> FakeDrive::Impl::uploadStartChecks(const QString& user, const std::optional<QString>& folderId,
                                                            const QString& name, qint64 size)
{
    if (!isLiveFolder(folderId, user))
        return refused(QStringLiteral("folder_not_found"));
    if (!validName(name))
        return refused(QStringLiteral("invalid_name"));
    if (size < 1)
        return refused(QStringLiteral("size_invalid"));
    const qint64 usedNow = used(user);
    const qint64 quota = quotaOf(user);
    if (usedNow + size > quota)
        return refused(QStringLiteral("quota_exceeded"),
                       QJsonObject{{QStringLiteral("used_bytes"), usedNow}, {QStringLiteral("quota_bytes"), quota}});
    return std::nullopt;
}

// The returned reference points into the uploads table, so it must not be used after that entry is
// removed. Nothing is checked here; callers do that first.
FakeDrive::Impl::Upload& FakeDrive::Impl::startUpload(const QString& user, const std::optional<QString>& folderId,
                                                      const QString& name, const QString& mime, qint64 size,
                                                      bool multipart)
{
    Upload upload;
    upload.id = newId();
    upload.ownerId = user;
    // Single PUTs count too, so multipart ids can skip numbers. The same counter gives startedSeq,
    // by which mpuFindResumable picks the newest upload.
    ++uploadCounter;
    if (multipart)
        upload.uploadId = QStringLiteral("mpu-") + QString::number(uploadCounter);
    upload.folderId = folderId;
    upload.name = name;
    upload.mimeType = mime;
    upload.size = size;
    upload.contentKey = newContentKey(upload.id);
    upload.startedSeq = uploadCounter;
    return *uploads.insert(upload.id, upload);
}

// Null stands for an unknown id, another user's upload and a single PUT alike. Callers still have
// to check for themselves whether the upload is completed, streamed or staged.
FakeDrive::Impl::Upload* FakeDrive::Impl::multipart(const QString& id, const QString& user)
{
    auto it = uploads.find(id);
    if (it == uploads.end() || it->ownerId != user || !it->isMultipart())
        return nullptr;
    return &*it;
}

// The upload id is part of the key, so part 2 of two uploads can't collide: the key ends in
// mpu-3/2 for one and mpu-4/2 for the other.
QString FakeDrive::Impl::partKey(const Upload& upload, int number) const
{
    return QStringLiteral("drive/parts/%1/%2/%3").arg(upload.id, upload.uploadId).arg(number);
}

// Goes through the numbers a URL was asked for, which may include parts that did not arrive.
void FakeDrive::Impl::dropParts(const Upload& upload)
{
    for (int number : upload.partNumbers)
        service->removeObject(partKey(upload, number));
}

// A part URL handed out earlier still carries its signature after the upload has ended. The
// standing fault makes a late PUT to it answer 404 instead of storing a part nobody will collect.
void FakeDrive::Impl::closeParts(const Upload& upload)
{
    const QJsonObject noSuchUpload{{QStringLiteral("code"), QStringLiteral("NoSuchUpload")}};
    for (int number : upload.partNumbers)
        service->injectFault(FakeService::objectPath(partKey(upload, number)), Fault::withStatus(404, noSuchUpload),
                             FakeService::kAlways);
}

// Signs a PUT URL and may queue a storage fault for its path first. With urls at 2 and putsPerUrl
// at 1, the next two URLs each fail their first PUT. The random cut is tried only when no counted
// failures are left.
QString FakeDrive::Impl::putUrl(const QString& key)
{
    if (storageFailure.urls > 0) {
        --storageFailure.urls;
        service->injectFault(FakeService::objectPath(key),
                             Fault::withStatus(storageFailure.status,
                                               QJsonObject{{QStringLiteral("code"), QStringLiteral("refused")}}),
                             storageFailure.putsPerUrl);
    } else if (storageCutRate > 0 && QRandomGenerator::global()->generateDouble() < storageCutRate) {
        service->injectFault(FakeService::objectPath(key), Fault::cut());
    }
    return service->presignPut(key, options.urlLifetime).toString();
}

// The file takes over the upload's id, so the file_id answered at the start stays right after the
// commit. The size is copied from the upload, so it has to be checked against storage before this
// call.
FakeDrive::Item& FakeDrive::Impl::commitNewFile(Upload& upload)
{
    Item& file = createItem(upload.ownerId, upload.id, upload.folderId, upload.name, false);
    file.size = upload.size;
    file.mimeType = upload.mimeType;
    file.contentKey = upload.contentKey;
    return file;
}

// ---- new files ----

auto FakeDrive::Impl::startNewFile(Ctx& c, bool multipart) -> std::variant<FakeReply, const Upload*>
{
    const std::optional<QString> folder = c.p.optString(QStringLiteral("p_folder_id"));
    // The chat and channel ids are read but not kept.
    c.p.optString(QStringLiteral("p_chat_id"));
    c.p.optString(QStringLiteral("p_channel_id"));
    const QString name = c.p.string(QStringLiteral("p_name"));
    const std::optional<QString> mime = c.p.optString(QStringLiteral("p_mime"));
    const qint64 size = c.p.integer(QStringLiteral("p_size"));
    if (!c.p.ok())
        return badParams(c.p);
    // A null type is answered like a database constraint error with status 400, not as a refusal.
    // An empty type is accepted, and the type is then guessed from the name.
    if (!mime)
        return FakeReply::json(
            QJsonObject{{QStringLiteral("code"), QStringLiteral("23502")},
                        {QStringLiteral("message"),
                         QStringLiteral("null value in column \"mime_type\" violates not-null constraint")}},
            400);
    if (auto refusal = uploadStartChecks(c.user, folder, name, size))
        return *refusal;
    // The pointer leads into the uploads table, so callers read it at once and don't keep it.
    return &startUpload(c.user, folder, name, !mime->isEmpty() ? *mime : guessMime(name), size, multipart);
}

// The client PUTs the content to the returned URL and then calls commitUpload with the file id.
FakeReply FakeDrive::Impl::presignedUpload(Ctx& c)
{
    auto started = startNewFile(c, false);
    if (auto* refusal = std::get_if<FakeReply>(&started))
        return *refusal;
    const Upload& upload = *std::get<const Upload*>(started);
    return FakeReply::json(QJsonObject{{QStringLiteral("file_id"), upload.id},
                                       {QStringLiteral("upload_url"), putUrl(upload.contentKey)}});
}

FakeReply FakeDrive::Impl::commitUpload(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    if (!c.p.ok())
        return badParams(c.p);
    const QJsonObject done{{QStringLiteral("file_id"), id}, {QStringLiteral("committed"), true}};
    // Checked before the uploads table because a successful commit erases its entry: a repeated
    // commit finds the file here and gets the same answer.
    if (const Item* file = live(id, c.user); file && !file->isFolder)
        return FakeReply::json(done); // already committed (or a completed multipart upload)
    auto upload = uploads.find(id);
    if (upload == uploads.end() || upload->ownerId != c.user || upload->isStaged())
        return refused(QStringLiteral("file_not_found"));
    // A multipart upload counts as having no object here, so it can't be committed before its
    // parts are composed. A completed one was already answered above through its file.
    const qint64 stored = upload->isMultipart() ? -1 : service->objectSize(upload->contentKey);
    if (stored < 0)
        return refused(QStringLiteral("r2_object_missing"));
    if (stored != upload->size)
        return refused(QStringLiteral("size_mismatch"));
    // The folder was checked at the start, but it may have been deleted while the content was on
    // its way.
    if (!isLiveFolder(upload->folderId, c.user))
        return refused(QStringLiteral("folder_not_found"));
    // The file is filled from the entry, so the entry is erased only afterwards.
    commitNewFile(*upload);
    uploads.erase(upload);
    return FakeReply::json(done);
}

FakeReply FakeDrive::Impl::mpuInit(Ctx& c)
{
    auto started = startNewFile(c, true);
    if (auto* refusal = std::get_if<FakeReply>(&started))
        return *refusal;
    const Upload& upload = *std::get<const Upload*>(started);
    QJsonObject answer{{QStringLiteral("file_id"), upload.id}, {QStringLiteral("upload_id"), upload.uploadId}};
    // A test's own answer wins, whatever its JSON type. With neither option set the key is left
    // out and the client has to choose a part size itself.
    if (!options.partSizeAnswer.isUndefined())
        answer.insert(QStringLiteral("part_size_bytes"), options.partSizeAnswer);
    else if (options.suggestedPartSize)
        answer.insert(QStringLiteral("part_size_bytes"), *options.suggestedPartSize);
    return FakeReply::json(answer);
}

// ---- multipart ----

FakeReply FakeDrive::Impl::mpuPartUrl(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    const qint64 number = c.p.integer(QStringLiteral("p_part_number"));
    if (!c.p.ok())
        return badParams(c.p);
    Upload* upload = multipart(id, c.user);
    if (!upload || upload->completed)
        return refused(QStringLiteral("upload_gone"));
    if (number < 1 || number > kMaxParts)
        return refused(QStringLiteral("invalid_part_number"));
    // Noted when the URL is asked for, not when the part arrives. composeParts accepts only noted
    // numbers, and dropParts and closeParts use the same set to find the keys.
    upload->partNumbers.insert(int(number));
    return FakeReply::json(
        QJsonObject{{QStringLiteral("part_url"), putUrl(partKey(*upload, int(number)))}});
}

// Checks the listed parts, joins them into the content object and marks the upload completed. It
// returns the total size or a refusal. Every check comes before the join, so after a refusal the
// stored parts are still there and the client can try again.
auto FakeDrive::Impl::composeParts(Upload& upload, const QJsonArray& parts, std::optional<qint64> expectedSize)
    -> std::variant<FakeReply, qint64>
{
    QList<QPair<int, QByteArray>> listed;
    for (const QJsonValue& value : parts) {
        DriveParams part(value.toObject());
        const qint64 number = part.integer(QStringLiteral("part_number"));
        const QString etag = part.string(QStringLiteral("etag")); // a missing key fails here
        if (!part.ok())
            return badParams(part);
        // Clamped before narrowing to int: 4294967297 would otherwise turn into part 1. Clamped,
        // it becomes kMaxParts + 1, a number mpuPartUrl refuses to hand out, so it ends as
        // invalid_part.
        listed.append({int(std::clamp<qint64>(number, 0, kMaxParts + 1)), etag.toLatin1()});
    }
    if (listed.isEmpty())
        return refused(QStringLiteral("invalid_part"));
    QStringList keys;
    QByteArray digests;
    qint64 total = 0;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const auto& [number, etag] = listed[i];
        // Numbers must rise strictly: 1, 3 is accepted, while 1, 2, 2 and 2, 1 are refused.
        if (i > 0 && number <= listed[i - 1].first)
            return refused(QStringLiteral("invalid_part_order"));
        const QString key = partKey(upload, number);
        // A number without a part URL gets -1 and fails below, like a part that was not stored.
        const qint64 size = upload.partNumbers.contains(number) ? service->objectSize(key) : -1;
        const QByteArray stored = bareEtag(service->objectEtag(key));
        if (size < 0 || stored != bareEtag(etag))
            return refused(QStringLiteral("invalid_part"));
        // The last part may be shorter than the minimum, as in S3, so a single part has no lower
        // limit.
        if (i + 1 < listed.size() && size < options.minPartSize)
            return refused(QStringLiteral("entity_too_small"));
        keys.append(key);
        // The raw digests are joined, not their hex text, because the S3-style ETag is the MD5 of
        // the parts' binary MD5s followed by the part count: three parts end in -3.
        digests += QByteArray::fromHex(stored);
        total += size;
    }
    // Streams pass the size they learned at the end; other uploads are held to the size declared
    // at their start.
    if (total != expectedSize.value_or(upload.size))
        return refused(QStringLiteral("size_mismatch"));
    // A staged replacement goes into an existing file, so its folder isn't checked here.
    if (!upload.isStaged() && !isLiveFolder(upload.folderId, upload.ownerId))
        return refused(QStringLiteral("folder_not_found"));
    const QByteArray etag = '"' + QCryptographicHash::hash(digests, QCryptographicHash::Md5).toHex() + '-'
        + QByteArray::number(listed.size()) + '"';
    // A failure returns before the parts are dropped or the upload is marked, so completion can be
    // tried again.
    if (!service->composeObject(upload.contentKey, keys, etag))
        return FakeReply::error(500, QStringLiteral("storage_failed"));
    // The parts may go only now, since the content object was just composed from them.
    dropParts(upload);
    closeParts(upload);
    // The callers' commitNewFile copies this size into the file, so it must be set before they
    // run.
    upload.size = total;
    upload.completed = true;
    return total;
}

// Ends an ordinary or staged multipart upload; streams are turned away because they complete
// through streamComplete.
FakeReply FakeDrive::Impl::mpuComplete(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    const QJsonArray parts = c.p.array(QStringLiteral("p_parts"));
    if (!c.p.ok())
        return badParams(c.p);
    Upload* upload = multipart(id, c.user);
    if (!upload || upload->stream)
        return refused(QStringLiteral("upload_gone"));
    // The entry stays in the table after completion, which is what makes this answer possible. The
    // parts sent with the repeat are not compared again.
    if (upload->completed) // a repeated completion gets the same answer
        return FakeReply::json(QJsonObject{
            {QStringLiteral("file_id"), id},
            {QStringLiteral("etag"), QString::fromLatin1(service->objectEtag(upload->contentKey))},
            {QStringLiteral("size_bytes"), upload->size}});
    auto composed = composeParts(*upload, parts, std::nullopt);
    if (auto* refusal = std::get_if<FakeReply>(&composed))
        return *refusal;
    // Staged content stays apart until replaceCommit puts it into its file.
    if (!upload->isStaged())
        commitNewFile(*upload);
    return FakeReply::json(QJsonObject{{QStringLiteral("file_id"), id},
                                       {QStringLiteral("etag"), QString::fromLatin1(service->objectEtag(upload->contentKey))},
                                       {QStringLiteral("size_bytes"), std::get<qint64>(composed)}});
}

// Completed uploads are refused, so an abort that comes late can't take back a finished file. As
// in streamAbort, the parts are dropped and closed while the entry still exists.
FakeReply FakeDrive::Impl::mpuAbort(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    if (!c.p.ok())
        return badParams(c.p);
    Upload* upload = multipart(id, c.user);
    if (!upload || upload->completed || upload->stream)
        return refused(QStringLiteral("upload_gone"));
    dropParts(*upload);
    closeParts(*upload);
    uploads.remove(id);
    return FakeReply::json(QJsonObject{{QStringLiteral("file_id"), id}, {QStringLiteral("aborted"), true}});
}

FakeReply FakeDrive::Impl::mpuFindResumable(Ctx& c)
{
    const std::optional<QString> folder = c.p.optString(QStringLiteral("p_folder_id"));
    const QString name = c.p.string(QStringLiteral("p_name"));
    const qint64 size = c.p.integer(QStringLiteral("p_size"));
    if (!c.p.ok())
        return badParams(c.p);
    // The match needs the same folder, name and size. If several uploads fit, the highest
    // startedSeq wins whatever order the table gives them in; with none, file_id is null.
    const Upload* newest = nullptr;
    for (const Upload& upload : uploads)
        if (upload.ownerId == c.user && upload.isMultipart() && !upload.completed && !upload.isStaged()
            && upload.folderId == folder && upload.name == name && upload.size == size
            && (!newest || upload.startedSeq > newest->startedSeq))
            newest = &upload;
    return FakeReply::json(
        QJsonObject{{QStringLiteral("file_id"), newest ? QJsonValue(newest->id) : QJsonValue(QJsonValue::Null)}});
}

FakeReply FakeDrive::Impl::mpuResume(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    if (!c.p.ok())
        return badParams(c.p);
    const Upload* upload = multipart(id, c.user);
    if (!upload)
        return refused(QStringLiteral("upload_gone"));
    // Sizes can be sent as text so that a client's parsing of both forms can be tested.
    const auto sizeValue = [this](qint64 size) {
        return options.sizesAsText ? QJsonValue(QString::number(size)) : QJsonValue(size);
    };
    QJsonArray parts;
    // A completed upload lists no parts, since they were removed when it was composed.
    if (!upload->completed) {
        QList<int> numbers(upload->partNumbers.cbegin(), upload->partNumbers.cend());
        // The set of numbers has no promised order, and the answer lists parts by rising number.
        std::sort(numbers.begin(), numbers.end());
        for (int number : numbers) {
            const QString key = partKey(*upload, number);
            const qint64 size = service->objectSize(key);
            // A part whose URL was asked for but whose content did not arrive is left out, so the
            // client sends it again.
            if (size >= 0)
                parts.append(QJsonObject{{QStringLiteral("part_number"), number},
                                         {QStringLiteral("etag"), QString::fromLatin1(bareEtag(service->objectEtag(key)))},
                                         {QStringLiteral("size"), sizeValue(size)}});
        }
    }
    return FakeReply::json(QJsonObject{{QStringLiteral("completed"), upload->completed},
                                       {QStringLiteral("size_bytes"), sizeValue(upload->size)},
                                       {QStringLiteral("parts"), parts}});
}

// ---- content replacement ----

FakeReply FakeDrive::Impl::replaceBegin(Ctx& c)
{
    const QString fileId = c.p.string(QStringLiteral("p_file_id"));
    const qint64 size = c.p.integer(QStringLiteral("p_size"));
    const std::optional<QString> mime = c.p.optString(QStringLiteral("p_mime"));
    const std::optional<QString> ifVersion = c.p.optString(QStringLiteral("p_if_version"));
    const std::optional<QString> quality =
        c.p.has(QStringLiteral("p_quality")) ? c.p.optString(QStringLiteral("p_quality")) : std::nullopt;
    if (!c.p.ok())
        return badParams(c.p);
    const Item* file = live(fileId, c.user);
    if (!file || file->isFolder)
        return refused(QStringLiteral("file_not_found"));
    // Without a version the replacement goes ahead whatever the file's version is. replaceCommit
    // repeats the check, as the file can change while the content is being uploaded.
    if (ifVersion && *ifVersion != QString::number(file->version))
        return conflict(*file);
    if (size < 1)
        return refused(QStringLiteral("size_invalid"));
    const qint64 usedNow = used(c.user);
    const qint64 quota = quotaOf(c.user);
    // Only growth counts against the quota. With 95 of 100 bytes used and a file of 10, a
    // replacement of 15 just fits and 16 is refused. One that isn't larger passes even when the
    // user is already over quota.
    if (size > file->size && usedNow + size - file->size > quota)
        return refused(QStringLiteral("quota_exceeded"),
                       QJsonObject{{QStringLiteral("used_bytes"), usedNow}, {QStringLiteral("quota_bytes"), quota}});

    // A given type wins, then the file's present one, then the generic binary type.
    const QString type = mime && !mime->isEmpty() ? *mime
        : file->mimeType.isEmpty()                ? QStringLiteral("application/octet-stream")
                                                  : file->mimeType;
    // The size alone decides between one PUT and multipart, and the answer below carries either
    // upload_url or multipart_id to match.
    Upload& staged = startUpload(c.user, file->parentId, file->name, type, size, size > kSinglePutMax);
    // replaceCommit compares this id with the file it is asked to change, so staged content can't
    // end up in another file.
    staged.targetFileId = fileId;
    staged.quality = quality.value_or(QString());
    QJsonObject answer{{QStringLiteral("staged_file_id"), staged.id}, {QStringLiteral("mime_type"), staged.mimeType}};
    if (staged.isMultipart())
        answer.insert(QStringLiteral("multipart_id"), staged.uploadId);
    else
        answer.insert(QStringLiteral("upload_url"), putUrl(staged.contentKey));
    return FakeReply::json(answer);
}

// Swaps the staged content into the file once storage holds all of it. The file keeps its id, name
// and folder; content key, size, type, quality and duration are replaced.
FakeReply FakeDrive::Impl::replaceCommit(Ctx& c)
{
    const QString fileId = c.p.string(QStringLiteral("p_file_id"));
    const QString stagedId = c.p.string(QStringLiteral("p_staged_file_id"));
    const std::optional<QString> ifVersion = c.p.optString(QStringLiteral("p_if_version"));
    // Stands for "no duration given", so that 0 stays usable as a duration. In that case the
    // file's old duration is cleared, as it belonged to the old content.
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    const qint64 duration =
        c.p.has(QStringLiteral("p_duration_ms")) ? c.p.integer(QStringLiteral("p_duration_ms"), none) : none;
    if (!c.p.ok())
        return badParams(c.p);
    Item* file = live(fileId, c.user);
    if (!file || file->isFolder)
        return refused(QStringLiteral("file_not_found"));
    // A repeated commit (the first answer was lost) still carries the
    // version it replaced: it meets the version its first run made. Without
    // a version it is answered as done.
    if (ifVersion && *ifVersion != QString::number(file->version))
        return conflict(*file);
    const auto done = swapped.constFind(stagedId);
    // The content key must still be the one this staged upload brought. After a later replacement
    // the repeat no longer counts as done and ends in staged_not_found.
    if (done != swapped.constEnd() && done->fileId == fileId && file->contentKey == done->contentKey)
        return FakeReply::json(rowOf(*file));
    auto staged = uploads.find(stagedId);
    if (staged == uploads.end() || staged->ownerId != c.user || staged->targetFileId != fileId)
        return refused(QStringLiteral("staged_not_found"));
    // An unfinished multipart upload is treated as having no object yet.
    const qint64 stored = staged->isMultipart() && !staged->completed ? -1 : service->objectSize(staged->contentKey);
    if (stored < 0)
        return refused(QStringLiteral("r2_object_missing"));
    if (stored != staged->size)
        return refused(QStringLiteral("size_mismatch"));

    // Remembered before it is overwritten, as the old object is removed only at the end, when the
    // file no longer points to it.
    const QString oldKey = file->contentKey;
    file->contentKey = staged->contentKey;
    file->size = stored;
    file->mimeType = staged->mimeType;
    file->quality = staged->quality;
    file->durationMs = duration == none ? std::nullopt : std::optional<qint64>(duration);
    recordChange(*file, Change::Kind::Updated);
    // Taken after recordChange, so the content version equals the version of this very change.
    file->contentVersion = file->version;
    dropParts(*staged);
    // Remembers the finished swap for a repeated commit. It has to copy the key before the entry
    // is erased on the next line.
    swapped.insert(stagedId, Swapped{fileId, staged->contentKey});
    uploads.erase(staged);
    service->removeObject(oldKey);
    return FakeReply::json(rowOf(*file));
}

} // namespace nuvaro::test

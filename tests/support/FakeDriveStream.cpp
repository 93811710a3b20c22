// The fake drive's streamed uploads: a recording's file opened before its
// size is known, fed part by part while it is recorded, then completed with
// its size and duration, or aborted.
#include "support/FakeDrivePrivate.h"

namespace nuvaro::test {

// Opens the upload with size 0, since the real size is known only once the recording ends. The
// client gets the file id to use for part URLs, completion and abort.
FakeReply FakeDrive::Impl::streamInit(Ctx& c)
{
    const std::optional<QString> folder = c.p.optString(QStringLiteral("p_folder_id"));
    const QString name = c.p.string(QStringLiteral("p_name"));
    const QString mime = c.p.string(QStringLiteral("p_mime"));
    // The expected size is read with the other parameters but not kept, so no quota or size check
    // rests on it.
    c.p.integer(QStringLiteral("p_expected_size"), 0);
    if (!c.p.ok())
        return badParams(c.p);
    if (!isLiveFolder(folder, c.user))
        return refused(QStringLiteral("folder_not_found"));
    if (!validName(name))
        return refused(QStringLiteral("invalid_name"));
    Upload& upload = startUpload(c.user, folder, name, !mime.isEmpty() ? mime : guessMime(name), 0, true);
    upload.stream = true;
    QJsonObject answer{{QStringLiteral("file_id"), upload.id}};
    // Each limit can be overridden by a test: an undefined override sends the configured value, a
    // null one leaves the key out, and another value is sent as it stands, even with the wrong
    // type.
    const auto add = [&answer](const QString& key, const QJsonValue& override, qint64 value) {
        if (override.isUndefined())
            answer.insert(key, value);
        else if (!override.isNull())
            answer.insert(key, override);
    };
    add(QStringLiteral("part_size_bytes"), options.streamPartSizeAnswer, options.streamPartSize);
    add(QStringLiteral("max_parts"), options.streamMaxPartsAnswer, options.streamMaxParts);
    return FakeReply::json(answer);
}

FakeReply FakeDrive::Impl::streamComplete(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    const QJsonArray parts = c.p.array(QStringLiteral("p_parts"));
    const qint64 size = c.p.integer(QStringLiteral("p_size"));
    const qint64 duration = c.p.integer(QStringLiteral("p_duration_ms"));
    if (!c.p.ok())
        return badParams(c.p);
    Upload* upload = multipart(id, c.user);
    if (!upload || !upload->stream)
        return refused(QStringLiteral("upload_gone"));
    // Only the first completion composes the parts and creates the file. A repeat skips both and
    // must name the size stored then.
    if (!upload->completed) {
        if (size < 1)
            return refused(QStringLiteral("size_invalid"));
        // The size is passed in because the upload's own size is still 0 here; composeParts sets
        // it when the parts add up.
        auto composed = composeParts(*upload, parts, size);
        if (auto* refusal = std::get_if<FakeReply>(&composed))
            return *refusal;
        Item& file = commitNewFile(*upload);
        file.quality = QStringLiteral("preview");
        file.durationMs = duration;
    } else if (upload->size != size) { // a repeated completion must be the same one
        return refused(QStringLiteral("size_mismatch"));
    }
    QJsonObject answer{{QStringLiteral("file_id"), id}, {QStringLiteral("size_bytes"), upload->size}};
    if (options.streamCompleteGivesLink)
        answer.insert(QStringLiteral("share_url"), ensureShareUrl(id));
    return FakeReply::json(answer);
}

FakeReply FakeDrive::Impl::streamAbort(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    if (!c.p.ok())
        return badParams(c.p);
    Upload* upload = multipart(id, c.user);
    if (!upload || !upload->stream || upload->completed)
        return refused(QStringLiteral("upload_gone"));
    // Both calls read the part numbers from the entry, so they must run before it is removed.
    // closeParts makes part URLs already handed out answer 404.
    dropParts(*upload);
    closeParts(*upload);
    uploads.remove(id);
    return FakeReply::json(QJsonObject{{QStringLiteral("file_id"), id}, {QStringLiteral("aborted"), true}});
}

} // namespace nuvaro::test

#pragma once

// A stateful cloud drive for the fake service: folders and files per user,
// the change feed, listings, renames, moves, trash, signed downloads, and
// single, multipart and staged (replacement) uploads whose bytes live in the
// fake's presigned storage.
//
// What the fake answers, exactly
// ------------------------------
// Every drive function is POST /rpc/<name> with a JSON object of "p_"
// parameters. In this order:
// 1. a failure queued with failNext() answers first;
// 2. "Authorization: Bearer <token>" must name a user (addUser, or the
//    default user); otherwise HTTP 401 {"code":"unauthorized","message":...};
// 3. the body must be a JSON object (an empty body counts as {}) whose keys
//    are exactly the function's keys below: a missing or extra key answers
//    HTTP 404 {"code":"PGRST202","message":"Could not find the function ..."}
//    (what the service says for a call that does not match its signature);
//    a value of the wrong JSON type answers HTTP 400 {"code":"invalid_params"};
// 4. a refused operation answers HTTP 200 {"error":"<code>", ...details}.
//
// A row is a JSON object with every key present:
//   "id" string (a lower-case UUID), "kind" "folder"|"file", "parent_id"
//   string or null (null: in the drive's root), "name" string, "size_bytes"
//   number (null for folders), "mime_type" string (null for folders),
//   "created_at" "YYYY-MM-DDTHH:MM:SS.ffffff+00:00", "version" decimal STRING
//   of microseconds since 1970 (the time of the item's last change; strictly
//   increasing across the whole drive), "content_version" decimal string
//   (the version at which the file's bytes were last set; null for folders),
//   "deleted" bool (true once trashed), "is_system" bool.
// A rename or move changes "version" only; new bytes change both.
//
// function                    keys (null allowed where "|null")              answer
// drive_sync_cursor           (none)                                         {"cursor"}
// drive_sync_changes          p_cursor|null, p_limit|null                    {"items":[rows],"next_cursor","has_more"}
// drive_sync_list             p_folder_id|null, p_cursor|null, p_limit|null  {"items":[rows],"next_cursor": string|null}
// drive_sync_item             p_id                                           row
// drive_sync_create_folder    p_name, p_parent_id|null                       row
// drive_sync_modify           p_id, p_if_version|null, p_name|null,          row
//                             p_parent_id|null, p_move (bool)
// drive_sync_trash            p_id, p_if_version|null                        {"id","trashed":true}
// files_get_signed_url        p_file_id, p_expires_in|null                   {"inline_url","download_url","expires_in"}
// files_presigned_upload_url  p_folder_id|null, p_chat_id|null,              {"file_id","upload_url"}
//                             p_channel_id|null, p_name, p_mime, p_size
// files_commit_upload         p_file_id                                      {"file_id","committed":true}
// files_mpu_init              as files_presigned_upload_url                  {"file_id","upload_id"
//                                                                             [,"part_size_bytes"]}
// files_mpu_part_url          p_file_id, p_part_number                       {"part_url"}
// files_mpu_complete          p_file_id, p_parts [{part_number, etag}]       {"file_id","etag","size_bytes"}
// files_mpu_abort             p_file_id                                      {"file_id","aborted":true}
// files_mpu_find_resumable    p_folder_id|null, p_name, p_size               {"file_id": string|null}
// files_mpu_resume            p_file_id                                      {"completed","size_bytes","parts":
//                                                                             [{"part_number","etag","size"}]}
// drive_sync_replace_begin    p_file_id, p_size, p_mime|null,                {"staged_file_id","mime_type",
//                             p_if_version|null [, p_quality|null]            "upload_url" | "multipart_id"}
// drive_sync_replace_commit   p_file_id, p_staged_file_id, p_if_version|null row
//                             [, p_duration_ms|null]
// files_ensure_capture_folder p_kind ("recording"|"screenshot")              {"folder_id"}
// files_create_public_link    p_file_id                                      {"file_id","share_url"}
// files_user_quota_status     (none)                                         {"used_bytes","quota_bytes"}
// get_all_user_notes          p_limit, p_offset                              [note rows] (setNotes)
// files_stream_init           p_folder_id, p_name, p_mime,                   {"file_id","part_size_bytes",
//                             p_expected_size|null                            "max_parts"}
// files_stream_complete       p_file_id, p_parts [{part_number, etag}],      {"file_id","size_bytes"
//                             p_size, p_duration_ms                           [,"share_url"]}
// files_stream_abort          p_file_id                                      {"file_id","aborted":true}
// Keys in [brackets] may be left out (the function's defaults are null).
// Every count and size is a JSON number (64-bit exact; Options::sizesAsText
// sends the rows' "size_bytes" and the resume answer's sizes as decimal
// strings instead); "p_limit" null means
// 500, and it is clamped to 1..1000; "p_expires_in" null means 900 (echoed,
// the storage URLs do not expire).
// drive_sync_modify: p_move false renames to p_name (p_parent_id ignored);
// p_move true moves under p_parent_id (null: the root) and renames only when
// p_name is a non-empty string. A modify that changes nothing answers the row
// as it is, without a new version. Its checks run in this order: not_found,
// version_conflict, system_folder, invalid_name, dest_not_found, cycle,
// depth_exceeded, name_conflict (trash: not_found, version_conflict,
// system_folder).
//
// Change feed: every mutation gives the item a new change number; a cursor
// ("<drive epoch>.<number>") stands for a point of the feed. The changes
// since a cursor are the user's items whose last change came after it, each
// once in its latest state (trashed ones with "deleted": true), oldest
// first. "next_cursor" is the last row's number while "has_more", else the
// feed's head. A null cursor starts at the beginning (every item the user
// ever had). A cursor of another drive or beyond the head: "invalid_cursor";
// one older than expireCursors(): "cursor_expired".
// Listing: live children only, folders first, then by name (code points),
// then id; "next_cursor" is null on the last page. Trashing a folder trashes
// everything under it (each with its own change). Trashed items are gone for
// every call ("not_found" family).
//
// Refusal codes:
//   not_found          drive_sync_item / _modify / _trash: unknown, trashed
//                      or another user's item
//   file_not_found     files_get_signed_url (also a folder),
//                      files_commit_upload, drive_sync_replace_begin/_commit
//   folder_not_found   drive_sync_list; upload start: the folder is not a live folder
//   parent_not_found   drive_sync_create_folder
//   dest_not_found     drive_sync_modify with p_move: the new parent
//   staged_not_found   drive_sync_replace_commit: staged id unknown or of another file
//   version_conflict   p_if_version given and not the item's "version";
//                      carries "item": the current row
//   name_conflict      a live sibling has the same name (exact comparison),
//                      at folder creation and modify only: uploads may add a
//                      file beside a same-named one
//   invalid_name       empty, ".", "..", containing "/" or NUL, over 255 bytes
//   cycle              a folder moved into itself or below
//   depth_exceeded     folders nested more than 20 deep
//   system_folder      rename, move or trash of an "is_system" item
//   size_invalid       a size below 1 at upload start or replace begin
//   quota_exceeded     upload start / replace begin over the quota; carries
//                      "used_bytes" and "quota_bytes" (numbers)
//   r2_object_missing  commit before the bytes are in storage
//   size_mismatch      stored bytes differ from the declared size
//   upload_gone        mpu part URL / resume / abort of no open upload
//   invalid_part_number, invalid_part_order, invalid_part (missing, or its
//   ETag differs), entity_too_small (a part but the last under minPartSize)
//   invalid_cursor, cursor_expired (see above)
//
// Uploads: files_presigned_upload_url and files_mpu_init reserve a file id
// ("p_mime" null is refused with HTTP 400 code "23502", as the service's
// not-null column does);
// the file appears (listings, feed, drive_sync_item) at files_commit_upload
// (single PUT) or files_mpu_complete (multipart; no commit call). Part URLs
// are presigned PUTs per part; storage answers each with the part's quoted
// MD5 ETag. The completed object is the parts' bytes in order, with the S3
// ETag "\"<md5 of the parts' binary MD5s>-<count>\"". Completing twice
// answers the same success, and so does committing a committed file; resume
// of a completed upload answers {"completed":true,...,"parts":[]}. Storage
// refuses a part PUT once its upload is aborted or completed (404
// NoSuchUpload). In files_mpu_resume a part's "etag" is
// the bare lower-case hex MD5 (no quotes), listing the parts whose URL was
// handed out and whose bytes are stored; files_mpu_complete takes ETags
// quoted or bare, in any case. find_resumable names the newest open
// multipart upload of a new file with that folder, name and size.
// Replacement: drive_sync_replace_begin stages a new id with "upload_url" (a
// single PUT) when p_size <= 5,242,880, else with "multipart_id" alone (an
// open multipart upload on the staged id, driven with the files_mpu_*
// calls; only its completion satisfies the commit); commit swaps the staged
// bytes in (size, mime type, content version). A commit repeated after it
// succeeded (its answer lost) meets the version it made: version_conflict
// with the file's row when it carries a p_if_version, else the row again,
// as long as the file still holds those bytes.
// Streams (a recording uploaded while it is recorded): files_stream_init
// opens a multipart upload of a file of unknown size in a live folder
// (folder_not_found, invalid_name); its parts go through files_mpu_part_url
// and storage like any multipart upload; files_stream_complete checks the
// parts as files_mpu_complete does, then that their total is p_size
// (size_mismatch), and makes the file live with its "quality" "preview" and
// its duration; a repeated completion answers the same. files_stream_abort
// drops an open stream (upload_gone for a completed or unknown one: a
// completed file is never touched). The replace's p_quality and
// p_duration_ms are kept on the file when the commit swaps the bytes in.
// Captures: files_ensure_capture_folder answers the user's capture folder
// of that kind, a system folder in the root ("Screen recordings",
// "Screenshots") made on the first call and the same one after (made again
// when it was trashed); another kind is refused with "invalid_kind". A
// public link is <service base>s/<token>, one token per file, the same on
// every call; a folder or an unknown file is "file_not_found". GET on a
// public link answers a page of the file (HTML, no sign-in): a player for a
// movie, the picture for an image, and a download link (a presigned storage
// URL) for any file; 404 with a page saying so once the file is trashed, or
// for a token never handed out.
// Quota: used bytes are the sizes of the user's live files plus the declared
// sizes of open multipart uploads (a completed staged one until its commit);
// trashed files and unfinished single PUTs hold nothing.
// files_user_quota_status answers the used bytes and the quota as numbers;
// failNext() or FakeService::injectRpcFault() make it fail or misanswer.

#include "support/FakeService.h"

#include <QJsonObject>

#include <memory>

namespace nuvaro::test {

class FakeDrive : public FakeModule {
public:
    struct Options {
        // Per-user quota unless setQuota() says otherwise.
        qint64 defaultQuota = 100LL * 1024 * 1024 * 1024;
        // Smallest size of a multipart part other than the last (S3: 5 MiB).
        qint64 minPartSize = 5LL * 1024 * 1024;
        // When set, files_mpu_init answers it as "part_size_bytes" (the
        // service's suggestion; clients choose their own part size).
        std::optional<qint64> suggestedPartSize;
        // When defined, files_mpu_init answers this value as
        // "part_size_bytes", as it is (a text, zero...), in place of
        // suggestedPartSize.
        QJsonValue partSizeAnswer = QJsonValue(QJsonValue::Undefined);
        // Sizes in rows and in the resume answer as decimal strings.
        bool sizesAsText = false;
        // files_stream_init's "part_size_bytes" and "max_parts" (numbers);
        // the *Answer values, when defined, are sent as they are instead
        // (a text, zero...), and a null one leaves the key out.
        qint64 streamPartSize = 5LL * 1024 * 1024;
        qint64 streamMaxParts = 10'000;
        QJsonValue streamPartSizeAnswer = QJsonValue(QJsonValue::Undefined);
        QJsonValue streamMaxPartsAnswer = QJsonValue(QJsonValue::Undefined);
        // files_stream_complete answers the file's public link as "share_url".
        bool streamCompleteGivesLink = true;
        // How long the storage URLs the drive hands out live, by the fake
        // service's clock (FakeService::advanceClock()).
        std::chrono::seconds urlLifetime = FakeService::kPresignLifetime;
    };

    // One folder or file as the fake holds it.
    struct Item {
        QString id;
        QString ownerId;
        std::optional<QString> parentId; // nullopt: in the root
        QString name;
        bool isFolder = false;
        qint64 size = 0;
        QString mimeType;
        qint64 createdAt = 0; // microseconds since 1970
        qint64 version = 0;
        qint64 contentVersion = 0;
        bool trashed = false;
        bool isSystem = false;
        QString contentKey; // storage key of a file's bytes
        qint64 changeSeq = 0;
        // A streamed file: "preview"; after a replace, its p_quality (empty
        // for null). The duration from the stream's completion or the
        // replace's commit.
        QString quality;
        std::optional<qint64> durationMs;
    };

    // One entry of the change log.
    struct Change {
        enum class Kind { Created, Updated, Trashed };
        qint64 seq = 0;
        QString itemId;
        QString userId;
        Kind kind = Kind::Created;
    };

    // One drive function call as answered.
    struct Call {
        QString rpc;
        QJsonObject params;
        QString userId; // empty when the token named nobody
        int status = 0;
        // The refusal's "error" code, or an HTTP error's "code"; empty on success.
        QString error;
    };

    FakeDrive();
    explicit FakeDrive(Options options);
    ~FakeDrive() override;
    FakeDrive(const FakeDrive&) = delete;
    FakeDrive& operator=(const FakeDrive&) = delete;

    // Registers the drive functions (and keeps the service for storage).
    void install(FakeService& service) override;

    // ---- users ----
    // Requests bearing `token` act as `userId`.
    void addUser(const QString& token, const QString& userId);
    // `token` is refused from now on (401).
    void revokeToken(const QString& token);
    // Every other non-empty token acts as `userId` (nullopt: refused).
    void setDefaultUser(std::optional<QString> userId);
    void setQuota(const QString& userId, qint64 bytes);
    // Used bytes as quota_exceeded reports them.
    qint64 usedBytes(const QString& userId) const;

    // ---- building a drive (each is a change in the feed, like the RPCs; no
    // name checks, so names the RPCs refuse can be seeded) ----
    // Returns the new id, or empty when the parent is not a live folder.
    QString addFolder(const QString& userId, std::optional<QString> parentId, const QString& name,
                      bool isSystem = false);
    // The MIME type is guessed from the name when empty.
    QString addFile(const QString& userId, std::optional<QString> parentId, const QString& name,
                    const QByteArray& bytes, const QString& mimeType = {});
    // Copies the tree under `dir` (folders and regular files, symbolic links
    // skipped) into `parentId`; returns the number of items made, -1 when
    // `dir` is not a readable folder.
    int seedFromDirectory(const QString& userId, const QString& dir, std::optional<QString> parentId = std::nullopt);

    // The user's notes as "get_all_user_notes" answers them: of an array,
    // p_limit elements from p_offset, in its order; any other value as it
    // is (to try odd answers). Nothing set: an empty array.
    void setNotes(const QString& userId, const QJsonValue& notes);

    // ---- changes made elsewhere (another device); false for no live item ----
    bool renameItem(const QString& id, const QString& name);
    bool moveItem(const QString& id, std::optional<QString> parentId);
    bool replaceFileContent(const QString& id, const QByteArray& bytes);
    bool trashItem(const QString& id);
    // Every cursor handed out so far answers cursor_expired from now on.
    void expireCursors();

    // ---- faults ----
    // The next `times` calls of `rpc` answer `code` instead of running: status
    // 200 gives {"error": code, ...extra}; any other status gives that status
    // with {"code": code, "message": code, ...extra}. Checked before the token.
    void failNext(const QString& rpc, int status, const QString& code, const QJsonObject& extra = {}, int times = 1);
    // The next `urls` storage URLs the drive hands out (single PUT, part or
    // replacement URLs) answer `status` to their first `putsPerUrl` PUTs
    // (FakeService::kAlways: to every PUT).
    void failStorage(int status, int urls = 1, int putsPerUrl = 1);
    // From now on each storage URL handed out has this chance (0..1) that
    // its first PUT is cut (the connection closed without an answer).
    void setStorageCutRate(double chance);

    // ---- inspection ----
    std::optional<Item> item(const QString& id) const;
    // The live item at "a/b/c" in `userId`'s drive.
    std::optional<Item> itemByPath(const QString& userId, const QString& path) const;
    // Live children in listing order.
    QList<Item> children(const QString& userId, std::optional<QString> folderId) const;
    // A live or trashed file's stored bytes.
    std::optional<QByteArray> fileBytes(const QString& id) const;
    // The item's row as the functions send it (empty for an unknown id).
    QJsonObject row(const QString& id) const;
    QList<Change> changeLog() const;
    // The cursor drive_sync_cursor would answer now.
    QString currentCursor() const;
    // Open (not completed, not aborted) multipart uploads of the user,
    // streams included.
    int openMultipartUploads(const QString& userId) const;
    // The user's capture folder of `kind` ("recording", "screenshot"), once
    // files_ensure_capture_folder made it; empty before.
    QString captureFolder(const QString& userId, const QString& kind) const;
    // The public link handed out for a file; empty before.
    QString publicLink(const QString& fileId) const;
    QList<Call> calls() const;
    QList<Call> callsTo(const QString& rpc) const;
    void clearCalls();

    // The function names the drive answers.
    static QStringList rpcNames();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace nuvaro::test

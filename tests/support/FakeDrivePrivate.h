#pragma once

#include <variant>

// Internals of FakeDrive shared by its source files: the state (under one
// mutex), the parameter reader and the function handlers.

#include "support/FakeDrive.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <mutex>

namespace nuvaro::test {

// Reads "p_" parameters; the first problem is kept and later reads give
// defaults.
class DriveParams {
public:
    explicit DriveParams(QJsonObject object) : m_object(std::move(object)) {}

    // A string, or null (nullopt).
    std::optional<QString> optString(const QString& key);
    QString string(const QString& key);
    // An integral JSON number; null gives `ifNull` when there is one.
    qint64 integer(const QString& key, std::optional<qint64> ifNull = std::nullopt);
    bool boolean(const QString& key);
    QJsonArray array(const QString& key);

    bool has(const QString& key) const { return m_object.contains(key); }
    bool ok() const { return m_problem.isEmpty(); }
    const QString& problem() const { return m_problem; }

private:
    void fail(const QString& key, const char* expected);

    QJsonObject m_object;
    QString m_problem;
};

struct FakeDrive::Impl {
    // An upload between its start and its end: a new file (single PUT or
    // multipart), or staged bytes for a file's replacement.
    struct Upload {
        QString id; // the new file's id, or the staged id
        QString ownerId;
        QString uploadId; // "mpu-<n>" for multipart, empty for a single PUT
        std::optional<QString> folderId;
        QString name;
        QString mimeType;
        qint64 size = 0;
        QString targetFileId; // staged: the file whose bytes it replaces
        QString contentKey;
        QSet<int> partNumbers; // part URLs handed out
        bool completed = false;
        bool stream = false;  // files_stream_init: the size comes at the end
        QString quality;      // staged: p_quality (empty for null)
        qint64 startedSeq = 0;

        bool isMultipart() const { return !uploadId.isEmpty(); }
        bool isStaged() const { return !targetFileId.isEmpty(); }
    };

    // A staged replacement that was swapped in: its target and bytes.
    struct Swapped {
        QString fileId;
        QString contentKey;
    };

    struct StorageFailure {
        int status = 0;
        int urls = 0;
        int putsPerUrl = 1;
    };

    struct PendingFailure {
        int status = 200;
        QString code;
        QJsonObject extra;
        int remaining = 1;
    };

    // One call's context.
    struct Ctx {
        QString user;
        DriveParams& p;
    };
    using Handler = FakeReply (Impl::*)(Ctx&);
    struct Function {
        const char* name;
        QStringList keys;
        Handler handler;
        // Keys that may be left out.
        QStringList optionalKeys = {};
    };

    static constexpr qint64 kSinglePutMax = 5'242'880;
    static constexpr int kDefaultPage = 500;
    static constexpr int kMaxPage = 1000;
    static constexpr int kMaxFolderDepth = 20;
    static constexpr int kMaxParts = 10'000;

    Options options;
    FakeService* service = nullptr;
    mutable std::mutex mutex;

    QHash<QString, QString> tokens;
    std::optional<QString> defaultUser;
    QHash<QString, qint64> quotas;
    QHash<QString, QJsonValue> notes;
    QHash<QString, Item> items;
    QHash<QString, Upload> uploads;
    QList<Change> log;
    qint64 seq = 0;     // the feed's head
    qint64 horizon = 0; // cursors below it have expired
    QString epoch;
    qint64 lastVersion = 0;
    int uploadCounter = 0;
    QHash<QString, QList<PendingFailure>> failures;
    QHash<QString, Swapped> swapped; // by staged id
    StorageFailure storageFailure;
    double storageCutRate = 0;
    QList<Call> calls;
    QHash<QString, QString> captureFolders; // "<user>/<kind>" -> folder id
    QHash<QString, QString> shareTokens;    // file id -> link token

    static const QList<Function>& functions();

    // ---- store (FakeDriveStore.cpp) ----
    qint64 nextVersion();
    void recordChange(Item& item, Change::Kind kind);
    static QString newId();
    QString newContentKey(const QString& fileId) const;
    QJsonObject rowOf(const Item& item) const;
    // The user's live item, or null.
    Item* live(const QString& id, const QString& user);
    // True for the root (nullopt) and the user's live folders.
    bool isLiveFolder(const std::optional<QString>& id, const QString& user);
    Item* liveSibling(const QString& user, const std::optional<QString>& parentId, const QString& name,
                      const QString& exceptId = {});
    QList<Item*> liveChildren(const QString& user, const std::optional<QString>& parentId);
    // Folder levels from the root down to and including `folderId` (0 for the root).
    int depthOf(const std::optional<QString>& folderId);
    // Folder levels of the subtree at `item` (1 for a folder without subfolders, 0 for a file).
    int folderHeight(const Item& item);
    bool isInside(const std::optional<QString>& folderId, const QString& ancestorId);
    qint64 used(const QString& user) const;
    qint64 quotaOf(const QString& user) const;
    Item& createItem(const QString& user, const QString& id, std::optional<QString> parentId, const QString& name,
                     bool isFolder);
    void trashTree(Item& item);
    QString cursorText(qint64 at) const;
    static bool validName(const QString& name);
    static QString guessMime(const QString& name);
    static QString timestamp(qint64 micros);

    // ---- dispatch and metadata functions (FakeDriveRpc.cpp) ----
    FakeReply call(const Function& function, const FakeRequest& request);
    FakeReply answer(const Function& function, const FakeRequest& request, Call& record);
    static FakeReply refused(const QString& code, const QJsonObject& extra = {});
    FakeReply conflict(const Item& item) const;
    static FakeReply badParams(const DriveParams& p);
    static int pageLimit(DriveParams& p);

    FakeReply syncCursor(Ctx& c);
    FakeReply syncChanges(Ctx& c);
    FakeReply syncList(Ctx& c);
    FakeReply syncItem(Ctx& c);
    FakeReply createFolder(Ctx& c);
    // The live item of `id` that the caller may change: not_found, a version
    // conflict (with the current row) or system_folder otherwise.
    std::variant<FakeReply, Item*> changeableItem(Ctx& c, const QString& id, const std::optional<QString>& ifVersion);
    FakeReply modify(Ctx& c);
    FakeReply trash(Ctx& c);
    FakeReply signedUrl(Ctx& c);

    // ---- uploads (FakeDriveUpload.cpp) ----
    // The refusal of a new file's upload start, if any.
    std::optional<FakeReply> uploadStartChecks(const QString& user, const std::optional<QString>& folderId,
                                               const QString& name, qint64 size);
    Upload& startUpload(const QString& user, const std::optional<QString>& folderId, const QString& name,
                        const QString& mime, qint64 size, bool multipart);
    // The user's open or completed multipart upload, or null.
    Upload* multipart(const QString& id, const QString& user);
    QString partKey(const Upload& upload, int number) const;
    void dropParts(const Upload& upload);
    // Storage refuses further part PUTs of an upload that ended.
    void closeParts(const Upload& upload);
    // A presigned PUT URL for `key`, failing as failStorage() asked.
    QString putUrl(const QString& key);
    // Makes a finished new-file upload a live file.
    Item& commitNewFile(Upload& upload);

    // Checks the parts of a multipart upload's completion (numbers, order,
    // ETags, sizes) and composes its object; the refusal, or the total size.
    // `expectedSize` is checked when set.
    std::variant<FakeReply, qint64> composeParts(Upload& upload, const QJsonArray& parts,
                                                  std::optional<qint64> expectedSize);
    // Reads and checks the parameters both ways of starting a new file's
    // upload take; the refusal, or the started upload.
    std::variant<FakeReply, const Upload*> startNewFile(Ctx& c, bool multipart);
    FakeReply presignedUpload(Ctx& c);
    FakeReply commitUpload(Ctx& c);
    FakeReply mpuInit(Ctx& c);
    FakeReply mpuPartUrl(Ctx& c);
    FakeReply mpuComplete(Ctx& c);
    FakeReply mpuAbort(Ctx& c);
    FakeReply mpuFindResumable(Ctx& c);
    FakeReply mpuResume(Ctx& c);
    FakeReply replaceBegin(Ctx& c);
    FakeReply replaceCommit(Ctx& c);

    // ---- captures (FakeDriveCapture.cpp) ----
    FakeReply ensureCaptureFolder(Ctx& c);
    FakeReply createPublicLink(Ctx& c);
    FakeReply quotaStatus(Ctx& c);
    FakeReply userNotes(Ctx& c);
    // The file's public link, made on first use.
    QString ensureShareUrl(const QString& fileId);
    // GET /s/<token>: the page of the shared file (locks the drive).
    FakeReply sharePage(const QString& token);

    // ---- streams (FakeDriveStream.cpp) ----
    FakeReply streamInit(Ctx& c);
    FakeReply streamComplete(Ctx& c);
    FakeReply streamAbort(Ctx& c);
    QString shareUrl(const QString& fileId) const;
};

} // namespace nuvaro::test

#pragma once

// What the extension's requests share with the tasks that carry them out.
// Private to the extension's sources.

#include "drive/FileProviderExtension.h"
#include "drive/OperationFrame.h"

#include <QMutex>

namespace nuvaro::drive {

struct FileProviderExtension::Context {
    Context(platform::fp::Domain domain, QUrl baseUrl);

    const platform::fp::Domain domain;
    const DriveClient client;
    const platform::SystemLogger log;

    // The cancellation of the content downloads started since the last
    // invalidate().
    platform::CancelToken downloads() const;
    // Cancels them; later downloads get a fresh cancellation.
    void cancelDownloads();

    // After a file upload the service accepted: evicts the local copy of
    // `id` when `size` reaches the free-up-space threshold (see the class).
    void freeUpSpaceIfLarge(const QString& id, qint64 size) const;

private:
    mutable QMutex m_lock;
    platform::CancelToken m_downloads;
};

using Context = FileProviderExtension::Context;
using ChangeAnswer = Once<const platform::fp::ItemPtr&, platform::fp::ChangedFields, bool,
                          const std::optional<platform::fp::Error>&>;

// A cancellation that follows both `first` and `second` while it lives.
class LinkedCancel {
public:
    LinkedCancel(const platform::CancelToken& first, const platform::CancelToken& second);
    ~LinkedCancel();
    LinkedCancel(const LinkedCancel&) = delete;
    LinkedCancel& operator=(const LinkedCancel&) = delete;

    const platform::CancelToken& token() const { return m_token; }

private:
    platform::CancelToken m_token;
    platform::CancelToken m_first;
    platform::CancelToken m_second;
    platform::CancelToken::CallbackId m_firstId = 0;
    platform::CancelToken::CallbackId m_secondId = 0;
};

// Whether the service's file `row` holds exactly the bytes of the file at
// `path`: the same size, then the same MD5 of the bytes, downloaded to
// compare (the service's rows carry no digest). A request that may already
// have been carried out (its answer lost, or the host killed before it
// recorded it) recognises its own work by it, instead of taking it for
// someone else's.
QCoro::Task<DriveResult<bool>> serviceHolds(Context& context, DriveItem row, QString path,
                                            platform::CancelToken cancel);

// Starts `task` (see startSoon()) once it holds a turn of
// UploadGate::changes(), kept until the task ends; with `inTurn` false (a
// file above the single-PUT size, which the large gate orders) at once. A
// request cancelled while it waits for its turn runs `cancelled` instead.
void startInTurn(bool inTurn, platform::CancelToken cancel, std::function<QCoro::Task<>()> task,
                 std::function<void()> cancelled);
// Whether a change carrying `size` bytes (none: no bytes) takes a turn.
bool takesTurn(std::optional<qint64> size);

// The tasks of the content and change requests (FileProviderContents.cpp,
// FileProviderChanges.cpp).
QCoro::Task<> fetchTask(std::shared_ptr<Context> context, QString id, std::shared_ptr<platform::fp::Progress> progress,
                        FileProviderExtension::FetchCompletion completion);
QCoro::Task<> createFolderTask(std::shared_ptr<Context> context, QString name, QString parentIdentifier,
                               platform::fp::ChangedFields pending, std::shared_ptr<platform::fp::Progress> progress,
                               ChangeAnswer answer);
struct NewFile {
    QString name;
    QString contentType;
    QString parentIdentifier;
    std::optional<QString> contentsPath;
    qint64 size = 0;
    bool mayAlreadyExist = false;
    platform::fp::ChangedFields pending;
    // What earlier attempts of the create handed over (the host's record).
    QList<platform::fp::SentBytes> sentBefore;
};
QCoro::Task<> createFileTask(std::shared_ptr<Context> context, NewFile file,
                             std::shared_ptr<platform::fp::Progress> progress, ChangeAnswer answer);

} // namespace nuvaro::drive

#pragma once

#include "drive/DriveClient.h"
#include "drive/DriveRecords.h"
#include "drive/DriveUploads.h"
#include "platform/SystemLog.h"
#include "platform/fileprovider/ReplicatedExtension.h"

#include <memory>

namespace nuvaro::drive {

// The drive extension of one domain: the object through which the host
// reaches the user's cloud drive. It answers item lookups and makes
// enumerators at once, and runs every other request as one asynchronous task
// that reaches the service only through the domain's DriveClient; every
// failure handed to the host passes through SyncRules::fileProviderError()
// unless a rule below says otherwise.
//
// Identifiers: the root container stands for the drive's root, a server id
// (SyncRules::isServerId) for a drive item; anything else names nothing
// (noSuchItem, without asking the service).
//
// Requests, in short:
// - item(): the row, looked up.
// - fetchContents(): the current bytes of a file, downloaded through a
//   signed URL (a URL refused with 403 is fetched afresh once) into a file in
//   the manager's private temporary directory; nothing is at that path
//   unless the download completed.
// - createItem(): folders (a same-named folder is adopted), files (one PUT
//   or a resumable multipart upload); junk names, symbolic links, empty
//   files and the trash are refused without asking the service; a re-import
//   of a file already there uploads nothing.
// - modifyItem(): renames and moves (a version conflict is answered by
//   sending the change once more over the service's version; a cycle lets
//   the service's state win) and new contents (see replaceContents below).
// - deleteItem(): the drive's trash call, re-sent once over a newer version
//   unless the file's contents changed on the service, which rejects the
//   deletion.
// Creates, modifications and deletions wait for a turn of
// UploadGate::changes() (eight at a time, first come first served, so that a
// copy of many files shares a few kept-alive connections to the service),
// except those carrying more bytes than one PUT takes, which the large gate
// orders. A request cancelled while it waits is answered as cancelled.
// Content operations never lose the user's bytes: an edit that meets changed
// contents on the service is uploaded beside it as a conflicted copy, an
// edit of a file the service no longer has is uploaded as a new file, and a
// new file whose folder is gone lands in the drive's root.
//
// After a file upload the service accepted, a file at least as large as the
// free-up-space threshold (common::UploadSettings) has its local copy
// evicted through the manager, 3, 33 and 153 s later until one attempt
// succeeds.
//
// Log category "extension" (and "enumerate" for enumerators); ids are logged,
// names only as private hashes.
//
// Threading: the drive process's main thread, like the host that calls it.
// Tasks own what they use: a request finishes even when the extension is
// gone by then.
class FileProviderExtension final : public platform::fp::ReplicatedExtension {
public:
    // The fields the extension stores on the service; the others come back
    // as pending.
    static constexpr platform::fp::ChangedFields syncedFields{
        platform::fp::ChangedFields::Int(unsigned(platform::fp::ItemField::Contents)
                                         | unsigned(platform::fp::ItemField::Filename)
                                         | unsigned(platform::fp::ItemField::ParentItemIdentifier))};

    // The texts the host shows for refused changes.
    static QString noTrashReason();
    static QString reservedNameReason();

    // Serves `domain` through the service at `baseUrl`, and follows the
    // shared session's changes: a new session clears the domain's
    // not-authenticated state and re-enumerates the working set (through
    // the domain's manager, when there is one).
    explicit FileProviderExtension(platform::fp::Domain domain, QUrl baseUrl = common::SharedSession::apiBase());
    ~FileProviderExtension() override;
    FileProviderExtension(const FileProviderExtension&) = delete;
    FileProviderExtension& operator=(const FileProviderExtension&) = delete;

    const platform::fp::Domain& domain() const;
    const DriveClient& client() const;

    void invalidate() override;
    std::shared_ptr<platform::fp::Progress> item(const QString& identifier, ItemCompletion completion) override;
    platform::Result<std::shared_ptr<platform::fp::Enumerator>, platform::fp::Error>
    enumerator(const QString& identifier) override;
    std::shared_ptr<platform::fp::Progress> fetchContents(const QString& identifier,
                                                          const std::optional<platform::fp::ItemVersion>& version,
                                                          FetchCompletion completion) override;
    std::shared_ptr<platform::fp::Progress> createItem(const platform::fp::Item& itemTemplate,
                                                       platform::fp::ChangedFields fields,
                                                       const std::optional<QString>& contentsPath,
                                                       platform::fp::CreateOptions options,
                                                       const QList<platform::fp::SentBytes>& sentBefore,
                                                       ChangeCompletion completion) override;
    std::shared_ptr<platform::fp::Progress> modifyItem(const platform::fp::Item& item,
                                                       const platform::fp::ItemVersion& baseVersion,
                                                       platform::fp::ChangedFields changedFields,
                                                       const std::optional<QString>& contentsPath,
                                                       ChangeCompletion completion) override;
    std::shared_ptr<platform::fp::Progress> deleteItem(const QString& identifier,
                                                       const platform::fp::ItemVersion& baseVersion,
                                                       platform::fp::DeleteOptions options,
                                                       DeleteCompletion completion) override;

    // ---- Rules the operations share ----

    // A progress callback that adds byte counts (from any thread) to
    // `progress`, never past its total.
    static DriveUploads::Progress byteCounter(std::shared_ptr<platform::fp::Progress> progress);

    // The MIME type to upload a file with: the name's extension decides; the
    // item's content type only when the extension says nothing.
    static QString mime(const QString& name, const QString& contentType);

    // The result of a content replacement: the row the host should show, and
    // whether the service's contents won (the local bytes went to a
    // conflicted copy; fetch the contents again).
    struct Replaced {
        DriveItem item;
        bool serverWon = false;
    };

    // What the operations share with their tasks.
    struct Context;

private:
    std::shared_ptr<Context> m_context;
};

} // namespace nuvaro::drive

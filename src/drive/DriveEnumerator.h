#pragma once

#include "drive/DriveClient.h"
#include "drive/DriveRecords.h"
#include "drive/OperationFrame.h"
#include "platform/SystemLog.h"
#include "platform/fileprovider/Enumerator.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace nuvaro::drive {

// Answers the host's enumeration pulls from the service: a folder's children
// from the listing, the working set from the change feed (from no cursor
// onwards, page by page), and the trash, which is always empty. Pages and
// anchors carry the service's cursors (SyncRules); every page asks for
// DriveApi::kPageSize rows.
//
// Deleted rows and junk names (SyncRules::isJunk) are never listed; in the
// change feed they are reported as deletions, so junk that exists on the
// service disappears from the local copy instead of showing.
//
// Failures end the pull with enumerationError(), after one error line in the
// "enumerate" log category: "list <folder id or root>: <error>",
// "working set: <error>", "changes: <error>", "cursor: <error>" (the anchor
// request answers none instead).
//
// Threading: the extension's thread. Pulls that ask the service run in the
// enumerator's TaskBag and report later; the trash's pulls and the change
// and anchor pulls of folders answer before the call returns.
class DriveEnumerator final : public platform::fp::Enumerator {
public:
    struct Kind {
        enum class Type { Container, WorkingSet, Empty };
        Type type = Type::Empty;
        // Container: the folder's id; none for the drive's root.
        std::optional<QString> folderId;

        static Kind container(std::optional<QString> folderId) { return {Type::Container, std::move(folderId)}; }
        static Kind workingSet() { return {Type::WorkingSet, std::nullopt}; }
        static Kind empty() { return {Type::Empty, std::nullopt}; }

        bool operator==(const Kind&) const = default;
    };

    DriveEnumerator(Kind kind, DriveClient client);

    const Kind& kind() const { return m_kind; }

    void invalidate() override;
    void enumerateItems(std::shared_ptr<platform::fp::EnumerationObserver> observer, platform::fp::Page page) override;
    void enumerateChanges(std::shared_ptr<platform::fp::ChangeObserver> observer,
                          platform::fp::SyncAnchor anchor) override;
    void currentSyncAnchor(AnchorCompletion completion) override;

    // The rows to show, in order: not deleted, not junk.
    static QList<platform::fp::ItemPtr> visible(const QList<DriveItem>& rows);

    struct Split {
        QList<platform::fp::ItemPtr> updated;
        QStringList deleted;
    };
    // The rows as changes: deleted or junk rows by id, the rest as items.
    static Split split(const QList<DriveItem>& rows);

    // The error a failed pull ends with: an expired cursor (cursorExpired, or
    // a server text holding "invalid_cursor") is syncAnchorExpired; anything
    // else SyncRules::fileProviderError() about `item`.
    static platform::fp::Error enumerationError(const DriveError& error, const std::optional<QString>& item);

private:
    Kind m_kind;
    DriveClient m_client;
    TaskBag m_tasks;
};

} // namespace nuvaro::drive

#pragma once

#include "platform/fileprovider/ReplicatedExtension.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace nuvaro::test {

// A drive held in memory behind the extension's interface, for testing the
// host: items with their bytes, folder listings in pages, and the requests
// the host made, recorded as it made them. Answers come later on the
// calling thread (as the real extension's do), or when the test releases
// them (holdFetches()).
class StandInExtension : public platform::fp::ReplicatedExtension {
public:
    // `temporaryFolder`: where fetched files are written (the manager's).
    explicit StandInExtension(QString temporaryFolder);
    ~StandInExtension() override;

    // -- The drive ------------------------------------------------------------

    // Adds or replaces an item (a file with `bytes`, or a folder); its
    // version starts at "v1" and grows with every change.
    platform::fp::ItemPtr put(const QString& id, const QString& parent, const QString& name, const QByteArray& bytes,
                              bool folder = false,
                              platform::fp::Capabilities capabilities = allCapabilities());
    static platform::fp::Capabilities allCapabilities();

    platform::fp::ItemPtr itemOf(const QString& id) const;
    QByteArray bytesOf(const QString& id) const;
    bool has(const QString& id) const { return m_items.contains(id); }
    // The ids of the items in `parent`, whose names are given.
    QStringList namesIn(const QString& parent) const;
    QString idNamed(const QString& parent, const QString& name) const;

    // Items per listing page.
    int pageSize = 1000;

    // -- The change feed --------------------------------------------------------

    // Every put, change and deletion is one entry of the feed; an anchor is
    // a position in it.
    // Removes an item (and what it holds) as another device would.
    void remove(const QString& id);
    // New bytes (and a new version) for a file, as from another device.
    platform::fp::ItemPtr edit(const QString& id, const QByteArray& bytes);
    // A new name for an item, as from another device.
    platform::fp::ItemPtr rename(const QString& id, const QString& name);
    // Entries per change page.
    int changePageSize = 100;
    // Anchors taken until now can't be followed any more (syncAnchorExpired).
    void expireAnchors() { m_expiredBefore = int(m_feed.size()); }
    // Change pages wait until releaseChangePages().
    bool holdChangePages = false;
    void releaseChangePages();
    int heldChangePages() const { return int(m_heldChangePages.size()); }
    // Working-set listings wait until releaseListings(), with the page as
    // the drive was when it was asked for.
    bool holdListings = false;
    void releaseListings();
    int heldListings() const { return int(m_heldListings.size()); }

    // -- Requests -----------------------------------------------------------

    struct Request {
        QString kind; // "list", "anchor", "changes", "fetch", "create", "modify", "delete"
        QString id;
        platform::fp::ChangedFields fields;
        QByteArray baseContentVersion;
        QByteArray contents; // the bytes handed over, read when the request came
        QString name;
        QString parent;
        platform::fp::CreateOptions createOptions;
        QList<platform::fp::SentBytes> sentBefore;
    };
    std::vector<Request> requests;
    int count(const QString& kind) const;

    // Fetches wait until releaseFetches() (or fail with `fetchError`).
    bool holdFetches = false;
    void releaseFetches();
    // A held fetch answers the item and bytes as they were when it was
    // asked (else as they are when it is released).
    bool fetchAnswersAsAsked = false;
    // The progress of the last fetch (to see it cancelled).
    std::shared_ptr<platform::fp::Progress> lastFetchProgress;
    std::optional<platform::fp::Error> fetchError;
    // Fetches hand over this path instead of a file of their own.
    std::optional<QString> fetchedPath;
    // The next change answered leaves these fields pending (not stored).
    platform::fp::ChangedFields answerPending;
    // Creates and modifies for which this answers an error are refused with
    // it (as the extension refuses an empty file, a name or a collision).
    std::function<std::optional<platform::fp::Error>(const Request&)> refuseChange;
    // Changes wait until releaseChanges().
    bool holdChanges = false;
    void releaseChanges();
    int heldChanges() const { return int(m_heldChanges.size()); }

    // -- ReplicatedExtension -------------------------------------------------

    void invalidate() override {}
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

    struct Entry {
        std::shared_ptr<platform::fp::Item> item;
        QByteArray bytes;
    };
    const std::map<QString, Entry>& entries() const { return m_items; }
    // The feed from `from`: at most changePageSize entries, the position
    // after them, and whether more follow; none when `from` expired.
    struct ChangePage {
        QList<platform::fp::ItemPtr> updated;
        QStringList deleted;
        int next = 0;
        bool more = false;
    };
    std::optional<ChangePage> changesFrom(int from) const;
    int feedPosition() const { return int(m_feed.size()); }
    void later(std::function<void()> work);
    void holdChangePage(std::function<void()> work) { m_heldChangePages.push_back(std::move(work)); }
    void holdListing(std::function<void()> work) { m_heldListings.push_back(std::move(work)); }

private:
    // The entry's next version; `contents`: its bytes changed too.
    platform::fp::ItemPtr bump(Entry& entry, bool contents);

    QString m_temporary;
    std::map<QString, Entry> m_items;
    std::vector<std::function<void()>> m_heldFetches;
    std::vector<std::function<void()>> m_heldChanges;
    std::vector<std::function<void()>> m_heldChangePages;
    std::vector<std::function<void()>> m_heldListings;
    // The ids changed (or deleted) in order.
    std::vector<QString> m_feed;
    int m_expiredBefore = 0;
    int m_nextId = 1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace nuvaro::test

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

    // -- Requests -----------------------------------------------------------

    struct Request {
        QString kind; // "list", "fetch", "create", "modify", "delete"
        QString id;
        platform::fp::ChangedFields fields;
        QByteArray baseContentVersion;
        QByteArray contents; // the bytes handed over, read when the request came
        QString name;
        QString parent;
    };
    std::vector<Request> requests;
    int count(const QString& kind) const;

    // Fetches wait until releaseFetches() (or fail with `fetchError`).
    bool holdFetches = false;
    void releaseFetches();
    // The progress of the last fetch (to see it cancelled).
    std::shared_ptr<platform::fp::Progress> lastFetchProgress;
    std::optional<platform::fp::Error> fetchError;
    // Fetches hand over this path instead of a file of their own.
    std::optional<QString> fetchedPath;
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

private:
    void later(std::function<void()> work);
    platform::fp::ItemPtr bump(Entry& entry);

    QString m_temporary;
    std::map<QString, Entry> m_items;
    std::vector<std::function<void()>> m_heldFetches;
    std::vector<std::function<void()>> m_heldChanges;
    int m_nextId = 1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace nuvaro::test

#pragma once

#include "platform/Result.h"
#include "platform/fileprovider/Enumerator.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/Item.h"
#include "platform/fileprovider/Progress.h"

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform::fp {

// Options of a creation (bit values as the system defines them).
enum class CreateOption : unsigned {
    // The host re-imports an item that may already be on the service: it
    // must not be uploaded twice.
    MayAlreadyExist = 1u << 0,
};
Q_DECLARE_FLAGS(CreateOptions, CreateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(CreateOptions)

// Bytes an earlier attempt of a create handed over, as the host recorded them
// before that attempt went: their size and MD5 (lower-case hex).
struct SentBytes {
    qint64 size = 0;
    QByteArray md5;

    bool operator==(const SentBytes&) const = default;
};

// Options of a deletion.
enum class DeleteOption : unsigned {
    // The folder goes with everything in it.
    Recursive = 1u << 0,
};
Q_DECLARE_FLAGS(DeleteOptions, DeleteOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(DeleteOptions)

// The extension of one domain, as the host calls it: items, enumerators,
// contents and the local changes to carry to the service.
//
// The calling order the host relies on: every request returns its progress
// at once, without waiting for the service, and its completion is called
// exactly once, later on the extension's thread (or, for requests the
// extension refuses without asking the service, before the request
// returns). Cancelling the returned progress cancels the work; the
// completion then gets the cancellation error (or the result, when the work
// had already ended). A progress counts in units the request chooses (bytes
// for uploads).
//
// Threading: call from the extension's thread (the drive process's main
// thread).
class ReplicatedExtension {
public:
    using ItemCompletion = std::function<void(const ItemPtr& item, const std::optional<Error>& error)>;
    // `path`: a file holding the contents, in the manager's temporary
    // directory; the host takes it over (moves it into the replica).
    using FetchCompletion =
        std::function<void(const std::optional<QString>& path, const ItemPtr& item, const std::optional<Error>& error)>;
    // `item`: the item as the service now holds it (its identifier may be
    // new: the host then remaps the local one). `pending`: the fields the
    // extension did not store. `fetchContents`: the local contents are stale
    // (the service's won), fetch them again.
    using ChangeCompletion = std::function<void(const ItemPtr& item, ChangedFields pending, bool fetchContents,
                                                const std::optional<Error>& error)>;
    // `current`: with deletionRejected, the item as the service holds it,
    // which the host restores.
    using DeleteCompletion = std::function<void(const std::optional<Error>& error, const ItemPtr& current)>;

    virtual ~ReplicatedExtension() = default;

    // Cancels the content downloads in flight. The extension stays usable.
    virtual void invalidate() = 0;

    // The item `identifier` as the service holds it.
    virtual std::shared_ptr<Progress> item(const QString& identifier, ItemCompletion completion) = 0;

    // An enumerator of the container `identifier` (the root container, the
    // working set, the trash or a folder), or noSuchItem.
    virtual Result<std::shared_ptr<Enumerator>, Error> enumerator(const QString& identifier) = 0;

    // The current contents of the file `identifier` (`version` is the one
    // the host knows; the current contents are fetched whatever it is).
    virtual std::shared_ptr<Progress> fetchContents(const QString& identifier,
                                                    const std::optional<ItemVersion>& version,
                                                    FetchCompletion completion) = 0;

    // A new item made locally: `itemTemplate` carries its name, parent and
    // type (its identifier is the host's local one), `fields` the fields the
    // host set, `contentsPath` a stable snapshot of a file's bytes.
    // `sentBefore`: the bytes every attempt of this create so far handed
    // over, this one's included; with MayAlreadyExist, an item the service
    // holds with any of them is this create's own (one with other bytes
    // than the current ones answers its contents as pending).
    virtual std::shared_ptr<Progress> createItem(const Item& itemTemplate, ChangedFields fields,
                                                 const std::optional<QString>& contentsPath, CreateOptions options,
                                                 const QList<SentBytes>& sentBefore, ChangeCompletion completion) = 0;

    // A local change of `item` (as it now is locally): `changedFields` say
    // what changed since `baseVersion`, the version the change started from;
    // `contentsPath` holds the new bytes when the contents changed.
    virtual std::shared_ptr<Progress> modifyItem(const Item& item, const ItemVersion& baseVersion,
                                                 ChangedFields changedFields,
                                                 const std::optional<QString>& contentsPath,
                                                 ChangeCompletion completion) = 0;

    // A local deletion of `identifier`, based on `baseVersion`.
    virtual std::shared_ptr<Progress> deleteItem(const QString& identifier, const ItemVersion& baseVersion,
                                                 DeleteOptions options, DeleteCompletion completion) = 0;
};

} // namespace nuvaro::platform::fp

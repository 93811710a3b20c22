#pragma once

#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/Item.h"
#include "platform/fileprovider/Page.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform::fp {

// Receives one page of a container's items. A pull reports its items (in one
// or more calls, possibly none) and then ends with exactly one of the two
// finish calls; nothing comes after it.
class EnumerationObserver {
public:
    virtual ~EnumerationObserver() = default;

    virtual void didEnumerateItems(const QList<ItemPtr>& items) = 0;
    // The page is complete; `nextPage` is where the next one starts, none
    // when the listing is complete.
    virtual void finishEnumerating(const std::optional<Page>& nextPage) = 0;
    virtual void finishEnumeratingWithError(const Error& error) = 0;
};

// Receives the changes that follow a sync anchor, with the same shape: the
// updates and deletions of one pull, then exactly one finish call.
class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;

    virtual void didUpdateItems(const QList<ItemPtr>& items) = 0;
    virtual void didDeleteItems(const QStringList& identifiers) = 0;
    // The changes up to `anchor` are reported; `moreComing` asks for another
    // pull from it at once.
    virtual void finishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) = 0;
    // syncAnchorExpired: the anchor can't be continued from; enumerate the
    // whole working set again.
    virtual void finishEnumeratingWithError(const Error& error) = 0;
};

// The extension's view of one container (a folder, the working set or the
// trash), made by ReplicatedExtension::enumerator(). It keeps no position of
// its own: the host hands the page or anchor back with every pull.
//
// Threading: call from the extension's thread. Every pull returns at once;
// its result reaches the observer (or completion) later, on the same thread,
// except where the enumerator answers at once without asking the service.
// Several pulls may run at the same time.
class Enumerator {
public:
    using AnchorCompletion = std::function<void(const std::optional<SyncAnchor>& anchor)>;

    virtual ~Enumerator() = default;

    // Cancels the pulls still running (their observers are told with an
    // error); later pulls are dropped without a word to their observers.
    virtual void invalidate() = 0;

    // One page of the container's items from `page` (an initial page: from
    // the beginning).
    virtual void enumerateItems(std::shared_ptr<EnumerationObserver> observer, Page page) = 0;

    // The changes since `anchor`.
    virtual void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) = 0;

    // The anchor of "now" (take it before enumerating the working set, then
    // follow the changes from it); none when there is none or it can't be
    // had.
    virtual void currentSyncAnchor(AnchorCompletion completion) = 0;
};

} // namespace nuvaro::platform::fp

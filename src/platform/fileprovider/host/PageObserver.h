#pragma once

#include "platform/fileprovider/Enumerator.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace nuvaro::platform::fp::host {

// One page of a listing, handed back whole when it finishes: its items, the
// next page (none at the end) or the error. Exactly one finish counts,
// whatever a faulty enumerator does.
class PageObserver : public EnumerationObserver {
public:
    using Finished = std::function<void(std::vector<ItemPtr>, std::optional<Page>, std::optional<Error>)>;
    explicit PageObserver(Finished finished) : m_finished(std::move(finished)) {}

    void didEnumerateItems(const QList<ItemPtr>& items) override { m_items.insert(m_items.end(), items.begin(), items.end()); }
    void finishEnumerating(const std::optional<Page>& nextPage) override { finish(nextPage, std::nullopt); }
    void finishEnumeratingWithError(const Error& error) override { finish(std::nullopt, error); }

private:
    void finish(const std::optional<Page>& next, const std::optional<Error>& error)
    {
        if (Finished finished = std::exchange(m_finished, nullptr))
            finished(std::move(m_items), next, error);
    }

    Finished m_finished;
    std::vector<ItemPtr> m_items;
};

} // namespace nuvaro::platform::fp::host

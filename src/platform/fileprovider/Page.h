#pragma once

#include <QByteArray>

namespace nuvaro::platform::fp {

// A position in an item listing, as opaque bytes the extension made (the host
// stores it and hands it back). The two initial pages ask for a listing from
// its beginning, in either order.
struct Page {
    QByteArray bytes;

    // The initial-page sentinels. Neither is valid UTF-8, so they never equal
    // a page the extension made from a text cursor.
    static Page initialSortedByName() { return Page{QByteArrayLiteral("\xff" "initial-by-name")}; }
    static Page initialSortedByDate() { return Page{QByteArrayLiteral("\xff" "initial-by-date")}; }

    bool isInitial() const { return *this == initialSortedByName() || *this == initialSortedByDate(); }
    bool operator==(const Page&) const = default;
};

// A position in the change feed, as opaque bytes the extension made; the host
// keeps the last one with the changes it applied.
struct SyncAnchor {
    QByteArray bytes;

    bool operator==(const SyncAnchor&) const = default;
};

} // namespace nuvaro::platform::fp

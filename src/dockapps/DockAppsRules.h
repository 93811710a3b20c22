#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

// What the web app asks of a dock app (a label, a start path, an icon as
// base64 text) turned into values the host may use, and the dock tiles that
// stand for a dock app. Pure functions: each refuses by returning none (or,
// for fileStem(), a fallback). Any thread.
//
// "Characters" are user-perceived characters (platform::text::graphemeCount).
// Control characters are the scalars of categories Cc and Cf; white space
// and line breaks are tab, U+000A to U+000D, U+0085 and the categories Zs,
// Zl and Zp (QChar::isSpace, what QString::trimmed() cuts).
namespace nuvaro::dockapps::rules {

// The largest icon accepted, in decoded bytes (2 MiB).
inline constexpr qsizetype kMaxIconBytes = 2 * 1024 * 1024;
// The longest base64 text of an icon looked at, in UTF-8 bytes: four thirds
// of kMaxIconBytes, rounded down, plus 4.
inline constexpr qsizetype kMaxIconTextBytes = kMaxIconBytes * 4 / 3 + 4;
// The longest label and file-name stem, in characters.
inline constexpr qsizetype kMaxLabelLength = 64;
// The longest start path, in characters.
inline constexpr qsizetype kMaxStartPathLength = 512;

// The file-name stem of a dock app's bundle (the caller adds ".app"): the
// label without control characters, "/" and ":" made "-", trimmed, without
// leading dots and blanks, cut to 64 characters and trimmed again; the key
// when nothing is left.
QString fileStem(const QString& label, const QString& key);

// The label to show: without control characters and trimmed; none unless it
// then has 1 to 64 characters.
std::optional<QString> cleanLabel(const QString& label);

// The dock app's start page for `path` on the web app (whose origin,
// shell::origins::webApp(), is never taken from the request). Refused: a
// path that does not begin with "/" or begins with "//", holds a backslash,
// has over 512 characters, holds anything outside printable ASCII (U+0021 to
// U+007E), holds a "#" (even with nothing after it), has a "." or ".."
// segment (percent-encoded too: the page loaded would not be the one the
// dock app's scope is made of), or whose URL fails isStartUrl(). The query keeps its items in order, without any named
// "standalone", and ends with "standalone=1".
std::optional<QUrl> startUrl(const QString& path);

// The icon in `base64`: strict standard base64 (padded, no white space or
// line breaks) of at most kMaxIconBytes bytes of PNG, square, 256 to 2048
// pixels a side. The text's length and the image's format and size are
// checked before anything is decoded.
std::optional<QImage> iconImage(const QString& base64);

// A dock tile: an entry of the desktop's favourites (its dock) that stands
// for an application, either by its identifier (a desktop id
// "<bundle id>.desktop", as GNOME's favourites and Plasma's
// "applications:" launchers name it) or by a file URL (Plasma's "file://"
// launchers).
struct DockTile {
    // The bundle identifier the tile names; empty when it names a file.
    QString bundleId;
    // The file URL's text, exactly as the tile holds it; empty when none.
    QString fileUrl;
    // The label shown for the tile (the desktop entry's name), when known.
    QString label;

    bool isEmpty() const { return bundleId.isEmpty() && fileUrl.isEmpty(); }
    bool operator==(const DockTile&) const = default;
};

// The tile for the bundle at `fileUrl` (its directory URL, ending in "/"),
// shown as `label`, with the identifier `bundleId`.
DockTile dockTile(const QUrl& fileUrl, const QString& label, const QString& bundleId);

// True when `tile` stands for this bundle: its identifier is `bundleId`, or
// else its file URL's text is `fileUrl`'s full text (exactly: no
// normalisation, so a URL without the final "/" does not match). An empty
// tile never matches.
bool tileMatches(const DockTile& tile, const QString& bundleId, const QUrl& fileUrl);

// The tile a favourites entry stands for: "<id>.desktop" and
// "applications:<id>.desktop" name an identifier, "file://..." a file URL;
// anything else is an empty tile.
DockTile tileOfFavourite(const QString& entry);

// The favourites entry of a tile that names an identifier: "<id>.desktop",
// with "applications:" in front for Plasma's launchers. Empty for a tile
// without one.
QString favouriteOf(const DockTile& tile, bool plasma);

} // namespace nuvaro::dockapps::rules

#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::platform {

// The update feed ("appcast"): an RSS 2.0 document of ours, one item per
// release. Elements of ours are in the namespace kNamespace (any prefix):
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <rss version="2.0" xmlns:nuvaro="https://nuvaro.app/xmlns/appcast">
//     <channel>
//       <title>Nuvaro Desktop</title>
//       <link>https://nuvaro.app/download/linux</link>           the download page
//       <item>
//         <title>Nuvaro Desktop 1.4.2</title>
//         <link>https://nuvaro.app/releases/1.4.2</link>         optional, this release's page
//         <nuvaro:version>1.4.2</nuvaro:version>                 required
//         <nuvaro:shortVersionString>1.4.2</nuvaro:shortVersionString>  optional, shown
//         <nuvaro:minimumSystemVersion>12</nuvaro:minimumSystemVersion> optional
//         <enclosure url="https://nuvaro.app/dl/nuvaro-desktop_1.4.2_amd64.deb"
//                    length="48211968"
//                    type="application/vnd.debian.binary-package"
//                    nuvaro:edSignature="<base64 of 64 bytes>"/>
//       </item>
//     </channel>
//   </rss>
//
// - version: dot-separated decimal numbers ("1.4.2"); compared part by part
//   as numbers, a missing part counting as 0 ("1.4" == "1.4.0").
// - minimumSystemVersion: the oldest system release (os-release VERSION_ID,
//   "12" for Debian 12) the package installs on, compared like versions.
// - shortVersionString: what is shown ("1.4.2 (beta)"): at most 32 letters,
//   digits, spaces and ".+~()-"; anything else shows the version instead.
// - enclosure: the .deb package. url is https; length is its exact size in
//   bytes (positive, at most kMaxPackageBytes); edSignature is the Ed25519 signature of the package's
//   bytes by the deployment's update key, base64.
// - The download page links (item, else channel) are https.
// An item that breaks any of these rules is left out; the rest of the feed
// still counts. A document type declaration is refused (no entities).
struct AppcastItem {
    QString title;
    QString version;             // the compared version
    QString displayVersion;      // shortVersionString, else version
    QString minimumSystemVersion; // empty when none
    QUrl packageUrl;
    qint64 packageLength = 0;
    QByteArray signature;        // 64 raw bytes
    QUrl releasePage;            // the item's link, else the channel's; may be empty
};

struct Appcast {
    QUrl downloadPage; // the channel's link; may be empty
    QList<AppcastItem> items;

    static constexpr const char* kNamespace = "https://nuvaro.app/xmlns/appcast";
    static constexpr qint64 kMaxPackageBytes = qint64(2) << 30;

    // Parses a feed; an error text (without any of the feed's own text) when
    // it is not an RSS 2.0 document with a channel.
    static Result<Appcast, QString> parse(const QByteArray& document);

    // The newest item whose version is above `currentVersion` and whose
    // minimum system is met by `systemVersion` (an item with a minimum is left
    // out when the system's version is unknown, i.e. not a version).
    std::optional<AppcastItem> bestUpdate(const QString& currentVersion, const QString& systemVersion) const;
};

// Compares dot-separated numeric versions: negative, zero or positive; none
// when either is not such a version.
std::optional<int> compareVersions(const QString& a, const QString& b);

} // namespace nuvaro::platform

#pragma once

#include <QString>
#include <QUrl>

namespace nuvaro::platform {

// Where the Nuvaro service lives. Each value is a constant of this build that
// an environment variable may override (tests and staging point them at
// another host):
//   NUVARO_API_BASE       the REST/RPC base, an HTTPS origin without a path
//   NUVARO_WEB_APP_URL    the web app's root URL (its host is the web app's host)
//   NUVARO_SHARE_URL      the root of public share links
//   NUVARO_WEBMAIL_URL    the webmail interface
//   NUVARO_SIGNING_URL    the document-signing interface (its API, not the
//                         signing web app)
//   NUVARO_SIGNING_APP_URL, NUVARO_CALENDAR_APP_URL, NUVARO_DRIVE_APP_URL
//                         the signing, calendar and drive web apps that the
//                         web app embeds (their hosts are what matters)
//   NUVARO_REALTIME_URL   the real-time media server of the assistant, wss
//   NUVARO_STORAGE_URL    the public file storage that uploaded pictures
//                         (profile photos) are served from by path
//   NUVARO_AVATAR_HOST    the host of the outside avatar-image service whose
//                         SVG avatars have a PNG twin
//   NUVARO_UPDATE_FEED_URL    the update feed (appcast), https
//   NUVARO_UPDATE_PUBLIC_KEY  the Ed25519 key update packages are signed
//                             with, base64 of its 32 bytes; this build has
//                             none, so a release build's environment or
//                             packaging must provide it (updates stay off
//                             without it)
//   NUVARO_INSTALLER_URL  the page to download Nuvaro Desktop from (a dock
//                         app whose host is missing leads there)
//   NUVARO_EXTRA_CA_FILE  a PEM file of certificates trusted in addition to
//                         the system's (a staging or test service's own CA)
class Deployment {
public:
    static QUrl apiBase();
    static QUrl webAppUrl();
    static QString webAppHost(); // lower case
    static QUrl shareUrl();
    static QString shareHost(); // lower case
    static QUrl webmailUrl();
    static QUrl signingUrl();
    static QString signingAppHost();  // lower case
    static QString calendarAppHost(); // lower case
    static QString driveAppHost();    // lower case
    static QUrl realtimeUrl();
    // Always ends in "/", so that a path appended to its text lands under it.
    static QUrl storageBaseUrl();
    static QString avatarServiceHost(); // lower case
    static QString extraCaFile();
    static QUrl updateFeedUrl();
    static QUrl installerUrl();
    static QByteArray updatePublicKey();

    // apiBase() + "rpc/" + name
    static QUrl rpcUrl(const QString& name);
};

} // namespace nuvaro::platform

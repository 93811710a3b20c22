#pragma once

#include "shell/RunnerConfig.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::dockapps {

// The one executable plays two roles: installed as Nuvaro Desktop it is the
// host; copied into a generated dock-app bundle it is a runner that shows one
// page of the web app. The role is decided once, at start-up, from the
// information keys of the process's own bundle (Contents/Info.json, see
// platform/desktop/AppBundle.h).
//
// Information keys of a dock app's bundle, written by the bundle builder:
//   "NuvaroAppKey"        the key; its presence makes the bundle a dock app
//   "NuvaroAppLabel"      the label
//   "NuvaroAppStartURL"   the start page
//   "NuvaroHostBundleID"  the host's bundle identifier (the default one when
//                         missing or not text)
//   "NuvaroHostVersion"   the host's version ("" when missing or not text)
//   "NuvaroHostPath"      where the host's bundle lay (none when missing or
//                         not text)
//   "CFBundleIdentifier"  the bundle's own identifier
struct RunnerMode {
    enum class Kind {
        // A dock app with `config`.
        Runner,
        // The bundle claims to be a dock app but its keys are wrong; `reason`
        // says which, for the log: "bad key", "bundle id mismatch",
        // "bad label", "bad start url" or "bad host id".
        Invalid,
        // The normal desktop application.
        Host,
    };

    Kind kind = Kind::Host;
    shell::RunnerConfig config; // Runner only
    QString reason;             // Invalid only

    static RunnerMode host() { return {}; }
    static RunnerMode runner(shell::RunnerConfig config) { return {Kind::Runner, std::move(config), {}}; }
    static RunnerMode invalid(QString reason) { return {Kind::Invalid, {}, std::move(reason)}; }

    bool operator==(const RunnerMode&) const = default;

    // The role a bundle with information keys `info` and bundle identifier
    // `bundleId` plays. No keys, or no text under "NuvaroAppKey", is the
    // host; otherwise the first failing check makes it Invalid, in this
    // order: the key (isValidKey), the bundle identifier (exactly
    // bundleIdFor(key)), the label (trimmed of white space and line breaks,
    // 1 to 64 user-perceived characters), the start page (isStartUrl), the
    // host's identifier (isHostBundleId). Else a Runner with the trimmed
    // label.
    static RunnerMode of(const std::optional<QJsonObject>& info, const std::optional<QString>& bundleId);

    // The role of the bundle at `bundlePath`, from its Info.json (none, or
    // one that is not a JSON object, is the host).
    static RunnerMode ofBundle(const QString& bundlePath);

    // This process's role: ofBundle() of the running executable's bundle, or
    // the host when it lies in none. Computed once, on the first call (any
    // thread, before the application object exists); it never changes after.
    static const RunnerMode& current();
};

// A dock app's key: 1 to 40 characters, lower-case ASCII letters, digits
// and "-", not beginning with "-". The key names a bundle identifier, a URL
// scheme and files, so nothing else passes (no line break at the end
// either).
bool isValidKey(const QString& key);

// The host's own bundle identifier, and the prefix of every dock app's.
inline constexpr const char* kHostBundleIdDefault = platform::AppIdentity::kDefaultBundleIdentifier;
inline constexpr const char* kBundlePrefix = "com.corby.works.nuvarodesktop.app.";

// kBundlePrefix + key.
QString bundleIdFor(const QString& key);

// True for kHostBundleIdDefault itself and for a variant build of the host:
// the default, ".", then a valid key, unless the whole is a dock app's
// identifier (kBundlePrefix...).
bool isHostBundleId(const QString& bundleId);

// True for a dock app's acceptable start page: scheme https, the web app's
// host (any case), no user name or password, no fragment, a path that begins
// with "/" but not with "//" (a query is allowed), and no port, unless the
// web app itself is configured on that port (shell::origins::webApp()).
bool isStartUrl(const QUrl& url);

// The host application's bundle, as a directory URL: the recorded host path
// when the bundle there names `config.hostBundleId`, else the installed
// application with that identifier (platform::bundles::installedApplication);
// none when neither is found.
std::optional<QUrl> hostAppUrl(const shell::RunnerConfig& config);

} // namespace nuvaro::dockapps

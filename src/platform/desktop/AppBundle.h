#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace nuvaro::platform::bundles {

// Application bundles keep the designed layout on Linux: a folder
// ("Nuvaro Desktop.app") holding Contents/MacOS/<executable> and
// Contents/Info.json, a JSON object of the bundle's information keys
// ("CFBundleIdentifier", "NuvaroAppKey"...). A program that lies in no such
// folder has no bundle. Nothing here caches: each call reads the disk.

// The bundle folder of the executable at `executablePath`: its grandparent
// when the executable lies in Contents/MacOS and Contents/Info.json exists.
std::optional<QString> bundleOfExecutable(const QString& executablePath);

// The application executable of the bundle at `bundlePath`:
// Contents/MacOS/nuvaro-desktop (every bundle of ours runs the one
// executable).
QString executableIn(const QString& bundlePath);

// The bundle of the running executable (/proc/self/exe); none when it lies in
// no bundle. Readable before any application object exists.
std::optional<QString> mainBundle();

// The information keys of the bundle at `bundlePath`: none when
// Contents/Info.json is missing, unreadable, over 1 MiB or not a JSON object.
std::optional<QJsonObject> infoOf(const QString& bundlePath);

// The "CFBundleIdentifier" of `info` when it is text.
std::optional<QString> identifierOf(const QJsonObject& info);

// The bundle of the installed application whose identifier is `bundleId`,
// asked of the desktop entries in applications/ under $XDG_DATA_HOME, then
// under each of $XDG_DATA_DIRS (the first that answers wins): an entry that
// names the identifier in "X-Nuvaro-BundleID" and whose Exec program (found
// on PATH when not absolute, links followed) lies in a bundle whose
// Info.json names the same identifier. None when no entry leads to one.
std::optional<QString> installedApplication(const QString& bundleId);

} // namespace nuvaro::platform::bundles

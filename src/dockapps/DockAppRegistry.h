#pragma once

#include "platform/Defaults.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace nuvaro::dockapps {

// One dock app the host has generated.
struct DockAppEntry {
    // The key (a valid key, see RunnerMode.h); also its name in the registry.
    QString key;
    // The name the user sees.
    QString label;
    // The bundle's folder name in paths::folder(): a file-name stem + ".app".
    QString fileName;
    // The absolute start URL, as text.
    QString startUrl;
    // The host's version that built the bundle.
    QString hostVersion;
    // The SHA-256 of the icon at paths::iconPath(key), 64 lower-case hex
    // digits; none when the dock app has no icon of its own.
    std::optional<QString> iconSha256;
    // When the entry was first made: seconds since 2001-01-01 00:00:00 UTC,
    // fraction included (see referenceSeconds()).
    double createdAt = 0;
    // True when the host itself put the bundle's tile in the dock.
    bool pinnedByUs = false;

    bool operator==(const DockAppEntry&) const = default;

    // bundleIdFor(key).
    QString bundleId() const;
    // The bundle's folder: paths::folder()/fileName.
    QString path() const;

    // `time` as seconds since 2001-01-01 00:00:00 UTC, and back.
    static double referenceSeconds(const QDateTime& time);
    static QDateTime fromReferenceSeconds(double seconds);

    // The JSON form: "key", "label", "fileName", "startURL", "hostVersion"
    // (text), "iconSHA256" (text, left out when none), "createdAt" (number),
    // "pinnedByUs" (Boolean).
    QJsonObject toJson() const;
    // An entry from its JSON form: none when a required member is missing or
    // of another type ("iconSHA256" may be missing or null). Other members
    // are ignored.
    static std::optional<DockAppEntry> fromJson(const QJsonValue& json);
};

// The host's registry of its dock apps: the defaults key "dockApps", a data
// value holding UTF-8 JSON of one object from key to entry. Nothing is kept
// in memory: each read decodes the stored value, each write replaces it
// whole. Main thread (two writers would lose one's change).
//
// An entry that cannot be read is left out of all() (its key is logged once)
// and is written back unchanged by every write that does not name its key,
// so that one bad entry never makes the others forgotten. A stored value that
// is not a JSON object at all reads as empty and is copied to
// "dockApps.unreadable" before a write replaces it.
class DockAppRegistry {
public:
    static constexpr const char* kDefaultsKey = "dockApps";
    static constexpr const char* kUnreadableKey = "dockApps.unreadable";

    explicit DockAppRegistry(platform::Defaults& defaults = platform::Defaults::standard());

    // Every readable entry by key; empty when nothing readable is stored.
    QMap<QString, DockAppEntry> all() const;
    // Replaces the stored entries with `entries` (unreadable ones kept, see
    // above). A failed write leaves the stored value as it was.
    void setAll(const QMap<QString, DockAppEntry>& entries);

    // The entry under `key`, if readable.
    std::optional<DockAppEntry> entry(const QString& key) const;
    // Sets the entry under `key`, or removes it (a stored unreadable one too)
    // when `entry` is none; the whole value is written again either way.
    void setEntry(const QString& key, const std::optional<DockAppEntry>& entry);

private:
    struct Stored {
        QMap<QString, DockAppEntry> entries;
        // The members that are not readable entries, as stored.
        QJsonObject unreadable;
        // False when the value is there but is not a JSON object.
        bool readable = true;
    };
    Stored read() const;
    void write(const QMap<QString, DockAppEntry>& entries, const std::optional<QString>& removedKey);

    platform::Defaults& defaults_;
    mutable QSet<QString> loggedKeys_;
};

} // namespace nuvaro::dockapps

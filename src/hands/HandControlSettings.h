#pragma once

#include "hands/HandActions.h"

#include <QObject>

#include <array>
#include <map>

namespace nuvaro::platform {
class Defaults;
}

namespace nuvaro::hands {

// The user's Hand Control preferences: which action each finger count runs,
// how long a count must be held, palm scrolling with its speed and direction,
// and a mirror of whether Hand Control runs. Everything but that mirror lives
// in the preference store under "handControl.*"; it is read once at creation
// (repairing bindings stored by earlier versions with three one-time
// migrations) and each assignment is written back at once, unvalidated: a
// stored value out of range is replaced by its default only when read at the
// next start. Main thread only.
class HandControlSettings : public QObject {
    Q_OBJECT
public:
    // Bindings by finger count (HandGestureEngine::thumbsUp for the
    // thumbs-up); a count without an entry runs nothing.
    using Bindings = std::map<qint64, HandActionBinding>;

    // The instance over the standard preference store, made on first use
    // (on the main thread).
    static HandControlSettings& shared();

    // Reads `defaults` and runs the migrations, writing what they change and
    // the bindings document.
    explicit HandControlSettings(platform::Defaults& defaults, QObject* parent = nullptr);

    // The counts the settings pane offers: 0 to 10, then the thumbs-up.
    static const std::array<int, 12>& counts();
    // The factory bindings: 0 dictation, 1 escape, 2 the assistant, 3 record,
    // 4 an area screenshot, the thumbs-up a full-screen recording.
    static const Bindings& factoryBindings();
    // The factory binding of count 3 in earlier versions.
    static HandActionBinding previousDefault3();
    static constexpr const char* migratedRecordKey = "handControl.migrated.record3";

    const Bindings& bindings() const { return m_bindings; }
    // Writes the whole bindings document.
    void setBindings(Bindings bindings);
    double holdSeconds() const { return m_holdSeconds; }
    void setHoldSeconds(double seconds);
    bool palmScroll() const { return m_palmScroll; }
    void setPalmScroll(bool on);
    double scrollSpeed() const { return m_scrollSpeed; }
    void setScrollSpeed(double speed);
    bool scrollReversed() const { return m_scrollReversed; }
    void setScrollReversed(bool reversed);
    // Not stored: Hand Control sets it while it is anything but off.
    bool isOn() const { return m_isOn; }
    void setOn(bool on);

    // The count's binding, or HandActionBinding::none().
    HandActionBinding binding(qint64 count) const;

    // Assigns the factory bindings and the default hold time and scrolling,
    // each written; isOn and the migration flags stay.
    void resetToDefaults();

    // Writes the bindings document: one member per count, named by the count
    // in plain decimal. A document that cannot be encoded leaves the stored
    // one in place.
    void save();

    // Once per preference store: count 3 still bound to the earlier factory
    // binding (Record Window, no shortcut) becomes Record…. True when it
    // changed `bindings`.
    static bool migrateRecord(Bindings& bindings, platform::Defaults& defaults);

Q_SIGNALS:
    // Sent before each assignment takes effect, as the observers' framework
    // does; observers read the new values on a queued call.
    void aboutToChange();

private:
    void write(const QString& key, const QVariant& value);
    // Announces the change, makes it, and writes it under `key`.
    template <typename T>
    void assign(T& field, T value, const QString& key);

    platform::Defaults& m_defaults;
    Bindings m_bindings;
    double m_holdSeconds = 0.5;
    bool m_palmScroll = true;
    double m_scrollSpeed = 1.0;
    bool m_scrollReversed = false;
    bool m_isOn = false;
};

} // namespace nuvaro::hands

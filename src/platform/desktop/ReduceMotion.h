#pragma once

#include <QObject>
#include <QString>

namespace nuvaro::platform {

// The desktop's reduce-motion preference. GNOME keeps it as the inverse of
// "enable-animations" in the GSettings schema "org.gnome.desktop.interface";
// where that schema or key is not installed the preference reads as off.
//
// `changed` fires when the desktop's value changes while the process runs
// (GSettings reports through the GLib main loop, which Qt's event loop runs
// on Linux). Main thread only.
class ReduceMotion : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSchema = "org.gnome.desktop.interface";
    static constexpr const char* kKey = "enable-animations";

    // The process's reader of GNOME's preference; created on first use,
    // never released.
    static ReduceMotion& shared();

    // Reads `key` (a Boolean that is true while animations are on) of
    // `schema`. A schema that is not installed, or has no such Boolean key,
    // gives a reader that is always off and never changes.
    explicit ReduceMotion(const QString& schema = QString::fromLatin1(kSchema),
                          const QString& key = QString::fromLatin1(kKey), QObject* parent = nullptr);
    ~ReduceMotion() override;

    // True when the user asked for less motion.
    bool isOn() const { return on_; }
    // True when the schema and key were found.
    bool isBacked() const { return settings_ != nullptr; }

Q_SIGNALS:
    void changed(bool on);

private:
    static void onSettingChanged(void* settings, const char* key, void* self);
    void reread();

    void* settings_ = nullptr; // GSettings*
    unsigned long handler_ = 0;
    QString key_;
    bool on_ = false;
};

} // namespace nuvaro::platform

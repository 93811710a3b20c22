#pragma once

#include "platform/desktop/LoginItem.h"
#include "platform/update/Updater.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace nuvaro::platform {
class Defaults;
} // namespace nuvaro::platform

namespace nuvaro::status {

// What happens to a share link once its upload has finished.
enum class CaptureFollowUp { CopyLink, OpenLink, CopyAndOpen };

// Every case, in the order the pickers list them.
const QList<CaptureFollowUp>& allCaptureFollowUps();
// "copyLink", "openLink", "copyAndOpen": what the defaults store.
QString rawValue(CaptureFollowUp followUp);
// The case of exactly that raw value (letter case counts); none otherwise.
std::optional<CaptureFollowUp> captureFollowUpFromRawValue(const QString& raw);
// "Copy link", "Open link", "Copy & open".
QString followUpTitle(CaptureFollowUp followUp);
bool followUpCopies(CaptureFollowUp followUp);
bool followUpOpens(CaptureFollowUp followUp);

// The one settings model of capture, upload, shortcut, launch and update
// preferences. It owns no store: each property lives in the standard
// defaults ("settings.*"), the login item (the autostart entry), the updater
// (or, before one is attached, its automatic-update preference) or
// UploadSettings (the app group's defaults, which the drive process reads).
//
// - Every set of a store-backed property writes its key, also when the value
//   is unchanged, and emits its change signal.
// - launchAtLogin and autoInstallUpdates copy state in from outside under
//   `syncing`, so that copying never writes it back; a user's change (not
//   syncing, value changed) writes the autostart entry or the updater.
// - Creation only reads: no key, entry or updater setting is written.
// - Each property has a change stream: subscribe() delivers the current value
//   at once, then every set.
// Main thread only.
class CaptureSettings : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPlaySoundsKey = "settings.playSounds";
    static constexpr const char* kVoiceIsolationKey = "settings.voiceIsolation";
    static constexpr const char* kPlayScreenshotSoundsKey = "settings.playScreenshotSounds";
    static constexpr const char* kAfterRecordingKey = "settings.afterRecording";
    static constexpr const char* kAfterScreenshotKey = "settings.afterScreenshot";
    static constexpr const char* kShortcutsEnabledKey = "settings.shortcutsEnabled";

    // The shared model over the standard defaults and this application's
    // login item; created on first use, never released.
    static CaptureSettings& shared();

    CaptureSettings(platform::Defaults& defaults, platform::LoginItem loginItem, QObject* parent = nullptr);

    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool on);
    bool autoInstallUpdates() const { return autoInstallUpdates_; }
    void setAutoInstallUpdates(bool on);
    bool playSounds() const { return playSounds_; }
    void setPlaySounds(bool on);
    bool voiceIsolation() const { return voiceIsolation_; }
    void setVoiceIsolation(bool on);
    bool playScreenshotSounds() const { return playScreenshotSounds_; }
    void setPlayScreenshotSounds(bool on);
    CaptureFollowUp afterRecording() const { return afterRecording_; }
    void setAfterRecording(CaptureFollowUp followUp);
    CaptureFollowUp afterScreenshot() const { return afterScreenshot_; }
    void setAfterScreenshot(CaptureFollowUp followUp);
    bool freeUpSpaceAfterUpload() const { return freeUpSpaceAfterUpload_; }
    void setFreeUpSpaceAfterUpload(bool on);
    qint64 freeUpThresholdBytes() const { return freeUpThresholdBytes_; }
    void setFreeUpThresholdBytes(qint64 bytes);
    bool shortcutsEnabled() const { return shortcutsEnabled_; }
    void setShortcutsEnabled(bool on);

    // Keeps `updater` (weakly) and copies its automatic-download setting into
    // autoInstallUpdates without writing anything back.
    void attach(platform::Updater* updater);
    platform::Updater* updater() const { return updater_; }

    // Copies launch at login from the autostart entry and, with an updater
    // attached, automatic updates from it, without writing anything back.
    void refreshFromSystem();

    // The change stream of one property, e.g.
    //   settings.subscribe(&CaptureSettings::shortcutsEnabled,
    //                      &CaptureSettings::shortcutsEnabledChanged, hotKeys,
    //                      [hotKeys](bool on) { hotKeys->setEnabled(on); });
    // `receive` gets the current value now and every later set while
    // `context` lives.
    template <typename T, typename Receiver>
    QMetaObject::Connection subscribe(T (CaptureSettings::*getter)() const, void (CaptureSettings::*changed)(T),
                                      const QObject* context, Receiver receive)
    {
        receive((this->*getter)());
        return connect(this, changed, context, std::move(receive));
    }

Q_SIGNALS:
    // Emitted on every set, with the new value.
    void launchAtLoginChanged(bool on);
    void autoInstallUpdatesChanged(bool on);
    void playSoundsChanged(bool on);
    void voiceIsolationChanged(bool on);
    void playScreenshotSoundsChanged(bool on);
    void afterRecordingChanged(nuvaro::status::CaptureFollowUp followUp);
    void afterScreenshotChanged(nuvaro::status::CaptureFollowUp followUp);
    void freeUpSpaceAfterUploadChanged(bool on);
    void freeUpThresholdBytesChanged(qint64 bytes);
    void shortcutsEnabledChanged(bool on);

private:
    void applyLaunchAtLogin(bool on);
    void mirrorAutoInstall(bool on);
    bool storedFlag(const char* key) const;
    // Writes a Boolean setting's key (every time) and tells its stream.
    void storeFlag(const char* key, bool& field, bool on, void (CaptureSettings::*changed)(bool));
    CaptureFollowUp storedFollowUp(const char* key) const;

    platform::Defaults& defaults_;
    platform::LoginItem loginItem_;
    QPointer<platform::Updater> updater_;
    bool syncing_ = false;

    bool launchAtLogin_ = false;
    bool autoInstallUpdates_ = false;
    bool playSounds_ = true;
    bool voiceIsolation_ = true;
    bool playScreenshotSounds_ = true;
    CaptureFollowUp afterRecording_ = CaptureFollowUp::CopyLink;
    CaptureFollowUp afterScreenshot_ = CaptureFollowUp::CopyLink;
    bool freeUpSpaceAfterUpload_ = false;
    qint64 freeUpThresholdBytes_ = 0;
    bool shortcutsEnabled_ = true;
};

} // namespace nuvaro::status

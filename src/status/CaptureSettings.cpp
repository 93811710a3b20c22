/*
 * Holds the capture, upload, launch and update preferences in memory and keeps them in step with
 * the places they live in. The constructor loads the fields, and from then on a setter updates its
 * field, passes the value on and emits the change signal. Launch at login and automatic updates
 * also flow in from the system, so their setters look at the shared syncing flag to tell a copied
 * value from a user's choice. A user's choice goes out to the login item, or to the updater and,
 * while none is attached, to the defaults.
 */
#include "status/CaptureSettings.h"

#include "common/UploadSettings.h"
#include "platform/AppLog.h"
#include "platform/Defaults.h"
#include "platform/update/Updater.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nuvaro::status {

using common::UploadSettings;
using platform::Defaults;
using platform::Updater;

const QList<CaptureFollowUp>& allCaptureFollowUps()
{
    // Reading a stored value back searches this list, so a case left out here would be written but
    // never recognised again.
    static const QList<CaptureFollowUp> all{CaptureFollowUp::CopyLink, CaptureFollowUp::OpenLink,
                                            CaptureFollowUp::CopyAndOpen};
    return all;
}

QString rawValue(CaptureFollowUp followUp)
{
    switch (followUp) {
    case CaptureFollowUp::CopyLink: return QStringLiteral("copyLink");
    case CaptureFollowUp::OpenLink: return QStringLiteral("openLink");
    case CaptureFollowUp::CopyAndOpen: return QStringLiteral("copyAndOpen");
    }
    // Reached only by a number outside the enum, which is then stored as the default choice.
    return QStringLiteral("copyLink");
}

std::optional<CaptureFollowUp> captureFollowUpFromRawValue(const QString& raw)
{
    for (CaptureFollowUp followUp : allCaptureFollowUps()) {
        if (rawValue(followUp) == raw)
            return followUp;
    }
    return std::nullopt;
}

QString followUpTitle(CaptureFollowUp followUp)
{
    switch (followUp) {
    case CaptureFollowUp::CopyLink: return QCoreApplication::translate("CaptureFollowUp", "Copy link");
    case CaptureFollowUp::OpenLink: return QCoreApplication::translate("CaptureFollowUp", "Open link");
    case CaptureFollowUp::CopyAndOpen: return QCoreApplication::translate("CaptureFollowUp", "Copy & open");
    }
    return {};
}

// Both tests exclude a single case, so CopyAndOpen passes both. A case added to the enum would
// also pass both until these lines name it.
bool followUpCopies(CaptureFollowUp followUp) { return followUp != CaptureFollowUp::OpenLink; }

bool followUpOpens(CaptureFollowUp followUp) { return followUp != CaptureFollowUp::CopyLink; }

CaptureSettings& CaptureSettings::shared()
{
    // Function-local statics are created once, safely against concurrent first use.
    static CaptureSettings* settings = new CaptureSettings(Defaults::standard(), platform::LoginItem());
    return *settings;
}

CaptureSettings::CaptureSettings(Defaults& defaults, platform::LoginItem loginItem, QObject* parent)
    : QObject(parent), defaults_(defaults), loginItem_(std::move(loginItem))
{
    // The fields are assigned directly because the setters would write the keys.
    playSounds_ = storedFlag(kPlaySoundsKey);
    voiceIsolation_ = storedFlag(kVoiceIsolationKey);
    playScreenshotSounds_ = storedFlag(kPlayScreenshotSoundsKey);
    afterRecording_ = storedFollowUp(kAfterRecordingKey);
    afterScreenshot_ = storedFollowUp(kAfterScreenshotKey);
    shortcutsEnabled_ = storedFlag(kShortcutsEnabledKey);
    freeUpSpaceAfterUpload_ = UploadSettings::freeUpSpace();
    freeUpThresholdBytes_ = UploadSettings::thresholdBytes();
    // Set before the two setters below run, so their differing values count as copied in and
    // nothing is written out. refreshFromSystem() clears it at the end.
    syncing_ = true;
    // No updater is attached yet, so its stored preference stands in; a missing key reads as off.
    setAutoInstallUpdates(defaults_.boolean(QString::fromLatin1(Updater::kAutomaticDownloadsKey)).value_or(false));
    refreshFromSystem();
}

void CaptureSettings::storeFlag(const char* key, bool& field, bool on, void (CaptureSettings::*changed)(bool))
{
    // The field changes before the signal goes out, so a slot that calls the getter already sees
    // the new value.
    field = on;
    defaults_.setValue(QString::fromLatin1(key), on);
    Q_EMIT(this->*changed)(on);
}

bool CaptureSettings::storedFlag(const char* key) const
{
    // A key that was never written reads as on.
    return defaults_.boolean(QString::fromLatin1(key)).value_or(true);
}

CaptureFollowUp CaptureSettings::storedFollowUp(const char* key) const
{
    const auto raw = defaults_.string(QString::fromLatin1(key));
    // A missing key and an unknown text both give CopyLink: "OpenLink" with a capital O matches no
    // raw value, so it reads as CopyLink.
    return raw ? captureFollowUpFromRawValue(*raw).value_or(CaptureFollowUp::CopyLink) : CaptureFollowUp::CopyLink;
}

void CaptureSettings::setLaunchAtLogin(bool on)
{
    // Compared before the field is overwritten; afterwards the two would always be equal and no
    // change would reach the login item.
    const bool changed = on != launchAtLogin_;
    launchAtLogin_ = on;
    Q_EMIT launchAtLoginChanged(on);
    if (!syncing_ && changed)
        applyLaunchAtLogin(on);
}

void CaptureSettings::setAutoInstallUpdates(bool on)
{
    const bool changed = on != autoInstallUpdates_;
    autoInstallUpdates_ = on;
    Q_EMIT autoInstallUpdatesChanged(on);
    if (!syncing_ && changed)
        mirrorAutoInstall(on);
}

void CaptureSettings::setPlaySounds(bool on) { storeFlag(kPlaySoundsKey, playSounds_, on, &CaptureSettings::playSoundsChanged); }

void CaptureSettings::setVoiceIsolation(bool on) { storeFlag(kVoiceIsolationKey, voiceIsolation_, on, &CaptureSettings::voiceIsolationChanged); }

void CaptureSettings::setPlayScreenshotSounds(bool on) { storeFlag(kPlayScreenshotSoundsKey, playScreenshotSounds_, on, &CaptureSettings::playScreenshotSoundsChanged); }

void CaptureSettings::setAfterRecording(CaptureFollowUp followUp)
{
    afterRecording_ = followUp;
    defaults_.setValue(QString::fromLatin1(kAfterRecordingKey), rawValue(followUp));
    Q_EMIT afterRecordingChanged(followUp);
}

void CaptureSettings::setAfterScreenshot(CaptureFollowUp followUp)
{
    afterScreenshot_ = followUp;
    defaults_.setValue(QString::fromLatin1(kAfterScreenshotKey), rawValue(followUp));
    Q_EMIT afterScreenshotChanged(followUp);
}

void CaptureSettings::setFreeUpSpaceAfterUpload(bool on)
{
    freeUpSpaceAfterUpload_ = on;
    UploadSettings::setFreeUpSpace(on);
    Q_EMIT freeUpSpaceAfterUploadChanged(on);
}

void CaptureSettings::setFreeUpThresholdBytes(qint64 bytes)
{
    freeUpThresholdBytes_ = bytes;
    UploadSettings::setThresholdBytes(bytes);
    Q_EMIT freeUpThresholdBytesChanged(bytes);
}

void CaptureSettings::setShortcutsEnabled(bool on) { storeFlag(kShortcutsEnabledKey, shortcutsEnabled_, on, &CaptureSettings::shortcutsEnabledChanged); }

void CaptureSettings::attach(Updater* updater)
{
    updater_ = updater;
    syncing_ = true;
    // With a null updater the current value stays, and later changes go to the defaults again.
    if (updater)
        setAutoInstallUpdates(updater->automaticallyDownloadsUpdates());
    syncing_ = false;
}

void CaptureSettings::refreshFromSystem()
{
    syncing_ = true;
    setLaunchAtLogin(loginItem_.isEnabled());
    // The weak pointer turns null when the updater is destroyed, and the last known value then
    // stays.
    if (updater_)
        setAutoInstallUpdates(updater_->automaticallyDownloadsUpdates());
    syncing_ = false;
}

void CaptureSettings::applyLaunchAtLogin(bool on)
{
    QString error;
    const bool done = on ? loginItem_.registerItem(&error) : loginItem_.unregisterItem(&error);
    // Suppose a user turns this on and registering fails: the field already says true, the failure
    // is logged, and the queued refresh sets it back to false with a second signal. Syncing is on
    // during that refresh, so no unregister call follows.
    if (!done)
        appLog(QStringLiteral("launch at login ") + (on ? QStringLiteral("register") : QStringLiteral("unregister"))
               + QStringLiteral(" failed: ") + error);
    // No approval step exists here. The refresh shows the entry's real state,
    // so a failed write reads off again.
    QMetaObject::invokeMethod(this, &CaptureSettings::refreshFromSystem, Qt::QueuedConnection);
}

void CaptureSettings::mirrorAutoInstall(bool on)
{
    if (Updater* updater = updater_) {
        // Turning downloads on also turns checking on. Turning them off leaves checking as it is.
        if (on)
            updater->setAutomaticallyChecksForUpdates(true);
        updater->setAutomaticallyDownloadsUpdates(on);
        return;
    }
    defaults_.setValue(QString::fromLatin1(Updater::kAutomaticDownloadsKey), on);
}

} // namespace nuvaro::status

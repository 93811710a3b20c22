/*
 * Tests the capture settings against a preferences file, a login entry and an updater, each set up
 * for the test. Values are read when a `CaptureSettings` is made and written to the file by its
 * setters. Launch at login also writes or removes a desktop entry, and a refresh queued on the
 * event loop then reads the real state back, so those tests call `settle` first. Automatic updates
 * go to the stored preference until an updater is attached, and to that updater while it lives.
 */
#include "common/UploadSettings.h"
#include "platform/Defaults.h"
#include "platform/desktop/LoginItem.h"
#include "platform/update/Updater.h"
#include "status/CaptureSettings.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nuvaro::status;
using nuvaro::common::UploadSettings;
using nuvaro::platform::Defaults;
using nuvaro::platform::LoginItem;
using nuvaro::platform::Updater;
using nuvaro::test::fileContents;
using nuvaro::test::LogCapture;
using nuvaro::test::writeFile;

namespace {

// The same path goes to `LoginItem` and into the entries written by hand, so both name one
// program.
const QString kExecutable = QStringLiteral("/usr/lib/nuvaro/nuvaro-desktop");

// Objects made by the helpers share the one `defaults`, so a value written by one is seen by the
// others. `dir` is declared before `defaults` and so outlives it.
class CaptureSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString defaultsPath() const { return dir.filePath(QStringLiteral("standard.json")); }
    // Makes a new value on every call. The identifier and program stay the same, so each one
    // refers to the same entry file.
    LoginItem loginItem() const { return LoginItem(QStringLiteral("com.example.nuvaro"), kExecutable); }
    std::unique_ptr<CaptureSettings> makeSettings()
    {
        return std::make_unique<CaptureSettings>(defaults, loginItem());
    }
    // The updater stores its preferences in the same `defaults` as the settings, which lets a test
    // notice any write by either in one file. The feed is on the local machine, so no outside
    // server is involved.
    std::unique_ptr<Updater> makeUpdater()
    {
        Updater::Options options;
        options.defaults = &defaults;
        options.feedUrl = QUrl(QStringLiteral("https://127.0.0.1:1/appcast.xml"));
        options.downloadDir = dir.filePath(QStringLiteral("updates"));
        return std::make_unique<Updater>(options);
    }
    // Lets the refresh queued after a login-item change run.
    static void settle() { QCoreApplication::processEvents(); }
    // Replaces the whole entry; `extra` lands after the `Exec` line, still inside the `[Desktop
    // Entry]` group. The folder may not exist yet, so it is made first. A failed `ASSERT` here
    // leaves only this helper, and the calling test runs on.
    void writeEntryByHand(const QByteArray& extra = {}) const
    {
        const QString path = loginItem().entryPath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(writeFile(path, "[Desktop Entry]\nExec=" + kExecutable.toUtf8() + "\n" + extra));
    }

    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("standard.json"))};
};

} // namespace

TEST_F(CaptureSettingsTest, StoredValuesReadWithTheirDefaultsAndCreationWritesNothing)
{
    {
        // The object lives in its own block, so the file checks after it cover its destruction as
        // well as its creation.
        auto empty = makeSettings();
        EXPECT_TRUE(empty->playSounds());
        EXPECT_TRUE(empty->voiceIsolation());
        EXPECT_TRUE(empty->playScreenshotSounds());
        EXPECT_TRUE(empty->shortcutsEnabled());
        EXPECT_EQ(empty->afterRecording(), CaptureFollowUp::CopyLink);
        EXPECT_EQ(empty->afterScreenshot(), CaptureFollowUp::CopyLink);
        EXPECT_FALSE(empty->autoInstallUpdates());
        EXPECT_FALSE(empty->launchAtLogin());
        EXPECT_FALSE(empty->freeUpSpaceAfterUpload());
        EXPECT_EQ(empty->freeUpThresholdBytes(), UploadSettings::defaultThreshold);
    }
    EXPECT_FALSE(QFileInfo::exists(defaultsPath()));
    EXPECT_FALSE(QFileInfo::exists(loginItem().entryPath()));
    // The upload settings may have no store at all, so the pointer is tested before the key.
    EXPECT_FALSE(UploadSettings::defaults() && UploadSettings::defaults()->contains(UploadSettings::freeUpSpaceKey));

    // A stored value counts only with the right type and exact spelling; otherwise the default
    // holds. "copyandopen" in lower case and the number 2 both read as copyLink, and the text
    // "false" leaves `playSounds` on, since only a real boolean can switch it off.
    const struct {
        const char* key;
        QVariant stored;
        const char* expected;
    } rows[] = {
        {"settings.afterRecording", QStringLiteral("copyandopen"), "copyLink"},
        {"settings.afterRecording", QStringLiteral("copyAndOpen"), "copyAndOpen"},
        {"settings.afterRecording", QStringLiteral("openLink"), "openLink"},
        {"settings.afterRecording", QStringLiteral("shareLink"), "copyLink"},
        {"settings.afterRecording", 2, "copyLink"},
        {"settings.afterScreenshot", QStringLiteral("openLink"), "openLink"},
        {"settings.playSounds", QStringLiteral("false"), "true"},
        {"settings.playSounds", 0, "true"},
        {"settings.playSounds", false, "false"},
        {"settings.voiceIsolation", false, "false"},
        {"settings.playScreenshotSounds", false, "false"},
        {"settings.shortcutsEnabled", false, "false"},
        {"updater.automaticallyUpdate", true, "true"},
        {"updater.automaticallyUpdate", QStringLiteral("yes"), "false"},
    };
    for (const auto& row : rows) {
        const QString key = QString::fromLatin1(row.key);
        ASSERT_TRUE(defaults.setValue(key, row.stored));
        // Taken after the row's value is stored, so any difference later comes from making or
        // reading the settings. A bad value must stay in the file as it is, not be corrected.
        const QByteArray before = fileContents(defaultsPath());
        auto settings = makeSettings();
        QString read;
        if (key == QLatin1String("settings.afterRecording"))
            read = rawValue(settings->afterRecording());
        else if (key == QLatin1String("settings.afterScreenshot"))
            read = rawValue(settings->afterScreenshot());
        else if (key == QLatin1String("settings.playSounds"))
            read = settings->playSounds() ? u"true"_qs : u"false"_qs;
        else if (key == QLatin1String("settings.voiceIsolation"))
            read = settings->voiceIsolation() ? u"true"_qs : u"false"_qs;
        else if (key == QLatin1String("settings.playScreenshotSounds"))
            read = settings->playScreenshotSounds() ? u"true"_qs : u"false"_qs;
        else if (key == QLatin1String("settings.shortcutsEnabled"))
            read = settings->shortcutsEnabled() ? u"true"_qs : u"false"_qs;
        else
            read = settings->autoInstallUpdates() ? u"true"_qs : u"false"_qs;
        EXPECT_EQ(read, QString::fromLatin1(row.expected)) << row.key << " = " << row.stored.toString().toStdString();
        EXPECT_EQ(fileContents(defaultsPath()), before) << "creation wrote something";
        // Removed so that the next row starts with only its own key stored.
        defaults.remove(key);
    }
}

TEST_F(CaptureSettingsTest, SetsWriteTheirKeyEveryTimeAndSurviveARestartWithTheirTypes)
{
    auto settings = makeSettings();
    QList<bool> seen;
    // Subscribing calls the handler once with the current value, so `seen` is not empty before the
    // first set.
    settings->subscribe(&CaptureSettings::playSounds, &CaptureSettings::playSoundsChanged, settings.get(),
                        [&seen](bool on) { seen.append(on); });
    EXPECT_EQ(seen, QList<bool>{true}); // the current value at once

    settings->setPlaySounds(true); // unchanged, still written
    EXPECT_EQ(defaults.boolean(QString::fromLatin1(CaptureSettings::kPlaySoundsKey)), true);
    settings->setPlaySounds(false);
    // The first `true` is from subscribing, the second from the set that changed nothing, and
    // `false` from the real change. Listeners must therefore cope with repeats.
    EXPECT_EQ(seen, (QList<bool>{true, true, false}));

    settings->setVoiceIsolation(false);
    settings->setPlayScreenshotSounds(false);
    settings->setShortcutsEnabled(false);
    settings->setAfterRecording(CaptureFollowUp::CopyAndOpen);
    settings->setAfterScreenshot(CaptureFollowUp::OpenLink);
    settings->setFreeUpSpaceAfterUpload(true);
    // More than 32 bits can hold, so the later check also shows that the number is kept whole in
    // the file.
    settings->setFreeUpThresholdBytes(5'000'000'000);
    EXPECT_EQ(defaults.string(QString::fromLatin1(CaptureSettings::kAfterRecordingKey)), u"copyAndOpen"_qs);
    EXPECT_TRUE(UploadSettings::freeUpSpace());

    // A second store reads the same file while the first is still open, as after a restart. Each
    // setter must have put its value on disk by now.
    Defaults reread(defaultsPath());
    CaptureSettings again(reread, loginItem());
    EXPECT_FALSE(again.playSounds());
    EXPECT_FALSE(again.voiceIsolation());
    EXPECT_FALSE(again.playScreenshotSounds());
    EXPECT_FALSE(again.shortcutsEnabled());
    EXPECT_EQ(again.afterRecording(), CaptureFollowUp::CopyAndOpen);
    EXPECT_EQ(again.afterScreenshot(), CaptureFollowUp::OpenLink);
    EXPECT_TRUE(again.freeUpSpaceAfterUpload());
    EXPECT_EQ(again.freeUpThresholdBytes(), 5'000'000'000);
    // Asks the store for a boolean directly: a value saved as text would read back as the default,
    // as the rows of the first test show.
    EXPECT_EQ(reread.boolean(QString::fromLatin1(CaptureSettings::kVoiceIsolationKey)), false);
}

TEST_F(CaptureSettingsTest, LaunchAtLoginWritesAndRemovesTheEntryOnlyOnAChange)
{
    auto settings = makeSettings();
    settings->setLaunchAtLogin(false); // unchanged: no file is touched
    settle();
    EXPECT_FALSE(QFileInfo::exists(loginItem().entryPath()));

    // The setter writes the entry; `settle` then runs the queued refresh, so the value read below
    // comes from the system and not just from the call.
    settings->setLaunchAtLogin(true);
    settle();
    EXPECT_TRUE(loginItem().isEnabled());
    EXPECT_TRUE(settings->launchAtLogin());

    settings->setLaunchAtLogin(false);
    settle();
    EXPECT_FALSE(QFileInfo::exists(loginItem().entryPath()));
    EXPECT_FALSE(settings->launchAtLogin());

    // An entry the user wrote (or switched off) by hand is read, never rewritten.
    writeEntryByHand("# kept\n");
    const QByteArray handWritten = fileContents(loginItem().entryPath());
    // Needed before the next set: the object still holds off from the step above, and without a
    // refresh `true` would count as a change and rewrite the entry. After it, `true` is no change
    // and the file keeps its added line.
    settings->refreshFromSystem();
    EXPECT_TRUE(settings->launchAtLogin());
    settings->setLaunchAtLogin(true);
    settle();
    EXPECT_EQ(fileContents(loginItem().entryPath()), handWritten);
    // `Hidden=true` makes a desktop entry count as absent, so the setting reads off although the
    // file exists.
    writeEntryByHand("Hidden=true\n");
    settings->refreshFromSystem();
    EXPECT_FALSE(settings->launchAtLogin());
    EXPECT_FALSE(makeSettings()->launchAtLogin());
}

TEST_F(CaptureSettingsTest, AFailedRegistrationIsLoggedAndReadsOffAfterTheRefresh)
{
    LogCapture log;
    // A file where the autostart folder should be: even root can't write there.
    ASSERT_TRUE(writeFile(QFileInfo(loginItem().entryPath()).absolutePath(), "x"));
    // The setter keeps the requested value for the moment, even though registering fails. Only the
    // queued refresh finds no entry and turns it off, so code that needs the real state must let
    // events run first.
    auto settings = makeSettings();
    settings->setLaunchAtLogin(true);
    EXPECT_TRUE(settings->launchAtLogin()); // until the refresh runs
    settle();
    EXPECT_FALSE(settings->launchAtLogin());
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("launch at login register failed: ")))
        << log.messages(QStringLiteral("app")).join(u'\n').toStdString();
}

TEST_F(CaptureSettingsTest, AutomaticUpdatesGoToThePreferenceThenFollowTheAttachedUpdater)
{
    const QString downloadsKey = QString::fromLatin1(Updater::kAutomaticDownloadsKey);
    const QString checksKey = QString::fromLatin1(Updater::kAutomaticChecksKey);
    auto settings = makeSettings();
    settings->setAutoInstallUpdates(true);
    EXPECT_EQ(defaults.boolean(downloadsKey), true);
    EXPECT_FALSE(defaults.contains(checksKey)); // no updater: only the preference

    auto updater = makeUpdater();
    // Both are off while the settings still hold on from above, so the two sides disagree when the
    // updater is attached. The updater's state must win.
    updater->setAutomaticallyChecksForUpdates(false);
    updater->setAutomaticallyDownloadsUpdates(false);
    const QByteArray before = fileContents(defaultsPath());
    settings->attach(updater.get());
    EXPECT_FALSE(settings->autoInstallUpdates()); // copied in...
    settings->refreshFromSystem();
    EXPECT_EQ(fileContents(defaultsPath()), before); // ...and never written back

    // Switching on turns on checks as well as downloads, since a download needs a check to find
    // it. Switching off below changes downloads only.
    settings->setAutoInstallUpdates(true);
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    EXPECT_TRUE(updater->automaticallyDownloadsUpdates());

    // Checks are tried in both states, off here and on further down, to show that switching
    // automatic updates off leaves either one alone.
    updater->setAutomaticallyChecksForUpdates(false);
    settings->setAutoInstallUpdates(false);
    EXPECT_FALSE(updater->automaticallyDownloadsUpdates());
    EXPECT_FALSE(updater->automaticallyChecksForUpdates()); // left as it was
    updater->setAutomaticallyChecksForUpdates(true);
    settings->setAutoInstallUpdates(true);
    settings->setAutoInstallUpdates(false);
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());

    // Once the updater is gone, changes go to the preference again.
    updater.reset();
    // The settings were given a plain pointer and do not own the updater, so they must notice that
    // it is gone before this call. The last set was off, so `true` in the store is a new write.
    settings->setAutoInstallUpdates(true);
    EXPECT_EQ(defaults.boolean(downloadsKey), true);
}

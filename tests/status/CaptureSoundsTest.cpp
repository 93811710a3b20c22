/*
 * Checks which source a capture sound is played from, when the settings mute it, and that audio
 * really arrives at a PulseAudio server. The first group drives CaptureSoundPlayer against a
 * recording player whose theme is a temporary folder, so loads, stops and plays become lines of
 * text in call order that can be compared exactly. The last test uses the system player with a
 * private server and measures how loud the sound is at the sink's monitor.
 */
#include "platform/Defaults.h"
#include "platform/desktop/SoundPlayer.h"
#include "status/CaptureSettings.h"
#include "status/CaptureSounds.h"
#include "support/PrivatePulse.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace nuvaro::status;
using nuvaro::platform::Defaults;
using nuvaro::platform::LoginItem;
using nuvaro::platform::SoundPlayer;
using nuvaro::platform::SoundSource;

namespace {

// Loads a theme sound when a temporary theme folder has its file, and a
// bundled file when files are allowed; records every call.
class ThemeFolderPlayer : public SoundPlayer {
public:
    explicit ThemeFolderPlayer(QString themeDir) : themeDir_(std::move(themeDir)) {}

    // The call is recorded before its outcome is known, so failed attempts are listed too; the
    // tests read the order of the fallbacks from them.
    bool load(const SoundSource& source) override
    {
        calls.append(QStringLiteral("load ") + describe(source));
        if (source.kind == SoundSource::Kind::File)
            return filesLoad && QFileInfo(source.name).isFile();
        // Looks at the folder anew on each call, so a sound added in the middle of a test is found
        // by the next load: "message" needs message.oga there.
        return QFileInfo::exists(themeDir_ + QLatin1Char('/') + source.name + QStringLiteral(".oga"));
    }
    bool play(const SoundSource& source, unsigned channel, double volume) override
    {
        volumes.append(volume);
        calls.append(QStringLiteral("play %1 on %2").arg(describe(source)).arg(channel));
        return true;
    }
    void stop(unsigned channel) override { calls.append(QStringLiteral("stop %1").arg(channel)); }

    // Leaves out the folder of a file source, so expected lines don't depend on where the bundled
    // copy lies. The "file " prefix keeps it apart from a theme sound.
    static QString describe(const SoundSource& source)
    {
        return source.kind == SoundSource::Kind::File ? QStringLiteral("file ") + QFileInfo(source.name).fileName()
                                                      : source.name;
    }

    QStringList calls;
    // Grows with each play and is not emptied when a test clears `calls`.
    QList<double> volumes;
    bool filesLoad = true;

private:
    QString themeDir_;
};

class CaptureSoundsTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its folders.
    void SetUp() override { ASSERT_TRUE(theme.isValid() && store.isValid()); }
    void addThemeSound(const QString& name)
    {
        // The content is not playable audio; the fake player only asks whether the file exists.
        ASSERT_TRUE(nuvaro::test::writeFile(theme.filePath(name + QStringLiteral(".oga")), "OggS"));
    }

    // The order of these members matters: they are built from top to bottom and each later one
    // uses an earlier one, `defaults` the store folder, `settings` the defaults, `sounds` the
    // player and the settings.
    QTemporaryDir theme;
    QTemporaryDir store;
    Defaults defaults{store.filePath(QStringLiteral("standard.json"))};
    CaptureSettings settings{defaults, LoginItem(QStringLiteral("com.example.sounds"), QStringLiteral("/bin/true"))};
    ThemeFolderPlayer player{theme.path()};
    CaptureSoundPlayer sounds{player, settings};
};

} // namespace

TEST_F(CaptureSoundsTest, EachSoundPlaysOnlyWhenItsSettingAllows)
{
    // "message" is the fallback of Start and Stop, "camera-shutter" that of Shutter. All three
    // have something to play, so silence can only come from a setting.
    addThemeSound(QStringLiteral("message"));
    addThemeSound(QStringLiteral("camera-shutter"));
    // Start and Stop follow the first switch alone and the shutter the second alone; the two mixed
    // rows would fail if the switches were swapped.
    const struct {
        bool playSounds;
        bool screenshotSounds;
        bool startAndStopPlay;
        bool shutterPlays;
    } rows[] = {
        {true, true, true, true},
        {false, true, false, true},
        {true, false, true, false},
        {false, false, false, false},
    };
    for (const auto& row : rows) {
        settings.setPlaySounds(row.playSounds);
        settings.setPlayScreenshotSounds(row.screenshotSounds);
        for (CaptureSound sound : {CaptureSound::Start, CaptureSound::Stop, CaptureSound::Shutter}) {
            player.calls.clear();
            sounds.play(sound);
            const bool expected = sound == CaptureSound::Shutter ? row.shutterPlays : row.startAndStopPlay;
            // Only play lines count, because a first play also records its loads and a repeated
            // one a stop.
            EXPECT_EQ(!player.calls.filter(QStringLiteral("play ")).isEmpty(), expected)
                << int(sound) << " with playSounds " << row.playSounds << ", screenshot sounds "
                << row.screenshotSounds;
        }
    }
}

TEST_F(CaptureSoundsTest, TickPopAndMorseHaveTheirSourcesPlayAtTheirVolumeWhateverTheCaptureSettings)
{
    settings.setPlaySounds(false);
    settings.setPlayScreenshotSounds(false);
    player.filesLoad = false;
    // With no theme file and files refused, each attempt fails and the whole chain shows: theme
    // names first, the bundled file last. The exact comparison also rules out a play or stop after
    // the last failure.
    const struct {
        CaptureSound sound;
        QStringList tries;
    } rows[] = {
        {CaptureSound::Tink, {QStringLiteral("load audio-volume-change"), QStringLiteral("load file tink.wav")}},
        {CaptureSound::Pop,
         {QStringLiteral("load message-new-instant"), QStringLiteral("load message"), QStringLiteral("load file pop.wav")}},
        {CaptureSound::Morse, {QStringLiteral("load bell"), QStringLiteral("load file morse.wav")}},
    };
    for (const auto& row : rows) {
        player.calls.clear();
        sounds.play(row.sound, 0.25);
        EXPECT_EQ(player.calls, row.tries) << int(row.sound);
    }

    // Only the bundled files load: each plays its own, at the volume asked for.
    player.filesLoad = true;
    // The failed tries above must not be remembered, or the bundled files would not be found now.
    player.calls.clear();
    sounds.play(CaptureSound::Tink, 0.25);
    sounds.play(CaptureSound::Tink, 0.25);
    sounds.play(CaptureSound::Morse);
    EXPECT_EQ(player.calls.filter(QStringLiteral("play ")),
              (QStringList{QStringLiteral("play file tink.wav on 4"), QStringLiteral("play file tink.wav on 4"),
                           QStringLiteral("play file morse.wav on 6")}));
    // Three entries although the list was never cleared: the loop above found no source and so
    // never reached a play. Morse was given no volume and gets 1.0.
    EXPECT_EQ(player.volumes, (QList<double>{0.25, 0.25, 1.0}));
    EXPECT_TRUE(player.calls.contains(QStringLiteral("stop 4")));
}

TEST_F(CaptureSoundsTest, APlayRestartsTheSameSoundAndACachedFallbackIsNeverReplacedByThePrimary)
{
    addThemeSound(QStringLiteral("message"));
    sounds.play(CaptureSound::Start);
    // The primary appears later: the cached fallback stays.
    addThemeSound(QStringLiteral("device-added"));
    sounds.play(CaptureSound::Start);
    // The second play adds a stop and a play but no load, even though "device-added" would load by
    // now.
    EXPECT_EQ(player.calls, (QStringList{QStringLiteral("load device-added"), QStringLiteral("load message"),
                                         QStringLiteral("play message on 1"), QStringLiteral("stop 1"),
                                         QStringLiteral("play message on 1")}));

    // Another sound has its own channel and its own source.
    player.calls.clear();
    sounds.play(CaptureSound::Stop);
    sounds.play(CaptureSound::Stop);
    // "message" is loaded again although Start already uses it: the chosen source is remembered
    // for each sound, not for each name.
    EXPECT_EQ(player.calls, (QStringList{QStringLiteral("load complete"), QStringLiteral("load message"),
                                         QStringLiteral("play message on 2"), QStringLiteral("stop 2"),
                                         QStringLiteral("play message on 2")}));
}

TEST_F(CaptureSoundsTest, WithoutAnySourceEveryPlayTriesAllThreeAndWithOnlyTheBundledOneItPlaysThat)
{
    player.filesLoad = false;
    sounds.play(CaptureSound::Shutter);
    sounds.play(CaptureSound::Shutter);
    const QStringList tries{QStringLiteral("load screen-capture"), QStringLiteral("load camera-shutter"),
                            QStringLiteral("load file shutter.wav")};
    // The same three loads twice: finding nothing is not cached, so a source that turns up later
    // gets its chance.
    EXPECT_EQ(player.calls, tries + tries);

    player.filesLoad = true;
    player.calls.clear();
    sounds.play(CaptureSound::Shutter);
    EXPECT_EQ(player.calls, tries + QStringList{QStringLiteral("play file shutter.wav on 3")});
    // The bundled sound was copied out for the server, as shipped.
    const QString copy = CaptureSoundPlayer::bundledFile(CaptureSound::Shutter);
    QFile bundled(QStringLiteral(":/sounds/shutter.wav"));
    ASSERT_TRUE(bundled.open(QIODevice::ReadOnly));
    EXPECT_EQ(nuvaro::test::fileContents(copy), bundled.readAll());
}

namespace {

// The peak of what reaches the null sink's monitor in the 1.5 s of audio
// after `play` (counted in samples received, so a slow machine only waits
// longer); -1 when the recorder delivers nothing.
int monitorPeak(const QByteArray& server, const std::function<void()>& play)
{
    QProcess recorder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the recorder's process alone; the test's own environment stays as it is.
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server));
    recorder.setProcessEnvironment(env);
    // Raw 16-bit mono has no header and two bytes to a sample, so the number of bytes received
    // tells the length of the audio.
    recorder.start(QStringLiteral("parec"), {QStringLiteral("--device=sys.monitor"), QStringLiteral("--raw"),
                                             QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                                             QStringLiteral("--rate=44100"), QStringLiteral("--latency-msec=20")});
    if (!recorder.waitForStarted(5000))
        return -1;
    // Audio flows once the recorder is connected.
    QDeadlineTimer connected(15000);
    while (recorder.bytesAvailable() == 0 && !connected.hasExpired())
        recorder.waitForReadyRead(100);
    if (recorder.bytesAvailable() == 0)
        return -1;
    // Drops what was heard while connecting, so the measured stretch begins with the call of
    // `play`.
    recorder.readAll();
    play();
    QByteArray pcm;
    // 44100 samples of 2 bytes for 1.5 s make 132300 bytes.
    const qsizetype wanted = 44100 * 2 * 3 / 2;
    QDeadlineTimer deadline(20000);
    while (pcm.size() < wanted && !deadline.hasExpired()) {
        recorder.waitForReadyRead(100);
        pcm += recorder.readAll();
    }
    // The recorder has no end of its own; waiting after the kill lets it finish before its
    // QProcess is destroyed.
    recorder.kill();
    recorder.waitForFinished(5000);
    int peak = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        // The low byte comes first, and the quint8 casts keep a negative char from spreading its
        // sign over the high byte. Bytes 0x18 0xFC give 0xFC18, which is -1000 and counts as a
        // peak of 1000. The int cast in the next step lets -32768 become 32768, which a qint16
        // can't hold.
        const qint16 sample = qint16(quint8(pcm[i]) | (quint8(pcm[i + 1]) << 8));
        peak = std::max(peak, std::abs(int(sample)));
    }
    // A recording cut short is a failure, not silence, so the check for silence can't pass on
    // missing audio.
    return pcm.size() < wanted ? -1 : peak;
}

} // namespace

TEST(CaptureSoundsPlayback, TheThreeSoundsReachPulseAudio)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    // Has to come before the system player is created, since PulseAudio clients take their server
    // from this variable.
    qputenv("PULSE_SERVER", pulse.server());
    const std::unique_ptr<SoundPlayer> system = SoundPlayer::createSystem();
    // The freedesktop theme has the shutter's primary sound.
    EXPECT_TRUE(system->load(SoundSource::themeSound(QStringLiteral("screen-capture"))));
    EXPECT_FALSE(system->load(SoundSource::themeSound(QStringLiteral("no-such-sound-anywhere"))));
    const QString bundled = CaptureSoundPlayer::bundledFile(CaptureSound::Start);
    ASSERT_FALSE(bundled.isEmpty());
    EXPECT_TRUE(system->load(SoundSource::file(bundled)));

    QTemporaryDir store;
    Defaults defaults(store.filePath(QStringLiteral("standard.json")));
    CaptureSettings settings(defaults, LoginItem(QStringLiteral("com.example.sounds"), QStringLiteral("/bin/true")));
    CaptureSoundPlayer sounds(*system, settings);
    // No setting has been changed on the empty store, so this also shows that the sounds are on by
    // default. The limit of 1000 is about 3 % of full scale.
    for (CaptureSound sound : {CaptureSound::Shutter, CaptureSound::Start, CaptureSound::Stop})
        EXPECT_GT(monitorPeak(pulse.server(), [&] { sounds.play(sound); }), 1000) << int(sound);
    // The bundled file plays too.
    EXPECT_GT(monitorPeak(pulse.server(), [&] { system->play(SoundSource::file(bundled), 9); }), 1000);
    // Switched off: silence.
    settings.setPlayScreenshotSounds(false);
    const int quiet = monitorPeak(pulse.server(), [&] { sounds.play(CaptureSound::Shutter); });
    // Zero or more means the recorder did deliver its 1.5 s; only then does the low peak below
    // mean silence.
    EXPECT_GE(quiet, 0);
    EXPECT_LT(quiet, 50);
}

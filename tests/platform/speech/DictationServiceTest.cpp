// The dictation service on a display of the test's own with openbox, typing
// into another process's window, listening to a PulseAudio server of the
// test's own.
#include "platform/speech/DictationService.h"

#include "platform/input/InputInjector.h"
#include "platform/input/WindowControl.h"
#include "support/PrivatePulse.h"
#include "support/SpeechFixture.h"
#include "support/TestXClient.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using nuvaro::platform::input::InputInjector;
using nuvaro::platform::input::WindowControl;
using nuvaro::platform::speech::DictationService;
using nuvaro::platform::speech::SpeechError;
using nuvaro::platform::speech::SpeechHypothesis;
using nuvaro::test::TestXClient;

namespace {

// A failed assertion leaves this helper but not the calling test. The folder must exist already,
// and the file is closed on return, so its bytes can be read by then.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Lays out desktop entries in a home and a system data folder, points the XDG variables at them
// before the first lookup, and then asks for names by window class and by process and window.
TEST(DictationService, NamesTheApplicationByItsDesktopEntryElseItsClass)
{
    QTemporaryDir home, system;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_DIRS", system.path().toUtf8());
    // Creates "applications" along with "sub"; the entry in the subfolder shows that the search
    // goes below the top level.
    QDir(home.path()).mkpath(QStringLiteral("applications/sub"));
    QDir(system.path()).mkpath(QStringLiteral("applications"));
    // The file name doesn't match "gedit", so StartupWMClass has to, whatever the case of its
    // letters. The German name comes first and must not be taken for the plain one.
    writeFile(home.filePath(QStringLiteral("applications/org.example.Editor.desktop")),
              "[Desktop Entry]\nType=Application\nName[de]=Texteditor\nName=Text Editor\nStartupWMClass=GEdit\n");
    // With no StartupWMClass, the file name "calc" is matched against the class "Calc", again
    // ignoring case. The name in the action's group must not replace the entry's own.
    writeFile(home.filePath(QStringLiteral("applications/sub/calc.desktop")),
              "[Desktop Entry]\nName=Calculator\n[Desktop Action new]\nName=New Window\n");
    // Only an action names it: no entry name.
    writeFile(system.filePath(QStringLiteral("applications/viewer.desktop")),
              "[Desktop Entry]\nType=Application\n[Desktop Action open]\nName=Viewer\n");
    // The control character and the tab between the words have to come out as a single space.
    writeFile(system.filePath(QStringLiteral("applications/term.desktop")),
              "[Desktop Entry]\nName=Terminal\x01\tBell\nStartupWMClass=term\n");

    // The last rows use classes that have no entry, so the class itself is tidied up. A line break
    // becomes a space, a direction override is dropped, and a class with nothing printable left
    // becomes "app". A class of 200 letters is cut to 59 and an ellipsis, 60 characters in all.
    const struct {
        QString windowClass;
        QString name;
    } cases[] = {
        {QStringLiteral("gedit"), QStringLiteral("Text Editor")},
        {QStringLiteral("Calc"), QStringLiteral("Calculator")},
        {QStringLiteral("viewer"), QStringLiteral("viewer")},
        {QStringLiteral("term"), QStringLiteral("Terminal Bell")},
        {QStringLiteral("Unknown"), QStringLiteral("Unknown")},
        {QString(), QStringLiteral("app")},
        {QStringLiteral("\x01\x02"), QStringLiteral("app")},
        {QStringLiteral("Odd\nName"), QStringLiteral("Odd Name")},
        {QStringLiteral("Bidi\u202Eevil"), QStringLiteral("Bidievil")},
        {QString(200, QLatin1Char('x')), QString(59, QLatin1Char('x')) + QChar(0x2026)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictationService::applicationNameForClass(c.windowClass), c.name) << c.windowClass.toStdString();

    // The test's own process is known by its pid, even with no window given.
    EXPECT_EQ(DictationService::applicationName(QCoreApplication::applicationPid(), 0), QStringLiteral("Nuvaro"));
    TestXClient client;
    ASSERT_NE(client.window(), 0u);
    EXPECT_EQ(DictationService::applicationName(client.pid(), client.window()), QStringLiteral("TestClient"));
    // Another process without a window offers no class to go by, so the fallback name is used.
    EXPECT_EQ(DictationService::applicationName(client.pid(), 0), QStringLiteral("app"));
}

TEST(DictationService, StartsNothingWhereItCannotServe)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.addMicrophone());
    TestXClient client;
    ASSERT_NE(client.window(), 0u);
    InputInjector input;
    int loads = 0;
    DictationService::Options options;
    options.server.address = pulse.server();
    // Counts its calls and fails every time. It refers to `loads`, which is declared before the
    // service and so outlives it.
    options.loadRecognizer = [&loads] {
        ++loads;
        return nuvaro::platform::Result<std::unique_ptr<nuvaro::platform::speech::SpeechRecognizer>, SpeechError>(
            SpeechError(SpeechError::Kind::ModelMissing));
    };
    DictationService service(input, options);
    QSignalSpy running(&service, &DictationService::runningChanged);

    // A window that is gone.
    EXPECT_EQ(service.toggle(client.pid(), 0x7ffffff), std::nullopt);
    EXPECT_EQ(service.lastError(), QStringLiteral("the window is gone"));
    // No model.
    EXPECT_EQ(service.toggle(client.pid(), client.window()), std::nullopt);
    EXPECT_EQ(service.lastError(), QStringLiteral("The speech model isn't installed."));
    // Two attempts but one load: the attempt on the missing window was turned down before the
    // loader was called.
    EXPECT_EQ(loads, 1);

    // No sound server: the model loaded is kept for the next time.
    options.server.address = pulse.deadServer();
    options.loadRecognizer = [&loads] {
        ++loads;
        return nuvaro::platform::speech::SpeechRecognizer::load();
    };
    DictationService deaf(input, options);
    EXPECT_EQ(deaf.toggle(client.pid(), client.window()), std::nullopt);
    EXPECT_FALSE(deaf.lastError().isEmpty());
    EXPECT_EQ(deaf.toggle(client.pid(), client.window()), std::nullopt);
    // The counter stood at 1, so the two attempts on `deaf` loaded one model between them; the
    // second used the recogniser kept from the first.
    EXPECT_EQ(loads, 2);

    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(deaf.isRunning());
    // This spy watches `service` alone; its two refused attempts must not look like a start
    // followed by an end.
    EXPECT_EQ(running.count(), 0);
}

TEST(DictationService, StoppingMidSentenceTypesTheWordsHeardSoFar)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.addMicrophone());
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    // The sentence has no pause, so the recogniser gets no silence to end the utterance by, and
    // stop() comes in the middle of it.
    ASSERT_EQ(nuvaro::test::writeSpeechWav(
                  speech, QStringLiteral("this is a long sentence that goes on and on without a single pause in it")),
              QString());
    TestXClient client;
    ASSERT_NE(client.window(), 0u);
    InputInjector input;
    DictationService::Options options;
    options.server.address = pulse.server();
    DictationService service(input, options);
    std::vector<SpeechHypothesis> heard;
    QObject::connect(&service, &DictationService::hypothesis,
                     [&heard](const SpeechHypothesis& h) { heard.push_back(h); });
    QSignalSpy running(&service, &DictationService::runningChanged);

    ASSERT_EQ(service.toggle(client.pid(), client.window()), QStringLiteral("TestClient"));
    // Taken once the session is listening, so the count includes the session's own recording
    // stream, and stopping has to lower it by one.
    const int listening = pulse.sourceOutputCount();
    const std::unique_ptr<QProcess> player = pulse.play(speech, "mic");
    ASSERT_TRUE(player);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 10000));
    // Guards the premise: had the utterance already ended, the final further down would not be the
    // work of stop().
    ASSERT_FALSE(heard.back().isFinal);

    service.stop();
    // Checked without a wait, so the recording stream must be gone by the time stop() returns. The
    // final text may come later, through the event loop.
    EXPECT_EQ(pulse.sourceOutputCount(), listening - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.back().isFinal; }, 5000));
    const QString text = heard.back().text;
    // Counts code points, not UTF-16 units, so a character stored as a surrogate pair counts as
    // one.
    EXPECT_EQ(client.waitForText(text.toUcs4().size()), text);
    // One change for the start and one for the stop.
    EXPECT_EQ(running.count(), 2);
    // Nothing more comes once stopped.
    const size_t count = heard.size();
    QTest::qWait(500);
    EXPECT_EQ(heard.size(), count);
}

TEST(DictationService, EndsWhenItsWindowIsGoneRatherThanTypeElsewhere)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.addMicrophone());
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(nuvaro::test::writeSpeechWav(speech, QStringLiteral("remind me to call the office")), QString());
    TestXClient other;
    ASSERT_NE(other.window(), 0u);
    // Held by pointer so that the client can be destroyed in the middle of the session. The other
    // client exists by then, ready to take the focus.
    auto target = std::make_unique<TestXClient>();
    ASSERT_NE(target->window(), 0u);
    InputInjector input;
    DictationService::Options options;
    options.server.address = pulse.server();
    DictationService service(input, options);
    QSignalSpy running(&service, &DictationService::runningChanged);

    ASSERT_TRUE(service.toggle(target->pid(), target->window()));
    const int listening = pulse.sourceOutputCount();
    // Goes before the speech is played, so whatever is recognised finds the session's window
    // already gone.
    target.reset();
    // The window manager gives the focus to the other window.
    const std::unique_ptr<QProcess> player = pulse.play(speech, "mic");
    ASSERT_TRUE(player);
    // Nothing here calls stop(): the session has to notice the loss and end by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isRunning(); }, 20000));
    EXPECT_EQ(running.count(), 2);
    EXPECT_EQ(pulse.sourceOutputCount(), listening - 1);
    // Leaves time for late keystrokes to arrive before concluding that the other window got none.
    QTest::qWait(300);
    EXPECT_TRUE(other.takeLines().filter(QStringLiteral("typed")).isEmpty());
}

// With the focus in another window, the words wait rather than land there;
// they are typed into the session's window once it has the focus again, and
// a session whose window stays away too long ends.
TEST(DictationService, TypesOnlyWhileItsWindowHasTheFocus)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.addMicrophone());
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(nuvaro::test::writeSpeechWav(speech, QStringLiteral("my alarm is set")), QString());
    TestXClient target;
    ASSERT_NE(target.window(), 0u);
    TestXClient other;
    ASSERT_NE(other.window(), 0u);
    InputInjector input;
    WindowControl windows;
    DictationService::Options options;
    options.server.address = pulse.server();
    // Longer than the waits of 20 s and 5 s below taken together, so being away cannot end this
    // first session.
    options.awayLimit = std::chrono::seconds(60);
    DictationService service(input, options);
    std::vector<SpeechHypothesis> heard;
    QObject::connect(&service, &DictationService::hypothesis,
                     [&heard](const SpeechHypothesis& h) { heard.push_back(h); });

    ASSERT_TRUE(service.toggle(target.pid(), target.window()));
    // The focus has to settle on the session's window first; otherwise a late activation could
    // undo the switch to the other window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.activeWindow() == target.window(); }, 5000));
    windows.activate(other.window());
    // Speech starts after the switch is complete, or its words could still be typed into the
    // target.
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.activeWindow() == other.window(); }, 5000));
    const std::unique_ptr<QProcess> player = pulse.play(speech, "mic");
    ASSERT_TRUE(player);
    // An utterance counted here has been heard and is being held back, so the empty windows
    // checked next mean waiting, not silence.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.waitingUtterances() > 0; }, 20000));
    EXPECT_TRUE(service.isRunning()) << "paused, not ended";
    EXPECT_TRUE(other.takeLines().filter(QStringLiteral("typed")).isEmpty());
    EXPECT_TRUE(target.takeLines().filter(QStringLiteral("typed")).isEmpty());

    windows.activate(target.window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty() && heard.back().isFinal; }, 5000));
    const QString text = heard.back().text;
    EXPECT_EQ(target.waitForText(text.toUcs4().size()), text);
    EXPECT_TRUE(other.takeLines().filter(QStringLiteral("typed")).isEmpty());
    // Ends this session before the next one starts on the same window and microphone.
    service.stop();

    // Away past the limit: the session ends by itself.
    options.awayLimit = std::chrono::milliseconds(500);
    DictationService brief(input, options);
    QSignalSpy running(&brief, &DictationService::runningChanged);
    ASSERT_TRUE(brief.toggle(target.pid(), target.window()));
    // The session must have had the focus before it is taken away, so that the 500 ms are measured
    // from a real loss.
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.activeWindow() == target.window(); }, 5000));
    windows.activate(other.window());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !brief.isRunning(); }, 5000));
    EXPECT_EQ(running.count(), 2);
}

// Dictation by hand, end to end: a fist bound to dictation over another
// application's window starts a session there, speech played into the
// test's own microphone is recognised and typed into that window, and a
// second fist stops it.
#include "ControlRig.h"
#include "hands/ClientWindows.h"
#include "platform/speech/DictationService.h"
#include "support/PrivatePulse.h"
#include "support/SpeechFixture.h"
#include "support/TestXClient.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using nuvaro::hands::HandActionKind;
using nuvaro::hands::HandControl;
using nuvaro::hands::testing::Rig;
using nuvaro::platform::speech::DictationService;
using nuvaro::platform::speech::SpeechHypothesis;
namespace gesture = nuvaro::hands::gesture;

// The gestures go straight to perform with their own points and times, so no camera takes part.
// Each step is judged from two sides: what the control shows and does, and how many recordings the
// test's sound server counts.
TEST(HandDictation, AFistStartsDictationInTheWindowAndASecondStopsIt)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.addMicrophone());
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    // An empty string means the file was written; on failure the returned text appears in the
    // test's output.
    ASSERT_EQ(nuvaro::test::writeSpeechWav(speech, QStringLiteral("please write a short note to my friend")), QString());

    Rig rig;
    rig.control->enable();
    rig.settings.setBindings({{0, {HandActionKind::dictation, {}}}});
    DictationService::Options options;
    options.server.address = pulse.server();
    // With the private server's address, the service records the test's microphone and not the one
    // of the machine running the test.
    DictationService service(rig.input, options);
    HandControl::useDictation(service);
    std::vector<SpeechHypothesis> heard;
    QObject::connect(&service, &DictationService::hypothesis,
                     [&heard](const SpeechHypothesis& h) { heard.push_back(h); });

    nuvaro::test::TestXClient client(nuvaro::hands::testing::geometry(100, 100, 400, 300));
    ASSERT_NE(client.window(), 0u);
    ASSERT_TRUE(nuvaro::hands::testing::shownAt(client, QPointF(300, 250)));
    client.takeLines();
    // The microphone itself records the sink behind it.
    const int idle = pulse.sourceOutputCount();
    ASSERT_GE(idle, 0);

    rig.control->perform(gesture::Count{0, QPointF(300, 250)}, 1.0);
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("Fist · Dictation · TestClient"));
    ASSERT_TRUE(service.isRunning()) << service.lastError().toStdString();
    EXPECT_EQ(pulse.sourceOutputCount(), idle + 1);

    const std::unique_ptr<QProcess> player = pulse.play(speech, "mic");
    ASSERT_TRUE(player);
    // Searches afresh on each call, because heard grows while events are processed and an iterator
    // kept from before could be invalid.
    const auto finalHeard = [&] {
        return std::find_if(heard.begin(), heard.end(), [](const SpeechHypothesis& h) { return h.isFinal; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return finalHeard() != heard.end(); }, 20000));
    const QString text = finalHeard()->text;
    EXPECT_FALSE(text.isEmpty());
    // Partials came first, while the words were spoken.
    EXPECT_FALSE(heard.front().isFinal);
    // The length is counted in code points, since a character outside the basic plane is two units
    // in a QString but is typed once.
    EXPECT_EQ(client.waitForText(text.toUcs4().size()), text);

    rig.control->perform(gesture::Count{0, QPointF(300, 250)}, 5.0);
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("Fist · Dictation · TestClient"));
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(pulse.sourceOutputCount(), idle);
    // This pointer is static while the service is local to the test, so it is cleared before the
    // service is destroyed.
    HandControl::dictationService = nullptr;
}

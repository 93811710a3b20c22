// The coordinator offscreen with a scripted agent: the wake sequence and
// its interruptions, the orb setting, Spatial Mode's attachment, routing
// and links. The greeting's token waits on a gate the test opens, so that a
// greeting can be caught in its waiting phase.
#include "assistant/coordinator/KovaAssistant.h"

#include "ScriptedAgent.h"
#include "assistant/KovaGreeting.h"
#include "assistant/experience/KovaExperience.h"
#include "assistant/panels/KovaOrbPanel.h"
#include "assistant/panels/KovaOrbView.h"
#include "overlays/StringForms.h"
#include "platform/desktop/HapticFeedback.h"
#include "support/RecordingHaptics.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"
#include "support/LogCapture.h"
#include "support/MotionAlwaysOn.h"

#include <QCoreApplication>
#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace std::chrono_literals;

namespace {

// Token requests held until the test opens the gate; then no token.
struct Gate {
    // Shared, because QPromise cannot be copied and both this list and the waiting coroutine hold
    // on to it.
    std::vector<std::shared_ptr<QPromise<std::optional<QString>>>> held;
    void open()
    {
        // The list is emptied before any promise finishes, so a request made by a resumed
        // coroutine lands in the new list and not in the one being walked. Opening with nothing
        // held does nothing.
        for (auto& promise : std::exchange(held, {})) {
            // The empty optional is itself the result. It must be added before finish(), or the
            // waiting co_await would have no result to return.
            promise->addResult(std::nullopt);
            promise->finish();
        }
    }
};

// Runs a KovaAssistant on a manual clock and scheduler, with its settings in a temporary file.
// Tests call wake(), open() and the like, let the event loop run through settle() or
// greetingEnds(), and then compare what the agent and the callbacks recorded.
class KovaAssistantTest : public ::testing::Test {
protected:
    KovaAssistantTest()
    {
        // The clock and the scheduler go in before the assistant is built, so that anything it
        // times from its construction on uses the manual ones.
        platform::Clock::setCurrent(&clock);
        platform::Scheduler::setCurrent(&scheduler);
        defaults = std::make_unique<platform::Defaults>(dir.filePath(QStringLiteral("defaults.json")));
        make();
    }
    ~KovaAssistantTest() override
    {
        // The assistant's callbacks write to voices, willListen and external, which are declared
        // after it and would otherwise be destroyed first. It also has to go while the manual
        // clock and scheduler are still current.
        assistant.reset();
        platform::Scheduler::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }
    // Builds a new assistant over the same agent and defaults, as a restart of the app would.
    // Recorded values such as voices and agent.mics are not cleared here, so a test that calls
    // this midway clears what it wants to count afresh.
    void make()
    {
        // Assigning the new one alone would construct it before the old one is destroyed, and two
        // assistants would share the agent for a moment.
        assistant.reset();
        Gate* gate = &this->gate;
        assistant = std::make_unique<KovaAssistant>(
            agent,
            [gate]() -> QCoro::Task<std::optional<QString>> {
                auto promise = std::make_shared<QPromise<std::optional<QString>>>();
                promise->start();
                // The captured gate is used only before the co_await. A lambda coroutine reads its
                // captures through the lambda object, which need not still exist when the
                // coroutine resumes.
                gate->held.push_back(promise);
                QFuture<std::optional<QString>> future = promise->future();
                // Suspends here until Gate::open() finishes the promise, which is what holds the
                // greeting in its waiting phase.
                const std::optional<QString> token = co_await future;
                co_return token;
            },
            defaults.get(), nullptr, &test::motionAlwaysOn());
        // The callbacks belong to the assistant object, so each call of make() has to set them
        // again.
        assistant->onSpaceVoice = [this](bool on) { voices.push_back(on); };
        assistant->onWillListen = [this] { ++willListen; };
        assistant->openExternal = [this](const QUrl& url) {
            external.push_back(url);
            return true;
        };
    }
    void settle()
    {
        // A resumed coroutine can queue further events, so one pass may not be enough. No pass
        // waits for time to go by: work that depends on a real delay is not covered.
        for (int i = 0; i < 8; ++i)
            QCoreApplication::processEvents();
    }
    // Lets the greeting's wait end (no token: nothing plays).
    void greetingEnds()
    {
        gate.open();
        settle();
    }
    // Tells whether the microphone was ever switched on since agent.mics was last cleared, not
    // whether it is on now.
    bool micStarted() const { return std::find(agent.mics.begin(), agent.mics.end(), true) != agent.mics.end(); }

    // The order of the members matters: the scheduler takes the clock's address, and the agent,
    // the gate and the defaults must outlive the assistant that uses them.
    platform::ManualClock clock;
    platform::ManualScheduler scheduler{&clock};
    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> defaults;
    test::ScriptedAgent agent;
    Gate gate;
    std::unique_ptr<KovaAssistant> assistant;
    std::vector<bool> voices;
    int willListen = 0;
    std::vector<QUrl> external;
    test::LogCapture log;
};

} // namespace

TEST_F(KovaAssistantTest, AWakeGreetsThenListens)
{
    assistant->wake();
    EXPECT_TRUE(assistant->isOpen());
    EXPECT_TRUE(assistant->isListening());
    EXPECT_TRUE(assistant->greetingActive());
    EXPECT_EQ(willListen, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("kova: wake")));
    // The assistant counts as listening from the wake on, but the microphone waits for the
    // greeting to end.
    EXPECT_FALSE(micStarted());
    // A second wake while greeting only pulses.
    const quint64 generation = assistant->wakeGeneration();
    assistant->wake();
    // An unchanged generation shows that the second wake did not start a new sequence.
    EXPECT_EQ(assistant->wakeGeneration(), generation);
    EXPECT_EQ(willListen, 1);

    greetingEnds();
    EXPECT_FALSE(assistant->greetingActive());
    EXPECT_TRUE(micStarted());
    EXPECT_EQ(voices, (std::vector<bool>{true}));
}

// Runs six cases: three interruptions, each with the token still outstanding and with the token
// already given. In both states the greeting's continuation runs after the interruption and must
// find that its wake is no longer wanted.
TEST_F(KovaAssistantTest, AnInterruptedWakeNeverStartsTheMicrophone)
{
    enum class Interruption { Close, Yield, ExitSpace };
    for (const bool ended : {false, true}) {
        for (const Interruption interruption : {Interruption::Close, Interruption::Yield, Interruption::ExitSpace}) {
            // The agent outlives make(), so a microphone start from an earlier case would
            // otherwise be counted in this one.
            agent.mics.clear();
            make();
            // exitSpace() interrupts something only if the wake happened in Spatial Mode, so the
            // mode is entered first.
            if (interruption == Interruption::ExitSpace)
                assistant->enterSpace({100, 100});
            assistant->wake();
            ASSERT_TRUE(assistant->greetingActive());
            if (ended) // the greeting is over, its continuation not yet run
                gate.open();
            switch (interruption) {
            case Interruption::Close: assistant->close(); break;
            case Interruption::Yield: assistant->yieldMicrophone(); break;
            case Interruption::ExitSpace: assistant->exitSpace(); break;
            }
            // If the gate is still shut, the token arrives only now, after the interruption. If it
            // was opened above, nothing is held any more and this just runs the pending
            // continuation.
            greetingEnds();
            // The message names the case: 2 followed by true is ExitSpace with the gate already
            // open.
            EXPECT_FALSE(micStarted()) << int(interruption) << ended;
            EXPECT_FALSE(assistant->greetingActive());
        }
    }
}

TEST_F(KovaAssistantTest, TheOrbSettingShowsHidesAndResumes)
{
    // With the setting off, the orb is on screen only while the assistant is open.
    EXPECT_FALSE(assistant->orbVisible());
    assistant->open(true);
    EXPECT_TRUE(assistant->orb().isVisible());
    assistant->close();
    EXPECT_FALSE(assistant->orb().isVisible());

    std::vector<bool> told;
    // Connected after the first open and close, which leave the setting alone; the list is to hold
    // changes of the setting only.
    QObject::connect(assistant.get(), &KovaAssistant::orbVisibleChanged, [&](bool v) { told.push_back(v); });
    assistant->setOrbVisible(true);
    EXPECT_EQ(defaults->boolean(KovaAssistant::kVisibleKey), true);
    EXPECT_TRUE(assistant->orb().isVisible());
    // Hidden while listening, then shown again: listening again.
    assistant->open(true);
    settle();
    ASSERT_TRUE(assistant->isListening());
    assistant->setOrbVisible(false);
    EXPECT_FALSE(assistant->isOpen());
    EXPECT_FALSE(assistant->orb().isVisible());
    // Cleared so that micStarted() below proves a fresh start and not the one from before the orb
    // was hidden.
    agent.mics.clear();
    assistant->setOrbVisible(true);
    settle();
    EXPECT_TRUE(assistant->isOpen());
    EXPECT_TRUE(micStarted());
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));

    // In Spatial Mode the orb stays until the mode is left (with the bar
    // closed, which would come back).
    assistant->close();
    assistant->enterSpace({50, 50});
    assistant->setOrbVisible(false);
    EXPECT_TRUE(assistant->orb().isVisible());
    assistant->exitSpace();
    EXPECT_FALSE(assistant->orb().isVisible());

    // The new assistant reads the same defaults, where the last change left the setting off.
    make();
    EXPECT_FALSE(assistant->orbVisible());
    defaults->setValue(KovaAssistant::kVisibleKey, true);
    // Construction only reads the setting; the orb itself appears when restore() is called.
    make();
    EXPECT_TRUE(assistant->orbVisible());
    EXPECT_FALSE(assistant->orb().isVisible());
    assistant->restore();
    EXPECT_TRUE(assistant->orb().isVisible());
}

TEST_F(KovaAssistantTest, SpatialModeKeepsTheFirstDesktopOrigin)
{
    assistant->orb().make();
    const QPointF desktop = assistant->orb().frame().topLeft();
    assistant->enterSpace({100, 200});
    EXPECT_EQ(assistant->orb().frame().topLeft(), QPointF(100, 200));
    EXPECT_EQ(assistant->orb().level(), 27);
    // Entering again while already in the mode moves the orb but must not take (100, 200) as the
    // desktop position, or exitSpace() would put the orb back there.
    assistant->enterSpace({300, 400});
    EXPECT_EQ(assistant->orb().frame().topLeft(), QPointF(300, 400));
    assistant->exitSpace();
    EXPECT_EQ(assistant->orb().frame().topLeft(), desktop);
    EXPECT_EQ(assistant->orb().level(), 3);
    EXPECT_EQ(assistant->experience().level(), 3);
    assistant->setOrbVisible(true);
    // Leaving a mode that was already left must neither hide the orb nor move it.
    assistant->exitSpace();
    EXPECT_TRUE(assistant->orb().isVisible());
    EXPECT_EQ(assistant->orb().frame().topLeft(), desktop);
}

TEST_F(KovaAssistantTest, WakesInSpatialModeAndReportsVoiceOnChangesOnly)
{
    int inputs = 0;
    // The sum tells the two kinds of call apart: 11 is one call with the flag set and one without,
    // while two calls of the same kind would give 2 or 20.
    assistant->spaceInput = [&](bool toggle) { inputs += toggle ? 10 : 1; };
    assistant->enterSpace({100, 100});
    assistant->open(true);
    assistant->toggle();
    EXPECT_EQ(inputs, 11);
    assistant->spaceInput = nullptr;
    assistant->wake();
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("kova: wake (spatial)")));
    // A wake in Spatial Mode greets and listens without opening the bar.
    EXPECT_FALSE(assistant->isOpen());
    greetingEnds();
    EXPECT_TRUE(micStarted());
    assistant->wake(); // listening: only a pulse
    assistant->toggleVoiceInSpace();
    settle();
    EXPECT_EQ(voices, (std::vector<bool>{true, false}));
    // The voice was already reported off, so leaving the mode must not add a second false.
    assistant->exitSpace();
    EXPECT_EQ(voices, (std::vector<bool>{true, false}));
}

TEST_F(KovaAssistantTest, RoutesToSpatialModeWhileItsTurnIsOpen)
{
    std::vector<KovaMessage> routed;
    assistant->onSpaceMessage = [&](const KovaMessage& m) { routed.push_back(m); };
    bool turnOpen = true;
    assistant->spaceTurnOpen = [&] { return turnOpen; };
    assistant->experience();
    agent.post(message::AgentState{QStringLiteral("thinking")});
    settle();
    EXPECT_EQ(routed.size(), 1u);
    // turnOpen stays true throughout, so it is the opened bar alone that keeps the second message
    // from being routed.
    assistant->open(false);
    agent.post(message::AgentState{QStringLiteral("thinking")});
    settle();
    EXPECT_EQ(routed.size(), 1u);
}

TEST_F(KovaAssistantTest, OpensOnlySafeLinksAndWebAppLinksInTheMainWindow)
{
    std::vector<QUrl> inMain;
    int leftSpace = 0;
    assistant->onOpenLinkInSpace = [&] { ++leftSpace; };
    QUrl webApp = KovaExperience::webAppRoot();
    webApp.setPath(QStringLiteral("/files"));
    const QUrl other(QStringLiteral("https://elsewhere.example/page"));

    // With no openInMain set yet, even a web app link goes to the external opener.
    assistant->openLink(webApp);
    EXPECT_EQ(external, (std::vector<QUrl>{webApp}));
    assistant->openInMain = [&](const QUrl& url) { inMain.push_back(url); };
    assistant->enterSpace({10, 10});
    assistant->openLink(webApp);
    assistant->openLink(other);
    EXPECT_EQ(inMain, (std::vector<QUrl>{webApp}));
    EXPECT_EQ(external, (std::vector<QUrl>{webApp, other}));
    // Both links opened in Spatial Mode count, wherever they ended up; the first one, opened
    // before enterSpace(), does not.
    EXPECT_EQ(leftSpace, 2);
    for (const char* refused : {"file:///etc/passwd", "steam://run/1", "x-scheme:thing"})
        assistant->openLink(QUrl(QString::fromLatin1(refused)));
    // The counts are the same as before the loop, so none of the three schemes got through to
    // either opener.
    EXPECT_EQ(external.size(), 2u);
    EXPECT_EQ(inMain.size(), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("kova: link not opened")));
}

TEST(KovaOrbPanel, ChoosesTheSavedOriginOnlyOnAScreen)
{
    const QRectF main(0, 0, 1920, 1080);
    // Begins where the main screen ends, so x = 2000 lies on this screen and on no other.
    const QRectF right(1920, 0, 1280, 1024);
    struct Case {
        std::optional<QPointF> saved;
        std::vector<QRectF> screens;
        std::optional<QRectF> main;
        QPointF expected;
    };
    // The fallback is the main screen's right edge less 64 and 24, so 1832 for a width of 1920.
    // With no screen at all a width of 800 is assumed, which gives 712. A saved x of 1900 is still
    // below 1920 and is kept.
    const std::vector<Case> cases{
        {QPointF(2000, 300), {main, right}, main, {2000, 300}},
        {QPointF(2000, 300), {main}, main, {1920 - 64 - 24, 24}}, // its screen was removed
        {QPointF(1900, 300), {main}, main, {1900, 300}},          // overlapping the edge
        {std::nullopt, {main}, main, {1920 - 64 - 24, 24}},
        {std::nullopt, {}, std::nullopt, {800 - 64 - 24, 24}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KovaOrbPanel::initialOrigin(c.saved, c.screens, c.main), c.expected);
}


TEST_F(KovaAssistantTest, TheOrbClicksDragsAndHides)
{
    test::RecordingHaptics haptics;
    platform::HapticFeedback::setCurrent(&haptics);
    KovaOrbPanel& orb = assistant->orb();
    orb.make();
    KovaOrbView& view = *orb.view();
    const QPointF start = orb.frame().topLeft();

    // 2.9 points is still a click: it opens the assistant.
    view.press({100, 100});
    // Just below the 3 points at which a press becomes a drag, so the release counts as a click
    // and the orb stays where it is.
    view.moveTo({102.9, 100});
    view.release();
    EXPECT_EQ(haptics.performed.size(), 1u);
    EXPECT_TRUE(assistant->isOpen());
    EXPECT_EQ(orb.frame().topLeft(), start);
    EXPECT_TRUE(view.isActive());

    // 3 points is a drag (down the screen: the origin goes down), saved.
    view.press({100, 100});
    view.moveTo({103, 100});
    // The offset is measured from the press at (100, 100): 10 across and 20 down. The frame's y
    // axis points up, so the origin moves by (10, -20).
    view.moveTo({110, 120});
    view.release();
    EXPECT_EQ(haptics.performed.size(), 1u);
    EXPECT_EQ(orb.frame().topLeft(), start + QPointF(10, -20));
    EXPECT_EQ(defaults->string(KovaOrbPanel::kOriginKey), overlays::pointString(start + QPointF(10, -20)));

    // In Spatial Mode a drag moves the orb but is not remembered.
    assistant->enterSpace({300, 300});
    view.press({0, 0});
    view.moveTo({5, 0});
    view.release();
    EXPECT_EQ(orb.frame().topLeft(), QPointF(305, 300));
    // The key still holds the desktop drag from above, and exitSpace() returns the orb to that
    // place.
    EXPECT_EQ(defaults->string(KovaOrbPanel::kOriginKey), overlays::pointString(start + QPointF(10, -20)));
    assistant->exitSpace();
    EXPECT_EQ(orb.frame().topLeft(), start + QPointF(10, -20));

    assistant->setOrbVisible(true);
    // The caller owns the menu. The setting was switched on just before, so that the Hide Orb
    // action has something to switch off.
    std::unique_ptr<QMenu> menu(orb.contextMenu());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Talk to Kova");
    EXPECT_EQ(menu->actions()[1]->text(), "Hide Orb");
    menu->actions()[1]->trigger();
    EXPECT_FALSE(assistant->orbVisible());
    EXPECT_FALSE(orb.isVisible());
    EXPECT_EQ(view.accessibleName(), "Kova assistant");
    // The recorder is a local object, so the global pointer to it is cleared before it goes out of
    // scope.
    platform::HapticFeedback::setCurrent(nullptr);

    // Rendered for a look.
    view.setActive(true);
    // 128 pixels at a scale of 2 cover 64 points, so pixel (64, 64), tested below, is the point
    // (32, 32).
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 40, 48));
    QPainter painter(&image);
    painter.scale(2, 2);
    // DrawChildren without DrawWindowBackground leaves the dark fill in place wherever the view
    // paints nothing.
    view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    const QString out = qEnvironmentVariable("NUVARO_RENDER_DIR");
    // The picture is saved only when the variable names a directory; the check below works without
    // it.
    if (!out.isEmpty())
        image.save(out + QStringLiteral("/orb.png"));
    // The fill has a red of 40, so a value above 200 must have been painted by the view.
    EXPECT_GT(qRed(image.pixel(64, 64)), 200);
}

// A token provider that answers at once (a coroutine lambda that never
// suspends), asked inside a signal's emission: the greeting's whole start
// runs within wake(), and the wake still goes on to listening once.
TEST_F(KovaAssistantTest, ATokenAnsweredAtOnceInsideASignalStillLeadsToListening)
{
    int asked = 0;
    assistant = std::make_unique<KovaAssistant>(
        agent,
        [&asked]() -> QCoro::Task<std::optional<QString>> {
            ++asked;
            co_return std::nullopt;
        },
        defaults.get(), nullptr, &test::motionAlwaysOn());
    QAction action;
    // The assistant is the connection's context object, so destroying it also ends the connection.
    QObject::connect(&action, &QAction::triggered, assistant.get(), [this] { assistant->wake(); });
    action.trigger();
    EXPECT_EQ(asked, 1);
    // The token has already been given, yet the greeting ends only once the event loop runs.
    EXPECT_TRUE(assistant->greetingActive());
    settle();
    EXPECT_FALSE(assistant->greetingActive());
    EXPECT_TRUE(micStarted());
    // And again, closed and woken inside the signal, then gone at once.
    assistant->close();
    action.trigger();
    // The assistant is destroyed with a greeting still under way, and settle() then runs whatever
    // events it left behind. The test passes if none of them touches the destroyed object.
    assistant.reset();
    settle();
}

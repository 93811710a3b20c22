// The input bar offscreen: keys through real key events, the field's growth
// with the panel's top edge kept, the status line, the live transcript and
// the microphone with its pulse on a ManualScheduler.
#include "assistant/panels/KovaBarPanel.h"
#include "assistant/panels/KovaStyle.h"

#include "PanelTestSupport.h"

#include "platform/Animator.h"
#include "platform/ManualScheduler.h"
#include "platform/desktop/ColorScheme.h"
#include "platform/desktop/ReduceMotion.h"
#include "support/MotionAlwaysOn.h"
#include "support/RecordingHaptics.h"
#include "support/TestEnvironment.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace std::chrono_literals;
using platform::ManualScheduler;
using platform::ReduceMotion;
using platform::Scheduler;

namespace {


// Each test gets a fresh bar whose callbacks only record, so a test can check how often and in
// what order they ran. Time moves only when a test advances the scheduler.
class KovaBar : public ::testing::Test {
protected:
    KovaBar()
    {
        // Made current before the bar is built, so that nothing the bar starts runs on another
        // scheduler.
        Scheduler::setCurrent(&scheduler);
        platform::ColorScheme::shared().setOverride(platform::ColorScheme::Scheme::Dark);
        bar = std::make_unique<KovaBarPanel>(&test::motionAlwaysOn());
        // Only the place and width are chosen here; the height is the one the panel worked out for
        // itself.
        bar->setFrame(QRectF(200, 500, 380, bar->frame().height()));
        bar->onSubmit = [this](const QString& text) { submitted.push_back(text); };
        bar->onEscape = [this] { ++escapes; };
        bar->onResize = [this] { ++resizes; };
        // Stores the number of haptics already played, not just the press, which lets a test tell
        // which of the two came first.
        bar->onMic = [this] { micPresses.push_back(haptics.performed.size()); };
        bar->orderFront();
        bar->field()->setFocus();
    }
    ~KovaBar() override
    {
        // The bar must go while the scheduler is still current. Left to the member destructors, it
        // would be destroyed after the line below had cleared it.
        bar.reset();
        Scheduler::setCurrent(nullptr);
    }
    // Y grows upwards, so the top edge is y plus height. To keep it still while the height
    // changes, the panel has to move its y by the same amount the other way.
    qreal top() const { return bar->frame().y() + bar->frame().height(); }
    // The height of an empty text, which is one line; the tests use it as their unit.
    qreal line() const { return KovaBarPanel::fieldHeight(QString(), KovaBarPanel::fieldFont()); }
    QColor fieldInk() const { return bar->field()->palette().color(QPalette::Text); }
    // Reads the animated opacity as it stands at the scheduler's present time, not the value last
    // set.
    double pulse() const
    {
        return platform::Animator::shared().presentationValue(bar->pulse(), "opacity").toDouble();
    }

    ManualScheduler scheduler;
    test::RecordingHaptics haptics;
    std::unique_ptr<KovaBarPanel> bar;
    std::vector<QString> submitted;
    // How many haptic patterns had played at each microphone press.
    std::vector<size_t> micPresses;
    int escapes = 0;
    int resizes = 0;
};

} // namespace

TEST_F(KovaBar, ReturnSubmitsModifiedReturnAddsALineAndEscapeEscapes)
{
    QPlainTextEdit* field = bar->field();
    // Return on an empty field still calls onSubmit, with an empty string. It is the first of the
    // two submissions counted at the end.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(submitted, std::vector<QString>{QString()});

    const qreal oneLine = bar->currentFieldHeight();
    const qreal panelHeight = bar->frame().height();
    const qreal topEdge = top();
    QTest::keyClicks(field, QStringLiteral("a"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("a\n"));
    // Typing "a" kept the one-line height, so only the added line caused a resize.
    EXPECT_EQ(resizes, 1);
    const qreal twoLines = bar->currentFieldHeight();
    // A further line adds about 2 less than the first one takes, so the height isn't a plain
    // multiple of line().
    EXPECT_NEAR(twoLines - oneLine, line() - 2, 1.0);
    // Insets of 10 above and below the row, which the 30-point microphone
    // holds open while the field is one line.
    EXPECT_EQ(panelHeight, 50);
    EXPECT_EQ(bar->frame().height(), twoLines + 20);
    EXPECT_EQ(top(), topEdge);
    QTest::keyClicks(field, QStringLiteral("b"));
    // Alt with the keypad's Enter adds a line just as Shift with Return does.
    QTest::keyClick(field, Qt::Key_Enter, Qt::AltModifier);
    QTest::keyClicks(field, QStringLiteral("c"));
    EXPECT_EQ(resizes, 2);

    // Plain Return sends the whole text and empties the field. The drop from three lines to one is
    // a single resize, the third.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(submitted.back(), QStringLiteral("a\nb\nc"));
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_EQ(bar->currentFieldHeight(), oneLine);
    EXPECT_EQ(bar->frame().height(), panelHeight);
    EXPECT_EQ(top(), topEdge);
    EXPECT_EQ(resizes, 3);

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    // Escape reaching the panel itself, outside the field.
    QTest::keyClick(bar.get(), Qt::Key_Escape);
    EXPECT_EQ(escapes, 2);
    EXPECT_EQ(submitted.size(), 2u);
}

TEST_F(KovaBar, TheFieldGrowsToSixLinesAndShrinksUnderAFixedTopEdge)
{
    const qreal oneLine = bar->currentFieldHeight();
    EXPECT_EQ(oneLine, line());
    const qreal topEdge = top();
    QTest::keyClicks(bar->field(), QStringLiteral("1"));
    // Six rounds after the "1" make seven lines.
    for (char c = '2'; c <= '7'; ++c) {
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(bar->field(), QString(QLatin1Char(c)));
    }
    // Seven lines stand six high (the highest the field goes); an eighth
    // grows nothing.
    EXPECT_EQ(bar->currentFieldHeight(), line() * 6);
    // All six added lines resize the bar, even the seventh. Six lines take about 6 × line() − 10,
    // since each after the first adds about line() − 2, so the seventh still gains the last 10 or
    // so up to the cap of 6 × line().
    EXPECT_EQ(resizes, 6);
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(bar->field(), QStringLiteral("8"));
    EXPECT_EQ(resizes, 6);
    EXPECT_EQ(top(), topEdge);
    // The widget's height is in whole pixels, so the fraction of the measured height is cut off.
    EXPECT_EQ(bar->field()->height(), int(line() * 6));

    // Typing over the selection replaces all eight lines in one edit, so the field falls from the
    // cap to one line with one resize.
    bar->field()->selectAll();
    QTest::keyClicks(bar->field(), QStringLiteral("x"));
    EXPECT_EQ(bar->currentFieldHeight(), oneLine);
    EXPECT_EQ(top(), topEdge);
    EXPECT_EQ(resizes, 7);
    // A change that keeps the height changes nothing and calls no onResize.
    QTest::keyClicks(bar->field(), QStringLiteral("yz"));
    EXPECT_EQ(resizes, 7);

    // A long line wraps like the text it measures.
    const QString words = QStringLiteral("word ").repeated(40);
    // 200 characters without a line feed: only wrapping can make this taller than one line.
    EXPECT_GT(KovaBarPanel::fieldHeight(words, KovaBarPanel::fieldFont()), oneLine);
    // A trailing line feed counts its empty line.
    EXPECT_EQ(KovaBarPanel::fieldHeight(QStringLiteral("a\n"), KovaBarPanel::fieldFont()),
              KovaBarPanel::fieldHeight(QStringLiteral("a\nb"), KovaBarPanel::fieldFont()));
}

TEST_F(KovaBar, TheStatusLineResizesOnlyWhenItAppearsOrGoes)
{
    const qreal bare = bar->frame().height();
    const qreal topEdge = top();
    bar->setStatus(QStringLiteral("Connecting\u2026"));
    // The resize comes from the line appearing, and it grows the panel downwards from its fixed
    // top edge.
    EXPECT_EQ(resizes, 1);
    EXPECT_TRUE(bar->statusLabel()->isVisibleTo(bar.get()));
    EXPECT_GT(bar->frame().height(), bare);
    EXPECT_EQ(top(), topEdge);
    // Neither a new text nor the same one again changes the height, so the count stays at 1.
    bar->setStatus(QStringLiteral("Listening"));
    bar->setStatus(QStringLiteral("Listening"));
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(bar->statusLabel()->fullText(), QStringLiteral("Listening"));
    // An empty status is still a line.
    bar->setStatus(QString());
    EXPECT_EQ(resizes, 1);
    EXPECT_TRUE(bar->statusLabel()->isVisibleTo(bar.get()));
    // Only nullopt takes the line away; the empty string above kept it. This is the second and
    // last resize, back to the bare height.
    bar->setStatus(std::nullopt);
    EXPECT_EQ(resizes, 2);
    EXPECT_FALSE(bar->statusLabel()->isVisibleTo(bar.get()));
    EXPECT_EQ(bar->frame().height(), bare);
    EXPECT_EQ(top(), topEdge);
}

TEST_F(KovaBar, TheTranscriptShowsInAnUntouchedFieldAndQuotedOnceTheUserTyped)
{
    QPlainTextEdit* field = bar->field();
    // Untouched: in the field, in the secondary colour; Return sends it.
    bar->setLiveTranscript(QStringLiteral("book a table"));
    EXPECT_TRUE(bar->showingTranscript());
    EXPECT_EQ(field->toPlainText(), QStringLiteral("book a table"));
    EXPECT_EQ(fieldInk(), labelColor(LabelRole::Secondary));
    EXPECT_FALSE(bar->statusLabel()->isVisibleTo(bar.get()));
    // Return sends the shown transcript as if it had been typed.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(submitted, std::vector<QString>{QStringLiteral("book a table")});
    bar->setLiveTranscript(std::nullopt);
    EXPECT_FALSE(bar->showingTranscript());

    // Typing into a shown transcript makes it ordinary text.
    bar->setLiveTranscript(QStringLiteral("remind me"));
    // The typed words land after the transcript, and the whole becomes the user's own text, in the
    // primary colour. From here a new transcript may no longer overwrite the field.
    QTest::keyClicks(field, QStringLiteral(" later"));
    EXPECT_FALSE(bar->showingTranscript());
    EXPECT_EQ(fieldInk(), labelColor(LabelRole::Primary));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("remind me later"));

    // With typed text, the transcript goes quoted into the status line and
    // the text stays.
    bar->setStatus(QStringLiteral("Listening"));
    bar->setLiveTranscript(QStringLiteral("and call Sam"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("remind me later"));
    EXPECT_EQ(bar->statusLabel()->fullText(), QStringLiteral("\u201Cand call Sam\u201D"));
    // The transcript only covered the status: once it is gone, "Listening" shows again without
    // being set anew.
    bar->setLiveTranscript(std::nullopt);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("remind me later"));
    EXPECT_EQ(bar->statusLabel()->fullText(), QStringLiteral("Listening"));
    test::renderPanel(bar.get(), QStringLiteral("bar-typed"));

    field->clear();
    bar->setStatus(QStringLiteral("Listening\u2026"));
    bar->setMicOn(true);
    bar->setLiveTranscript(QStringLiteral("what's on my calendar today"));
    test::renderPanel(bar.get(), QStringLiteral("bar-transcript"));
}

TEST_F(KovaBar, TheMicrophoneShowsItsStateAndPulsesByTheUsersVoice)
{
    QAbstractButton* mic = bar->mic();
    EXPECT_EQ(mic->accessibleName(), QStringLiteral("Talk to Kova"));
    EXPECT_EQ(mic->property("symbol").toString(), QStringLiteral("mic"));
    test::renderPanel(bar.get(), QStringLiteral("bar-empty"));
    // A count of 1 at the press means the haptic had already played; with the callback first it
    // would be 0.
    QTest::mouseClick(mic, Qt::LeftButton);
    // The haptic first, then the callback.
    EXPECT_EQ(micPresses, std::vector<size_t>{1});
    EXPECT_EQ(haptics.performed, std::vector{platform::HapticFeedback::Pattern::Generic});

    bar->setMicOn(true);
    EXPECT_EQ(mic->accessibleName(), QStringLiteral("Stop listening"));
    EXPECT_EQ(mic->property("symbol").toString(), QStringLiteral("mic.fill"));
    // Listening without speech, the pulse starts at 0.5, falls to half of that in 700 ms and is
    // back after 1.4 s. The tolerances below allow for stepping in frames.
    EXPECT_DOUBLE_EQ(pulse(), 0.5);
    scheduler.advance(700ms);
    EXPECT_NEAR(pulse(), 0.25, 0.02);
    scheduler.advance(700ms);
    EXPECT_NEAR(pulse(), 0.5, 0.02);

    // Speech restarts the pulse at once, brighter and faster: 0.9 down to 0.45 in 300 ms and back
    // by 600 ms. No time has passed before the first check, so the old pulse must not linger.
    bar->setUserSpeaking(true);
    EXPECT_DOUBLE_EQ(pulse(), 0.9);
    scheduler.advance(300ms);
    EXPECT_NEAR(pulse(), 0.45, 0.02);
    scheduler.advance(300ms);
    EXPECT_NEAR(pulse(), 0.9, 0.02);
    test::renderPanel(bar.get(), QStringLiteral("bar-listening"));

    // Switching the microphone off ends the pulse without a fade, although the user still counts
    // as speaking. The animation itself must be gone too, not just invisible.
    bar->setMicOn(false);
    EXPECT_EQ(pulse(), 0.0);
    EXPECT_FALSE(platform::Animator::shared().has(bar->pulse(), "pulse"));
}

// Doesn't use the fixture, because that builds its bar with motion always on. This one takes its
// setting from the desktop, with animations turned off before the ReduceMotion object is made.
TEST(KovaBarMotion, NoPulseUnderReduceMotion)
{
    ManualScheduler scheduler;
    Scheduler::setCurrent(&scheduler);
    ASSERT_TRUE(test::setDesktopAnimations(false));
    ReduceMotion desktop;
    if (!desktop.isBacked())
        GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    ASSERT_TRUE(desktop.isOn());
    {
        // The inner block destroys the bar before the scheduler is cleared.
        KovaBarPanel bar(&desktop);
        bar.setMicOn(true);
        // Microphone on and user speaking would give the strongest pulse. Here there is neither an
        // animation nor a steady glow, and the button's name alone still tells the state.
        bar.setUserSpeaking(true);
        EXPECT_FALSE(platform::Animator::shared().has(bar.pulse(), "pulse"));
        EXPECT_EQ(platform::Animator::shared().presentationValue(bar.pulse(), "opacity").toDouble(), 0.0);
        EXPECT_EQ(bar.mic()->accessibleName(), QStringLiteral("Stop listening"));
    }
    Scheduler::setCurrent(nullptr);
}

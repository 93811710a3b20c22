/*
 * Drives CaptureToast through show, replacement, click, delayed reveal and auto-hide. The toast's
 * timing runs on a ManualScheduler installed as the current one, so a timeout comes only when a
 * test advances it. Whether a window is really on screen is asked of the X server through XProbe,
 * which answers in real time and is therefore polled with waitFor. The two clocks are independent:
 * advancing the scheduler maps no window, and waiting moves no toast timer. Both the scheduler and
 * any excluder must be in place before the first show().
 */
#include "overlays/CaptureToast.h"
#include "overlays/HUDPanel.h"

#include "platform/ManualScheduler.h"
#include "platform/capture/CaptureExclusion.h"
#include "platform/overlay/Compositing.h"

#include "OverlayTestSupport.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/display/XProbe.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using nuvaro::overlays::CaptureToast;
using nuvaro::overlays::HUDPanel;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::CaptureExclusion;
using nuvaro::test::UrlCatcher;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;

namespace {

// The string is the suite name of the last test, which needs a compositor for its fades, so
// renaming one means renaming the other.
const nuvaro::test::DisplayForSuite kPicom("CaptureToastUnderPicom",
                                           {.compositor = nuvaro::test::picomCompositor()});

// Toast sequences run on a scheduler the test moves.
class ToastTest : public ::testing::Test {
protected:
    // Toasts are locals of the test bodies, so they are created after this and destroyed before
    // TearDown takes the scheduler away.
    void SetUp() override { Scheduler::setCurrent(&scheduler); }
    void TearDown() override { Scheduler::setCurrent(nullptr); }

    // A null panel counts as not shown, which lets a QPointer whose panel was deleted be polled
    // without a crash.
    bool isShown(HUDPanel* panel) { return panel && x.isViewable(static_cast<xcb_window_t>(panel->winId())); }
    // The middle of the toast on screen, in root coordinates.
    QPoint middleOf(HUDPanel* panel) { return panel->geometry().center(); }

    ManualScheduler scheduler;
    XProbe x;
};

} // namespace

TEST_F(ToastTest, AReplacementCancelsTheOldAutoHideAndAZeroSecondToastStays)
{
    CaptureToast toast;
    toast.show(QStringLiteral("Link copied · Click to open"), QStringLiteral("success"), {}, 2.0);
    HUDPanel* first = toast.panel();
    ASSERT_TRUE(first);
    EXPECT_TRUE(toast.isRevealed());
    EXPECT_TRUE(waitFor([&] { return isShown(first); }));
    // Spends half of the first toast's 2 s. If its timer outlived the replacement, the ten minutes
    // below would fire it and take the second toast away.
    scheduler.advance(1s);

    toast.show(QStringLiteral("Uploading to Drive…"), QStringLiteral("info"), {}, 0);
    HUDPanel* second = toast.panel();
    ASSERT_NE(second, first);
    // The first went at once, without a fade.
    EXPECT_TRUE(waitFor([&] { return !isShown(first) || first == nullptr; }));
    scheduler.advance(10min);
    EXPECT_EQ(toast.panel(), second);
    EXPECT_TRUE(isShown(second));
    EXPECT_EQ(toast.shownText(), QStringLiteral("Uploading to Drive…"));

    // A timed toast goes after its time, and its window with it.
    toast.show(QStringLiteral("Saved"), QStringLiteral("success"), {}, 1.5);
    // Held in a QPointer because the panel is deleted further down, and the pointer turning null
    // is how the test sees that.
    QPointer<HUDPanel> third = toast.panel();
    // 1.5 s is 1500 ms: the toast is still current at 1499 and gone at 1500.
    scheduler.advance(1499ms);
    EXPECT_EQ(toast.panel(), third.data());
    scheduler.advance(1ms);
    EXPECT_EQ(toast.panel(), nullptr);
    // panel() is already null here, but the old window has a short afterlife on the scheduler, so
    // its deletion is awaited separately.
    scheduler.advance(200ms);
    EXPECT_TRUE(waitFor([&] { return third.isNull(); }));
    // Nothing may stay queued, neither the replaced toast's timer nor anything left from the last
    // one's departure.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Zero, negative, NaN, infinite and absurdly large durations all mean "stay", while a duration
// under a millisecond still hides.
TEST_F(ToastTest, OddDurationsKeepTheToastOrHideItOnTime)
{
    struct Case {
        double seconds;
        bool hides;
    };
    const Case cases[] = {
        {0, false}, {-3, false}, {std::nan(""), false}, {INFINITY, false}, {1e300, false}, {0.0004, true}, {60, true},
    };
    CaptureToast toast;
    for (const Case& c : cases) {
        // One toast serves all rows: each show() replaces what the row before left standing.
        toast.show(QStringLiteral("Uploading to Drive…"), QStringLiteral("info"), {}, c.seconds);
        // Rows that should hide are advanced by their own length rounded up: 0.0004 s is 0.4 ms
        // and becomes 1 ms, 60 s becomes 60000 ms. All others get 400 days. The finite check comes
        // first and the limit of 100 keeps 1e300 out, as neither fits a qint64. The leading qint64
        // makes the whole product 64-bit, since 34,560,000,000 ms overflows an int.
        scheduler.advance(std::chrono::milliseconds(std::isfinite(c.seconds) && c.seconds > 0 && c.seconds < 100
                                                        ? qint64(std::ceil(c.seconds * 1000))
                                                        : qint64(1000) * 3600 * 24 * 400));
        EXPECT_EQ(toast.panel() == nullptr, c.hides) << c.seconds;
    }
}

TEST_F(ToastTest, AnExcluderThatShowsAToastOfItsOwnKeepsThatOnesTiming)
{
    CaptureToast toast;
    bool inner = false;
    // The nested show() asks the excluder again, so the flag must be set before it or the calls
    // would recurse without end.
    toast.setExcluder([&](std::uint32_t, std::function<void()> reveal) {
        reveal();
        if (!inner) {
            inner = true;
            toast.show(QStringLiteral("Recording failed"), QStringLiteral("error"), {}, 0);
        }
    });
    toast.show(QStringLiteral("Saved"), QStringLiteral("success"), {}, 1.0);
    EXPECT_EQ(toast.shownText(), QStringLiteral("Recording failed"));
    // The outer toast asked for 1 s, the inner one for no limit. If the outer show() armed its
    // timer after the excluder returned, the inner toast would be gone by now.
    scheduler.advance(5s);
    EXPECT_EQ(toast.shownText(), QStringLiteral("Recording failed"));
}

TEST_F(ToastTest, AClickOpensOnlyWebLinksAndAlwaysDismisses)
{
    UrlCatcher catcher(nuvaro::test::caughtSchemes());
    nuvaro::test::LogCapture log;
    struct Case {
        const char* url;
        bool opens;
    };
    // The last row has an accepted scheme but no host, so the scheme alone does not make a link
    // openable.
    const Case cases[] = {
        {"https://nuvaro.example/share/abc", true},
        {"http://nuvaro.example/share/abc", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:no-host", false},
    };
    CaptureToast toast;
    for (const Case& c : cases) {
        // The catcher is shared by all rows, so a link left from the row before would spoil the
        // comparison.
        catcher.opened.clear();
        toast.show(QStringLiteral("Link copied · Click to open"), QStringLiteral("success"), QUrl(QString::fromLatin1(c.url)));
        QPointer<HUDPanel> panel = toast.panel();
        // The click is sent to a point on the screen, so the window has to be mapped there first.
        ASSERT_TRUE(waitFor([&] { return isShown(panel); })) << c.url;
        x.click(middleOf(panel));
        // The scheduler has not moved since show(), so only the click can have dismissed the
        // toast.
        EXPECT_TRUE(waitFor([&] { return toast.panel() == nullptr; })) << c.url;
        EXPECT_EQ(catcher.opened, c.opens ? QList<QUrl>{QUrl(QString::fromLatin1(c.url))} : QList<QUrl>{}) << c.url;
        scheduler.advance(200ms);
        EXPECT_TRUE(waitFor([&] { return panel.isNull(); })) << c.url;
    }
    // The refused link is named by its scheme only.
    const QStringList lines = log.messages(QStringLiteral("app"));
    EXPECT_TRUE(lines.contains(QStringLiteral("toast: link not opened, scheme \"file\""))) << lines.join(u'\n').toStdString();
    // Searches all lines joined together, so the path may not turn up in a differently worded
    // message either.
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("passwd")));
}

TEST_F(ToastTest, WithAnExcluderTheToastStaysUnmappedUntilRevealed)
{
    UrlCatcher catcher(nuvaro::test::caughtSchemes());
    // Keeps each reveal instead of calling it, so the test decides when, and in which order, the
    // toasts may appear.
    std::vector<std::pair<std::uint32_t, std::function<void()>>> asked;
    CaptureToast toast;
    toast.setExcluder([&](std::uint32_t window, std::function<void()> reveal) { asked.emplace_back(window, reveal); });

    toast.show(QStringLiteral("Recording failed"), QStringLiteral("error"), QUrl(QStringLiteral("https://nuvaro.example/")));
    QPointer<HUDPanel> first = toast.panel();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, first->windowNumber());
    // By the time the excluder has been asked, the window is already registered as excluded,
    // before anything of it could be seen.
    EXPECT_TRUE(CaptureExclusion::shared().contains(asked[0].first));
    EXPECT_FALSE(toast.isRevealed());
    // That something does not appear cannot be polled for, so this gives the X server real time to
    // map the window wrongly.
    QTest::qWait(100);
    EXPECT_FALSE(isShown(first));
    // Nothing on screen to click: the click lands on the root window, and
    // a click that reaches the toast anyway opens nothing.
    x.click(middleOf(first));
    // Calls the handler directly, since no click can reach an unmapped window. An unrevealed toast
    // must neither open its link nor go away.
    toast.view()->onClick();
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_EQ(toast.panel(), first.data());

    // Replaced before its reveal came: the late reveal shows nothing.
    toast.show(QStringLiteral("Uploading to Drive…"), QStringLiteral("info"));
    ASSERT_EQ(asked.size(), 2u);
    // The stored reveal outlives the toast it was made for, so it must cope with that toast being
    // replaced and must not reveal the new one.
    asked[0].second();
    QTest::qWait(100);
    EXPECT_TRUE(first.isNull() || !isShown(first));
    EXPECT_FALSE(toast.isRevealed());
    EXPECT_FALSE(isShown(toast.panel()));

    asked[1].second();
    EXPECT_TRUE(toast.isRevealed());
    EXPECT_TRUE(waitFor([&] { return isShown(toast.panel()); }));
    // A second call of the same reveal changes nothing.
    asked[1].second();
    EXPECT_TRUE(toast.isRevealed());
}

TEST_F(ToastTest, TheWidthStopsAt380WithTheTextCut)
{
    CaptureToast toast;
    toast.show(QStringLiteral("Saved"), QStringLiteral("success"));
    const int shortWidth = toast.panel()->width();
    EXPECT_LT(shortWidth, 120);
    EXPECT_EQ(toast.shownText(), QStringLiteral("Saved"));
    // Top-right corner of the screen: 16 from the right, 12 from the top.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. On a screen 1280 wide starting at 0,
    // a toast 100 wide begins at 1279 + 1 - 16 - 100 = 1164 and ends 16 short of the edge.
    EXPECT_EQ(toast.panel()->geometry(), QRect(screen.right() + 1 - 16 - shortWidth, 12, shortWidth, 40));
    nuvaro::test::renderOverlay(toast.panel(), QStringLiteral("toast-success"));

    // The run of x alone is too wide, and the line break and the tags check that the text is
    // flattened and not read as markup.
    const QString longText = QStringLiteral("Upload failed: ") + QString(200, u'x') + QStringLiteral("\nsecond line <b>bold</b>");
    toast.show(longText, QStringLiteral("error"));
    EXPECT_EQ(toast.panel()->width(), CaptureToast::kMaxWidth);
    EXPECT_TRUE(toast.shownText().endsWith(QChar(0x2026)));
    EXPECT_FALSE(toast.shownText().contains(u'\n'));
    // Takes the last label found as the one with the text, so a label added to the view after it
    // would break this lookup.
    auto* label = toast.view()->findChildren<QLabel*>().last();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Measured in the label's own font: the text with its ellipsis must fit, or the label would
    // clip it a second time.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    nuvaro::test::renderOverlay(toast.panel(), QStringLiteral("toast-error-long"));

    toast.show(QStringLiteral("Uploading to Drive… <b>not bold</b>"), QStringLiteral("info"));
    nuvaro::test::renderOverlay(toast.panel(), QStringLiteral("toast-info"));
}

// Style names are case-sensitive, and an unknown or empty one gets the same look as "info".
TEST(CaptureToast, StylesMapToTheirSymbols)
{
    struct Case {
        const char* style;
        const char* symbol;
        QColor tint;
    };
    const Case cases[] = {
        {"success", "checkmark.circle.fill", QColor(48, 209, 88)},
        {"error", "exclamationmark.triangle.fill", QColor(255, 159, 10)},
        {"info", "arrow.up.circle", Qt::white},
        {"Success", "arrow.up.circle", Qt::white},
        {"", "arrow.up.circle", Qt::white},
    };
    for (const Case& c : cases) {
        const auto look = CaptureToast::lookOf(QString::fromLatin1(c.style));
        EXPECT_EQ(look.symbol, QString::fromLatin1(c.symbol)) << c.style;
        EXPECT_EQ(look.tint, c.tint) << c.style;
    }
}

TEST(CaptureToastUnderPicom, TheRevealFadesInOnTheScheduler)
{
    // There is no fixture here, so the scheduler is installed by hand, and the inner block
    // destroys the toast before it is removed.
    ManualScheduler scheduler;
    Scheduler::setCurrent(&scheduler);
    {
        CaptureToast toast;
        // The panel is expected to be composited and to start at alpha 0, so the compositor has to
        // be running before show().
        ASSERT_TRUE(waitFor([] { return nuvaro::platform::compositingManagerRunning(); }));
        toast.show(QStringLiteral("Link copied"), QStringLiteral("success"), {}, 3.0);
        EXPECT_TRUE(toast.panel()->isComposited());
        EXPECT_EQ(toast.panel()->alphaValue(), 0.0);
        scheduler.advance(200ms);
        EXPECT_EQ(toast.panel()->alphaValue(), 1.0);
        // 200 + 2800 ms is exactly the 3 s asked for, so the time counts from show() and not from
        // the end of the fade-in.
        scheduler.advance(2800ms);
        // Fading out: no longer the toast, still on screen for 0.2 s.
        QPointer<HUDPanel> leaving = toast.panel();
        EXPECT_EQ(leaving, nullptr);
    }
    Scheduler::setCurrent(nullptr);
}

// The moment between redirecting the top-level windows and the first grab
// that leaves some of them out: the windows repaint what was covered, and
// the first frame waits for that, not for the screen to stop changing.
#include "platform/capture/GrabSession.h"
#include "platform/capture/XcbSupport.h"

#include "support/PrivateDisplay.h"
#include "support/display/ColouredWindow.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;
using nuvaro::platform::capture::GrabSession;
using nuvaro::platform::media::VideoFrame;
using nuvaro::test::colouredWindow;
namespace xcb = nuvaro::platform::capture::xcb;

namespace {

// picom paints the windows into the Composite overlay window, over again
// whenever one of them changes.
const nuvaro::test::DisplayForSuite kPicom("GrabSessionUnderPicom", {.compositor = nuvaro::test::picomCompositor()});

// A window that never stops drawing, as a video or an animation does: a new
// colour every 15 ms.
class Blinking : public QWidget {
public:
    explicit Blinking(const QRect& geometry)
    {
        setGeometry(geometry);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_on = !m_on;
            update();
        });
        m_timer.start(15);
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_on ? Qt::yellow : Qt::blue); }

private:
    QTimer m_timer;
    bool m_on = false;
};

QColor pixel(const VideoFrame& frame, QPoint at)
{
    const std::uint8_t* p = frame.row(at.y()) + at.x() * 4;
    return QColor(p[2], p[1], p[0]);
}

void expectTheSettleEndsOnTheRepaintNotItsBound()
{
    // A still window partly under a panel that is left out, and beside them
    // one that keeps drawing.
    auto green = colouredWindow(Qt::green, {100, 100, 600, 400});
    auto panel = colouredWindow(Qt::red, {150, 150, 200, 150}, true);
    Blinking blinking({800, 100, 400, 300});
    for (QWidget* w : std::initializer_list<QWidget*>{green.get(), panel.get(), &blinking})
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(300);

    const std::uint32_t left = static_cast<std::uint32_t>(panel->winId());
    // Off this thread, which keeps painting our windows.
    auto work = std::async(std::launch::async, [left] {
        xcb::Connection connection;
        GrabSession session(connection);
        EXPECT_TRUE(session.redirectTopLevels());
        const GrabSession::Settled settled = session.settleRedirected();
        auto frame = session.grabRoot(QRect(0, 0, 1920, 1080), {left}, false);
        return std::make_pair(settled, frame.ok() ? frame.value() : VideoFrame());
    });
    while (work.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto [settled, frame] = work.get();

    EXPECT_EQ(settled, GrabSession::Settled::Repainted);
    // What the panel covered was repainted before the grab.
    ASSERT_TRUE(frame.isValid());
    EXPECT_EQ(pixel(frame, {250, 225}), QColor(Qt::green));
    EXPECT_EQ(pixel(frame, {650, 450}), QColor(Qt::green));
}

} // namespace

TEST(GrabSession, AWindowThatKeepsDrawingDoesNotHoldTheFirstFrameBack)
{
    expectTheSettleEndsOnTheRepaintNotItsBound();
}

TEST(GrabSessionUnderPicom, AWindowThatKeepsDrawingDoesNotHoldTheFirstFrameBack)
{
    expectTheSettleEndsOnTheRepaintNotItsBound();
}

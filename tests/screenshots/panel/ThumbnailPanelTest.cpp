/*
 * Puts the real thumbnail window on an X display and works it with injected pointer events, to
 * check where it appears, that a click leaves the focus with another window, and what a drag hands
 * over. Pointer sends the input from timers, Receiver plays another application and records its
 * drops, and Fixture owns the thumbnail and logs its callbacks. A test activates a Receiver, calls
 * Fixture::show(), scripts the pointer, then waits for the logged events. The expected positions
 * need a 1920 × 1080 screen.
 */
#include "screenshots/ScreenshotSession.h"
#include "screenshots/ScreenshotThumbnail.h"
#include "screenshots/ScreenshotThumbnailView.h"
#include "screenshots/ThumbnailPanel.h"

#include "platform/capture/ScreenRegistry.h"
#include "screenshots/ScreenshotFixtures.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <functional>
#include <memory>

using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::screenshots::ScreenshotSession;
using nuvaro::screenshots::ScreenshotThumbnail;
using nuvaro::screenshots::ThumbnailPanel;
using namespace nuvaro::test;

namespace {

// The pointer as a user moves it, through XTest on a connection of the
// test's own. Steps run from timers, so they go on while a drag runs its
// own event loop inside the application.
class Pointer {
public:
    Pointer() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Pointer() { xcb_disconnect(m_connection); }

    void moveTo(QPoint at) { fake(XCB_MOTION_NOTIFY, 0, at); }
    void press() { fake(XCB_BUTTON_PRESS, 1); }
    void release() { fake(XCB_BUTTON_RELEASE, 1); }

    // Runs the steps one after another, `gapMs` apart.
    void script(std::vector<std::function<void()>> steps, int gapMs = 60)
    {
        // Call it once per Pointer: each call adds a timeout connection, and two of them would run
        // two steps a tick. The first step runs after one gap, not at once, so three steps at 60
        // ms run at 60, 120 and 180 ms, and the tick at 240 ms stops the timer.
        m_steps = std::move(steps);
        m_next = 0;
        m_timer.setInterval(gapMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_next >= m_steps.size()) {
                m_timer.stop();
                return;
            }
            m_steps[m_next++]();
        });
        m_timer.start();
    }
    // True once the last step has been sent, which says nothing yet of how the application
    // answered; it is also true before script() is called.
    bool done() const { return m_next >= m_steps.size(); }

private:
    void fake(uint8_t type, uint8_t detail, QPoint at = {})
    {
        // Detail 0 makes a motion absolute, measured from the root window. A button event carries
        // no place of its own and lands wherever the last motion left the pointer.
        xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? m_root : XCB_NONE,
                            int16_t(at.x()), int16_t(at.y()), 0);
        xcb_flush(m_connection);
        // Waiting for a reply makes this a round trip: the server has handled the fake event when
        // the call returns. The reply is heap memory that the caller frees.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    QTimer m_timer;
    std::vector<std::function<void()>> m_steps;
    size_t m_next = 0;
};

// An ordinary application window that takes or refuses what is dropped on it.
class Receiver : public QWidget {
public:
    explicit Receiver(bool accepts) : m_accepts(accepts)
    {
        setAcceptDrops(true);
        setGeometry(200, 200, 500, 400);
        setWindowTitle(QStringLiteral("receiver"));
    }
    QList<QUrl> urls;
    QByteArray png;
    int drops = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (m_accepts)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (m_accepts)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override
    {
        ++drops;
        urls = event->mimeData()->urls();
        png = event->mimeData()->data(QStringLiteral("image/png"));
        event->acceptProposedAction();
    }

private:
    bool m_accepts;
};

struct Fixture {
    QTemporaryDir root;
    ScreenRegistry screens;
    ScreenshotThumbnail thumbnail;
    std::shared_ptr<ScreenshotSession> session;
    QStringList events;

    Fixture()
    {
        thumbnail.reduceMotion = [] { return true; };
        thumbnail.onOpen = [this](const auto&) { events.append(QStringLiteral("open")); };
        thumbnail.onDismiss = [this](const auto&) { events.append(QStringLiteral("dismiss")); };
    }

    // False when the picture cannot be written or reopened, when there is no primary screen, or
    // when the window is not exposed in time, so a test stops there instead of clicking at
    // nothing.
    bool show()
    {
        const QString path = root.filePath(QStringLiteral("Screenshot 1.png"));
        if (!writePng(path, {1920, 1080}))
            return false;
        session = ScreenshotSession::reopen(path, 1);
        if (!session || !screens.primary())
            return false;
        thumbnail.show(session, QImage(path), *screens.primary());
        return QTest::qWaitForWindowExposed(thumbnail.panel());
    }

    QPoint panelCentre() const { return thumbnail.panel()->geometry().center(); }
};

bool activate(QWidget& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

TEST(ThumbnailPanel, ShowsAndTakesClicksWithoutTakingTheFocus)
{
    Receiver active(true);
    ASSERT_TRUE(activate(active));
    Fixture fixture;
    ASSERT_TRUE(fixture.show());
    // In the bottom-right corner of the 1920 × 1080 screen.
    EXPECT_EQ(fixture.thumbnail.panel()->geometry(), QRect(1700, 947, 200, 113));
    // A focus change that must not happen gives no event to wait for, so a pause leaves time for
    // one to show.
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeWindow(), &active);
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty())
        QGuiApplication::primaryScreen()
            ->grabWindow(0, 1600, 900, 320, 180)
            .save(QString::fromLocal8Bit(out) + QStringLiteral("/thumbnail-panel.png"));

    Pointer pointer;
    // The panel at (1700, 947), 200 × 113, leaves 20 to the right and bottom edges, and its centre
    // is (1799, 1003).
    const QPoint centre = fixture.panelCentre();
    pointer.script({[&] { pointer.moveTo(centre); }, [&] { pointer.press(); }, [&] { pointer.release(); }});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.events.size() == 2; }, 5000));
    EXPECT_EQ(fixture.events, (QStringList{"open", "dismiss"}));
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeWindow(), &active);
}

TEST(ThumbnailPanel, ADropCarriesTheFileAndPictureAndARefusalBringsItBack)
{
    for (const bool accepts : {true, false}) {
        Receiver receiver(accepts);
        ASSERT_TRUE(activate(receiver));
        Fixture fixture;
        ASSERT_TRUE(fixture.show());

        Pointer pointer;
        const QPoint from = fixture.panelCentre();
        const QPoint to = receiver.geometry().center();
        std::vector<std::function<void()>> steps{[&] { pointer.moveTo(from); }, [&] { pointer.press(); }};
        // From (1799, 1003) to (449, 399), the path enters the receiver, which spans x 200 to 699,
        // between step 8 at x 719 and step 9 at x 584. `step` is captured by value, since the loop
        // variable is gone when the timer runs the step.
        for (int step = 1; step <= 10; ++step)
            steps.push_back([&, step] { pointer.moveTo(from + (to - from) * step / 10); });
        steps.push_back([&] { pointer.moveTo(to + QPoint(3, 3)); });
        steps.push_back([&] { pointer.release(); });
        pointer.script(std::move(steps));

        ASSERT_TRUE(QTest::qWaitFor([&] { return pointer.done(); }, 10000));
        if (accepts) {
            // Comparing the whole list also rules out an "open", which a press taken for a click
            // would add.
            ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.events == QStringList{"dismiss"}; }, 5000));
            EXPECT_EQ(receiver.drops, 1);
            ASSERT_EQ(receiver.urls.size(), 1);
            EXPECT_EQ(receiver.urls[0].toLocalFile(), fixture.session->file());
            // The drop has to carry the file's own bytes, not the picture encoded again.
            QFile file(fixture.session->file());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(receiver.png, file.readAll());
            EXPECT_EQ(fixture.thumbnail.panel(), nullptr);
        } else {
            // Back in place, opaque, and going 4 s later.
            ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.thumbnail.panel() &&
                                                     fixture.thumbnail.panel()->isVisible() &&
                                                     !fixture.thumbnail.view()->isDragging(); }, 5000));
            EXPECT_EQ(receiver.drops, 0);
            EXPECT_EQ(fixture.thumbnail.panel()->alphaValue(), 1.0);
            EXPECT_TRUE(fixture.thumbnail.isTimerRunning());
            EXPECT_TRUE(fixture.events.isEmpty());
        }
    }
}

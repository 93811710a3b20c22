// The one library window: made on demand, reused, torn down on close, and
// its place kept in the standard defaults.
#include "LibraryTestSupport.h"

#include "library/LibraryModel.h"
#include "library/LibraryWindowController.h"
#include "platform/Defaults.h"
#include "platform/ProcessMemory.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

namespace nuvaro::test {
namespace {

using library::LibraryWindowController;

// The main window's way: asked to close, it only hides.
class HidingWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override
    {
        hide();
        event->ignore();
    }
};

// Whether `first` comes before `second` among the top-level widgets, the
// order in which Qt asks its windows to close when the application quits.
bool comesBefore(const QWidget* first, const QWidget* second)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return windows.indexOf(first) < windows.indexOf(second);
}

class LibraryWindowControllerTest : public LibraryFixture {
public:
    void TearDown() override
    {
        if (LibraryWindowController* open = LibraryWindowController::current())
            open->window()->close();
        flushDeletes();
    }
    static void flushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    int listFetches() const { return int(drive->callsTo(QStringLiteral("drive_sync_list")).size()); }
};

TEST_F(LibraryWindowControllerTest, OneWindowMadeOnDemandReusedAndRebuiltAfterClosing)
{
    // Without a window an upload changes nothing.
    LibraryWindowController::recordingUploaded();
    EXPECT_FALSE(LibraryWindowController::current());

    LibraryWindowController::show(client);
    LibraryWindowController* first = LibraryWindowController::current();
    ASSERT_TRUE(first);
    QWidget* window = first->window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("My Recordings and Screenshots"));
    EXPECT_EQ(window->size(), QSize(1000, 780));
    EXPECT_EQ(window->minimumSize(), QSize(780, 640));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(first->model().isClosed());

    // A second request brings the same window forward with its first client.
    auto other = std::make_shared<capture::CaptureAPI>([] { return yieldLibraryToken(std::nullopt); },
                                                       service.baseUrl());
    LibraryWindowController::show(other);
    EXPECT_EQ(LibraryWindowController::current(), first);
    EXPECT_EQ(first->model().api(), client);

    QTest::qWait(200);
    const int before = listFetches();
    LibraryWindowController::recordingUploaded();
    EXPECT_TRUE(QTest::qWaitFor([&] { return listFetches() > before; }, 5000));

    // Closing discards everything; the next request starts anew.
    const int releases = nuvaro::platform::freeMemoryReleases();
    window->close();
    EXPECT_FALSE(LibraryWindowController::current());
    flushDeletes();
    // What its player and posters freed goes back to the system.
    QCoreApplication::processEvents();
    EXPECT_EQ(nuvaro::platform::freeMemoryReleases(), releases + 1);
    LibraryWindowController::recordingUploaded();
    LibraryWindowController::show(client);
    LibraryWindowController* second = LibraryWindowController::current();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->model().screenshot());
    EXPECT_FALSE(second->model().screenshotCount());
    EXPECT_FALSE(second->model().linkProgress());
}

TEST_F(LibraryWindowControllerTest, TheWindowComesBackWhereItWas)
{
    LibraryWindowController::show(client);
    QWidget* window = LibraryWindowController::current()->window();
    const QRect moved(140, 90, 900, 700);
    window->setGeometry(moved);
    QTest::qWait(50);
    window->close();
    flushDeletes();
    // What the next launch reads.
    platform::Defaults::standard().flush();
    ASSERT_TRUE(platform::Defaults::standard().data(LibraryWindowController::frameKey));

    LibraryWindowController::show(client);
    EXPECT_EQ(LibraryWindowController::current()->window()->geometry(), moved);

    // Never smaller than the least the layout needs.
    LibraryWindowController::current()->window()->resize(300, 200);
    EXPECT_EQ(LibraryWindowController::current()->window()->size(), QSize(780, 640));
}

TEST_F(LibraryWindowControllerTest, QuitEndsTheApplicationWithTheWindowOpen)
{
    // Qt keeps its windows in no set order: each order is made in turn.
    for (const bool mainFirst : {true, false}) {
        LibraryWindowController::show(client);
        QWidget* library = LibraryWindowController::current()->window();
        // Windows made until one lands where wanted (the others are kept
        // meanwhile, so that each try is a new place).
        std::vector<std::unique_ptr<HidingWindow>> tried;
        std::unique_ptr<HidingWindow> main;
        for (int tries = 0; tries < 200 && !main; ++tries) {
            auto candidate = std::make_unique<HidingWindow>();
            if (comesBefore(candidate.get(), library) == mainFirst)
                main = std::move(candidate);
            else
                tried.push_back(std::move(candidate));
        }
        tried.clear();
        ASSERT_TRUE(main) << "no window came " << (mainFirst ? "before" : "after") << " the library's";
        main->show();

        bool quitting = false;
        const QMetaObject::Connection watch =
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitting = true; });
        QTimer::singleShot(0, [] { platform::quitApplication(); });
        QTimer cutoff;
        cutoff.setSingleShot(true);
        QObject::connect(&cutoff, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        cutoff.start(5000);
        EXPECT_EQ(QCoreApplication::exec(), 0) << (mainFirst ? "main window first" : "library window first");
        EXPECT_TRUE(quitting);
        QObject::disconnect(watch);
        main.reset();
        if (LibraryWindowController* open = LibraryWindowController::current())
            open->window()->close();
        flushDeletes();
    }
}

} // namespace
} // namespace nuvaro::test

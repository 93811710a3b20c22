// The one library window: made on demand, reused, torn down on close, and
// its place kept in the standard defaults.
#include "LibraryTestSupport.h"

#include "library/LibraryModel.h"
#include "library/LibraryWindowController.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

namespace nuvaro::test {
namespace {

using library::LibraryWindowController;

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
    window->close();
    EXPECT_FALSE(LibraryWindowController::current());
    flushDeletes();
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

} // namespace
} // namespace nuvaro::test

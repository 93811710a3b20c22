// The strip of recording cells over the recordings model on the fake service.
#include "RecordingsModelSupport.h"

#include "library/RecordingsCell.h"
#include "library/RecordingsDragArea.h"
#include "library/RecordingsFormat.h"
#include "library/RecordingsStrip.h"

#include <QAccessible>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <set>

using namespace std::chrono_literals;

namespace nuvaro::test {
namespace {

using library::RecordingsCell;
using library::RecordingsStrip;

// Puts twenty recordings on the fake drive and checks the strip that shows them: which cells
// exist, when they ask for a poster, and how selecting, scrolling and clicking act on strip and
// model. The requests are caught in one list, in the order they came, instead of loading images.
// Tests that need a strip call makeStrip() after SetUp() has opened the model, and TearDown()
// drops the strip before the fixture's own cleanup. Single cells and placeholders are also tested
// alone, outside a strip.
class RecordingsStripTest : public RecordingsModelFixture {
public:
    void SetUp() override
    {
        RecordingsModelFixture::SetUp();
        for (int n = 1; n <= 20; ++n)
            ids.append(addRecording(QStringLiteral("Screen recording %1.mp4").arg(n)));
        model->setHoldSelection(true);
        open();
        // A fatal failure here makes googletest skip the test body, so the tests can rely on
        // twenty items.
        ASSERT_EQ(model->items().size(), 20);
    }
    void TearDown() override
    {
        strip.reset();
        RecordingsModelFixture::TearDown();
    }
    void makeStrip()
    {
        strip = std::make_unique<RecordingsStrip>(*model);
        strip->reduceMotion = [] { return true; };
        // Records the cache key instead of loading a poster. It is set before show() so that the
        // requests of the first cells are caught too.
        strip->requestThumbnail = [this](const library::RecordingsItem& item) { asked.push_back(item.cacheKey()); };
        strip->resize(640, RecordingsStrip::kHeight);
        strip->show();
        QCoreApplication::processEvents();
    }
    QScrollBar* bar() const { return strip->scrollArea()->horizontalScrollBar(); }
    // Looks the id up in the model's order, which decides where a cell stands, and not in ids,
    // which keeps the order of adding. Gives -1 for an unknown id.
    int indexOf(const QString& id) const
    {
        for (int index = 0; index < model->items().size(); ++index) {
            if (model->items()[index].id == id)
                return index;
        }
        return -1;
    }

    QStringList ids;
    std::vector<QString> asked;
    std::unique_ptr<RecordingsStrip> strip;
};

TEST_F(RecordingsStripTest, OnlyCellsInOrNearViewExistAndAskForPosters)
{
    makeStrip();
    EXPECT_EQ(strip->height(), RecordingsStrip::kHeight);
    const QList<RecordingsCell*> first = strip->cells();
    // Cells stand 176 + 12 = 188 apart, starting at 16: 16, 204, 392 and 580. The fourth begins
    // inside the width of 640, so at least four must exist.
    ASSERT_GE(first.size(), 4) << "the visible cells";
    ASSERT_LT(first.size(), 20) << "not the whole list";
    const std::set<QString> askedFirst(asked.begin(), asked.end());
    EXPECT_EQ(askedFirst.size(), asked.size()) << "one request per cell";
    for (RecordingsCell* cell : first) {
        EXPECT_TRUE(askedFirst.count(cell->item().cacheKey()));
        EXPECT_EQ(cell->pos(), RecordingsStrip::cellPosition(indexOf(cell->item().id)));
    }
    EXPECT_EQ(RecordingsStrip::cellPosition(1), QPoint(16 + 176 + 12, 14));

    // Scrolling to the end makes the cells there and drops the first ones.
    bar()->setValue(bar()->maximum());
    const QString last = model->items().last().id;
    ASSERT_TRUE(strip->cell(last));
    EXPECT_FALSE(strip->cell(model->items().first().id));
    EXPECT_EQ(asked.back(), strip->cell(last)->item().cacheKey());
    // Jumping to the end passes over cells in the middle without making them, so some posters have
    // not been asked for.
    EXPECT_LT(asked.size(), 20u);

    // New content gives a cell a new cache key, and it asks again.
    const size_t before = asked.size();
    ASSERT_TRUE(drive->replaceFileContent(last, QByteArray("new content")));
    reloadAndWait();
    // One more request, not one per cell: cells whose key stayed the same don't ask again.
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(asked.back(), strip->cell(last)->item().cacheKey());
    EXPECT_NE(asked.back(), model->items().last().id + QStringLiteral("_0"));
}

TEST_F(RecordingsStripTest, SelectingCentresTheCellAndClearingDoesNotScroll)
{
    makeStrip();
    ASSERT_EQ(bar()->value(), 0);
    const QString far = model->items()[12].id;
    model->select(far);
    // With cells 176 wide, index 12 starts at 16 + 12 * 188 = 2272 and has its centre at 2360.
    // Half the strip's width is 320, so the bar must stand at 2040.
    const int centre = RecordingsStrip::cellPosition(12).x() + RecordingsCell::kWidth / 2;
    EXPECT_EQ(bar()->value(), centre - strip->width() / 2);
    ASSERT_TRUE(strip->cell(far));
    EXPECT_TRUE(strip->cell(far)->isSelected());
    EXPECT_EQ(strip->cell(far)->selectionAmount(), 1.0) << "no animation with reduce motion on";

    const int at = bar()->value();
    model->deselect();
    EXPECT_EQ(bar()->value(), at);
    EXPECT_FALSE(strip->cell(far)->isSelected());

    // Near the end the strip scrolls as far as it goes.
    model->select(model->items().last().id);
    // Centring index 19 would need 16 + 19 * 188 + 88 - 320 = 3356, which is more than the bar
    // allows, so it stops at its maximum.
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // A classic wheel's notch down moves the row back by one step.
    QWidget* viewport = strip->scrollArea()->viewport();
    // No pixel delta and an angle delta of 120, one notch, are what a plain wheel sends. A
    // positive delta lowers the bar's value, so the test starts from the maximum, where there is
    // room to move back.
    QWheelEvent notch(QPointF(100, 50), viewport->mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &notch);
    EXPECT_EQ(bar()->value(), bar()->maximum() - RecordingsStrip::kWheelStep);
}

TEST_F(RecordingsStripTest, SelectionEasesInWithMotion)
{
    makeStrip();
    // The function is read when a selection changes, so replacing it after the strip was built
    // still takes effect.
    strip->reduceMotion = [] { return false; };
    const QString id = model->items()[1].id;
    model->select(id);
    RecordingsCell* cell = strip->cell(id);
    ASSERT_TRUE(cell);
    // Read before the event loop runs again, so the animation can't have finished yet.
    EXPECT_LT(cell->selectionAmount(), 1.0);
    EXPECT_TRUE(waitUntil([&] { return cell->selectionAmount() == 1.0; }, 2000));
}

TEST_F(RecordingsStripTest, ACellsBadgeLabelMenuAndActions)
{
    const library::RecordingsItem item = model->items().first();
    RecordingsCell cell(*model, item);
    cell.reduceMotion = [] { return true; };
    QImage poster(320, 180, QImage::Format_RGB32);
    poster.fill(Qt::darkCyan);

    // 3725 seconds are 1 * 3600 + 2 * 60 + 5, hence 1:02:05.
    cell.setValues(item, poster, 3725, false, false);
    EXPECT_EQ(cell.badgeText(), QStringLiteral("1:02:05"));
    // The interface is fetched once and read again after later setValues() calls, so it must
    // report the cell's present values. Qt owns it; don't delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&cell);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->childCount(), 0);
    const QString date = library::RecordingsFormat::date(item.created);
    EXPECT_EQ(accessible->text(QAccessible::Name),
              item.stem() + QStringLiteral(", 1 hour, 2 minutes, 5 seconds, ") + date);
    EXPECT_FALSE(accessible->state().selected);

    // Without a length the badge is empty and the accessible name leaves that part out, comma
    // included.
    cell.setValues(item, std::nullopt, std::nullopt, true, false);
    EXPECT_EQ(cell.badgeText(), QString());
    EXPECT_EQ(accessible->text(QAccessible::Name), item.stem() + QStringLiteral(", ") + date);
    EXPECT_TRUE(accessible->state().selected);

    // The menu: Rename off while the name saves, the link entries always on.
    const auto entries = [&] {
        QStringList shown;
        // A fresh menu for each call, so the entries show the model's state at that moment.
        std::unique_ptr<QMenu> menu = cell.menu();
        for (QAction* action : menu->actions())
            shown << (action->isSeparator() ? QStringLiteral("-")
                                            : action->text() + (action->isEnabled() ? "" : " (off)"));
        return shown;
    };
    EXPECT_EQ(entries(), (QStringList{"Rename", "-", "Copy Link", "Open on the Web"}));
    model->beginRename(item.id);
    model->setRenameText(QStringLiteral("Talk"));
    service.injectRpcFault(QStringLiteral("drive_sync_modify"), Fault::delayed(300ms));
    model->commitRename();
    EXPECT_EQ(entries(), (QStringList{"Rename (off)", "-", "Copy Link", "Open on the Web"}));
    ASSERT_TRUE(waitUntil([&] { return model->savingName().isEmpty(); }));

    // Choosing an entry and the accessibility actions call the model.
    std::unique_ptr<QMenu> menu = cell.menu();
    // The separator counts as an action, so Copy Link is at index 2.
    menu->actions()[2]->trigger();
    EXPECT_TRUE(model->resolvingLink().contains(item.id));
    ASSERT_TRUE(waitUntil([&] { return model->resolvingLink().isEmpty(); }));
    auto* actions = accessible->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(), "Rename", "Copy Link",
                                                   "Open on the Web"}));
    // Cleared first, so that the selection checked next comes from the press action.
    model->deselect();
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model->selectedID(), item.id);
    actions->doAction(QStringLiteral("Rename"));
    EXPECT_EQ(model->renamingID(), item.id);
}

TEST_F(RecordingsStripTest, OnlyThePosterTakesClicks)
{
    makeStrip();
    const QString id = model->items()[1].id;
    RecordingsCell* cell = strip->cell(id);
    ASSERT_TRUE(cell);
    // The title under the poster does nothing.
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(40, RecordingsCell::kPosterSize.height() + 12));
    EXPECT_FALSE(model->selectedID());
    // mouseClick() delivers to the widget it is given, so the poster's area is addressed directly,
    // with a point in that area's own coordinates.
    QTest::mouseClick(cell->dragArea(), Qt::LeftButton, {}, QPoint(80, 40));
    EXPECT_EQ(model->selectedID(), id);
}

TEST_F(RecordingsStripTest, ThePlaceholderPulsesOnlyWithMotion)
{
    library::RecordingsPlaceholder still;
    still.reduceMotion = [] { return true; };
    still.resize(176, 99);
    still.show();
    EXPECT_FALSE(still.pulse().isRunning());
    EXPECT_EQ(still.pulse().opacity(), 1.0);

    library::RecordingsPlaceholder moving;
    moving.reduceMotion = [] { return false; };
    moving.resize(176, 99);
    moving.show();
    EXPECT_TRUE(moving.pulse().isRunning());
    EXPECT_TRUE(waitUntil([&] { return moving.pulse().opacity() < 0.7; }, 2000));
    moving.hide();
    // Hiding must put the opacity back to full, or the placeholder would keep the faded value the
    // pulse had reached.
    EXPECT_EQ(moving.pulse().opacity(), 1.0);
}

} // namespace
} // namespace nuvaro::test

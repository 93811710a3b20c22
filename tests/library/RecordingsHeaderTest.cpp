// The recording header over the recordings model on the fake service.
#include "RecordingsModelSupport.h"

#include "library/LibraryHeaderRow.h"
#include "library/LibrarySpinner.h"
#include "library/RecordingsFormat.h"
#include "library/RecordingsHeader.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace nuvaro::test {
namespace {

using library::RecordingsHeader;
using library::RecordingsHeaderState;

// Tests the header's state without widgets or a model: of() works it out from plain values. A
// rename, and its error, count only when the renaming id is this header's own, as the row with
// another recording shows.
TEST(RecordingsHeaderState, FollowsRenamingSavingAndLinkLookups)
{
    const QString id = QStringLiteral("a");
    const QString other = QStringLiteral("b");
    const QString meta = QStringLiteral("1:15 · May 1, 2024, 10:20 AM");
    const QString error = QStringLiteral("A name can't contain “/”.");
    const QString getting = QStringLiteral("Getting the link…");
    const struct {
        const char* what;
        std::optional<QString> renamingID;
        std::optional<QString> renameError;
        bool saving;
        bool resolving;
        bool renaming;
        QString detail;
        bool detailIsError;
        bool renameEnabled;
        QString renameHelp;
    } cases[] = {
        {"normal", std::nullopt, std::nullopt, false, false, false, meta, false, true, "Rename this recording"},
        {"renaming", id, std::nullopt, false, false, true, "Return to save · Esc to cancel", false, false,
         "Rename this recording"},
        {"renaming with an error", id, error, false, false, true, error, true, false, "Rename this recording"},
        {"saving", id, std::nullopt, true, false, true, "Return to save · Esc to cancel", false, false,
         "Saving the new name…"},
        {"another recording is renamed", other, error, false, false, false, meta, false, true,
         "Rename this recording"},
        {"links resolving", std::nullopt, std::nullopt, false, true, false, meta, false, true, "Rename this recording"},
    };
    // The link fields depend on resolving alone, so their expected values are worked out here
    // instead of being listed in the table.
    for (const auto& c : cases) {
        const RecordingsHeaderState state = RecordingsHeaderState::of(id, c.renamingID, c.renameError, c.saving,
                                                                      c.resolving, meta);
        EXPECT_EQ(state.renaming, c.renaming) << c.what;
        EXPECT_EQ(state.detail, c.detail) << c.what;
        EXPECT_EQ(state.detailIsError, c.detailIsError) << c.what;
        EXPECT_EQ(state.renameEnabled, c.renameEnabled) << c.what;
        EXPECT_EQ(state.renameHelp, c.renameHelp) << c.what;
        EXPECT_EQ(state.linksEnabled, !c.resolving) << c.what;
        EXPECT_EQ(state.copyHelp, c.resolving ? getting : QStringLiteral("Copy the share link")) << c.what;
        EXPECT_EQ(state.openHelp, c.resolving ? getting : QStringLiteral("Open the share page in your browser"))
            << c.what;
    }
}

// Lays out a row with no detail text and checks positions, so the title must stay at the top left
// and the button at the far right.
TEST(LibraryHeaderRow, ActionsAreCapsulesAtTheRightWithAnEmptyDetail)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(QStringLiteral("Title"));
    auto* plain = new QPushButton(QStringLiteral("Plain"));
    auto* row = new library::LibraryHeaderRow(title, nullptr, {plain});
    layout->addWidget(row);
    window.resize(500, 80);
    window.show();
    // Geometry is final only after the window is shown and its pending layout events have run.
    QCoreApplication::processEvents();
    const QRect titleAt = title->geometry();
    const QRect buttonAt = plain->geometry();
    EXPECT_LE(titleAt.top(), 1);
    EXPECT_EQ(titleAt.left(), 0);
    EXPECT_GE(buttonAt.left() - titleAt.right(), library::LibraryHeaderRow::kSpacing);
    // QRect::right() is left + width - 1, so a button flush with the edge of a 500 pixel row would
    // end at 499.
    EXPECT_EQ(buttonAt.right(), row->width() - 1);
    // A radius of 16 is half of 32, which makes the ends of a button of that height full half
    // circles.
    EXPECT_GE(plain->height(), 32);
    EXPECT_TRUE(plain->styleSheet().contains(QStringLiteral("border-radius: 16px"))) << plain->styleSheet().toStdString();
}

// Puts a real header in an active window together with a second focusable field. The header is
// driven by clicks and keys, or by calling the model directly, and both must leave the two in
// step.
class RecordingsHeaderTest : public RecordingsModelFixture {
public:
    void SetUp() override
    {
        RecordingsModelFixture::SetUp();
        demo = openWithDemo();
        // Guards first() on the next line, which must not be called on an empty list.
        ASSERT_EQ(model->items().size(), 1);
        header = new RecordingsHeader(*model, model->items().first());
        elsewhere = new QLineEdit;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(header);
        layout->addWidget(elsewhere);
        window.resize(900, 120);
        window.show();
        // A widget has the keyboard focus only while its window is active, so the focus checks
        // depend on this and on the wait below.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override
    {
        // The window is a member, so it and the header inside it are destroyed only after TearDown
        // has returned. Hiding it first takes it off the screen before the base fixture shuts
        // down.
        window.hide();
        RecordingsModelFixture::TearDown();
    }

    QString demo;
    QWidget window;
    // This and the field below belong to the window through its layout, so they are not deleted
    // here.
    RecordingsHeader* header = nullptr;
    // Somewhere to move the focus to, so a test can tell whether the rename field takes it back.
    QLineEdit* elsewhere = nullptr;
};

// Follows one rename through opening, a refused name, a failed save and Escape. The focus moves
// when the field opens and when a new error appears, but not when a save begins.
TEST_F(RecordingsHeaderTest, TheRenameFieldTakesTheFocusWhenItAppearsAndOnEachNewError)
{
    EXPECT_TRUE(header->titleLabel()->isVisible());
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("Demo"));
    EXPECT_FALSE(header->renameField()->isVisible());

    QTest::mouseClick(header->renameButton(), Qt::LeftButton);
    ASSERT_EQ(model->renamingID(), demo);
    EXPECT_TRUE(header->renameField()->isVisible());
    EXPECT_FALSE(header->titleLabel()->isVisible());
    EXPECT_EQ(header->renameField()->text(), QStringLiteral("Demo"));
    EXPECT_TRUE(header->renameField()->hasFocus());
    EXPECT_FALSE(header->renameButton()->isEnabled());
    EXPECT_EQ(header->detailLabel()->text(), QStringLiteral("Return to save · Esc to cancel"));

    // A refused name: the error goes under the field, which takes the focus back.
    elsewhere->setFocus();
    header->renameField()->selectAll();
    // QTest sends the keys straight to the field without giving it the focus, so the focus is
    // still elsewhere until the error below brings it back.
    QTest::keyClicks(header->renameField(), QStringLiteral("A/B"));
    EXPECT_EQ(model->renameText(), QStringLiteral("A/B"));
    model->commitRename();
    ASSERT_TRUE(model->renameError());
    EXPECT_EQ(header->detailLabel()->text(), *model->renameError());
    EXPECT_TRUE(header->detailLabel()->wordWrap());
    EXPECT_TRUE(header->renameField()->hasFocus());

    // An acceptable name clears the error and saves: the field is disabled
    // with the spinner, and the focus is not pulled back to it.
    elsewhere->setFocus();
    // Makes the coming save fail, which gives the second error this test needs.
    service.injectRpcFault(QStringLiteral("drive_sync_modify"), Fault::cut());
    model->setRenameText(QStringLiteral("Talk"));
    model->commitRename();
    // Cleared within commitRename(), before any answer. This is why the same field can later
    // report the failure as a new error.
    EXPECT_FALSE(model->renameError());
    EXPECT_TRUE(elsewhere->hasFocus());
    EXPECT_FALSE(header->renameField()->isEnabled());
    EXPECT_TRUE(header->savingSpinner()->isVisible());
    EXPECT_EQ(header->renameButton()->toolTip(), QStringLiteral("Saving the new name…"));

    // The save fails: a new error, and the field has the focus again.
    ASSERT_TRUE(waitUntil([&] { return model->savingName().isEmpty(); }));
    ASSERT_TRUE(model->renameError());
    EXPECT_TRUE(header->renameField()->isEnabled());
    EXPECT_FALSE(header->savingSpinner()->isVisible());
    // Nothing in the test moved the focus back, so it came with the error. The field must be
    // enabled again before that, because a disabled widget cannot take the focus.
    EXPECT_TRUE(header->renameField()->hasFocus());

    // Escape closes the field; the title returns.
    QTest::keyClick(header->renameField(), Qt::Key_Escape);
    EXPECT_FALSE(model->renamingID());
    EXPECT_TRUE(header->titleLabel()->isVisible());
    EXPECT_FALSE(header->renameField()->isVisible());
    EXPECT_TRUE(header->renameButton()->isEnabled());
}

TEST_F(RecordingsHeaderTest, ReturnSavesTheNameAndTheTitleFollows)
{
    model->beginRename(demo);
    // Selected so that the typed text replaces "Demo" instead of being added to it.
    header->renameField()->selectAll();
    QTest::keyClicks(header->renameField(), QStringLiteral("Talk"));
    QTest::keyClick(header->renameField(), Qt::Key_Return);
    EXPECT_EQ(model->savingName(), QSet<QString>{demo});
    EXPECT_FALSE(header->renameField()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return model->savingName().isEmpty(); }));
    EXPECT_FALSE(model->renamingID());
    EXPECT_TRUE(header->titleLabel()->isVisible());
    // The header was built from the item as it was before the rename, so the new title has to come
    // from the model's updated list.
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("Talk"));
}

// Both link buttons need the same link, so they are disabled together while it is fetched.
// Renaming does not depend on it and stays available.
TEST_F(RecordingsHeaderTest, LinkButtonsWaitForTheLinkAndTheMetaLineFollowsTheModel)
{
    const library::RecordingsItem item = model->items().first();
    // The length is passed as unknown, so the line holds only the date and the size. With no
    // locale given, both sides use the function's default.
    EXPECT_EQ(header->detailLabel()->text(), library::RecordingsFormat::meta(std::nullopt, item.created, item.size));
    // Keeps the lookup open long enough to check the disabled state before the answer comes.
    service.injectRpcFault(QStringLiteral("files_create_public_link"), Fault::delayed(300ms));
    QTest::mouseClick(header->copyButton(), Qt::LeftButton);
    ASSERT_EQ(model->resolvingLink(), QSet<QString>{demo});
    EXPECT_FALSE(header->copyButton()->isEnabled());
    EXPECT_FALSE(header->openButton()->isEnabled());
    EXPECT_EQ(header->copyButton()->toolTip(), QStringLiteral("Getting the link…"));
    EXPECT_TRUE(header->renameButton()->isEnabled());
    // An empty set means the lookup has ended, and the buttons must have followed by the time the
    // wait returns.
    ASSERT_TRUE(waitUntil([&] { return model->resolvingLink().isEmpty(); }));
    EXPECT_TRUE(header->copyButton()->isEnabled());
    EXPECT_EQ(header->openButton()->toolTip(), QStringLiteral("Open the share page in your browser"));
}

} // namespace
} // namespace nuvaro::test

// Renaming recordings and their share links through the recordings model,
// against the fake service over HTTPS.
#include "RecordingsModelSupport.h"

#include "shell/QtPrinters.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace nuvaro::test {
namespace {

using library::RecordingsModel;
using Notice = RecordingsModel::Notice;

// Starts each test with an open model that lists one recording, Demo.mp4. Tests change the service
// behind the model's back with addRecording() and inject faults for single calls.
class RecordingsEditTest : public RecordingsModelFixture {
public:
    void SetUp() override
    {
        RecordingsModelFixture::SetUp();
        demo = openWithDemo();
    }
    // Waits until no rename is under way, whether it succeeded or failed, so callers check
    // renameError() or the notice afterwards. It also holds before a save begins, so call it after
    // commitRename(), which marks the id at once.
    bool saved() { return waitUntil([&] { return model->savingName().isEmpty(); }); }

    QString demo;
};

// Return pressed twice must not send the name twice: the second commit finds the id already in
// savingName() and does nothing.
TEST_F(RecordingsEditTest, ReturnTwiceSavesOnceAndReplacesTheRowInPlace)
{
    const QString other = addRecording(QStringLiteral("Other.mp4"));
    reloadAndWait();
    // The row is remembered by position, and the same position is read after the save. That is
    // what shows the item was replaced in place and not moved. The search result is dereferenced
    // unchecked, so demo has to be listed.
    const int demoRow = model->items().indexOf(*std::find_if(model->items().cbegin(), model->items().cend(),
                                                              [&](const auto& item) { return item.id == demo; }));
    // A copy, since the save replaces the item in the list.
    const library::RecordingsItem before = model->items().at(demoRow);

    model->beginRename(demo);
    EXPECT_EQ(model->selectedID(), demo);
    EXPECT_EQ(model->renamingID(), demo);
    EXPECT_EQ(model->renameText(), QStringLiteral("Demo"));
    model->setRenameText(QStringLiteral("Talk"));
    model->commitRename();
    model->commitRename();
    EXPECT_EQ(model->savingName(), QSet<QString>{demo});
    EXPECT_EQ(model->renamingID(), demo) << "the field stays open while saving";
    model->beginRename(demo); // "Rename" while saving does nothing
    EXPECT_EQ(model->renameText(), QStringLiteral("Talk"));
    ASSERT_TRUE(saved());

    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_modify")).size(), 1);
    const library::RecordingsItem after = model->items().at(demoRow);
    EXPECT_EQ(after.id, demo);
    EXPECT_EQ(after.name, QStringLiteral("Talk.mp4"));
    EXPECT_NE(after.version, before.version);
    EXPECT_EQ(after.created, before.created);
    EXPECT_FALSE(model->renamingID());
    EXPECT_FALSE(model->renameError());
    Q_UNUSED(other);
}

// Neither case reaches the service: a forbidden character is refused locally, and a stem equal to
// the current one just closes the field.
TEST_F(RecordingsEditTest, RefusedNamesStayUnderTheFieldAndAnUnchangedOneClosesIt)
{
    model->beginRename(demo);
    model->setRenameText(QStringLiteral("A/B"));
    model->commitRename();
    // Checked without waiting, because the refusal is set within commitRename().
    EXPECT_EQ(model->renameError(), QStringLiteral("Names can't contain “/” or “:”."));
    EXPECT_EQ(model->renamingID(), demo);

    model->beginRename(demo); // again: the stem back, the message gone
    EXPECT_EQ(model->renameText(), QStringLiteral("Demo"));
    EXPECT_FALSE(model->renameError());
    model->commitRename();
    EXPECT_FALSE(model->renamingID());
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_modify")).isEmpty());
}

// Where a failure shows depends on whether the field is still open when the answer arrives, not on
// when the save began.
TEST_F(RecordingsEditTest, AConflictGoesUnderTheOpenFieldOrToTheMessageBarOnceItClosed)
{
    // Another device made "Talk.mp4" since the list was fetched.
    addRecording(QStringLiteral("Talk.mp4"));
    const int fetches = listFetches();
    model->beginRename(demo);
    model->setRenameText(QStringLiteral("Talk"));
    model->commitRename();
    ASSERT_TRUE(saved());
    EXPECT_EQ(model->renameError(), QStringLiteral("Another recording already has that name."));
    EXPECT_EQ(model->renamingID(), demo);
    // The model had listed only Demo. The conflict shows that its list is out of date, so it
    // fetches again and finds Talk as well.
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 2; })) << "the list is fetched again";
    EXPECT_GT(listFetches(), fetches);

    // Escape while the next save runs: its failure goes to the message bar,
    // with the stem the recording had when the save began.
    addRecording(QStringLiteral("Talk 3.mp4"));
    // The field stayed open after the conflict, so typing goes on without another beginRename().
    model->setRenameText(QStringLiteral("Talk 3"));
    model->commitRename();
    // Closes the field but does not call back the save, whose answer still arrives and needs
    // somewhere to go.
    model->cancelRename();
    ASSERT_TRUE(saved());
    EXPECT_FALSE(model->renameError());
    EXPECT_EQ(model->notice(),
              (Notice{QStringLiteral("Couldn't rename “Demo”: Another recording already has that name."), true}));
}

// Unlike a conflict, a lost connection says nothing about the list, so the model keeps what it
// has.
TEST_F(RecordingsEditTest, ANetworkFailureDoesNotFetchTheListAgain)
{
    service.injectRpcFault(QStringLiteral("drive_sync_modify"), Fault::cut());
    const int fetches = listFetches();
    model->beginRename(demo);
    model->setRenameText(QStringLiteral("Talk"));
    model->commitRename();
    ASSERT_TRUE(saved());
    EXPECT_EQ(model->renameError(), QStringLiteral("Can't reach Nuvaro. Check your connection and try again."));
    // Gives an unwanted fetch time to show up before the count is compared.
    settle(300);
    EXPECT_EQ(listFetches(), fetches);
    // The row keeps its old name, since a new one counts only once the service has accepted it.
    EXPECT_EQ(model->items().first().name, QStringLiteral("Demo.mp4"));
}

// The first request is shared by both presses, and its link is kept, so later uses need no call.
TEST_F(RecordingsEditTest, CopyLinkTwiceFetchesOnceCopiesOnceAndLaterCopiesAtOnce)
{
    QSignalSpy notices(model.get(), &RecordingsModel::noticeChanged);
    // A known text, so that a link left over from elsewhere cannot satisfy the comparison below.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    model->copyLink(demo);
    model->copyLink(demo);
    EXPECT_EQ(model->resolvingLink(), QSet<QString>{demo});
    ASSERT_TRUE(waitUntil([&] { return model->resolvingLink().isEmpty(); }));
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_create_public_link")).size(), 1);
    const QString link = drive->publicLink(demo);
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Link copied"), false}));
    EXPECT_EQ(notices.size(), 1);

    QGuiApplication::clipboard()->setText(QStringLiteral("between"));
    model->copyLink(demo);
    // Read with no wait in between, so the kept link has to be copied within copyLink() itself.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link) << "a known link is copied at once";
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_create_public_link")).size(), 1);

    // "Open on the Web" with the known link: the browser, no message.
    LinkCatcher browser;
    // Sends https links to the catcher's "open" slot instead of a real browser. The registration
    // is global to the process and the catcher is a local, so it is removed straight after the
    // call.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    model->dismissNotice();
    model->openOnWeb(demo);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(link)});
    EXPECT_FALSE(model->notice());
}

// A link that arrives after the user has moved on must not overwrite the clipboard, but it is
// still worth keeping for the next request.
TEST_F(RecordingsEditTest, ALinkArrivingAfterAnotherSelectionIsKeptNotCopied)
{
    const QString other = addRecording(QStringLiteral("Other.mp4"));
    reloadAndWait();
    // The delay holds the answer back long enough for select() to run first.
    service.injectRpcFault(QStringLiteral("files_create_public_link"), Fault::delayed(400ms));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    model->copyLink(demo);
    model->select(other);
    ASSERT_TRUE(waitUntil([&] { return model->resolvingLink().isEmpty(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_FALSE(model->notice());

    model->copyLink(demo);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), drive->publicLink(demo));
    // Still one call, so the second copy used the link that arrived late.
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_create_public_link")).size(), 1);
}

// A failure must not leave the recording marked as resolving or remember a missing link, or the
// second copyLink() would do nothing.
TEST_F(RecordingsEditTest, AFailedLinkSaysWhyAndCanBeAskedForAgain)
{
    service.injectRpcFault(QStringLiteral("files_create_public_link"), Fault::cut());
    model->copyLink(demo);
    ASSERT_TRUE(waitUntil([&] { return model->resolvingLink().isEmpty(); }));
    EXPECT_EQ(model->notice(),
              (Notice{QStringLiteral("Couldn't get the link. Can't reach Nuvaro. Check your connection and try again."),
                      true}));
    model->copyLink(demo);
    // Waits for a notice that is not an error, because the earlier error may still be showing when
    // the lookup ends.
    ASSERT_TRUE(waitUntil([&] { return model->notice() && !model->notice()->isError; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), drive->publicLink(demo));
}

} // namespace
} // namespace nuvaro::test

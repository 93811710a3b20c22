// Screenshot share links from the library window, in every state a
// screenshot can be in, against the fake drive with real uploads.
#include "LibraryModelSupport.h"

#include "capture/client/CaptureKind.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace nuvaro::test {
namespace {

using library::LibraryModel;
using screenshots::ScreenshotSession;
using Notice = library::RecordingsModel::Notice;
using namespace std::chrono_literals;

// Starts each test with an opened library and a known clipboard text, and counts the drive calls
// that tell an upload from a mere request for a link. The counts run from the start of the test or
// the last clearCalls().
class LibraryLinksTest : public LibraryModelFixture {
public:
    void SetUp() override
    {
        LibraryModelFixture::SetUp();
        // A marker: a test that still finds "before" on the clipboard knows that no link was
        // copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        library->opened();
        settle(100);
    }
    static QString clipboard() { return QGuiApplication::clipboard()->text(); }
    // Service calls of the link flows (the recordings list aside).
    int linkCalls() const { return int(drive->callsTo(QStringLiteral("files_create_public_link")).size()); }
    // An upload is recognised by its request for the capture folder, which a press that only asks
    // for a link does not make.
    int uploads() const { return int(drive->callsTo(QStringLiteral("files_ensure_capture_folder")).size()); }
    // A capture of the hub: its copy lands in the screenshot folder.
    std::shared_ptr<ScreenshotSession> capture(const QString& name)
    {
        // The raw picture gets a name of its own, so it does not occupy the name the capture is to
        // be saved under.
        const QString raw = shot(QStringLiteral("raw-") + name);
        std::shared_ptr<ScreenshotSession> made = ScreenshotSession::capture(raw, name, 1.0);
        EXPECT_TRUE(made);
        return made;
    }
};

// Runs one press of "copy link" for each row of a table. A row puts a freshly opened screenshot
// into a state and names the notice expected, which also decides what the clipboard must hold, and
// the number of service calls.
TEST_F(LibraryLinksTest, EachStateOfAScreenshotGetsItsLinkOrItsMessage)
{
    enum class Expect { Copied, NoWebPage, Waiting, StillUploading, Unreadable };
    struct Case {
        const char* name;
        std::function<void(ScreenshotSession&)> prepare;
        bool isCapture;
        Expect expected;
        // Serves for both counts, uploads and link requests, because the one row that uploads also
        // asks for one link.
        int uploads;
    };
    // Lies under the fake service's own https address, unlike the links in the next two rows,
    // which are refused without a call.
    const QString knownLink = service.baseUrl().resolved(QUrl(QStringLiteral("s/known"))).toString();
    const auto inOutbox = [](const ScreenshotSession& s) {
        return capture::outboxRoot() + QStringLiteral("/screenshot/") + s.name();
    };
    const Case cases[] = {
        {"a link: no call", [&](ScreenshotSession& s) { s.setLink(QUrl(knownLink)); }, false, Expect::Copied, 0},
        {"a link that is no web page",
         [&](ScreenshotSession& s) { s.setLink(QUrl(QStringLiteral("file:///etc/passwd"))); }, false,
         Expect::NoWebPage, 0},
        {"a plain http link elsewhere",
         [&](ScreenshotSession& s) { s.setLink(QUrl(QStringLiteral("http://example.com/s/x"))); }, false,
         Expect::NoWebPage, 0},
        {"waiting in the outbox (named by the hub)",
         [&](ScreenshotSession& s) { s.outboxFile = QStringLiteral("/nowhere/x.png"); }, true, Expect::Waiting, 0},
        {"waiting in the outbox (found there)",
         [&](ScreenshotSession& s) {
             // Only a file of the session's name in the outbox marks this state; the session
             // itself is left untouched.
             QDir().mkpath(QFileInfo(inOutbox(s)).path());
             writeFile(inOutbox(s), "png");
         },
         false, Expect::Waiting, 0},
        {"a capture the hub still uploads", [&](ScreenshotSession&) {}, true, Expect::StillUploading, 0},
        {"never uploaded: uploaded here", [&](ScreenshotSession&) {}, false, Expect::Copied, 1},
        {"unreadable file", [&](ScreenshotSession& s) { QFile::remove(s.file()); }, false, Expect::Unreadable, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number rises before use, so the rows get "Screenshot 1" to "Screenshot 8" and none
        // meets the file of an earlier row.
        const QString title = QStringLiteral("Screenshot %1").arg(++n);
        const QString name = title + QStringLiteral(".png");
        // Notice, clipboard and call list are reset for each row, or a result of the row before
        // could pass for this one's.
        library->recordings().dismissNotice();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        drive->clearCalls();
        // Keeps the capture's session alive until the row ends; without it nothing here would own
        // the session between capture() and present().
        std::shared_ptr<ScreenshotSession> held;
        QString path = pictures + u'/' + name;
        if (c.isCapture) {
            held = capture(name);
            ASSERT_TRUE(held);
            path = held->file();
        } else {
            shot(name);
        }
        present(path);
        // Runs after present(), since it changes the session that is open. The last row thus
        // removes a file the editor has already loaded, and it is the link step that fails to read
        // it.
        c.prepare(*session());
        library->copyScreenshotLink();
        // Also returns at once when the press was answered without starting any work, as no
        // progress is shown then.
        ASSERT_TRUE(linkDone());
        // An optional, to compare directly with notice(): a missing notice fails the check as a
        // wrong one does.
        std::optional<Notice> expected;
        switch (c.expected) {
        case Expect::Copied:
            expected = Notice{QStringLiteral("Link copied"), false};
            break;
        case Expect::NoWebPage:
            expected = Notice{QStringLiteral("Couldn't get the link. Something went wrong. Try again."), true};
            break;
        case Expect::Waiting:
            expected = Notice{LibraryModel::waitingMessage(title), true};
            break;
        case Expect::StillUploading:
            expected = Notice{LibraryModel::stillUploadingMessage(title), true};
            break;
        case Expect::Unreadable:
            expected = Notice{QStringLiteral("Couldn't read “%1”.").arg(title), true};
            break;
        }
        EXPECT_EQ(notice(), expected);
        if (c.expected == Expect::Copied) {
            // Asserted before use, because the next line dereferences the link.
            ASSERT_TRUE(session()->link());
            EXPECT_EQ(clipboard(), session()->link()->toString());
        } else {
            EXPECT_EQ(clipboard(), QStringLiteral("before"));
        }
        if (c.expected == Expect::NoWebPage) {
            EXPECT_FALSE(session()->link()); // the next press asks afresh
        }
        EXPECT_EQ(linkCalls(), c.uploads);
        EXPECT_EQ(uploads(), c.uploads);
        // An upload must clear away its temporary folder; the names of those left are printed on
        // failure.
        EXPECT_TRUE(uploadFolders().isEmpty()) << uploadFolders().join(u' ').toStdString();
        // Closes this row's session before the next row opens its own.
        library->editor().close();
    }
}

// Follows a single upload from the press to the kept link, with an edit and further presses
// falling in the middle. The delay on the first call is what makes room for them.
TEST_F(LibraryLinksTest, AnUploadHereIsTheSessionsDriveCopy)
{
    int edits = 0;
    // The library is shared between tests, so the fixture takes this handler off again in
    // TearDown().
    screenshots::ScreenshotLibrary::shared().onEdited = [&](const std::shared_ptr<ScreenshotSession>&) { ++edits; };
    // Spaces, typographic quotes and a # would suffer from wrong escaping; the name is compared
    // with the drive's copy below.
    const QString path = shot(QStringLiteral("Screenshot odd ’name’ #1.png"));
    present(path);
    const std::shared_ptr<ScreenshotSession> held = session();
    // The upload waits a moment at its first call; the user edits meanwhile.
    service.injectRpcFault(QStringLiteral("files_ensure_capture_folder"), Fault::delayed(600ms));
    library->copyScreenshotLink();
    // Checked without waiting: the progress text must be set by the time the call returns.
    EXPECT_EQ(library->linkProgress(), QStringLiteral("Uploading to Nuvaro…"));
    // A second press while it runs starts nothing.
    library->copyScreenshotLink();
    library->openScreenshotOnWeb();
    held->edited();
    // Taken after the edit above, so the one further call expected below comes from the end of the
    // upload.
    const int editsBefore = edits;
    ASSERT_TRUE(linkDone());
    EXPECT_EQ(uploads(), 1);
    EXPECT_EQ(edits, editsBefore + 1);
    ASSERT_TRUE(held->fileId());
    // Stays 0 although edited() ran during the upload.
    EXPECT_EQ(held->syncedVersion, 0);
    EXPECT_EQ(held->status(), QStringLiteral("Saved to Screenshots · Uploaded to Nuvaro"));
    EXPECT_EQ(library->screenshot()->status, QStringLiteral("Saved to Screenshots · Uploaded to Nuvaro"));
    const std::optional<FakeDrive::Item> uploaded = drive->item(*held->fileId());
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->name, QStringLiteral("Screenshot odd ’name’ #1.png"));
    EXPECT_EQ(uploaded->parentId, drive->captureFolder(user, QStringLiteral("screenshot")));
    EXPECT_EQ(clipboard(), drive->publicLink(*held->fileId()));
    EXPECT_TRUE(uploadFolders().isEmpty());

    // The link is kept: opening it on the web asks nothing more.
    drive->clearCalls();
    LinkCatcher browser;
    // Sends https links to the catcher's open slot in place of a real browser. The handler is
    // removed before the catcher goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    library->openScreenshotOnWeb();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(browser.opened, QList<QUrl>{*held->link()});
    EXPECT_TRUE(drive->calls().isEmpty());
}

// Starts from a session that has a drive file but no link, so only the link is requested. The
// second half trashes that file and checks the way back through a new upload.
TEST_F(LibraryLinksTest, AFileIdIsAskedOnceAndAGoneFileUploadsAgainEvenForACapture)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("Screenshot 1.png"), "png bytes");
    const std::shared_ptr<ScreenshotSession> held = capture(QStringLiteral("Screenshot 1.png"));
    present(held->file());
    // With a file id the capture no longer counts as still uploading, the answer a capture without
    // one gets in the table above.
    held->setFileId(id);
    // Holds the request open long enough for the second press to arrive while it runs.
    service.injectRpcFault(QStringLiteral("files_create_public_link"), Fault::delayed(300ms));
    library->copyScreenshotLink();
    EXPECT_EQ(library->linkProgress(), QStringLiteral("Getting the link…"));
    library->copyScreenshotLink();
    ASSERT_TRUE(linkDone());
    EXPECT_EQ(linkCalls(), 1);
    EXPECT_EQ(held->link(), QUrl(drive->publicLink(id)));
    EXPECT_EQ(clipboard(), drive->publicLink(id));

    // The drive copy went away: the user is told, and the next press
    // uploads the file although the session is a capture.
    held->setLink(std::nullopt);
    drive->trashItem(id);
    library->copyScreenshotLink();
    ASSERT_TRUE(linkDone());
    EXPECT_EQ(notice(), (Notice{LibraryModel::goneMessage(QStringLiteral("Screenshot 1")), true}));
    // The id has to be dropped here: it is what makes the next press upload instead of asking for
    // the same file again.
    EXPECT_FALSE(held->fileId());
    EXPECT_FALSE(held->link());
    library->copyScreenshotLink();
    ASSERT_TRUE(linkDone());
    // Counted over the whole test, so this also shows that the earlier presses uploaded nothing.
    EXPECT_EQ(uploads(), 1);
    ASSERT_TRUE(held->fileId());
    EXPECT_NE(held->fileId(), id);
    EXPECT_EQ(clipboard(), drive->publicLink(*held->fileId()));
}

// Takes one screenshot through three failures in turn, ending with a press that succeeds. The
// session carries over between them, so the order matters.
TEST_F(LibraryLinksTest, AFullQuotaIsReportedAndNothingIsLeftBehind)
{
    // One byte is less than any PNG file needs, so the upload cannot fit.
    drive->setQuota(user, 1);
    present(shot(QStringLiteral("Screenshot big.png")));
    library->copyScreenshotLink();
    ASSERT_TRUE(linkDone());
    EXPECT_EQ(notice(),
              (Notice{QStringLiteral("Your Nuvaro storage is full, so the screenshot can't be uploaded."), true}));
    EXPECT_TRUE(defaults.contains(QStringLiteral("storage.fullNotifiedAt")));
    EXPECT_FALSE(session()->fileId());
    // The temporary folder has to go after a failed upload too.
    EXPECT_TRUE(uploadFolders().isEmpty());
    EXPECT_EQ(clipboard(), QStringLiteral("before"));

    // Any other failure names its cause.
    drive->setQuota(user, 1'000'000'000);
    // The error code picks the text: not_authorized has its own, while boom further down gets the
    // general one.
    drive->failNext(QStringLiteral("files_ensure_capture_folder"), 200, QStringLiteral("not_authorized"));
    library->copyScreenshotLink();
    ASSERT_TRUE(linkDone());
    EXPECT_EQ(notice(), (Notice{QStringLiteral("Couldn't get the link. This screenshot belongs to another account."),
                                true}));

    // Uploaded, but no link came of it: the drive copy is kept and the next
    // press only asks for the link.
    drive->failNext(QStringLiteral("files_create_public_link"), 200, QStringLiteral("boom"), {}, 2);
    library->copyScreenshotLink();
    ASSERT_TRUE(linkDone());
    EXPECT_EQ(notice(), (Notice{QStringLiteral("Couldn't get the link. Something went wrong. Try again."), true}));
    ASSERT_TRUE(session()->fileId());
    EXPECT_FALSE(session()->link());
    EXPECT_EQ(session()->status(), QStringLiteral("Saved to Screenshots · Uploaded to Nuvaro"));
    // Cleared so that the counts below cover the last press alone: no upload and one link request.
    drive->clearCalls();
    library->copyScreenshotLink();
    ASSERT_TRUE(linkDone());
    EXPECT_EQ(uploads(), 0);
    EXPECT_EQ(linkCalls(), 1);
    EXPECT_EQ(clipboard(), drive->publicLink(*session()->fileId()));
}

// Leaves a screenshot while its link is being made, first for another screenshot and then by
// closing the window. Both times the result must reach the session and the clipboard must stay as
// it was.
TEST_F(LibraryLinksTest, ALinkForAScreenshotLeftMeanwhileIsKeptNotUsed)
{
    const QString first = shot(QStringLiteral("Screenshot first.png"));
    const QString second = shot(QStringLiteral("Screenshot second.png"));
    present(first);
    // Our own reference, as the editor moves on to the second screenshot while the upload still
    // reports to this session.
    const std::shared_ptr<ScreenshotSession> held = session();
    service.injectRpcFault(QStringLiteral("files_ensure_capture_folder"), Fault::delayed(500ms));
    library->copyScreenshotLink();
    present(second);
    ASSERT_TRUE(linkDone());
    ASSERT_TRUE(held->link());
    EXPECT_EQ(clipboard(), QStringLiteral("before"));

    // Closing the window while a link is made: the upload still lands on
    // the session, and nothing is shown.
    present(first);
    // Both are forgotten so that the next press has to upload again.
    held->setLink(std::nullopt);
    held->setFileId(std::nullopt);
    service.injectRpcFault(QStringLiteral("files_ensure_capture_folder"), Fault::delayed(300ms));
    library->copyScreenshotLink();
    library->closing();
    // Destroys the model with the upload still under way. From here on only the session may be
    // asked, so the wait below looks at held and not at linkDone().
    library.reset();
    ASSERT_TRUE(waitUntil([&] { return held->fileId().has_value(); }));
    EXPECT_EQ(clipboard(), QStringLiteral("before"));
}

} // namespace
} // namespace nuvaro::test

// Dragging recordings out: the drive host's location of a recording over
// D-Bus, the file or the promise a drag carries, and a promise delivered as
// a receiver asks for it at the drop.
#include "RecordingsModelSupport.h"

#include "common/DriveSignal.h"
#include "library/RecordingsCopyWindow.h"
#include "library/RecordingsDragArea.h"
#include "library/RecordingsFilePromise.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/DriveBusService.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/RemoteItems.h"

#include "shell/QtPrinters.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace nuvaro::test {
namespace {

namespace fp = platform::fp;
using library::RecordingsFilePromise;
using library::RecordingsModel;
using Notice = RecordingsModel::Notice;

// hostKnows() uses this as the parent of the recordings folder, which puts that folder at the top
// level of the domain.
const QString kRoot = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);

// Runs a drive host inside the test process, with its own data directories, bus name and bus
// connection. Tests move a recording through three states: unknown to the host, known but not on
// disk, and on disk. They then check what the model's dragWriter() hands out in each.
class RecordingsDragTest : public RecordingsModelFixture {
public:
    void SetUp() override
    {
        RecordingsModelFixture::SetUp();
        // The drive host's own code and D-Bus service, under a bus name of
        // this test's own, on a connection of its own.
        const QString name = QStringLiteral("com.corby.works.nuvarodesktop.Test.r")
                             + uniqueName(QString()).remove(QLatin1Char('-'));
        // Set before open(), so code that reads the variable from then on finds this test's
        // service and not a drive host running in the same session.
        qputenv("NUVARO_DRIVE_BUS_NAME", name.toUtf8());
        // The host says what it does; a passing test prints nothing.
        QLoggingCategory::setFilterRules(QStringLiteral("nuvaro.drive.host.info=false"));
        QString error;
        // Both directories lie under the fixture's own, so nothing reaches the user's real drive
        // folder. drivePath() builds on the second one, "home", and has to change with it.
        host = fp::host::DriveHost::open({dir.filePath(QStringLiteral("drive-data")), dir.filePath(QStringLiteral("home"))},
                                         &error);
        // A failed ASSERT here leaves SetUp early. GoogleTest then skips the test body but still
        // runs TearDown, where resetting an empty pointer does nothing.
        ASSERT_TRUE(host) << error.toStdString();
        ASSERT_EQ(host->addDomain(common::DriveSignal::domain()), std::nullopt);
        // The list of accepted callers holds this test's own executable, because the model that
        // calls the service runs in the same process.
        busService = std::make_unique<fp::host::DriveBusService>(
            *host, fp::host::BusCallerCheck({QCoreApplication::applicationFilePath()}));
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        ASSERT_TRUE(busService->registerOn(bus, name));

        // Added before open(), so the first list the model fetches already has it and tests can
        // use the id without a reload.
        demo = addRecording(QStringLiteral("Demo.mp4"), movie());
        model->setHoldSelection(true);
        open();
    }
    void TearDown() override
    {
        // The service was built on a reference to the host, so it goes first, then the connection
        // it was registered on, then the host.
        busService.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        host.reset();
        RecordingsModelFixture::TearDown();
    }
    // The host has enumerated the recording.
    void hostKnows(const QString& id, const QString& name)
    {
        const QString domain = common::DriveSignal::domain().identifier;
        // The folder hangs under the root and the recording under the folder, which gives the
        // location drivePath() spells out. Only the host's store changes; no file appears on disk.
        ASSERT_TRUE(host->store().applyListedItems(
            domain, {remoteItem(recordingsFolder(), kRoot, library::RecordingsAPI::folderName, "1", true),
                     remoteItem(id, recordingsFolder(), name, "1")}));
    }
    // Asks for the location and returns once the model has an answer, which may be that there is
    // none. Read localPath() afterwards to tell the two apart.
    void lookUp(const QString& id)
    {
        // The spy is connected before the request, so an answer that comes at once is not missed.
        QSignalSpy answered(model.get(), &RecordingsModel::localPathChanged);
        model->prepareDrag(id);
        ASSERT_TRUE(waitUntil([&] { return !answered.isEmpty(); }));
    }
    QString drivePath(const QString& name) const
    {
        // The folder name is written out here while hostKnows() takes it from
        // RecordingsAPI::folderName, so the two must agree.
        return dir.filePath(QStringLiteral("home/Nuvaro Drive/Screen recordings/") + name);
    }

    // Declared before the service that refers to it, so plain member destruction also removes the
    // service first.
    std::unique_ptr<fp::host::DriveHost> host;
    std::unique_ptr<fp::host::DriveBusService> busService;
    QString connectionName = uniqueName(QStringLiteral("host"));
    QString demo;
};

TEST_F(RecordingsDragTest, ADragCarriesTheDrivesFileOrAPromise)
{
    // An id the model does not list gives null, so callers have to check the result before using
    // it.
    EXPECT_EQ(model->dragWriter(QStringLiteral("unlisted")), nullptr);

    // The host does not know it yet: no location, a promise.
    lookUp(demo);
    EXPECT_FALSE(model->localPath(demo));
    std::unique_ptr<QMimeData> data = model->dragWriter(demo);
    // Points into the object that data owns, so it is valid only until data is assigned again
    // below.
    auto* promise = qobject_cast<RecordingsFilePromise*>(data.get());
    ASSERT_TRUE(promise);
    EXPECT_EQ(promise->name(), QStringLiteral("Demo.mp4"));
    EXPECT_EQ(promise->fileType(), QStringLiteral("video/mp4"));
    EXPECT_EQ(promise->formats(), QStringList{QStringLiteral("text/uri-list")});

    // Known but not on disk: still a promise. On disk: the file itself.
    hostKnows(demo, QStringLiteral("Demo.mp4"));
    // hostKnows() changed only the host. The model learns of it through another lookup.
    lookUp(demo);
    EXPECT_EQ(model->localPath(demo), drivePath(QStringLiteral("Demo.mp4")));
    data = model->dragWriter(demo);
    // A known location is not enough for a file drag: without a file at that path, a receiver
    // would get a link to nothing.
    EXPECT_TRUE(qobject_cast<RecordingsFilePromise*>(data.get()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(drivePath(QStringLiteral("Demo.mp4"))).path()));
    QFile file(drivePath(QStringLiteral("Demo.mp4")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // No lookup comes between creating the file and this call, so the disk is checked when the
    // writer is made. An empty file is enough, as its presence decides and not its content.
    data = model->dragWriter(demo);
    ASSERT_TRUE(data);
    EXPECT_FALSE(qobject_cast<RecordingsFilePromise*>(data.get()));
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(drivePath(QStringLiteral("Demo.mp4")))});
}

// The known location contains the old file name, so a rename has to drop it, or the next drag
// would offer a path that no longer fits.
TEST_F(RecordingsDragTest, ARenameForgetsTheLocationAndSignalsTheWorkingSetOnce)
{
    hostKnows(demo, QStringLiteral("Demo.mp4"));
    lookUp(demo);
    ASSERT_TRUE(model->localPath(demo));
    // Created after the lookup and before the rename, so it counts the signals the rename causes
    // and none from the setup.
    QSignalSpy enumerations(host.get(), &fp::host::DriveHost::enumerationRequested);
    model->beginRename(demo);
    model->setRenameText(QStringLiteral("Talk"));
    model->commitRename();
    ASSERT_TRUE(waitUntil([&] { return model->savingName().isEmpty(); }));
    EXPECT_FALSE(model->localPath(demo));
    ASSERT_TRUE(waitUntil([&] { return !enumerations.isEmpty(); }));
    // Leaves time for a second signal to arrive. Without the wait, a count of one would only show
    // that the duplicate had not come yet.
    settle(300);
    EXPECT_EQ(enumerations.size(), 1);

    // The first drag before a new lookup: a promise with the new name.
    std::unique_ptr<QMimeData> data = model->dragWriter(demo);
    auto* promise = qobject_cast<RecordingsFilePromise*>(data.get());
    ASSERT_TRUE(promise);
    EXPECT_EQ(promise->name(), QStringLiteral("Talk.mp4"));
}

// No lookup was made here, so the writer has no location and gives a promise. The download runs
// inside urls(), which returns once the file is complete.
TEST_F(RecordingsDragTest, APromiseDownloadsWhenTheReceiverAsks)
{
    std::unique_ptr<QMimeData> data = model->dragWriter(demo);
    auto* promise = qobject_cast<RecordingsFilePromise*>(data.get());
    ASSERT_TRUE(promise);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_get_signed_url")).isEmpty()) << "nothing before the drop";

    const QList<QUrl> urls = data->urls(); // as a receiver reads the drop
    ASSERT_EQ(urls.size(), 1);
    const QString staged = urls.first().toLocalFile();
    EXPECT_EQ(QFileInfo(staged).fileName(), QStringLiteral("Demo.mp4"));
    // The path is the staging root, one folder, then the file. The folder in between lets the file
    // keep its plain name.
    EXPECT_EQ(QFileInfo(QFileInfo(staged).path()).path(), platform::FilePromise::stagingRoot());
    // In QFile's permission bits 0x0070 is the group and 0x0007 is everyone else, so the mask
    // picks out both. A folder with mode 755 would give 0x0055 here and fail.
    EXPECT_EQ(QFileInfo(QFileInfo(staged).path()).permissions() & 0x0077, 0) << "a private folder";
    QFile file(staged);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), drive->fileBytes(demo).value());
    // Asked again: the same file, no second download.
    EXPECT_EQ(data->urls(), urls);
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_get_signed_url")).size(), 1);
    EXPECT_FALSE(model->notice());
}

TEST_F(RecordingsDragTest, AFailedDownloadGivesNothingAndSaysWhy)
{
    // The fault sits on the stored object and not on the signed URL call, so the promise gets its
    // URL and then fails while fetching the bytes.
    service.injectFault(FakeService::objectPath(drive->item(demo)->contentKey), Fault::withStatus(403));
    const QDir root(platform::FilePromise::stagingRoot());
    // Compared with a second listing at the end, so entries already in the staging root do not
    // matter.
    const QStringList before = root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    std::unique_ptr<QMimeData> data = model->dragWriter(demo);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->urls().isEmpty());
    EXPECT_TRUE(data->data(QStringLiteral("text/uri-list")).isEmpty()) << "nor later";
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Couldn't copy “Demo”: The download failed. Try again."), true}));
    EXPECT_EQ(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before) << "no part of the file is left";

    // Without service calls: nothing, and no message.
    model->dismissNotice();
    bool failed = false;
    RecordingsFilePromise bare(QStringLiteral("Demo.mp4"), demo, std::nullopt, [&](auto&) { failed = true; });
    EXPECT_TRUE(bare.urls().isEmpty());
    EXPECT_FALSE(failed);
}

// The progress window of a download at the drop, when one shows.
library::RecordingsCopyWindow* copyWindow()
{
    // Hidden windows are passed over, as a closed one can stay in this list until it is deleted.
    // Null therefore means that no progress window is showing, which the tests use both to wait
    // and to check that it is gone.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == RecordingsFilePromise::copyWindowName && widget->isVisible())
            return qobject_cast<library::RecordingsCopyWindow*>(widget);
    return nullptr;
}

// Ends a slow download in two ways, by the Cancel button and by deleting the promise. Neither may
// leave a window, a message or a staged file.
TEST_F(RecordingsDragTest, TheDropShowsProgressAndACancelOrAReceiverGoneLeavesNothing)
{
    const QByteArray bytes = drive->fileBytes(demo).value();
    const QString objectPath = FakeService::objectPath(drive->item(demo)->contentKey);
    // Sends the body in about 40 pieces, 40 ms apart: 4000 bytes go out as 100 at a time and take
    // some 1.6 s. The lower bound of 1 matters for bodies under 40 bytes, where the division gives
    // 0.
    const auto slowly = [&] {
        service.injectFault(objectPath, Fault::slowBody(bytes, std::max<qint64>(1, bytes.size() / 40),
                                                        std::chrono::milliseconds(40)));
    };
    const QDir root(platform::FilePromise::stagingRoot());
    const auto staged = [&] { return root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot); };
    const QStringList before = staged();

    // Cancel once the window shows some progress: nothing for the receiver,
    // now or later, no message, no part of the file.
    slowly();
    std::unique_ptr<QMimeData> data = model->dragWriter(demo);
    ASSERT_TRUE(data);
    QString progressShown;
    QTimer watch;
    watch.setInterval(5);
    // urls() does not return until the download ends, so the test can only act from a timer that
    // fires in the event loop running meanwhile.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        library::RecordingsCopyWindow* window = copyWindow();
        // Waits for a tick with real progress to read. A tick that finds the button disabled does
        // nothing, so it does not click again.
        if (!window || window->bar()->value() <= 0 || !window->cancelButton()->isEnabled())
            return;
        progressShown = window->progressText();
        if (qEnvironmentVariableIsSet("NUVARO_SAVE_VIEWS"))
            window->grab().save(qEnvironmentVariable("NUVARO_SAVE_VIEWS") + QStringLiteral("/recording-copy.png"));
        EXPECT_EQ(window->message(), QStringLiteral("Downloading “Demo.mp4” from Nuvaro Drive…"));
        // Comes last, because the window goes away with the cancelled download and its text has to
        // be read before that.
        window->cancelButton()->click();
    });
    watch.start();
    EXPECT_TRUE(data->urls().isEmpty());
    watch.stop();
    // Still empty if the timer never got as far as the click, so this also shows that the download
    // ended through Cancel.
    EXPECT_TRUE(progressShown.contains(QStringLiteral(" of "))) << progressShown.toStdString();
    EXPECT_EQ(copyWindow(), nullptr) << "the window goes with the download";
    EXPECT_TRUE(data->urls().isEmpty()) << "nor later";
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(staged(), before);

    // The drag let go while the receiver waited (it stopped waiting): the
    // promise is deleted from the event loop mid-download, which ends it.
    slowly();
    // Ownership is released because the object deletes itself through deleteLater(). A unique_ptr
    // still holding it would delete it a second time.
    QMimeData* abandoned = model->dragWriter(demo).release();
    // 200 ms falls well inside the slow download. The deletion happens while data() below is still
    // running on the same object, so that call must return without touching its members, and the
    // pointer is dead afterwards.
    QTimer::singleShot(200, abandoned, &QObject::deleteLater);
    EXPECT_TRUE(abandoned->data(QStringLiteral("text/uri-list")).isEmpty());
    settle(100);
    EXPECT_EQ(copyWindow(), nullptr);
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(staged(), before);
    // One request for the cancelled download and one for the abandoned one. A third would mean
    // that asking again had restarted it.
    EXPECT_LT(service.requestsTo(objectPath).size(), 3) << "no download started again";
}

TEST_F(RecordingsDragTest, AHostileNameStaysInsideTheStagingFolder)
{
    // A step up, a subfolder, the parent folder itself, and a name of 304 characters, more than
    // the 255 bytes common file systems allow.
    for (const QString& hostile : {QStringLiteral("../x.mp4"), QStringLiteral("a/b.mp4"), QStringLiteral(".."),
                                   QString(300, u'n') + QStringLiteral(".mp4")}) {
        // Added on the service directly, since the model's own rename refuses a slash. The reload
        // that follows is needed for the model to list the new id.
        const QString id = drive->addFile(user, recordingsFolder(), hostile, movie(), QStringLiteral("video/mp4"));
        reloadAndWait();
        std::unique_ptr<QMimeData> data = model->dragWriter(id);
        auto* promise = qobject_cast<RecordingsFilePromise*>(data.get());
        ASSERT_TRUE(promise) << hostile.toStdString();
        // The whole name is replaced and not trimmed: "a/b.mp4" becomes the fallback, not "b.mp4".
        EXPECT_EQ(promise->name(), RecordingsFilePromise::fallbackName) << hostile.toStdString();
        const QList<QUrl> urls = data->urls();
        ASSERT_EQ(urls.size(), 1) << hostile.toStdString();
        const QFileInfo staged(urls.first().toLocalFile());
        EXPECT_EQ(staged.fileName(), QStringLiteral("Recording.mp4"));
        EXPECT_EQ(QFileInfo(staged.path()).path(), platform::FilePromise::stagingRoot());
    }
    // From a folder inside the staging root, "../x.mp4" would land exactly here.
    EXPECT_FALSE(QFileInfo::exists(QDir(platform::FilePromise::stagingRoot()).filePath(QStringLiteral("x.mp4"))));
}

TEST_F(RecordingsDragTest, TheDragAreaRunsTheCellsActions)
{
    int clicks = 0;
    QString writerAskedFor;
    std::optional<QImage> poster;
    // The callbacks go by position: the press, the click, the writer for a drag, and the poster
    // for its picture. They capture by reference, so a poster set later is seen by the same area.
    library::RecordingsDragArea area({
        [&] { model->prepareDrag(demo); },
        [&] { ++clicks; },
        [&] {
            // Recorded so the test can tell that the writer was asked, even though it returns
            // null.
            writerAskedFor = QStringLiteral("unlisted");
            return model->dragWriter(writerAskedFor);
        },
        [&] { return poster; },
        nullptr,
    });
    area.resize(160, 90);
    EXPECT_EQ(area.toolTip(), QStringLiteral("Click to play · Drag into another app to share the file"));

    // A press looks the location up; a release without moving is a click.
    QSignalSpy looked(model.get(), &RecordingsModel::localPathChanged);
    QTest::mouseClick(&area, Qt::LeftButton, {}, QPoint(80, 45));
    EXPECT_EQ(clicks, 1);
    ASSERT_TRUE(waitUntil([&] { return !looked.isEmpty(); }));

    // Moving further asks the writer; an unlisted recording drags nothing.
    QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(80, 45));
    // Built by hand to describe a move with the left button held: no button changed, the left one
    // is down. It lies 20 pixels from the press, past Qt's default drag distance of 10.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 45), area.mapToGlobal(QPointF(100, 45)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&area, &move);
    QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(100, 45));
    EXPECT_EQ(writerAskedFor, QStringLiteral("unlisted"));
    EXPECT_FALSE(area.isDragging());
    EXPECT_EQ(clicks, 2) << "no drag began, so the release is a click";

    // The drag picture: the poster, or the movie icon without one.
    const QImage icon = area.dragImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon, library::RecordingsDragArea::movieIcon());
    if (qEnvironmentVariableIsSet("NUVARO_SAVE_VIEWS"))
        icon.save(qEnvironmentVariable("NUVARO_SAVE_VIEWS") + QStringLiteral("/recording-drag-icon.png"));
    poster = QImage(32, 18, QImage::Format_RGB32);
    poster->fill(Qt::blue);
    // The poster comes back unchanged, at its own 32 by 18 pixels and not at the size of the area.
    EXPECT_EQ(area.dragImage(), *poster);
}

} // namespace
} // namespace nuvaro::test

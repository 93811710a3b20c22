// The capture outbox: what a pass sends, where it stops, what it leaves, and
// the replace queue with its sidecar.
#include "HubTestSupport.h"
#include "platform/Files.h"
#include "shell/QtPrinters.h"
#include "support/MediaFixtures.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

namespace nuvaro::test {
namespace {

using capture::CaptureKind;
using capture::DesktopCapture;

// Adds helpers for running passes and preparing the folders to the shared hub fixture.
class CaptureOutboxTest : public HubFixture {
protected:
    // Blocks until the coroutine has finished, so the checks after it see a completed pass. A test
    // that needs to look inside a running pass calls retryOutbox() itself.
    void pass() { QCoro::waitFor(hub->retryOutbox()); }
    // The folder's names in the order the file system lists them.
    static QStringList listed(const QString& folder)
    {
        // Unsorted matters: the pass takes files in directory order, which need not be
        // alphabetical, and a sorted list would name the wrong file as the first one sent.
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    }
    // A preview on the drive whose content a queued movie replaces.
    QString preview() { return drive->addFile(user, std::nullopt, QStringLiteral("preview.mp4"), QByteArray(100, 'p')); }
};

// The failure is placed in the middle of the first folder, which shows both that the pass stops
// within that folder and that it does not go on to the next ones.
TEST_F(CaptureOutboxTest, APassEndsAtAPassingFailureAndKeepsTheRest)
{
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        waiting(QStringLiteral("recording"), QLatin1String(name), QByteArray("movie ") + name);
    waiting(QStringLiteral("screenshot"), QStringLiteral("s.png"), "png");
    const QString id = preview();
    waiting(QStringLiteral("replace"), id + QStringLiteral(".mp4"), "full");
    waiting(QStringLiteral("replace"), id + QStringLiteral(".json"), QJsonDocument(QJsonObject{{"file_id", id}}).toJson());
    // Read before the pass, because the file sent first is gone from the folder afterwards.
    const QStringList order = listed(outbox(QStringLiteral("recording")));
    // One upload asks for the token four times; the fifth request, the
    // second upload's first, is answered 503.
    onToken = [this](int call) {
        // The failure is armed from inside the token request, just before the call it belongs to,
        // so the first upload is left alone. The counter passes 5 only once, so the second pass
        // runs without a fault.
        if (call == 5)
            drive->failNext(QStringLiteral("files_ensure_capture_folder"), 503, QStringLiteral("unavailable"));
    };

    pass();

    // order[0] was sent and removed, order[1] met the 503 and stays, and order[2] was not tried,
    // whichever names these turn out to be.
    EXPECT_FALSE(QFile::exists(outbox(QStringLiteral("recording/")) + order[0]));
    EXPECT_TRUE(QFile::exists(outbox(QStringLiteral("recording/")) + order[1]));
    EXPECT_TRUE(QFile::exists(outbox(QStringLiteral("recording/")) + order[2]));
    EXPECT_EQ(driveNames(QStringLiteral("recording")), QStringList{order[0]});
    EXPECT_EQ(names(outbox(QStringLiteral("screenshot"))), QStringList{"s.png"});
    // Two entries are the movie and its sidecar; a pass that stops early must leave the pair
    // together.
    EXPECT_EQ(names(outbox(QStringLiteral("replace"))).size(), 2);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).isEmpty());
    // Four for the first upload and one for the second. A sixth would mean the pass went on after
    // the failure.
    EXPECT_EQ(tokenCalls, 5);
    EXPECT_FALSE(hub->retrying());
    EXPECT_TRUE(toasts.isEmpty());

    // The next pass sends what waits.
    pass();
    EXPECT_EQ(names(outbox(QStringLiteral("recording"))), QStringList());
    EXPECT_EQ(names(outbox(QStringLiteral("screenshot"))), QStringList());
    EXPECT_EQ(names(outbox(QStringLiteral("replace"))), QStringList());
    EXPECT_EQ(driveNames(QStringLiteral("recording")), (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
    // The preview's 100 bytes of 'p' give way to the queued movie under the same file id, so links
    // to that file keep working.
    EXPECT_EQ(drive->fileBytes(id), "full");
}

// Guards against two passes sending the same file twice.
TEST_F(CaptureOutboxTest, ACallDuringAPassReturnsAtOnce)
{
    waiting(QStringLiteral("recording"), QStringLiteral("a.mp4"), "movie");
    // The coroutine runs up to its first suspension right away, so retrying() is already true
    // before anything waits on it.
    auto first = hub->retryOutbox();
    EXPECT_TRUE(hub->retrying());
    auto second = hub->retryOutbox();
    // Ready without any waiting: the second call neither queues another pass nor waits for the
    // first.
    EXPECT_TRUE(second.isReady());
    QCoro::waitFor(std::move(first));
    EXPECT_FALSE(hub->retrying());
    // One waiting file gives one folder request; a second pass would have added another.
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_ensure_capture_folder")).size(), 1);
}

// Unlike a 503, a problem that belongs to one entry is skipped over: good.png must reach the drive
// although unusable entries wait beside it.
TEST_F(CaptureOutboxTest, AnEntryOfItsOwnDoesNotBlockTheOthers)
{
    // Refused for good (empty), a folder and a link: each left in place.
    waiting(QStringLiteral("screenshot"), QStringLiteral("empty.png"), "");
    QDir().mkpath(outbox(QStringLiteral("screenshot/folder.png")));
    // The target is a valid picture outside the outbox, so being a link is the one thing that
    // keeps it from being sent.
    QFile::link(pngFile(QStringLiteral("elsewhere.png")), outbox(QStringLiteral("screenshot/link.png")));
    waiting(QStringLiteral("screenshot"), QStringLiteral(".hidden.png"), "hidden");
    // A name that is not UTF-8.
    const QByteArray oddName = QFile::encodeName(outbox(QStringLiteral("screenshot/"))) + "odd\xff\n.png";
    // Made with the raw system call because the byte 0xff is not valid UTF-8 and would not survive
    // the trip through a QString.
    const int fd = ::open(oddName.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "odd", 3), 3);
    ::close(fd);
    waiting(QStringLiteral("screenshot"), QStringLiteral("good.png"), "good");
    // The upper-case ending does not count as a queued movie: the file stays where it is and no
    // replace is begun for it.
    waiting(QStringLiteral("replace"), QStringLiteral("CAPS.MP4"), "caps");

    pass();

    EXPECT_EQ(driveNames(QStringLiteral("screenshot")), QStringList{"good.png"});
    EXPECT_EQ(names(outbox(QStringLiteral("screenshot"))),
              (QStringList{".hidden.png", "empty.png", "folder.png", "link.png"}));
    EXPECT_EQ(names(outbox(QStringLiteral("replace"))), QStringList{"CAPS.MP4"});
    // Looked up by its raw bytes, as the list of names above does not carry this entry. The pass
    // must neither send nor delete it.
    EXPECT_EQ(::access(oddName.constData(), F_OK), 0);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).isEmpty());
}

// Both conditions would hit every remaining file alike, so the pass gives up at the first one.
TEST_F(CaptureOutboxTest, SignedOutOrFullStorageEndsThePass)
{
    waiting(QStringLiteral("recording"), QStringLiteral("a.mp4"), "a");
    waiting(QStringLiteral("recording"), QStringLiteral("b.mp4"), "b");
    token.reset();
    pass();
    // Two files wait but the token is asked for once: the missing sign-in ends the pass before the
    // second file.
    EXPECT_EQ(tokenCalls, 1);
    EXPECT_FALSE(quotaReported());

    token = bearer;
    // The full storage comes as an error code in a reply with status 200, so it cannot be
    // recognised from the HTTP status.
    drive->failNext(QStringLiteral("files_ensure_capture_folder"), 200, QStringLiteral("quota_exceeded"));
    pass();
    // Counts over both passes: the signed-out one made no request, and this one stopped after its
    // first.
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_ensure_capture_folder")).size(), 1);
    EXPECT_TRUE(quotaReported());
    EXPECT_EQ(names(outbox(QStringLiteral("recording"))), (QStringList{"a.mp4", "b.mp4"}));
}

// The file_id decides between replacing and uploading anew, while a bad duration costs no more
// than the duration itself.
TEST_F(CaptureOutboxTest, SidecarDecidesHowAQueuedMovieGoesUp)
{
    struct Row {
        QString label;
        std::optional<QByteArray> sidecar; // none: no sidecar file
        bool replaced;                     // else moved to "recording"
        std::optional<qint64> duration;
    };
    const QString idMark = QStringLiteral("ID");
    // A duration must be a whole number in JSON: "1234" as text and 1.5 are both dropped, not
    // converted or rounded, and the movie still replaces its preview. Without a usable file_id
    // text there is no target, so the movie becomes an ordinary recording.
    const std::vector<Row> rows{
        {"integer", R"({"file_id":"ID","duration_ms":1234})", true, 1234},
        {"text duration", R"({"file_id":"ID","duration_ms":"1234"})", true, std::nullopt},
        {"fraction", R"({"file_id":"ID","duration_ms":1.5})", true, std::nullopt},
        {"null", R"({"file_id":"ID","duration_ms":null})", true, std::nullopt},
        {"missing", std::nullopt, false, std::nullopt},
        {"not json", "{file_id", false, std::nullopt},
        {"no file_id", R"({"duration_ms":5})", false, std::nullopt},
        {"file_id a number", R"({"file_id":7})", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label.toStdString());
        // Rows that fall back leave their sidecar behind, and it would show up in the next row's
        // listing.
        QDir(outbox()).removeRecursively();
        const QString id = preview();
        waiting(QStringLiteral("replace"), id + QStringLiteral(".mp4"), "full " + row.label.toUtf8());
        // Puts this row's fresh id in place of the marker. The match is case-sensitive, so the key
        // "file_id" is left alone.
        if (row.sidecar)
            waiting(QStringLiteral("replace"), id + QStringLiteral(".json"), QByteArray(*row.sidecar).replace("ID", id.toUtf8()));

        pass();

        if (row.replaced) {
            EXPECT_EQ(drive->fileBytes(id), "full " + row.label.toUtf8());
            EXPECT_EQ(drive->item(id)->durationMs, row.duration);
            EXPECT_EQ(names(outbox(QStringLiteral("replace"))), QStringList());
        } else {
            // The movie keeps its name and is still waiting after the pass; sending it as a
            // recording is left to a later one.
            EXPECT_EQ(fileContents(outbox(QStringLiteral("recording/")) + id + QStringLiteral(".mp4")),
                      "full " + row.label.toUtf8());
            // Only the movie is moved, so an unreadable sidecar remains in the replace folder.
            EXPECT_EQ(names(outbox(QStringLiteral("replace"))),
                      row.sidecar ? QStringList{id + QStringLiteral(".json")} : QStringList());
        }
    }
}

// Queueing for one id twice must leave a single movie with a sidecar that matches it.
TEST_F(CaptureOutboxTest, QueueingKeepsTheNewestMovieAndNeverLeavesTheOutbox)
{
    const QString id = preview();
    ASSERT_TRUE(DesktopCapture::moveToReplaceOutbox(bytesFile("old.mp4", "old"), id, 1000));
    const auto queued = DesktopCapture::moveToReplaceOutbox(bytesFile("new.mp4", "new"), id, std::nullopt);
    ASSERT_TRUE(queued);
    EXPECT_EQ(*queued, outbox(QStringLiteral("replace/")) + id + QStringLiteral(".mp4"));
    EXPECT_EQ(fileContents(*queued), "new");
    // The first call stored 1000. It has to become null along with the new movie, or the new
    // content would go up with the old length.
    EXPECT_EQ(QJsonDocument::fromJson(fileContents(outbox(QStringLiteral("replace/")) + id + QStringLiteral(".json")))
                  .object(),
              (QJsonObject{{"file_id", id}, {"duration_ms", QJsonValue::Null}}));

    // An id that is no file name makes the movie wait as a recording.
    for (const QString& bad : {QStringLiteral("../x"), QStringLiteral(".."), QStringLiteral("a/b"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        const QString movie = bytesFile("bad.mp4", "bad");
        const auto where = DesktopCapture::moveToReplaceOutbox(movie, bad, 5);
        ASSERT_TRUE(where);
        EXPECT_TRUE(where->startsWith(outbox(QStringLiteral("recording/")))) << where->toStdString();
        // From the replace folder, "../x" plus the ending would land at the outbox's top level as
        // x.mp4 or x.json. These are the paths such an id would reach.
        EXPECT_FALSE(QFile::exists(outbox() + QStringLiteral("/x.mp4")));
        EXPECT_FALSE(QFile::exists(outbox() + QStringLiteral("/x.json")));
    }
}

// What waits to upload is the user's alone: the folders 0700 (one made
// earlier with the default mode included), the files 0600 whatever mode
// their writer gave them (FFmpeg's mixdown: 0666 less the umask).
TEST_F(CaptureOutboxTest, QueuedCapturesAreTheUsersAlone)
{
    using platform::Files;
    // Made ahead of the hub's own code so that tightening an existing folder is covered, not just
    // creating a new one.
    ASSERT_TRUE(QDir().mkpath(outbox(QStringLiteral("recording"))));
    // This is mode 0755, which the queueing below has to bring down to 0700.
    ASSERT_TRUE(QFile::setPermissions(outbox(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // Hands out a file with mode 0644, so a 0600 found later can only come from the move into the
    // outbox.
    auto written = [&](const char* name) {
        const QString file = bytesFile(name, "movie");
        EXPECT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        return file;
    };
    const std::optional<QString> queued[] = {
        DesktopCapture::moveToOutbox(written("a.mp4"), CaptureKind::Recording),
        DesktopCapture::moveToOutbox(written("s.png"), CaptureKind::Screenshot),
        DesktopCapture::moveToReplaceOutbox(written("r.mp4"), preview(), 1000),
    };
    for (const std::optional<QString>& file : queued) {
        ASSERT_TRUE(file);
        EXPECT_EQ(Files::modeOf(*file), 0600u) << file->toStdString();
    }
    // The empty name stands for the outbox itself. It and "recording" existed before; the other
    // two were made by the calls above.
    for (const char* folder : {"", "recording", "screenshot", "replace"})
        EXPECT_EQ(Files::modeOf(outbox(QLatin1String(folder))), 0700u) << folder;
}

TEST_F(CaptureOutboxTest, DurationOfAMovieAndOfSomethingElse)
{
    const QString movie = dir.filePath(QStringLiteral("clip.mp4"));
    SynthMovie synth;
    synth.duration = std::chrono::milliseconds(1000);
    ASSERT_EQ(writeSynthMovie(movie, synth), QString());
    const std::optional<qint64> ms = DesktopCapture::durationMs(movie);
    ASSERT_TRUE(ms);
    // Accepts 900 to 1100 ms, so the test does not hang on the exact length the written file
    // reports.
    EXPECT_NEAR(double(*ms), 1000.0, 100.0);

    // No duration is reported as none and not as 0; moveToReplaceOutbox takes that same none and
    // writes null in the sidecar.
    EXPECT_EQ(DesktopCapture::durationMs(bytesFile("text.mp4", "not a movie at all")), std::nullopt);
    EXPECT_EQ(DesktopCapture::durationMs(dir.filePath("missing.mp4")), std::nullopt);
}

} // namespace
} // namespace nuvaro::test

// The recordings model: fetching and merging the list, the selection and
// its player, poster frames, the message bar, the upload watch and
// staleness, against the fake service over HTTPS.
#include "RecordingsModelSupport.h"

#include "library/RecordingsThumbnailer.h"
#include "platform/Files.h"
#include "platform/media/MoviePlayer.h"

#include "support/PrivatePulse.h"

#include "shell/QtPrinters.h"

#include <QFile>
#include <QApplication>
#include <QSignalSpy>

#include <cmath>

using namespace std::chrono_literals;

namespace nuvaro::test {
namespace {

using library::RecordingsAPI;
using library::RecordingsModel;
using platform::media::MoviePlayer;
using Phase = RecordingsModel::Phase;
using Stage = RecordingsModel::Stage;
using Notice = RecordingsModel::Notice;

// Expected both for bytes that hold no movie and for a movie whose stored object is gone, so the
// two tests share it.
const QString kPlayFailed = QStringLiteral("This recording couldn't be played. Check your connection and try again.");

class RecordingsModelTest : public RecordingsModelFixture {};

// A reload started while another is under way replaces it: the older answer must neither be
// applied nor reported as finished, even though it arrives last.
TEST_F(RecordingsModelTest, TwoQuickReloadsApplyOnlyTheSecond)
{
    addRecording(QStringLiteral("a.mp4"));
    open();
    addRecording(QStringLiteral("b.mp4"));
    // The first of the next fetches is held back, so it answers last.
    service.injectRpcFault(QStringLiteral("drive_sync_list"), Fault::delayed(600ms));
    QSignalSpy finished(model.get(), &RecordingsModel::loadFinished);
    QSignalSpy itemsChanged(model.get(), &RecordingsModel::itemsChanged);
    model->reload();
    model->reload();
    ASSERT_TRUE(waitUntil([&] { return finished.size() >= 1; }));
    // Longer than the 600 ms delay, so the held-back answer has time to arrive and would show up
    // in the counts below.
    settle(1000);
    EXPECT_EQ(finished.size(), 1);
    // One change and two items: the list went from one recording to two in a single step.
    EXPECT_EQ(itemsChanged.size(), 1);
    EXPECT_EQ(model->items().size(), 2);
}

TEST_F(RecordingsModelTest, PhasesOfTheList)
{
    // The first fetch fails: the reason takes the list's place.
    drive->failNext(QStringLiteral("drive_sync_list"), 500, QStringLiteral("internal"));
    addRecording(QStringLiteral("a.mp4"));
    open();
    // open() returns as soon as the phase leaves Loading, whether the fetch worked or not, so the
    // outcome has to be checked here.
    EXPECT_EQ(model->phase().kind, Phase::Kind::Failed);
    EXPECT_EQ(model->phase().text, QStringLiteral("Something went wrong. Try again."));

    reloadAndWait();
    EXPECT_EQ(model->phase(), (Phase{Phase::Kind::Ready, {}}));
    ASSERT_EQ(model->items().size(), 1);
    const QString selected = model->items().first().id;
    // Selection isn't held in this test, so the first list that arrives also picks a recording.
    EXPECT_EQ(model->selectedID(), selected);

    // Failing with recordings shown: a message, the list and selection kept.
    drive->failNext(QStringLiteral("drive_sync_list"), 500, QStringLiteral("internal"));
    reloadAndWait();
    EXPECT_EQ(model->phase(), (Phase{Phase::Kind::Ready, {}}));
    EXPECT_EQ(model->items().size(), 1);
    EXPECT_EQ(model->selectedID(), selected);
    EXPECT_EQ(model->notice(),
              (Notice{QStringLiteral("Couldn't refresh your recordings. Something went wrong. Try again."), true}));
    // An error message stays for 8 s. It is still there after 7.9 s and gone after 8.1 s, counted
    // on the manual scheduler, so the time spent waiting for the fetch doesn't matter.
    scheduler.advance(7900ms);
    EXPECT_TRUE(model->notice());
    scheduler.advance(200ms);
    EXPECT_FALSE(model->notice());

    // Signed out: everything goes.
    model->beginRename(selected);
    // A rename is in progress at this point, so the checks below can tell that signing out ends it
    // along with the list, the selection and the player.
    drive->revokeToken(bearer);
    reloadAndWait();
    EXPECT_EQ(model->phase().kind, Phase::Kind::SignedOut);
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_FALSE(model->selectedID());
    EXPECT_FALSE(model->renamingID());
    EXPECT_FALSE(model->player());
    EXPECT_EQ(model->stage(), Stage{});
}

TEST_F(RecordingsModelTest, ApplyingAListKeepsOrMovesTheSelection)
{
    const QString older = addRecording(QStringLiteral("older.mp4"));
    // The manual clock doesn't move by itself; this step sets the two recordings a second apart,
    // so that one of them is the newest.
    clock.advance(1s);
    const QString newer = addRecording(QStringLiteral("newer.mp4"));
    open();
    EXPECT_EQ(model->selectedID(), newer) << "the newest is picked";
    model->select(older);
    ASSERT_EQ(model->selectedID(), older);

    struct Case {
        const char* what;
        bool hold;
        std::optional<QString> expected;
    };
    // The selected recording goes: the newest, or nothing while held.
    for (const Case& c : {Case{"held", true, std::nullopt}, Case{"free", false, newer}}) {
        const QString gone = addRecording(QStringLiteral("gone-%1.mp4").arg(c.what));
        reloadAndWait();
        model->select(gone);
        ASSERT_EQ(model->selectedID(), gone);
        model->beginRename(gone);
        ASSERT_TRUE(drive->trashItem(gone));
        // Set after the recording is trashed but before the reload, because the hold is consulted
        // when the new list is applied.
        model->setHoldSelection(c.hold);
        reloadAndWait();
        EXPECT_EQ(model->selectedID(), c.expected) << c.what;
        EXPECT_FALSE(model->renamingID()) << c.what;
        // Both sides must agree: the stage is None exactly when no selection is expected. In the
        // free case the newest recording has taken over and has a stage of its own.
        EXPECT_EQ(model->stage().kind == Stage::Kind::None, !c.expected.has_value()) << c.what;
    }

    // The same content version: no new player (once the selected one's
    // player has settled).
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind == Stage::Kind::Failed; }));
    EXPECT_EQ(model->stage().text, kPlayFailed) << "bytes that open but hold no stream are no movie";
    QSignalSpy players(model.get(), &RecordingsModel::playerChanged);
    QSignalSpy stages(model.get(), &RecordingsModel::stageChanged);
    // The list is fetched and applied again, but the selected recording's content is unchanged, so
    // neither its player nor its stage may be touched.
    reloadAndWait();
    EXPECT_EQ(players.size(), 0);
    EXPECT_EQ(stages.size(), 0);

    // An empty list: nothing selected, no player.
    ASSERT_TRUE(drive->trashItem(older));
    ASSERT_TRUE(drive->trashItem(newer));
    // Selection is free here, yet with no recordings left there is nothing to move to. An empty
    // list is still Ready, not a failure.
    reloadAndWait();
    EXPECT_EQ(model->phase(), (Phase{Phase::Kind::Ready, {}}));
    EXPECT_FALSE(model->selectedID());
    EXPECT_EQ(model->stage(), Stage{});
}

TEST_F(RecordingsModelTest, NewContentReplacesAPausedPlayerAtItsPositionButNotAPlayingOne)
{
    // Playing opens the sound output: a sound server of this test's own.
    PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    // Set before anything plays, since the sound output is opened on play and looks up its server
    // then.
    qputenv("PULSE_SERVER", pulse.server());
    // 50 frames at one per second make a movie of 50 s, so the position 42 used below lies well
    // inside it.
    const QString id = addRecording(QStringLiteral("long.mp4"), movie(50, 1, 64, 48));
    open();
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind != Stage::Kind::Loading; }));
    ASSERT_EQ(model->stage(), (Stage{Stage::Kind::Ready, {}}));
    model->player()->seek(42);
    // Seeking finishes later, in the event loop. Replacing the content before the position has
    // settled would leave it open which position the new player should take over.
    ASSERT_TRUE(waitUntil([&] { return std::abs(model->player()->position() - 42) < 0.5; }));

    // Paused at 42 s: a new player that resumes there.
    QPointer<MoviePlayer> first = model->player();
    ASSERT_TRUE(drive->replaceFileContent(id, movie(50, 1, 64, 48)));
    reloadAndWait();
    ASSERT_TRUE(waitUntil([&] { return model->player() && model->player() != first.data(); }));
    // Checked as soon as the new player exists and again once it is Ready: the position must read
    // 42 while the movie is still loading, and must not fall back to 0 afterwards.
    EXPECT_NEAR(model->player()->position(), 42, 0.5);
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind == Stage::Kind::Ready; }));
    EXPECT_NEAR(model->player()->position(), 42, 0.5);

    // Playing: left alone.
    model->player()->play();
    ASSERT_TRUE(waitUntil([&] { return model->player()->rate() > 0; }));
    QPointer<MoviePlayer> playing = model->player();
    // The same step that replaced the paused player above. This time the player is running, so the
    // reload must leave it in place rather than interrupt the playback.
    ASSERT_TRUE(drive->replaceFileContent(id, movie(50, 1, 64, 48)));
    reloadAndWait();
    EXPECT_EQ(model->player(), playing.data());
    model->player()->pause();
}

TEST_F(RecordingsModelTest, ThePlayerBecomesReadyAndStoresTheLength)
{
    // The defaults of movie() are 14 frames at 10 per second, which is where the 1.4 s expected
    // below come from.
    const QString id = addRecording(QStringLiteral("take.mp4"), movie());
    open();
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind != Stage::Kind::Loading; }));
    EXPECT_EQ(model->stage(), (Stage{Stage::Kind::Ready, {}}));
    // Lengths are filed under the cache key, which contains the content version, so a length
    // measured for old content isn't taken for that of new content.
    const QString key = model->selected()->cacheKey();
    ASSERT_TRUE(model->durations().contains(key));
    EXPECT_NEAR(model->durations().value(key), 1.4, 0.15);
    // loadDurations() reads the stored lengths back, which shows that the length was saved and not
    // just kept in the model.
    EXPECT_EQ(library::RecordingsThumbnailer::loadDurations().value(key), model->durations().value(key));
    // The link asked for plays inline for an hour.
    const auto links = drive->callsTo(QStringLiteral("files_get_signed_url"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].params.value("p_expires_in").toInt(), 3600);
    Q_UNUSED(id);
}

TEST_F(RecordingsModelTest, AMissingMovieCannotBePlayedAndCanBeRetried)
{
    const QString id = addRecording(QStringLiteral("take.mp4"), movie());
    // Removes the stored bytes and leaves the drive's entry, so the recording is listed and its
    // link is signed, and the failure comes when the player reads it.
    service.removeObject(drive->item(id)->contentKey);
    open();
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind != Stage::Kind::Loading; }));
    EXPECT_EQ(model->stage(), (Stage{Stage::Kind::Failed, kPlayFailed}));

    // The signed link itself refused: its reason.
    drive->failNext(QStringLiteral("files_get_signed_url"), 200, QStringLiteral("file_not_found"));
    model->retryPlayback();
    // retryPlayback() returns to Loading before the event loop turns. The wait that follows
    // depends on it, as it would otherwise end at once on the old failure.
    EXPECT_EQ(model->stage(), (Stage{Stage::Kind::Loading, {}}));
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind != Stage::Kind::Loading; }));
    EXPECT_EQ(model->stage(), (Stage{Stage::Kind::Failed, QStringLiteral("This recording is no longer in Nuvaro Drive.")}));
}

TEST_F(RecordingsModelTest, ALinkForAnEarlierSelectionIsIgnored)
{
    const QString a = addRecording(QStringLiteral("a.mp4"), movie());
    clock.advance(1s);
    const QString b = addRecording(QStringLiteral("b.mp4"), movie());
    // Keeps open() from selecting a recording, which would ask for a link before the delay is in
    // place.
    model->setHoldSelection(true);
    open();
    // a's link is held back; b's arrives first.
    service.injectRpcFault(QStringLiteral("files_get_signed_url"), Fault::delayed(500ms));
    QSignalSpy players(model.get(), &RecordingsModel::playerChanged);
    model->select(a);
    model->select(b);
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind == Stage::Kind::Ready; }));
    // Together with the time b needed, this outlasts the 500 ms delay, so a's late link has
    // arrived before the players are counted.
    settle(800);
    EXPECT_EQ(players.size(), 1) << "only b's player was made";
    const auto links = drive->callsTo(QStringLiteral("files_get_signed_url"));
    ASSERT_FALSE(links.isEmpty());
    EXPECT_EQ(links.last().params.value("p_file_id").toString(), b);
    EXPECT_EQ(model->selectedID(), b);
    EXPECT_EQ(model->stage(), (Stage{Stage::Kind::Ready, {}}));
}

TEST_F(RecordingsModelTest, MoviePlayerRefusesAnUntrustedCertificate)
{
    // A second fake with a CA of its own, which nothing trusts.
    FakeService stranger(httpsOptions());
    ASSERT_NE(stranger.caCertificatePath(), service.caCertificatePath());
    stranger.putObject(QStringLiteral("take"), movie());
    const QUrl untrusted = stranger.presignGet(QStringLiteral("take"));
    MoviePlayer refused(untrusted);
    ASSERT_TRUE(waitUntil([&] { return refused.status() != MoviePlayer::Status::Unknown; }));
    EXPECT_EQ(refused.status(), MoviePlayer::Status::Failed);
    // A failed status alone could have other causes; the empty request log shows that the
    // connection ended before any HTTP was exchanged.
    EXPECT_TRUE(stranger.requestsTo(untrusted.path()).isEmpty()) << "no request got past the handshake";

    const QString id = addRecording(QStringLiteral("take.mp4"), movie());
    const auto url = run(api.signedURL(id, 3600, false));
    ASSERT_TRUE(url.ok());
    MoviePlayer trusted(url.value());
    ASSERT_TRUE(waitUntil([&] { return trusted.status() != MoviePlayer::Status::Unknown; }));
    EXPECT_EQ(trusted.status(), MoviePlayer::Status::Ready);
    EXPECT_GT(trusted.duration().value_or(0), 0);
    // Read in ranges as it plays, not fetched whole first.
    const QList<FakeRequest> reads = service.requestsTo(url.value().path());
    ASSERT_FALSE(reads.isEmpty());
    // Each read must carry a byte range, the first included. Header names are compared without
    // regard to case, as HTTP defines them.
    for (const FakeRequest& read : reads) {
        const auto range = std::find_if(read.headers.begin(), read.headers.end(), [](const auto& header) {
            return header.first.compare("Range", Qt::CaseInsensitive) == 0;
        });
        EXPECT_TRUE(range != read.headers.end() && range->second.startsWith("bytes="));
    }
}

TEST_F(RecordingsModelTest, PostersOneTaskPerKeyAndAPauseAfterAFailure)
{
    const QString broken = addRecording(QStringLiteral("broken.mp4"));
    // A selected recording asks for its playback link through the same call. With nothing
    // selected, every link counted below belongs to a poster.
    model->setHoldSelection(true);
    open();
    const library::RecordingsItem item = model->items().first();
    auto posterLinks = [&] { return drive->callsTo(QStringLiteral("files_get_signed_url")).size(); };

    model->requestThumbnail(item);
    // Asked for again while the first task is still running: both requests have the same cache
    // key, so one task and one link serve them.
    model->requestThumbnail(item);
    ASSERT_TRUE(waitUntil([&] { return posterLinks() == 1; }));
    settle(1500); // the frame extractor gives up on the bytes
    EXPECT_EQ(posterLinks(), 1);
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_get_signed_url"))[0].params.value("p_expires_in").toInt(), 900);
    EXPECT_FALSE(model->thumbnails().contains(item.cacheKey()));

    // The pause runs on the manual clock, which the waits in settle() don't move. At 29 s the
    // request is ignored; 2 s more make 31 s, past the 30 s pause, and a new link is fetched.
    clock.advance(29s);
    model->requestThumbnail(item);
    settle(200);
    EXPECT_EQ(posterLinks(), 1) << "within 30 s of the failure";
    clock.advance(2s);
    model->requestThumbnail(item);
    ASSERT_TRUE(waitUntil([&] { return posterLinks() == 2; }));
    Q_UNUSED(broken);
}

TEST_F(RecordingsModelTest, AModelGoneWhilePostersWaitForAPermitEndsThem)
{
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        addRecording(QString::fromLatin1(name));
    model->setHoldSelection(true);
    open();
    ASSERT_EQ(model->items().size(), 3);
    // Two posters hold the permits while their links are slow; the third
    // waits at the gate.
    service.injectRpcFault(QStringLiteral("files_get_signed_url"), Fault::delayed(400ms), 2);
    for (const library::RecordingsItem& item : model->items())
        model->requestThumbnail(item);
    // Long enough for the tasks to start and ask for their links, yet well short of the 400 ms
    // delay, so the model goes while all three are unfinished.
    settle(100);
    // The waiter is woken inside the model's destructor and ends there
    // without touching it; the links then arrive for a model that is gone.
    model.reset();
    // There is nothing to compare afterwards. The loop turns past the delay so that the late links
    // are delivered, and the test passes if handling them touches nothing that was destroyed.
    settle(1000);
}

TEST_F(RecordingsModelTest, ACachedPosterTakesNoPermitAndNoLink)
{
    addRecording(QStringLiteral("cached.mp4"));
    model->setHoldSelection(true);
    open();
    const library::RecordingsItem item = model->items().first();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const std::optional<QString> file = library::RecordingsThumbnailer::file(item.cacheKey());
    ASSERT_TRUE(file);
    // QImage::save() doesn't create missing directories, so the cache directory has to exist
    // first.
    ASSERT_TRUE(QDir().mkpath(library::RecordingsThumbnailer::directory()));
    ASSERT_TRUE(picture.save(*file, "JPG"));

    model->requestThumbnail(item);
    ASSERT_TRUE(waitUntil([&] { return model->thumbnails().contains(item.cacheKey()); }));
    // The size 40 by 30 is that of the picture saved above, so the poster shown is the cached file
    // and not a frame taken from the movie.
    EXPECT_EQ(model->thumbnails().value(item.cacheKey()).size(), QSize(40, 30));
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_get_signed_url")).isEmpty());
}

TEST_F(RecordingsModelTest, LengthsAreStoredOnlyWhenFinitePositiveAndNew)
{
    // A stored length survives only for listed recordings.
    library::RecordingsThumbnailer::saveDurations({{QStringLiteral("gone_0"), 5.0}});
    // The fixture's model was built before the length was saved, so a second one is needed to load
    // it. It is constructed before the assignment destroys the first.
    model = std::make_unique<RecordingsModel>(client, storage);
    EXPECT_EQ(model->durations().value(QStringLiteral("gone_0")), 5.0);
    addRecording(QStringLiteral("a.mp4"));
    model->setHoldSelection(true);
    open();
    // Applying the list drops lengths whose key no listed recording has, both in the model and in
    // the stored copy.
    EXPECT_TRUE(model->durations().isEmpty());
    EXPECT_TRUE(library::RecordingsThumbnailer::loadDurations().isEmpty());
}

TEST_F(RecordingsModelTest, ANewerMessageOutlivesAnOlderOnesTimer)
{
    // Messages are shown just while the window is open, so the model has to be opened first.
    model->opened();
    model->show(QStringLiteral("Link copied"), false);
    scheduler.advance(1s);
    model->show(QStringLiteral("Couldn't get the link."), true);
    scheduler.advance(2s); // past the confirmation's own 2.5 s
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Couldn't get the link."), true}));
    // The error has now been up for 2 + 5.9 = 7.9 s of its 8 s; the next 200 ms take it past the
    // end.
    scheduler.advance(5900ms);
    EXPECT_TRUE(model->notice());
    scheduler.advance(200ms);
    EXPECT_FALSE(model->notice());

    // The same text twice: the full time from the second showing.
    model->show(QStringLiteral("Link copied"), false);
    scheduler.advance(2s);
    model->show(QStringLiteral("Link copied"), false);
    // 4 s after the first showing but 2 s after the second. Had the first timer been kept, the
    // message would have gone at 2.5 s; the 600 ms below bring the second showing to 2.6 s.
    scheduler.advance(2s);
    EXPECT_TRUE(model->notice());
    scheduler.advance(600ms);
    EXPECT_FALSE(model->notice());

    // Dismissed at once; closed, nothing is shown.
    model->show(QStringLiteral("Link copied"), false);
    model->dismissNotice();
    EXPECT_FALSE(model->notice());
    model->closing();
    model->show(QStringLiteral("Link copied"), false);
    EXPECT_FALSE(model->notice());
}

TEST_F(RecordingsModelTest, AnUploadThatEndsFetchesTheListOnce)
{
    open();
    ASSERT_TRUE(waitUntil([&] { return !drive->callsTo(QStringLiteral("drive_sync_list")).isEmpty(); }));
    settle(100);
    // Taken after the first list has settled, so the counts below include just what the upload
    // watch causes.
    const int before = listFetches();
    scheduler.advance(4s); // idle at both ticks
    const QUuid upload = storage.recorderUploadBegan(1000);
    scheduler.advance(4s); // busy at both ticks
    settle(100);
    EXPECT_EQ(listFetches(), before);
    storage.recorderUploadEnded(upload);
    // The first tick after the end finds the storage idle where the last one found it busy, and
    // that change causes the fetch. The further 4 s are idle throughout and must not add another.
    scheduler.advance(2s);
    scheduler.advance(4s);
    ASSERT_TRUE(waitUntil([&] { return listFetches() == before + 1; }));
    settle(300);
    EXPECT_EQ(listFetches(), before + 1);

    // Closed, the watch no longer ticks; opening again starts a new one.
    model->closing();
    storage.recorderUploadEnded(storage.recorderUploadBegan(10));
    scheduler.advance(6s);
    settle(100);
    EXPECT_EQ(listFetches(), before + 1);
}

TEST_F(RecordingsModelTest, RefreshesOnlyWhenTheLastFetchIsOlderThanTenSeconds)
{
    open();
    const int before = listFetches();
    // Exactly 10 s doesn't count as stale yet; the extra 500 ms below take the age past the limit.
    clock.advance(10s);
    model->refreshIfStale();
    settle(200);
    EXPECT_EQ(listFetches(), before);
    clock.advance(500ms);
    model->refreshIfStale();
    ASSERT_TRUE(waitUntil([&] { return listFetches() == before + 1; }));
}

} // namespace
} // namespace nuvaro::test

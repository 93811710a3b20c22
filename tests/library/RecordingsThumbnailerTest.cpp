// Poster frames and lengths of movies served over HTTPS by the fake drive,
// their cache, the lengths file, and the gate that bounds the jobs.
#include "ColourMovie.h"
#include "LibraryTestSupport.h"

#include "library/RecordingsGate.h"
#include "library/RecordingsThumbnailer.h"

#include "shell/QtPrinters.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cmath>

namespace nuvaro::test {
namespace {

using library::RecordingsGate;
using library::RecordingsThumbnailer;
using platform::media::DisplayMatrix;

// Makes real movies with known frame colours, serves them through the fake drive's signed URLs and
// checks the poster, the length and what is left in the cache folder. A test typically writes a
// movie, uploads it, passes the URL with a key to generate() and reads the colour of the result,
// which tells the frame it was taken from. The gate is checked on its own, without movies: small
// coroutines append to one list as they get a permit, and the order of that list is the result.
class RecordingsThumbnailerTest : public LibraryFixture {
public:
    // A signed inline URL of `bytes` stored as a drive file.
    QUrl served(const QByteArray& bytes, const QString& name = QStringLiteral("Take.mp4"))
    {
        const QString id = drive->addFile(user, recordingsFolder(), name, bytes);
        const auto url = run(api.signedURL(id, 900, false));
        EXPECT_TRUE(url.ok());
        // ASSERT needs a function that returns void, so a failure is only recorded above and an
        // empty URL goes back to the caller.
        return url.ok() ? url.value() : QUrl();
    }
    static QByteArray movie(const ColourMovie& settings)
    {
        QString error;
        const QByteArray bytes = writeColourMovie(settings, &error);
        EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
        return bytes;
    }
    // `mp4` remuxed into Matroska as a live writer leaves it: no length, no
    // index (the ffmpeg program writing to a pipe).
    static QByteArray lengthless(const QByteArray& mp4)
    {
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("in.mp4"));
        EXPECT_TRUE(writeFile(input, mp4));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", input, "-c", "copy", "-f",
                                                "matroska", "pipe:1"});
        EXPECT_TRUE(ffmpeg.waitForFinished(30000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return ffmpeg.readAllStandardOutput();
    }
    static QStringList cacheEntries()
    {
        // Hidden files are listed too, so a leftover dot file would show. A folder that doesn't
        // exist gives an empty list.
        return QDir(RecordingsThumbnailer::directory()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(RecordingsThumbnailerTest, PosterTimeAndLength)
{
    struct Row {
        const char* what;
        ColourMovie movie;
        // The number of the frame the poster must show. At 10 fps, 15 frames last 1.4 s and half
        // of that is 0.7 s, which is frame 7; one second in is frame 10.
        int colour;
        double length;
    };
    // In the fragmented movie the last frame's time counts as well, so 31 frames give 3.1 s there
    // and 3.0 s in the plain one.
    const QList<Row> rows = {
        // The last frame has no duration of its own: 15 frames at 10 fps last 1.4 s.
        {"1.4 s: its middle", ColourMovie{.frames = 15}, 7, 1.4},
        {"3 s: one second in", ColourMovie{.frames = 31}, 10, 3.0},
        {"fragmented, as uploaded live", ColourMovie{.frames = 31, .fragmented = true}, 10, 3.1},
        {"no length: its start", ColourMovie{.frames = 31}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray bytes = row.length == 0 ? lengthless(movie(row.movie)) : movie(row.movie);
        // The key is the same for the four rows, though they expect different frames, so
        // generate() must make the poster anew and not answer from the cache.
        const auto poster = run(RecordingsThumbnailer::generate(served(bytes), QStringLiteral("k")));
        ASSERT_TRUE(poster.ok()) << poster.error().message().toStdString();
        EXPECT_NEAR(poster.value().duration, row.length, 0.01);
        const QImage& image = poster.value().image;
        EXPECT_EQ(image.size(), QSize(320, 240));
        EXPECT_EQ(nearestFrameColour(averageColour(image, image.rect())), row.colour);
    }
}

TEST_F(RecordingsThumbnailerTest, RotatedMovieGivesAnUprightFittedPoster)
{
    // Stored on its side with its top half black, to be shown turned a
    // quarter, as a phone held upright records.
    ColourMovie settings{.width = 640, .height = 480, .frames = 15};
    settings.displayMatrix = DisplayMatrix::rotation(90);
    // The black half tells a quarter turn left from a quarter turn right; the size alone would be
    // the same for both.
    settings.top = QColor(Qt::black);
    const QByteArray bytes = movie(settings);
    const auto poster = run(RecordingsThumbnailer::generate(served(bytes), QStringLiteral("turned")));
    ASSERT_TRUE(poster.ok()) << poster.error().message().toStdString();
    const QImage& image = poster.value().image;
    // Turned, 640 by 480 becomes 480 by 640; both sides times 0.625 give 300 by 400.
    ASSERT_EQ(image.size(), QSize(300, 400));
    EXPECT_EQ(image.devicePixelRatio(), 1.0);

    // The ffmpeg program turns it as players do: the black half lands on
    // the same side.
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("turned.mp4"));
    const QString reference = dir.filePath(QStringLiteral("reference.png"));
    ASSERT_TRUE(writeFile(input, bytes));
    // Just the first frame is written. The poster shows a later one, but only the side of the
    // black half is compared.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", input,
                                                           "-frames:v", "1", "-y", reference}),
              0);
    const QImage expected(reference);
    ASSERT_EQ(expected.size(), QSize(480, 640));
    // Samples both halves clear of the outer edges and of the border in the middle, where colours
    // mix. For a width of 300 the samples span x from 15 to 115 and from 185 to 285. The limit of
    // 40 allows for black that compression has made slightly lighter.
    auto blackOnLeft = [](const QImage& picture) {
        const int w = picture.width(), h = picture.height();
        const QColor left = averageColour(picture, QRect(w / 20, h / 3, w / 3, h / 3));
        const QColor right = averageColour(picture, QRect(w * 19 / 20 - w / 3, h / 3, w / 3, h / 3));
        EXPECT_NE(left.value() < 40, right.value() < 40) << "one half black, the other not";
        return left.value() < 40;
    };
    EXPECT_EQ(blackOnLeft(image), blackOnLeft(expected));
    const QRect colourHalf = blackOnLeft(image) ? QRect(190, 150, 100, 100) : QRect(10, 150, 100, 100);
    EXPECT_EQ(nearestFrameColour(averageColour(image, colourHalf)), 7);
}

TEST_F(RecordingsThumbnailerTest, OnlyPlainKeysAreStored)
{
    const QUrl url = served(movie(ColourMovie{.frames = 15}));
    // Of these only abc_0 may become a file name. The others, with a dot, a slash, a blank, an
    // accented letter or nothing at all, still give a poster, which just isn't kept.
    for (const QString& key : {QStringLiteral("abc_v1.2"), QString(), QStringLiteral("../x"),
                               QStringLiteral("café"), QStringLiteral("a b"), QStringLiteral("abc_0")}) {
        SCOPED_TRACE(key.toStdString());
        const auto poster = run(RecordingsThumbnailer::generate(url, key));
        ASSERT_TRUE(poster.ok()) << poster.error().message().toStdString();
        EXPECT_FALSE(poster.value().image.isNull());
        const auto again = run(RecordingsThumbnailer::cached(key));
        EXPECT_EQ(again.has_value(), key == QLatin1String("abc_0"));
    }
    EXPECT_EQ(cacheEntries(), QStringList{"abc_0.jpg"});
    const auto stored = run(RecordingsThumbnailer::cached(QStringLiteral("abc_0")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), QSize(320, 240));
    // JPEG changes colours slightly, so the nearest frame colour is taken instead of an exact
    // match.
    EXPECT_EQ(nearestFrameColour(averageColour(*stored, stored->rect())), 7);
    EXPECT_EQ(QFileInfo(RecordingsThumbnailer::directory()).permissions() & QFileDevice::ReadOther, 0);

    // An unreadable file is no poster.
    ASSERT_TRUE(writeFile(*RecordingsThumbnailer::file(QStringLiteral("broken")), "not a picture"));
    EXPECT_FALSE(run(RecordingsThumbnailer::cached(QStringLiteral("broken"))));
    EXPECT_FALSE(run(RecordingsThumbnailer::cached(QStringLiteral("missing"))));
}

TEST_F(RecordingsThumbnailerTest, FailuresStoreNothingAndLogNoUrl)
{
    LogCapture log;
    const QString id = drive->addFile(user, recordingsFolder(), QStringLiteral("Take.mp4"), movie(ColourMovie{}));
    const QUrl url = run(api.signedURL(id, 900, false)).value();
    const QString object = FakeService::objectPath(drive->item(id)->contentKey);

    service.injectFault(object, Fault::withStatus(403));
    EXPECT_FALSE(run(RecordingsThumbnailer::generate(url, QStringLiteral("denied"))).ok());

    // Not a movie.
    const QUrl text = served("just some text", QStringLiteral("notes.mp4"));
    EXPECT_FALSE(run(RecordingsThumbnailer::generate(text, QStringLiteral("text"))).ok());

    // Certificates are checked: without the fake's CA the server is a stranger.
    qunsetenv("NUVARO_EXTRA_CA_FILE");
    const auto fetchesBefore = service.requestsTo(object).size();
    EXPECT_FALSE(run(RecordingsThumbnailer::generate(url, QStringLiteral("stranger"))).ok());
    EXPECT_EQ(service.requestsTo(object).size(), fetchesBefore) << "no request goes out over an untrusted connection";
    // The environment belongs to the whole process, so it is put back for the steps and tests that
    // follow. The checks above are EXPECT and not ASSERT, which would return before this line.
    qputenv("NUVARO_EXTRA_CA_FILE", service.caCertificatePath().toLocal8Bit());

    // Plain http elsewhere and other schemes are refused before any transfer.
    for (const char* refused : {"http://example.invalid/a.mp4", "ftp://127.0.0.1/a.mp4", "concat:a|b"})
        EXPECT_FALSE(run(RecordingsThumbnailer::generate(QUrl(refused), QStringLiteral("refused"))).ok());

    // Cancelling stops a transfer that crawls.
    service.injectFault(object, Fault::slowBody(movie(ColourMovie{}), 64, std::chrono::milliseconds(200)));
    platform::CancelToken cancel;
    // The lambda holds a copy of the token, which shares its state with the one passed to
    // generate(). The timer fires while run() waits.
    QTimer::singleShot(300, [cancel] { cancel.cancel(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(run(RecordingsThumbnailer::generate(url, QStringLiteral("cancelled"), cancel)).ok());
    EXPECT_LT(clock.elapsed(), 5000);

    EXPECT_TRUE(cacheEntries().isEmpty()) << cacheEntries().join(' ').toStdString();
    // A signed URL lets its holder fetch the file until it expires, so neither the X-Amz
    // parameters nor the path may turn up in the log.
    for (const platform::LogEntry& entry : log.entries()) {
        EXPECT_FALSE(entry.message.contains(QLatin1String("X-Amz"))) << entry.message.toStdString();
        EXPECT_FALSE(entry.message.contains(url.path())) << entry.message.toStdString();
    }
}

TEST_F(RecordingsThumbnailerTest, PruneKeepsWhatIsNotAPosterOfAGoneKey)
{
    // Nothing to do while the folder does not exist.
    run(RecordingsThumbnailer::prune({}));
    EXPECT_FALSE(QFileInfo::exists(RecordingsThumbnailer::directory()));

    ASSERT_TRUE(QDir().mkpath(RecordingsThumbnailer::directory()));
    const QString folder = RecordingsThumbnailer::directory() + QLatin1Char('/');
    for (const char* name : {"a_1.jpg", "b_2.jpg", "X.JPG", "durations.json", "c.jpg.part", ".hidden.jpg"})
        ASSERT_TRUE(writeFile(folder + QLatin1String(name), "x"));
    run(RecordingsThumbnailer::prune({QStringLiteral("a_1")}));
    // b_2.jpg went because its key isn't listed, and so did .hidden.jpg. X.JPG stays because the
    // ending is matched with its case, and c.jpg.part because it ends otherwise.
    EXPECT_EQ(cacheEntries(), (QStringList{"X.JPG", "a_1.jpg", "c.jpg.part", "durations.json"}));
    // An empty set means that no key is left, not that there is nothing to do, so a_1.jpg goes
    // too.
    run(RecordingsThumbnailer::prune({}));
    EXPECT_EQ(cacheEntries(), (QStringList{"X.JPG", "c.jpg.part", "durations.json"}));
}

TEST_F(RecordingsThumbnailerTest, DurationsFile)
{
    const QString path = RecordingsThumbnailer::directory() + QStringLiteral("/durations.json");
    EXPECT_TRUE(RecordingsThumbnailer::loadDurations().isEmpty());

    const QHash<QString, double> lengths{{"abc_0", 1.4}, {"def_7", 600.125}, {"x", 1e-9}};
    RecordingsThumbnailer::saveDurations(lengths);
    EXPECT_EQ(RecordingsThumbnailer::loadDurations(), lengths);
    const QByteArray written = fileContents(path);
    EXPECT_FALSE(written.contains(' ') || written.contains('\n')) << written.toStdString();

    // A dictionary JSON can't hold is not written: the old file stays.
    RecordingsThumbnailer::saveDurations({{"a", std::nan("")}});
    // NaN has no form in JSON, so the refusal has to come before the old file is replaced or
    // emptied.
    EXPECT_EQ(RecordingsThumbnailer::loadDurations(), lengths);

    struct Row {
        const char* content;
        QHash<QString, double> expected;
    };
    // Reading is all or nothing: the string in "b" also discards the valid 1.5 in "a". The whole
    // number 3 is accepted as 3.0.
    const QList<Row> rows = {
        {"[1, 2]", {}},
        {R"({"a": 1.5, "b": "2"})", {}},
        {R"({"a": null})", {}},
        {"{", {}},
        {"", {}},
        {R"({"a": 0.1, "b": 3})", {{"a", 0.1}, {"b", 3.0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        ASSERT_TRUE(writeFile(path, row.content));
        EXPECT_EQ(RecordingsThumbnailer::loadDurations(), row.expected);
    }
}

TEST_F(RecordingsThumbnailerTest, FrameTimeRule)
{
    // Half the length, but at most one second: 1.4 gives 0.7, 600 gives 1.0, and at 2.0 both
    // agree. Zero, negative and NaN lengths give the start; NaN needs care since ordered
    // comparisons with it are false.
    const QList<QPair<double, double>> rows = {{1.4, 0.7}, {600, 1.0}, {2.0, 1.0}, {0, 0}, {-3, 0}, {std::nan(""), 0}};
    for (const auto& [length, at] : rows)
        EXPECT_DOUBLE_EQ(RecordingsThumbnailer::frameTime(length), at) << length;
}

// A job that takes the gate's permit and notes when it got it, or that the
// gate went ("<name> gone"), and when its body ended ("<name> ended").
QCoro::Task<void> gated(RecordingsGate& gate, QStringList& order, QString name)
{
    struct Ended {
        QStringList& order;
        QString name;
        ~Ended() { order.append(name + QStringLiteral(" ended")); }
    };
    // Built before the wait, so its destructor notes the end whichever way the wait turned out.
    const Ended ended{order, name};
    const bool permitted = co_await gate.acquire();
    order.append(permitted ? name : name + QStringLiteral(" gone"));
}

TEST(RecordingsGateTest, PermitsAndOrder)
{
    RecordingsGate gate(2);
    QStringList order;
    // With a permit free the job doesn't suspend: it runs to its end within this call. It keeps
    // the permit, since the tests call release() themselves.
    auto first = gated(gate, order, QStringLiteral("first"));
    auto second = gated(gate, order, QStringLiteral("second"));
    EXPECT_EQ(order, (QStringList{"first", "first ended", "second", "second ended"}));
    order.clear();
    EXPECT_EQ(gate.freePermits(), 0);

    auto third = gated(gate, order, QStringLiteral("third"));
    auto fourth = gated(gate, order, QStringLiteral("fourth"));
    auto fifth = gated(gate, order, QStringLiteral("fifth"));
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(gate.waiting(), 3);

    // The permit passes straight to the oldest waiter, which runs to its end before release()
    // returns, so the free count stays at 0.
    gate.release();
    EXPECT_EQ(order.last(), "third ended");
    EXPECT_EQ(gate.freePermits(), 0);
    gate.release();
    gate.release();
    EXPECT_EQ(order, (QStringList{"third", "third ended", "fourth", "fourth ended", "fifth", "fifth ended"}));
    EXPECT_EQ(gate.waiting(), 0);
    // The three releases went to three waiters, so two permits are still taken. With nobody
    // waiting, the next two releases raise the count to 2.
    EXPECT_EQ(gate.freePermits(), 0);
    for (int i = 0; i < 2; ++i)
        gate.release();
    EXPECT_EQ(gate.freePermits(), 2);
}

TEST(RecordingsGateTest, AGateThatGoesWakesItsWaitersWithGone)
{
    QStringList order;
    // The tasks are made inside the block but must outlive the gate, hence the optional and the
    // vector out here.
    std::optional<QCoro::Task<void>> holder;
    std::vector<QCoro::Task<void>> waiters;
    {
        RecordingsGate gate(1);
        holder.emplace(gated(gate, order, QStringLiteral("holder")));
        waiters.push_back(gated(gate, order, QStringLiteral("second")));
        waiters.push_back(gated(gate, order, QStringLiteral("third")));
        EXPECT_EQ(gate.waiting(), 2);
        order.clear();
    }
    // Oldest first, each to its end: nothing stays suspended.
    EXPECT_EQ(order, (QStringList{"second gone", "second ended", "third gone", "third ended"}));
    for (const QCoro::Task<void>& waiter : waiters)
        EXPECT_TRUE(waiter.isReady());
}

} // namespace
} // namespace nuvaro::test

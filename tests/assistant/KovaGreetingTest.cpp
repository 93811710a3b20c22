/*
 * Checks the greeting in two layers. Clip choice, list parsing and the loudness curve are called
 * directly as static functions, with no player or network. The playback tests share a fixture that
 * serves a list and its clips, starts speak() and judges the run from log lines, request counts
 * and the levels collected. Two kinds of time are mixed there: waitUntil() waits in real time for
 * downloads and audio, while pauses, timeouts and meter ticks pass only when a test advances the
 * manual clock or scheduler.
 */
#include "assistant/KovaGreeting.h"

#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/PrivatePulse.h"
#include "support/SpeechFixture.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using nuvaro::test::waitUntil;
using nuvaro::assistant::KovaGreeting;
using Clip = KovaGreeting::Clip;
using Greetings = KovaGreeting::Greetings;

namespace {

// The id fills both string fields and makes each address distinct, so a case can name its clip by
// one letter.
Clip clip(const QString& id)
{
    return {id, QUrl(QStringLiteral("https://clips.example/") + id + QStringLiteral(".wav")), id};
}


} // namespace

TEST(KovaGreeting, PicksAClipNotHeardRecently)
{
    const Greetings abc{QStringLiteral("ready"), {clip("a"), clip("b"), clip("c")}, {clip("g")}};
    const Greetings pending{QStringLiteral("pending"), {clip("a")}, {clip("g")}};
    const Greetings pendingBare{QStringLiteral("pending"), {clip("a")}, {}};
    struct Case {
        Greetings greetings;
        QStringList recent;
        double random;
        std::optional<QString> expected;
    };
    // The recent list runs from newest to oldest. With c, b, a all heard, a is last and wins;
    // random 0.5 would have given index 1, b, so it plays no part there. With nothing heard, 0.99
    // * 3 = 2.97 gives index 2, c. The last case has no clips of its own, so a ready list falls
    // back to the generic ones by the same rule.
    const std::vector<Case> cases{
        {abc, {"c", "b", "a"}, 0.5, "a"},     // all heard: the one heard longest ago
        {abc, {"a"}, 0.99, "c"},              // fresh b, c: index min(1, 1)
        {abc, {"a"}, 0.0, "b"},
        {abc, {}, 0.99, "c"},
        {pending, {}, 0.5, "g"},              // not ready: generic clips only
        {pendingBare, {}, 0.5, std::nullopt}, // and none
        {{QStringLiteral("ready"), {}, {clip("g"), clip("h")}}, {"h", "g"}, 0.1, "g"},
    };
    for (const Case& c : cases) {
        const auto picked = KovaGreeting::pick(c.greetings, c.recent, [&] { return c.random; });
        EXPECT_EQ(picked ? std::optional<QString>(picked->id) : std::nullopt, c.expected) << c.recent.join(',').toStdString();
    }
    // Generic clips do not count as own clips: a ready list with only g still leads to a request.
    // Both lists that give false hold an own clip.
    EXPECT_TRUE(KovaGreeting::shouldRequest({QStringLiteral("none"), {}, {}}));
    EXPECT_TRUE(KovaGreeting::shouldRequest({QStringLiteral("ready"), {}, {clip("g")}}));
    EXPECT_FALSE(KovaGreeting::shouldRequest(abc));
    EXPECT_FALSE(KovaGreeting::shouldRequest(pending));
}

TEST(KovaGreeting, ParsesTheListOfClips)
{
    const auto json = [](const char* text) { return QJsonDocument::fromJson(text).object(); };
    // Two of the four entries survive. A numeric id becomes text, an upper-case scheme still
    // counts as https, a missing id is replaced by the URL, and a text that is no string becomes
    // empty. The http entry and the one without a URL are dropped without failing the list.
    const auto parsed = KovaGreeting::parse(json(R"({"status":"ready","clips":[
        {"id":7,"url":"HTTPS://c.example/7.mp3","text":"Hi"},
        {"url":"https://c.example/x.mp3","text":3},
        {"id":"h","url":"http://c.example/h.mp3"},
        {"id":"n"}],
        "generic":[{"id":"g","url":"https://c.example/g.mp3"}]})"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->status, "ready");
    ASSERT_EQ(parsed->clips.size(), 2);
    EXPECT_EQ(parsed->clips[0].id, "7");
    EXPECT_EQ(parsed->clips[0].text, "Hi");
    EXPECT_EQ(parsed->clips[1].id, "https://c.example/x.mp3");
    EXPECT_EQ(parsed->clips[1].text, "");
    ASSERT_EQ(parsed->generic.size(), 1);

    // An object wrapped in a one-element array is accepted too, and a status that is not known is
    // read as none.
    const QJsonArray wrapped{json(R"({"status":"odd","generic":[]})")};
    const auto fromArray = KovaGreeting::parse(wrapped);
    ASSERT_TRUE(fromArray);
    EXPECT_EQ(fromArray->status, "none");
    // An explicit success of false outweighs a valid status. A missing status is no failure, as
    // the last check of this test shows.
    EXPECT_FALSE(KovaGreeting::parse(json(R"({"success":false,"status":"ready"})")));
    EXPECT_FALSE(KovaGreeting::parse(QJsonArray{}));
    EXPECT_FALSE(KovaGreeting::parse(QJsonValue(QStringLiteral("ready"))));
    EXPECT_TRUE(KovaGreeting::parse(json(R"({"success":true})")));
}

TEST(KovaGreeting, LevelFollowsThePowerCurve)
{
    // From -50 to 0 dB the input maps to 0..1, so -20 dB is 0.6 on a straight line; 0.6 to the
    // power 1.6 is about 0.442. Anything below -50 is held at zero.
    EXPECT_NEAR(KovaGreeting::levelFor(-20), 0.442, 0.001);
    EXPECT_EQ(KovaGreeting::levelFor(-50), 0.0);
    EXPECT_EQ(KovaGreeting::levelFor(-160), 0.0);
    EXPECT_EQ(KovaGreeting::levelFor(0), 1.0);
}

// The real player on a PulseAudio of the test's own, clips and RPCs from the
// fake service over https, time on a manual clock and scheduler.
class KovaGreetingPlayback : public ::testing::Test {
protected:
    // The environment, clock and scheduler are in place before the greeting is built, so nothing
    // it reads while starting up can come from the real system.
    void SetUp() override
    {
        ASSERT_FALSE(pulse.server().isEmpty());
        qputenv("PULSE_SERVER", pulse.server());
        ASSERT_TRUE(service.isRunning());
        qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(service.caCertificatePath()));
        qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
        nuvaro::platform::Clock::setCurrent(&clock);
        nuvaro::platform::Scheduler::setCurrent(&scheduler);
        defaults = std::make_unique<nuvaro::platform::Defaults>(dir.filePath(QStringLiteral("defaults.json")));
        greeting = std::make_unique<KovaGreeting>(defaults.get());
        greeting->accessToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("jwt-1"); };
        greeting->onLevel = [this](double level) { levels.push_back(level); };
        // Clips are fetched with no credentials at all.
        service.requireBearerFor(QStringLiteral("/rpc/my_greetings"), QStringLiteral("jwt-1"));
        service.requireBearerFor(QStringLiteral("/rpc/request_my_greetings"), QStringLiteral("jwt-1"));
        serveList(QStringLiteral("ready"), {}, {{"a", 1.0}});
    }
    void TearDown() override
    {
        // The greeting goes first, while the clock and scheduler it may still use are current.
        // Both globals are then cleared because they point at members that die with the fixture.
        greeting.reset();
        nuvaro::platform::Scheduler::setCurrent(nullptr);
        nuvaro::platform::Clock::setCurrent(nullptr);
    }

    QString clipPath(const QString& id) const { return QStringLiteral("/clips/") + id; }

    // Lists `generic` clips (id, seconds of a -20 dB tone) served under /clips/.
    void serveList(const QString& status, const QJsonArray& own, const std::vector<std::pair<QString, double>>& generic)
    {
        QJsonArray rows;
        for (const auto& [id, seconds] : generic) {
            QUrl url = service.baseUrl().resolved(QUrl(clipPath(id)));
            rows.append(QJsonObject{{"id", id}, {"url", url.toString()}});
            // The handler captures the bytes by value, since it answers long after this loop has
            // ended.
            const QByteArray body = nuvaro::test::toneWav(440, seconds, -20);
            service.on("GET", clipPath(id), [body](const auto&) { return nuvaro::test::FakeReply::raw(body, "audio/wav"); });
        }
        service.onRpc(QStringLiteral("my_greetings"),
                      nuvaro::test::FakeReply::json(QJsonObject{{"status", status}, {"clips", own}, {"generic", rows}}));
        service.onRpc(QStringLiteral("request_my_greetings"), nuvaro::test::FakeReply::json(QJsonObject{}));
    }

    // Starts speak(); `done` turns true when it returns.
    std::shared_ptr<std::atomic<bool>> start()
    {
        // The flag is shared with the callback, so a test may leave while speak() is still running
        // without the callback writing to a dead local.
        auto done = std::make_shared<std::atomic<bool>>(false);
        QCoro::connect(greeting->speak(), greeting.get(), [done] { *done = true; });
        return done;
    }
    bool speakToTheEnd(std::chrono::milliseconds timeout = 10s)
    {
        auto done = start();
        return waitUntil([&] { return done->load(); }, timeout);
    }
    int count(const QString& path) const { return static_cast<int>(service.requestsTo(path).size()); }
    // Counts log lines, so it depends on the exact wording of the message, and log.clear() sets it
    // back to zero.
    int spoken() const { return static_cast<int>(log.messages(QStringLiteral("app")).filter("kova greeting: speaking").size()); }

    nuvaro::test::PrivatePulse pulse;
    nuvaro::test::FakeService service{{nuvaro::test::FakeService::Scheme::Https}};
    // Must stay above the scheduler, which is built on this clock's address.
    nuvaro::platform::ManualClock clock;
    nuvaro::platform::ManualScheduler scheduler{&clock};
    QTemporaryDir dir;
    // Declared before the greeting, which holds a plain pointer to it and so has to be destroyed
    // first.
    std::unique_ptr<nuvaro::platform::Defaults> defaults;
    std::unique_ptr<KovaGreeting> greeting;
    std::vector<double> levels;
    nuvaro::test::LogCapture log;
};

TEST_F(KovaGreetingPlayback, SpeaksOnceAMinuteAndAsksForOwnClipsOncePerProcess)
{
    ASSERT_TRUE(speakToTheEnd());
    EXPECT_EQ(spoken(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("kova greeting: speaking a")));
    EXPECT_EQ(defaults->array(KovaGreeting::kRecentKey).value_or(QVariantList{}), QVariantList{"a"});
    // Waited for rather than checked at once, because the request may reach the service after
    // speak() has returned.
    ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("/rpc/request_my_greetings")) == 1; }));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/rpc/my_greetings")).first().body, "{}");
    EXPECT_FALSE(service.requestsTo(clipPath("a")).first().hasHeader("Authorization"));

    // Half a minute is too soon for another greeting, so speak() returns without playing and the
    // count stays at 1.
    clock.advance(30s);
    ASSERT_TRUE(speakToTheEnd(1s));
    EXPECT_EQ(spoken(), 1);

    // A minute on, from memory; the list is fetched again after half an hour,
    // without asking for own clips again.
    clock.advance(31min);
    ASSERT_TRUE(speakToTheEnd());
    EXPECT_EQ(spoken(), 2);
    EXPECT_EQ(count(clipPath("a")), 1);
    EXPECT_EQ(count(QStringLiteral("/rpc/my_greetings")), 2);
    EXPECT_EQ(count(QStringLiteral("/rpc/request_my_greetings")), 1);
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back(), 0.0);
}

TEST_F(KovaGreetingPlayback, MetersAndCutsALongClip)
{
    // Ten seconds is far longer than the test waits, so the clip cannot end by itself and only the
    // cut can finish speak().
    serveList(QStringLiteral("ready"), {}, {{"long", 10.0}});
    auto done = start();
    ASSERT_TRUE(waitUntil([&] { return greeting->isPlaying(); }));
    // Let a good part of a meter window play, then read the meter.
    waitUntil([] { return false; }, 400ms);
    // Drops the levels sent so far, so the reading below comes from the ticks that follow.
    levels.clear();
    for (int i = 0; i < 3; ++i)
        scheduler.advance(KovaGreeting::kMeterInterval);
    ASSERT_FALSE(levels.empty());
    EXPECT_NEAR(levels.back(), 0.442, 0.03);
    // The limit passes on the manual scheduler, at once in real time. Most of the clip is still
    // unplayed, so returning within 2 s proves the cut.
    scheduler.advance(KovaGreeting::kMaxLength);
    ASSERT_TRUE(waitUntil([&] { return done->load(); }, 2s));
    EXPECT_FALSE(greeting->isPlaying());
    EXPECT_EQ(levels.back(), 0.0);
}

TEST_F(KovaGreetingPlayback, ASlowClipIsSkippedButCachedForTheNextWake)
{
    service.injectFault(clipPath("a"), nuvaro::test::Fault::delayed(1500ms));
    auto done = start();
    // The request must be out before time is moved; the timeout then strikes while the reply is
    // still held back by its 1500 ms delay.
    ASSERT_TRUE(waitUntil([&] { return count(clipPath("a")) == 1; }));
    scheduler.advance(KovaGreeting::kStartTimeout);
    ASSERT_TRUE(waitUntil([&] { return done->load(); }, 2s));
    EXPECT_EQ(spoken(), 0);
    // The download still lands; nothing played, so no minute to wait.
    waitUntil([] { return false; }, 2500ms);
    ASSERT_TRUE(speakToTheEnd());
    EXPECT_EQ(spoken(), 1);
    // Still one request: the second greeting played the bytes that arrived after the first had
    // given up.
    EXPECT_EQ(count(clipPath("a")), 1);
}

TEST_F(KovaGreetingPlayback, StopEndsAGreetingInAnyPhase)
{
    // Nothing playing: the epoch moves, no level is sent.
    const quint64 before = greeting->epoch();
    greeting->stop();
    EXPECT_EQ(greeting->epoch(), before + 1);
    EXPECT_TRUE(levels.empty());

    service.injectFault(clipPath("a"), nuvaro::test::Fault::delayed(500ms));
    auto waiting = start();
    greeting->stop();
    ASSERT_TRUE(waitUntil([&] { return waiting->load(); }, 1s));
    // Longer than the 500 ms delay, so a late clip would have had time to start and be counted.
    waitUntil([] { return false; }, 1000ms);
    EXPECT_EQ(spoken(), 0);
    EXPECT_FALSE(greeting->isPlaying());
}

TEST_F(KovaGreetingPlayback, RefusesClipsOfFourMillionBytes)
{
    // One size just under the limit and the limit itself: 3,999,999 bytes play, while
    // kMaxClipBytes is already refused.
    for (const qint64 size : {qint64(3'999'999), KovaGreeting::kMaxClipBytes}) {
        QByteArray body = nuvaro::test::toneWav(440, 0.2, -20);
        body.append(QByteArray(size - body.size(), '\0'));
        const QString id = QString::number(size);
        service.on("GET", clipPath(id), [body](const auto&) { return nuvaro::test::FakeReply::raw(body, "audio/wav"); });
        const QUrl url = service.baseUrl().resolved(QUrl(clipPath(id)));
        service.onRpc(QStringLiteral("my_greetings"),
                      nuvaro::test::FakeReply::json(QJsonObject{
                          {"status", "ready"}, {"generic", QJsonArray{QJsonObject{{"id", id}, {"url", url.toString()}}}}}));
        // A new object for each size, as the old one keeps its list in memory and would not ask
        // for the new one. It has no onLevel, so playback here runs without a listener.
        greeting = std::make_unique<KovaGreeting>(defaults.get());
        greeting->accessToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("jwt-1"); };
        log.clear();
        ASSERT_TRUE(speakToTheEnd());
        EXPECT_EQ(spoken(), size < KovaGreeting::kMaxClipBytes ? 1 : 0) << size;
        EXPECT_EQ(log.contains(QStringLiteral("app"), QStringLiteral("kova greeting: clip download failed")),
                  size >= KovaGreeting::kMaxClipBytes)
            << size;
    }
}

TEST_F(KovaGreetingPlayback, NoTokenMeansNoStaleList)
{
    ASSERT_TRUE(speakToTheEnd());
    ASSERT_EQ(spoken(), 1);
    greeting->accessToken = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // Past both the minute between greetings and the half hour a list is kept, so the silence can
    // only come from the missing token.
    clock.advance(31min);
    log.clear();
    ASSERT_TRUE(speakToTheEnd(2s));
    EXPECT_EQ(spoken(), 0);
    // Not even a failure is logged: without a token the greeting ends quietly, though an old list
    // and a cached clip exist.
    EXPECT_TRUE(log.messages(QStringLiteral("app")).filter("kova greeting").isEmpty());
}

/*
 * Runs a greeting as a coroutine with two waits, one for a clip and one for its end. speak()
 * starts fetchClip(), which takes the list from load(), lets pick() choose a clip against the ids
 * stored by remember(), and returns its bytes from memory or from a download. The bytes become a
 * ClipPlayer held in m_player, and a meter turns its power into levels for onLevel. m_starting and
 * m_finished hold the pending wait, and stop() empties both and raises m_epoch, so a callback that
 * carries an older epoch is ignored.
 */
#include "assistant/KovaGreeting.h"

#include "platform/AppLog.h"
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "platform/Deployment.h"
#include "platform/media/ClipPlayer.h"
#include "platform/net/ServiceClient.h"
#include "platform/net/StorageClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>

#include <QCoroSignal>

#include <algorithm>
#include <cmath>

namespace nuvaro::assistant {

using platform::media::ClipPlayer;

const QString KovaGreeting::kRecentKey = QStringLiteral("kovaGreeting.recent");

// Waits for the clip: the first of the fetch and the start time-out decides
// (started()); both are launched once the wait is registered, so that a
// fetch answered from the caches cannot finish before anyone waits for it.
class KovaGreeting::Starting {
public:
    Starting(KovaGreeting* greeting, quint64 epoch) : m_greeting(greeting), m_epoch(epoch) {}
    bool await_ready() const noexcept { return false; }
    // m_waiting sits in the awaiter, inside speak()'s frame, and m_starting points at it until
    // started() or stop() takes the pointer away.
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiting.handle = handle;
        // The callbacks capture these copies and not the awaiter, because the timer is not
        // cancelled and can fire after speak()'s frame is gone.
        KovaGreeting* greeting = m_greeting;
        const quint64 epoch = m_epoch;
        greeting->m_starting = &m_waiting;
        platform::Scheduler::current().after(kStartTimeout, greeting,
                                             [greeting, epoch] { greeting->started(std::nullopt, epoch); });
        QPointer<KovaGreeting> weak(greeting);
        QCoro::connect(greeting->fetchClip(), greeting, [weak, epoch](std::optional<Fetched> result) {
            if (weak)
                weak->started(std::move(result), epoch);
        });
    }
    // Empty after a time-out, a failed fetch or a stop(); speak() treats the three alike and plays
    // nothing.
    std::optional<Fetched> await_resume() { return std::move(m_waiting.result); }

private:
    KovaGreeting* m_greeting;
    quint64 m_epoch;
    Waiting m_waiting;
};

// Waits for the end of playback (resumed by stop()).
class KovaGreeting::Finished {
public:
    explicit Finished(KovaGreeting* greeting) : m_greeting(greeting) {}
    bool await_ready() const noexcept { return false; }
    // stop() is what takes this handle and resumes it, so the wait may begin only while a player
    // is still current.
    void await_suspend(std::coroutine_handle<> handle) { m_greeting->m_finished = handle; }
    void await_resume() const noexcept {}

private:
    KovaGreeting* m_greeting;
};

KovaGreeting::KovaGreeting(platform::Defaults* defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults ? *defaults : platform::Defaults::standard())
{
}

// A speak() still waiting then never returns: its caller is the owner, which
// goes with it.
KovaGreeting::~KovaGreeting()
{
    m_meter.cancel();
    delete m_player;
}

QCoro::Task<void> KovaGreeting::speak()
{
    // Comes before the gap check, so a call made within the minute still ends a greeting that is
    // playing, and then starts none.
    stop();
    const QDateTime now = platform::Clock::current().now();
    // Measured from the start of the last playback: 59,999 ms later is refused, 60,000 ms later is
    // allowed.
    if (m_lastAt.isValid() && m_lastAt.msecsTo(now) < std::chrono::milliseconds(kMinGap).count())
        co_return;
    const quint64 epoch = m_epoch;
    QPointer<KovaGreeting> self(this);
    Starting starting(this, epoch);
    std::optional<Fetched> fetched = co_await starting;
    // The resume is queued, so stop() or a newer speak() can run between the result and this line;
    // the epoch comparison catches that. The pointer is tested first because m_epoch is a member.
    if (!self || m_epoch != epoch || !fetched)
        co_return;

    auto made = ClipPlayer::fromBytes(fetched->second, this);
    if (!made.ok()) {
        platform::appLog(QStringLiteral("kova greeting: clip did not decode"));
        co_return;
    }
    // Owned here until play() succeeds, so the early return below destroys the player; after
    // release() it is m_player's, and stop() or the destructor disposes of it.
    std::unique_ptr<ClipPlayer> player = std::move(made).value();
    ClipPlayer* raw = player.get();
    player->onFinished = [this, raw](bool) { playerEnded(raw); };
    player->onDecodeError = [this, raw] { playerEnded(raw); };
    if (!player->play())
        co_return;
    m_player = player.release();
    // Set only once a clip really plays, so a greeting that timed out or failed to decode does not
    // use up the minute.
    m_lastAt = platform::Clock::current().now();
    remember(fetched->first.id);
    startMeter();
    platform::appLog(QStringLiteral("kova greeting: speaking ") + fetched->first.id);
    // Not cancelled when the clip ends sooner; the epoch and player checks turn a late firing into
    // nothing.
    platform::Scheduler::current().after(kMaxLength, this, [this, epoch, raw] {
        if (m_epoch == epoch && m_player == raw)
            stop();
    });
    // If stop() has already run by now, it found no handle in m_finished, and waiting below would
    // never end.
    if (m_player != raw)
        co_return;
    Finished finished(this);
    co_await finished;
}

void KovaGreeting::stop()
{
    // Raised before anything else, so that whatever is still under way for this greeting counts as
    // outdated from here on.
    ++m_epoch;
    m_meter.cancel();
    m_meter = {};
    if (m_player) {
        // Cleared before the player is stopped, so playerEnded() ignores further reports and
        // isPlaying() is already false when onLevel receives the closing 0.
        ClipPlayer* player = std::exchange(m_player, nullptr);
        player->onFinished = nullptr;
        player->onDecodeError = nullptr;
        player->stop();
        // Later: this may run inside the player's own report.
        player->deleteLater();
        if (onLevel)
            onLevel(0.0);
    }
    if (Waiting* waiting = std::exchange(m_starting, nullptr)) {
        waiting->result.reset();
        resumeLater(waiting->handle);
    }
    if (std::coroutine_handle<> finished = std::exchange(m_finished, {}))
        resumeLater(finished);
}

// Queuing also matters for a fetch that finishes inside await_suspend(), which must return before
// the coroutine goes on. This object is the call's context, so Qt drops the call if the object is
// destroyed first.
void KovaGreeting::resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// The first caller takes m_starting, so the loser of the race between fetch and time-out finds it
// null and returns. The epoch stops an older greeting's result from answering a newer wait.
void KovaGreeting::started(std::optional<Fetched> result, quint64 epoch)
{
    if (epoch != m_epoch || !m_starting)
        return;
    Waiting* waiting = std::exchange(m_starting, nullptr);
    waiting->result = std::move(result);
    resumeLater(waiting->handle);
}

void KovaGreeting::playerEnded(const ClipPlayer* player)
{
    // A report from a player that is no longer the current one must not end its successor.
    if (m_player && m_player == player)
        stop();
}

void KovaGreeting::startMeter()
{
    m_meter.cancel();
    m_meter = platform::Scheduler::current().every(kMeterInterval, this, [this] {
        if (!m_player)
            return;
        // Channel 0 is read even when the player reports no channels; otherwise the loudest
        // channel sets the level, so a clip with sound on one side only still registers.
        const int channels = std::max(1, m_player->channelCount());
        double loudest = ClipPlayer::kSilenceDb;
        for (int channel = 0; channel < channels; ++channel)
            loudest = std::max(loudest, m_player->averagePower(channel));
        if (onLevel)
            onLevel(levelFor(loudest));
    });
}

double KovaGreeting::levelFor(double decibels)
{
    // For example, -25 dB gives 0.5 here and about 0.33 after the curve; anything above 0 dB is
    // held at 1.
    const double linear = std::clamp((decibels + 50.0) / 50.0, 0.0, 1.0);
    return std::pow(linear, 1.6);
}

double KovaGreeting::systemRandom()
{
    return QRandomGenerator::global()->generateDouble();
}

// Nothing cancels this when speak() stops waiting, so it may finish long after the time-out. It
// returns empty when there is no list, no clip to pick or no usable download.
QCoro::Task<std::optional<KovaGreeting::Fetched>> KovaGreeting::fetchClip()
{
    QPointer<KovaGreeting> self(this);
    QCoro::Task<std::optional<Greetings>> loading = load();
    const std::optional<Greetings> list = co_await loading;
    if (!self || !list)
        co_return std::nullopt;
    const QStringList heard = recent();
    const std::optional<Clip> clip = pick(*list, heard);
    if (!clip)
        co_return std::nullopt;
    const auto cached = m_audio.constFind(clip->url);
    if (cached != m_audio.constEnd())
        co_return Fetched{*clip, *cached};

    platform::StorageOptions options;
    options.idleTimeout = kRequestTimeout;
    // A body that grows past the limit is not worth receiving to the end.
    const platform::CancelToken cancel = options.cancel;
    // The announced total is tested as well as the bytes received, so a body declared as 5,000,000
    // bytes is cancelled at the first report instead of after 4,000,000 have arrived.
    options.progress = [cancel](qint64 received, qint64 total) {
        if (received >= kMaxClipBytes || total >= kMaxClipBytes)
            cancel.cancel();
    };
    const QUrl url = clip->url;
    QCoro::Task<platform::HttpResult> download = platform::StorageClient::get(url, options);
    const platform::HttpResult result = co_await download;
    if (!self)
        co_return std::nullopt;
    if (!result.ok() || result.value().status != 200 || result.value().body.isEmpty()
        || result.value().body.size() >= kMaxClipBytes) {
        platform::appLog(QStringLiteral("kova greeting: clip download failed"));
        co_return std::nullopt;
    }
    // Stored even if the greeting has given up meanwhile: a clip that takes five seconds misses
    // its own greeting but is ready at once when picked again.
    m_audio.insert(url, result.value().body);
    co_return Fetched{*clip, result.value().body};
}

// Serves the list from memory for 30 minutes, then asks again. Without a token the result is empty
// even if an older list is held.
QCoro::Task<std::optional<KovaGreeting::Greetings>> KovaGreeting::load()
{
    const QDateTime now = platform::Clock::current().now();
    if (m_greetings && m_loadedAt.isValid()
        && m_loadedAt.msecsTo(now) < std::chrono::milliseconds(kListLifetime).count())
        co_return m_greetings;
    if (!accessToken)
        co_return std::nullopt;
    QPointer<KovaGreeting> self(this);
    QCoro::Task<std::optional<QString>> asking = accessToken();
    const std::optional<QString> jwt = co_await asking;
    if (!self || !jwt)
        co_return std::nullopt;
    const QString name = QStringLiteral("my_greetings");
    const QString bearer = *jwt;
    QCoro::Task<std::optional<QJsonValue>> calling = rpc(name, bearer);
    const std::optional<QJsonValue> answer = co_await calling;
    if (!self)
        co_return std::nullopt;
    const std::optional<Greetings> list = answer ? parse(*answer) : std::nullopt;
    if (!list) {
        platform::appLog(QStringLiteral("kova greeting: my_greetings unavailable"));
        // The older list, if there is one, outlives a failed refresh. m_loadedAt stays as it was,
        // so the next greeting asks the service again.
        co_return m_greetings;
    }
    m_greetings = list;
    m_loadedAt = platform::Clock::current().now();
    if (shouldRequest(*list) && !m_requested) {
        // Set before the call and not reset when it fails, so this object sends the request once
        // at most. The answer is ignored; new clips show up when the list is next loaded.
        m_requested = true;
        QCoro::connect(rpc(QStringLiteral("request_my_greetings"), *jwt), this, [](std::optional<QJsonValue>) {});
    }
    co_return list;
}

// Static and given its strings by value, so it does not depend on the greeting object outliving
// the call. A JSON null passes as an answer here and is turned down by parse().
QCoro::Task<std::optional<QJsonValue>> KovaGreeting::rpc(QString name, QString jwt)
{
    platform::ServiceClient client(platform::Deployment::apiBase());
    const QJsonValue body{QJsonObject{}};
    const std::optional<QString> bearer(jwt);
    const std::chrono::milliseconds timeout = kRequestTimeout;
    const platform::JsonResult result = co_await client.rpc(name, body, bearer, timeout);
    if (!result.ok() || !result.value().isSuccess() || result.value().json.isUndefined())
        co_return std::nullopt;
    co_return result.value().json;
}

namespace {

// A row without a valid https address is dropped. The id always becomes text, since the recent
// list stores and compares strings; a row with no id uses its address.
std::optional<KovaGreeting::Clip> clipFrom(const QJsonValue& row)
{
    const QJsonObject object = row.toObject();
    const QJsonValue urlValue = object.value(QLatin1String("url"));
    if (!urlValue.isString())
        return std::nullopt;
    const QUrl url(urlValue.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    KovaGreeting::Clip clip;
    clip.url = url;
    const QJsonValue id = object.value(QLatin1String("id"));
    if (id.isUndefined()) {
        clip.id = urlValue.toString();
    } else if (id.isString()) {
        clip.id = id.toString();
    } else if (id.isDouble()) {
        const double number = id.toDouble();
        // Whole numbers go through qint64 because QString::number(double) keeps six significant
        // digits: 1234567 would become "1.23457e+06" and could match another clip's id.
        clip.id = number == std::floor(number) && std::abs(number) < 1e15 ? QString::number(qint64(number))
                                                                           : QString::number(number);
    } else if (id.isBool()) {
        clip.id = id.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    } else if (id.isNull()) {
        clip.id = QStringLiteral("null");
    } else {
        clip.id = QString::fromUtf8(QJsonDocument::fromVariant(id.toVariant()).toJson(QJsonDocument::Compact));
    }
    const QJsonValue text = object.value(QLatin1String("text"));
    clip.text = text.isString() ? text.toString() : QString();
    return clip;
}

// A value that is not an array gives an empty list, and one bad row does not cost the others.
QList<KovaGreeting::Clip> clipsFrom(const QJsonValue& rows)
{
    QList<KovaGreeting::Clip> clips;
    for (const QJsonValue& row : rows.toArray()) {
        if (auto clip = clipFrom(row))
            clips.append(*clip);
    }
    return clips;
}

} // namespace

// Accepts an object, or an array whose first element is one; later elements are ignored.
std::optional<KovaGreeting::Greetings> KovaGreeting::parse(const QJsonValue& value)
{
    QJsonObject object;
    if (value.isObject()) {
        object = value.toObject();
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty() || !array.first().isObject())
            return std::nullopt;
        object = array.first().toObject();
    } else {
        return std::nullopt;
    }
    const QJsonValue success = object.value(QLatin1String("success"));
    // Only an explicit false rejects the answer; a missing or non-boolean "success" is let
    // through.
    if (success.isBool() && !success.toBool())
        return std::nullopt;
    static const QStringList known{QStringLiteral("ready"), QStringLiteral("pending"), QStringLiteral("none"),
                                   QStringLiteral("disabled"), QStringLiteral("failed")};
    Greetings greetings;
    const QString status = object.value(QLatin1String("status")).toString();
    // A missing or unknown status counts as "none", which also makes shouldRequest() true.
    greetings.status = known.contains(status) ? status : QStringLiteral("none");
    greetings.clips = clipsFrom(object.value(QLatin1String("clips")));
    greetings.generic = clipsFrom(object.value(QLatin1String("generic")));
    return greetings;
}

bool KovaGreeting::shouldRequest(const Greetings& greetings)
{
    return greetings.status == QLatin1String("none")
           || (greetings.status == QLatin1String("ready") && greetings.clips.isEmpty());
}

std::optional<KovaGreeting::Clip> KovaGreeting::pick(const Greetings& greetings, const QStringList& recent,
                                                     const std::function<double()>& random)
{
    // The two lists are not mixed: generic clips are used only when the status is not "ready" or
    // the user's own list is empty.
    const bool own = greetings.status == QLatin1String("ready") && !greetings.clips.isEmpty();
    const QList<Clip>& pool = own ? greetings.clips : greetings.generic;
    if (pool.isEmpty())
        return std::nullopt;
    QList<Clip> fresh;
    for (const Clip& clip : pool) {
        if (!recent.contains(clip.id))
            fresh.append(clip);
    }
    if (!fresh.isEmpty()) {
        const auto n = fresh.size();
        const double r = random ? random() : systemRandom();
        // With three fresh clips, 0.7 gives floor(2.1) = 2, the last one. The bounds matter for a
        // supplied `random` that returns 1.0 or more, or a negative number.
        const auto index = std::min<qsizetype>(n - 1, static_cast<qsizetype>(std::floor(double(n) * r)));
        return fresh.at(std::max<qsizetype>(0, index));
    }
    // All heard recently: the one heard longest ago.
    const Clip* oldest = &pool.first();
    // The recent list runs from newest to oldest, so the highest index was heard longest ago: with
    // [B, A] stored, A (1) wins over B (0). Every clip is in the list at this point, so no index
    // is -1.
    qsizetype oldestAt = recent.indexOf(oldest->id);
    for (const Clip& clip : pool) {
        const qsizetype at = recent.indexOf(clip.id);
        if (at > oldestAt) {
            oldest = &clip;
            oldestAt = at;
        }
    }
    return *oldest;
}

// Entries that are not strings are skipped, and a missing key gives an empty list.
QStringList KovaGreeting::recent() const
{
    QStringList ids;
    for (const QVariant& entry : m_defaults.array(kRecentKey).value_or(QVariantList{})) {
        if (entry.typeId() == QMetaType::QString)
            ids.append(entry.toString());
    }
    return ids.mid(0, kRecentLimit);
}

// Puts the id first and drops its earlier copy and whatever exceeds five: a, b, c, d, e becomes c,
// a, b, d, e after c, or f, a, b, c, d after f.
void KovaGreeting::remember(const QString& id)
{
    QVariantList ids{id};
    for (const QString& previous : recent()) {
        if (previous != id && ids.size() < kRecentLimit)
            ids.append(previous);
    }
    m_defaults.setValue(kRecentKey, ids);
}

} // namespace nuvaro::assistant

#pragma once

#include "platform/Scheduler.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace nuvaro::platform {
class Defaults;
namespace media {
class ClipPlayer;
}
} // namespace nuvaro::platform

namespace nuvaro::assistant {

// The short spoken greeting the assistant plays when it wakes. The service
// keeps clips of the user's own and generic ones; a clip not heard recently
// is picked, downloaded once (kept in memory for the process) and played,
// its level reported thirty times a second. Greetings are rationed: one a
// minute at most, skipped when the clip is not there within kStartTimeout,
// cut after kMaxLength.
//
// Every end of a greeting goes through stop(), which resumes whichever wait
// of speak() is pending (on the event loop, never inside stop()), so
// speak() always returns; the epoch keeps late completions of an older
// greeting away from a newer one. Main thread only.
class KovaGreeting final : public QObject {
    Q_OBJECT
public:
    struct Clip {
        QString id;
        QUrl url; // always https
        QString text;
        friend bool operator==(const Clip&, const Clip&) = default;
    };
    struct Greetings {
        QString status;
        QList<Clip> clips;   // the user's own
        QList<Clip> generic; // for everyone
        friend bool operator==(const Greetings&, const Greetings&) = default;
    };

    static constexpr std::chrono::seconds kMinGap{60};
    static constexpr int kRecentLimit = 5;
    static constexpr std::chrono::seconds kStartTimeout{3};
    static constexpr std::chrono::seconds kMaxLength{8};
    static constexpr std::chrono::seconds kListLifetime{1800};
    static constexpr std::chrono::seconds kRequestTimeout{15};
    static constexpr std::chrono::milliseconds kMeterInterval{33};
    // Clip bodies of this size or more are refused.
    static constexpr qint64 kMaxClipBytes = 4'000'000;
    static const QString kRecentKey;

    // `defaults` is Defaults::standard() when null.
    explicit KovaGreeting(platform::Defaults* defaults = nullptr, QObject* parent = nullptr);
    ~KovaGreeting() override;

    // Hooks, set by the coordinator.
    std::function<QCoro::Task<std::optional<QString>>()> accessToken;
    std::function<void(double level)> onLevel;

    // Plays one greeting when the rules allow it; returns when it ended,
    // was cut, stopped or skipped.
    QCoro::Task<void> speak();
    // Ends any greeting at once, in whatever phase.
    void stop();

    quint64 epoch() const { return m_epoch; }
    bool isPlaying() const { return m_player != nullptr; }
    const std::optional<Greetings>& greetings() const { return m_greetings; }

    static std::optional<Clip> pick(const Greetings& greetings, const QStringList& recent,
                                    const std::function<double()>& random = systemRandom);
    static bool shouldRequest(const Greetings& greetings);
    static std::optional<Greetings> parse(const QJsonValue& value);
    // The level sent for an average power of `decibels`: -50 dB and below
    // give 0, 0 dB gives 1, on a curve of power 1.6.
    static double levelFor(double decibels);
    static double systemRandom();

private:
    using Fetched = std::pair<Clip, QByteArray>;
    struct Waiting {
        std::coroutine_handle<> handle;
        std::optional<Fetched> result;
    };
    class Starting;
    class Finished;

    QCoro::Task<std::optional<Fetched>> fetchClip();
    QCoro::Task<std::optional<Greetings>> load();
    void started(std::optional<Fetched> result, quint64 epoch);
    void startMeter();
    void playerEnded(const platform::media::ClipPlayer* player);
    void resumeLater(std::coroutine_handle<> handle);
    QStringList recent() const;
    void remember(const QString& id);
    static QCoro::Task<std::optional<QJsonValue>> rpc(QString name, QString jwt);

    platform::Defaults& m_defaults;
    std::optional<Greetings> m_greetings;
    QDateTime m_loadedAt;
    bool m_requested = false;
    QHash<QUrl, QByteArray> m_audio;
    platform::media::ClipPlayer* m_player = nullptr;
    platform::Scheduler::Handle m_meter;
    QDateTime m_lastAt;
    quint64 m_epoch = 0;
    Waiting* m_starting = nullptr;
    std::coroutine_handle<> m_finished;
};

} // namespace nuvaro::assistant

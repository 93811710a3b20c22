#pragma once

#include "platform/Async.h"
#include "platform/ManualClock.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace nuvaro::test {

// A virtual timeline: a sleep waits until advance() moves now() past its end
// (or its token is cancelled, which ends it at once with false), so several
// timers run side by side as they would in real time. Each sleep wakes at
// its own moment, in order: now() reads its end while what follows it runs.
// Waking goes through the event loop (a promise), never inside advance()'s
// caller's stack; advance() turns the loop after each wake.
//
//   SteppedClock clock;
//   Clock::setCurrent(&clock);
//   ... start work that sleeps 30 s ...
//   clock.advance(20s);   // the work's wakes up to 20 s have run
//
// Main thread only.
class SteppedClock final : public platform::Clock {
public:
    QDateTime now() const override { return m_manual.now(); }

    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, platform::CancelToken cancel) override
    {
        auto sleeper = std::make_shared<Sleeper>();
        sleeper->end = now().addMSecs(std::max<qint64>(duration.count(), 0));
        sleeper->order = m_nextOrder++;
        sleeper->gate.start();
        if (cancel.isCancelled())
            co_return false;
        m_sleepers.push_back(sleeper);
        const auto id = cancel.onCancel([sleeper] { sleeper->open(false); });
        const QFuture<void> opened = sleeper->gate.future();
        co_await opened;
        cancel.removeCallback(id);
        co_return sleeper->full;
    }

    // Moves now() forward by `duration`, waking every sleep that ends on the
    // way at its end, earliest first (and sleeps those wakes start, when
    // they end within the step too).
    void advance(std::chrono::milliseconds duration)
    {
        const QDateTime target = now().addMSecs(duration.count());
        settle();
        for (;;) {
            prune();
            auto next = std::min_element(m_sleepers.begin(), m_sleepers.end(), [](const auto& a, const auto& b) {
                return a->end < b->end || (a->end == b->end && a->order < b->order);
            });
            if (next == m_sleepers.end() || (*next)->end > target)
                break;
            const auto sleeper = *next;
            m_sleepers.erase(next);
            if (sleeper->end > now())
                m_manual.setNow(sleeper->end);
            sleeper->open(true);
            settle();
        }
        m_manual.setNow(target);
        settle();
    }

    // Sleeps now waiting.
    std::size_t pending()
    {
        prune();
        return m_sleepers.size();
    }

    // Lets queued wakes and what follows them run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

private:
    struct Sleeper {
        QDateTime end;
        std::uint64_t order = 0;
        QPromise<void> gate;
        bool full = false;
        bool done = false;
        void open(bool complete)
        {
            if (done)
                return;
            done = true;
            full = complete;
            gate.finish();
        }
    };

    void prune()
    {
        m_sleepers.erase(std::remove_if(m_sleepers.begin(), m_sleepers.end(), [](const auto& s) { return s->done; }),
                         m_sleepers.end());
    }

    platform::ManualClock m_manual;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
    std::uint64_t m_nextOrder = 0;
};

} // namespace nuvaro::test

#pragma once

#include "platform/Async.h"
#include "platform/ManualClock.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPromise>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::test {

// A clock whose sleeps wait until the test releases them, so that a test
// can act inside a wait. A released sleep resolves to true, also when its
// token was cancelled meanwhile: code that gives up on cancellation checks
// its token after the sleep.
class HeldClock final : public platform::Clock {
public:
    QDateTime now() const override { return m_manual.now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, platform::CancelToken) override
    {
        sleeps.push_back(duration);
        // A promise, not a timer's signal: QCoro hands QTimer::timeout's
        // private tag on as a null reference.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        m_gates.push_back({duration, gate});
        const QFuture<void> opened = gate->future();
        co_await opened;
        co_return true;
    }
    // How many sleeps of `duration` were asked for.
    int count(std::chrono::milliseconds duration) const
    {
        return int(std::count(sleeps.begin(), sleeps.end(), duration));
    }
    // Ends every sleep now waiting (only those of `duration`, when given),
    // and lets what follows them run.
    void release(std::optional<std::chrono::milliseconds> duration = std::nullopt)
    {
        std::vector<Gate> open;
        std::vector<Gate> kept;
        for (Gate& gate : m_gates)
            (!duration || gate.duration == *duration ? open : kept).push_back(std::move(gate));
        m_gates = std::move(kept);
        for (const Gate& gate : open)
            gate.promise->finish();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The sleeps waiting now.
    std::size_t waiting() const { return m_gates.size(); }

    std::vector<std::chrono::milliseconds> sleeps;

private:
    struct Gate {
        std::chrono::milliseconds duration;
        std::shared_ptr<QPromise<void>> promise;
    };
    platform::ManualClock m_manual;
    std::vector<Gate> m_gates;
};

} // namespace nuvaro::test

#pragma once

// The overlay tests' clock: its sleeps wait until the test releases them.

#include "platform/Async.h"
#include "platform/ManualClock.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPromise>

#include <algorithm>
#include <memory>
#include <vector>

namespace nuvaro::test {

// A clock whose sleeps wait until the test releases them, so that a test
// can act inside the 0.27 s and 0.25 s waits.
class HeldClock final : public nuvaro::platform::Clock {
public:
    QDateTime now() const override { return m_manual.now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, nuvaro::platform::CancelToken) override
    {
        sleeps.push_back(duration);
        // A promise, not a timer's signal: QCoro hands QTimer::timeout's
        // private tag on as a null reference.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        m_gates.push_back(gate);
        const QFuture<void> opened = gate->future();
        co_await opened;
        co_return true;
    }
    // How many sleeps of `duration` were asked for.
    int count(std::chrono::milliseconds duration) const
    {
        return int(std::count(sleeps.begin(), sleeps.end(), duration));
    }
    // Ends every sleep now waiting, and lets what follows them run.
    void release()
    {
        const auto gates = std::move(m_gates);
        m_gates.clear();
        for (const auto& gate : gates)
            gate->finish();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    std::vector<std::chrono::milliseconds> sleeps;

private:
    nuvaro::platform::ManualClock m_manual;
    std::vector<std::shared_ptr<QPromise<void>>> m_gates;
};

} // namespace nuvaro::test

#pragma once

#include <coroutine>
#include <deque>

namespace nuvaro::library {

// A counting gate for poster jobs: at most `limit` hold a permit, the rest
// wait in arrival order.
//
//     co_await gate.acquire();
//     ... fetch a poster ...
//     gate.release();   // on every path
//
// One thread: acquire() and release() are called on the thread that owns the
// gate (the library's main thread). release() hands the permit straight to
// the oldest waiter and resumes it inside the call, so that no other caller
// can take the permit in between; the waiter runs until its next suspension
// before release() returns. The gate does not watch for cancellation: a
// waiter keeps its place and gets its permit in turn, and must release it.
// A release() without an acquire() raises the count above the limit.
class RecordingsGate {
public:
    explicit RecordingsGate(int limit) : m_free(limit) {}
    RecordingsGate(const RecordingsGate&) = delete;
    RecordingsGate& operator=(const RecordingsGate&) = delete;

    class Acquire {
    public:
        explicit Acquire(RecordingsGate& gate) : m_gate(gate) {}
        bool await_ready() const
        {
            if (m_gate.m_free <= 0)
                return false;
            --m_gate.m_free;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { m_gate.m_waiting.push_back(waiter); }
        void await_resume() const {}

    private:
        RecordingsGate& m_gate;
    };

    // Returns at once with a permit when one is free, else when a release()
    // hands one over.
    [[nodiscard]] Acquire acquire() { return Acquire(*this); }

    // Gives the permit to the oldest waiter, or back to the free count.
    void release()
    {
        if (m_waiting.empty()) {
            ++m_free;
            return;
        }
        const std::coroutine_handle<> next = m_waiting.front();
        m_waiting.pop_front();
        next.resume();
    }

    int freePermits() const { return m_free; }
    int waiting() const { return int(m_waiting.size()); }

private:
    int m_free;
    std::deque<std::coroutine_handle<>> m_waiting;
};

} // namespace nuvaro::library

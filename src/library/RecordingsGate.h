#pragma once

#include <coroutine>
#include <deque>
#include <utility>

namespace nuvaro::library {

// A counting gate for poster jobs: at most `limit` hold a permit, the rest
// wait in arrival order.
//
//     if (!co_await gate.acquire())
//         co_return;   // the gate went, and its owner with it
//     ... fetch a poster ...
//     gate.release();   // on every path, while the gate exists
//
// One thread: acquire() and release() are called on the thread that owns the
// gate (the library's main thread). release() hands the permit straight to
// the oldest waiter and resumes it inside the call, so that no other caller
// can take the permit in between; the waiter runs until its next suspension
// before release() returns. The gate does not watch for cancellation: a
// waiter keeps its place and gets its permit in turn, and must release it.
// A release() without an acquire() raises the count above the limit.
//
// A gate destroyed with waiters resumes each of them, oldest first, inside
// its destructor, with false ("gone") for an answer: the waiter then holds no
// permit and must touch neither the gate nor the gate's owner, which is being
// destroyed. So no waiting coroutine is left suspended for ever (its frame
// would never be freed).
class RecordingsGate {
public:
    explicit RecordingsGate(int limit) : m_free(limit) {}
    RecordingsGate(const RecordingsGate&) = delete;
    RecordingsGate& operator=(const RecordingsGate&) = delete;
    ~RecordingsGate()
    {
        std::deque<Acquire*> waiting = std::exchange(m_waiting, {});
        for (Acquire* waiter : waiting) {
            waiter->m_gone = true;
            waiter->m_handle.resume();
        }
    }

    class Acquire {
    public:
        explicit Acquire(RecordingsGate& gate) : m_gate(&gate) {}
        bool await_ready() const
        {
            if (m_gate->m_free <= 0)
                return false;
            --m_gate->m_free;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            m_handle = waiter;
            m_gate->m_waiting.push_back(this);
        }
        // True with a permit; false when the gate went before one was free.
        [[nodiscard]] bool await_resume() const { return !m_gone; }

    private:
        friend class RecordingsGate;
        RecordingsGate* m_gate;
        std::coroutine_handle<> m_handle;
        bool m_gone = false;
    };

    // Returns at once with a permit when one is free, else when a release()
    // hands one over, or when the gate is destroyed (false).
    [[nodiscard]] Acquire acquire() { return Acquire(*this); }

    // Gives the permit to the oldest waiter, or back to the free count.
    void release()
    {
        if (m_waiting.empty()) {
            ++m_free;
            return;
        }
        Acquire* next = m_waiting.front();
        m_waiting.pop_front();
        next->m_handle.resume();
    }

    int freePermits() const { return m_free; }
    int waiting() const { return int(m_waiting.size()); }

private:
    int m_free;
    std::deque<Acquire*> m_waiting;
};

} // namespace nuvaro::library

#include "platform/media/SerialExecutor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace nuvaro::platform::media {
namespace {

struct Timer {
    HostClock::Time deadline;
    HostClock::Time interval; // zero for a one-shot timer
    std::shared_ptr<SerialExecutor::Work> work;
};

// pthread names hold 15 bytes; keep the most telling end of the label,
// cut at a dot so that it stays readable.
QByteArray threadNameFor(const QString& label)
{
    const QByteArray full = label.toUtf8();
    if (full.size() <= 15)
        return full;
    QByteArray tail = full.right(15);
    const int dot = tail.indexOf('.');
    if (dot >= 0 && dot + 1 < tail.size())
        tail = tail.mid(dot + 1);
    return tail;
}

} // namespace

struct SerialExecutor::Core {
    explicit Core(QString l, HostClock& c) : label(std::move(l)), clock(c) {}

    const QString label;
    HostClock& clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Work> queue;
    std::map<TimerId, Timer> timers;
    TimerId nextTimer = 1;
    bool stopping = false;
    bool abandoned = false; // the owner let go from the executor's own thread
    std::thread::id threadId;
    int clockListener = 0;

    void run();
};

void SerialExecutor::Core::run()
{
    // Due timers go before queued work: a timer that fell due before an item
    // was posted runs before that item, which makes "advance the clock, then
    // sync()" deterministic in tests. A repeating timer skips missed ticks,
    // so it cannot starve the queue.
    std::unique_lock lock(mutex);
    for (;;) {
        if (abandoned)
            break;
        const HostClock::Time now = clock.now();
        auto due = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (due == timers.end() || it->second.deadline < due->second.deadline)
                due = it;
        }
        if (due != timers.end() && due->second.deadline <= now) {
            std::shared_ptr<Work> work = due->second.work;
            if (due->second.interval > HostClock::Time::zero()) {
                Timer& timer = due->second;
                timer.deadline += ((now - timer.deadline) / timer.interval + 1) * timer.interval;
            } else {
                timers.erase(due);
            }
            lock.unlock();
            (*work)();
            work.reset();
            lock.lock();
            continue;
        }
        if (!queue.empty()) {
            Work work = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            work();
            work = nullptr; // captured state goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping)
            break;
        if (due != timers.end() && !clock.isScripted())
            wake.wait_for(lock, due->second.deadline - now);
        else
            wake.wait(lock);
    }
}

SerialExecutor::SerialExecutor(QString label, HostClock& clock)
    : m_core(std::make_shared<Core>(std::move(label), clock))
{
    std::weak_ptr<Core> weak = m_core;
    m_core->clockListener = clock.addChangeListener([weak] {
        if (const auto core = weak.lock()) {
            std::lock_guard lock(core->mutex);
            core->wake.notify_all();
        }
    });
    const QByteArray name = threadNameFor(m_core->label);
    {
        // The thread id is set before any work can ask isCurrent().
        std::lock_guard lock(m_core->mutex);
        m_thread = std::thread([core = m_core, name] {
            pthread_setname_np(pthread_self(), name.constData());
            {
                std::lock_guard started(core->mutex);
            }
            core->run();
        });
        m_core->threadId = m_thread.get_id();
    }
}

SerialExecutor::~SerialExecutor() { stop(); }

const QString& SerialExecutor::label() const { return m_core->label; }

bool SerialExecutor::isCurrent() const { return std::this_thread::get_id() == m_core->threadId; }

void SerialExecutor::post(Work work)
{
    std::lock_guard lock(m_core->mutex);
    if (m_core->stopping || !work)
        return;
    m_core->queue.push_back(std::move(work));
    m_core->wake.notify_all();
}

SerialExecutor::TimerId SerialExecutor::postAfter(HostClock::Time delay, Work work)
{
    std::lock_guard lock(m_core->mutex);
    if (m_core->stopping || !work)
        return 0;
    const TimerId id = m_core->nextTimer++;
    m_core->timers.emplace(id, Timer{m_core->clock.now() + std::max(delay, HostClock::Time::zero()),
                                     HostClock::Time::zero(), std::make_shared<Work>(std::move(work))});
    m_core->wake.notify_all();
    return id;
}

SerialExecutor::TimerId SerialExecutor::postEvery(HostClock::Time interval, Work work)
{
    interval = std::max<HostClock::Time>(interval, std::chrono::milliseconds(1));
    std::lock_guard lock(m_core->mutex);
    if (m_core->stopping || !work)
        return 0;
    const TimerId id = m_core->nextTimer++;
    m_core->timers.emplace(id, Timer{m_core->clock.now() + interval, interval,
                                     std::make_shared<Work>(std::move(work))});
    m_core->wake.notify_all();
    return id;
}

void SerialExecutor::cancelTimer(TimerId id)
{
    std::shared_ptr<Work> removed; // destroyed outside the lock
    std::lock_guard lock(m_core->mutex);
    const auto it = m_core->timers.find(id);
    if (it == m_core->timers.end())
        return;
    removed = std::move(it->second.work);
    m_core->timers.erase(it);
}

bool SerialExecutor::sync(const Work& work)
{
    if (isCurrent()) {
        work();
        return true;
    }
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    {
        std::lock_guard lock(m_core->mutex);
        if (m_core->stopping)
            return false;
        m_core->queue.push_back([&] {
            work();
            done.set_value();
        });
        m_core->wake.notify_all();
    }
    ran.wait();
    return true;
}

void SerialExecutor::stop()
{
    std::lock_guard stopping(m_stopMutex);
    // Here, not on the thread: a thread left to end on its own (stopped from
    // inside a work item) may outlive the clock, which only has to outlive
    // this object.
    if (m_core->clockListener) {
        m_core->clock.removeChangeListener(m_core->clockListener);
        m_core->clockListener = 0;
    }
    std::map<TimerId, Timer> timers; // destroyed outside the lock
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stopping = true;
        timers.swap(m_core->timers);
        if (isCurrent())
            m_core->abandoned = true;
        m_core->wake.notify_all();
    }
    if (!m_thread.joinable())
        return;
    if (isCurrent())
        m_thread.detach(); // the thread holds the core and ends after this item
    else
        m_thread.join();
}

} // namespace nuvaro::platform::media

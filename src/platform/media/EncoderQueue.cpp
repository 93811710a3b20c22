/*
 * Bounds the work waiting for an encoder's thread by counting items around a serial executor. Both
 * post calls reserve a place under the mutex, then hand over the work wrapped by counted(), which
 * gives the place back on the executor's thread and wakes waiting producers.
 */
#include "platform/media/EncoderQueue.h"

#include <algorithm>

namespace nuvaro::platform::media {

EncoderQueue::EncoderQueue(QString label, int depth)
    : m_depth(std::clamp(depth, 1, 8))
    , m_executor(std::move(label))
{
}

EncoderQueue::~EncoderQueue()
{
    {
        // The lock must be gone before stop(), as the running item needs it to count itself off.
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_dropping = true;
    }
    m_room.notify_all();
    m_executor.stop();
}

bool EncoderQueue::isReady() const
{
    // Only a snapshot: another producer may take the place, so tryPost() checks again.
    std::lock_guard lock(m_mutex);
    return !m_closed && m_queued < m_depth;
}

SerialExecutor::Work EncoderQueue::counted(SerialExecutor::Work work)
{
    return [this, work = std::move(work)] {
        bool run = false;
        {
            std::lock_guard lock(m_mutex);
            run = !m_dropping;
        }
        if (run)
            work();
        {
            std::lock_guard lock(m_mutex);
            // Given back after the work, so the running item counts too: at depth 2, one running
            // and one waiting fill the queue.
            --m_queued;
        }
        m_room.notify_all();
    };
}

bool EncoderQueue::tryPost(SerialExecutor::Work work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_queued >= m_depth)
            return false;
        ++m_queued;
    }
    m_executor.post(counted(std::move(work)));
    return true;
}

bool EncoderQueue::postWaiting(SerialExecutor::Work work)
{
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_closed || m_queued < m_depth; });
        if (m_closed)
            return false;
        ++m_queued;
    }
    m_executor.post(counted(std::move(work)));
    return true;
}

bool EncoderQueue::close(const SerialExecutor::Work& last)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_closed = true;
    }
    m_room.notify_all();
    // `last` bypasses the count and needs no free place.
    return m_executor.sync(last);
}

} // namespace nuvaro::platform::media

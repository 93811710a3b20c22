#pragma once

#include "platform/media/SerialExecutor.h"

#include <condition_variable>
#include <mutex>

namespace nuvaro::platform::media {

// The bounded input queue in front of an encoder's own thread. A live
// producer asks isReady() and drops its sample when the queue is full
// ("input not ready"); an offline producer may wait for room instead.
// Thread-safe.
class EncoderQueue {
public:
    // `depth` is clamped to 1..8.
    EncoderQueue(QString label, int depth);

    // Ends the thread after the running item; queued items are dropped.
    ~EncoderQueue();

    // True while the queue is open and holds fewer than `depth` items.
    bool isReady() const;

    // Queues `work` unless the queue is full or closed.
    bool tryPost(SerialExecutor::Work work);

    // Waits for room, then queues `work`. False when the queue is closed.
    bool postWaiting(SerialExecutor::Work work);

    // Refuses further input, then runs `last` behind everything queued and
    // waits for it. False when the queue was closed already.
    bool close(const SerialExecutor::Work& last);

private:
    SerialExecutor::Work counted(SerialExecutor::Work work);

    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    const int m_depth;
    int m_queued = 0;
    bool m_closed = false;
    bool m_dropping = false;
    SerialExecutor m_executor;
};

} // namespace nuvaro::platform::media

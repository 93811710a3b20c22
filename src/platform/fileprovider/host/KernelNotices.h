#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nuvaro::platform::fp::host {

// Sends a FUSE connection's cache invalidations to the kernel in the order
// they were asked for, and runs answers that must not reach the kernel
// before the invalidations asked for ahead of them.
//
// The kernel takes an invalidation only once it holds the lock of the
// inode or folder, which an application's request may hold while it waits
// for the host. Sent from a thread serving requests, a notice could wait
// for itself; so they go from a thread of their own. That thread may wait in
// the kernel for as long as such a request does, and no signal ends that
// wait, a kill included. A thread waiting in the kernel keeps its open files:
// had it the host's, a killed host would keep its /dev/fuse (the requests
// it took stay unanswered, the lock stays held, so the thread waits on) and
// its bus name, for good. So that thread holds a set of open files of its
// own with one file in it, a clone of the device: once the host's other
// threads are gone, the device the host read its requests through is closed,
// the kernel fails those requests, the lock goes, the notice goes through and
// the thread ends with the process.
//
// A request the kernel queued but the host never read is failed only when
// the connection ends (aborted, or every device of it closed); should the
// lock wait for such a one, the mount's ConnectionKeeper, a process of its
// own, reads and fails it once the host's other threads are gone.
class KernelNotices {
public:
    // Sends through a clone of `device`, the connection's /dev/fuse
    // descriptor (the one requests are read through). `device` stays open
    // until stop() returns.
    explicit KernelNotices(int device);
    ~KernelNotices();

    KernelNotices(const KernelNotices&) = delete;
    KernelNotices& operator=(const KernelNotices&) = delete;

    // The kernel drops the attributes of `inode`, and its cached pages too
    // unless `keepPages`.
    void invalidateInode(quint64 inode, bool keepPages = false);
    // The kernel looks the name `name` in the folder `parentInode` up again
    // before it next uses it. The name stays meanwhile (it expires): when it
    // still leads to the same inode, the kernel keeps that inode, and the
    // inode's cached pages with it. Where the kernel can't expire a name, it
    // drops it.
    void invalidateEntry(quint64 parentInode, const QByteArray& name);

    // Runs `answer` once the kernel has taken every notice asked for before:
    // at once, on the caller's thread, when none is waiting (or after
    // stop()); else on a thread of its own. An answer to a request must go
    // through the device the request was read through, which the notices'
    // thread does not hold.
    void afterNotices(std::function<void()> answer);

    // Drops what was not sent yet and ends the threads. A notice stuck in
    // the kernel holds this up until its lock goes: abort the connection
    // first.
    void stop();

private:
    struct Item {
        quint64 inode = 0;
        quint64 parent = 0; // with `name`: an entry, else the inode
        QByteArray name{};
        std::function<void()> answer{}; // else: an answer, not a notice
        bool keepPages = false;
    };
    void push(Item item);
    // Serves the items of one kind when they come up: answers, or notices
    // (written to `device`).
    void serve(bool answers, int device);
    void sendNotices(int device);

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Item> m_items;
    int m_undelivered = 0; // queued, or being handled
    bool m_busy = false;   // an item is being handled: the next waits
    bool m_stopping = false;
    std::thread m_sender;
    std::thread m_answerer;
};

} // namespace nuvaro::platform::fp::host

#include "platform/ProcessMemory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <malloc.h>
#include <stdio.h>

#include <atomic>

namespace nuvaro::platform {

namespace {

std::atomic<int> releases{0};
std::atomic<bool> releaseDue{false};

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("VmRSS:"))
            continue;
        bool ok = false;
        const qint64 kib = line.mid(6).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? kib * 1024 : -1;
    }
    return -1;
}

// The arenas malloc_info() lists: one <heap> element each.
int arenaCount()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream)
        return -1;
    const bool ok = malloc_info(0, stream) == 0;
    fclose(stream);
    const QByteArray info(text, qsizetype(size));
    free(text);
    return ok ? int(info.count("<heap nr=")) : -1;
}

} // namespace

void boundArenas() { mallopt(M_ARENA_MAX, kAllocatorArenas); }

ProcessMemory processMemory()
{
    ProcessMemory memory;
    memory.resident = residentBytes();
    // Over every arena, and the blocks mapped on their own.
    const struct mallinfo2 info = mallinfo2();
    memory.heapInUse = qint64(info.uordblks + info.hblkhd);
    memory.heapHeld = qint64(info.arena + info.hblkhd);
    memory.arenas = arenaCount();
    return memory;
}

void releaseFreeMemory()
{
    // Every arena, not only the main one's top: the free pages inside them
    // go back to the system too.
    malloc_trim(0);
    ++releases;
}

void releaseFreeMemorySoon()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || releaseDue.exchange(true))
        return;
    QMetaObject::invokeMethod(
        app,
        [] {
            releaseDue = false;
            releaseFreeMemory();
        },
        Qt::QueuedConnection);
}

int freeMemoryReleases() { return releases.load(); }

} // namespace nuvaro::platform

/*
 * Lends out pixel buffers for video frames and takes them back once the last copy of a frame is
 * gone. The counters and free buffers sit in a shared Core, which each frame's owner refers to
 * only weakly, so frames may outlive the pool. The Core's mutex guards them, as take() and
 * giveBack() can run on different threads.
 */
#include "recording/FramePool.h"

#include <limits>
#include <mutex>
#include <vector>

namespace nuvaro::recording {

struct FramePool::Core {
    const int capacity;
    std::mutex mutex;
    int width = 0;
    int height = 0;
    int out = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> free;

    explicit Core(int capacity) : capacity(capacity) {}

    void giveBack(std::uint8_t* pixels, int w, int h)
    {
        // Declared before the lock, so a buffer of an outdated size is freed after the mutex is
        // released. It counted against the capacity until now.
        std::unique_ptr<std::uint8_t[]> buffer(pixels);
        std::lock_guard lock(mutex);
        --out;
        if (w == width && h == height)
            free.push_back(std::move(buffer));
    }
};

FramePool::FramePool(int capacity) : m_core(std::make_shared<Core>(capacity)) {}

FramePool::~FramePool() = default;

std::optional<FramePool::Lease> FramePool::take(int width, int height, platform::media::VideoFrame::Time time)
{
    // Keeps the byte count within int: 1920 × 1080 needs 8,294,400 bytes. The product is taken in
    // 64 bits so the check itself can't overflow.
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > std::numeric_limits<int>::max() / 4)
        return std::nullopt;
    std::unique_ptr<std::uint8_t[]> buffer;
    {
        std::lock_guard lock(m_core->mutex);
        if (width != m_core->width || height != m_core->height) {
            m_core->free.clear();
            m_core->width = width;
            m_core->height = height;
        }
        if (m_core->out >= m_core->capacity)
            return std::nullopt;
        ++m_core->out;
        if (!m_core->free.empty()) {
            buffer = std::move(m_core->free.back());
            m_core->free.pop_back();
        }
    }
    const int stride = width * 4;
    // Allocated outside the lock, and not zeroed.
    if (!buffer)
        buffer.reset(new std::uint8_t[std::size_t(stride) * height]);
    std::uint8_t* pixels = buffer.release();
    // The owner hands the buffer back, or frees it when the pool is gone.
    std::shared_ptr<const void> owner(pixels, [weak = std::weak_ptr<Core>(m_core), width, height](const void* p) {
        auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(p));
        if (const auto core = weak.lock())
            core->giveBack(bytes, width, height);
        else
            delete[] bytes;
    });
    Lease lease;
    lease.frame = platform::media::VideoFrame::wrap(std::move(owner), pixels, width, height, stride, time);
    lease.pixels = pixels;
    return lease;
}

} // namespace nuvaro::recording

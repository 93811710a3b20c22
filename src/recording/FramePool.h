#pragma once

#include "platform/media/VideoFrame.h"

#include <memory>
#include <optional>

namespace nuvaro::recording {

// A few BGRA buffers of one size, reused from frame to frame: composited
// frames are drawn into them instead of into fresh allocations. A buffer
// returns to the pool when the last copy of the frame made over it goes,
// on whatever thread that is (an encoder's); the pool may go first.
// Thread-safe.
class FramePool {
public:
    // At most `capacity` buffers are out at once.
    explicit FramePool(int capacity = 16);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A frame over a pooled buffer, and its pixels to fill before the frame
    // is shared (rows width * 4 bytes apart).
    struct Lease {
        platform::media::VideoFrame frame;
        std::uint8_t* pixels = nullptr;
    };

    // A buffer of `width` x `height` with undefined contents, or nothing
    // when all `capacity` buffers are out or the size is unusable. A new size
    // lets go of the free buffers of the old one.
    std::optional<Lease> take(int width, int height, platform::media::VideoFrame::Time time);

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace nuvaro::recording

#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace nuvaro::platform::capture {

// The windows this process keeps out of every screen capture it takes: our
// overlays, panels and toasts (the X11 form of a window nobody may read).
// Register a window's X id before showing it; every running capture and
// every later one leaves it out from its next frame.
//
// X11 cannot stop other programs from reading any window: this keeps our
// overlays out of our own recordings and screenshots only.
//
// Thread-safe; add() and remove() take effect before they return.
class CaptureExclusion {
public:
    static CaptureExclusion& shared();

    void add(std::uint32_t windowId);
    void remove(std::uint32_t windowId);
    bool contains(std::uint32_t windowId) const;
    // The registered ids, in the order they were added.
    std::vector<std::uint32_t> ids() const;
    // Grows with every change, so a capture can tell when to look again.
    std::uint64_t generation() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint32_t> m_ids;
    std::uint64_t m_generation = 0;
};

} // namespace nuvaro::platform::capture

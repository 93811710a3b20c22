#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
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

// One window kept out of captures for as long as this lives: what a window
// "nobody may read" is on X11. Moves with ownership; 0 holds nothing.
class ExcludedWindow {
public:
    ExcludedWindow() = default;
    explicit ExcludedWindow(std::uint32_t windowId) : m_id(windowId) { CaptureExclusion::shared().add(windowId); }
    ~ExcludedWindow() { reset(); }
    ExcludedWindow(ExcludedWindow&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
    ExcludedWindow& operator=(ExcludedWindow&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    ExcludedWindow(const ExcludedWindow&) = delete;
    ExcludedWindow& operator=(const ExcludedWindow&) = delete;

    std::uint32_t windowId() const { return m_id; }
    // Lets the window be captured again.
    void reset()
    {
        if (m_id != 0)
            CaptureExclusion::shared().remove(std::exchange(m_id, 0));
    }

private:
    std::uint32_t m_id = 0;
};

} // namespace nuvaro::platform::capture

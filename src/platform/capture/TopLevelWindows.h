#pragma once

// The root window's children, bottom to top, with where they are, kept
// current from the root's structure events instead of asking the server
// again for every frame. What the repainting of left-out windows draws
// from. Private to src/platform/capture/.

#include "platform/capture/XcbSupport.h"

#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

namespace nuvaro::platform::capture {

class TopLevelWindows {
public:
    struct Window {
        xcb_window_t id = XCB_NONE;
        // Border included, in root coordinates.
        QRect rect;
        xcb_visualid_t visual = 0;
        std::uint8_t depth = 0;
        bool viewable = false;
    };

    explicit TopLevelWindows(xcb::Connection& connection);

    // Starts following the root's children (SubstructureNotify and
    // PropertyChange on the root) and reads them, on first use and again
    // whenever an event said something this list cannot follow by itself
    // (a window created or reparented to the root). False when the server
    // did not answer.
    bool refresh();

    // Applies one event of the connection; events about anything else are
    // left alone. The caller hands over every event it takes off the
    // connection while this list is in use.
    void handleEvent(const xcb_generic_event_t* event);

    // Bottom to top; input-only windows are not listed.
    const std::vector<Window>& windows() const { return m_windows; }
    const Window* find(xcb_window_t id) const;

    // The root's background pixmap desktops publish (_XROOTPMAP_ID), none
    // when there is none.
    xcb_pixmap_t wallpaper() const { return m_wallpaper; }

    // The child of the root that holds `id`: itself when it is one, else
    // asked of the server once and remembered until the tree changes.
    // XCB_NONE when the window does not exist.
    xcb_window_t topLevelOf(std::uint32_t id);

private:
    std::size_t indexOf(xcb_window_t id) const;
    // Removes the window at `index` from the list and returns it.
    Window take(std::size_t index);
    void forgetAncestry() { m_ancestry.clear(); }

    xcb::Connection& m_c;
    bool m_following = false;
    bool m_stale = true;
    bool m_wallpaperStale = true;
    xcb_atom_t m_wallpaperAtom = XCB_NONE;
    xcb_pixmap_t m_wallpaper = XCB_NONE;
    std::vector<Window> m_windows;
    std::vector<std::pair<std::uint32_t, xcb_window_t>> m_ancestry;
};

} // namespace nuvaro::platform::capture

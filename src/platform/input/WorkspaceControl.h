#pragma once

#include <memory>

namespace nuvaro::platform::input {

// The desktop's workspaces and its window overviews. Virtual desktops and
// Show Desktop are EWMH requests to the window manager; the overviews
// belong to the desktop shell, reached over the session bus (GNOME Shell's
// OverviewActive, KWin's expose shortcuts through kglobalaccel). Every
// operation answers false, having done nothing, where the desktop offers no
// such thing. Main thread only.
class WorkspaceControl {
public:
    WorkspaceControl();
    ~WorkspaceControl();
    WorkspaceControl(const WorkspaceControl&) = delete;
    WorkspaceControl& operator=(const WorkspaceControl&) = delete;

    // Switches to the neighbouring desktop (_NET_CURRENT_DESKTOP ± 1); false
    // without one on that side or without EWMH desktops.
    bool previousDesktop();
    bool nextDesktop();
    // Toggles _NET_SHOWING_DESKTOP; false where the window manager has none.
    bool toggleShowDesktop();
    // The overview of all windows, and of the front application's windows.
    // The shell is asked without waiting for its answer; false when no shell
    // service is on the bus.
    bool showOverview();
    bool showApplicationWindows();

private:
    bool stepDesktop(int step);

    struct X;
    std::unique_ptr<X> m_x;
};

} // namespace nuvaro::platform::input

#pragma once

namespace nuvaro::platform {

// Whether a compositing manager runs on the display now: the owner of the
// selection _NET_WM_CM_S<screen> that compositors take (picom, xcompmgr -n
// does not, mutter, kwin). Translucent windows, rounded corners drawn with
// alpha and fades need one; without it a window's transparent pixels show
// black, so overlays fall back to window masks, snap instead of fading and
// unmap what they would leave at alpha 0.
//
// Asks the X server each time (one round trip on a connection kept for the
// process), so a compositor started or stopped later is seen. False without
// an X display. Main thread only.
bool compositingManagerRunning();

} // namespace nuvaro::platform

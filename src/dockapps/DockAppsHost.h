#pragma once

#include "dockapps/DockApps.h"

namespace nuvaro::shell {
class AppDelegate;
}

namespace nuvaro::dockapps {

// The host's side of its launch for dock apps, while the launch prepares
// (after AppDelegate::applicationWillFinishLaunching, before any page
// loads): makes the one dock-app manager, kept as long as `delegate`,
// registers its "nuvaroApps" bridge on the content controller every web view
// shares, and sets its hooks (the token and the sign-in from the delegate,
// the main window as the sign-in's place and the sheets' window), and takes
// the dock apps' sign-in requests and the host's sign-in changes, and the
// last launch step (DockApps::hostLaunched). The
// application calls it in the host only, never in a dock app. Returns the
// manager. Tests give the manager an environment of their own.
DockApps& installInHost(shell::AppDelegate& delegate);
DockApps& installInHost(shell::AppDelegate& delegate, DockApps::Environment environment);

} // namespace nuvaro::dockapps

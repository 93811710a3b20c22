#pragma once

#include "shell/RunnerConfig.h"

namespace nuvaro::shell {
class AppDelegate;
}

namespace nuvaro::dockapps {

class RunnerAuth;
class RunnerBadge;

// A dock app's side of its launch, after
// AppDelegate::applicationWillFinishLaunching: its badge ("nuvaroBadge" and
// the page's titles), its sign-in through the host (RunnerAuth, shown in the
// main window's placeholder; the store's changes, the login page and the
// host's replies reach it), links out of its scope and "Open Nuvaro Desktop"
// to the host, and, at the end of the launch, the sign-in's start. Kept as
// long as `delegate`. Never in the host.
struct RunnerParts {
    RunnerAuth* auth = nullptr;
    RunnerBadge* badge = nullptr;
};
RunnerParts installInRunner(shell::AppDelegate& delegate, const shell::RunnerConfig& config);

} // namespace nuvaro::dockapps

#pragma once

#include <QLockFile>

namespace nuvaro::test {

// The test session has one notification server for all test processes
// running in parallel. A test that shows notifications, counts them or acts
// on them through dunstctl (which acts on a position, not an id) holds a turn
// for its whole run and removes what it showed before it ends.
class NotificationServerTurn {
public:
    // Waits (up to four minutes) for the other processes' turns to end.
    NotificationServerTurn();

    bool held() const { return held_; }

private:
    QLockFile lock_;
    bool held_ = false;
};

} // namespace nuvaro::test

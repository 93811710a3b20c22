#pragma once

#include <QString>

#include <optional>

namespace nuvaro::platform {

// The media players on the session bus (MPRIS).
class MediaPlayers {
public:
    // Sends PlayPause to the player that is playing, else to the first one
    // by bus name, without waiting for it; answers the player's bus name,
    // none when no player is on the bus. Each player's status is asked with
    // a short time-out, so a player that hangs delays this only briefly.
    static std::optional<QString> playPause();
};

} // namespace nuvaro::platform

#pragma once

#include <QString>

#include <optional>

namespace nuvaro::platform {

// The media players on the session bus (MPRIS).
class MediaPlayers {
public:
    // Sends PlayPause to the player that is playing, else to the first one
    // by bus name, without waiting for it; answers the player's bus name,
    // none when no player is on the bus. The players' statuses are asked all
    // at once and waited for two seconds at most: a player busy elsewhere is
    // still heard, and players that hang delay this by that much together.
    static std::optional<QString> playPause();
};

} // namespace nuvaro::platform

#pragma once

namespace nuvaro::common {

// The shapes of the camera bubble, in the order the bubble cycles through
// them. The recording burns a circle in as a disc and the two others as
// rounded rectangles.
enum class CameraBubbleShape { Circle, Vertical, Horizontal };

} // namespace nuvaro::common

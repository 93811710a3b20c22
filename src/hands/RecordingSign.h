#pragma once

namespace nuvaro::hands {

// The two signs a hand gives a running recording: a victory sign pauses or
// resumes it, a thumbs-up stops it.
enum class RecordingSign { victory, thumbsUp };

} // namespace nuvaro::hands

#pragma once

#include "platform/desktop/HapticFeedback.h"

#include <vector>

namespace nuvaro::test {

// Installs itself as the process's haptic feedback while it lives and
// keeps every pattern asked for, in order.
class RecordingHaptics final : public platform::HapticFeedback {
public:
    RecordingHaptics() { platform::HapticFeedback::setCurrent(this); }
    ~RecordingHaptics() override { platform::HapticFeedback::setCurrent(nullptr); }
    RecordingHaptics(const RecordingHaptics&) = delete;
    RecordingHaptics& operator=(const RecordingHaptics&) = delete;

    void perform(Pattern pattern) override { performed.push_back(pattern); }

    std::vector<Pattern> performed;
};

} // namespace nuvaro::test

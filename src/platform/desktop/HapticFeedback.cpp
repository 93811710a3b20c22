/*
 * Hands callers the haptic device in force: the one installed through an atomic pointer, else a
 * built-in object that ignores every pattern.
 */
#include "platform/desktop/HapticFeedback.h"

#include <atomic>

namespace nuvaro::platform {

namespace {

class NoHapticHardware final : public HapticFeedback {
public:
    void perform(Pattern) override {}
};

std::atomic<HapticFeedback*> g_current{nullptr};

} // namespace

HapticFeedback& HapticFeedback::system()
{
    static NoHapticHardware feedback;
    return feedback;
}

HapticFeedback& HapticFeedback::current()
{
    // Loaded once, so the null check and the dereference see the same pointer.
    HapticFeedback* installed = g_current.load();
    return installed ? *installed : system();
}

void HapticFeedback::setCurrent(HapticFeedback* feedback)
{
    g_current.store(feedback);
}

} // namespace nuvaro::platform

#pragma once

#include "platform/desktop/ReduceMotion.h"
#include "support/TestEnvironment.h"

#include <QTest>

namespace nuvaro::test {

// Switches the desktop's reduce-motion preference and waits until the
// process's shared reader sees it; false when the desktop's schema is
// missing (the reader then stays off).
inline bool setReduceMotion(bool on)
{
    if (!setDesktopAnimations(!on))
        return false;
    auto& shared = platform::ReduceMotion::shared();
    if (!shared.isBacked())
        return false;
    return QTest::qWaitFor([&] { return shared.isOn() == on; }, 10000);
}

} // namespace nuvaro::test

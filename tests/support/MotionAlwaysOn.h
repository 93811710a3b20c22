#pragma once

#include "platform/desktop/ReduceMotion.h"

namespace nuvaro::test {

// A reduce-motion reader of a schema that is not installed: motion always
// on, whatever the desktop says (one for the process).
inline platform::ReduceMotion& motionAlwaysOn()
{
    static platform::ReduceMotion reader(QStringLiteral("org.example.nuvaro.missing"));
    return reader;
}

} // namespace nuvaro::test

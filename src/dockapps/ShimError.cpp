/*
 * Puts a build error into words for replies and logs; text() builds on code(), so sign("verify")
 * reads the same kind in both.
 */
#include "dockapps/ShimError.h"

namespace nuvaro::dockapps {

QString ShimError::code() const
{
    switch (kind_) {
    case Kind::Invalid: return QStringLiteral("invalid");
    case Kind::Io: return QStringLiteral("io");
    case Kind::Sign: return QStringLiteral("sign");
    }
    return QStringLiteral("io");
}

QString ShimError::text() const
{
    return code() + QStringLiteral("(\"") + step_ + QStringLiteral("\")");
}

} // namespace nuvaro::dockapps

/*
 * Fills a byte array through OpenSSL's RAND_bytes; a negative count gives none, zero an empty
 * array without asking the generator.
 */
#include "platform/SecureRandom.h"

#include <openssl/rand.h>

namespace nuvaro::platform {

std::optional<QByteArray> secureRandomBytes(int count)
{
    if (count < 0)
        return std::nullopt;
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        return std::nullopt;
    return bytes;
}

} // namespace nuvaro::platform

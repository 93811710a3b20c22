/*
 * Checks the digest class against published MD5 and SHA-256 vectors, through the one-shot static
 * functions and through an object fed in pieces.
 */
#include "platform/Digest.h"

#include <gtest/gtest.h>

using nuvaro::platform::Digest;

TEST(Digest, KnownVectorsWholeAndInPieces)
{
    EXPECT_EQ(Digest::hexOf(Digest::Algorithm::Md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Digest::hexOf(Digest::Algorithm::Md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Digest::hexOf(Digest::Algorithm::Sha256, "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Fed in pieces, and reused after hex(): the same digests.
    Digest sha(Digest::Algorithm::Sha256);
    sha.add("a");
    // An empty piece must leave the running state as it is.
    sha.add("");
    sha.add("bc");
    EXPECT_EQ(sha.hex(), Digest::hexOf(Digest::Algorithm::Sha256, "abc"));
    sha.add("abc");
    EXPECT_EQ(sha.hex(), Digest::hexOf(Digest::Algorithm::Sha256, "abc"));
    // Reading hex() starts the object afresh; without that, raw() would give the digest of the
    // joined inputs.
    sha.add("abc");
    EXPECT_EQ(sha.raw(), QByteArray::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Digest::rawOf(Digest::Algorithm::Md5, ""), QByteArray::fromHex("d41d8cd98f00b204e9800998ecf8427e"));
}

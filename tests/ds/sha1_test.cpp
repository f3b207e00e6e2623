/*
 * Checks the SHA-1 functions against known digests, with the input fed in pieces of several sizes,
 * and checks how a context behaves after it is finished.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "Files/Function/Zeph_SHA1.h"

namespace {
std::string Sha1(const std::string& data, size_t chunk) {
    SHA1Context c;
    SHA1_Init(&c);
    // Empty data makes no Update call at all, so that case tests Init followed directly by Final.
    for (size_t i = 0; i < data.size(); i += chunk)
        SHA1_Update(&c, data.data() + i, (int)std::min(chunk, data.size() - i));
    EXPECT_EQ(SHA1_Final(&c), 1);
    // 40 digits and the terminating zero.
    char hex[41];
    SHA1_ToHex(&c, hex);
    return hex;
}

TEST(SHA1, PublishedVectorsInAnyChunking) {
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Lengths around the padding boundary.
        {std::string(55, 'q'), "7b271259bf2d2d3311f75d398745f5309ff76e09"},
        {std::string(63, 'q'), "0807f7f930492f9e95070290aeac189e3721bf07"},
        {std::string(64, 'q'), "ce2798652a5cbba06c6f736ddeca9724e479e5b7"},
        {std::string(119, 'q'), "c69516277e59324c6533caed0d3f7974cbc86061"},
    };
    for (const auto& c : cases) {
        // Pieces of 63 bytes drift against the 64-byte block, so the buffered remainder varies.
        // With 55 bytes, the padding byte and 8-byte length just fill one block; 63 needs a
        // second.
        for (size_t chunk : {(size_t)1, (size_t)63, (size_t)64, (size_t)1000000})
            EXPECT_EQ(Sha1(c.data, chunk), c.digest) << c.data.size() << " bytes in chunks of " << chunk;
    }
}

TEST(SHA1, FinalIsIdempotentAndLaterInputCorrupts) {
    SHA1Context c;
    SHA1_Init(&c);
    SHA1_Update(&c, "abc", 3);
    SHA1_Final(&c);
    uint32_t first = c.messageDigest[0];
    EXPECT_EQ(SHA1_Final(&c), 1);
    EXPECT_EQ(c.messageDigest[0], first);
    // Input after Final spoils the context, and the next Final reports it by returning 0.
    SHA1_Update(&c, "d", 1);
    EXPECT_EQ(SHA1_Final(&c), 0);
}
} // namespace

/*
 * Pins down the results of the checksum, Base64 and random number functions, edge cases included.
 * The CRC and Base64 tests compare against fixed tables or do a round trip, and they fill
 * destination buffers with '#' where it matters which bytes were written. The random tests share
 * one global generator, so each begins with RandomSeed and does not depend on what ran before it.
 * Errors raised on purpose are caught by a ScriptErrorSuppressScope and read back through
 * Raised().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Files/Code/Code_Base64.h"
#include "Files/Code/Code_CRC.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"

namespace {

// The usual CRC-32 of "123456789" is 0xCBF43926; these functions return its bitwise complement,
// 0x340BC6D9. Empty input therefore gives 0xFFFFFFFF instead of the usual 0.
TEST(CRC32, ComplementOfTheUsualCrc) {
    EXPECT_EQ(CRC32_Buffer("abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(CRC32_Buffer("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer("123456789", 9), ~0xCBF43926u);
    EXPECT_EQ(CRC32_String("123456789"), ~0xCBF43926u);
    EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
    // A null string counts as an empty one.
    EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
    const unsigned char high[] = {0xFF, 0x80, 0x00, 0x7F};
    EXPECT_EQ(CRC32_Buffer(high, 4), CRC32_Buffer(high, 4)); // deterministic with bytes >= 0x80
    EXPECT_EQ(CRC32_String("\xFF\x80"), CRC32_Buffer(high, 2));
}

TEST(Base64, EncodesWithPadding) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
                 {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {"\xFB\xFF\xBF", "+/+/"}};
    for (auto& c : cases) {
        char out[32];
        // The result is the text length without the terminator, so "a" gives 4 for "YQ==".
        EXPECT_EQ(base64_encode(c.in, strlen(c.in), out, sizeof out), (int)strlen(c.out));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(Base64, EncodeIntoTooSmallBufferRaisesAndWritesNothing) {
    char out[5];
    memset(out, '#', sizeof out);
    // Inside this scope a raised error only sets a flag, so the test can provoke one without a
    // dialog or a game end.
    ScriptErrorSuppressScope probe;
    EXPECT_EQ(base64_encode("abcd", 4, out, sizeof out), -1); // needs 8 characters and a terminator
    EXPECT_TRUE(probe.Raised());
    EXPECT_EQ(std::string(out, 5), "#####");
}

// Each character carries 6 bits and only whole bytes come out: "Y" gives none, "YW*I" stops at '*'
// after 12 bits and gives "a", and the unpadded "YWJjZA" has 36 bits and gives 4 bytes. The size
// function can promise more than decoding delivers: "*abc" reports 3 but decodes to nothing.
TEST(Base64, DecodesValidPrefixOnly) {
    struct {
        const char* in;
        const char* out;
        size_t decodedSize;
    } cases[] = {
        {"YWJj", "abc", 3}, {"YWI=", "ab", 2},     {"YQ==", "a", 1}, {"YW*I", "a", 1},    {"", "", 0},
        {"Y", "", 0},       {"YWJjZA", "abcd", 4}, {"*abc", "", 3},  {"YWJjY", "abc", 3},
    };
    for (auto& c : cases) {
        char out[16];
        memset(out, '#', sizeof out);
        size_t n = base64_decode(c.in, sizeof out, out, true);
        EXPECT_EQ(std::string(out, n), c.out) << c.in;
        // The buffer was filled with '#', so a zero here must have been written by the decoder.
        EXPECT_EQ(out[n], '\0') << c.in;
        EXPECT_EQ(base64_decoded_size(c.in), c.decodedSize) << c.in;
    }
    EXPECT_EQ(base64_decoded_size(nullptr), 0u);
    char out[4];
    EXPECT_EQ(base64_decode(nullptr, sizeof out, out, true), 0u);
    EXPECT_EQ(out[0], '\0');
}

TEST(Base64, DecodeNeverWritesPastTheDestination) {
    // Exactly the decoded size with a terminator: one byte less and the terminator inside.
    char out[4] = {'#', '#', '#', '#'};
    // Three bytes of room with a terminator leave space for two decoded bytes, and the fourth byte
    // must keep its '#'.
    EXPECT_EQ(base64_decode("YWJj", 3, out, true), 2u);
    EXPECT_EQ(std::string(out, 4), std::string("ab\0#", 4));
    // Without the terminator the whole destination is used and nothing beyond.
    memset(out, '#', sizeof out);
    EXPECT_EQ(base64_decode("YWJjZGVm", 3, out, false), 3u);
    EXPECT_EQ(std::string(out, 4), "abc#");
    EXPECT_EQ(base64_decode("YWJj", 0, out, true), 0u);
    EXPECT_EQ(base64_decode("YWJj", 1, out, true), 0u);
    // out[0] still held 'a' from the decode without terminator, so a call with one byte of room
    // does write the terminator.
    EXPECT_EQ(out[0], '\0');
}

TEST(Base64, RoundTripsEveryByteValue) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = (unsigned char)(255 - i);
    // Lengths 1, 2 and 3 need two, one and no padding characters. The longest, 256, encodes to 344
    // characters, which fit in text with the terminator.
    for (size_t len : {1u, 2u, 3u, 255u, 256u}) {
        char text[400];
        ASSERT_GT(base64_encode(bytes, len, text, sizeof text), 0);
        ASSERT_EQ(base64_decoded_size(text), len);
        unsigned char back[256];
        ASSERT_EQ(base64_decode(text, len, back, false), len);
        EXPECT_EQ(memcmp(back, bytes, len), 0);
    }
}

TEST(Random, SeedingFillsStateAndSequenceIsFixed) {
    EXPECT_EQ(RandomSeed(1), 1);
    RandomState s;
    RandomSaveState(&s);
    EXPECT_EQ(s.words[0], 41u);
    EXPECT_EQ(s.words[1], 172u);
    EXPECT_EQ(s.words[2], 600u);
    EXPECT_EQ(s.index, 0u);
    EXPECT_EQ(s.seed, 1);
    const uint32_t expected[] = {0xAE0B7C02u, 0x97CDD7C5u, 0x851854DDu, 0xD219384Bu};
    for (uint32_t e : expected)
        EXPECT_EQ(RandomNext(), e);
    // A negative seed is kept with its sign.
    RandomSeed(-7);
    EXPECT_EQ(RandomLastSeed(), -7);
}

TEST(Random, SaveAndRestoreReplaysTheSequence) {
    RandomSeed(12345);
    for (int i = 0; i < 7; ++i)
        RandomNext(); // index mid-way through the state
    RandomState saved;
    RandomSaveState(&saved);
    uint32_t first[40];
    for (uint32_t& v : first)
        v = RandomNext();
    // Reseeding in between ensures that the replay can only come from the restored state, which
    // also brings back the old seed.
    RandomSeed(99);
    RandomRestoreState(&saved);
    for (uint32_t v : first)
        EXPECT_EQ(RandomNext(), v);
    RandomState now;
    RandomSaveState(&now);
    EXPECT_EQ(now.seed, 12345);
}

TEST(Random, RangesStayInBounds) {
    RandomSeed(3);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        // A negative limit counts by its magnitude, so -6 gives 0 to 5.
        uint32_t v = RandomIntBelow(-6);
        ASSERT_LT(v, 6u);
        seen.insert(v);
        double r = RandomReal(1);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        double r10 = RandomReal(10);
        ASSERT_GE(r10, 0.0);
        ASSERT_LT(r10, 10.0);
    }
    EXPECT_EQ(seen.size(), 6u);
    // The magnitude of INT32_MIN is 0x80000000, which does not fit a signed 32-bit integer but
    // still has to work as the limit.
    EXPECT_LT(RandomIntBelow(INT32_MIN), 0x80000000u);
}

TEST(Random, EmptyRangeGivesItsMinimum) {
    RandomSeed(5);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(RandomIntBelow(0), 0u);
}

} // namespace

// MD5, SHA-1 and base64 builtins against the published test vectors, the 16-bit code units of the
// "_unicode" forms, and file digests from the save area and the bundle.
#include <cstdio>
#include "Files/Code/Code_CRC.h"
#include "Files/Function/Zeph_SHA1.h"
#include "Files/Support/Support_MD5.h"
#include "services_support.h"
#include "support/file_areas.h"

namespace services_digest_test {
using namespace services_test;

// Calls the digest and base64 builtins by name and compares the returned text with fixed strings,
// or with a digest worked out another way. The fixture registers the builtins before each test,
// and Hash carries a string through one call and back as text. The file test first puts files into
// the game and save folders, then hashes them by bare name. The CRC-32 and SHA-1 context tests
// call the C++ functions directly and need no fixture.
class Digests : public ::testing::Test {
  protected:
    void SetUp() override { EnsureRegistered(); }
    // A script error is recorded as a failure but does not stop the function, so the caller's
    // comparison still runs on whatever text came back.
    std::string Hash(const char* builtin, const std::string& text) {
        Values v;
        Call c(builtin, {v.Str(text)});
        EXPECT_FALSE(c.Raised()) << c.out;
        return c.Text();
    }
};

TEST_F(Digests, PublishedVectors) {
    struct Vector {
        const char* builtin;
        // A std::string rather than a pointer, so the million-letter input can sit in the same
        // table as the literals.
        std::string input;
        const char* digest;
    };
    const std::string million(1000000, 'a');
    const Vector vectors[] = {
        // RFC 1321, appendix A.5
        {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5_string_utf8", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5_string_utf8", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5_string_utf8", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5_string_utf8", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5_string_utf8",
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // RFC 3174, section 7.3, and FIPS 180-1
        {"sha1_string_utf8", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1_string_utf8", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1_string_utf8", million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"md5_string_utf8", million, "7707d6ae4e027c70eea2a935c2296f21"},
        // The 16-bit units of "abc" are the bytes 61 00 62 00 63 00.
        {"md5_string_unicode", "abc", "ce1473cf80c6b3fda8e3dfc006adc315"},
        {"sha1_string_unicode", "abc", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        {"md5_string_unicode", "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    // Only the first 20 characters go into the failure message, since two inputs are a million
    // letters long.
    for (const Vector& v : vectors)
        EXPECT_EQ(Hash(v.builtin, v.input), v.digest) << v.builtin << " of " << v.input.substr(0, 20);
}

// A code point above U+FFFF gives its low 16 bits and then its high bits, not a surrogate pair.
TEST_F(Digests, UnitsAboveTheBasicPlane) {
    // Hashes raw bytes without any text conversion, so the expected value does not depend on the
    // conversion under test.
    auto md5 = [](const uint8_t* bytes, size_t n) {
        MD5Context c;
        MD5_Init(&c);
        MD5_Update(&c, bytes, n);
        uint8_t d[16];
        MD5_Final(&c, d);
        char hex[33];
        // Each snprintf writes two digits and a terminator that the next round overwrites; the
        // last terminator lands in hex[32], hence the size of 33.
        for (int i = 0; i < 16; ++i)
            snprintf(hex + i * 2, 3, "%02x", d[i]);
        return std::string(hex);
    };
    const uint8_t units[] = {0x41, 0x00, 0x00, 0xF6, 0x01, 0x00}; // "A", U+1F600 as F600, 0001
    // The surrogate pair for U+1F600: less 0x10000 it is F600, whose top ten bits give D83D and
    // low ten give DE00, stored low byte first.
    const uint8_t utf16[] = {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
    std::string got = Hash("md5_string_unicode", "A\xF0\x9F\x98\x80");
    EXPECT_EQ(got, md5(units, sizeof units));
    EXPECT_NE(got, md5(utf16, sizeof utf16));
}

TEST_F(Digests, Base64BothWays) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    // Inputs of one to six bytes cover two, one and no padding characters twice over; the last row
    // adds bytes above 7F.
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {"\xC3\xA9t\xC3\xA9", "w6l0w6k="}};
    for (const Case& c : cases) {
        EXPECT_EQ(Hash("base64_encode", c.plain), c.encoded) << c.plain;
        EXPECT_EQ(Hash("base64_decode", c.encoded), c.plain) << c.encoded;
    }
    // Decoding stops at the first character outside the alphabet; a zero byte ends the text.
    EXPECT_EQ(Hash("base64_decode", "Zm9v YmFy"), "foo");
    EXPECT_EQ(Hash("base64_decode", "Zm9v\nYmFy"), "foo");
    EXPECT_EQ(Hash("base64_decode", "YQBi"), "a") << "a, NUL, b";
    // The very first character is outside the alphabet, so nothing is decoded before the stop.
    EXPECT_EQ(Hash("base64_decode", "!!!!"), "");
}

TEST_F(Digests, FilesFromTheSaveAreaFirst) {
    FileAreas areas;
    // ASSERT_NE returns from the lambda only, so after a failed open the test itself goes on.
    auto write = [](const std::string& path, const char* text) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    };
    // The two copies differ in content, so the digest tells which one was read: f96b... belongs to
    // "message digest", the save area's text.
    write(areas.game + "/both.txt", "abc");
    write(areas.save + "/both.txt", "message digest");
    write(areas.game + "/bundle.txt", "abc");
    // 5000 is 2 * 2048 + 904, so the last piece is a partial one.
    std::string big(5000, 'a'); // more than two of the 2048-byte pieces
    write(areas.save + "/big.txt", big.c_str());
    EXPECT_EQ(Hash("md5_file", "both.txt"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(Hash("md5_file", "bundle.txt"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hash("sha1_file", "bundle.txt"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hash("sha1_file", "big.txt"), Hash("sha1_string_utf8", big));
    // A missing file gives empty text and no script error, as Hash also checks.
    EXPECT_EQ(Hash("md5_file", "nowhere.txt"), "");
    EXPECT_EQ(Hash("sha1_file", "nowhere.txt"), "");
    EXPECT_EQ(Hash("md5_file", "../outside/x.txt"), "") << "a name outside the areas is not read";
}

// The runner's CRC-32 is the complement of the standard one (its running value is never inverted).
TEST(CRC32, PublishedCheckValuesComplemented) {
    struct Case {
        const char* text;
        uint32_t standard;
    };
    // For "123456789" the standard CBF43926 becomes 340BC6D9 once complemented.
    const Case cases[] = {{"123456789", 0xCBF43926u},
                          {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
                          {"a", 0xE8B7BE43u}};
    CRC32_InitTable();
    for (const Case& c : cases)
        EXPECT_EQ(CRC32_Buffer(c.text, strlen(c.text)), ~c.standard) << c.text;
    // The standard CRC-32 of no bytes is 0, so its complement has all bits set.
    EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
}

TEST(SHA1Context, UpdateAfterFinalCorrupts) {
    SHA1Context c;
    SHA1_Init(&c);
    SHA1_Update(&c, "abc", 3);
    EXPECT_EQ(SHA1_Final(&c), 1);
    EXPECT_EQ(SHA1_Final(&c), 1) << "a second final keeps the digest";
    // One byte after the digest is finished is enough to turn the next final's result from 1 to 0.
    SHA1_Update(&c, "d", 1);
    EXPECT_EQ(SHA1_Final(&c), 0);
}

} // namespace services_digest_test

/*
 * Checks UTF-8 helpers that encode, decode, count, classify, compare and search text, then the
 * filling of numbered placeholders. Utf8_PutChar and Utf8_GetChar move the pointer they are given,
 * so the tests check where it ends as well as the value. The counting tests compare the fast
 * counts with a plain loop over the same bytes. Broken sequences are included on purpose, since
 * the helpers must stay within the text on them too.
 */
#include "Files/Support/Support_Format.h"
#include "Files/Support/Support_Utf8.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Bytes that cannot start a sequence get a length as well. The rows fit a test of bits: below 0x80
// gives 1, 0xF0 to 0xF7 gives 4, and of the rest those with bit 0x20 set give 3 and the others 2.
// So 0x80 gives 2, while 0xA0 and 0xF8 give 3.
TEST(Utf8, SequenceLengthByLeadByte) {
    struct {
        uint8_t lead;
        int len;
    } cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 2}, {0xA0, 3}, {0xC3, 2}, {0xDF, 2},
                 {0xE2, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 3}, {0xFF, 3}};
    // The cast to int prints the lead byte as a hex number; a uint8_t would be printed as a
    // character.
    for (auto& c : cases)
        EXPECT_EQ(Utf8_SequenceLength(c.lead), c.len) << std::hex << (int)c.lead;
}

TEST(Utf8, EncodeDecodeRoundTrip) {
    // 0x7FF and 0x800 sit on either side of the step from two bytes to three, and 0xFFFF is the
    // last code point of three. For 0xE9 the top bits are 3, giving 0xC0 + 3 = 0xC3, and the low
    // six are 0x29, giving 0x80 + 0x29 = 0xA9.
    struct {
        uint32_t cp;
        const char* bytes;
    } cases[] = {{0x41, "A"},
                 {0xE9, "\xC3\xA9"},
                 {0x7FF, "\xDF\xBF"},
                 {0x800, "\xE0\xA0\x80"},
                 {0x20AC, "\xE2\x82\xAC"},
                 {0xFFFF, "\xEF\xBF\xBF"},
                 {0x1F600, "\xF0\x9F\x98\x80"}};
    for (auto& c : cases) {
        // The zeroed buffer ends the text for the string comparison, whether or not Utf8_PutChar
        // writes a NUL itself.
        char buf[8] = {};
        char* w = buf;
        Utf8_PutChar(w, c.cp);
        EXPECT_STREQ(buf, c.bytes);
        EXPECT_EQ(w - buf, (ptrdiff_t)strlen(c.bytes));
        EXPECT_EQ(Utf8_EncodedLength(c.cp), (int)strlen(c.bytes));
        const char* r = c.bytes;
        EXPECT_EQ(Utf8_GetChar(r), c.cp);
        EXPECT_EQ(r, c.bytes + strlen(c.bytes));
        EXPECT_EQ(Utf8_PeekChar(c.bytes), c.cp);
    }
}

// Cut sequences at the end of an exact-size heap block: walks stop on the NUL and never read
// past it (the sanitizer build checks the reads).
TEST(Utf8, CutSequencesNeverStepPastTheEnd) {
    const char* texts[] = {"\xF0", "\xF0\x9F", "\xF0\x9F\x98", "a\xE2", "\xC3", "\x80", "ab\xFF"};
    for (const char* t : texts) {
        // The size includes the NUL, which is thus the last byte of the block; one step further is
        // outside the allocation.
        size_t n = strlen(t) + 1;
        char* heap = static_cast<char*>(malloc(n));
        memcpy(heap, t, n);
        const char* p = heap;
        // The limit ends the loop if the decoder ever stops moving forward. No text here needs as
        // many as 10 steps.
        int steps = 0;
        while (*p && steps < 10) {
            Utf8_GetChar(p);
            ++steps;
        }
        EXPECT_EQ(p, heap + n - 1) << t;
        // Decoding at the NUL gives 0 and leaves the pointer in place, so a caller that asks again
        // cannot run off the end.
        EXPECT_EQ(Utf8_GetChar(p), 0u);
        EXPECT_EQ(p, heap + n - 1);
        // The results of this call and the next are dropped; they run only for the bytes they
        // read.
        Utf8_IsWhitespace(heap);
        Utf8_FindLastOf(heap, '/', '\\');
        EXPECT_NE(Utf8_CompareNoCase(heap, "zzzz"), 0);
        free(heap);
    }
}

TEST(Utf8, LengthAtEveryAlignment) {
    alignas(16) char buf[64];
    for (int off = 0; off < 8; ++off) {
        // Only the 17 letters are copied, so the cleared buffer supplies the terminator at each
        // offset.
        memset(buf, 0, sizeof buf);
        memcpy(buf + off, "abcdefghijklmnopq", 17);
        EXPECT_EQ(Utf8_Length(buf + off), 17);
    }
    EXPECT_EQ(Utf8_Length(""), 0);
    EXPECT_EQ(Utf8_Length("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"), 3);
    // The text has 21 bytes: two characters take one extra byte each and one takes three extra,
    // which leaves 16.
    EXPECT_EQ(Utf8_Length("h\xC3\xA9llo w\xC3\xB6rld, \xF0\x9F\x98\x80 !"), 16);
    // The word-at-a-time count agrees with a byte-by-byte count on arbitrary bytes.
    srand(7);
    for (int round = 0; round < 200; ++round) {
        char text[80];
        // The length is at most 78, so the terminator fits in the 80 bytes.
        int n = rand() % 79, naive = 0;
        for (int i = 0; i < n; ++i) {
            // Gives 1 to 255. A zero would end the text early and make the two counts differ.
            text[i] = (char)(1 + rand() % 255);
            // Counts the bytes that are not of the form 10xxxxxx. Of E2 82 AC only E2 counts, so
            // the three bytes make one character.
            naive += ((uint8_t)text[i] & 0xC0) != 0x80;
        }
        text[n] = 0;
        ASSERT_EQ(Utf8_Length(text), naive);
    }
}

// The 16-byte-step count reads past the text to the next multiple of 16: whatever those bytes hold
// (continuation bytes, lead bytes, zeros), only the text's own are counted, at every length and
// alignment, as the byte-by-byte count finds them.
TEST(Utf8, PaddedLengthCountsOnlyTheTextsBytes) {
    alignas(16) char buf[256];
    const char fills[] = {'\x80', '\xBF', '\xC3', 'a', 0};
    srand(11);
    for (int n = 0; n < 200; ++n) {
        for (char fill : fills) {
            // Ties the alignment to the length, so all 16 offsets occur. The text ends at byte 206
            // at most (n 191 at offset 15), which leaves at least 50 fill bytes behind it.
            const int off = n % 16;
            memset(buf, fill, sizeof buf);
            int naive = 0;
            for (int i = 0; i < n; ++i) {
                // Runs of one kind and mixes: ASCII, continuation, lead bytes and the bytes between.
                const char b = (n % 3 == 0)   ? 'x'
                               : (n % 3 == 1) ? "\xE2\x82\xAC"[i % 3]
                                              : (char)(1 + rand() % 255);
                buf[off + i] = b;
                naive += ((uint8_t)b & 0xC0) != 0x80;
            }
            ASSERT_EQ(Utf8_LengthPadded(buf + off, (size_t)n), naive) << n << " fill " << (int)(uint8_t)fill;
            // The count without padding must agree on the same bytes.
            ASSERT_EQ(Utf8_LengthN(buf + off, (size_t)n), naive) << n;
        }
    }
}

TEST(Utf8, Whitespace) {
    // Characters of no width, such as 0x200B, 0x2060 and 0xFEFF, count as whitespace, while their
    // neighbours 0x200E and 0x2061 do not. The row for 0x00 leaves an empty text, so the end of a
    // text is not whitespace.
    struct {
        uint32_t cp;
        bool ws;
    } cases[] = {{0x09, true},    {0x0D, true},    {0x20, true},   {0x85, true},   {0xA0, true},
                 {0x1680, true},  {0x180E, true},  {0x2000, true}, {0x200B, true}, {0x200D, true},
                 {0x2028, true},  {0x202F, true},  {0x205F, true}, {0x2060, true}, {0x3000, true},
                 {0xFEFF, true},  {0x00, false},   {0x08, false},  {0x0E, false},  {0xAD, false},
                 {0x200E, false}, {0x2061, false}, {'a', false}};
    for (auto& c : cases) {
        char buf[8] = {};
        char* w = buf;
        Utf8_PutChar(w, c.cp);
        EXPECT_EQ(Utf8_IsWhitespace(buf), c.ws) << std::hex << c.cp;
    }
}

TEST(Utf8, Comparisons) {
    EXPECT_EQ(Utf8_CompareNoCase("C:/Games/Save.INI", "c:/games/save.ini"), 0);
    EXPECT_NE(Utf8_CompareNoCase("abc", "abd"), 0);
    EXPECT_LT(Utf8_CompareNoCase("ab", "abc"), 0);
    EXPECT_NE(Utf8_CompareNoCase("abc", "ab"), 0);
    // The limit is in code points, here 9, so a longer path matches if it begins with the whole
    // directory.
    EXPECT_EQ(Utf8_CompareN("/save/dir/file", "/save/dir", Utf8_Length("/save/dir")), 0);
    EXPECT_NE(Utf8_CompareN("/save/other", "/save/dir", Utf8_Length("/save/dir")), 0);
    EXPECT_NE(Utf8_CompareN("", "x", 0), 0); // at least one code point is compared
    // The limit of 1 covers both bytes of the first character and stops before x and y, which
    // differ.
    EXPECT_EQ(Utf8_CompareN("\xC3\xA9x", "\xC3\xA9y", 1), 0);
}

TEST(Utf8, FindLastOf) {
    const char* path = "a/b\\c/d\\e.txt";
    EXPECT_EQ(Utf8_FindLastOf(path, '/', '\\'), path + 7);
    EXPECT_EQ(Utf8_FindLastOf("none", '/', '\\'), nullptr);
    const char* nul = "abc";
    // Searching for NUL finds the terminator itself, at offset 3.
    EXPECT_EQ(Utf8_FindLastOf(nul, 0, 0), nul + 3);
    const char* dot = "n\xC3\xA9.x";
    // The result is a byte position: the two-byte character takes offsets 1 and 2, so the dot is
    // at 3.
    EXPECT_EQ(Utf8_FindLastOf(dot, '.', '.'), dot + 3);
    // Stepping back lands on lead bytes: the 2-byte character is decoded whole (U+00E9) at its
    // lead byte, never read from its continuation byte.
    const char* lead = "a\xC3\xA9.";
    EXPECT_EQ(Utf8_FindLastOf(lead, (char)0xE9, (char)0xE9), lead + 1);
    EXPECT_EQ(Utf8_FindLastOf(lead, (char)0xA9, (char)0xA9), nullptr);
}

TEST(FormatPlaceholders, Cases) {
    const char* ab[] = {"a", "b"};
    const char* braces[] = {"{1}", "x"};
    const char* many[12];
    std::string store[12];
    // The pointers in many refer to the strings in store, so those must not change while the cases
    // run.
    for (int i = 0; i < 12; ++i) {
        store[i] = std::string("v").append(std::to_string(i));
        many[i] = store[i].c_str();
    }
    // A placeholder is replaced only if its index is below n and written plainly. "{2}" with two
    // arguments, "{01}" and "{-1}" stay as they are, and so does a brace that opens no complete
    // placeholder. With n at 0, a null argument list is accepted.
    struct {
        const char* format;
        const char* const* args;
        int n;
        const char* want;
    } cases[] = {
        {"{1}-{0}", ab, 2, "b-a"},
        {"{2}", ab, 2, "{2}"},
        {"{0}{0}{0}", ab, 1, "aaa"},
        {"plain {0}", ab, 0, "plain {0}"},
        {"{ {0 {0} }", ab, 1, "{ {0 a }"},
        {"{01}{-1}{1}", ab, 2, "{01}{-1}b"},
        {"{0}", nullptr, 0, "{0}"},
        {"\xC3\xA9{0}\xE2\x82\xAC", ab, 1,
         "\xC3\xA9"
         "a\xE2\x82\xAC"},
        {"{10}{11}{9}", many, 12, "v10v11v9"},
        {"{0}", braces, 2, "{1}"}, // substituted text is not scanned again
    };
    for (auto& c : cases)
        EXPECT_EQ(FormatPlaceholders(c.format, c.args, c.n), c.want) << c.format;
    EXPECT_EQ(FormatPlaceholders(nullptr, ab, 2), "");
}

TEST(FormatPlaceholders, IndicesBeyondTenThousandAreExact) {
    // Both vectors get their full size up front, so no string moves after its pointer is stored.
    // Each text is twice its index, so "{10001}" must give 20002.
    std::vector<std::string> store(10002);
    std::vector<const char*> args(10002);
    for (size_t i = 0; i < store.size(); ++i) {
        store[i] = std::to_string(i * 2);
        args[i] = store[i].c_str();
    }
    EXPECT_EQ(FormatPlaceholders("{10001}|{9999}|{1000}", args.data(), (int)args.size()), "20002|19998|2000");
}

} // namespace

// The language table: a builder-made LANG chunk read by the runner's loader, the empty tables, and
// chunks whose counts or offsets do not fit, which are reported and leave no table.
#include <cstring>
#include <string>
#include <vector>
#include "Files/Code/Code_Register.h"
#include "Files/Language/Language_Manager.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "builder/GameData.h"
#include "support/console_capture.h"
#include <gtest/gtest.h>

namespace {

// Loads LANG chunks and checks the table they leave behind. One test builds a complete data file
// and sends it through Load; the other gives hand-made words straight to Language_LoadChunk
// through Image. Both read the result from the one global table behind Language_GetTable, so a
// failed load must also replace what an earlier load left there. Text turns a null pointer into
// "(null)", so that a missing string fails a comparison instead of crashing it.
std::string Text(const char* t) {
    return t ? t : "(null)";
}

// Loads a data file through both passes, as start-up does.
bool Load(const std::vector<uint8_t>& bytes) {
    MarkMainThread();
    RegisterAllBuiltins();
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size() + 128, __FILE__, __LINE__, true));
    memcpy(image, bytes.data(), bytes.size());
    GameData_SetImage(image, bytes.size());
    // The buffer has 128 spare bytes, but both passes are given the file's own size. The second
    // pass runs only if the first succeeds.
    return GameData_PreScan(image, bytes.size()) && GameData_ProcessChunks(image, bytes.size());
}

TEST(Languages, TheLoaderReadsTheTable) {
    kiln::GameDescription g;
    g.languages.entries = {"title", "start", "quit"};
    g.languages.languages = {{"English", "en", {"Worms", "Start", "Quit"}},
                             {"Deutsch", "de", {"Wurm", "Los", "Ende"}}};
    ASSERT_TRUE(Load(kiln::BuildDataFile(g))) << GameData_LastError();
    const LanguageTable& t = Language_GetTable();
    EXPECT_EQ(t.languageCount, 2);
    EXPECT_EQ(t.entryCount, 3);
    EXPECT_EQ(t.currentLanguage, 0);
    ASSERT_EQ(t.entryNames.size(), 3u);
    EXPECT_EQ(Text(t.entryNames[2]), "quit");
    ASSERT_EQ(t.languages.size(), 2u);
    // The second language's record starts at word 3 + 3 + 5 = 11.
    EXPECT_EQ(Text(t.languages[1].first), "Deutsch");
    EXPECT_EQ(Text(t.languages[1].second), "de");
    EXPECT_EQ(Text(t.languages[1].texts[0]) + Text(t.languages[1].texts[2]), "WurmEnde");
    EXPECT_EQ(Text(t.languages[0].texts[1]), "Start");
    GameData_Shutdown();
}

// A hand-made image: "FORM", two texts, then the chunk's words from `chunkAt`.
struct Image {
    std::vector<uint8_t> bytes;
    uint64_t chunkAt = 0;
    // "FORM" and four zero bytes put "hello" at 8; its six bytes with the terminator put "bye" at
    // 14.
    uint32_t hello = 8, bye = 14; // offsets of "hello" and "bye"
    explicit Image(const std::vector<int64_t>& words) {
        const char head[] = "FORM\0\0\0\0hello\0bye\0";
        // The - 1 drops the terminator the compiler adds; the written \0 still ends "bye". That
        // makes 18 bytes, padded to 20, so chunkAt is 20.
        bytes.assign(head, head + sizeof head - 1);
        while (bytes.size() % 4)
            bytes.push_back(0);
        chunkAt = bytes.size();
        // Words are stored low byte first, and negative ones in two's complement: -4 becomes FC FF
        // FF FF.
        for (int64_t w : words)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(w) >> (8 * i)));
    }
    bool Read() {
        return Language_LoadChunk(bytes.data() + chunkAt, static_cast<uint32_t>(bytes.size() - chunkAt),
                                  bytes.data(), bytes.size());
    }
};

TEST(Languages, EmptyAndDamagedChunksLeaveNoTable) {
    ConsoleCapture console;
    // After the first word come the language count, the entry count, the entry name offsets, and
    // then for each language two strings and its texts. Offsets count from the start of the image,
    // not of the chunk.
    Image good({1, 1, 1, 8, 8, 14, 14});
    ASSERT_TRUE(good.Read());
    ASSERT_EQ(Language_GetTable().currentLanguage, 0);
    EXPECT_EQ(Text(Language_GetTable().languages[0].texts[0]), "bye");
    EXPECT_EQ(std::string(console.output.Text()), "");
    struct Case {
        const char* what;
        std::vector<int64_t> words;
        bool reported;
    };
    // Counts of zero or below mean an empty table and stay silent; data that does not fit is
    // reported. For example, 2 languages with 3 entries need 3 + 3 + 2 * 5 = 16 words, but that
    // case has 11.
    const Case cases[] = {
        {"languages but no entries", {1, 2, 0}, false},
        {"no languages", {1, 0, 3, 8, 8, 8}, false},
        {"negative counts", {1, -1, -1}, false},
        {"shorter than the header", {1, 1}, true},
        {"counts larger than the chunk", {1, 2, 3, 8, 8, 8, 8, 8, 8, 8, 8}, true},
        {"counts at the int limit", {1, 2147483647, 2147483647, 8}, true},
        {"a count of 2^24 entries", {1, 1, 1 << 24, 8}, true},
        {"a negative offset", {1, 1, 1, 8, 8, -4, 8}, true},
        {"an offset past the file", {1, 1, 1, 8, 8, 0x7FFFFFF0, 8}, true},
        {"a text that runs past the file", {1, 1, 1, 8, 8, 8, -1}, true}, // -1: see below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image(c.words);
        // The offset depends on the image's length, so it is filled in here. Seven words from byte
        // 20 end at 48; the last word becomes 48, and the three letters are appended there.
        if (c.words.back() == -1) {
            // The last offset names bytes at the very end of the file with no zero after them.
            uint64_t tail = image.bytes.size();
            for (int i = 0; i < 4; ++i)
                image.bytes[tail - 4 + i] = static_cast<uint8_t>(tail >> (8 * i));
            image.bytes.insert(image.bytes.end(), {'a', 'b', 'c'});
        }
        console.output.Clear();
        EXPECT_TRUE(image.Read()) << "the game loads without the table";
        const LanguageTable& t = Language_GetTable();
        // The good chunk set this to 0, so -1 shows that the old table is gone.
        EXPECT_EQ(t.currentLanguage, -1);
        EXPECT_EQ(t.languageCount, 0);
        EXPECT_TRUE(t.languages.empty());
        std::string line = console.output.Text();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (c.reported)
            EXPECT_EQ(line.rfind("LANG: ", 0), 0u) << line;
        else
            EXPECT_EQ(line, "");
    }
}

} // namespace

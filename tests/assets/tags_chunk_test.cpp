// The TAGS reader on hand-made chunks (versions, counts and offsets that do not fit, which are
// reported and leave no tags) and the tag operations' edge cases.
#include <string>
#include <vector>
#include "Files/Support/Support_Tags.h"
#include "support/console_capture.h"
#include <gtest/gtest.h>

namespace {

// "FORM", the texts "red" (8), "big" (12) and "sky" (16), then the chunk's words.
struct Image {
    // Holds the whole file image and not just the chunk, because the offsets inside the chunk
    // count from the start of the file.
    std::vector<uint8_t> bytes;
    uint64_t chunkAt = 0;
    explicit Image(const std::vector<uint32_t>& words) {
        const char head[] = "FORM\0\0\0\0red\0big\0sky\0";
        // The literal already ends with the terminator of sky, so the extra one added by the
        // language is dropped. That leaves 20 bytes, and the chunk starts at 20.
        bytes.assign(head, head + sizeof head - 1);
        chunkAt = bytes.size();
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    // Gives the file offset of a chunk word: word 6 is at 20 + 24 = 44.
    uint32_t At(size_t word) const { return static_cast<uint32_t>(chunkAt + 4 * word); }
    bool Read() {
        return Tag_LoadChunk(bytes.data() + chunkAt, static_cast<uint32_t>(bytes.size() - chunkAt),
                             bytes.data(), bytes.size());
    }
};

// A null tag is spelled out because a std::string cannot be built from a null pointer. An asset
// without a list and one with an empty list both give an empty vector.
std::vector<std::string> TagsOf(int32_t index, int32_t type) {
    std::vector<std::string> out;
    if (const TagList* l = TagManager::GetTags(index, type))
        for (const char* t : *l)
            out.push_back(t ? t : "(null)");
    return out;
}

// Version 1, tags red and big, one entry (sprite 2: red, a null item, big) at word 6.
std::vector<uint32_t> GoodWords() {
    // An entry starts with the asset type in the top byte and the index below it, followed by the
    // number of tags and their text offsets.
    return {1, 2, 8, 12, 1, 0 /* entry offset, set below */, (1u << 24) | 2, 3, 8, 0, 12};
}

TEST(TagsChunk, TheReaderChecksEveryCountAndOffset) {
    ConsoleCapture console;
    std::vector<uint32_t> good = GoodWords();
    // The first image serves to find the file offset of word 6; the words are then patched with it
    // and the image is built again.
    Image image(good);
    good[5] = image.At(6);
    image = Image(good);
    ASSERT_TRUE(image.Read());
    EXPECT_EQ(TagsOf(2, 1), (std::vector<std::string>{"red", "(null)", "big"}));
    EXPECT_EQ(std::string(console.output.Text()), "");
    struct Case {
        const char* what;
        size_t word;    // the word of the good chunk to change
        uint32_t value; // its new value
        // Null means that just the "TAGS: " prefix of the output is checked.
        const char* line;
    };
    const Case cases[] = {
        {"version 2", 0, 2, "unknown TAGS_VERSION:2 expected:1\n"},
        {"more tags than the chunk holds", 1, 0x7FFFFFFF, "TAGS: tag list runs past the end of the chunk\n"},
        {"a tag without a text", 2, 0, "TAGS: tag 0 has no text\n"},
        {"a tag text past the file", 3, 0xFFFFFFF0, nullptr},
        {"more entries than the chunk holds", 4, 1u << 24,
         "TAGS: asset list runs past the end of the chunk\n"},
        {"a missing entry", 5, 0, "TAGS: asset entry 0 is missing\n"},
        {"an entry past the file", 5, 0x7FFFFFF0, nullptr},
        {"an entry with more tags than the file", 7, 0xFFFFFFFF, nullptr},
        {"an entry tag past the file", 10, 0x40000000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = good;
        words[c.word] = c.value;
        Image bad(words);
        console.output.Clear();
        EXPECT_TRUE(bad.Read()) << "the game loads without tags";
        // The good chunk gave sprite 2 its tags, so the null also shows that a refused chunk
        // leaves nothing from an earlier read.
        EXPECT_EQ(TagManager::GetTags(2, 1), nullptr);
        std::vector<const char*> red = {"red"};
        EXPECT_TRUE(TagManager::GetAssetIds(red, -1).empty());
        std::string line = console.output.Text();
        if (c.line)
            EXPECT_EQ(line, c.line);
        else
            EXPECT_EQ(line.rfind("TAGS: ", 0), 0u) << line;
    }
    // The tags are static state shared by all tests in the program, so they are emptied for the
    // next one.
    TagManager::Reset();
}

TEST(TagsChunk, OperationsAtTheirEdges) {
    TagManager::Reset();
    EXPECT_FALSE(TagManager::AddTags(3, 1, {"", ""})) << "only empty texts: nothing added";
    ASSERT_NE(TagManager::GetTags(3, 1), nullptr) << "but the list exists";
    EXPECT_TRUE(TagManager::AddTags(3, 1, {"walk", "run"}));
    EXPECT_FALSE(TagManager::AddTags(3, 1, {"walk"})) << "the same tag twice stays once";
    EXPECT_TRUE(TagManager::AddTags(5, 0, {"walk"}));
    EXPECT_FALSE(TagManager::AddTags(-1, 0, {"walk"}));
    // With no tags asked for, the test for all holds and the test for any fails.
    EXPECT_TRUE(TagManager::HasTags(3, 1, {}, true));
    EXPECT_FALSE(TagManager::HasTags(3, 1, {}, false));
    EXPECT_FALSE(TagManager::HasTags(3, 1, {"walk", "never"}, true)) << "a text that is no tag at all";
    EXPECT_TRUE(TagManager::HasTags(3, 1, {"walk", "never"}, false));
    EXPECT_TRUE(TagManager::AddTags(3, 1, {"jump"}));
    EXPECT_TRUE(TagManager::RemoveTags(3, 1, {"walk"}));
    EXPECT_EQ(TagsOf(3, 1), (std::vector<std::string>{"jump", "run"})) << "the last tag fills the gap";
    // Sprite 3 lost walk but still matches through run. Object 5 has walk but is left out by the
    // type filter, until -1 lets both through.
    auto sprites = TagManager::GetAssetIds({"walk", "run"}, 1);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].index, 3);
    EXPECT_EQ(TagManager::GetAssetIds({"walk", "run"}, -1).size(), 2u);
    EXPECT_TRUE(TagManager::ClearTags(3, 1));
    // Clearing reports false when the asset has no list, as with sprite 4.
    EXPECT_FALSE(TagManager::ClearTags(4, 1));
    EXPECT_EQ(TagsOf(3, 1), std::vector<std::string>{});
    TagManager::Reset();
}

} // namespace

/*
 * Keeps one language table for the whole program and fills it from the LANG chunk once
 * Language_Register has installed the reader. A load empties the table first, checks the counts
 * against the chunk length, then builds a local table and moves it into place only if no read
 * failed. Every path returns true, so callers learn the outcome from the table itself.
 */
#include "Files/Language/Language_Manager.h"
#include "Files/Code/Code_Console.h"
#include "Files/Runner/Runner_Form.h"

namespace {
LanguageTable s_Table;
} // namespace

// The reference stays good, but a reset or load replaces what it shows, so don't keep pointers to
// its records across either.
const LanguageTable& Language_GetTable() {
    return s_Table;
}

void Language_Reset() {
    s_Table = LanguageTable{};
}

bool Language_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    Language_Reset();
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    uint64_t words = length / 4;
    if (words < 3) {
        r.Fail("the chunk is shorter than its header");
    } else {
        int32_t languages = r.S32(base + 4, "language count");
        int32_t entries = r.S32(base + 8, "entry count");
        if (languages <= 0 || entries <= 0) return true; // no table: the current language stays -1
        // Every word the counts promise must lie inside the chunk before any is read.
        uint64_t needed = 3 + static_cast<uint64_t>(entries) +
                          static_cast<uint64_t>(languages) * (static_cast<uint64_t>(entries) + 2);
        // For 2 languages of 3 entries, 3 + 3 + 2 * (3 + 2) = 16 words, so the chunk needs 64
        // bytes. The 64-bit sums cannot overflow, even with the largest counts.
        if (needed > words) {
            r.Fail("%d languages of %d entries run past the end of the chunk", languages, entries);
        } else {
            LanguageTable t;
            t.languageCount = languages;
            t.entryCount = entries;
            // Offsets are signed: 0 gives no text, a negative one or one outside the file is damage.
            auto text = [&](uint64_t word, const char* what) -> const char* {
                int32_t offset = r.S32(base + 4 * word, what);
                if (offset == 0 || !r.ok()) return nullptr;
                if (offset < 0) {
                    r.Fail("%s has the offset %d", what, offset);
                    return nullptr;
                }
                // Text offsets count from the start of the image, not of the chunk, so base is not
                // added.
                return r.Text(static_cast<uint64_t>(offset), what);
            };
            t.entryNames.reserve(static_cast<size_t>(entries));
            for (int32_t n = 0; n < entries && r.ok(); ++n)
                t.entryNames.push_back(text(3 + static_cast<uint64_t>(n), "entry name"));
            t.languages.resize(static_cast<size_t>(languages));
            for (int32_t i = 0; i < languages && r.ok(); ++i) {
                // With 2 languages of 3 entries, language 1 starts at word 3 + 3 + 5 = 11 and its
                // entries fill words 13 to 15.
                uint64_t at =
                    3 + static_cast<uint64_t>(entries) + static_cast<uint64_t>(i) * (entries + 2ull);
                LanguageRecord& l = t.languages[static_cast<size_t>(i)];
                l.first = text(at, "language text");
                l.second = text(at + 1, "language text");
                l.texts.reserve(static_cast<size_t>(entries));
                for (int32_t n = 0; n < entries && r.ok(); ++n)
                    l.texts.push_back(text(at + 2 + static_cast<uint64_t>(n), "language entry"));
            }
            if (r.ok()) {
                t.currentLanguage = 0;
                s_Table = std::move(t);
                return true;
            }
        }
    }
    // The table is not needed to run the game: a damaged chunk is reported and the game has none.
    OutputConsole->Output("LANG: %s\n", r.error());
    return true;
}

void Language_Register() {
    GameData_SetChunkReader("LANG", Language_LoadChunk);
}

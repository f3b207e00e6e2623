/*
 * Keeps a fixed table of names and scores in memory and turns it into a small binary file and
 * back. s_Changed links the steps: Highscore_Add sets it, Highscore_Save writes only while it is
 * set, and loading or saving resets it. Decoding overwrites entries in place, so places it does
 * not reach keep what they held.
 */
#include "Files/IO/IO_Highscore.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <string>

namespace {
struct Entry {
    bool hasName = true;
    std::string name = "<nobody>";
    int32_t score = 0;
};
Entry s_Table[HIGHSCORE_PLACES];
bool s_Changed = false;
const char kFile[] = "hiscore.dat";
// The longest name the file's reader takes: a longer one ends its loading there, losing that place
// and every place below it at the next start.
constexpr uint32_t kLongestStoredName = 256;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
} // namespace

void Highscore_Init() {
    for (Entry& e : s_Table)
        e = Entry{};
}

void Highscore_Clear() {
    Highscore_Init();
}

void Highscore_Add(const char* name, int32_t score) {
    int32_t at = 0;
    // With scores 50, 40, 40, 0 a new 40 passes the first three and lands in place 4. A score that
    // beats no entry, such as 0 in a fresh table, is not added.
    while (at < HIGHSCORE_PLACES && s_Table[at].score >= score)
        ++at;
    if (at == HIGHSCORE_PLACES) return;
    // Moves from the bottom up, so each entry is copied before it is overwritten; the last one
    // drops out.
    for (int32_t i = HIGHSCORE_PLACES - 1; i > at; --i)
        s_Table[i] = s_Table[i - 1];
    s_Table[at] = Entry{true, name ? name : "", score};
    s_Changed = true;
}

const char* Highscore_GetName(int32_t place) {
    if (place < 1 || place > HIGHSCORE_PLACES) return nullptr;
    const Entry& e = s_Table[place - 1];
    return e.hasName ? e.name.c_str() : nullptr;
}

int32_t Highscore_GetValue(int32_t place) {
    return place >= 1 && place <= HIGHSCORE_PLACES ? s_Table[place - 1].score : 0;
}

bool Highscore_Changed() {
    return s_Changed;
}

std::vector<uint8_t> Highscore_Encode() {
    std::vector<uint8_t> out{'H', 'I', 'S', 'C'};
    // Holds the place of the size, which is filled in once the length is known.
    PutU32(out, 0);
    for (const Entry& e : s_Table) {
        uint32_t n = e.hasName ? static_cast<uint32_t>(e.name.size()) : 0;
        if (n > kLongestStoredName) {
            // Cut at a character's start, so the stored name stays whole UTF-8.
            n = kLongestStoredName;
            // A three-byte character starting at byte 255 has a continuation byte at 256, so n
            // steps back to 255.
            while (n > 0 && (static_cast<uint8_t>(e.name[n]) & 0xC0) == 0x80)
                --n;
        }
        PutU32(out, n);
        out.insert(out.end(), e.name.begin(), e.name.begin() + n);
        // A length of 5 gets 3 bytes, a length of 8 none.
        out.insert(out.end(), (4 - n % 4) % 4, 0xF0);
        PutU32(out, static_cast<uint32_t>(e.score));
    }
    uint32_t size = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
}

void Highscore_Decode(const uint8_t* data, size_t size) {
    s_Changed = false;
    if (size < 8 || memcmp(data, "HISC", 4) != 0 || GetU32(data + 4) > size) return;
    size_t at = 8;
    for (Entry& e : s_Table) {
        if (size - at < 4) return;
        uint32_t n = GetU32(data + at);
        if (n > kLongestStoredName) return;
        size_t padded = n + (4 - n % 4) % 4;
        // Keeps at within size, so the subtractions here cannot wrap.
        if (size - at < 4 + padded + 4) return; // the entry would reach past the end
        // Length 0 stands for no name, and Highscore_GetName then answers null.
        e.hasName = n > 0;
        e.name.assign(reinterpret_cast<const char*>(data + at + 4), n);
        e.score = static_cast<int32_t>(GetU32(data + at + 4 + padded));
        at += 4 + padded + 4;
    }
}

void Highscore_Load() {
    size_t size = 0;
    if (uint8_t* bytes = ReadSaveFile(kFile, &size)) {
        Highscore_Decode(bytes, size);
        MemFree(bytes);
    }
    s_Changed = false;
}

void Highscore_Save() {
    if (!s_Changed) return;
    std::vector<uint8_t> bytes = Highscore_Encode();
    WriteSaveFile(kFile, bytes.data(), bytes.size());
    s_Changed = false;
}

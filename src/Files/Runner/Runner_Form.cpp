#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_SDF.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Option/Option_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Effect.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Support/Support_Tags.h"
#include "Files/Timeline/Timeline.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Files/IO/GameFileDialog.h"
#include "Files/IO/OptionsIni.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Engine.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

GameDataImage g_GameData = {};
GameDataHeader g_GameHeader = {};

static char s_LastError[512];

// ---------------------------------------------------------------------------------------------
// FormReader

void FormReader::Fail(const char* format, ...) {
    if (m_error[0]) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(m_error, sizeof m_error, format, ap);
    va_end(ap);
    if (!m_error[0]) snprintf(m_error, sizeof m_error, "damaged data file");
}

const uint8_t* FormReader::Span(uint64_t offset, uint64_t length, const char* what) {
    if (!Contains(offset, length)) {
        Fail("%s: %llu bytes at offset %llu lie outside the data file (%llu bytes)", what,
             (unsigned long long)length, (unsigned long long)offset, (unsigned long long)m_size);
        return nullptr;
    }
    return m_image + offset;
}

uint32_t FormReader::U32(uint64_t offset, const char* what) {
    const uint8_t* p = Span(offset, 4, what);
    if (!p) return 0;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t FormReader::U16(uint64_t offset, const char* what) {
    const uint8_t* p = Span(offset, 2, what);
    return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint64_t FormReader::U64(uint64_t offset, const char* what) {
    uint64_t lo = U32(offset, what);
    return lo | (static_cast<uint64_t>(U32(offset + 4, what)) << 32);
}

float FormReader::F32(uint64_t offset, const char* what) {
    uint32_t bits = U32(offset, what);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

const char* FormReader::Text(uint64_t offset, const char* what) {
    if (offset >= m_size) {
        Fail("%s: text offset %llu lies outside the data file (%llu bytes)", what, (unsigned long long)offset,
             (unsigned long long)m_size);
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(m_image + offset);
    uint64_t block = offset / kTextBlock;
    uint64_t blockEnd = (block + 1) * kTextBlock < m_size ? (block + 1) * kTextBlock : m_size;
    if (memchr(text, 0, blockEnd - offset)) return text;
    if (m_zeroBlock.empty()) {
        uint64_t blocks = (m_size + kTextBlock - 1) / kTextBlock;
        m_zeroBlock.assign(blocks + 1, kNoBlock);
        for (uint64_t b = blocks; b-- > 0;) {
            uint64_t start = b * kTextBlock,
                     len = (start + kTextBlock < m_size ? kTextBlock : m_size - start);
            m_zeroBlock[b] = memchr(m_image + start, 0, len) ? static_cast<uint32_t>(b) : m_zeroBlock[b + 1];
        }
    }
    if (m_zeroBlock[block + 1] == kNoBlock) {
        Fail("%s: text at offset %llu runs past the end of the data file", what, (unsigned long long)offset);
        return nullptr;
    }
    return text;
}

bool FormReader::PatchU32(uint64_t offset, uint32_t value, const char* what) {
    if (!Span(offset, 4, what)) return false;
    uint8_t* p = const_cast<uint8_t*>(m_image) + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Chunk readers and kept chunks

namespace {
struct ReaderSlot {
    char tag[5];
    ChunkReaderFn reader;
};
struct KeptChunk {
    char tag[5];
    const uint8_t* payload;
    uint32_t length;
};
// Tags the second pass hands to their owners' readers (kept until a reader is set).
const char* const kOwnedTags[] = {"BGND", "SOND", "LANG", "PATH", "EMBI", "PSEM", "ROOM", "TGIN",
                                  "TMLN", "SEQN", "OPTN", "AUDO", "AGRP", "SHDR", "TXTR", "FEDS",
                                  "TAGS", "PSYS", "OBJT", "FONT", "SPRT", "ACRV"};
// Tags the second pass skips.
const char* const kSkippedTags[] = {"VARI", "STRG", "EXTN", "DAFL", "HELP", "RASP", "PSPS", "STAT"};

std::vector<ReaderSlot> s_Readers;
std::vector<KeptChunk> s_Kept;
// One bit per 4-byte word of the image: set once a reference fix-up has written the word. A word is
// patched at most once, so a chain that loops or two chains that overlap stop with an error.
std::vector<uint64_t> s_PatchedWords;

bool TagIs(const char* tag, const char* name) {
    return memcmp(tag, name, 4) == 0;
}

template <size_t N> bool TagIn(const char* tag, const char* const (&list)[N]) {
    for (const char* t : list)
        if (TagIs(tag, t)) return true;
    return false;
}

// Printable copy of a tag for messages.
void TagText(const uint8_t* p, char out[5]) {
    for (int i = 0; i < 4; ++i)
        out[i] = (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
    out[4] = '\0';
}

bool SetError(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool SetError(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(s_LastError, sizeof s_LastError, format, ap);
    va_end(ap);
    return false;
}

bool FailFrom(const FormReader& r) {
    return SetError("%s", r.error());
}
} // namespace

void GameData_SetChunkReader(const char* tag, ChunkReaderFn reader) {
    for (ReaderSlot& s : s_Readers) {
        if (TagIs(s.tag, tag)) {
            s.reader = reader;
            return;
        }
    }
    ReaderSlot s{};
    memcpy(s.tag, tag, 4);
    s.reader = reader;
    s_Readers.push_back(s);
}

static ChunkReaderFn FindReader(const char* tag) {
    for (const ReaderSlot& s : s_Readers)
        if (TagIs(s.tag, tag)) return s.reader;
    return nullptr;
}

bool GameData_FindChunk(const char* tag, const uint8_t** payload, uint32_t* length) {
    for (size_t i = s_Kept.size(); i-- > 0;) {
        if (TagIs(s_Kept[i].tag, tag)) {
            if (payload) *payload = s_Kept[i].payload;
            if (length) *length = s_Kept[i].length;
            return true;
        }
    }
    return false;
}

const char* GameData_LastError() {
    return s_LastError;
}

// ---------------------------------------------------------------------------------------------
// Reading the file

namespace {
struct Mapping {
    uint8_t* base;
    uint64_t length;
};
std::vector<Mapping> s_Mappings; // images that GameData_ReadFile mapped
} // namespace

bool GameData_ReadFile(const char* path, uint8_t** image, uint64_t* size, char* message, size_t messageSize) {
    *image = nullptr;
    *size = 0;
    // Without O_NONBLOCK a pipe named as the data file would hold the open until a writer came,
    // before fstat could refuse it; a regular file reads the same either way.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        snprintf(message, messageSize, "cannot open the data file (%s): %s", strerror(errno), path);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snprintf(message, messageSize, "not a regular file: %s", path);
        close(fd);
        return false;
    }
    // The container's length field is 32 bits: a larger file cannot be a data file.
    if (st.st_size < 8 || static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull + 8) {
        snprintf(message, messageSize, "not a data file (%lld bytes): %s", (long long)st.st_size, path);
        close(fd);
        return false;
    }
    uint64_t n = static_cast<uint64_t>(st.st_size);
    // The header is checked before the rest is touched: only a file that begins with "FORM" and
    // whose FORM length matches its size is read in ahead; any other is mapped lazily, so the check
    // that refuses it reads one page, however large the file.
    uint8_t header[8] = {};
    bool wellFormed = pread(fd, header, 8, 0) == 8 && memcmp(header, "FORM", 4) == 0;
    if (wellFormed) {
        uint32_t formLength;
        memcpy(&formLength, header + 4, 4);
        wellFormed = formLength + 8ull == n;
    }
    // No copy at all: the file is mapped privately (the reference fix-ups copy only the pages they
    // write) into a region with at least 128 bytes of zeroed slack after the file's end.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t total = (n + 128 + page - 1) / page * page;
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Populated read-only (sharing the page cache), then made writable: only the pages a fix-up
    // writes are ever copied.
    int populate = wellFormed ? MAP_POPULATE : 0;
    void* file =
        base == MAP_FAILED ? MAP_FAILED : mmap(base, n, PROT_READ, MAP_PRIVATE | MAP_FIXED | populate, fd, 0);
    if (file != MAP_FAILED && mprotect(file, n, PROT_READ | PROT_WRITE) != 0) {
        munmap(file, n);
        file = MAP_FAILED;
    }
    close(fd);
    if (file == MAP_FAILED) {
        snprintf(message, messageSize, "the data file cannot be mapped (%s): %s", strerror(errno), path);
        if (base != MAP_FAILED) munmap(base, total);
        return false;
    }
    s_Mappings.push_back({static_cast<uint8_t*>(base), total});
    *image = static_cast<uint8_t*>(base);
    *size = n;
    return true;
}

void GameData_FreeImage(uint8_t* image) {
    if (!image) return;
    for (size_t i = 0; i < s_Mappings.size(); ++i) {
        if (s_Mappings[i].base == image) {
            munmap(image, s_Mappings[i].length);
            s_Mappings.erase(s_Mappings.begin() + static_cast<long>(i));
            return;
        }
    }
    MemFree(image);
}

void GameData_SetImage(uint8_t* image, uint64_t size) {
    if (g_GameData.image && g_GameData.image != image) GameData_Shutdown();
    VM_ForgetStringConstants(); // their texts came from the image being replaced
    g_GameData = GameDataImage{};
    g_GameData.image = image;
    g_GameData.size = size;
    s_PatchedWords.clear(); // sized at the first fix-up: a file refused before that costs nothing
}

static void FreeDebugInfo();

void GameData_Shutdown() {
    VM_ForgetStringConstants();
    Code_ClearCodeChunk();
    if (g_GameData.features) MemFree(g_GameData.features);
    GameData_FreeImage(g_GameData.image);
    g_GameData = GameDataImage{};
    g_GameHeader = GameDataHeader{};
    s_Kept.clear();
    s_PatchedWords.clear();
    s_PatchedWords.shrink_to_fit();
    FreeDebugInfo();
}

// ---------------------------------------------------------------------------------------------
// Container walk

// Calls fn for each chunk from offset 8. False (and the reader's failure) when a chunk header or
// payload runs past the end of the image.
template <typename Fn> static bool WalkChunks(FormReader& r, Fn&& fn) {
    uint64_t pos = 8;
    while (pos < r.size()) {
        const uint8_t* head = r.Span(pos, 8, "chunk header");
        if (!head) return false;
        uint32_t length = r.U32(pos + 4, "chunk length");
        FormChunk c{};
        TagText(head, c.tag);
        memcpy(c.tag, head, 4); // exact bytes for comparison; printable form made where printed
        if (!r.Contains(pos + 8, length)) {
            char t[5];
            TagText(head, t);
            r.Fail("chunk %s at offset %llu claims %u bytes but the data file ends %llu bytes later", t,
                   (unsigned long long)pos, length, (unsigned long long)(r.size() - pos - 8));
            return false;
        }
        c.offset = static_cast<uint32_t>(pos + 8);
        c.length = length;
        c.payload = r.image() + pos + 8;
        if (!fn(c)) return false;
        pos += 8ull + length;
    }
    return true;
}

static bool CheckForm(FormReader& r) {
    const uint8_t* p = r.Span(0, 8, "container");
    if (!p || memcmp(p, "FORM", 4) != 0) return SetError("not a data file: it does not begin with \"FORM\"");
    uint32_t formLength = r.U32(4, "container");
    if (static_cast<uint64_t>(formLength) != r.size() - 8) {
        RaiseScriptError("Error attempting to load wad file with unexpected size %d szFORM %d\n",
                         static_cast<int>(r.size()), static_cast<int>(formLength));
        return SetError("the data file is %llu bytes but its FORM length says %u",
                        (unsigned long long)r.size(), formLength + 8u);
    }
    return true;
}

// Marks the word at offset as patched; false when it was already.
static bool ClaimWord(uint64_t offset) {
    uint64_t w = offset / 4;
    if (s_PatchedWords.empty()) s_PatchedWords.assign((g_GameData.size / 4 + 63) / 64 + 1, 0);
    if (w / 64 >= s_PatchedWords.size() || offset + 4 > g_GameData.size) return false;
    uint64_t bit = 1ull << (w % 64);
    if (s_PatchedWords[w / 64] & bit) return false;
    s_PatchedWords[w / 64] |= bit;
    return true;
}

// One reference chain of the FUNC or VARI chunk. Each occurrence names a word that holds the
// distance to the next occurrence; the word takes the resolved value. The walk stops after `count`
// occurrences whatever the last distance says; every word must lie inside the image, be aligned and
// not have been patched before.
enum class ChainKind { Function15, FunctionOld, Variable15, VariableOld };

static bool PatchChain(FormReader& r, ChainKind kind, const char* name, uint32_t count, uint32_t first,
                       int32_t value) {
    if (count > r.size() / 4) {
        r.Fail("references of %s: %u occurrences cannot fit in the data file", name, count);
        return false;
    }
    int64_t occ = first;
    for (uint32_t i = 0; i < count; ++i) {
        int64_t word = (kind == ChainKind::Function15) ? occ : occ + 4;
        if (occ < 0 || word < 4 || !r.Contains(static_cast<uint64_t>(word), 4) || (word & 3) != 0) {
            r.Fail("references of %s: occurrence %u at offset %lld is outside the data file or not aligned",
                   name, i, static_cast<long long>(occ));
            return false;
        }
        if (!ClaimWord(static_cast<uint64_t>(word))) {
            r.Fail("references of %s: occurrence %u at offset %lld was already patched (a looping chain)",
                   name, i, static_cast<long long>(occ));
            return false;
        }
        uint32_t old = r.U32(static_cast<uint64_t>(word), name);
        uint32_t patched;
        int64_t distance;
        switch (kind) {
        case ChainKind::Function15: {
            uint32_t instruction = r.U32(static_cast<uint64_t>(word - 4), name);
            patched = static_cast<uint32_t>(value) | (((instruction & 0xFFFF) == 0xFFF5) ? 0x5000000u : 0u);
            distance = old;
            break;
        }
        case ChainKind::FunctionOld:
            patched = static_cast<uint32_t>(value);
            distance = old;
            break;
        case ChainKind::Variable15:
            patched = (old & 0xF8000000u) | (static_cast<uint32_t>(value) & 0x07FFFFFFu);
            distance = static_cast<int32_t>(old << 4) >> 4; // low 28 bits, signed
            break;
        case ChainKind::VariableOld:
        default:
            patched = (old & 0xF8000000u) | (static_cast<uint32_t>(value) & 0x07FFFFFFu);
            distance = static_cast<int32_t>(old << 3) >> 3; // low 29 bits, signed
            break;
        }
        r.PatchU32(static_cast<uint64_t>(word), patched, name);
        occ += distance;
    }
    return r.ok();
}

// ---------------------------------------------------------------------------------------------
// Header

static bool ReadHeader(const FormChunk& c, FormReader& r, bool secondPass) {
    GameDataHeader& h = g_GameHeader;
    const uint64_t base = c.offset;
    auto word = [&](uint32_t i) { return r.U32(base + 4ull * i, "header"); };
    if (c.length < 132) {
        r.Fail("header chunk %s is %u bytes, shorter than its 132 fixed bytes", c.tag, c.length);
        return false;
    }
    uint32_t w0 = word(0);
    h.firstByte = static_cast<uint8_t>(w0);
    h.version = static_cast<uint8_t>(w0 >> 8);
    h.word1 = word(1);
    h.gameId = word(5);
    for (int i = 0; i < 4; ++i)
        h.gameIdExtra[i] = word(6 + i);
    h.lastInstanceId = word(3);
    h.lastTileId = word(4);
    if (h.version >= 8) {
        h.windowWidth = word(15);
        h.windowHeight = word(16);
        h.optionFlags = word(17);
    } else if (!secondPass) {
        h.windowWidth = 800;
        h.windowHeight = 480;
        h.optionFlags = 2;
    }
    if (g_RunnerOptions.inAWindow) h.optionFlags &= ~1u;
    h.roomCount = word(32);
    uint64_t roomEnd = 132ull + 4ull * h.roomCount;
    if (roomEnd > c.length) {
        r.Fail("header: a room order of %u rooms runs past the header chunk (%u bytes)", h.roomCount,
               c.length);
        return false;
    }
    h.roomOrder = r.image() + base + 132;
    h.hasGameSpeed = false;
    if (h.version >= 14) {
        if (roomEnd + 44 > c.length) {
            r.Fail("header: version %d needs the game speed after the room order", h.version);
            return false;
        }
        h.hasGameSpeed = true;
        h.gameSpeed = r.F32(base + roomEnd + 40, "header");
    }
    if (secondPass) return r.ok();

    uint32_t configOffset = word(2);
    h.configName = configOffset ? r.Text(configOffset, "configuration name") : "Default";
    h.gameName = r.Text(word(10), "game name");
    h.featureMask = h.version >= 12 ? r.U64(base + 112, "header") : ~0ull;
    h.counted = h.version >= 15;
    g_GameData.header = c.payload;
    g_GameData.headerLength = c.length;
    return r.ok();
}

bool Header_LoadChunk(const uint8_t* header, uint32_t length, FormReader& r) {
    FormChunk c{};
    memcpy(c.tag, "GEN8", 5);
    c.offset = static_cast<uint32_t>(r.OffsetOf(header));
    c.length = length;
    c.payload = header;
    if (!ReadHeader(c, r, true)) return false;
    // The room order is read by the room list; the game speed sets the frame-rate timer.
    if (g_GameHeader.hasGameSpeed) g_FrameRateTimer.SetFrameRate(g_GameHeader.gameSpeed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// String, code and variable tables

static bool ReadStringTable(const FormChunk& c, FormReader& r) {
    uint32_t count = c.length >= 4 ? r.U32(c.offset, "string table") : 0;
    if (c.length < 4 || (static_cast<uint64_t>(count) + 1) * 4 > c.length) {
        r.Fail("string table: %u strings do not fit in the chunk of %u bytes", count, c.length);
        return false;
    }
    // Every entry is a u32 length, the text and a zero, inside the image.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = r.U32(c.offset + 4ull + 4ull * i, "string table");
        uint32_t len = r.U32(at, "string table entry");
        if (!r.Span(at + 4ull, len + 1ull, "string table entry")) return false;
        if (r.image()[at + 4ull + len] != 0) {
            r.Fail("string table entry %u at offset %u is not terminated", i, at);
            return false;
        }
    }
    g_GameData.stringCount = count;
    g_GameData.stringOffsets = c.payload + 4;
    return r.ok();
}

const char* GameData_GetString(uint32_t index) {
    if (!g_GameData.stringOffsets || index >= g_GameData.stringCount) return nullptr;
    uint32_t at;
    memcpy(&at, g_GameData.stringOffsets + 4ull * index, 4);
    return reinterpret_cast<const char*>(g_GameData.image + at + 4);
}

void GameData_StringTable(uint32_t* count, const uint8_t** offsets) {
    if (count) *count = g_GameData.stringCount;
    if (offsets) *offsets = g_GameData.stringOffsets;
}

// A resource list: a u32 count and count u32 words that fit in the chunk.
static bool ReadList(const FormChunk& c, FormReader& r, const char* what, uint32_t* count,
                     const uint8_t** words) {
    uint32_t n = c.length >= 4 ? r.U32(c.offset, what) : 0;
    if (c.length < 4 || (static_cast<uint64_t>(n) + 1) * 4 > c.length) {
        r.Fail("%s: a count of %u does not fit in the chunk of %u bytes", what, n, c.length);
        return false;
    }
    *count = n;
    *words = c.payload + 4;
    return true;
}

static bool ReadCodeTable(const FormChunk& c, FormReader& r) {
    if (!ReadList(c, r, "code table", &g_GameData.codeCount, &g_GameData.codeOffsets)) return false;
    // Each record: the name offset and the length, then (version 15 on) the fields up to 20 bytes.
    uint32_t recordSize = g_GameHeader.version >= 15 ? 20 : 8;
    for (uint32_t i = 0; i < g_GameData.codeCount; ++i) {
        uint32_t at = r.U32(c.offset + 4ull + 4ull * i, "code table");
        if (at == 0) continue;
        if (!r.Span(at, recordSize, "code record")) return false;
        uint32_t nameAt = r.U32(at, "code record");
        if (nameAt && !r.Text(nameAt, "code name")) return false;
        uint32_t length = r.U32(at + 4ull, "code record");
        uint64_t start =
            g_GameHeader.version >= 15
                ? static_cast<uint64_t>(static_cast<int64_t>(at) + 12 + r.S32(at + 12ull, "code record"))
                : at + 8ull;
        // The instructions lie inside the image (an empty unit too: its start must be a real place).
        if (!r.Span(start, length ? length : 1, "bytecode")) return false;
    }
    g_GameData.codePresent = true;
    Code_SetCodeChunk(g_GameData.image, g_GameData.size, c.payload, c.length, g_GameHeader.version);
    return r.ok();
}

static const char* CodeName(FormReader& r, uint32_t index) {
    uint32_t at = r.U32(r.OffsetOf(g_GameData.codeOffsets) + 4ull * index, "code table");
    if (at == 0) return nullptr;
    uint32_t nameAt = r.U32(at, "code record");
    return nameAt ? r.Text(nameAt, "code name") : nullptr;
}

// Code units bind to the compiled-script table by index: a data file built for another table
// would run the wrong routines, so the names must match one for one.
static bool CheckCompiledNames(FormReader& r) {
    if (!g_CompiledMode || !g_GameData.codePresent) return true;
    int32_t tableCount = Code_CompiledScriptCount();
    if (static_cast<int64_t>(g_GameData.codeCount) != tableCount)
        return SetError("the data file has %u code units but the compiled-script table has %d",
                        g_GameData.codeCount, tableCount);
    for (uint32_t i = 0; i < g_GameData.codeCount; ++i) {
        const char* name = CodeName(r, i);
        const CompiledScriptEntry* e = Code_GetCompiledEntry(static_cast<int32_t>(i));
        if (!r.ok()) return FailFrom(r);
        if (!name || !e || !e->name || strcmp(name, e->name) != 0)
            return SetError(
                "code unit %u of the data file is \"%s\" but the compiled-script table holds \"%s\"", i,
                name ? name : "", (e && e->name) ? e->name : "");
    }
    return true;
}

static bool s_LoadFatal = false; // an unresolved function or variable: the process ends with code 1

// A data file whose code units carry no bytecode is the compiled game's: a link that binds its table
// to the data file gets the code names in order, and compiled mode follows. A data file with bytecode
// runs through the interpreter.
static bool BindCompiledTable(FormReader& r) {
    CompiledCodeLink* link = g_CompiledCodeLink;
    if (!link || !link->bind) return true;
    std::vector<const char*> names;
    bool compiled = g_GameData.codePresent && g_GameData.codeCount > 0;
    for (uint32_t i = 0; compiled && i < g_GameData.codeCount; ++i) {
        uint32_t at = r.U32(r.OffsetOf(g_GameData.codeOffsets) + 4ull * i, "code table");
        if (at == 0 || r.U32(at + 4ull, "code record") != 0) compiled = false;
        const char* name = CodeName(r, i);
        names.push_back(name ? name : "");
    }
    if (!r.ok()) return FailFrom(r);
    if (!compiled) names.clear();
    char message[2048];
    message[0] = '\0';
    if (!link->bind(link, names.data(), static_cast<int32_t>(names.size()), message, sizeof message)) {
        s_LoadFatal = true;
        return SetError("%s", message);
    }
    g_CompiledMode = compiled;
    return true;
}

// Every function the compiled code names (builtins and scripts) must exist: the first load fails with
// all the missing names at once.
static bool CheckCompiledFunctionNames(CompiledCodeLink* link) {
    std::string missing;
    int32_t count = 0;
    for (NameIdRecord** f = link->functionRecords; f && *f; ++f) {
        if ((*f)->id >= 0) continue;
        if (count++ < 40) missing += std::string(count > 1 ? ", " : "") + ((*f)->name ? (*f)->name : "");
    }
    if (count == 0) return true;
    if (count > 40) missing += ", ...";
    s_LoadFatal = true;
    return SetError("the game's compiled code names %d function%s that this runner and data file do not "
                    "have: %s",
                    count, count == 1 ? "" : "s", missing.c_str());
}

bool VARI_Load(const uint8_t* payload, uint32_t length, FormReader& r) {
    const uint64_t base = r.OffsetOf(payload);
    if (length < 32) {
        Variable_InitRegistry(0, 0);
        return false;
    }
    if (g_GameHeader.version >= 15) {
        uint32_t globals = r.U32(base, "VARI");
        // The globals are among the entries: a larger count would size the registry from nothing.
        uint64_t entries = (length - 12ull) / 20;
        if (globals > entries) {
            r.Fail("VARI: %u global variables but only %llu variable entries", globals,
                   (unsigned long long)entries);
            return false;
        }
        Variable_InitRegistry(static_cast<int32_t>(globals), static_cast<int32_t>((length + 7ull) / 20));
        // The game's global variables (the first `globals` entries of global kind) are the slots a
        // saved game stores, in list order. Each takes a script-variable id, the one its name has on
        // every object: the slot's own number would be a built-in variable's id, so the same name used
        // on an instance or as a struct's key would reach that built-in (an instance's x).
        // A global whose name has an id already (a built-in variable's name) keeps that id and takes
        // one of the slots left after the others: the others keep the slots saved games have them in.
        uint32_t globalSlots = 0;
        std::vector<int32_t> laterSlots;
        for (uint64_t p = 12; p + 20 <= length; p += 20) {
            uint32_t nameAt = r.U32(base + p, "VARI");
            if (nameAt == 0) break;
            const char* name = r.Text(nameAt, "variable name");
            if (!name) return false;
            const bool global = r.S32(base + p + 4, "VARI") == -5;
            bool slotted = false;
            if (globalSlots < globals && global && Variable_FindId(name) < 0 &&
                BuiltinVariable_Find(name) < 0) {
                Variable_AddGlobalSlot(name);
                ++globalSlots;
                slotted = true;
            }
            uint32_t count = r.U32(base + p + 12, "VARI");
            uint32_t first = r.U32(base + p + 16, "VARI");
            int32_t id = Variable_Resolve(name);
            if (id < 0) {
                RaiseScriptError("Error on load\nUnable to find variable %s\n", name);
                s_LoadFatal = true;
                r.Fail("unable to find variable %s", name);
                return false;
            }
            if (global && !slotted) laterSlots.push_back(id);
            if (!PatchChain(r, ChainKind::Variable15, name, count, first, id)) return false;
        }
        for (int32_t id : laterSlots)
            if (globalSlots < globals && Variable_AddGlobalSlotFor(id)) ++globalSlots;
    } else {
        for (uint64_t p = 0; p + 12 <= length; p += 12) {
            uint32_t nameAt = r.U32(base + p, "VARI");
            const char* name = r.Text(nameAt, "variable name");
            if (!name) return false;
            int32_t id = Variable_FindOrAddLegacy(name);
            if (!PatchChain(r, ChainKind::VariableOld, name, r.U32(base + p + 4, "VARI"),
                            r.U32(base + p + 8, "VARI"), id))
                return false;
        }
    }
    return r.ok();
}

bool Function_LoadChunk(const uint8_t* payload, uint32_t length, FormReader& r) {
    const uint64_t base = r.OffsetOf(payload);
    uint64_t first = 0, count = length / 12;
    if (g_GameHeader.version >= 15) {
        if (length < 4) return true;
        count = r.U32(base, "FUNC");
        first = 4;
        if (first + count * 12 > length) {
            r.Fail("FUNC: %llu functions do not fit in the chunk of %u bytes", (unsigned long long)count,
                   length);
            return false;
        }
    }
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t e = base + first + 12 * i;
        const char* name = r.Text(r.U32(e, "FUNC"), "function name");
        if (!name) return false;
        int32_t index = -1;
        if (!FindFunctionIndex(name, &index) || index < 0) {
            RaiseScriptError("Error on load\nUnable to find function %s\n", name);
            s_LoadFatal = true;
            r.Fail("unable to find function %s", name);
            return false;
        }
        ChainKind kind = g_GameHeader.version >= 15 ? ChainKind::Function15 : ChainKind::FunctionOld;
        if (!PatchChain(r, kind, name, r.U32(e + 4, "FUNC"), r.U32(e + 8, "FUNC"), index)) return false;
    }
    return r.ok();
}

// ---------------------------------------------------------------------------------------------
// The two passes

bool GameData_PreScan(uint8_t* image, uint64_t size) {
    s_LastError[0] = '\0';
    s_LoadFatal = false;
    if (g_GameData.image != image) GameData_SetImage(image, size);
    FormReader r(image, size);
    if (!CheckForm(r)) return false;
    bool ok = WalkChunks(r, [&](const FormChunk& c) {
        if (TagIs(c.tag, "STRG")) {
            StartupConsole->Output("ID_STRG\n");
            return ReadStringTable(c, r);
        }
        if (TagIs(c.tag, "GEN7") || TagIs(c.tag, "GEN8") || TagIs(c.tag, "GENL")) {
            StartupConsole->Output("Get Header Information\n");
            if (!ReadHeader(c, r, false)) return false;
            g_VariableRegistryMode = g_GameHeader.counted;
            Paths_SetGameName(g_GameHeader.gameName); // the save folder's name
            StartupConsole->Output("InitKWLFunctions\n");
            RegisterAllBuiltins();
            return true;
        }
        if (c.length == 0) return true;
        if (TagIs(c.tag, "CODE")) {
            StartupConsole->Output("Code_Load()\n");
            return ReadCodeTable(c, r);
        }
        if (TagIs(c.tag, "VARI")) {
            StartupConsole->Output("VARI_Load()\n");
            VARI_Load(c.payload, c.length, r);
            g_GameData.vari = c.payload;
            g_GameData.variWords = c.length / 4;
            return r.ok();
        }
        if (TagIs(c.tag, "EXTN")) {
            Extension_LoadChunk(image, size, c.payload, c.length);
            LoadExtensions();
            return true;
        }
        return true; // the other chunks wait for the second pass
    });
    if (!ok || !r.ok()) return FailFrom(r);
    if (!g_GameData.header) return SetError("the data file has no header chunk");
    return BindCompiledTable(r);
}

static bool ReadIndexList(const FormChunk& c, FormReader& r, const char* what, uint32_t* count,
                          const uint8_t** list) {
    if (!ReadList(c, r, what, count, list)) return false;
    int32_t codeCount = Code_Count();
    for (uint32_t i = 0; i < *count; ++i) {
        uint32_t v;
        memcpy(&v, *list + 4ull * i, 4);
        if (static_cast<int64_t>(v) >= codeCount) {
            r.Fail("%s: entry %u names code unit %u of %d", what, i, v, codeCount);
            return false;
        }
    }
    return true;
}

static bool DispatchChunk(const FormChunk& c, FormReader& r, bool& unknown) {
    char shown[5];
    TagText(reinterpret_cast<const uint8_t*>(c.tag), shown);
    StartupConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", shown, c.length, c.length / 1048576.0);
    if (c.length == 0) return true;
    if (TagIs(c.tag, "GEN8")) return Header_LoadChunk(c.payload, c.length, r);
    if (TagIs(c.tag, "FUNC")) return Function_LoadChunk(c.payload, c.length, r);
    if (TagIs(c.tag, "CODE")) return CheckCompiledNames(r);
    if (TagIs(c.tag, "GLOB")) {
        if (!ReadIndexList(c, r, "global-script list", &g_GameData.globalScriptCount,
                           &g_GameData.globalScripts))
            return false;
        std::vector<int32_t> list(g_GameData.globalScriptCount);
        if (!list.empty()) memcpy(list.data(), g_GameData.globalScripts, list.size() * 4);
        Script_SetGlobalCodeList(list.data(), static_cast<int32_t>(list.size()));
        return true;
    }
    if (TagIs(c.tag, "KWEN"))
        return ReadIndexList(c, r, "game-end list", &g_GameData.gameEndCount, &g_GameData.gameEndScripts);
    if (TagIs(c.tag, "FEAT")) {
        uint32_t n;
        const uint8_t* offsets;
        if (!ReadList(c, r, "feature list", &n, &offsets)) return false;
        const char** names =
            static_cast<const char**>(MemAlloc(sizeof(char*) * (n + 1ull), __FILE__, __LINE__, true));
        if (g_GameData.features) MemFree(g_GameData.features);
        g_GameData.features = names;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t at;
            memcpy(&at, offsets + 4ull * i, 4);
            if (!(names[i] = r.Text(at, "feature name"))) return false;
        }
        g_GameData.featureCount = n;
        return true;
    }
    if (TagIs(c.tag, "TPAG")) {
        g_GameData.tpag = c.payload;
        g_GameData.tpagLength = c.length;
        return true;
    }
    if (TagIs(c.tag, "NINE")) {
        DebugConsole->Output("Nine-slice resource type not handled yet\n");
        return true;
    }
    if (TagIn(c.tag, kSkippedTags)) return true;
    if (TagIs(c.tag, "SCPT")) {
        if (ChunkReaderFn reader = FindReader(c.tag)) return reader(c.payload, c.length, r.image(), r.size());
        return Script_LoadChunk(r.image(), r.size(), c.payload, c.length);
    }
    if (TagIn(c.tag, kOwnedTags)) {
        s_Kept.push_back(KeptChunk{{c.tag[0], c.tag[1], c.tag[2], c.tag[3], 0}, c.payload, c.length});
        ChunkReaderFn reader = FindReader(c.tag);
        if (reader && !reader(c.payload, c.length, r.image(), r.size())) {
            SetError("chunk %s could not be read", shown);
            return false;
        }
        return true;
    }
    uint32_t asNumber;
    memcpy(&asNumber, c.tag, 4);
    DebugConsole->Output("unknown Chunk %s:%d\n", shown, static_cast<int>(asNumber));
    if (!unknown) SetError("unknown chunk %s at offset %u", shown, c.offset - 8);
    unknown = true;
    return true;
}

bool GameData_ProcessChunks(uint8_t* image, uint64_t size) {
    StartupConsole->Output("initialise everything! %p, %u\n", static_cast<void*>(image),
                           static_cast<unsigned>(size));
    Options_Reset();
    s_Kept.clear();
    FormReader r(image, size);
    if (!CheckForm(r)) return false;
    TimeLine_InitList(); // the TMLN, PATH, ROOM and BGND readers fill fresh tables
    Path_Init();
    Font_Init(); // FreeType, and an empty font table for the FONT reader
    Room_ResetAll();
    Background_ResetAll();
    AnimCurveManager::Reset(); // the ACRV and TAGS readers fill fresh tables too, as does a game without them
    TagManager::Reset();
    EffectsManager::Reset(); // effect descriptions come from the new game's globals

    // Variables of the compiled code: its counts replace the VARI chunk's when given.
    CompiledCodeLink* link = g_CompiledMode ? g_CompiledCodeLink : nullptr;
    if (link) {
        int32_t globals = link->globalVariableSlots;
        int32_t instances = link->instanceVariableSlots;
        if (globals >= 1 || instances >= 1) Variable_InitRegistry(globals, instances);
        if (link->variableRecords) {
            for (int32_t i = 0; i < globals && link->variableRecords[i]; ++i) {
                NameIdRecord* rec = link->variableRecords[i];
                Variable_AddGlobalName(rec->name);
                rec->id = Variable_Resolve(rec->name);
            }
        }
    }

    // The global object (room for the larger of the two variable counts), its container, and the
    // collector thread when the collector runs.
    if (!g_GlobalObject) {
        int32_t slots = 0;
        if (link)
            slots = link->globalVariableSlots > link->instanceVariableSlots ? link->globalVariableSlots
                                                                            : link->instanceVariableSlots;
        GCCreateGlobalObject(static_cast<uint32_t>(slots > 0 ? slots : 0), g_GCActive && !g_GCHeadless);
    }

    bool unknown = false;
    bool ok = WalkChunks(r, [&](const FormChunk& c) { return DispatchChunk(c, r, unknown) && r.ok(); });
    if (!ok || !r.ok()) return r.ok() ? false : FailFrom(r);
    Font_InitSDFShaders(); // the shader table is complete

    // Link fix-up: the compiled code's variable and function references get their ids.
    if (link) {
        for (NameIdRecord** v = link->variableRecords; v && *v; ++v) {
            NameIdRecord* rec = *v;
            if (rec->id < VARIABLE_SCRIPT_BASE) {
                // The one id space of the names the runner adds while it runs (struct members made by
                // name, its own "@@ObjectContainer@@"): a name of the code never shares another's id,
                // and a member looked up by its name at run time (the global that `new` takes a
                // script's constructor from) is the one the code reaches by id.
                rec->id = Variable_FindOrAdd(rec->name);
            } else {
                Variable_SetNameAt(static_cast<int32_t>(rec->id), rec->name);
                Variable_AddName(rec->name, static_cast<int32_t>(rec->id));
            }
        }
        for (NameIdRecord** f = link->functionRecords; f && *f; ++f) {
            int32_t index = -1;
            FindFunctionIndex((*f)->name, &index);
            (*f)->id = index;
        }
        for (int32_t i = 0; i < static_cast<int32_t>(g_GameData.codeCount) && i < Code_CompiledScriptCount();
             ++i) {
            const CompiledScriptEntry* e = Code_GetCompiledEntry(i);
            int32_t index = -1;
            if (e && e->idRecord && FindFunctionIndex(e->name, &index) && index > 0) e->idRecord->id = index;
        }
        BuiltinCallsChanged(); // the code's builtin names may stand for other indexes now
        if (!CheckCompiledFunctionNames(link)) return false;
    }
    return !unknown;
}

bool LoadGameData() {
    StartupConsole->Output("LoadGameData()\n");
    return GameData_ProcessChunks(g_GameData.image, g_GameData.size);
}

bool GameData_LoadWasFatal() {
    return s_LoadFatal;
}

// ---------------------------------------------------------------------------------------------
// Locating the data file

static bool FileExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool RunnerLoadGame() {
    StartupConsole->Output("RunnerLoadGame: %s\n", g_pGameFileName ? g_pGameFileName : "(null)");
    CompiledCodeLink* link = g_CompiledCodeLink;
    // Without a compiled-script table the game's code is the data file's bytecode.
    g_CompiledMode = link && link->table;
    uint8_t* image = nullptr;
    uint64_t size = 0;
    if (link && link->embeddedImage && link->embeddedImageSize) {
        image = static_cast<uint8_t*>(MemAlloc(link->embeddedImageSize + 128ull, __FILE__, __LINE__, true));
        memcpy(image, link->embeddedImage, link->embeddedImageSize);
        size = link->embeddedImageSize;
    } else {
        if (!g_pGameFileName && !g_RunnerOptions.headless) {
            // No data file: ask for one (an open-file dialog when the session has a display).
            std::string chosen = ChooseGameFile();
            if (!chosen.empty()) SetGameFileName(chosen.c_str());
        }
        if (!g_pGameFileName) {
            // No data file and none chosen: the process ends with code 1.
            SetError("no data file: give one with -game or put data.win beside the runner");
            OutputConsole->Output("Unable to find game!!: %s\n", "data.win");
            return false;
        }
        StartupConsole->Output("RunnerLoadGame() - %s\n", g_pGameFileName);
        StartupConsole->Output("ZPG Game launching. Game file: %s\n", g_pGameFileName);
        Paths_SetGameFile(g_pGameFileName); // the game folder, where options.ini lies
        OptionsIni_Load(g_pGameFileName);

        std::string debugPath = g_pGameFileName;
        size_t dot = debugPath.find_last_of('.');
        size_t slash = debugPath.find_last_of('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) debugPath.resize(dot);
        debugPath += ".zpdebug";
        if (FileExists(debugPath.c_str())) {
            uint8_t* dbg = nullptr;
            uint64_t dbgSize = 0;
            char msg[256];
            if (GameData_ReadFile(debugPath.c_str(), &dbg, &dbgSize, msg, sizeof msg) &&
                !DebugInfo_Load(dbg, dbgSize))
                GameData_FreeImage(dbg);
        }

        StartupConsole->Output("Reading File %s\n", g_pGameFileName);
        char msg[512];
        if (!GameData_ReadFile(g_pGameFileName, &image, &size, msg, sizeof msg)) {
            StartupConsole->Output("FAILED to load File %s\n", g_pGameFileName);
            OutputConsole->Output("Unable to find game!!: %s\n", g_pGameFileName);
            SetError("%s", msg);
            return false;
        }
        StartupConsole->Output("Loaded File %s(%d)\n", g_pGameFileName, static_cast<int>(size));
        Paths_SetGameFile(g_pGameFileName);
    }
    GameData_SetImage(image, size);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Debug side file

namespace {
struct DebugInfoState {
    uint8_t* image = nullptr;
    uint64_t size = 0;
    uint32_t mapCount = 0;
    const uint8_t* map = nullptr;
    uint32_t recordCount = 0;
    const uint8_t* records = nullptr;
    const uint8_t* scpt = nullptr;
    const uint8_t* inst = nullptr;
    uint32_t instCount = 0;
    // One past the file's last zero byte (0: it has none). A text ends inside the file when it starts
    // before this; units of one assembler file share its text, so no text is searched for its end.
    uint64_t textEnd = 0;
    std::vector<std::unique_ptr<VMBuffer>> lineMaps; // made on first use, by code index
} s_Debug;
} // namespace

static void FreeDebugInfo() {
    GameData_FreeImage(s_Debug.image);
    s_Debug = DebugInfoState{};
}

bool DebugInfo_Load(uint8_t* image, uint64_t size) {
    FreeDebugInfo();
    FormReader r(image, size);
    if (size < 8 || memcmp(image, "FORM", 4) != 0 || r.U32(4, "debug file") != size - 8) return false;
    DebugInfoState d;
    bool ok = WalkChunks(r, [&](const FormChunk& c) {
        char shown[5];
        TagText(reinterpret_cast<const uint8_t*>(c.tag), shown);
        StartupConsole->Output("Process Chunk: %s   %d\n", shown, static_cast<int>(c.length));
        if (TagIs(c.tag, "DBGI")) {
            uint32_t n = r.U32(c.offset, "DBGI");
            if ((n + 2ull) * 4 > c.length) return false;
            uint32_t m = r.U32(c.offset + 4ull + 4ull * n, "DBGI");
            if ((uint64_t{n} + m + 2) * 4 > c.length) return false; // n + m may pass 2^32
            d.mapCount = n;
            d.map = c.payload + 4;
            d.recordCount = m;
            d.records = c.payload + 8 + 4ull * n;
        } else if (TagIs(c.tag, "SCPT")) {
            d.scpt = c.payload;
        } else if (TagIs(c.tag, "INST")) {
            // A count larger than the chunk holds is cut to the entries that are there.
            d.instCount = c.length >= 4 ? std::min(r.U32(c.offset, "INST"), (c.length - 4) / 4) : 0;
            d.inst = c.payload;
        }
        return r.ok();
    });
    if (!ok || !r.ok()) return false;
    d.image = image;
    d.size = size;
    for (uint64_t at = size; at > 0 && !d.textEnd; --at)
        if (image[at - 1] == 0) d.textEnd = at;
    s_Debug = std::move(d);
    return true;
}

const uint8_t* DebugInfo_Image(uint64_t* size) {
    if (size) *size = s_Debug.image ? s_Debug.size : 0;
    return s_Debug.image;
}

const char* DebugInfo_InstanceName(uint32_t n) {
    if (!s_Debug.inst || n >= s_Debug.instCount) return nullptr;
    uint32_t record, name;
    memcpy(&record, s_Debug.inst + 4ull + 4ull * n, 4);
    if (record == 0 || uint64_t{record} + 4 > s_Debug.size) return nullptr;
    memcpy(&name, s_Debug.image + record, 4);
    if (name == 0 || name >= s_Debug.size) return nullptr;
    // The name is the text up to its NUL, which must lie inside the file.
    return name < s_Debug.textEnd ? reinterpret_cast<const char*>(s_Debug.image + name) : nullptr;
}

const uint8_t* DebugInfo_GetForCode(int32_t index) {
    if (!s_Debug.map || index < 0 || static_cast<uint32_t>(index) >= s_Debug.mapCount) return nullptr;
    uint32_t rec, at;
    memcpy(&rec, s_Debug.map + 4ull * index, 4);
    if (rec >= s_Debug.recordCount) return nullptr;
    memcpy(&at, s_Debug.records + 4ull * rec, 4);
    if (at == 0 || at >= s_Debug.size) return nullptr;
    return s_Debug.image + at;
}

VMBuffer* DebugInfo_LineMapForCode(int32_t index) {
    const uint8_t* record = DebugInfo_GetForCode(index);
    if (!record) return nullptr;
    const uint64_t at = static_cast<uint64_t>(record - s_Debug.image);
    uint32_t words;
    if (at + 4 > s_Debug.size) return nullptr;
    memcpy(&words, record, 4);
    if (words == 0 || 4ull * words > s_Debug.size - at - 4 || words > 0x1FFFFFFFu) return nullptr;
    if (s_Debug.lineMaps.size() <= static_cast<size_t>(index)) s_Debug.lineMaps.resize(s_Debug.mapCount);
    std::unique_ptr<VMBuffer>& map = s_Debug.lineMaps[static_cast<size_t>(index)];
    if (!map) {
        map = std::make_unique<VMBuffer>();
        map->Borrow(record + 4, static_cast<int32_t>(4 * words));
    }
    return map.get();
}

const char* DebugInfo_SourceTextForCode(int32_t index) {
    if (!s_Debug.scpt || index < 0) return nullptr;
    const uint64_t table = static_cast<uint64_t>(s_Debug.scpt - s_Debug.image);
    uint32_t count, text;
    if (table + 4 > s_Debug.size) return nullptr;
    memcpy(&count, s_Debug.scpt, 4);
    if (static_cast<uint32_t>(index) >= count ||
        table + 8 + 4ull * static_cast<uint32_t>(index) > s_Debug.size)
        return nullptr;
    memcpy(&text, s_Debug.scpt + 4 + 4ull * static_cast<uint32_t>(index), 4);
    if (text == 0 || text >= s_Debug.size) return nullptr;
    return text < s_Debug.textEnd ? reinterpret_cast<const char*>(s_Debug.image + text) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Preparation

bool PrepareGame() {
    OutputConsole->Output("Audio_Init()\n");
    Audio_Startup();
    OutputConsole->Output("Game_Prepare()\n");
    if (g_GameHeader.hasGameSpeed) g_FrameRateTimer.SetFrameRate(g_GameHeader.gameSpeed);
    GR_Window_ResetViewPorts(); // no view drawn yet; the application surface on
    GR_Window_ApplyCursorOption();
    OutputConsole->Output("Script_Prepare() \n");
    if (!Script_Prepare()) {
        OutputConsole->Output("Failed to compile the scripts.\n");
        return false;
    }
    OutputConsole->Output("TimeLine_Prepare() \n");
    if (!TimeLine_Prepare()) return false;
    OutputConsole->Output("Object_Prepare() \n");
    OutputConsole->Output("Room_Prepare() \n");
    g_RenderStateManager.PushState();
    OutputConsole->Output("Finished PrepareGame() \n");
    return true;
}

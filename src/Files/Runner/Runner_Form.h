// The game data file: finding and reading it, the container ("FORM" and its chunks), the header,
// the two passes over the image and the chunk dispatcher.
//
// The data file is outside input: every offset and length taken from it goes through FormReader,
// which checks it against the image before anything is read, so a damaged file ends the load with a
// message instead of a read outside the image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Bounds-checked access to the loaded image. Reads that would leave the image fail, record the
// first failure's message, and return a neutral value; the caller checks ok() at its next step.
class FormReader {
  public:
    FormReader(const uint8_t* image, uint64_t size) : m_image(image), m_size(size) {}

    bool ok() const { return m_error[0] == '\0'; }
    const char* error() const { return m_error; }
    // Records a failure (printf-style), keeping the first one.
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const uint8_t* image() const { return m_image; }
    uint64_t size() const { return m_size; }
    // True when [offset, offset + length) lies inside the image.
    bool Contains(uint64_t offset, uint64_t length) const {
        return offset <= m_size && length <= m_size - offset;
    }
    // Pointer to [offset, offset + length) or null (and a failure naming `what`).
    const uint8_t* Span(uint64_t offset, uint64_t length, const char* what);
    uint32_t U32(uint64_t offset, const char* what);
    int32_t S32(uint64_t offset, const char* what) { return static_cast<int32_t>(U32(offset, what)); }
    uint16_t U16(uint64_t offset, const char* what);
    uint64_t U64(uint64_t offset, const char* what);
    float F32(uint64_t offset, const char* what);
    // Zero-terminated text starting at offset, ending inside the image; null (and a failure) otherwise.
    const char* Text(uint64_t offset, const char* what);
    // Offset of a pointer into the image.
    uint64_t OffsetOf(const uint8_t* p) const { return static_cast<uint64_t>(p - m_image); }
    // Writes a u32 (reference fix-ups); false (and a failure) when outside the image.
    bool PatchU32(uint64_t offset, uint32_t value, const char* what);

  private:
    // For each block of the image, the first block at or after it that holds a zero byte: a text
    // check then scans at most its own block, however many names a damaged file points at.
    static constexpr uint64_t kTextBlock = 256;
    static constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
    std::vector<uint32_t> m_zeroBlock;

    const uint8_t* m_image;
    uint64_t m_size;
    char m_error[256] = {};
};

// One chunk of the container.
struct FormChunk {
    char tag[5];
    uint32_t offset; // of the payload, from the start of the image
    uint32_t length;
    const uint8_t* payload;
};

// A chunk reader of the second pass. Offsets inside the payload count from the image's start.
using ChunkReaderFn = bool (*)(const uint8_t* payload, uint32_t length, const uint8_t* image,
                               uint64_t imageSize);
// Hands a chunk tag to its owner's reader (call before the second pass, e.g. from the area's
// builtin registration). Without a reader a known chunk is kept (GameData_FindChunk) and not read.
void GameData_SetChunkReader(const char* tag, ChunkReaderFn reader);
// The last chunk with that tag (the second pass keeps every chunk it meets); false when absent.
bool GameData_FindChunk(const char* tag, const uint8_t** payload, uint32_t* length);

// What the header and the first pass record.
struct GameDataHeader {
    uint8_t firstByte;
    uint8_t version;        // bytecode / format version
    uint32_t word1;         // word 1: carried by the format, not used by the runner
    const char* configName; // "Default" when the offset is 0
    const char* gameName;
    uint32_t lastInstanceId;
    uint32_t lastTileId;
    uint32_t gameId;
    uint32_t gameIdExtra[4];
    uint32_t windowWidth; // 800 x 480 below version 8
    uint32_t windowHeight;
    uint32_t optionFlags; // 2 below version 8
    uint64_t featureMask; // all bits below version 12
    bool counted;         // version >= 15 layouts
    uint32_t roomCount;
    const uint8_t* roomOrder; // roomCount little-endian u32 inside the image
    bool hasGameSpeed;
    float gameSpeed; // version >= 14
};

struct GameDataImage {
    uint8_t* image; // the whole file (owned; 128 bytes of zeroed slack; GameData_FreeImage)
    uint64_t size;
    const uint8_t* header; // header payload
    uint32_t headerLength;
    uint32_t stringCount; // STRG
    const uint8_t* stringOffsets;
    bool codePresent; // CODE
    uint32_t codeCount;
    const uint8_t* codeOffsets;
    const uint8_t* vari; // VARI and its length in words
    uint32_t variWords;
    uint32_t globalScriptCount; // GLOB
    const uint8_t* globalScripts;
    uint32_t gameEndCount; // KWEN
    const uint8_t* gameEndScripts;
    uint32_t featureCount; // FEAT
    const char** features;
    const uint8_t* tpag; // TPAG payload
    uint32_t tpagLength;
};
extern GameDataImage g_GameData;
extern GameDataHeader g_GameHeader;

// Reading the file: the whole file as one writable image with 128 bytes of zeroed slack after it,
// mapped privately (no copy; pages the fix-ups write are copied by the system). False with a
// message on failure. Free with GameData_FreeImage (which also takes MemAlloc'd images).
bool GameData_ReadFile(const char* path, uint8_t** image, uint64_t* size, char* message, size_t messageSize);
void GameData_FreeImage(uint8_t* image);
// Takes an image (as from GameData_ReadFile); the image is kept for the life of the game.
void GameData_SetImage(uint8_t* image, uint64_t size);
// Frees the image, the kept chunks and the tables (shutdown and tests).
void GameData_Shutdown();

// Locate and read the data file, "options.ini" and the debug side file. False when there is no data
// file (the caller ends the process with code 1).
bool RunnerLoadGame();
// First pass: FORM check, header (then every builtin family registers), STRG, CODE, VARI, EXTN.
bool GameData_PreScan(uint8_t* image, uint64_t size);
// "LoadGameData()\n" and the second pass.
bool LoadGameData();
// Second pass: every chunk to its reader. False for an unknown chunk or a damaged one.
bool GameData_ProcessChunks(uint8_t* image, uint64_t size);
bool Header_LoadChunk(const uint8_t* header, uint32_t length, FormReader& r);
bool Function_LoadChunk(const uint8_t* payload, uint32_t length, FormReader& r);
bool VARI_Load(const uint8_t* payload, uint32_t length, FormReader& r);
// After loading: audio, game state, scripts, timelines, objects, rooms, sequences.
bool PrepareGame();
// The message of the last failed load step (empty when none failed).
const char* GameData_LastError();
// True when the load failed on a function or variable the registries cannot resolve.
bool GameData_LoadWasFatal();

// String table entry n (its text), null outside the table.
const char* GameData_GetString(uint32_t index);
void GameData_StringTable(uint32_t* count, const uint8_t** offsets);

// The debug side file beside the data file (".zpdebug"): the debug record of a code index, or null.
const uint8_t* DebugInfo_GetForCode(int32_t index);
// The line map (debug pairs) and the source text the side file holds for a code index; null when it
// holds none or the entry leads outside the file. The line map lives as long as the side file.
class VMBuffer;
VMBuffer* DebugInfo_LineMapForCode(int32_t index);
const char* DebugInfo_SourceTextForCode(int32_t index);
// The side file is kept as loaded for the life of the game: the remote debugger sends it whole.
bool DebugInfo_Load(uint8_t* image, uint64_t size);
// The loaded side file and its size (null and 0 without one).
const uint8_t* DebugInfo_Image(uint64_t* size);
// The name of the n-th instance creation code from the side file's instance table (INST): its entry
// n gives the offset of a record whose first u32 is the offset of the name, both from the file's
// start. Null past the table's end, for an offset of 0, or for one that leads outside the file.
const char* DebugInfo_InstanceName(uint32_t n);

/*
 * Serves two separate image lists. The first is read from a data file chunk into name and page
 * entry pairs, which are then searched by name, with one match remembered as the fallback. The
 * second is a block of memory that is only pointed at: its header is measured once at start-up,
 * and each request for an image reads its size and offset again and checks them against the
 * block's size.
 */
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include <cstring>
#include <vector>

// The table the build makes from our own art (generated source).
extern const uint8_t g_BuiltinImageTable[];
extern const uint64_t g_BuiltinImageTableSize;

namespace {
std::vector<EmbeddedImage> s_Images;
const EmbeddedImage* s_Fallback = nullptr;

const uint8_t* s_Table = nullptr;
uint64_t s_TableSize = 0;
uint64_t s_Extent = 0; // from the table's start to the end of its last image

uint32_t U32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
} // namespace

bool EmbeddedImage_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    s_Images.clear();
    s_Fallback = nullptr;
    FormReader r(image, imageSize);
    const uint64_t at = r.OffsetOf(payload);
    if (length < 8 || r.U32(at, "version") != 1) return false;
    uint32_t count = r.U32(at + 4, "count");
    // Each pair takes 8 bytes after the 8-byte header, so a length of 24 allows at most two. The
    // 64-bit product keeps a huge count from wrapping past this test.
    if (8ull * count > length - 8u) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t name = r.U32(at + 8 + 8ull * i, "name"), entry = r.U32(at + 12 + 8ull * i, "entry");
        const char* text = r.Text(name, "embedded image name");
        const uint8_t* page = r.Span(entry, sizeof(TPAGEntry), "embedded image entry");
        if (!r.ok()) {
            s_Images.clear();
            return false;
        }
        // Only pointers are stored, so the data file must stay loaded as long as the list is used.
        s_Images.push_back({text, reinterpret_cast<TPAGEntry*>(const_cast<uint8_t*>(page))});
    }
    return true;
}

const EmbeddedImage* EmbeddedImage_Find(const char* name, bool bySubstring) {
    if (!name) return nullptr;
    for (const EmbeddedImage& e : s_Images)
        if (bySubstring ? strstr(e.name, name) != nullptr : strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

void EmbeddedImage_FindFallbackTexture() {
    // The result points into s_Images, so it holds only until the list changes; loading and
    // freeing both reset it.
    s_Fallback = EmbeddedImage_Find("fallbacktexture", true);
}

const EmbeddedImage* EmbeddedImage_GetFallback() {
    return s_Fallback;
}

int32_t EmbeddedImage_Count() {
    return static_cast<int32_t>(s_Images.size());
}

void EmbeddedImage_Free() {
    s_Images.clear();
    s_Fallback = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The built-in table

void EmbeddedImages_Init(const uint8_t* table, uint64_t size) {
    s_Table = table;
    s_TableSize = size;
    s_Extent = 0;
    if (!table || size < 4) return;
    uint32_t count = U32(table);
    if (8ull * count > size - 4) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t end = static_cast<uint64_t>(U32(table + 8 + 8ull * i)) + U32(table + 4 + 8ull * i);
        // Takes the furthest end, whatever the order of the images. An entry reaching past the
        // table is left out of the extent.
        if (end <= size && end > s_Extent) s_Extent = end;
    }
}

const uint8_t* EmbeddedImages_BuiltinTable(uint64_t* size) {
    *size = g_BuiltinImageTableSize;
    return g_BuiltinImageTable;
}

int32_t EmbeddedImages_Count() {
    return s_Table && s_TableSize >= 4 ? static_cast<int32_t>(U32(s_Table)) : 0;
}

const uint8_t* EmbeddedImages_Image(int32_t index, uint32_t* size) {
    // Image 0 needs 12 bytes of header: the count and its own pair.
    if (index < 0 || index >= EmbeddedImages_Count() || 8ull * (index + 1) + 4 > s_TableSize) return nullptr;
    uint32_t bytes = U32(s_Table + 4 + 8ull * index), offset = U32(s_Table + 8 + 8ull * index);
    if (static_cast<uint64_t>(offset) + bytes > s_TableSize) return nullptr;
    *size = bytes;
    return s_Table + offset;
}

GPUTexture* GetEmbeddedTexture(int32_t index) {
    uint32_t size = 0;
    const uint8_t* image = EmbeddedImages_Image(index, &size);
    // The texture keeps the table address as its source, so GPUTexture_Free must recognise it
    // through the isEmbeddedImage hook and not free it.
    return image ? Image_DecodeToTexture(image, size, nullptr, true) : nullptr;
}

bool EmbeddedImages_Contains(const void* pointer) {
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return s_Table && p >= s_Table && p < s_Table + s_Extent;
}

// The FEDS chunk: the data file's filter and effect descriptions, each a name and a JSON text,
// registered with the effects manager in file order. Offsets are checked against the image; a
// damaged chunk is refused and registers nothing.
#include "Files/Shader/Effect_Descriptions.h"
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "Files/Room/Room_Effect.h"

namespace {
// A NUL-terminated text at an offset of the image (0: no text); false when it runs past the end.
bool TextAt(const uint8_t* image, uint64_t size, uint32_t at, const char** out) {
    *out = nullptr;
    if (at == 0) return true;
    if (at >= size || !memchr(image + at, 0, size - at)) return false;
    *out = reinterpret_cast<const char*>(image + at);
    return true;
}
} // namespace

bool EffectDescriptions_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image,
                                  uint64_t imageSize) {
    if (!payload || length < 8) return false;
    uint32_t count;
    memcpy(&count, payload + 4, 4);
    if (count > (length - 8) / 4) return false;
    std::vector<std::pair<const char*, const char*>> entries;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at;
        memcpy(&at, payload + 8 + 4 * static_cast<size_t>(i), 4);
        if (at > imageSize || imageSize - at < 8) return false;
        uint32_t name, text;
        memcpy(&name, image + at, 4);
        memcpy(&text, image + at + 4, 4);
        const char* n;
        const char* t;
        if (!TextAt(image, imageSize, name, &n) || !TextAt(image, imageSize, text, &t)) return false;
        entries.emplace_back(n, t);
    }
    for (const auto& [name, text] : entries)
        EffectsManager::RegisterInfo(name, text);
    return true;
}

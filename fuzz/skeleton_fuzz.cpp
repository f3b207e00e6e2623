// Fuzz target: the skeleton atlas and JSON readers, then posing what they read. The input is the
// atlas text, a NUL, and the skeleton JSON; an input starting with a 0x02 byte is instead taken
// as a whole skeleton block of a sprite entry (scrambled texts and page records).
#include <cstring>
#include <string>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Timing.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInitOnce();
    static bool installed = [] {
        Skeleton_Install();
        g_FrameRateTimer.SetFrameRate(30);
        return true;
    }();
    (void)installed;
    CSkeletonSprite sprite;
    if (size > 0 && data[0] == 0x02) {
        sprite.LoadFromChunk(data + 1, size - 1, nullptr, 0);
    } else {
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
        size_t atlasLength = nul ? (size_t)(nul - data) : 0;
        const uint8_t* json = nul ? nul + 1 : data;
        size_t jsonLength = size - (size_t)(json - data);
        // Exact-size copies: the readers must not read past either text.
        std::string atlas(reinterpret_cast<const char*>(data), atlasLength);
        std::unique_ptr<char[]> a(new char[atlasLength ? atlasLength : 1]);
        std::unique_ptr<char[]> j(new char[jsonLength ? jsonLength : 1]);
        std::memcpy(a.get(), data, atlasLength);
        std::memcpy(j.get(), json, jsonLength);
        sprite.LoadFromJson(j.get(), jsonLength, nul ? a.get() : nullptr, atlasLength);
    }
    if (sprite.IsValid()) {
        CSkeletonInstance k(&sprite);
        float box[4];
        for (const auto& anim : sprite.data->animations) {
            k.SetAnimation(anim->name.c_str(), true, nullptr);
            for (float frame : {0.0f, 3.5f, 17.0f, 1.0f})
                k.ComputeBBox(box, frame, 10, 10, 1, -1, 30);
            k.CollidePoint(5, 10, 10, 1, 1, 0, 12, 12);
        }
        for (const auto& skin : sprite.data->skins)
            k.SetSkinByName(skin->name.c_str());
    }
    DS_FreeAll();
    return 0;
}

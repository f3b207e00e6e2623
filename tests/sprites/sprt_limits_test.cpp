// The SPRT reader at the limits of its sizes: a mask count and mask size whose product passes the
// 64-bit range must fail the chunk, not wrap round to a small span and read far outside the image.
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Load.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "builder/Builder_Sprites.h"
#include "builder/GameData.h"
#include <cstring>
#include <gtest/gtest.h>

namespace sprites_sprt_limits_test {

TEST(SprtLimits, MaskSpansThatWrapFailTheChunk) {
    kiln::GameDescription g;
    kiln::SpriteDesc s;
    s.name = "spr";
    s.width = s.height = 8;
    kiln::MakeMasks(s, {std::vector<uint8_t>(8 * 8 * 4, 255)});
    g.sprites.push_back(s);
    std::vector<uint8_t> file = kiln::BuildDataFile(g);
    size_t chunk = 8;
    while (chunk + 8 <= file.size() && memcmp(&file[chunk], "SPRT", 4) != 0) {
        uint32_t n;
        memcpy(&n, &file[chunk + 4], 4);
        chunk += 8 + n;
    }
    ASSERT_LT(chunk + 8, file.size());
    uint32_t length, entry;
    memcpy(&length, &file[chunk + 4], 4);
    memcpy(&entry, &file[chunk + 12], 4); // the first entry's offset, after the count
    auto put = [&](size_t at, uint32_t v) { memcpy(&file[at], &v, 4); };
    for (bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "2^24 x 2^24 pixels, 2^24 masks" : "as built");
        if (wrap) {
            put(entry + 4, 1u << 24);  // width
            put(entry + 8, 1u << 24);  // height
            put(entry + 84, 1u << 24); // mask count: after the 80-byte head and one frame word
        }
        g_GameData.image = file.data();
        g_GameData.size = file.size();
        Sprite_ResetPageLookup();
        EXPECT_EQ(Sprite_LoadChunk(&file[chunk + 8], length, file.data(), file.size()), !wrap);
        if (!wrap) {
            ASSERT_EQ(Sprite_Count(), 1);
            EXPECT_EQ(Sprite_Get(0)->storedMaskCount, 1);
        }
        Sprite_FreeAll();
        g_GameData.image = nullptr;
        g_GameData.size = 0;
        Sprite_ResetPageLookup();
    }
}

} // namespace sprites_sprt_limits_test

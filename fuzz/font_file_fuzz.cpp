// Fuzz target: a font file added while the game runs, as font_add reads one that a player or a
// download put in the save area: the face opened with FreeType, every glyph's metrics and kerning
// pairs read, then texts measured and drawn through the glyph cache, plain and as signed-distance
// glyphs, at a size the input's length picks. Every input must end cleanly: no read outside the
// bytes, no hang, and a font that could not be read adds nothing.
#include <cstring>
#include <string>
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string save = fuzz_files::SaveFolder();
    static TErrStreamConsole quiet;
    DebugConsole = &quiet;
    OutputConsole = &quiet;
    quiet.Clear();
    fuzz_files::WriteInput(save + "/in.ttf", data, size);
    const float points = 4.0f + static_cast<float>(size % 7) * 7.0f;
    const int32_t f = Font_AddFromFile("in.ttf", points, false, false, 0, 255);
    if (f < 0) {
        if (Font_Count() != 0) __builtin_trap(); // a refused font takes no slot
        Font_Shutdown();
        return 0;
    }
    Font_SetCurrent(f);
    for (bool sdf : {false, true}) {
        if (CFontKW* font = Font_Get(f)) font->EnableSDF(sdf);
        TextLines lines;
        Text_SplitLines("AV hello\nworld \xe2\x96\xaf \xe2\x82\xac", 60, lines);
        Text_Width("AV hello", -1, -1);
        Text_Height("a\nb", 3, 60);
        Text_Draw(4, 4, "AV hello\nworld \xe2\x96\xaf \xe2\x82\xac", -1, 60, 0xFFFFFF, 1.0f);
        Batch_Flush();
    }
    Text_ResetDrawState();
    Font_Shutdown();      // the table starts empty for every input
    GR_Texture_FreeAll(); // the glyph cache's texture
    return 0;
}

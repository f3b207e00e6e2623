// Fuzz target: fonts and text. An input that begins "FORM" is a data file: its FONT chunk goes to
// the reader and every font measures and draws a few texts. Any other input is a text whose first byte picks
// the wrapping width: it is split, measured and laid out as a frame with the built-in font and with
// a data-file font. Every input must end cleanly: no read outside the bytes, no hang.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Register.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <string>
#include "fuzz_teardown.h"

namespace {
void Measure(const char* text, int32_t width) {
    TextLines lines;
    Text_SplitLines(text, width, lines);
    Text_Width(text, -1, width);
    Text_Height(text, 3, width);
    for (int32_t align : {0, 1, 2, 3, 0x103, 0x201})
        Text_LayoutFrame(text, lines, width, 100, align, width >= 0, 1.5f, 2.0f, 3.0f, nullptr, nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        g_GCHeadless = true;
        RegisterAllBuiltins(); // the FONT reader, as start-up installs it
        return true;
    }();
    (void)once;
    static TErrStreamConsole quiet;
    OutputConsole = &quiet;
    quiet.Clear();
    if (size >= 4 && memcmp(data, "FORM", 4) == 0) {
        uint8_t* image = static_cast<uint8_t*>(MemAlloc(size + 128, __FILE__, __LINE__, true));
        memcpy(image, data, size);
        GameData_SetImage(image, size);
        if (GameData_PreScan(image, size) && GameData_ProcessChunks(image, size)) {
            for (int32_t f = 0; f < Font_Count(); ++f) {
                Font_SetCurrent(f);
                Measure("AV hello\nworld \xe2\x96\xaf", 40);
                // Drawing reads the glyph sheet's page entry and places every quad.
                Text_Draw(4, 4, "AV hello", -1, 40, 0xFFFFFF, 1.0f);
                Text_DrawTransformedColour(40, 40, "AV\nhi", 20, -1, 2.0f, 0.5f, 30.0f, 1, 2, 3, 4, 0.5f);
            }
            Batch_Flush();
        }
        Text_ResetDrawState();
        FuzzReleaseGame();
        GR_Texture_FreeAll(); // the pages and glyph sheets drawing made
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    int32_t width = size ? static_cast<int32_t>(data[0]) - 16 : -1;
    Font_SetCurrent(-1);
    Measure(text.c_str() + (size ? 1 : 0), width);
    Measure(text.c_str(), -1);
    return 0;
}

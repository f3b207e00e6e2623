// The sprite builtin tests' common ground: the back end on the recording device, file areas of
// their own, the builtins registered, and argument values (numbers, and texts released when the
// test ends, as builtins take copies of their arguments).
#pragma once
#include <memory>
#include <vector>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Table.h"
#include "graphics/graphics_fixture.h"
#include "support/file_areas.h"

void RegisterSpriteFunctions();
void RegisterResourceFunctions();

namespace sprite_test {

inline std::vector<RValue>& Texts() {
    static std::vector<RValue> texts;
    return texts;
}

inline RValue Num(double d) {
    RValue v;
    InitReal(&v, d);
    return v;
}

inline RValue Str(const char* s) {
    RValue v;
    InitReal(&v, 0);
    SetStringValue(&v, s);
    Texts().push_back(v);
    return v;
}

class SpriteBuiltinTest : public graphics_test::GraphicsTest {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        areas = std::make_unique<FileAreas>();
        int32_t found = -1;
        if (!FindFunctionIndex("sprite_add_ext", &found)) RegisterAllBuiltins();
        // Another suite of this process may have registered only its own family first.
        if (!FindFunctionIndex("sprite_add_ext", &found)) {
            RegisterSpriteFunctions();
            RegisterResourceFunctions();
        }
        ImageDecoders_Install();
        g_ErrorDialogOff = true;
        ScriptError_Reset();
    }
    void TearDown() override {
        for (RValue& t : Texts())
            FreeValue(&t);
        Texts().clear();
        Sprite_FreeAll();
        GR_Texture_FreeAll();
        ScriptError_Reset();
        areas.reset();
        GraphicsTest::TearDown();
    }
    std::unique_ptr<FileAreas> areas;
};

} // namespace sprite_test

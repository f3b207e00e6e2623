// The overlay's Audio, Texture and script-view windows headless: debug references read and written
// through every kind of reference, controls driven by the mouse writing their variables, button
// presses reaching script code in the next asynchronous step, and the texture view's draw list.
#include <cmath>
#include <string>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Debug_Views.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Input.h"
#include "Files/Run/Run_CommandLine.h"
#include "builtins/builtins_support.h"
#include "graphics/graphics_fixture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace devtools_overlay_windows_test {

void Frames(int n) {
    for (int i = 0; i < n; ++i) {
        DebugOverlay_BeginFrame();
        DebugOverlay_Draw();
    }
}

// A struct value held by the test (the references keep their own copy of the owner).
RValue NewStruct() {
    RValue v;
    InitObjectValue(&v, AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false));
    return v;
}

void SetMember(const RValue& owner, const char* name, RValue value) {
    SetVariableOnTarget(owner.pObj, Variable_FindOrAdd(name), WholeValueIndex, &value);
    FreeValue(&value);
}

RValue GetMember(const RValue& owner, const char* name) {
    RValue v;
    InitUnsetValue(&v);
    GetVariableOfObject(owner.pObj, Variable_FindOrAdd(name), WholeValueIndex, &v, false, false);
    return v;
}

int32_t RefIndex(const RValue& ref) {
    EXPECT_EQ(ref.Kind(), static_cast<uint32_t>(KIND_REF));
    return RefValueIndex(&ref);
}

class OverlayWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterAllBuiltins();
        EnsureBuiltinWorld();
        DebugViews_Clear();
        g_Display.windowWidth = 800;
        g_Display.windowHeight = 600;
        g_DebugOverlayScale = 1.0f;
        g_DebugOverlayCollapsed = 0;
        g_RunnerOptions.overlayFlags = 0;
        DebugOverlay_Init();
        ImGui::GetIO().IniFilename = nullptr;
        Mouse(799, 599, false);
    }
    void TearDown() override {
        Mouse(799, 599, false);
        g_RunnerOptions.overlayFlags = 0;
        Frames(1);
        DebugViews_Clear();
        AsyncRequests_Clear();
    }
    static void Mouse(float x, float y, bool down) {
        g_InputState.windowMouseX = static_cast<int32_t>(x);
        g_InputState.windowMouseY = static_cast<int32_t>(y);
        g_InputState.mouseDown[0][0] = down ? 1 : 0;
    }
    // Walks the mouse down a column of the window and answers the y of the n-th distinct widget
    // met (0 first), or -1.
    static float WidgetY(const char* window, float x, int n) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (!w) return -1;
        const float top = w->Pos.y + w->TitleBarHeight(), bottom = w->Pos.y + w->Size.y;
        ImGuiID last = 0;
        int seen = -1;
        for (float y = top + 1; y < bottom; y += 2) {
            Mouse(x, y, false);
            Frames(1);
            const ImGuiID id = GImGui->HoveredId;
            if (id != 0 && id != last && ++seen == n) return y;
            if (id != 0) last = id;
        }
        return -1;
    }
    static void Click(float x, float y) {
        Mouse(x, y, false);
        Frames(1);
        Mouse(x, y, true);
        Frames(2);
        Mouse(x, y, false);
        Frames(1);
    }
    RValue owner = NewStruct();
};

TEST_F(OverlayWindows, ReferencesReadAndWriteTheirVariables) {
    SetMember(owner, "speed", Num(3));
    RValue list = Nums({10, 20, 30});
    SetMember(owner, "list", list);
    SetMember(owner, "pick", Num(2));
    RValue inner = NewStruct();
    SetMember(inner, "hp", Num(7));
    SetMember(owner, "inner", inner);

    RValue speedHandle = Call("ref_create", {owner, Str("speed")});
    RValue listHandle = Call("ref_create", {owner, Str("list")});
    RValue pickHandle = Call("ref_create", {owner, Str("pick")});
    RValue innerHandle = Call("ref_create", {owner, Str("inner")});
    const int32_t speed = RefIndex(speedHandle);
    const int32_t element = RefIndex(Call("ref_create", {listHandle, Num(1)}));
    const int32_t joined = RefIndex(Call("ref_create", {listHandle, pickHandle}));
    const int32_t member = RefIndex(Call("ref_create", {innerHandle, Str("hp")}));
    const int32_t outside = RefIndex(Call("ref_create", {listHandle, Num(7)}));

    struct Case {
        const char* what;
        int32_t ref;
        double before, written;
    };
    const Case cases[] = {{"root", speed, 3, 4},
                          {"element", element, 20, 21},
                          {"element by reference", joined, 30, 31},
                          {"struct member", member, 7, 8}};
    for (const Case& c : cases) {
        RValue v;
        InitUnsetValue(&v);
        ASSERT_TRUE(VariableRef_Get(c.ref, &v)) << c.what;
        EXPECT_EQ(ValueToReal(&v), c.before) << c.what;
        FreeValue(&v);
        RValue w = Num(c.written);
        EXPECT_TRUE(VariableRef_Set(c.ref, &w)) << c.what;
        InitUnsetValue(&v);
        ASSERT_TRUE(VariableRef_Get(c.ref, &v)) << c.what;
        EXPECT_EQ(ValueToReal(&v), c.written) << c.what;
        FreeValue(&v);
    }
    // Element writes reach the variable's own array, not a copy.
    RValue held = GetMember(owner, "list");
    EXPECT_EQ(Items(held), (Texts{"10", "21", "31"}));
    FreeValue(&held);
    held = GetMember(inner, "hp");
    EXPECT_EQ(ValueToReal(&held), 8);
    FreeValue(&held);

    // Out of range, a bad handle, or a base that is no longer an array: unreadable, nothing written.
    RValue v;
    InitUnsetValue(&v);
    EXPECT_FALSE(VariableRef_Get(outside, &v));
    EXPECT_FALSE(VariableRef_Get(DebugViews_RefCount(), &v));
    EXPECT_FALSE(VariableRef_Get(-1, &v));
    SetMember(owner, "list", Num(5));
    EXPECT_FALSE(VariableRef_Get(element, &v));
    RValue w = Num(1);
    EXPECT_FALSE(VariableRef_Set(element, &w));
    held = GetMember(owner, "list");
    EXPECT_EQ(ValueToReal(&held), 5);
    FreeValue(&held);
    FreeValue(&v);
    FreeValue(&list);
    FreeValue(&inner);
}

TEST_F(OverlayWindows, ControlsShowAndWriteTheirVariables) {
    SetMember(owner, "on", Num(0));
    SetMember(owner, "level", Num(0));
    std::string longText(5000, 'x'); // longer than the field: shown cut, never overflowing it
    SetMember(owner, "name", Str(longText.c_str()));
    RValue on = Call("ref_create", {owner, Str("on")});
    RValue level = Call("ref_create", {owner, Str("level")});
    RValue name = Call("ref_create", {owner, Str("name")});

    // Controls made before any view go into the view "Default" and open the overlay on it.
    Call("dbg_checkbox", {on, Str("enabled")});
    EXPECT_EQ(g_RunnerOptions.overlayFlags & 0x40000100u, 0x40000100u);
    Frames(2);
    ImGuiWindow* def = ImGui::FindWindowByName("Default");
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->Active);
    EXPECT_EQ(def->Size.x, 500);
    EXPECT_EQ(def->Size.y, 400);

    // Ticking the box stores the bool true.
    const float column = def->Pos.x + def->Size.x / 2 + 10;
    const float box = WidgetY("Default", column, 1); // the section's header comes first
    ASSERT_GT(box, 0);
    Click(column, box + 4);
    RValue held = GetMember(owner, "on");
    EXPECT_EQ(held.Kind(), static_cast<uint32_t>(KIND_BOOL));
    EXPECT_TRUE(ValueToBool(&held));
    FreeValue(&held);

    // An integer slider without limits covers half the 32-bit range either way: a click in its
    // middle stores a real near 0, not an overflowed range's value.
    RValue view = Call("dbg_view", {Str("Tuning"), Num(0), Num(20), Num(40), Num(400), Num(300)});
    Call("dbg_slider_int", {level});
    Call("dbg_text_input", {name, Str("name"), Str("s")});
    Call("dbg_text", {Str("plain words")});
    Call("dbg_watch", {level});
    Frames(2);
    EXPECT_EQ(ImGui::FindWindowByName("Tuning"), nullptr); // made hidden
    DebugViews_Model().views.back()->visible = true;
    Frames(2);
    ImGuiWindow* tuning = ImGui::FindWindowByName("Tuning");
    ASSERT_NE(tuning, nullptr);
    EXPECT_TRUE(tuning->Active);
    EXPECT_EQ(tuning->Pos.x, 20);
    // Found left of the section's Copy and Paste buttons, clicked right of the slider's middle (the
    // slider takes 65% of its column).
    const float sliderX = tuning->Pos.x + tuning->Size.x * 0.6f;
    const float slider = WidgetY("Tuning", sliderX, 1);
    ASSERT_GT(slider, 0);
    Click(sliderX + 40, slider + 4);
    held = GetMember(owner, "level");
    EXPECT_EQ(held.Kind(), static_cast<uint32_t>(KIND_NUMBER));
    EXPECT_LE(std::fabs(ValueToReal(&held)), 1073741823.0);
    EXPECT_GT(ValueToReal(&held), 0); // right of the middle
    FreeValue(&held);

    // Deleting the view takes its window away; the view is then unknown.
    RValue views = Call("dbg_view_exists", {view});
    EXPECT_TRUE(ValueToBool(&views));
    Call("dbg_view_delete", {view});
    RValue gone = Call("dbg_view_exists", {view});
    EXPECT_FALSE(ValueToBool(&gone));
    Frames(2);
    EXPECT_FALSE(ImGui::FindWindowByName("Tuning")->Active);
    FreeValue(&on);
    FreeValue(&level);
    FreeValue(&name);
}

TEST_F(OverlayWindows, ButtonRunsItsFunctionInTheNextAsynchronousStep) {
    Call("dbg_view", {Str("Buttons"), Num(1), Num(20), Num(40), Num(300), Num(200)});
    Call("dbg_button", {Str("Say"), Num(BuiltinIndexOf("show_debug_message"))});
    Frames(2);
    ImGuiWindow* w = ImGui::FindWindowByName("Buttons");
    ASSERT_NE(w, nullptr);
    const float x = w->Pos.x + 30;
    const float button = WidgetY("Buttons", x, 1);
    ASSERT_GT(button, 0);
    DebugOverlay_ClearLog();
    Click(x, button + 4);
    std::vector<char> log = DebugOverlay_LogText();
    EXPECT_EQ(std::string(log.begin(), log.end()).find('0'), std::string::npos); // not yet
    AsyncRequests_Dispatch();
    log = DebugOverlay_LogText();
    EXPECT_EQ(std::string(log.begin(), log.end()), "0\n"); // once, with the argument 0
    AsyncRequests_Dispatch();
    log = DebugOverlay_LogText();
    EXPECT_EQ(std::string(log.begin(), log.end()), "0\n");
}

// A view named "" and a slider whose limits are not numbers are drawn as any other: the view's
// window has an empty title, and a click right of the slider's middle stores a finite number.
TEST_F(OverlayWindows, AViewWithoutANameAndASliderWithoutLimitsAreDrawn) {
    SetMember(owner, "speed", Num(0));
    RValue member = Str("speed"), noName = Str("");
    RValue speed = Call("ref_create", {owner, member});
    Call("dbg_view", {noName, Num(1), Num(20), Num(40), Num(400), Num(300)});
    Call("dbg_slider", {speed, Num(NAN), Num(NAN)});
    FreeValue(&member);
    FreeValue(&noName);
    Frames(2);
    ImGuiWindow* w = ImGui::FindWindowByName("##view");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
    const float sliderX = w->Pos.x + w->Size.x * 0.6f;
    const float slider = WidgetY("##view", sliderX, 1);
    ASSERT_GT(slider, 0);
    Click(sliderX + 40, slider + 4);
    RValue held = GetMember(owner, "speed");
    EXPECT_TRUE(std::isfinite(ValueToReal(&held)));
    EXPECT_GT(ValueToReal(&held), 0); // right of the middle
    FreeValue(&held);
    FreeValue(&speed);
}

TEST_F(OverlayWindows, AudioAndTextureWindowsOpenWithoutTheirData) {
    g_RunnerOptions.overlayFlags = kOverlayOpenBit | 0x10 | 0x400;
    Frames(3);
    ImGuiWindow* audio = ImGui::FindWindowByName("Audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->Active);
    ImGuiWindow* textures = ImGui::FindWindowByName("Textures");
    ASSERT_NE(textures, nullptr);
    EXPECT_TRUE(textures->Active);
}

TEST(OverlayWindowMaths, SamplesAndImageWidths) {
    const int16_t shorts[] = {16384, -32768, 0, 8192};
    const float floats[] = {0.25f, -0.5f};
    const auto* s = reinterpret_cast<const uint8_t*>(shorts);
    const auto* f = reinterpret_cast<const uint8_t*>(floats);
    struct Case {
        const uint8_t* data;
        size_t size;
        int32_t channels, bytes, frame, channel;
        float expected;
    } const cases[] = {
        {s, sizeof shorts, 2, 2, 0, 0, 0.5f},  {s, sizeof shorts, 2, 2, 0, 1, -1.0f},
        {s, sizeof shorts, 2, 2, 1, 1, 0.25f}, {s, sizeof shorts, 2, 2, 2, 0, 0.0f}, // past the data
        {s, sizeof shorts, 2, 2, 0, 2, 0.0f},  {f, sizeof floats, 1, 4, 1, 0, -0.5f},
        {f, sizeof floats, 1, 3, 0, 0, 0.0f},  {s, sizeof shorts, 2, 2, INT32_MAX, 1, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayAudio_Sample(c.data, c.size, c.channels, c.bytes, c.frame, c.channel), c.expected)
            << c.frame << "," << c.channel;
    const std::pair<float, int32_t> widths[] = {{300, 256}, {256, 128}, {257, 256},
                                                {1, 0},     {NAN, 0},   {1e30f, 32768}};
    for (auto [width, expected] : widths)
        EXPECT_EQ(OverlayTexture_ImageWidth(width), expected) << width;
}

} // namespace devtools_overlay_windows_test

namespace devtools_overlay_windows_test {

// The texture view on the recording device: the image of texture 0 between the callbacks that switch
// to point sampling and back, over its checkerboard.
class TextureView : public graphics_test::GraphicsTest {};

TEST_F(TextureView, DrawsTheTextureBetweenItsStateCallbacks) {
    std::vector<uint8_t> pixels(64 * 32 * 4, 0x80);
    const int32_t id = GR_Texture_CreateFromData(64, 32, pixels.data(), pixels.size(), SURFACE_RGBA8UNORM);
    ASSERT_GE(id, 0);
    g_Display.windowWidth = 800;
    g_Display.windowHeight = 600;
    g_DebugOverlayScale = 1.0f;
    DebugOverlay_Init();
    ImGui::GetIO().IniFilename = nullptr;
    g_RunnerOptions.overlayFlags = kOverlayOpenBit | 0x400;
    Frames(3);
    ImGuiWindow* w = ImGui::FindWindowByName("Textures");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->Active);
    const ImTextureID texture = static_cast<ImTextureID>(GR_Texture_GetGPUTexture(id));
    ASSERT_NE(texture, nullptr);
    std::vector<std::string> order;
    for (const ImDrawCmd& cmd : w->DrawList->CmdBuffer) {
        if (cmd.UserCallback)
            order.push_back("callback");
        else if (cmd.GetTexID() == texture)
            order.push_back("image");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"callback", "callback", "image", "callback", "callback"}));
    // Content 500 - 2 x 8 wide: the image is 256 wide, half as high as the texture's shape.
    const ImDrawCmd* image = nullptr;
    for (const ImDrawCmd& cmd : w->DrawList->CmdBuffer)
        if (!cmd.UserCallback && cmd.GetTexID() == texture) image = &cmd;
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->ElemCount, 6u);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (uint32_t k = 0; k < image->ElemCount; ++k) {
        const ImDrawVert& v = w->DrawList->VtxBuffer[static_cast<int>(
            image->VtxOffset + w->DrawList->IdxBuffer[static_cast<int>(image->IdxOffset + k)])];
        minX = std::min(minX, v.pos.x);
        maxX = std::max(maxX, v.pos.x);
        minY = std::min(minY, v.pos.y);
        maxY = std::max(maxY, v.pos.y);
    }
    EXPECT_EQ(maxX - minX, 256.0f);
    EXPECT_EQ(maxY - minY, 128.0f);
    g_RunnerOptions.overlayFlags = 0;
    Frames(1);
}

} // namespace devtools_overlay_windows_test

// The controller mapping database: parsing lines (and the mended multi-digit inversion and hat
// forms), the mapped values, the text form, lookups by GUID and platform, and the start-up loading.
#include "Files/IO/Gamepad_Mapping.h"
#include "input_support.h"
#include <algorithm>
#include <cstring>
#include <fstream>

using namespace input_test;

namespace {

// Feeds mapping lines to the controller database and checks the parsed entries, the values read
// through them, the text written back, and which record a lookup picks. The records sit in one
// process-wide list headed by g_GamepadMappings, so the fixture empties it before and after each
// test. Parse() adds a line to that list and answers its record, or null for a line it cannot use;
// the parsing tests delete each record before going on to the next. Entries are reached by number:
// the ids in the tests index m->entries.
class Mapping : public ::testing::Test {
  protected:
    void SetUp() override {
        MarkMainThread();
        EnsureInputBuiltins(); // (the registration loads the database once; each test starts empty)
        GamepadMapping_FreeAll();
    }
    void TearDown() override { GamepadMapping_FreeAll(); }
    static GamepadMapping* Parse(const char* line) { return GamepadMapping_AddFromString(line); }
};

TEST_F(Mapping, LinesAndTheirValues) {
    ConsoleCapture out;
    const char* oneComma = "0300,Only a name";
    // A line needs two commas, one after the GUID and one after the name. With a single comma it
    // is reported and not counted; "0300,Named," has both and gives a record with no entry set.
    EXPECT_EQ(GamepadMapping_ParseLine(oneComma, strlen(oneComma)), 0);
    EXPECT_TRUE(out.Has("Unable to parse mapping string - 0300,Only a name\n"));
    GamepadMapping* m = Parse("0300,Named,");
    ASSERT_NE(m, nullptr);
    for (const GamepadMappingEntry& e : m->entries)
        EXPECT_EQ(e.type, MAPPING_NONE);
    GamepadMapping_Delete(m);
    EXPECT_EQ(Parse("no commas at all"), nullptr);

    m = Parse("abcd,Pad,a:b15,leftx:a12~,righty:-a3,+rightx:+a4,dpup:h10.4,dpdown:h0.4,LEFTSTICK:b7,"
              "misc6:b39,x:q5,y:,unknown:b1,guide:b8,platform:LINUX,back:b9 trailing,start:b2");
    ASSERT_NE(m, nullptr);
    // One row for each entry checked: its id, then the type, number, hat mask (-1 for anything but
    // a hat) and flags it should have.
    struct Want {
        int32_t id, type, index, mask, flags;
    };
    const Want wants[] = {
        {0, MAPPING_BUTTON, 15, -1, 0},
        {16, MAPPING_AXIS, 12, -1, MAPPING_INVERTED}, // the mark after a two-digit index
        {25, MAPPING_AXIS, 3, -1, MAPPING_NEGATIVE},
        {23, MAPPING_AXIS, 4, -1, MAPPING_POSITIVE},
        {12, MAPPING_HAT, 10, 4, 0}, // the mask after a two-digit hat index
        {13, MAPPING_HAT, 0, 4, 0},
        {10, MAPPING_BUTTON, 7, -1, 0}, // keys in any case
        {39, MAPPING_BUTTON, 39, -1, 0},
        {2, MAPPING_NONE, -1, -1, 0}, // an unknown type letter keeps the entry
        {3, MAPPING_NONE, -1, -1, 0}, // an empty value is ignored
        {8, MAPPING_BUTTON, 8, -1, 0},
        {28, MAPPING_BUTTON, 9, -1, 0}, // the number ends at the first character that is no digit
        {9, MAPPING_BUTTON, 2, -1, 0},
    };
    for (const Want& w : wants) {
        const GamepadMappingEntry& e = m->entries[w.id];
        EXPECT_EQ(e.type, w.type) << GamepadMapping_InputName(w.id);
        if (w.type == MAPPING_NONE) continue;
        EXPECT_EQ(e.index, w.index) << GamepadMapping_InputName(w.id);
        EXPECT_EQ(e.hatMask, w.mask) << GamepadMapping_InputName(w.id);
        EXPECT_EQ(e.flags, w.flags) << GamepadMapping_InputName(w.id);
    }
    EXPECT_EQ(m->platform, MAPPING_PLATFORM_LINUX);
    EXPECT_TRUE(out.Has("Unable to parse gamepad mapping value - q5"));
    GamepadMapping_Delete(m);

    // A token without ":" ends the line.
    m = Parse("abcd,Pad,a:b1,oops,b:b2");
    // Reading stops at oops: the token before it counts, and b:b2 after it is never reached.
    EXPECT_EQ(m->entries[0].type, MAPPING_BUTTON);
    EXPECT_EQ(m->entries[1].type, MAPPING_NONE);
    GamepadMapping_Delete(m);
    struct PlatformCase {
        const char* value;
        int32_t platform;
    };
    for (PlatformCase c : {PlatformCase{"Windows", 0}, PlatformCase{"iOS", 0}, PlatformCase{"Mac OS X", 1},
                           PlatformCase{"android", 4}, PlatformCase{"linux", 6}}) {
        // The joined string lives until the end of this statement, long enough for Parse() to read
        // it.
        m = Parse((std::string("abcd,Pad,platform:") + c.value).c_str());
        EXPECT_EQ(m->platform, c.platform) << c.value;
        GamepadMapping_Delete(m);
    }
}

TEST_F(Mapping, MappedValues) {
    GamepadMapping* m = Parse("abcd,Pad,lefttrigger:+a2,righttrigger:a5,leftx:a0~,+lefty:b3,-lefty:b2,"
                              "rightx:a9,+rightx:b1,righty:a1,dpup:h0.1,dpdown:h1.4,a:b20,b:b-3,x:a-1");
    // Axis 5 rests at -1, buttons 1 and 2 are down, and hat 0 has the bits 1 and 2 set.
    float axes[6] = {0.5f, -0.5f, 0.5f, 0, 0, -1};
    float buttons[4] = {0, 1, 1, 0};
    int32_t hats[1] = {1 | 2};
    // Holds m by reference, so after the later reassignment it asks the new record. The counts 6,
    // 4 and 1 tell the call how many axes, buttons and hats the pad has.
    auto value = [&](int32_t id, float* a = nullptr) {
        return getMappedPadValueForMappingInput(m, id, a ? a : axes, 6, buttons, 4, hats, 1);
    };
    EXPECT_FLOAT_EQ(value(6), 0.5f) << "a trigger on the positive half reads the raw value";
    float negative[6] = {0.5f, -0.5f, -0.5f, 0, 0, -1};
    EXPECT_FLOAT_EQ(value(6, negative), 0.0f) << "and nothing below 0";
    // Axis 5 is at -1, so (-1 + 1) / 2 gives 0.
    EXPECT_FLOAT_EQ(value(7), 0.0f) << "a whole-axis trigger goes 0..1 from raw -1..1";
    EXPECT_FLOAT_EQ(value(16), 0.5f) << "the inversion mark changes nothing";
    // Entry 19 has both halves, on buttons 3 and 2. Button 2 is down, but button 3 is asked first
    // and its 0 is the answer.
    EXPECT_FLOAT_EQ(value(19), 0.0f) << "the positive half is found first: button 3 only";
    EXPECT_FLOAT_EQ(value(22), 1.0f) << "an axis the pad lacks is skipped for the next candidate";
    EXPECT_FLOAT_EQ(value(25), -0.5f);
    EXPECT_FLOAT_EQ(value(12), 1.0f);
    EXPECT_FLOAT_EQ(value(13), 0.0f) << "hat 1 is not there";
    EXPECT_FLOAT_EQ(value(0), 0.0f) << "button 20 is not there";
    EXPECT_FLOAT_EQ(value(1), 0.0f) << "a negative index reads nothing";
    EXPECT_FLOAT_EQ(value(2), 0.0f) << "a negative axis index is unusable";
    EXPECT_FLOAT_EQ(value(40), 0.0f);
    GamepadMapping_Delete(m);
    // A stick on an axis the pad lacks: unusable, so the stick reads 0 rather than -1.
    m = Parse("abcd,Pad,leftx:a7");
    EXPECT_FLOAT_EQ(value(16), 0.0f);
    GamepadMapping_Delete(m);

    uint8_t used[8];
    m = Parse("abcd,Pad,a:b1,b:b6,x:b30,leftx:a2,lefty:a0");
    // The array starts uninitialised, so the call must write all 8 places. Button 30 lies beyond
    // them and is dropped, and leftx:a2 does not mark place 2 because it is an axis.
    GamepadMapping_MarkUsedButtons(m, used, 8);
    EXPECT_EQ(std::vector<uint8_t>(used, used + 8), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 1, 0}));
    // Place 1 still holds the mark of button 1 and must go back to 0.
    GamepadMapping_MarkUsedAxes(m, used, 3);
    EXPECT_EQ(std::vector<uint8_t>(used, used + 3), (std::vector<uint8_t>{1, 0, 1}));
    GamepadMapping_Delete(m);
}

TEST_F(Mapping, TextForm) {
    GamepadMapping* m = Parse(
        "03000000300f00000a01000000000000,3 In 1 Conversion Box,a:b2,b:b1,back:b9,dpdown:h0.4,dpleft:h0.8,"
        "dpright:h0.2,dpup:h0.1,leftshoulder:b6,leftstick:b10,lefttrigger:b4,leftx:a0,lefty:a1,"
        "rightshoulder:b7,rightstick:b11,righttrigger:b5,rightx:a3,righty:a2,start:b8,x:b3,y:b0,"
        "platform:Windows,");
    // The order is fixed, whatever order the line had: GUID, name, platform, then the set entries
    // by rising id. That is why back, entry 28, comes last.
    EXPECT_EQ(GamepadMapping_ToText(m),
              "03000000300f00000a01000000000000,3 In 1 Conversion Box,platform:Windows,a:b2,b:b1,x:b3,y:b0,"
              "leftshoulder:b6,rightshoulder:b7,lefttrigger:b4,righttrigger:b5,start:b8,leftstick:b10,"
              "rightstick:b11,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,"
              "righty:a2,back:b9,");
    GamepadMapping_Delete(m);
    m = Parse("abcd,Pad,lefttrigger:+a2,platform:linux");
    EXPECT_EQ(GamepadMapping_ToText(m), "abcd,Pad,platform:linux,lefttrigger:a2,") << "signs are not written";
    GamepadMapping_Delete(m);
}

TEST_F(Mapping, LookupsTakeTheNewestLineOfThisPlatform) {
    const char text[] = "# comment\r\n\r\n"
                        "ff00000011220000334400000000000,Short guid,\n"
                        "ff000000112200003344000000000000,First,a:b1\r"
                        "ff000000112200003344000000000000,Windows one,a:b2,platform:Windows\n"
                        "FF000000112200003344000000000000,Second,a:b3\n";
    // The 4 are Short guid, First, Windows one and Second; the comment and the blank line do not
    // count. A lone carriage return ends a line too, and the - 1 leaves out the closing zero.
    EXPECT_EQ(GamepadMapping_ParseLine(text, sizeof text - 1), 4);
    uint8_t guid[16] = {0xff, 0, 0, 0, 0x11, 0x22, 0, 0, 0x33, 0x44, 0, 0, 0, 0, 0, 0};
    // Windows one is newer than First but belongs to another platform, so it is passed over;
    // Second is newer than both.
    GamepadMapping* m = GamepadMapping_Find(guid);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "Second") << "the later line wins; GUIDs compare without case";
    guid[2] = 0xAB; // the name checksum this platform puts into the GUID
    m = GamepadMapping_Find(guid);
    ASSERT_NE(m, nullptr) << "found under the GUID without the checksum";
    EXPECT_EQ(m->name, "Second");
    const char* exact = "ff00ab00112200003344000000000000,Exact,";
    GamepadMapping_ParseLine(exact, strlen(exact));
    EXPECT_EQ(GamepadMapping_Find(guid)->name, "Exact") << "an exact line comes first";
    uint8_t other[16] = {1};
    EXPECT_EQ(GamepadMapping_Find(other), nullptr);
    // The four lines above plus Exact: the Windows record stays in the list and is only skipped by
    // lookups.
    EXPECT_EQ(GamepadMapping_Count(), 5);
    EXPECT_EQ(g_GamepadMappings->name, "Exact") << "the newest record heads the list";
}

TEST_F(Mapping, TheDatabaseAtStartUpAndFromTheBuiltins) {
    std::string folder = UseTempSaveFolder("MappingTest");
    // The temporary stream closes at the end of the statement, so both lines are written out
    // before the load.
    std::ofstream(folder + "gamecontrollerdb.txt")
        << "030000005e0400008e02000014010000,Player's pad,a:b3\n"
        << "030000005e0400008e02000014010000,Player's later pad,a:b4\n";
    setenv("SDL_GAMECONTROLLERCONFIG", "0500000011110000222200000000,From the environment,a:b0\n", 1);
    GamepadMapping_LoadDatabase();
    // Removed right after the load so that it does not reach later tests in this process.
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    EXPECT_EQ(GamepadMapping_Count(), 5 + 2 + 1) << "our Linux section, the file, the variable";
    uint8_t xpad[16] = {0x03, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0x14, 0x01, 0, 0};
    EXPECT_EQ(GamepadMapping_Find(xpad)->name, "Player's later pad")
        << "the file overrides the embedded text";
    // Turns the 14 in the GUID into 10, which the player's file does not have, so the answer must
    // come from the embedded lines.
    xpad[12] = 0x10;
    GamepadMapping* builtIn = GamepadMapping_Find(xpad);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->entries[8].index, 8) << "the guide button of the kernel's xpad layout";
    // The variable is loaded last, after the embedded text and the file, and so heads the list.
    EXPECT_EQ(g_GamepadMappings->name, "From the environment");

    std::string all = CallText("gamepad_get_hardware_mappings");
    // The variable's line named no platform; the text shows linux, which the record was given.
    EXPECT_EQ(all.rfind("0500000011110000222200000000,From the environment,platform:linux,a:b0,\n", 0), 0u)
        << "newest first, each line ending in a newline";
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 8);
    {
        // In a block of its own, so that the consoles are put back before the calls below.
        ConsoleCapture out;
        CallNum("gamepad_add_hardware_mapping_from_string", {Str("bad line")});
        EXPECT_TRUE(out.Has("Unable to parse mapping string - bad line\n"));
    }
    CallNum("gamepad_add_hardware_mapping_from_string", {Str("abcd,Added,a:b1")});
    EXPECT_EQ(g_GamepadMappings->name, "Added") << "a parsed line joins the database";
    std::ofstream(folder + "more.txt") << "# two more\nabce,One,\nabcf,Two,\n";
    // The file is found in the save folder by its bare name; its two mapping lines count, the #
    // line does not.
    EXPECT_EQ(CallNum("gamepad_add_hardware_mapping_from_file", {Str("more.txt")}), 2);
    EXPECT_EQ(CallNum("gamepad_add_hardware_mapping_from_file", {Str("missing.txt")}), 0);
    EXPECT_EQ(CallNum("gamepad_add_hardware_mapping_from_file", {Str("../outside.txt")}), 0);
    GamepadMapping_FreeAll();
    EXPECT_EQ(CallText("gamepad_get_hardware_mappings"), "");
}

} // namespace

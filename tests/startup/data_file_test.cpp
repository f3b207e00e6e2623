// The data file: both passes over builder-made files, and a corpus of damaged files that must each
// end the load with a message, never a read outside the image.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "fixture.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <chrono>

using namespace startup_test;

namespace {

// Loads a copy of the bytes through both passes, the way the runner holds its image.
struct Loaded {
    bool prescan = false;
    bool processed = false;
    std::string error;
};

Loaded Load(const std::vector<uint8_t>& bytes) {
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size() + 128, __FILE__, __LINE__, true));
    if (!bytes.empty()) memcpy(image, bytes.data(), bytes.size());
    GameData_SetImage(image, bytes.size());
    Loaded l;
    l.prescan = GameData_PreScan(image, bytes.size());
    if (l.prescan) l.processed = GameData_ProcessChunks(image, bytes.size());
    l.error = GameData_LastError();
    return l;
}

class DataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_CompiledMode = false;
        g_GCHeadless = true; // no collector thread in these tests
        g_ErrorDialogOff = true;
        g_ConsoleStdoutOff = true;
        ScriptError_Reset();
    }
    void TearDown() override {
        GameData_Shutdown();
        g_CompiledMode = true;
        Code_SetCompiledCodeLink(nullptr);
        g_ConsoleStdoutOff = false;
        ScriptError_Reset();
    }
};

TEST(FormReaderTest, EveryAccessStaysInsideTheImage) {
    // 1000 bytes: a long text from 10 to 700 (crossing several blocks), then no zero to the end.
    std::vector<uint8_t> img(1000, 'a');
    img[700] = 0;
    struct Case {
        uint64_t offset;
        bool text;
    };
    const Case texts[] = {{10, true},   {255, true},  {256, true},   {700, true},
                          {701, false}, {999, false}, {1000, false}, {~0ull, false}};
    for (const Case& c : texts) {
        FormReader r(img.data(), img.size());
        EXPECT_EQ(r.Text(c.offset, "t") != nullptr, c.text) << c.offset;
        EXPECT_EQ(r.ok(), c.text) << c.offset;
    }
    FormReader r(img.data(), img.size());
    EXPECT_TRUE(r.Contains(996, 4));
    EXPECT_FALSE(r.Contains(997, 4));
    EXPECT_FALSE(r.Contains(~0ull - 1, 4)); // no wrap-around
    EXPECT_FALSE(r.Contains(4, ~0ull - 1));
    EXPECT_EQ(r.U32(997, "u"), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(strstr(r.error(), "outside the data file"), nullptr) << r.error();
    FormReader w(img.data(), img.size());
    EXPECT_FALSE(w.PatchU32(998, 1, "p"));
    FormReader w2(img.data(), img.size());
    EXPECT_TRUE(w2.PatchU32(996, 0x01020304, "p"));
    EXPECT_EQ(img[996], 0x04);
    EXPECT_EQ(img[999], 0x01);
}

TEST_F(DataFileTest, BuilderFileLoadsWithHeaderTablesAndChains) {
    kiln::GameDescription g = BytecodeGame();
    std::vector<uint8_t> bytes = kiln::BuildDataFile(g);
    Loaded l = Load(bytes);
    ASSERT_TRUE(l.prescan) << l.error;
    ASSERT_TRUE(l.processed) << l.error;

    EXPECT_EQ(g_GameHeader.version, 15);
    EXPECT_STREQ(g_GameHeader.gameName, "FixtureGame");
    EXPECT_STREQ(g_GameHeader.configName, "Default");
    EXPECT_EQ(g_GameHeader.windowWidth, 320u);
    EXPECT_EQ(g_GameHeader.windowHeight, 200u);
    EXPECT_EQ(g_GameHeader.roomCount, 2u);
    EXPECT_FLOAT_EQ(g_FrameRateTimer.GetTargetRate(), 30.0);
    EXPECT_EQ(g_GameData.codeCount, 2u);
    EXPECT_EQ(g_GameData.globalScriptCount, 1u);
    EXPECT_EQ(g_GameData.gameEndCount, 1u);
    ASSERT_EQ(g_GameData.featureCount, 2u);
    EXPECT_STREQ(g_GameData.features[1], "feature_b");

    // The string table holds every referenced and extra string.
    uint32_t count = 0;
    GameData_StringTable(&count, nullptr);
    bool hello = false;
    for (uint32_t i = 0; i < count; ++i)
        hello |= strcmp(GameData_GetString(i), "hello") == 0;
    EXPECT_TRUE(hello);
    EXPECT_EQ(GameData_GetString(count), nullptr);

    // The function chain patched exactly its three words with the index, the 0xFFF5 form ORed.
    int32_t pc = -1, ps = -1;
    ASSERT_TRUE(FindFunctionIndex("parameter_count", &pc));
    ASSERT_TRUE(FindFunctionIndex("parameter_string", &ps));
    const uint8_t* img = g_GameData.image;
    uint32_t codeOffsets = static_cast<uint32_t>(g_GameData.codeOffsets - img);
    auto bytecodeOf = [&](int unit) {
        uint32_t rec = ReadU32(bytes, codeOffsets + 4 * unit);
        return rec + 12 + static_cast<int32_t>(ReadU32(bytes, rec + 12));
    };
    auto word = [&](int unit, int w) {
        uint32_t v;
        memcpy(&v, img + bytecodeOf(unit) + 4 * w, 4);
        return v;
    };
    EXPECT_EQ(word(0, 1), static_cast<uint32_t>(pc));
    EXPECT_EQ(word(0, 5), static_cast<uint32_t>(pc));
    EXPECT_EQ(word(1, 1), static_cast<uint32_t>(pc));
    EXPECT_EQ(word(1, 3), static_cast<uint32_t>(ps) | 0x5000000u);
    // The variable chain put the registry id in the low 27 bits of both operand words.
    int32_t counter = Variable_FindId("fixture_counter");
    ASSERT_GE(counter, 0);
    EXPECT_EQ(word(0, 3) & 0x07FFFFFFu, static_cast<uint32_t>(counter));
    EXPECT_EQ(word(0, 7) & 0x07FFFFFFu, static_cast<uint32_t>(counter));
    EXPECT_EQ(word(0, 0), 0x11000000u); // instructions untouched
}

// The slots a saved game stores the bytecode's globals in: the globals with names of their own in list
// order, as saved games made before have them, then those named like built-in variables (which keep the
// built-in's id) and those whose names were listed before as another kind of variable. A name listed
// twice takes one slot; a slot no global takes is left as it was.
TEST_F(DataFileTest, GlobalsTakeTheSlotsSavedGamesHaveThemIn) {
    struct Case {
        uint32_t count;
        std::vector<std::pair<const char*, int32_t>> variables; // name, kind
        std::vector<std::string> slots;
    };
    const Case cases[] = {
        {2, {{"ga", -5}, {"gb", -5}}, {"ga", "gb"}},
        {3, {{"ga", -5}, {"x", -5}, {"gb", -5}}, {"ga", "gb", "x"}},
        {4, {{"x", -5}, {"ga", -5}, {"score", -5}, {"gb", -5}}, {"ga", "gb", "x", "score"}},
        {3, {{"x", -5}, {"ga", -5}, {"x", -5}, {"ga", -5}}, {"ga", "x", ""}},
        {2, {{"gc", -1}, {"gc", -5}, {"ga", -5}}, {"ga", "gc"}},
        {1, {{"x", -5}, {"ga", -5}, {"gb", -5}}, {"ga"}},
    };
    if (g_BuiltinVariableCount == 0) { // as the runner's start-up registers them, once a process
        RegisterInstanceVariables();
        RegisterBuiltinVariables();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        kiln::GameDescription g = BytecodeGame();
        g.globalVariables = c.count;
        g.variables.clear();
        for (const auto& [name, kind] : c.variables)
            g.variables.push_back({name, kind, -6, {}});
        Loaded l = Load(kiln::BuildDataFile(g));
        ASSERT_TRUE(l.processed) << l.error;
        // "" stands for a slot left with its own number.
        for (uint32_t i = 0; i < c.count; ++i) {
            const int32_t id = Variable_GlobalSlotId(static_cast<int32_t>(i));
            if (c.slots[i].empty())
                EXPECT_EQ(id, static_cast<int32_t>(i)) << "slot " << i;
            else
                EXPECT_STREQ(Variable_GetName(id), c.slots[i].c_str()) << "slot " << i;
        }
        GameData_Shutdown();
    }
}

TEST_F(DataFileTest, ChainStopsAtItsCountWhateverTheLastDistanceHolds) {
    kiln::GameDescription g = BytecodeGame();
    std::vector<uint8_t> bytes = kiln::BuildDataFile(g);
    // The last use of parameter_count is code 1 word 1: give it a distance pointing into the header.
    uint32_t codeOffsets = static_cast<uint32_t>(FindChunk(bytes, "CODE"));
    uint32_t rec = ReadU32(bytes, codeOffsets + 4 + 4);
    uint32_t code1 = rec + 12 + ReadU32(bytes, rec + 12);
    PutU32(bytes, code1 + 4, 0xFFFFFF00u);
    Loaded l = Load(bytes);
    EXPECT_TRUE(l.processed) << l.error;
}

TEST_F(DataFileTest, ZeroLengthChunksAreSkippedAndUnknownChunksFailTheLoad) {
    kiln::GameDescription g = CompiledGame();
    g.chunks.push_back({"ROOM", {}});
    g.chunks.push_back({"SPRT", {1, 0, 0, 0, 0, 0, 0, 0}});
    Loaded ok = Load(kiln::BuildDataFile(g));
    ASSERT_TRUE(ok.processed) << ok.error;
    const uint8_t* payload = nullptr;
    uint32_t len = 0;
    EXPECT_TRUE(GameData_FindChunk("SPRT", &payload, &len));
    EXPECT_EQ(len, 8u);
    EXPECT_FALSE(GameData_FindChunk("ROOM", nullptr, nullptr)); // length 0: skipped

    g.chunks.push_back({"ABCD", {1, 2, 3, 4}});
    Loaded bad = Load(kiln::BuildDataFile(g));
    EXPECT_TRUE(bad.prescan);
    EXPECT_FALSE(bad.processed);
    EXPECT_NE(bad.error.find("unknown chunk ABCD"), std::string::npos) << bad.error;
}

TEST_F(DataFileTest, HeaderVariantsAndWindowedStart) {
    struct Case {
        uint8_t version;
        bool speed;
        uint32_t width;
    };
    const Case cases[] = {{7, false, 800}, {13, false, 320}, {14, true, 320}, {15, true, 320}};
    for (const Case& c : cases) {
        kiln::GameDescription g = CompiledGame();
        g.version = c.version;
        g.width = 320;
        g.optionFlags = 3;
        g_FrameRateTimer.SetFrameRate(0);
        g_RunnerOptions.inAWindow = true;
        Loaded l = Load(kiln::BuildDataFile(g));
        g_RunnerOptions.inAWindow = false;
        ASSERT_TRUE(l.processed) << "version " << int(c.version) << ": " << l.error;
        EXPECT_EQ(g_GameHeader.hasGameSpeed, c.speed);
        EXPECT_EQ(g_FrameRateTimer.GetTargetRate() > 0, c.speed);
        EXPECT_EQ(g_GameHeader.windowWidth, c.width);
        EXPECT_EQ(g_GameHeader.optionFlags & 1u, 0u) << "-inawindow clears full screen";
    }
}

TEST_F(DataFileTest, OlderHeaderTagsPassTheFirstPassOnly) {
    std::vector<uint8_t> bytes = kiln::BuildDataFile(CompiledGame());
    memcpy(&bytes[8], "GEN7", 4);
    Loaded l = Load(bytes);
    EXPECT_TRUE(l.prescan) << l.error;
    EXPECT_FALSE(l.processed);
}

TEST_F(DataFileTest, CompiledNamesMustMatchTheTable) {
    static CompiledScriptEntry table[] = {{"kwl_Script_a", nullptr, nullptr},
                                          {"kwl_Script_b", nullptr, nullptr}};
    static CompiledCodeLink link;
    link.table = table;
    link.compiledScriptCount = 2;
    g_CompiledMode = true;
    Code_SetCompiledCodeLink(&link);
    struct Case {
        std::vector<std::string> names;
        bool ok;
    };
    const Case cases[] = {{{"kwl_Script_a", "kwl_Script_b"}, true},
                          {{"kwl_Script_b", "kwl_Script_a"}, false},
                          {{"kwl_Script_a"}, false},
                          {{"kwl_Script_a", "kwl_Script_b", "kwl_Script_c"}, false}};
    for (const Case& c : cases) {
        Loaded l = Load(kiln::BuildDataFile(CompiledGame(c.names)));
        EXPECT_EQ(l.processed, c.ok) << l.error;
        if (!c.ok) {
            EXPECT_NE(l.error.find("compiled-script table"), std::string::npos) << l.error;
        }
    }
}

// Damaged files made from the builder's output: each must fail with a message.
struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>& b);
};

size_t WordOfChunk(std::vector<uint8_t>& b, const char* tag, size_t word) {
    return FindChunk(b, tag) + 4 * word;
}

const Damage kDamage[] = {
    {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }},
    {"no FORM tag", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
    {"FORM length too small", [](std::vector<uint8_t>& b) { PutU32(b, 4, ReadU32(b, 4) - 4); }},
    {"FORM length too large", [](std::vector<uint8_t>& b) { PutU32(b, 4, ReadU32(b, 4) + 4); }},
    {"truncated mid chunk",
     [](std::vector<uint8_t>& b) {
         b.resize(b.size() / 2);
         PutU32(b, 4, static_cast<uint32_t>(b.size() - 8));
     }},
    {"truncated mid chunk header",
     [](std::vector<uint8_t>& b) {
         b.resize(8 + 6);
         PutU32(b, 4, 6);
     }},
    {"chunk length past the end", [](std::vector<uint8_t>& b) { PutU32(b, 12, 0xFFFFFFF0u); }},
    {"game name offset past the end",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "GEN8", 10), 0x7FFFFFFF); }},
    {"game name without terminator",
     [](std::vector<uint8_t>& b) {
         PutU32(b, WordOfChunk(b, "GEN8", 10), static_cast<uint32_t>(b.size() - 1));
         b.back() = 'x';
     }},
    {"room count past the header",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "GEN8", 32), 0x40000000u); }},
    {"header too short", [](std::vector<uint8_t>& b) { PutU32(b, FindChunk(b, "GEN8") - 4, 16); }},
    {"string count too large",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "STRG", 0), 0x10000000u); }},
    {"string offset past the end",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "STRG", 1), 0xFFFFFFF0u); }},
    {"string length past the end",
     [](std::vector<uint8_t>& b) { PutU32(b, ReadU32(b, WordOfChunk(b, "STRG", 1)), 0x7FFFFFFFu); }},
    {"code count too large",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "CODE", 0), 0xFFFFFFFFu); }},
    {"code record past the end",
     [](std::vector<uint8_t>& b) {
         PutU32(b, WordOfChunk(b, "CODE", 1), static_cast<uint32_t>(b.size() - 4));
     }},
    {"bytecode position past the end",
     [](std::vector<uint8_t>& b) { PutU32(b, ReadU32(b, WordOfChunk(b, "CODE", 1)) + 12, 0x7FFFFF00u); }},
    {"function count too large",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "FUNC", 0), 0x20000000u); }},
    {"function first use past the end",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "FUNC", 3), 0xFFFFFFF0u); }},
    {"function use not aligned",
     [](std::vector<uint8_t>& b) {
         PutU32(b, WordOfChunk(b, "FUNC", 3), ReadU32(b, WordOfChunk(b, "FUNC", 3)) + 1);
     }},
    {"function use count huge",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "FUNC", 2), 0xFFFFFFFFu); }},
    {"function chain loops on itself",
     [](std::vector<uint8_t>& b) {
         uint32_t first = ReadU32(b, WordOfChunk(b, "FUNC", 3));
         PutU32(b, first, 0); // distance 0: the next use is the same word
     }},
    {"function chain runs backwards into a patched word",
     [](std::vector<uint8_t>& b) {
         uint32_t first = ReadU32(b, WordOfChunk(b, "FUNC", 3));
         uint32_t second = first + ReadU32(b, first);
         PutU32(b, second, static_cast<uint32_t>(-(static_cast<int64_t>(second - first))));
     }},
    {"function name unknown",
     [](std::vector<uint8_t>& b) {
         uint32_t name = ReadU32(b, WordOfChunk(b, "FUNC", 1));
         b[name] = 'Q';
     }},
    {"variable global count larger than the entries",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "VARI", 0), 0x7FFFFFFFu); }},
    {"variable use past the end",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "VARI", 3 + 4), 0xFFFFFF00u); }},
    {"variable chain loops",
     [](std::vector<uint8_t>& b) {
         uint32_t first = ReadU32(b, WordOfChunk(b, "VARI", 3 + 4));
         PutU32(b, first + 4, ReadU32(b, first + 4) & 0xF0000000u);
     }},
    {"global-script list count too large",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "GLOB", 0), 0x30000000u); }},
    {"global-script list names a missing code unit",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "GLOB", 1), 77); }},
    {"game-end list names a missing code unit",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "KWEN", 1), 0xFFFFFFFFu); }},
    {"feature name past the end",
     [](std::vector<uint8_t>& b) { PutU32(b, WordOfChunk(b, "FEAT", 1), 0xFFFFFFFFu); }},
};

TEST_F(DataFileTest, DamagedFilesFailWithAMessage) {
    const std::vector<uint8_t> good = kiln::BuildDataFile(BytecodeGame());
    for (const Damage& d : kDamage) {
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        Loaded l = Load(bytes);
        EXPECT_FALSE(l.prescan && l.processed) << d.name;
        EXPECT_FALSE(l.error.empty()) << d.name;
        GameData_Shutdown();
        ScriptError_Reset();
    }
}

TEST_F(DataFileTest, EveryTruncationFailsCleanly) {
    const std::vector<uint8_t> good = kiln::BuildDataFile(BytecodeGame());
    for (size_t n = 0; n < good.size(); n += 3) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + n);
        if (n >= 8) PutU32(bytes, 4, static_cast<uint32_t>(n - 8)); // a consistent FORM length
        Loaded l = Load(bytes);
        EXPECT_FALSE(l.prescan && l.processed) << "cut at " << n;
        GameData_Shutdown();
        ScriptError_Reset();
    }
}

TEST_F(DataFileTest, ReadFileRejectsWhatIsNotADataFile) {
    uint8_t* image = nullptr;
    uint64_t size = 0;
    char msg[256];
    EXPECT_FALSE(GameData_ReadFile((TempDir() + "/missing.win").c_str(), &image, &size, msg, sizeof msg));
    EXPECT_NE(strstr(msg, "cannot open"), nullptr);
    EXPECT_FALSE(GameData_ReadFile(TempDir().c_str(), &image, &size, msg, sizeof msg));
    std::string path = WriteFile("good.win", kiln::BuildDataFile(CompiledGame()));
    ASSERT_TRUE(GameData_ReadFile(path.c_str(), &image, &size, msg, sizeof msg)) << msg;
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(image[size + i], 0) << "slack";
    image[0] = 'X'; // the image is writable and private: the file stays as it was
    GameData_FreeImage(image);
    ASSERT_TRUE(GameData_ReadFile(path.c_str(), &image, &size, msg, sizeof msg)) << msg;
    EXPECT_EQ(image[0], 'F');
    GameData_FreeImage(image);
}

TEST_F(DataFileTest, DebugSideFileRecordsAreLookedUpWithinBounds) {
    // DBGI: two map entries (code 0 -> record 1, code 1 -> record 5), two records (offsets 0, 8).
    kiln::DataFileWriter w;
    w.Chunk("DBGI", [](kiln::DataFileWriter& w) {
        w.U32(2);
        w.U32(1);
        w.U32(5);
        w.U32(2);
        w.U32(0);
        w.U32(8);
    });
    std::vector<uint8_t> bytes = w.Finish();
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size(), __FILE__, __LINE__, false));
    memcpy(image, bytes.data(), bytes.size());
    ASSERT_TRUE(DebugInfo_Load(image, bytes.size()));
    EXPECT_EQ(DebugInfo_GetForCode(0), image + 8);
    EXPECT_EQ(DebugInfo_GetForCode(1), nullptr); // record index beyond the records
    EXPECT_EQ(DebugInfo_GetForCode(2), nullptr);
    EXPECT_EQ(DebugInfo_GetForCode(-1), nullptr);

    std::vector<uint8_t> bad = bytes;
    PutU32(bad, 4, ReadU32(bad, 4) + 1); // FORM length does not match: ignored
    uint8_t* image2 = static_cast<uint8_t*>(MemAlloc(bad.size(), __FILE__, __LINE__, false));
    memcpy(image2, bad.data(), bad.size());
    EXPECT_FALSE(DebugInfo_Load(image2, bad.size()));
    MemFree(image2);

    // A record count whose sum with the map's count wraps at 32 bits (1 + 0xFFFFFFFF) is refused,
    // not taken as a table of 2^32 records beyond the chunk.
    std::vector<uint8_t> wrapped = bytes;
    PutU32(wrapped, 16, 1);           // one map entry
    PutU32(wrapped, 20, 0xFFFFFF00u); // naming a record far away
    PutU32(wrapped, 24, 0xFFFFFFFFu); // the record count
    uint8_t* image3 = static_cast<uint8_t*>(MemAlloc(wrapped.size(), __FILE__, __LINE__, false));
    memcpy(image3, wrapped.data(), wrapped.size());
    if (DebugInfo_Load(image3, wrapped.size())) {
        EXPECT_EQ(DebugInfo_GetForCode(0), nullptr);
    } else {
        MemFree(image3);
    }
}

// The builder's side file gives each code unit its line map and source text; a record or text that
// leads outside the file, or an empty record, gives none.
TEST_F(DataFileTest, DebugSideFileLineMapsAndTextsAreReadWithinTheFile) {
    kiln::GameDescription g;
    g.code = {{"a", {0, 0}, 0, 0}, {"b", {0}, 0, 0}, {"c", {0}, 0, 0}};
    g.code[0].debugText = g.code[2].debugText = 0;
    g.code[0].debugPairs = {0, 0, 4, 6};
    g.code[2].debugPairs = {0, 6};
    g.debugTexts = {"push.i 1\nexit\n"};
    const std::vector<uint8_t> good = kiln::BuildDebugFile(g);
    ASSERT_FALSE(good.empty());
    auto load = [](const std::vector<uint8_t>& bytes) {
        uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size(), __FILE__, __LINE__, false));
        memcpy(image, bytes.data(), bytes.size());
        EXPECT_TRUE(DebugInfo_Load(image, bytes.size()));
        return image;
    };
    const uint8_t* image = load(good);
    VMBuffer* map = DebugInfo_LineMapForCode(0);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->length, 16);
    int32_t pairs[4];
    memcpy(pairs, map->instructions, 16);
    EXPECT_EQ(pairs[2], 4);
    EXPECT_EQ(pairs[3], 6);
    EXPECT_EQ(DebugInfo_LineMapForCode(0), map) << "made once";
    EXPECT_EQ(DebugInfo_LineMapForCode(1), nullptr) << "a unit without lines";
    ASSERT_NE(DebugInfo_LineMapForCode(2), nullptr);
    EXPECT_STREQ(DebugInfo_SourceTextForCode(0), "push.i 1\nexit\n");
    EXPECT_EQ(DebugInfo_SourceTextForCode(2), DebugInfo_SourceTextForCode(0)) << "one text, shared";
    EXPECT_EQ(DebugInfo_SourceTextForCode(1), nullptr);
    EXPECT_EQ(DebugInfo_SourceTextForCode(3), nullptr);
    EXPECT_EQ(DebugInfo_SourceTextForCode(-1), nullptr);
    EXPECT_EQ(DebugInfo_LineMapForCode(3), nullptr);
    EXPECT_EQ(DebugInfo_GetForCode(0), image + ReadU32(good, 36));
    // DBGI's payload at 16: the count 3, three entries, the count again, then the record offsets.
    const size_t record = ReadU32(good, 36), texts = 16 + ReadU32(good, 12) + 8 + 4; // SCPT's first entry

    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
        bool map, text;
    } cases[] = {
        {"a word count past the file's end", [&](std::vector<uint8_t>& b) { PutU32(b, record, 1u << 28); },
         false, true},
        {"an empty record", [&](std::vector<uint8_t>& b) { PutU32(b, record, 0); }, false, true},
        {"a text beyond the file",
         [&](std::vector<uint8_t>& b) { PutU32(b, texts, static_cast<uint32_t>(b.size() + 8)); }, true,
         false},
        {"a text without its NUL",
         [&](std::vector<uint8_t>& b) {
             PutU32(b, texts, static_cast<uint32_t>(b.size() - 2));
             b[b.size() - 2] = b[b.size() - 1] = 'x';
         },
         true, false},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.apply(bad);
        load(bad);
        EXPECT_EQ(DebugInfo_LineMapForCode(0) != nullptr, c.map);
        EXPECT_EQ(DebugInfo_SourceTextForCode(0) != nullptr, c.text);
    }
}

// The units of one assembler file share its text: tens of thousands of units over a text of some
// megabytes each find it at once, without a search of the whole text for its end.
TEST_F(DataFileTest, ManyUnitsSharingOneLongTextFindItQuickly) {
    constexpr int32_t kUnits = 40000;
    kiln::GameDescription g;
    g.debugTexts = {std::string(8u << 20, 'x')};
    g.code.resize(kUnits);
    for (int32_t i = 0; i < kUnits; ++i) {
        g.code[static_cast<size_t>(i)].name = "u" + std::to_string(i);
        g.code[static_cast<size_t>(i)].debugText = 0;
        g.code[static_cast<size_t>(i)].debugPairs = {0, 0};
    }
    const std::vector<uint8_t> bytes = kiln::BuildDebugFile(g);
    ASSERT_FALSE(bytes.empty());
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size(), __FILE__, __LINE__, false));
    memcpy(image, bytes.data(), bytes.size());
    ASSERT_TRUE(DebugInfo_Load(image, bytes.size()));
    const char* first = DebugInfo_SourceTextForCode(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(strlen(first), 8u << 20);
    const auto start = std::chrono::steady_clock::now();
    int32_t found = 0;
    for (int32_t i = 0; i < kUnits; ++i) {
        found += DebugInfo_SourceTextForCode(i) == first;
        if ((i & 255) == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) break;
    }
    EXPECT_EQ(found, kUnits) << "out of time after " << found << " units";
}

// The instance table names creation code by two offsets into the file: an entry past the table (or a
// count larger than the chunk holds), an offset of 0, one outside the file, or a name without its NUL
// before the file's end gives no name.
TEST_F(DataFileTest, DebugSideFileInstanceNamesAreReadWithinTheFile) {
    kiln::DataFileWriter w;
    // The payload starts at file offset 16: a count of 99, five entries (16..36), three records (40..60),
    // then the text "first" at 64.
    w.Chunk("INST", [](kiln::DataFileWriter& w) {
        for (uint32_t v : {99u, 40u, 0u, 48u, 0xFFFFFFF0u, 56u, 64u, 0u, 0xFFFFu, 0u, 0u, 0u})
            w.U32(v);
        w.Bytes("first\0unended", 13);
    });
    std::vector<uint8_t> bytes = w.Finish();
    // The third record names the file's last three bytes, with no NUL after them.
    PutU32(bytes, 56, static_cast<uint32_t>(bytes.size() - 3));
    for (size_t i = bytes.size() - 3; i < bytes.size(); ++i)
        bytes[i] = 'x';
    const uint32_t entries = (ReadU32(bytes, 12) - 4) / 4;
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size(), __FILE__, __LINE__, false));
    memcpy(image, bytes.data(), bytes.size());
    ASSERT_TRUE(DebugInfo_Load(image, bytes.size()));
    uint64_t size = 0;
    EXPECT_EQ(DebugInfo_Image(&size), image);
    EXPECT_EQ(size, bytes.size());
    ASSERT_NE(DebugInfo_InstanceName(0), nullptr);
    EXPECT_STREQ(DebugInfo_InstanceName(0), "first"); // record at 40, text at 64
    EXPECT_EQ(DebugInfo_InstanceName(1), nullptr);    // an entry of 0
    EXPECT_EQ(DebugInfo_InstanceName(2), nullptr);    // a text offset beyond the file
    EXPECT_EQ(DebugInfo_InstanceName(3), nullptr);    // a record beyond the file
    EXPECT_EQ(DebugInfo_InstanceName(4), nullptr);    // a text without its NUL
    EXPECT_EQ(DebugInfo_InstanceName(entries),
              nullptr); // past what the chunk holds, though the count says 99
    EXPECT_EQ(DebugInfo_InstanceName(UINT32_MAX), nullptr);
}

} // namespace

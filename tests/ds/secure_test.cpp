/*
 * Saves script maps through the secure-save builtins, loads them back, and checks accepted and
 * refused input. The fixture points XDG_DATA_HOME and the machine id path at temporary files, so
 * each test has its own save folder and can change the machine it seems to run on. A saved file is
 * an 80-digit tag that depends on the machine id, then the map's JSON text in base64; a tag that
 * does not match makes the load return -1. Other tests use the tag functions, buffers and the JSON
 * conversion directly.
 */
#include <dirent.h>
#include <cmath>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include "ds/ds_support.h"
#include "Files/Code/Code_Base64.h"
#include "Files/Function/Zeph_MachineId.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Support/DS_SecureSave.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"

namespace {
std::string g_folder; // the save folder: XDG_DATA_HOME/Secure

class Secure : public DsTest {
  protected:
    void SetUp() override {
        DsTest::SetUp();
        char tmpl[] = "/tmp/ds_secure_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_base = tmpl;
        g_folder = m_base + "/Secure";
        ASSERT_TRUE(CreateDirectoryTree(g_folder.c_str()));
        m_savedXdg = GetEnvironmentVariableUtf8("XDG_DATA_HOME");
        setenv("XDG_DATA_HOME", m_base.c_str(), 1);
        // The variable has to be set before this reset, so that the save folder is worked out from
        // m_base and ends in the same name as g_folder.
        Paths_ResetForGameChange();
        Paths_SetGameName("Secure");
        m_savedIdPath = g_MachineIdPath;
        SetMachine("0123456789abcdef0123456789abcdef");
    }
    // Puts back process-wide state that later tests would otherwise inherit. The machine id file
    // lies beside m_base, not in it, so deleting the tree does not remove it and it needs its own
    // unlink.
    void TearDown() override {
        g_MachineIdPath = m_savedIdPath;
        unlink(m_idPath.c_str());
        // An empty optional means there was no earlier value, so the variable is removed instead
        // of being set to an empty text.
        m_savedXdg ? setenv("XDG_DATA_HOME", m_savedXdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
        Paths_ResetForGameChange();
        Buffer_FreeAll();
        EXPECT_TRUE(DeleteDirectoryTree(m_base.c_str()));
        DsTest::TearDown();
    }
    // Can be called again within a test to change machines. g_MachineIdPath borrows the characters
    // of m_idPath, so it is taken afresh after each assignment and restored before the fixture
    // dies. The temporary stream closes at the end of its statement, so the id is on disk before
    // it is read.
    void SetMachine(const char* id) {
        m_idPath = m_base + ".machine-id";
        std::ofstream(m_idPath) << id << "\n";
        g_MachineIdPath = m_idPath.c_str();
    }
    static std::string ReadFile(const std::string& name) {
        std::ifstream f(g_folder + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static void WriteFile(const std::string& name, const std::string& data) {
        std::ofstream(g_folder + "/" + name, std::ios::binary) << data;
    }
    // Lists folders as well as files and skips names that begin with a dot. The order of readdir
    // is unspecified, so callers compare against at most one name.
    static std::vector<std::string> Files() {
        std::vector<std::string> out;
        DIR* d = opendir(g_folder.c_str());
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
        return out;
    }
    // Covers a text, a fractional number and a nested list. The list goes in through
    // ds_map_add_list, which marks it as a list; a plain add would store just a number or ref.
    RValue SavedMap() {
        RValue m = Call("ds_map_create"), l = Call("ds_list_create");
        Call("ds_list_add", {l, Num(1), keep(Str("two"))});
        Call("ds_map_add", {m, keep(Str("name")), keep(Str("worm"))});
        Call("ds_map_add", {m, keep(Str("score")), Num(42.5)});
        Call("ds_map_add_list", {m, keep(Str("items")), l});
        return m;
    }

    std::string m_base;
    std::optional<std::string> m_savedXdg;
    const char* m_savedIdPath = nullptr;
    std::string m_idPath;
};

TEST_F(Secure, SavedMapLoadsOnTheSameMachine) {
    RValue m = SavedMap();
    EXPECT_EQ(NumOf(Call("ds_map_secure_save", {m, keep(Str("save.dat"))})), 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"save.dat"})); // no temporary file left behind
    RValue loaded = Call("ds_map_secure_load", {keep(Str("save.dat"))});
    ASSERT_EQ(loaded.kind, (uint32_t)KIND_REF);
    ASSERT_EQ(RefValueType(&loaded), REF_DS_MAP);
    EXPECT_EQ(TextOf(keep(Call("ds_map_find_value", {loaded, keep(Str("name"))}))), "worm");
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {loaded, keep(Str("score"))})), 42.5);
    EXPECT_TRUE(NumOf(Call("ds_map_is_list", {loaded, keep(Str("items"))})));
    RValue items = Call("ds_map_find_value", {loaded, keep(Str("items"))});
    EXPECT_EQ(NumOf(Call("ds_list_size", {items})), 2);

    // The layout: 80 lower-case hex digits, then base64 of the JSON text and its zero byte.
    std::string file = ReadFile("save.dat");
    ASSERT_GT(file.size(), 80u);
    for (size_t i = 0; i < 80; ++i)
        EXPECT_TRUE(isdigit(file[i]) || (file[i] >= 'a' && file[i] <= 'f')) << i;
    std::string b64 = file.substr(80);
    std::vector<char> json(base64_decoded_size(b64.c_str()) + 1);
    size_t n = base64_decode(b64.c_str(), json.size(), json.data(), false);
    // Also guards the index n - 1 below and rules out a text that is just the zero byte.
    ASSERT_GT(n, 1u);
    EXPECT_EQ(json[n - 1], 0);
    // Equal lengths show that the only zero byte is the last one.
    EXPECT_EQ(strlen(json.data()), n - 1);
    EXPECT_NE(std::string(json.data()).find("\"worm\""), std::string::npos);
}

TEST_F(Secure, AlteredTruncatedOrForeignFilesAreRefused) {
    RValue m = SavedMap();
    Call("ds_map_secure_save", {m, keep(Str("save.dat"))});
    const std::string good = ReadFile("save.dat");
    // The first and last digits of the tag, and digits on both sides of position 8 and at the end
    // of the first half.
    for (size_t pos : {0u, 7u, 8u, 39u, 79u}) {
        std::string bad = good;
        // The replacement always differs from the old digit and is still a hex digit, so the load
        // is refused for the tag's value and not for its form.
        bad[pos] = bad[pos] == '0' ? '1' : '0';
        WriteFile("bad.dat", bad);
        RValue r = Call("ds_map_secure_load", {keep(Str("bad.dat"))});
        // The kind matters too: a refused tag gives the number -1, while unreadable text behind a
        // good tag gives a ref with index -1, as checked below.
        EXPECT_EQ(r.kind, (uint32_t)KIND_NUMBER) << pos;
        EXPECT_EQ(r.val, -1) << pos;
    }
    WriteFile("short.dat", good.substr(0, 79));
    EXPECT_EQ(NumOf(Call("ds_map_secure_load", {keep(Str("short.dat"))})), -1);
    EXPECT_EQ(NumOf(Call("ds_map_secure_load", {keep(Str("missing.dat"))})), -1);
    // A matching tag over text that is no JSON: a map ref that names no map.
    WriteFile("junk.dat", good.substr(0, 80) + "bm90IGpzb24=");
    RValue junk = Call("ds_map_secure_load", {keep(Str("junk.dat"))});
    EXPECT_EQ(junk.kind, (uint32_t)KIND_REF);
    EXPECT_EQ(RefValueIndex(&junk), -1);
    // Another machine's file.
    SetMachine("fedcba9876543210fedcba9876543210");
    EXPECT_EQ(NumOf(Call("ds_map_secure_load", {keep(Str("save.dat"))})), -1);
}

TEST_F(Secure, NoMachineIdMeansNoFile) {
    g_MachineIdPath = "/nonexistent/machine-id";
    char* id = nullptr;
    OS_GetMachineId(&id);
    EXPECT_STREQ(id, "NOT SUPPORTED");
    MemFree(id);
    // Without an id there is no tag, and the save then writes nothing at all.
    EXPECT_EQ(DsSecureSave_DeriveKey(), nullptr);
    RValue m = SavedMap();
    Call("ds_map_secure_save", {m, keep(Str("save.dat"))});
    EXPECT_TRUE(Files().empty());
}

TEST_F(Secure, NamesOutsideTheSaveFolderAreRefused) {
    RValue m = SavedMap();
    Call("ds_map_secure_save", {m, keep(Str("slot/one.dat"))}); // folders inside the save folder are made
    EXPECT_EQ(Call("ds_map_secure_load", {keep(Str("slot/one.dat"))}).kind, (uint32_t)KIND_REF);
    // Files() also lists folders, so slot has to go before the check for an empty folder below.
    EXPECT_EQ(system(("rm -rf '" + g_folder + "/slot'").c_str()), 0);
    // A climb, an absolute path, a climb hidden behind a folder (a/.. is back in the save folder,
    // the second .. leaves it), and the parent folder itself.
    for (const char* name : {"../escape.dat", "/tmp/escape.dat", "a/../../escape.dat", ".."}) {
        Call("ds_map_secure_save", {m, keep(Str(name))});
        EXPECT_EQ(NumOf(Call("ds_map_secure_load", {keep(Str(name))})), -1) << name;
    }
    EXPECT_TRUE(Files().empty());
    EXPECT_NE(access((g_folder + "/../escape.dat").c_str(), F_OK), 0);
}

TEST_F(Secure, MachineTagIsStableAndDependsOnTheMachine) {
    char* a = DsSecureSave_DeriveKey();
    char* b = DsSecureSave_DeriveKey();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(strlen(a), 80u);
    EXPECT_STREQ(a, b);
    EXPECT_TRUE(DsSecureSave_CheckTag(a));
    // CheckTag works from the current machine, so the same text that passed above now fails.
    SetMachine("another-machine");
    EXPECT_FALSE(DsSecureSave_CheckTag(a));
    MemFree(a);
    MemFree(b);
}

TEST_F(Secure, BuffersCarryTheSameLayout) {
    const int32_t b = Buffer_Create(0, BUFFER_GROW, 1);
    RValue m = SavedMap();
    EXPECT_EQ(NumOf(Call("ds_map_secure_save_buffer", {m, Num(b)})), 0);
    // Saving moves the buffer's position past what it wrote; the load reads from the position, so
    // it must go back to the start.
    Buffer_Get(b)->Seek(0, 0);
    RValue loaded = Call("ds_map_secure_load_buffer", {Ref(0x8000001, b)});
    ASSERT_EQ(loaded.kind, (uint32_t)KIND_REF);
    EXPECT_EQ(TextOf(keep(Call("ds_map_find_value", {loaded, keep(Str("name"))}))), "worm");
    // Byte 3 lies within the 80-digit tag, so the buffer is refused just as an altered file is.
    Buffer_Get(b)->m_data[3] ^= 1;
    Buffer_Get(b)->Seek(0, 0);
    EXPECT_EQ(NumOf(Call("ds_map_secure_load_buffer", {Num(b)})), -1);
    EXPECT_EQ(NumOf(Call("ds_map_secure_load_buffer", {Num(b + 1)})), -1) << "no such buffer";
    EXPECT_EQ(NumOf(Call("ds_map_secure_save_buffer", {m, Num(b + 1)})), -1);
    EXPECT_NE(errors.Take().find("Illegal Buffer Index"), std::string::npos);
}
} // namespace

namespace {
// What the JSON text of a map carries: markers for what JSON cannot hold, nested marks both ways.
TEST_F(Secure, JsonTextKeepsMarkersAndNesting) {
    RValue m = Call("ds_map_create"), inner = Call("ds_map_create");
    Call("ds_map_add", {m, keep(Str("nan")), Num(NAN)});
    Call("ds_map_add", {m, keep(Str("inf")), Num(-INFINITY)});
    // 2^53 + 1 is the first whole number a double cannot hold. As a plain JSON number it could
    // come back as 2^53; the marker carries it as hex digits, 20000000000001.
    Call("ds_map_add", {m, keep(Str("big")), I64((1LL << 53) + 1)});
    Call("ds_map_add", {m, keep(Str("flag")), Bool(1)});
    // JSON keys are texts, so the number 7 is looked up as "7" after the round trip.
    Call("ds_map_add", {m, Num(7), keep(Str("number key"))});
    Call("ds_map_add", {inner, keep(Str("deep")), Num(3)});
    Call("ds_map_add_map", {m, keep(Str("inner")), inner});
    char* text = nullptr;
    DsMapToJsonText(RefValueIndex(&m), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("\"@@nan$$\""), std::string::npos);
    EXPECT_NE(std::string(text).find("\"@i64@20000000000001$i64$\""), std::string::npos);
    int32_t back = JsonTextToDsMap(text, -1);
    MemFree(text);
    ASSERT_GE(back, 0);
    RValue b = Num(back);
    EXPECT_TRUE(std::isnan(NumOf(Call("ds_map_find_value", {b, keep(Str("nan"))}))));
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {b, keep(Str("inf"))})), -INFINITY);
    RValue big = Call("ds_map_find_value", {b, keep(Str("big"))});
    EXPECT_EQ(big.Kind(), (uint32_t)KIND_INT64);
    EXPECT_EQ(big.v64, (1LL << 53) + 1);
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {b, keep(Str("flag"))})), 1);
    EXPECT_EQ(TextOf(keep(Call("ds_map_find_value", {b, keep(Str("7"))}))), "number key");
    ASSERT_TRUE(NumOf(Call("ds_map_is_map", {b, keep(Str("inner"))})));
    RValue in = Call("ds_map_find_value", {b, keep(Str("inner"))});
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {in, keep(Str("deep"))})), 3);
    EXPECT_EQ(JsonTextToDsMap("[1, 2]", -1), -1); // not an object
    EXPECT_EQ(JsonTextToDsMap("{ broken", -1), -1);
}
} // namespace

// Bytecode from the builder's assembler, loaded through both passes of the data-file reader in
// bytecode mode: the FUNC and VARI chains resolve the symbols, the string table feeds push.s, and the
// units run through ExecuteCode as the runner's event dispatch runs them.
#include <cstring>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Timeline/Timeline.h"
#include "builder/Builder_Objects.h"
#include "builder/Builder_Timelines.h"
#include "vm/vm_fixture.h"
#include "vm/vm_programs.h"

namespace vm_data_file_test {

const std::string kGame = std::string(vm_programs::kCounterEvents) + "exit\n";

class BytecodeDataFileTest : public VMTest {
  protected:
    void SetUp() override {
        VMTest::SetUp();
        g_CompiledMode = false;
        g_GCHeadless = true;
        g_ConsoleStdoutOff = true;
    }
    void TearDown() override {
        TimeLine_FreeAll();
        Code_FreeTable();
        GameData_Shutdown();
        g_CompiledMode = true;
        g_ConsoleStdoutOff = false;
        VMTest::TearDown();
    }

    bool LoadFile(const std::vector<uint8_t>& bytes) {
        uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size() + 128, __FILE__, __LINE__, true));
        memcpy(image, bytes.data(), bytes.size());
        GameData_SetImage(image, bytes.size());
        return GameData_PreScan(image, bytes.size()) && GameData_ProcessChunks(image, bytes.size());
    }
};

TEST_F(BytecodeDataFileTest, EventsRunFromTheLoadedFile) {
    kiln::AsmProgram program;
    std::string error;
    ASSERT_TRUE(kiln::Assemble(kGame, program, error)) << error;
    kiln::GameDescription game;
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    ASSERT_TRUE(LoadFile(kiln::BuildAssembledDataFile(game, strings))) << GameData_LastError();
    EnsureObjectWorld(); // the load made a new variable registry
    CCode* create = GetCodeByIndex(AddCode(0, 0));
    CCode* step = GetCodeByIndex(AddCode(1, 0));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(step, nullptr);
    EXPECT_STREQ(create->m_name, "kwl_Object_oCounter_Create_0");
    CInstance* self = reinterpret_cast<CInstance*>(g_GlobalObject);
    RValue result = Undef();
    ExecuteCode(self, self, create, &result);
    for (int frame = 0; frame < 5; ++frame)
        ExecuteCode(self, self, step, &result);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(Global("frames"), 5);
    EXPECT_TRUE(errors.Has("created\nframes: 3\n")) << errors.Text();
}

// A timeline moment's code unit borrows its bytecode from the data image. The unit may be freed after
// that image is gone (a load that replaces the timelines after the previous image was released, as a
// loader run over many files does): it must free only what it owns.
TEST_F(BytecodeDataFileTest, TimelineCodeFreedAfterItsImage) {
    kiln::GameDescription game;
    game.code.push_back({"kwl_Timeline_tl_0", {0x9D000000u /* exit */}, 0, 0});
    kiln::WorldDescription world;
    kiln::TimelineDesc timeline{"tl", {{0, 0}, {3, 0}}, true};
    std::vector<uint8_t> file = kiln::BuildDataFile(game, world, {timeline});
    GameData_SetChunkReader("TMLN", TimeLine_LoadChunk); // as the runner's registration installs it
    ASSERT_TRUE(LoadFile(file)) << GameData_LastError();
    ASSERT_EQ(TimeLine_Count(), 1);
    GameData_Shutdown(); // the image goes; the timeline still holds its moments' units
    ASSERT_TRUE(LoadFile(file)) << GameData_LastError();
    EXPECT_EQ(TimeLine_Count(), 1);
}

} // namespace vm_data_file_test

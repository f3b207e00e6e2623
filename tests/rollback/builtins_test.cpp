// The rollback builtins as scripts call them: which session each form of rollback_create_game makes,
// the player-count error that stops it, the refused network form, and the configuration guard.
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Math.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Functions.h"
#include "multiplayer/Rollback_Managed.h"
#include "rollback/state_fixture.h"

using namespace rollback_test;

namespace {

// Runs rollback builtins by name, the way a script would reach them, and judges them by the
// rollback globals they leave and the error text they print. SetUp registers the builtins and
// points OutputConsole at a capturing console, Call finds and invokes a routine, and Errors
// returns the captured text. The rollback session and its settings are globals, so they have to be
// cleared after each session a test makes, not just between tests.
class RollbackBuiltins : public ManagedRoom {
  protected:
    void SetUp() override {
        // Held across the registration so that the hooks in place before it are still the ones in
        // force afterwards.
        ScriptErrorHooks saved = g_ScriptErrorHooks;
        RegisterAllBuiltins();
        g_ScriptErrorHooks = saved;
        ManagedRoom::SetUp();
        savedOut = OutputConsole;
        OutputConsole = &errors;
    }
    void TearDown() override {
        // Rollback state goes first, while the room and the capturing console still exist; the
        // base class takes the room down last.
        Rollback::LeaveRollbackMode();
        Rollback::ResetRollbackGame();
        g_RandomSeedReadOnly = 0;
        OutputConsole = savedOut;
        ManagedRoom::TearDown();
    }
    // Passes instance 100001 for both instance parameters and the actual argument count; argc is
    // fetched but not compared with it. The result starts as undefined, which is what a routine
    // that sets nothing returns.
    RValue Call(const char* name, std::vector<RValue> args) {
        int32_t index = -1;
        EXPECT_TRUE(FindFunctionIndex(name, &index)) << name;
        const char* n = nullptr;
        TRoutine routine = nullptr;
        int32_t argc = 0;
        GetBuiltinFunction(index, &n, &routine, &argc);
        RValue result{};
        result.kind = KIND_UNDEFINED;
        routine(result, Inst(100001), Inst(100001), static_cast<int>(args.size()), args.data());
        return result;
    }
    static RValue Num(double d) {
        RValue v{};
        InitReal(&v, d);
        return v;
    }
    static RValue Bool(bool b) {
        RValue v{};
        InitBoolValue(&v, b);
        return v;
    }
    std::string Errors() const { return errors.Text(); }
    TErrStreamConsole errors;
    tagIConsole* savedOut = nullptr;
};

TEST_F(RollbackBuiltins, CreateGameMakesTheSessionItsArgumentsAskFor) {
    struct Case {
        std::vector<RValue> args;
        // Checked for refused calls too: (2, false) leaves type 2 with no session, and a count of
        // 5 or 0 leaves type 3.
        int32_t sessionType;
        bool session;
        const char* error; // null: none
    } cases[] = {
        {{Num(2)}, 1, true, nullptr},              // a two-player sync test
        {{Num(1), Bool(false)}, 0, true, nullptr}, // single player
        {{Num(2), Bool(false)}, 2, false, "Multiplayer rollback is only supported in the tarskpv target."},
        {{Num(5)}, 3, false, "number of players set to 5 but must be in the range 1 to 4."},
        {{Num(0)}, 3, false, "number of players set to 0 but must be in the range 1 to 4."},
    };
    for (const Case& c : cases) {
        errors.Clear();
        ScriptError_Reset();
        Call("rollback_create_game", c.args);
        EXPECT_EQ(Rollback::g_Rollback.sessionType, c.sessionType) << c.args[0].val;
        EXPECT_EQ(Rollback::g_RollbackSession != nullptr, c.session) << c.args[0].val;
        EXPECT_TRUE(ManagedObjectsActive);
        if (c.error) {
            EXPECT_NE(Errors().find(c.error), std::string::npos) << Errors();
        } else {
            EXPECT_EQ(Errors().find("ERROR"), std::string::npos) << Errors();
        }
        if (c.sessionType == 1) {
            EXPECT_EQ(Rollback::g_Rollback.playerCount, 2);
        }
        // The cases share one test, so TearDown's clean-up is repeated here; otherwise the second
        // case would start with the first one's session.
        Rollback::LeaveRollbackMode();
        Rollback::ResetRollbackGame();
        g_RandomSeedReadOnly = 0;
    }
}

TEST_F(RollbackBuiltins, DefinitionsAreClosedOnceTheGameIsCreated) {
    RValue def{};
    NewObjectValue(&def);
    AddStructMemberReal(def.pObj, "fire", 70, 0);
    Call("rollback_define_input", {def});
    ASSERT_EQ(Rollback::InputSize(), 1);
    Call("rollback_create_game", {Num(2)});
    ScriptError_Reset();
    errors.Clear();
    // The same struct now holds two members, so a late call that took effect would leave two
    // definitions instead of one.
    AddStructMemberReal(def.pObj, "jump", 32, 0);
    Call("rollback_define_input", {def});
    EXPECT_NE(Errors().find(
                  "rollback_define_input must be called before rollback_create_game and rollback_join_game."),
              std::string::npos)
        << Errors();
    EXPECT_EQ(Rollback::InputDefinitions().size(), 1u) << "the definitions stay as they were";
    RValue frame = Call("rollback_sync_on_frame", {});
    EXPECT_EQ(frame.Kind(), KIND_BOOL);
    EXPECT_EQ(frame.val, 1.0) << "a sync test accepts the skip";
}

} // namespace

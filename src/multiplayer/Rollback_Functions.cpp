/*
 * Gives game scripts their rollback functions and variables; the two Register functions at the end
 * bind each script name to its handler here. Setup calls store their choices in g_Rollback until
 * creating or joining a game locks the configuration. Creating a game then turns those choices
 * into a session in g_RollbackSession: a local sync test, a single player game or a network game.
 * Settings that may still change later are stored and also passed to the session if there is one.
 * Input and player info can be read only while g_Rollback.running is set.
 */
#include "multiplayer/Rollback_Functions.h"
#include <cstring>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Platform/MemoryManager.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Math.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Variable/Variable_Builtin.h"
#include "multiplayer/Rollback_Game.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/lib/NetworkBackend.h"

using namespace Rollback;

namespace {

std::string s_ApiHost = "api.kilnworks.invalid";
std::string s_FrontendHost = "play.kilnworks.invalid";

// Returns true when the caller has to stop because the configuration is locked. The error is
// raised here, but the callers still test the result and leave by themselves.
bool Guarded(const char* name) {
    if (!g_Rollback.configLocked) return false;
    RaiseScriptError("%s must be called before rollback_create_game and rollback_join_game.", name);
    return true;
}

void SetUndefinedResult(RValue& result) {
    result.kind = KIND_UNDEFINED;
    result.v64 = 0;
}

// Picks out the kinds that PlayerArgument reads with NumericValue; other kinds go through
// ValueToReal.
bool IsNumberKind(const RValue& v) {
    uint32_t k = v.Kind();
    return k == KIND_NUMBER || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL;
}

// Shared by creating and joining. From here on Guarded refuses the setup calls, and the random
// seed is marked read-only.
void EnterRollbackGame() {
    EnterRollbackMode();
    g_Rollback.configLocked = true;
    g_RandomSeedReadOnly = 1;
}

void F_UseManualStart(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (!Guarded("rollback_use_manual_start")) g_Rollback.manualStart = true;
}
void F_UseLateJoin(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (!Guarded("rollback_use_late_join")) g_Rollback.lateJoinAllowed = true;
}
void F_Chat(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Only session type 2, the network game, has a connection to wait for; the other types pass
    // this check at once.
    if (g_Rollback.sessionType == 2 && !g_Rollback.connected) {
        RaiseScriptError(
            "Could not call rollback_chat before fully connected to the game. Try waiting for the "
            "rollback_game_info event.");
        return;
    }
    if (argc > 0) ArgString(args, 0);
    if (argc > 1) ArgInt32(args, 1);
}
// Preferences are switched on even without an argument. A value that is given becomes the default
// record in ownPrefs, which rollback_create_game hands to the sync test or single player session.
void F_UsePlayerPrefs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (Guarded("rollback_use_player_prefs")) return;
    g_Rollback.usePrefs = true;
    if (argc > 0 && !EncodePrefs(args[0], &g_Rollback.ownPrefs))
        RaiseScriptError("Player preferences must encode into at most %d bytes.", kMaxPrefsBytes);
}
void F_SetPlayerPrefs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!g_Rollback.usePrefs)
        RaiseScriptError("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    if (g_Rollback.running) {
        RaiseScriptError("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    if (argc < 1) return;
    // Encoding goes into a local record first, so a value that does not fit leaves the stored
    // preferences as they were.
    PrefsRecord rec;
    if (!EncodePrefs(args[0], &rec)) {
        RaiseScriptError("Player preferences must encode into at most %d bytes.", kMaxPrefsBytes);
        return;
    }
    // With no session yet, or a network session that is not connected, the record waits in
    // ownPrefs. Otherwise it goes straight to the session and ownPrefs is left unchanged.
    if (!g_RollbackSession || (g_Rollback.sessionType == 2 && !g_Rollback.connected)) {
        g_Rollback.ownPrefs = rec;
        return;
    }
    if (g_RollbackSession->SetOwnPrefs(rec.data, rec.size) != Ok)
        RaiseScriptError("rollback_set_player_prefs failed to set the preferences.");
}
// The result starts as undefined and stays so when the player has no stored record. Without an
// argument the local player is meant.
void F_GetPlayerPrefs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetUndefinedResult(result);
    if (!g_Rollback.usePrefs)
        RaiseScriptError("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    int32_t player = argc > 0 ? ArgInt32(args, 0) : g_Rollback.localPlayer;
    // Until a network game is connected, the player's own preferences are answered from ownPrefs,
    // where rollback_set_player_prefs puts them in that phase. After that playerPrefs is the
    // source for everyone.
    if (g_Rollback.sessionType == 2 && !g_Rollback.connected && player == g_Rollback.localPlayer &&
        g_Rollback.ownPrefs.set) {
        DecodePrefs(g_Rollback.ownPrefs, &result);
        return;
    }
    auto it = g_Rollback.playerPrefs.find(player);
    if (it != g_Rollback.playerPrefs.end() && it->second.set) DecodePrefs(it->second, &result);
}
void F_DefinePlayer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t object = ArgInt32(args, 0);
    // Naming the object already in use is allowed even after the lock, so a repeated call can pass
    // and may still change the layer. Only a different object is refused. The test needs the old
    // value, which is why playerObject is assigned last.
    if (object != g_Rollback.playerObject && Guarded("rollback_define_player")) return;
    if (argc > 1 && args[1].Kind() == KIND_STRING) g_Rollback.playerLayer = ArgString(args, 1);
    g_Rollback.playerObject = object;
}
void F_DefineInput(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (Guarded("rollback_define_input")) return;
    // An argument that is not a struct is ignored without an error, and the inputs stay as they
    // were.
    if (argc > 0 && args[0].Kind() == KIND_STRUCT && args[0].pObj) DefineInputs(args[0].pObj);
}
void F_DefineMockInput(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (Guarded("rollback_define_mock_input")) return;
    if (argc > 1 && args[1].Kind() == KIND_STRUCT && args[1].pObj)
        DefineMockInput(Rollback::TruncToInt32(ValueToReal(&args[0])), args[1].pObj);
}
// Not guarded by the lock, so the delay can change during a game. It is stored for a network
// session created later, which takes it when its backend is built, and passed on at once to a
// session that exists.
void F_DefineInputFrameDelay(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_Rollback.frameDelay = ArgInt32(args, 0);
    if (g_RollbackSession) g_RollbackSession->SetFrameDelay(g_Rollback.frameDelay);
}
void F_DefineExtraNetworkLatency(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_Rollback.extraLatency = ArgInt32(args, 0);
    if (g_RollbackSession) g_RollbackSession->SetExtraLatency(g_Rollback.extraLatency);
}

// Allocates the session object only once; a later rollback_create_game sets up the same object
// again instead of replacing it.
void InstallSession() {
    if (!g_RollbackSession) g_RollbackSession = new RollbackSession();
}

// Enters rollback mode, reads the launch parameters and player count, picks the session type and
// then builds that session. Each branch installs the session before using it, replaces the frame
// body and makes sure the players have info records.
void F_CreateGame(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    EnterRollbackGame();
    // Self may be a struct (a method's self), which has no instance flags.
    const ZPObjectBase* selfObject = self;
    if (self && selfObject->m_kind == OBJECT_KIND_INSTANCE && !(self->flags & INST_MANAGED))
        DebugConsole->Output(
            "Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    GetLaunchParameter("game");
    GetLaunchParameter("track");
    std::string api = GetLaunchParameter("api_env"), front = GetLaunchParameter("frontend_env");
    if (!api.empty()) s_ApiHost = api;
    if (!front.empty()) s_FrontendHost = front;
    int32_t players = ArgInt32(args, 0);
    if (players < 1 || players > 4) {
        // A session for an impossible player count would size every block wrongly: stop here.
        RaiseScriptError("rollback_create_game, number of players set to %d but must be in the range 1 to 4.",
                         players);
        return;
    }
    g_Rollback.playerCount = players;
    bool local = argc < 2 || ValueToBool(&args[1]);
    // Type 1 is the local sync test, 0 single player and 2 a network game. Leaving out the second
    // argument means local: (2) gives 1, (2, false) gives 2, and (1, false) gives 0, since one
    // player needs no network.
    g_Rollback.sessionType = local ? 1 : (players == 1 ? 0 : 2);
    if (argc > 2) ArgString(args, 2);
    // Has to come before InputSize() is read below, because that size is fixed into the session
    // when it is created.
    SetDefaultInputs();
    KWSessionListener* listener = GetSessionListener();
    RollbackGameState& g = g_Rollback;
    if (g.sessionType == 1) {
        DebugConsole->Output("Starting in local synctest mode, all events will fire twice.\n");
        if (g.displayEvents)
            ShowRollbackMessage("Starting in local synctest mode, all events will fire twice.");
        InstallSession();
        g_RollbackSession->CreateSyncTest(listener, "kilnworks", players, InputSize(), g.manualStart,
                                          g.usePrefs);
        g_RollbackSession->SetRandomInput(g.randomInput);
        SetFrameBodyOverride(RollbackFrameBody);
        // The sync test and the network game are marked as running here. The single player branch
        // does not set the flag itself.
        SetRollbackRunning(true);
        g.localPlayer = 0;
        // Player 0 is the local one and the rest get the other type, with numbers counted from 1:
        // three players are added as {0, 1}, {1, 2} and {1, 3}. All of them start with the same
        // default preferences.
        for (int32_t i = 0; i < players; ++i) {
            EnsurePlayerInfo(i, i != 0);
            int32_t handle = 0;
            g_RollbackSession->AddPlayer(RollbackPlayer{i == 0 ? 0 : 1, i + 1}, &handle);
            if (g.ownPrefs.set &&
                g_RollbackSession->SetPlayerPrefs(g.ownPrefs.data, g.ownPrefs.size, i) != Ok)
                RaiseScriptError("rollback_create_game failed to set the default player preferences.");
        }
    } else if (g.sessionType == 0) {
        DebugConsole->Output("Starting in single player mode.\n");
        if (g.displayEvents) ShowRollbackMessage("Starting in single player mode.");
        InstallSession();
        g_RollbackSession->CreateSinglePlayer(listener, g.manualStart, g.usePrefs);
        SetFrameBodyOverride(RollbackFrameBody);
        g.localPlayer = 0;
        EnsurePlayerInfo(0, false);
        int32_t handle = 0;
        g_RollbackSession->AddPlayer(RollbackPlayer{0, 1}, &handle);
        if (g.ownPrefs.set && g_RollbackSession->SetOwnPrefs(g.ownPrefs.data, g.ownPrefs.size) != Ok)
            RaiseScriptError("rollback_create_game failed to set the default player preferences.");
    } else {
        // Peer-to-peer play over the runner's sockets, when the launch parameters name the peer.
        NetworkConfig config;
        std::string error;
        // Without a usable peer and player number the function stops here, before a session is
        // installed or the frame body is replaced.
        if (!ParseNetworkConfig(GetLaunchParameter("rollback_peer"), GetLaunchParameter("rollback_player"),
                                &config, &error)) {
            RaiseScriptError("Multiplayer rollback is only supported in the tarskpv target.");
            return;
        }
        DebugConsole->Output("Starting a network game as player %d.\n", config.localPlayer);
        InstallSession();
        // The backend receives the settings collected so far, which is why the delay, manual start
        // and preferences have to be chosen before this call to be part of it.
        g_RollbackSession->Install(CreateNetworkBackend(listener, players, InputSize(), g.frameDelay,
                                                        g.manualStart, g.usePrefs, config));
        SetFrameBodyOverride(RollbackFrameBody);
        SetRollbackRunning(true);
        for (int32_t i = 0; i < players; ++i)
            EnsurePlayerInfo(i, false);
    }
}
// Joining is not available here, so the result is false in every case. The call still enters
// rollback mode and locks the configuration.
void F_JoinGame(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitBoolValue(&result, 0);
    EnterRollbackGame();
    DebugConsole->Output("Warning: You can only join multiplayer games in the tarskpv target.\n");
}
void F_StartGame(RValue&, CInstance*, CInstance*, int, RValue*) {
    // Does nothing without a session or when the game already runs, so a repeated call has no
    // effect.
    if (g_RollbackSession && !g_Rollback.running) g_RollbackSession->StartGame();
}
void F_LeaveGame(RValue&, CInstance*, CInstance*, int, RValue*) {
    LeaveRollbackMode();
    RequestRollbackEnd();
}

// The player an instance reads for: the argument, or its "player_id".
int32_t PlayerArgument(CInstance* self, int argc, RValue* args, const char* builtin) {
    // An explicit argument wins over the instance's own player_id, and then the instance is not
    // looked at.
    if (argc > 0) return ArgInt32(args, 0);
    RValue* id = self ? FindStructMemberRef(self, "player_id") : nullptr;
    if (!id || id->Kind() == KIND_UNSET) {
        RaiseScriptError("Could not find player_id on this instance, you need to pass it in to %s().",
                         builtin);
        // The callers go on with the number they get, so after the error the lookup continues as
        // player 0.
        return 0;
    }
    return Rollback::TruncToInt32(IsNumberKind(*id) ? NumericValue(id) : ValueToReal(id));
}

void F_GetInput(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // Set before any check, so that the early return below leaves the script with undefined.
    SetUndefinedResult(result);
    if (!g_Rollback.running) {
        RaiseScriptError(
            "Do not read player input before the game has started. Call to rollback_get_input().");
        return;
    }
    int32_t player = PlayerArgument(self, argc, args, "rollback_get_input");
    // The second argument is true only in the sync test, session type 1.
    InitObjectValue(&result, ReadPlayerInput(player, g_Rollback.sessionType == 1));
}
void F_GetInfo(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetUndefinedResult(result);
    if (!g_Rollback.running) {
        RaiseScriptError("Do not read player info before the game has started. Call to rollback_get_info().");
        return;
    }
    int32_t player = PlayerArgument(self, argc, args, "rollback_get_info");
    RValue v;
    NewObjectValue(&v);
    ZPObjectBase* st = v.pObj;
    // The result is tied to the struct before its members are added, so an out-of-range player
    // gives an empty struct rather than undefined. In a game of 4 the valid ids are 0 to 3, and 4
    // ends this way.
    InitObjectValue(&result, st);
    if (player < 0 || player >= g_Rollback.playerCount) {
        RaiseScriptError("Info player_id %d is out of range.", player);
        return;
    }
    auto it = g_Rollback.playerInfo.find(player);
    if (it == g_Rollback.playerInfo.end()) {
        if (g_Rollback.playerCount == 1 || g_Rollback.sessionType == 1)
            AddStructMemberString(st, "player_name", ("local player " + std::to_string(player)).c_str(), 0);
        else
            RaiseScriptError("Failed to get user info for player_id %d.", player);
        AddStructMemberString(st, "player_avatar_url", "", 0);
        AddStructMemberReal(st, "player_avatar_sprite", -1, 0);
        AddStructMemberString(st, "player_type", "Guest", 0);
        AddStructMemberString(st, "player_user_id", "", 0);
        return;
    }
    const PlayerInfo& pi = it->second;
    AddStructMemberString(st, "player_name", pi.name.c_str(), 0);
    AddStructMemberString(st, "player_avatar_url", pi.avatarUrl.c_str(), 0);
    AddStructMemberReal(st, "player_avatar_sprite", pi.avatarSprite, 0);
    AddStructMemberString(st, "player_type", pi.guest ? "Guest" : "User", 0);
    AddStructMemberString(st, "player_user_id", pi.userId.c_str(), 0);
}
// The choice is stored for a sync test created later, which reads it right after its creation, and
// is also passed to a session that already exists.
void F_UseRandomInput(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_Rollback.randomInput = ArgBool(args, 0);
    if (g_RollbackSession) g_RollbackSession->SetRandomInput(g_Rollback.randomInput);
}
void F_DisplayEvents(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Calling it without an argument turns the messages on.
    g_Rollback.displayEvents = argc > 0 ? ArgBool(args, 0) : true;
}
void F_SyncOnFrame(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Without a session there is nothing to compare, and the script gets false.
    if (!g_RollbackSession) {
        InitBoolValue(&result, 0);
        return;
    }
    InitBoolValue(&result, g_RollbackSession->SyncOnFrame(0) == Ok ? 1 : 0);
}

void SetInt64(RValue* out, int64_t v) {
    out->kind = KIND_INT64;
    out->flags = 0;
    out->v64 = v;
}
// The getters share one pattern: they write the value to out and return true, with a fallback
// value where there is nothing to report.
bool GetCurrentFrame(CInstance*, int, RValue* out) {
    SetInt64(out, g_Rollback.currentFrame);
    return true;
}
bool GetConfirmedFrame(CInstance*, int, RValue* out) {
    // With no session the answer is -1, which cannot be mistaken for frame 0.
    SetInt64(out, g_RollbackSession ? g_RollbackSession->GetConfirmedFrame() : -1);
    return true;
}
bool GetEventId(CInstance*, int, RValue* out) {
    SetInt64(out, g_Rollback.eventId);
    return true;
}
bool GetEventParam(CInstance*, int, RValue* out) {
    // Outside an event that carries data the pointer is null, and the script reads undefined.
    if (g_Rollback.eventParam) {
        InitObjectValue(out, g_Rollback.eventParam);
        out->flags = 0;
    } else {
        SetUndefinedResult(*out);
    }
    return true;
}
bool GetGameRunning(CInstance*, int, RValue* out) {
    InitBoolValue(out, g_Rollback.running ? 1 : 0);
    return true;
}
bool GetApiServer(CInstance*, int, RValue* out) {
    // The launch parameter is looked up again on each read, so it applies even before a game has
    // been created; s_ApiHost is used when it is empty.
    std::string api = GetLaunchParameter("api_env");
    NewStringValue(out, ("https://" + (api.empty() ? s_ApiHost : api)).c_str());
    return true;
}

} // namespace

namespace Rollback {
// Returns the text after the first '=' of the first argument that begins with the key and contains
// an '='. So api_env=a=b yields a=b. A missing parameter and one with nothing after the '=' both
// give an empty string, so callers cannot tell them apart. The search starts at 1 because argument
// 0 is the program.
std::string GetLaunchParameter(const char* key) {
    size_t keyLength = strlen(key);
    for (int i = 1; i < CommandLine_ArgCount(); ++i) {
        char* arg = CommandLine_ArgCopy(i);
        if (!arg) continue;
        // The copy belongs to this function and is released right away; the text has to be taken
        // over first, because arg must not be used after MemFree.
        std::string text = arg;
        MemFree(arg);
        size_t eq = text.find('=');
        if (text.compare(0, keyLength, key) == 0 && eq != std::string::npos) return text.substr(eq + 1);
    }
    return {};
}
} // namespace Rollback

// The strings are the names that scripts call. The error messages above spell the same names by
// hand, so renaming a function here means changing its messages too.
void RegisterRollbackFunctions() {
    AddBuiltinFunction("rollback_use_manual_start", F_UseManualStart, 0, true);
    AddBuiltinFunction("rollback_use_late_join", F_UseLateJoin, 0, true);
    AddBuiltinFunction("rollback_chat", F_Chat, 2, true);
    AddBuiltinFunction("rollback_use_player_prefs", F_UsePlayerPrefs, 1, true);
    AddBuiltinFunction("rollback_set_player_prefs", F_SetPlayerPrefs, 1, true);
    AddBuiltinFunction("rollback_get_player_prefs", F_GetPlayerPrefs, 1, true);
    AddBuiltinFunction("rollback_define_player", F_DefinePlayer, 1, true);
    AddBuiltinFunction("rollback_define_input", F_DefineInput, 1, true);
    AddBuiltinFunction("rollback_define_mock_input", F_DefineMockInput, 1, true);
    AddBuiltinFunction("rollback_define_input_frame_delay", F_DefineInputFrameDelay, 1, true);
    AddBuiltinFunction("rollback_define_extra_network_latency", F_DefineExtraNetworkLatency, 1, true);
    AddBuiltinFunction("rollback_create_game", F_CreateGame, 1, true);
    AddBuiltinFunction("rollback_join_game", F_JoinGame, 1, true);
    AddBuiltinFunction("rollback_start_game", F_StartGame, 1, true);
    AddBuiltinFunction("rollback_leave_game", F_LeaveGame, 1, true);
    AddBuiltinFunction("rollback_get_input", F_GetInput, 1, true);
    AddBuiltinFunction("rollback_get_info", F_GetInfo, 1, true);
    AddBuiltinFunction("rollback_use_random_input", F_UseRandomInput, 1, true);
    AddBuiltinFunction("rollback_display_events", F_DisplayEvents, 1, true);
    AddBuiltinFunction("rollback_sync_on_frame", F_SyncOnFrame, 1, true);
}

// Only a getter is given for each name, and nothing is cached here: the value is worked out
// whenever a script reads the variable.
void RegisterRollbackVariables() {
    RegisterBuiltinVariable("rollback_current_frame", GetCurrentFrame, nullptr, false);
    RegisterBuiltinVariable("rollback_confirmed_frame", GetConfirmedFrame, nullptr, false);
    RegisterBuiltinVariable("rollback_event_id", GetEventId, nullptr, false);
    RegisterBuiltinVariable("rollback_event_param", GetEventParam, nullptr, false);
    RegisterBuiltinVariable("rollback_game_running", GetGameRunning, nullptr, false);
    RegisterBuiltinVariable("rollback_api_server", GetApiServer, nullptr, false);
}

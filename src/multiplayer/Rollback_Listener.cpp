/*
 * Connects the rollback session to the running game. A saved state is one byte block in a fixed
 * order: frame number, room index, managed instances, previous input block, random record. Saving,
 * loading, checksum and summary all depend on that order. The instance ids travel beside the block
 * in a second buffer. Session events arrive in OnEvent, which changes g_Rollback as the event
 * requires and usually raises a script event with a struct that describes it.
 */
#include "multiplayer/Rollback_Listener.h"
#include <zlib.h>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/Timing.h"
#include "multiplayer/Rollback_Game.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_State.h"

namespace Rollback {

namespace {
KWSessionListener s_Listener;

// Allocates with malloc because FreeBuffer releases with free. An empty input still gets one byte,
// so a null result means that memory ran out and not that there was nothing to copy.
uint8_t* CopyOut(const uint8_t* bytes, size_t n) {
    auto* out = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (out && n) memcpy(out, bytes, n);
    return out;
}

// The id and the parameter are shared state that belongs to the event, so both are set before
// PerformEventAll runs the handlers. Callers finish filling the struct before they come here.
void SendEvent(int32_t code, ZPObjectBase* param) {
    g_Rollback.eventId = code;
    SetEventParam(param);
    PerformEventAll(EVENT_OTHER, 78);
}

ZPObjectBase* NewStruct() {
    RValue v;
    NewObjectValue(&v);
    return v.pObj;
}
} // namespace

KWSessionListener* GetSessionListener() {
    return &s_Listener;
}

void ShowRollbackMessage(const char*, ...) {
    // This platform shows rollback messages nowhere.
}

// Builds the state in the reused buffer and hands out separate copies, so the next save cannot
// change an earlier one. The id buffer begins with its count: two instances give three numbers, 12
// bytes. The outputs are set only when the instances could be saved.
bool KWSessionListener::SaveState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idSize) {
    // One buffer for every save: it keeps its capacity, so a save of the same size allocates once.
    static std::vector<uint8_t> bytes;
    bytes.clear();
    ByteWriter w(bytes);
    w.U64(static_cast<uint64_t>(g_Rollback.currentFrame));
    w.S32(g_CurrentRoomIndex);
    size_t start = w.Position();
    std::vector<int32_t> list;
    int32_t count = 0;
    if (!Rollback_SaveInstances(w, list, &count)) return false;
    if (g_RollbackSession) {
        g_RollbackSession->stateInstanceBytes = static_cast<int32_t>(w.Position() - start);
        g_RollbackSession->stateInstanceCount = count;
    }
    const std::vector<uint8_t>& prev = PreviousInputBlock();
    w.Raw(prev.data(), prev.size());
    RandomState random;
    RandomSaveState(&random);
    static_assert(sizeof(RandomState) == 72, "the random record is 72 bytes");
    w.Raw(&random, sizeof random);
    *state = CopyOut(bytes.data(), bytes.size());
    *size = static_cast<int32_t>(bytes.size());
    *ids = CopyOut(reinterpret_cast<const uint8_t*>(list.data()), list.size() * 4);
    *idSize = static_cast<int32_t>(list.size() * 4);
    return true;
}

// Restores in the order SaveState wrote. With an id list, instances that still live are updated in
// place; without one, the saved room is entered if it differs, the managed instances are removed
// and new ones are made. A false result can come after part of the game has already changed.
bool KWSessionListener::LoadState(const uint8_t* state, int32_t size, const uint8_t* ids, int32_t idSize) {
    ByteReader r(state, size > 0 ? static_cast<size_t>(size) : 0);
    uint64_t frame = r.U64();
    int32_t room = r.S32();
    if (!r.ok()) return false;
    // The frame is set before the instances are loaded because Rollback_LoadInstances compares
    // destroy frames with the rollback frame to decide which instances are already gone.
    g_Rollback.currentFrame = static_cast<int64_t>(frame);
    SetRollbackFrame(static_cast<int32_t>(frame));
    std::vector<int32_t> list;
    const int32_t* idList = nullptr;
    int32_t idCount = 0;
    if (ids && idSize >= 4) {
        int32_t n = 0;
        memcpy(&n, ids, 4);
        // The product is taken in 64 bits so that a huge count cannot wrap and pass. Three ids
        // need 3 * 4 + 4 = 16 bytes, so an idSize of 12 is refused.
        if (n < 0 || static_cast<int64_t>(n) * 4 + 4 > idSize) return false;
        list.resize(static_cast<size_t>(n));
        if (n) memcpy(list.data(), ids + 4, static_cast<size_t>(n) * 4);
        idList = list.data();
        idCount = n;
        if (!idList) idList = &idCount; // an empty list is still a list
    } else {
        if (room != g_CurrentRoomIndex && Room_Exists(room)) Run_RoomSwitch(room);
        if (Run_CurrentRoom) Run_CurrentRoom->RemoveManagedInstances();
    }
    if (!Rollback_LoadInstances(r, idList, idCount)) return false;
    // The input block is saved without a length. As many bytes are read as the current block
    // holds, so the input buffers must have the size they had when the state was saved.
    std::vector<uint8_t>& prev = PreviousInputBlock();
    if (!r.Raw(prev.data(), prev.size())) return false;
    RandomState random;
    if (!r.Raw(&random, sizeof random)) return false;
    RandomRestoreState(&random);
    return true;
}

namespace {
// Works through a 16384-byte chunk until zlib reports the end: 40000 bytes of output take rounds
// of 16384, 16384 and 7232. Any other ending, such as compressed data that stops early, is a
// failure, as is an empty result; the outputs then stay null and 0.
bool Zlib(bool compress, const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    std::vector<uint8_t> result;
    z_stream z{};
    if ((compress ? deflateInit(&z, Z_DEFAULT_COMPRESSION) : inflateInit(&z)) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(bytes);
    z.avail_in = size;
    uint8_t chunk[16384];
    int rc = Z_OK;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = compress ? deflate(&z, Z_FINISH) : inflate(&z, Z_NO_FLUSH);
        result.insert(result.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (rc == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
    compress ? deflateEnd(&z) : inflateEnd(&z);
    if (rc != Z_STREAM_END || result.empty()) return false;
    *out = CopyOut(result.data(), result.size());
    *outSize = static_cast<uint32_t>(result.size());
    return true;
}
} // namespace

bool KWSessionListener::CompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) {
    return Zlib(true, bytes, size, out, outSize);
}
bool KWSessionListener::DecompressState(const uint8_t* bytes, uint32_t size, uint8_t** out,
                                        uint32_t* outSize) {
    return Zlib(false, bytes, size, out, outSize);
}

// Prints the summary and then the bytes as hex, 32 to a line, so 70 bytes give lines of 32, 32 and
// 6. The file name is not used, and the result is always false.
bool KWSessionListener::LogState(const char*, const uint8_t* state, int32_t size) {
    DebugConsole->Output("--------------------------\n");
    PrintStateSummary(state, size);
    DebugConsole->Output("\n");
    std::string line;
    char hex[8];
    for (int32_t i = 0; i < size; ++i) {
        snprintf(hex, sizeof hex, "%02x ", state[i]);
        line += hex;
        if ((i + 1) % 32 == 0) {
            DebugConsole->Output("%s\n", line.c_str());
            line.clear();
        }
    }
    DebugConsole->Output("%s\n--------------------------\n", line.c_str());
    return false;
}

bool KWSessionListener::CompareStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                                      int32_t secondSize) {
    rollback_state_diff(first, firstSize, second, secondSize);
    return true;
}

uint8_t* KWSessionListener::AllocateBuffer(uint32_t size) {
    return static_cast<uint8_t*>(malloc(size ? size : 1));
}
void KWSessionListener::FreeBuffer(uint8_t* memory) {
    free(memory);
}

bool KWSessionListener::AdvanceFrame() {
    return AdvanceRollbackFrame();
}

// Once the game runs, nothing is waited for. Before that, one player without info or without an
// existing avatar sprite makes the answer false; with no players in the map it is true.
bool KWSessionListener::AvatarsReady() {
    if (g_Rollback.running) return true;
    for (auto& [player, id] : g_Rollback.playerInstances) {
        auto it = g_Rollback.playerInfo.find(player);
        if (it == g_Rollback.playerInfo.end() || !Sprite_Exists(it->second.avatarSprite)) return false;
    }
    return true;
}

// Reads the state into detached instances, drops player_local from them and writes them again
// before summing. The 12 bytes of frame and room in front, and the input and random bytes behind,
// are taken over unchanged. A state whose instances cannot be read is summed as it stands.
uint32_t KWSessionListener::SharedChecksum(const uint8_t* state, int32_t size) {
    ByteReader r(state, size > 0 ? static_cast<size_t>(size) : 0);
    r.U64();
    r.S32();
    std::vector<CInstance*> list;
    if (!r.ok() || !Rollback_ReadInstances(r, list)) {
        Rollback_FreeReadInstances(list);
        return StateChecksum(state, size);
    }
    const int32_t local = Variable_FindId("player_local");
    for (CInstance* i : list)
        if (RValue* v = local >= 0 ? i->FindMember(local) : nullptr) {
            // WriteMembers passes over unset cells, so the member then disappears from the
            // rewritten bytes altogether, name included. Freeing first releases whatever the cell
            // held.
            FreeValue(v);
            InitUnsetValue(v);
        }
    std::vector<uint8_t> bytes(state, state + 12);
    ByteWriter w(bytes);
    Rollback_WriteInstances(w, list);
    w.Raw(state + r.Position(), static_cast<size_t>(size) - r.Position());
    Rollback_FreeReadInstances(list);
    return StateChecksum(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Walks a state in saved order without loading it. The instances are detached copies, which have
// to be freed on the failure path as well. As in LoadState, the current input block gives the
// length of the input part.
void PrintStateSummary(const uint8_t* state, int32_t size) {
    ByteReader r(state, size > 0 ? static_cast<size_t>(size) : 0);
    uint64_t frame = r.U64();
    int32_t room = r.S32();
    DebugConsole->Output("** state summary **\n");
    DebugConsole->Output("current frame: %d, current room: %d\n", static_cast<int32_t>(frame), room);
    DebugConsole->Output("size: %d bytes\n\n", size);
    std::vector<CInstance*> list;
    if (!Rollback_ReadInstances(r, list)) {
        Rollback_FreeReadInstances(list);
        return;
    }
    DebugConsole->Output("number of instances: %d\n", static_cast<int32_t>(list.size()));
    for (CInstance* i : list) {
        const char* name = Instance_ObjectName(i);
        DebugConsole->Output("- %s, x: %4f, y: %4f\n", name ? name : "<undefined>", i->x, i->y);
    }
    DebugConsole->Output("\n");
    std::vector<uint8_t> prev(PreviousInputBlock().size());
    r.Raw(prev.data(), prev.size());
    std::string line;
    char hex[16];
    for (uint8_t b : prev) {
        snprintf(hex, sizeof hex, "%02x ", b);
        line += hex;
    }
    DebugConsole->Output("\ninput data:\n%s\n", line.c_str());
    RandomState random{};
    r.Raw(&random, sizeof random);
    DebugConsole->Output("random state:\n");
    DebugConsole->Output("seed: %d\n", random.seed);
    DebugConsole->Output("index: %d\n", static_cast<int32_t>(random.index));
    line.clear();
    for (uint32_t w : random.words) {
        snprintf(hex, sizeof hex, "%04x ", w);
        line += hex;
    }
    DebugConsole->Output("state: %s\n", line.c_str());
    Rollback_FreeReadInstances(list);
}

// What a, b and c mean depends on the code: a is a player index in the player events but a number
// of frames in TimeSync. The result is false only for preferences that do not decode, and codes
// without a case are ignored.
bool KWSessionListener::OnEvent(const SessionEvent& e) {
    RollbackGameState& g = g_Rollback;
    auto end = [&] { RequestRollbackEnd(); };
    switch (e.code) {
    case ConnectedToPlayer: {
        DebugConsole->Output("Connected to player %d.\n", e.a);
        g.playerInstances[e.a] = -1;
        ZPObjectBase* p = NewStruct();
        AddStructMemberReal(p, "player_id", e.a, 0);
        SendEvent(e.code, p);
        break;
    }
    case SynchronizingWithPlayer: {
        // Printed at count 1 only, where the integer division gives the share of one step: a total
        // of 5 prints 20%. The zero test keeps the division valid.
        if (e.b == 1 && e.c != 0)
            DebugConsole->Output("Synchronizing with player %d, progress: %d%%\n", e.a, 100 / e.c);
        ZPObjectBase* p = NewStruct();
        AddStructMemberReal(p, "player_id", e.a, 0);
        AddStructMemberReal(p, "count", e.b, 0);
        AddStructMemberReal(p, "total", e.c, 0);
        SendEvent(e.code, p);
        break;
    }
    case SynchronizedWithPlayer: {
        DebugConsole->Output("Synchronized with player %d.\n", e.a);
        ZPObjectBase* p = NewStruct();
        AddStructMemberReal(p, "player_id", e.a, 0);
        SendEvent(e.code, p);
        break;
    }
    case Running: {
        DebugConsole->Output("Game is running! You are player %u.\n", static_cast<uint32_t>(g.localPlayer));
        if (!g.lateJoin) g.playerInstances[g.localPlayer] = -1;
        if (g.sessionType == 1 || g.sessionType == 2)
            for (int32_t i = 0; i < g.playerCount; ++i)
                g.playerInstances[i] = -1;
        if (g.sessionType != 2 || !g.connected) SetupInputBuffers(g.playerCount);
        g.running = true;
        SetRollbackFrame(static_cast<int32_t>(g.currentFrame));
        // A late joiner keeps the frame number from PlayerAssigned and goes no further. Otherwise
        // the game starts from g.seed with image_index at 0 on the managed instances, so that the
        // machines begin alike.
        if (g.lateJoin) break;
        RandomSeed(g.seed);
        std::vector<CInstance*> live;
        SelectManagedInstances(live);
        for (CInstance* i : live)
            i->image_index = 0;
        break;
    }
    case DisconnectedFromPlayer: {
        DebugConsole->Output("Disconnected from player %u.\n", static_cast<uint32_t>(e.a));
        auto it = g.playerInstances.find(e.a);
        if (it != g.playerInstances.end()) {
            // An entry of -1 means that the player has no instance yet. The map entry is erased
            // before the script event is sent, so handlers find the player already removed.
            if (it->second != -1)
                if (CInstance* i = FindInstanceById(it->second))
                    DestroyInstancesOfTarget(i, i, -1, true, false);
            g.playerInstances.erase(it);
        }
        SetPlayerStatus(e.a, "DISCONNECTED");
        ZPObjectBase* p = NewStruct();
        AddStructMemberReal(p, "player_id", e.a, 0);
        SendEvent(e.code, p);
        break;
    }
    case TimeSync: {
        // Turns e.a frames into a waiting time: 3 frames at a rate of 60 give 3 * 1000000 / 60 =
        // 50000 microseconds. A rate of zero or less is replaced by 60, which avoids dividing by
        // zero.
        double rate = g_FrameRateTimer.GetFrameRate();
        if (rate <= 0) rate = 60;
        g_RollbackWaitUntil = GetTimeMicros() + static_cast<int64_t>(e.a * 1000000.0 / rate);
        break;
    }
    case ConnectionInterrupted: {
        DebugConsole->Output("Connection to player %u interrupted, timeout: %d\n", static_cast<uint32_t>(e.a),
                             e.b);
        SetPlayerStatus(e.a, "INTERRUPTED");
        ZPObjectBase* p = NewStruct();
        AddStructMemberReal(p, "player_id", e.a, 0);
        AddStructMemberReal(p, "timeout", e.b, 0);
        SendEvent(e.code, p);
        break;
    }
    case ConnectionResumed: {
        DebugConsole->Output("Connection to player %u resumed.\n", static_cast<uint32_t>(e.a));
        SetPlayerStatus(e.a, "RESUMED");
        ZPObjectBase* p = NewStruct();
        AddStructMemberReal(p, "player_id", e.a, 0);
        SendEvent(e.code, p);
        break;
    }
    case GameFull:
        DebugConsole->Output("Game is full!\n");
        end();
        SendEvent(e.code, NewStruct());
        break;
    case PlayerAssigned: {
        DebugConsole->Output("Server says you are player %d of total %d players.\n", e.a, e.b);
        RandomSeed(g.seed);
        g.currentFrame = 0;
        // Zero or more in e.c is the frame at which a running game is joined; a negative value
        // means a normal start at frame 0.
        if (e.c >= 0) {
            g.lateJoin = true;
            g.currentFrame = e.c;
        }
        g.localPlayer = e.a;
        g.playerCount = e.b;
        g.connected = true;
        if (g_RollbackSession) {
            g_RollbackSession->SetFrameDelay(g.frameDelay);
            g_RollbackSession->SetExtraLatency(g.extraLatency);
            if (g.usePrefs && g.ownPrefs.set)
                g_RollbackSession->SetOwnPrefs(g.ownPrefs.data, g.ownPrefs.size);
        }
        SetupInputBuffers(g.playerCount);
        ZPObjectBase* p = NewStruct();
        AddStructMemberReal(p, "player_id", e.a, 0);
        AddStructMemberReal(p, "num_players", e.b, 0);
        SendEvent(e.code, p);
        break;
    }
    case ClientVersionUnsupported:
        DebugConsole->Output("Client version unsupported\n");
        end();
        SendEvent(e.code, NewStruct());
        break;
    case ProtocolUnsupported:
    case GameEnded: {
        char reason[kChatBytes];
        snprintf(reason, sizeof reason, "%s", e.text);
        if (e.code == ProtocolUnsupported) {
            DebugConsole->Output("Unsupported protocol version. Error: %s\n", reason);
        } else {
            DebugConsole->Output("The game has ended. Error: %s\n", reason);
            LeaveRollbackMode();
        }
        ShowRollbackMessage("%s", reason);
        end();
        SendEvent(e.code, NewStruct());
        break;
    }
    case Chat: {
        char text[kChatBytes];
        snprintf(text, sizeof text, "%s", e.text);
        if (e.b == -1)
            DebugConsole->Output("Received chat message from player %d to everyone: \"%s\".\n", e.a, text);
        else
            DebugConsole->Output("Received chat message from player %d to %d: \"%s\".\n", e.a, e.b, text);
        ZPObjectBase* p = NewStruct();
        AddStructMemberString(p, "message", text, 0);
        AddStructMemberReal(p, "from", e.a, 0);
        AddStructMemberReal(p, "to", e.b, 0);
        SendEvent(e.code, p);
        break;
    }
    case PlayerPrefs: {
        PrefsRecord rec;
        // The length is held between 0 and kMaxPrefsBytes before the copy, so neither a negative
        // nor an oversized e.b can overrun rec.data. Decoding comes before storing, so a record
        // that fails leaves playerPrefs as it was.
        rec.size = static_cast<uint32_t>(e.b < 0 ? 0 : (e.b > kMaxPrefsBytes ? kMaxPrefsBytes : e.b));
        rec.set = true;
        memcpy(rec.data, e.data, rec.size);
        RValue value;
        // Another player's bytes that do not decode are refused (the backend drops that link);
        // nothing is kept and the game sees no event.
        if (!DecodePrefs(rec, &value, e.a != g.localPlayer)) {
            DebugConsole->Output("The preferences of player %d could not be read: they are ignored.\n", e.a);
            return false;
        }
        DebugConsole->Output("Preferences set for player %d.\n", e.a);
        g.playerPrefs[e.a] = rec;
        ZPObjectBase* p = NewStruct();
        AddStructMemberValue(p, "preferences", &value, 0);
        FreeValue(&value);
        AddStructMemberReal(p, "player_id", e.a, 0);
        SendEvent(e.code, p);
        break;
    }
    case LatencyTooHigh:
        DebugConsole->Output("Latency too high, not allowed to join game.\n");
        end();
        SendEvent(e.code, NewStruct());
        break;
    case PlayerJoined: {
        DebugConsole->Output("Player %d joined the game.\n", e.a);
        // When no layer name was given for players, the layer called Instances is used. Having no
        // room or no such layer is a script error.
        const char* name = g.playerLayer.empty() ? "Instances" : g.playerLayer.c_str();
        CLayer* layer = Run_CurrentRoom ? Layer_FindByName(Run_CurrentRoom, name) : nullptr;
        if (layer)
            CreatePlayerObject(layer, e.a);
        else
            RaiseScriptError("Could not get the layer to create players. You should pass layer name to the "
                             "rollback_define_player function or create Instances layer.");
        SendEvent(e.code, NewStruct());
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace Rollback

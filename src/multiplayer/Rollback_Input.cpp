/*
 * Turns the game's input definitions into a bit-packed record per player and back into a struct
 * for scripts, and creates the player instances. DefineInputs or SetDefaultInputs fixes the list
 * and the record size, and SetupInputBuffers must follow to size the buffers. Each frame
 * GatherLocalInput packs the local devices, the session fills the block for all players,
 * Rollback_AdvanceInputBlocks splits it per player, and ReadPlayerInput unpacks one slot. Packing
 * and unpacking must walk the same sorted list with the same widths, because the record holds bare
 * bits with no labels.
 */
#include "multiplayer/Rollback_Input.h"
#include <algorithm>
#include <map>
#include <set>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Table.h"
#include "multiplayer/Rollback_Game.h"

namespace Rollback {

namespace {
std::vector<InputDefinition> s_Definitions;
// Per player, read only by ReadPlayerInput in a sync test; these constants take no space in the
// record.
std::map<int32_t, std::vector<InputDefinition>> s_Mock;
int32_t s_InputSize = 0;
int32_t s_SlotCount = 0;
std::vector<uint8_t> s_Local;
std::vector<std::vector<uint8_t>> s_Current, s_Previous;
// Both blocks hold the slots end to end: with a 2-byte record, player 1 occupies bytes 2 and 3.
std::vector<uint8_t> s_PreviousBlock, s_SyncBlock;

void Resize(std::vector<uint8_t>& v, size_t n) {
    // A buffer that already has the wanted size keeps its bytes; otherwise it is refilled with
    // zeros.
    if (v.size() != n) v.assign(n, 0);
}

bool IsGamepadButton(int32_t c) {
    // The gap at 0x8007 and 0x8008 is deliberate in the layout: those two are packed as 8-bit
    // analogue values, not as a pressed bit.
    return (c >= 0x8001 && c <= 0x8006) || (c >= 0x8009 && c <= 0x8010);
}

GamepadDevice* Pad() {
    // Only the gamepad in slot 0 is read, and callers must handle null when there is none.
    return Gamepad_Count() > 0 ? Gamepad_Get(0) : nullptr;
}
float PadButton(int32_t c) {
    GamepadDevice* d = Pad();
    if (!d) return 0;
    int32_t i = Gamepad_GetButtonValue(0, c);
    // A constant the device does not map, or one beyond its button list, reads as released.
    return i >= 0 && static_cast<size_t>(i) < d->buttons.size() ? d->buttons[static_cast<size_t>(i)] : 0.0f;
}
float PadPreviousButton(int32_t c) {
    GamepadDevice* d = Pad();
    if (!d) return 0;
    int32_t i = Gamepad_GetButtonValue(0, c);
    return i >= 0 && static_cast<size_t>(i) < d->previousButtons.size()
               ? d->previousButtons[static_cast<size_t>(i)]
               : 0.0f;
}
float PadAxis(int32_t c) {
    GamepadDevice* d = Pad();
    if (!d) return 0;
    int32_t i = Gamepad_MapAxisConstant(0, c);
    float v = i >= 0 && static_cast<size_t>(i) < d->axes.size() ? d->axes[static_cast<size_t>(i)] : 0.0f;
    // The clamp keeps the packed axis value within 0 to 500, which its 9 bits can hold.
    return std::clamp(v, -1.0f, 1.0f);
}
void RoomMouse(int32_t* x, int32_t* y) {
    IO_WindowToRoom(g_InputState.windowMouseX, g_InputState.windowMouseY, x, y);
}
} // namespace

// The single source of field widths for sizing, packing and unpacking. A width must hold the
// largest value GatherLocalInput writes: 250 fits 8 bits (up to 255), 500 fits 9 (up to 511), and
// 14 bits reach 16383. Changing a width changes the layout of every field after it.
int32_t InputConstantWidth(int32_t c) {
    if (c == 0x8007 || c == 0x8008) return 8;
    if (c >= 0x8011 && c <= 0x8014) return 9;
    if (c == 0xA000 || c == 0xA001) return 32;
    if (c == 0xA002 || c == 0xA003) return 14;
    return 1;
}

void PackBits(uint8_t* block, int32_t* bit, int32_t width, uint32_t value) {
    // Writes the value's highest bit first, filling each byte from its lowest bit. Value 6 (binary
    // 110) with width 3 at bit 0 sets bits 0 and 1, so the byte becomes 3. Bits are only ever set,
    // so the block must be zeroed beforehand.
    for (int32_t k = width - 1; k >= 0; --k, ++*bit)
        if ((value >> k) & 1u) block[*bit / 8] |= static_cast<uint8_t>(1u << (*bit % 8));
}

uint32_t UnpackBits(const uint8_t* block, int32_t* bit, int32_t width) {
    uint32_t v = 0;
    // The mirror of PackBits: the first bit read becomes the highest. A byte of 3 read with width
    // 3 gives 1, 3, then 6. The cursor is left on the next field.
    for (int32_t k = 0; k < width; ++k, ++*bit)
        v = (v << 1) | ((block[*bit / 8] >> (*bit % 8)) & 1u);
    return v;
}

// Builds the new list aside and replaces the current one only at the end, so an empty or oversized
// definition returns false with the old list and size intact. A member may be one number or an
// array of numbers, where each array entry becomes its own field under the same label.
bool DefineInputs(ZPObjectBase* st) {
    if (!st || !st->m_varMap) {
        RaiseScriptError("Empty input definition.");
        return false;
    }
    std::vector<InputDefinition> list;
    std::set<int32_t> seen;
    int32_t bits = 0;
    VariableMap* m = st->m_varMap;
    for (int32_t b = 0; b < m->capacity; ++b) {
        const VariableMapBucket& e = m->buckets[b];
        // Unused buckets and unset variables carry no definition.
        if (e.hash <= 0 || !e.cell || e.cell->Kind() == KIND_UNSET) continue;
        const char* label = Variable_GetName(e.key);
        std::vector<int32_t> constants;
        const RValue& v = *e.cell;
        bool good = true;
        if (v.Kind() == KIND_NUMBER || v.Kind() == KIND_INT32 || v.Kind() == KIND_INT64 ||
            v.Kind() == KIND_BOOL) {
            constants.push_back(ValueToInt32(&v));
        } else if (v.Kind() == KIND_ARRAY && v.pArray) {
            for (int32_t i = 0; i < v.pArray->length; ++i) {
                const RValue& item = v.pArray->pItems[i];
                if (item.Kind() == KIND_NUMBER || item.Kind() == KIND_INT32 || item.Kind() == KIND_INT64)
                    constants.push_back(ValueToInt32(&item));
                else
                    good = false;
            }
        } else {
            good = false;
        }
        if (!good)
            RaiseScriptError("Input definition with label %s is not a real value or array of reals.", label);
        for (int32_t c : constants) {
            // The set spans all labels, so a constant counts as repeated even when it appears
            // under two different ones.
            if (!seen.insert(c).second)
                RaiseScriptError("Input definition contains constant %d twice which is not allowed.", c);
            // The running total in bits is rounded up to whole bytes later: twelve 1-bit keys and
            // one 9-bit axis make 21 bits, so 3 bytes.
            bits += InputConstantWidth(c);
            DebugConsole->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label,
                                 c, bits);
            list.push_back({label ? label : "", c});
        }
    }
    // A frame's input record holds 30 bytes per player: a larger definition is refused whole.
    if ((bits + 7) / 8 > kMaxInputBytes) {
        RaiseScriptError("Input definition needs %d bytes, more than the %d a player's input can hold.",
                         (bits + 7) / 8, kMaxInputBytes);
        return false;
    }
    // Map buckets come in hash order. Sorting by constant makes the bit layout depend on the
    // constants used rather than on that order.
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.constant < b.constant; });
    s_Definitions = std::move(list);
    s_InputSize = (bits + 7) / 8;
    return true;
}

// Replaces the player's whole mock list. The list is neither sorted nor limited in size, as it is
// never packed into the record.
void DefineMockInput(int32_t player, ZPObjectBase* st) {
    if (!st || !st->m_varMap) {
        RaiseScriptError("Empty mock input definition for player_id %d.", player);
        return;
    }
    std::vector<InputDefinition> list;
    VariableMap* m = st->m_varMap;
    for (int32_t b = 0; b < m->capacity; ++b) {
        const VariableMapBucket& e = m->buckets[b];
        if (e.hash <= 0 || !e.cell || e.cell->Kind() == KIND_UNSET) continue;
        const char* label = Variable_GetName(e.key);
        const RValue& v = *e.cell;
        if (v.Kind() != KIND_NUMBER) RaiseScriptError("Mock definition contains non-real value.");
        int32_t c = TruncToInt32(ValueToReal(&v));
        DebugConsole->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n",
                             label, c, player);
        list.push_back({label ? label : "", c});
    }
    s_Mock[player] = std::move(list);
}

void SetDefaultInputs() {
    // Definitions made by the game take precedence, and calling this again changes nothing.
    if (!s_Definitions.empty()) return;
    static const InputDefinition kDefaults[] = {{"w", 87},  {"a", 65},    {"s", 83},    {"d", 68},
                                                {"z", 90},  {"x", 88},    {"c", 67},    {"space", 32},
                                                {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
    s_Definitions.assign(std::begin(kDefaults), std::end(kDefaults));
    std::stable_sort(s_Definitions.begin(), s_Definitions.end(),
                     [](auto& a, auto& b) { return a.constant < b.constant; });
    // Each default is a key of one bit, so the entry count is also the bit count: 12 keys give (12
    // + 7) / 8 = 2 bytes.
    s_InputSize = static_cast<int32_t>((s_Definitions.size() + 7) / 8);
}

void SetupInputBuffers(int32_t n) {
    // A negative count is treated as no slots, which makes ReadPlayerInput reject every player.
    s_SlotCount = n < 0 ? 0 : n;
    size_t size = static_cast<size_t>(s_InputSize);
    Resize(s_Local, size);
    s_Current.resize(static_cast<size_t>(s_SlotCount));
    s_Previous.resize(static_cast<size_t>(s_SlotCount));
    for (auto& r : s_Current)
        Resize(r, size);
    for (auto& r : s_Previous)
        Resize(r, size);
    Resize(s_PreviousBlock, size * static_cast<size_t>(s_SlotCount));
    Resize(s_SyncBlock, size * static_cast<size_t>(s_SlotCount));
}

void ClearInputBuffers() {
    // The definitions and the record size stay, so a later session can use them without defining
    // them again.
    s_Mock.clear();
    s_Current.clear();
    s_Previous.clear();
    s_SlotCount = 0;
}

int32_t InputSize() {
    return s_InputSize;
}
const std::vector<InputDefinition>& InputDefinitions() {
    return s_Definitions;
}
std::vector<uint8_t>& SynchronisedInputBlock() {
    // Handed out by reference because AdvanceRollbackFrame lets the session write straight into
    // it. Its size is the record size times the slot count.
    return s_SyncBlock;
}
std::vector<uint8_t>& PreviousInputBlock() {
    return s_PreviousBlock;
}

// Samples the local devices into one record. The returned buffer is shared and is overwritten by
// the next call.
const std::vector<uint8_t>& GatherLocalInput() {
    Resize(s_Local, static_cast<size_t>(s_InputSize));
    // PackBits only sets bits, so a key released since the last call would otherwise remain held.
    std::fill(s_Local.begin(), s_Local.end(), 0);
    int32_t bit = 0;
    uint8_t* block = s_Local.data();
    for (const InputDefinition& d : s_Definitions) {
        int32_t c = d.constant;
        int32_t width = InputConstantWidth(c);
        // Stops before a field that would run past the record; ReadPlayerInput stops at the same
        // field.
        if (bit + width > s_InputSize * 8) break;
        uint32_t value = 0;
        if (c >= 1 && c <= 5) {
            value = IO_MouseButtonDown(c, 0) ? 1 : 0;
        } else if (IsGamepadButton(c)) {
            GamepadDevice* pad = Pad();
            // Uses the pad's own threshold, so an analogue button becomes a plain held bit here.
            value = pad && PadButton(c) >= pad->buttonThreshold ? 1 : 0;
        } else if (c == 0x8007 || c == 0x8008) {
            // Scales 0 to 1 onto 0 to 250: a half-pressed 0.5 is stored as 125 and read back as
            // 125 / 250 = 0.5.
            value = static_cast<uint32_t>(static_cast<int32_t>(std::clamp(PadButton(c), 0.0f, 1.0f) * 250));
        } else if (c >= 0x8011 && c <= 0x8014) {
            // Moves -1 to 1 onto 0 to 500: 0.5 becomes 1.5 * 500 * 0.5 = 375, and reading gives
            // 375 / 500 * 2 - 1 = 0.5. The centre is 250.
            value = static_cast<uint32_t>(static_cast<int32_t>((PadAxis(c) + 1.0f) * 500 * 0.5f));
        } else if (c == 0xA000 || c == 0xA001) {
            int32_t x = 0, y = 0;
            RoomMouse(&x, &y);
            // Room coordinates can be negative; all 32 bits are kept, so the cast back to a signed
            // number on reading restores them.
            value = static_cast<uint32_t>(c == 0xA000 ? x : y);
        } else if (c == 0xA002) {
            value = static_cast<uint32_t>(g_InputState.windowMouseX);
        } else if (c == 0xA003) {
            value = static_cast<uint32_t>(g_InputState.windowMouseY);
        } else if (c == 0xA004) {
            value = IO_MouseWheelUp(0) ? 1 : 0;
        } else if (c == 0xA005) {
            value = IO_MouseWheelDown(0) ? 1 : 0;
        } else {
            value = IO_KeyDown(c) ? 1 : 0;
        }
        PackBits(block, &bit, width, value);
    }
    return s_Local;
}

// Must run once per simulated frame, after the session has filled the synchronised block and
// before game code reads input. AdvanceRollbackFrame calls it in that place.
void Rollback_AdvanceInputBlocks() {
    size_t size = static_cast<size_t>(s_InputSize);
    for (size_t p = 0; p < s_Current.size(); ++p) {
        // Guards against blocks sized for another record size or slot count.
        if ((p + 1) * size > s_SyncBlock.size() || (p + 1) * size > s_PreviousBlock.size()) break;
        std::copy_n(s_PreviousBlock.begin() + static_cast<ptrdiff_t>(p * size), size, s_Previous[p].begin());
        std::copy_n(s_SyncBlock.begin() + static_cast<ptrdiff_t>(p * size), size, s_Current[p].begin());
    }
    // Done after the loop, since s_Previous needs the block of the frame before. The next call
    // then sees this frame's input as the previous one.
    if (s_PreviousBlock.size() == s_SyncBlock.size()) s_PreviousBlock = s_SyncBlock;
}

// Builds a new struct from the player's synchronised input. An out-of-range player raises an error
// and still gets a struct, but an empty one.
ZPObjectBase* ReadPlayerInput(int32_t player, bool syncTest) {
    RValue v;
    NewObjectValue(&v);
    ZPObjectBase* st = v.pObj;
    if (player < 0 || player >= s_SlotCount) {
        RaiseScriptError("Input player_id %d is out of range.", player);
        return st;
    }
    std::map<std::string, double> seen;
    auto once = [&](const std::string& label, double x) {
        auto it = seen.find(label);
        // Several constants can share a label, and the first non-zero value wins. With a label
        // bound to 32 and 38 and only 38 held, 32 writes 0 first and 38 then replaces it with 1.
        // The pressed and released members are merged separately by the same rule.
        if (it == seen.end() || it->second == 0) {
            AddStructMemberReal(st, label.c_str(), x, 0);
            seen[label] = x;
        }
    };
    const uint8_t* cur = s_Current[static_cast<size_t>(player)].data();
    const uint8_t* prev = s_Previous[static_cast<size_t>(player)].data();
    int32_t bit = 0;
    for (const InputDefinition& d : s_Definitions) {
        int32_t c = d.constant;
        int32_t width = InputConstantWidth(c);
        if (bit + width > s_InputSize * 8) break;
        if (c >= 0xA000 && c <= 0xA003) {
            uint32_t raw = UnpackBits(cur, &bit, width);
            // The signed cast brings back negative positions: 0xFFFFFFFB reads as -5.
            once(d.label, static_cast<int32_t>(raw));
        } else if (c == 0x8007 || c == 0x8008) {
            once(d.label, UnpackBits(cur, &bit, width) / 250.0);
        } else if (c >= 0x8011 && c <= 0x8014) {
            once(d.label, UnpackBits(cur, &bit, width) / 500.0 * 2 - 1);
        } else {
            // UnpackBits moves its cursor, so the previous record gets its own, starting at the
            // same field. Current 1 and previous 0 means pressed; 0 and 1 means released.
            int32_t at = bit;
            uint32_t b = UnpackBits(cur, &bit, 1);
            uint32_t p = UnpackBits(prev, &at, 1);
            once(d.label, b);
            once(d.label + "_pressed", b == 1 && p == 0 ? 1 : 0);
            once(d.label + "_released", b == 0 && p == 1 ? 1 : 0);
        }
    }
    auto mock = s_Mock.find(player);
    // Mock input is read from the devices directly instead of from the synchronised record, and is
    // written after the synchronised members.
    if (syncTest && mock != s_Mock.end()) {
        for (const InputDefinition& d : mock->second) {
            int32_t c = d.constant;
            std::string l = d.label;
            auto three = [&](bool held, bool pressed, bool released) {
                AddStructMemberBool(st, l.c_str(), held, 0);
                AddStructMemberBool(st, (l + "_pressed").c_str(), pressed, 0);
                AddStructMemberBool(st, (l + "_released").c_str(), released, 0);
            };
            if (c >= 1 && c <= 5) {
                three(IO_MouseButtonDown(c, 0), IO_MouseButtonPressed(c, 0), IO_MouseButtonReleased(c, 0));
            } else if (IsGamepadButton(c)) {
                // Without a pad no members are added, so scripts cannot count on them being
                // present.
                if (GamepadDevice* pad = Pad()) {
                    float now = PadButton(c), before = PadPreviousButton(c), t = pad->buttonThreshold;
                    three(now >= t, now >= t && before < t, now < t && before >= t);
                }
            } else if (c == 0x8007 || c == 0x8008) {
                if (Pad()) AddStructMemberReal(st, l.c_str(), PadButton(c), 0);
            } else if (c >= 0x8011 && c <= 0x8014) {
                if (Pad()) AddStructMemberReal(st, l.c_str(), PadAxis(c), 0);
            } else if (c == 0xA000 || c == 0xA001) {
                int32_t x = 0, y = 0;
                RoomMouse(&x, &y);
                AddStructMemberReal(st, l.c_str(), c == 0xA000 ? x : y, 0);
            } else if (c == 0xA002 || c == 0xA003) {
                AddStructMemberReal(st, l.c_str(),
                                    c == 0xA002 ? g_InputState.windowMouseX : g_InputState.windowMouseY, 0);
            } else {
                three(IO_KeyDown(c), IO_KeyPressed(c), IO_KeyReleased(c));
            }
        }
    }
    return st;
}

// ---- players ------------------------------------------------------------------------------------

void EnsurePlayerInfo(int32_t player, bool guest) {
    // Creates the entry or overwrites an existing one, and takes a new sprite slot on every call.
    PlayerInfo& info = g_Rollback.playerInfo[player];
    info.name = "player " + std::to_string(player);
    info.avatarUrl.clear();
    info.status = "JOINED";
    info.guest = guest;
    info.userId.clear();
    info.avatarSprite = Sprite_AddNew();
}

void SetPlayerStatus(int32_t player, const char* status) {
    // A status for an unknown player is ignored rather than creating an empty entry.
    auto it = g_Rollback.playerInfo.find(player);
    if (it != g_Rollback.playerInfo.end()) it->second.status = status;
}

// Creates one player's instance at 0, 0 on the given layer, sets its player variables and then
// runs its creation events. With no player object set, a missing object or no current room, it
// returns without an instance.
void CreatePlayerObject(CLayer* layer, int32_t player) {
    DebugConsole->Output("Creating player object for player %d.\n", player);
    const int32_t object = g_Rollback.playerObject;
    if (object == -1) {
        DebugConsole->Output(
            "If player objects are created manually, make sure they are managed or multiplayer may "
            "not work correctly.\n");
        return;
    }
    if (!Object_Exists(object)) {
        DebugConsole->Output("Could not find the provided player object: %d.\n", object);
        return;
    }
    if (!Run_CurrentRoom) return;
    CInstance* inst = Run_CurrentRoom->CreateInstanceOnLayer(0, 0, layer, object);
    if (!inst) return;
    if (!(inst->flags & INST_MANAGED))
        RaiseScriptError("Player objects must be managed when running multiplayer games.");
    // Replaces the id from an earlier room; the key is what makes CreatePlayerObjects create this
    // player again after a room change.
    g_Rollback.playerInstances[player] = inst->id;
    auto info = g_Rollback.playerInfo.find(player);
    if (info != g_Rollback.playerInfo.end()) {
        // Players without an info entry are accepted only in a one-player game or a sync test,
        // where they are named by number, such as "local player 0".
        AddStructMemberString(inst, "player_name", info->second.name.c_str(), 0);
    } else if (g_Rollback.playerCount == 1 || g_Rollback.sessionType == 1) {
        AddStructMemberString(inst, "player_name", ("local player " + std::to_string(player)).c_str(), 0);
    } else {
        RaiseScriptError("Failed to get user info for player_id %d.", player);
    }
    AddStructMemberReal(inst, "player_id", player, 0);
    AddStructMemberBool(inst, "player_local", player == g_Rollback.localPlayer, 0);
    // Supplies defaults when there is no entry: empty address and user id, sprite -1 and type
    // "User".
    const PlayerInfo none;
    const PlayerInfo& pi = info != g_Rollback.playerInfo.end() ? info->second : none;
    AddStructMemberString(inst, "player_avatar_url", pi.avatarUrl.c_str(), 0);
    AddStructMemberReal(inst, "player_avatar_sprite", pi.avatarSprite, 0);
    AddStructMemberString(inst, "player_type", pi.guest ? "Guest" : "User", 0);
    AddStructMemberString(inst, "player_user_id", pi.userId.c_str(), 0);
    // Starts as undefined, which is what scripts see when no preferences were stored for this
    // player.
    RValue prefs;
    prefs.kind = KIND_UNDEFINED;
    prefs.flags = 0;
    prefs.v64 = 0;
    auto pr = g_Rollback.playerPrefs.find(player);
    if (pr != g_Rollback.playerPrefs.end()) DecodePrefs(pr->second, &prefs);
    AddStructMemberValue(inst, "player_prefs", &prefs, 0);
    FreeValue(&prefs);
    // The events run after the variables are set, so pre-create and create code can already read
    // player_id and the rest.
    PerformInstanceEvent(inst, inst, EVENT_PRECREATE, 0);
    PerformInstanceEvent(inst, inst, EVENT_CREATE, 0);
    inst->flags |= INST_CREATED;
}

// Creates an instance for each player number that is a key in playerInstances, so those entries
// must exist before the first call. It runs at the start and again after each room change.
void CreatePlayerObjects() {
    DebugConsole->Output("Creating %d player objects in room.\n",
                         static_cast<int32_t>(g_Rollback.playerInstances.size()));
    if (!Run_CurrentRoom) return;
    const char* name = g_Rollback.playerLayer.empty() ? "Instances" : g_Rollback.playerLayer.c_str();
    CLayer* layer = Layer_FindByName(Run_CurrentRoom, name);
    if (!layer) {
        RaiseScriptError("Could not get the layer to create players. You should pass layer name to the "
                         "rollback_define_player function or create Instances layer.");
        return;
    }
    // The numbers are copied first because CreatePlayerObject writes to the map and runs game
    // events. The map is ordered, so instances are created in ascending player number.
    std::vector<int32_t> players;
    for (auto& [p, id] : g_Rollback.playerInstances)
        players.push_back(p);
    for (int32_t p : players)
        CreatePlayerObject(layer, p);
}

} // namespace Rollback

// The rollback game: the one process-wide record that the rollback builtins, the session listener and
// the input and player code share, the frame body that replaces the runner's own while a rollback
// game exists, and the one simulated frame.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Value.h"
#include "multiplayer/lib/RollbackSession.h"

class ZPObjectBase;

namespace Rollback {

struct PrefsRecord {
    uint32_t size = 0;
    bool set = false;
    uint8_t data[kMaxPrefsBytes] = {};
};

struct PlayerInfo {
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    std::string status = "JOINED";
    bool guest = false;
    std::string userId;
};

struct RollbackGameState {
    bool playersPending = true;
    bool startEventSent = false;
    bool configLocked = false;
    bool endRequested = false;
    bool connected = false;
    bool running = false;
    bool lateJoin = false;
    int32_t playerCount = 0;
    std::map<int32_t, int32_t> playerInstances;
    std::map<int32_t, PlayerInfo> playerInfo;
    int32_t localPlayer = -1;
    int32_t frameDelay = -1;
    int32_t extraLatency = 0;
    int32_t seed = 0;
    int32_t playerObject = -1;
    std::string playerLayer;
    int32_t sessionType = 3; // 0 single player, 1 sync test, 2 multiplayer, 3 none
    bool displayEvents = true;
    bool randomInput = true;
    bool manualStart = false;
    bool lateJoinAllowed = false;
    bool usePrefs = false;
    PrefsRecord ownPrefs;
    std::map<int32_t, PrefsRecord> playerPrefs;
    int64_t currentFrame = 0;
    int64_t eventId = 0;
    ZPObjectBase* eventParam = nullptr; // kept alive in the global container while held
    RandomState simulationRandom{};
};

extern RollbackGameState g_Rollback;
extern RollbackSession* g_RollbackSession;
extern int64_t g_RollbackWaitUntil;

void RollbackFrameBody(uint8_t* rollbackStep);
bool AdvanceRollbackFrame();
void RequestRollbackEnd();
// Resets the whole rollback game (the frame body does it at the frame after an end request).
void ResetRollbackGame();
// The game's end: the session, rollback mode and every setting the game made go, so that a game
// started after it in the same process starts outside any rollback game.
void EndRollbackWithTheGame();
// Replaces the event struct (the old one is released to the collector).
void SetEventParam(ZPObjectBase* param);
// Sends Other event 77 with the rollback start struct.
void SendRollbackStartEvent(bool firstStart, bool lateJoin);
// Warns about references of persistent managed instances that a saved state would drop.
void RunStartReferenceCheck();
// Enters and leaves rollback mode (the managed-objects switch and the collision tree).
void EnterRollbackMode();
void LeaveRollbackMode();
// Destroys managed instances whose deferred destruction is older than the confirmed frame.
void SettleDeferredDestructions(int32_t confirmedFrame);

// A script number as an int32, truncated toward zero; NaN gives 0 and numbers beyond the range its
// nearer end (a script can hand any double).
inline int32_t TruncToInt32(double d) {
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(d);
}

// Preferences in the saved-state value encoding; false when the encoding does not fit 800 bytes.
bool EncodePrefs(const RValue& value, PrefsRecord* out);
// False when the bytes do not decode (out is then undefined); bytes another player sent
// (fromPeer) raise no script error, the caller drops that player's link.
bool DecodePrefs(const PrefsRecord& record, RValue* out, bool fromPeer = false);

} // namespace Rollback

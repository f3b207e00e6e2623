// Game and room control: the builtins that ask the frame loop for another room, a restart or the
// end of the game, and the runner's game-wide settings.
#pragma once
#include <cstdint>

struct RValue;

void RoomGoto(int32_t index, int32_t transitionKind);
void RoomGotoNext(int32_t transitionKind);
void RoomGotoPrevious(int32_t transitionKind);
void GameRestart();
void RequestGameEnd();
// game_end for compiled code: with an argument, the exit code is its value.
void GameEnd(int argc, RValue** args);
void GameRestartForScript();
void RunnerGlobals_Init();
void RunnerGlobals_Free();
void SetCurrentRoom(class CRoom* room);

// The game-end code units (KWEN): count and indices; the count is -1 once they have run.
void GameEndCodeList_Set(const int32_t* indices, int32_t count);

// Runner game settings.
extern int32_t g_TransitionKind;
extern double g_Score;
extern double g_Lives;
extern double g_Health;
extern bool g_ShowScore, g_ShowLives, g_ShowHealth;
extern bool g_ShowScoreSet; // a script has assigned show_score
extern int32_t g_CursorSprite;
extern int32_t g_ViewCurrent;
extern int32_t g_GameIdValue;

void RegisterGameFunctions();

// The builtins that tests calling every registered builtin leave out, each for its reason: their
// work reaches outside the test (the process's own end, a restart, another game, sleeping, whole
// folders unpacked) or into the script exception machinery, which needs an interpreted handler.
#pragma once
#include <cstring>
#include <string>

namespace builtin_sweep {

inline bool Skipped(const char* name) {
    static const char* const kSkipped[] = {
        // the game's end, a restart, another game or room: the world the sweep runs in would go
        "game_end", "game_restart", "game_change", "room_goto", "room_goto_next", "room_goto_previous",
        "room_restart",
        // blocks for as long as its argument says
        "sleep",
        // unpacks whole archives into the save folder
        "zip_unzip", "zip_unzip_async",
        // print every argument: the sweep's huge strings would flood the log
        "show_debug_message", "show_debug_message_ext", "$PRINT",
        // the exception machinery of interpreted code
        "@@throw@@", "@@try_hook@@", "@@try_unhook@@", "@@finish_catch@@", "@@finish_finally@@",
        // switches accessors to their unchecked variants, which trust their arguments by design
        "kwl_release_mode",
        // name lookups and packets to whatever host the arguments name (a synchronous connect to an
        // address that does not answer waits for the whole connect time-out)
        "network_connect", "network_connect_raw", "network_connect_async", "network_connect_raw_async",
        "network_resolve", "network_send_udp", "network_send_udp_raw", "network_send_broadcast"};
    if (!name) return true;
    for (const char* s : kSkipped)
        if (strcmp(s, name) == 0) return true;
    return false;
}

} // namespace builtin_sweep

/* The game's store-achievement library. The store service does not exist on this platform, so the
   library answers as a store that never becomes ready: the game then keeps its achievements to
   itself. Bound through the data file's EXTN chunk (file "steam_store.so": the build places it
   beside the game's data file under that name); every function returns a number. */
#include <stdio.h>

static int s_started = 0;

double steam_init(void) {
    s_started = 1;
    return 1;
}

double steam_update(void) {
    return s_started;
}

/* The statistics never arrive from a store that is not there. */
double steam_stats_ready(void) {
    return 0;
}

double steam_set_achievement(const char* name) {
    (void)name;
    return 0;
}

double steam_reset_all_stats_achievements(void) {
    return 0;
}

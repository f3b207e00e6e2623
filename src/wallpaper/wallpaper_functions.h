// Live wallpaper: the configuration a game defines with wallpaper_set_config and the host's
// settings panel changes, the subscription data the host feeds, the builtins and read-only
// variables that reach them, and the link to the host (NetworkManager), made only with "-wallpaper".
// A change of the configuration sends Other event 79 to every instance, of the subscription data 81.
#pragma once
#include <string>

class NetworkManager;

void RegisterWallpaperFunctions();
void RegisterWallpaperVariables();
// Start-up in live-wallpaper mode: makes the link (to the host's port on the loopback) and starts
// connecting.
void Wallpaper_StartNetwork(int port);
// The host's port: 38183 (KILNWORKS_TEST_WALLPAPER_PORT replaces it for tests).
int Wallpaper_HostPort();
NetworkManager* Wallpaper_GetNetworkManager();
// End of every update in live-wallpaper mode.
void Wallpaper_Process();
// One message of the host (JSON text).
void Wallpaper_HandleMessage(const std::string& text);
// Whether the host should feed the desktop mouse (a subscription asked for "desktop_mouse").
bool Wallpaper_MouseHookOn();
// Forgets every configuration, subscription and the link (tests; a game change).
void Wallpaper_Reset();

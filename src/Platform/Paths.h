// Folders and texts the runner derives from the executable, the data file and the environment.
// Folder texts end with "/". The save folder is $XDG_DATA_HOME/<project>/ (default
// ~/.local/share/<project>/), the cache $XDG_CACHE_HOME/<project>/ (default ~/.cache/<project>/),
// where a project name too long for one folder name is cut to fit and ends with a hash of it,
// and the temp folder a fresh folder of mode 0700 under $TMPDIR (default /tmp) named
// "<project>.<seconds since 1970>" ("Kilnworks" while no project name is known), the number
// counting up past folders that already exist.
#pragma once
#include <optional>
#include <string>

// Inputs: the data file's path (from the loader) and the game's project name (from its header).
// Setting either forgets what was derived from it.
void Paths_SetGameFile(const std::string& path);
void Paths_SetGameName(const std::string& name);
std::string Paths_GetGameName();

// The variable's value, or nothing when it is not set.
std::optional<std::string> GetEnvironmentVariableUtf8(const char* name);

// The running executable's full path ("" when the system does not say).
std::string GetExecutablePath();
// The data file's folder: its path up to the last "/" (else "\"), then "/". A bare file name
// (a file of the working folder) gives "./".
std::string GetGameDirectory();
// The save folder prefix, computed once and logged on the start-up console as
// "SavePrePend = %s\n"; empty when the game has no name or no home folder can be found.
std::string GetSavePrefix();
// The cache folder prefix; empty under the same conditions as the save prefix.
std::string GetCachePrefix();
// The executable's folder, ending with "/" ("" when the system does not say).
std::string GetProgramDirectory();
// The temp folder, made on first use with mode 0700; empty when it cannot be made. It joins the
// sandbox's read and write lists.
std::string GetTempDirectory();
// The process's current folder ("" when the system does not say).
std::string GetWorkingDirectory();
// The cache folder (the cache prefix), made on first use with mode 0700 and kept from run to run;
// empty when the game has no name or the folder cannot be made. It joins the sandbox's lists.
std::string CreateCacheDirectory();
// Removes the temp folder and everything in it (at shutdown).
void Paths_RemoveTempDirectory();
// For a game change: forgets the save prefix and the game name, so the next game derives its own.
void Paths_ResetForGameChange();

// The question for a data file when the runner finds none: the desktop's open-file dialog
// (zenity), which only a session with a display can show.
#pragma once
#include <string>

// The chosen path of an existing file; empty when cancelled, when there is no display or no
// dialog program.
std::string ChooseGameFile();

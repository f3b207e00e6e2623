// The timeline builtins: make, inspect, edit and delete timelines at run time.
#pragma once

// Adds timeline_* to the builtin table and plugs the timeline table into the data-file reader (TMLN),
// the frame body's timeline phase and the script-error report.
void RegisterTimelineFunctions();

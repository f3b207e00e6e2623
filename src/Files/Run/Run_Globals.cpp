/*
 * Defines the overlay log's mutex once, so files including the header share one lock.
 */
#include "Files/Run/Run_Globals.h"

Mutex g_ImGuiTextMutex("g_ImGuiTextMutex");

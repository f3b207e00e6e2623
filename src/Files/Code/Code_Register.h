// Registration of every builtin family, run once right after the data file's header is read (the
// game is named, so the highscore table, first in the walk, loads from its save folder).
// Each area has one registration routine (its whole script surface, in index order); this file
// fixes the order in which the areas register, and so every builtin's index.
#pragma once

void RegisterAllBuiltins();

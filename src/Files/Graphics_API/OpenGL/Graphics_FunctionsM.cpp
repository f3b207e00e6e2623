/*
 * Fills one global table of OpenGL function pointers by asking SDL for each name in the header's
 * list, and stops at the first name that comes back null.
 */
#include "Files/Graphics_API/OpenGL/Graphics_FunctionsM.h"
#include <SDL.h>

GLFunctions gl = {};

// On failure, entries before the missing one are already filled and later ones keep their old
// value, null on a first load. missing is written only then, and must not be null.
bool GL_LoadFunctions(const char** missing) {
#define KILN_GL_LOAD(type, name)                                                                             \
    gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));                                     \
    if (!gl.name) {                                                                                          \
        *missing = "gl" #name;                                                                               \
        return false;                                                                                        \
    }
    KILN_GL_FUNCTIONS(KILN_GL_LOAD)
#undef KILN_GL_LOAD
    return true;
}

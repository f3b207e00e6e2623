// Source positions of bytecode (debug pairs {code offset, text position} and "#line"-aware line maps
// of a unit's text) and the names of instructions and data types.
#pragma once
#include <cstdint>

class VMBuffer;

struct DebugPair {
    int32_t codeOffset;
    int32_t textPosition; // in code points
};

// The last pair whose code offset is at most the offset; none before the first or without pairs.
bool LineMap_FindEntry(const VMBuffer* pairs, int32_t codeOffset, DebugPair* out);
// The source line of a pair's position in the text; -1 for no pair or a position outside the map.
// When the line's entry has a file, *outFile gets a copy (DuplicateString); otherwise untouched.
int32_t DebugInfo_GetLine(const DebugPair* pair, const char* text, char** outFile);
// The line of the text containing the position (at most 255 bytes; the buffer is shared by calls).
const char* DebugInfo_GetSourceLineText(const DebugPair* pair, const char* text);
// How many line maps have been built (each text's map is built once).
int32_t LineMap_BuildCount();

const char* Bytecode_OpcodeName(uint32_t word);
const char* Bytecode_TypeSuffix(int type);
int32_t Bytecode_OperandSize(int type);

// Machine-bound map files and buffers: an 80-digit tag derived from this machine's identifier,
// then the base64 of the map's JSON text and its terminating zero. The tag binds the content to
// the machine; the content is not enciphered.
#pragma once
#include <cstddef>
#include <cstdint>
#include "Files/Code/Code_Value.h"

constexpr size_t DS_SECURE_TAG_LENGTH = 80;

// The 80-digit tag and a terminating zero, in a new runner block (MemFree); null when this machine
// has no readable identifier (a shared fallback tag would bind every such machine alike).
char* DsSecureSave_DeriveKey();
// True when the first 80 characters of the text equal this machine's tag.
bool DsSecureSave_CheckTag(const char* text);

// Tag and base64 text of a map, in a new runner block; null when no tag can be derived or the
// index names no map.
char* DsSecureSave_Encode(int32_t mapIndex, size_t* length);
// Checks the tag of `data` and decodes the rest into a new map. False when the tag does not match
// (or there is no tag); true otherwise, with *mapIndex the new map or -1 when the JSON is bad.
bool DsSecureSave_Decode(const char* data, size_t length, int32_t* mapIndex);

// The file forms write and read through the file sandbox (the save area; a refused name writes
// and reads nothing); the write is atomic and false when any step fails, no tag exists or the name
// is refused.
bool DsSecureSave_ToFile(int32_t mapIndex, const char* name);
bool DsSecureSave_FromFile(const char* name, int32_t* mapIndex);
// The buffer forms: the tag and base64 text written at the buffer's position as text (data type
// 13), the result being the buffer write's; the load reads at the position of the buffer named by
// argument argIndex (a "buffer" ref or an index).
double DsSecureSave_ToBuffer(int32_t mapIndex, int32_t buffer);
bool DsSecureSave_FromBuffer(RValue* args, int argIndex, int32_t* mapIndex);

// Settings of the tag derivation. Their defaults are the values the runner always used; games
// may change them (a change makes older files unreadable).
struct DsSecureSaveSettings {
    uint8_t xorOdd;
    uint8_t xorEven;
};
extern DsSecureSaveSettings g_DsSecureSaveSettings;

// Script values in byte buffers (saved games and instance save records): each value is its kind
// word (u32) followed by its payload as typed buffer items; arrays are their element count and the
// elements in the same format. Structs and flags are not saved.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

class IBuffer;

// Appends the value at the buffer's position. An array that (directly or not) holds itself is written
// as undefined where it repeats.
void WriteValueToBuffer(const RValue* value, IBuffer* buffer);
// Reads one value at the buffer's position into `value` (whose previous content is not released).
// False when the buffer is malformed: it ends early, or an element count is negative or larger than
// the bytes left could hold; the value is then undefined. Never reads past the buffer's end.
bool ReadValueFromBuffer(RValue* value, IBuffer* buffer);
// An s32 read through the buffer's scratch value and converted with ArgInt32.
int32_t BufferReadInt32(IBuffer* buffer);

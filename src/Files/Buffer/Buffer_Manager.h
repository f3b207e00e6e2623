// The buffer table: scripts and runner areas hold buffers by the index of a slot. Slots are
// reused lowest first. The table grows to 32 slots, then doubles; its slots live in segments that
// never move, so a lookup on the main thread stays valid while a job worker reserves a slot and
// grows the table under "Buffer_Alloc".
#pragma once
#include <cstdint>
#include "Files/Buffer/IBuffer.h"
#include "Platform/Mutex.h"

// Ref type code of buffer handles ("buffer").
constexpr int32_t REF_BUFFER = 0x8000001;

// "Buffer_Alloc": held while a slot is reserved and while a buffer is deleted.
Mutex& Buffer_AllocMutex();

// The lowest empty slot, reserved (it reads as empty until filled); the table grows as needed.
int32_t BufferTable_ReserveSlot();
// A new buffer of the kind (0 fixed, 1 grow, 2 wrap, 3 fast, 4 vertex) in a new slot; its index,
// or -1 after "Unknown buffer type, ..." for any other kind (the slot is released again).
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment);
// A buffer over the bytes: the fast kind gets a copy (position at its end), other kinds take the
// memory as it is with the owns flag. The used size is the size.
int32_t Buffer_CreateFromMemory(uint8_t* bytes, int32_t size, bool owns, int32_t kind, int32_t alignment);
// The buffer of a slot, or null (outside the table, empty or reserved). Takes no lock.
IBuffer* Buffer_Get(int32_t index);
// Deletes the buffer in the slot, if any, and empties it (no reference-count check).
void Buffer_Free(int32_t index);
// Takes the buffer out of its slot without deleting it (the caller owns it now).
IBuffer* Buffer_Take(int32_t index);
// Deletes every buffer (shutdown, game change). Slots stay; the table does not shrink.
void Buffer_FreeAll();
// Live buffers, the highest live index (-1 none) and the table length.
int32_t Buffer_CountLive(int32_t* highest, int32_t* length);
int32_t Buffer_TableLength();
// WriteArray(u8) / Write on the buffer of an index; -1 after "Illegal Buffer Index %d".
int32_t Buffer_WriteBytes(int32_t index, const uint8_t* bytes, int32_t count);
int32_t Buffer_WriteValue(int32_t index, int32_t type, RValue* value);
// Lowers a buffer's reference count for a finished request, with the console lines of a bad
// index, an empty slot or a count that falls below zero.
void Buffer_ReleaseRef(int32_t index);

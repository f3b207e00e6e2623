// The instance save record: how saved games write one instance into a buffer and read it back into
// an instance the room has just constructed. Fields go through the buffer's typed writes and reads
// (s32, u32, f32), so the buffer's own alignment applies between them; script variables use the value
// format of Code_Serialise.
#pragma once

class CInstance;
class IBuffer;

// Writes the record at the buffer's position (the bounding box is brought up to date first). False
// when the buffer could not take a field (a full fixed buffer).
bool Instance_Serialise(CInstance* instance, IBuffer* buffer);
// Reads a record into the instance, binding it to the record's object (joining the object's lists
// when asked and the record is not deactivated). False for a malformed record: one that ends early,
// holds more variables than its bytes could, or a negative variable id. Nothing is read past the
// buffer's end; on failure the instance holds what was read so far and the caller discards it.
bool Instance_Deserialise(CInstance* instance, IBuffer* buffer, bool addToObjectLists);

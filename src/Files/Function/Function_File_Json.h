// JSON text of the data-structure maps, through json-c: a map becomes a JSON object (nested marked
// maps and lists become objects and arrays), and a JSON object becomes a new map (objects and
// arrays inside it become nested maps and lists). Values JSON cannot hold travel as marker
// strings ("@@nan$$", "@@infinity$$", "@@-infinity$$", "@i64@<hex>$i64$"). Every conversion
// holds DsMutex.
#pragma once
#include <cstdint>

// The map at the index as JSON text (json-c's spaced layout) in *text, replacing and freeing
// (MemFree) what *text held; nothing when the index names no map.
void DsMapToJsonText(int32_t index, char** text);
// With a negative index: a new map built from the text, and its index. Otherwise the map at the
// index receives the text's entries and the result is -1. Text that is not a JSON object gives -1
// and changes nothing.
int32_t JsonTextToDsMap(const char* text, int32_t index);

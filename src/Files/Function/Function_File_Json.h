// JSON text of script values and of the data-structure maps, through json-c.
//
// json_stringify / json_parse convert any value: structs become objects (own members first, then
// inherited ones; methods and unset members left out), arrays arrays, numbers doubles, int64
// values integers or doubles while they stay exact, references and the values JSON cannot hold
// marker strings: "@@nan$$", "@@infinity$$", "@@-infinity$$", "@i64@<hex>$i64$" and
// "@ref <type>(<asset name or index>)". A replacer sees every (key, value) before it is written and
// a reviver every (key, value) after it is read, children before their parents and array items
// from the last to the first. json_encode / json_decode convert maps: nested marked maps and lists
// become objects and arrays, and back.
//
// A structure met again while it is being converted is written as null, which breaks cycles. Every
// conversion holds DsMutex.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

struct json_object;

// The json-c object of a value (null for JSON null; the caller owns it). The key is what the
// replacer receives.
json_object* Value_ToJson(const char* key, const RValue* value);
// The value of a json-c object (struct path): *out is overwritten without being released.
void Value_FromJson(RValue* out, const char* key, json_object* object);
// Parses the text and converts it (struct path). A null text gives undefined and true; a parse
// error keeps json-c's description (Json_LastErrorText) and gives false.
bool Value_FromJsonText(RValue* out, const char* text);
const char* Json_LastErrorText();

// The length of the text json-c's writer gives for the object with these flags (plain, spaced or
// pretty), counted in 64 bits; and a bound on it that reads no string's bytes.
uint64_t JsonTextLength(json_object* object, int flags);
uint64_t JsonTextLengthAtMost(json_object* object, int flags);
// The json-c object of a map's entries (null when the index names no map).
json_object* DsMapToJsonObject(int32_t index);
// The map at the index as JSON text (json-c's spaced layout) in *text, replacing and freeing
// (MemFree) what *text held; nothing when the index names no map.
void DsMapToJsonText(int32_t index, char** text);
// With a negative index: a new map built from the text, and its index. Otherwise the map at the
// index receives the text's entries and the result is -1. Text that is not a JSON object gives -1
// and changes nothing.
int32_t JsonTextToDsMap(const char* text, int32_t index);
// A new map filled from a json-c object; its index.
int32_t JsonObjectToNewDsMap(json_object* object);

// Whether a reference names something that exists (the JSON reader accepts "@ref " markers only
// then).
bool RefExists(int32_t typeCode, int32_t index);

void RegisterJsonFunctions();

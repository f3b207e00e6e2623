// The text form of the data structures: upper-case hex of a little-endian stream that starts with
// a header word (kind base + version 1..3; writers write version 3), the kind's counts and its
// values, each written as an int32 kind and a payload. Readers parse the whole text into a fresh
// structure first and only then replace the target's contents, so a malformed text (bad header,
// negative or impossible counts, bad queue indices, truncated data) changes nothing.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

class CStream;

// Read modes: by the header's version, or the legacy flag.
enum DsReadMode : int32_t { DS_READ_V3 = 0, DS_READ_LEGACY = 1, DS_READ_V1 = 2, DS_READ_V2 = 3 };

enum DsHeaderBase : int32_t {
    DS_HEADER_STACK = 100,
    DS_HEADER_QUEUE = 200,
    DS_HEADER_LIST = 300,
    DS_HEADER_MAP = 400,
    DS_HEADER_PRIORITY = 500,
    DS_HEADER_GRID = 600,
};

void WriteValue(CStream* stream, const RValue* value);
// Releases *value, then reads one value. False for malformed input (the value is then left as a
// valid value that the caller releases).
bool ReadValue(RValue* value, CStream* stream, DsReadMode mode);

// Decodes the text and checks the header against base + 1..3: false when not accepted. On success
// *mode is the read mode for the version (or legacy).
bool DS_BeginRead(CStream* stream, const char* text, int32_t base, bool legacy, DsReadMode* mode);
// A count read from the stream that is plausible: not negative, and no more items than the bytes
// left could hold at minItemBytes each.
bool DS_CountFits(const CStream* stream, int64_t count, int64_t minItemBytes);

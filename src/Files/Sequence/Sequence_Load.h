// The sequence reader of the data file and the binding of sequences' event functions.
#pragma once
#include <cstdint>

class FormReader;
struct CSequence;

// Reads the SEQN chunk into the sequence table; false (and no sequences) for a damaged chunk.
bool Sequence_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// Fills a sequence from its record at an offset of the image; false when the record is damaged.
bool Sequence_LoadFromData(CSequence* sequence, FormReader& r, uint64_t at);
// After the code is loaded: event functions and moments named by the data file find their functions.
bool Sequence_BindEventFunctions();

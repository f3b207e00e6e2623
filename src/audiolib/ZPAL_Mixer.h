// The software mixer: an output device's thread calls ZPAL_MixData for a block of frames and then
// ZPAL_AdvanceSources for the same frames. Per source it works out gains and a Doppler pitch factor
// from the 3D state, resamples the source's buffers into floats and adds them, with gain ramps,
// into the buffer of the source's bus; the buses then run their effects and are summed into the
// block, which is converted to the device's sample format.
#pragma once
#include "audiolib/ZPAL_Context.h"
#include <vector>

struct ALCdevice_struct;

// Renders frames frames into out in the device's format. Without a current context nothing
// happens; without a bus list the block is silent but the sources still keep time.
void ZPAL_MixData(ALCdevice_struct* device, void* out, int32_t frames, int32_t pan);
// Moves every playing source on by frames device frames; sources that run out stop and are handed
// to the playback-end tracker.
void ZPAL_AdvanceSources(ALCdevice_struct* device, int32_t frames);
// Gains per output channel and the pitch factor of one source for a block.
void ZPAL_SourceCompute3D(const ZPALSource* source, const ZPALContext* context,
                          const ALCdevice_struct* device, float gain, ZPALMixParams* out, int32_t pan);

// Source-channel matrix: the share of source channel j (of sourceChannels) that goes to an output
// channel holding speaker, on a device of deviceChannels.
float ZPAL_SourceChannelGain(int32_t sourceChannels, int32_t j, int32_t deviceChannels, int32_t speaker);
// The panning row of a direction: 0 straight ahead, 128 to the right.
int32_t ZPAL_PanningRow(float re, float im);
// The fixed-point step (1/16384 frame per output frame) of a source on a device.
uint32_t ZPAL_SourceStep(const ZPALSource* source, const ZPALBuffer* buffer, const ALCdevice_struct* device);

// Reads up to frames interleaved float frames of the source's channels from its play position,
// following loops and its queue, without changing the source. Returns the frames produced.
using ZPALFetcher = int32_t (*)(float* out, int32_t frames, const ZPALBuffer* buffer,
                                const ZPALSource* source, uint32_t step);
// Moves a position just advanced from `previous` across the loop end (back into the loop) or past
// the buffer's end onto the source's next queued buffers. `finished` (optional) counts the queued
// buffers played to their end. False when the source ran out of buffers.
bool ZPAL_ResolvePosition(const ZPALSource* source, const ZPALBuffer*& buffer, uint64_t& position,
                          int64_t previous, int32_t* finished);
// The fetcher of a buffer shape, or none (more than 2 channels, or an unknown sample size).
ZPALFetcher ZPAL_PickFetcher(int32_t channels, int32_t bytesPerSample);

// Mix timing: the end of the last mix (0 before the first), and when the next block is due.
int64_t ZPAL_GetLastMixTime();
void ZPAL_SetLastMixTime(int64_t nanos);
int64_t ZPAL_GetNextDueTime();
// The fractional frame carried between catch-up waits.
double ZPAL_GetCarriedFraction();
void ZPAL_SetCarriedFraction(double fraction);

// One record per mixed block since the last advance, for the developer overlay.
struct ZPALMixRecord {
    void* out;
    int32_t frames;
    int32_t channels;
    int32_t bytesPerSample;
};
// Copies the records of the blocks mixed since the last advance; gives the largest count seen.
int32_t ZPAL_GetMixRecords(ZPALMixRecord* out, int32_t capacity, int32_t* largestCount);
// A copy, taken under the record lock, of the samples of the last block mixed (interleaved, in the
// device's format); false before the first block.
bool ZPAL_CopyLastMix(std::vector<uint8_t>* bytes, int32_t* channels, int32_t* bytesPerSample);

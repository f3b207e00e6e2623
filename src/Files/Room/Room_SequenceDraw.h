// Drawing of sequence layer elements: the element's transform and the sequence's origin are put on
// the world matrix, then the sequence player draws the tracks. Also the rules every track drawer
// shares: which key is active at the head, the frame a graphic track shows and a track's colour.
#pragma once
#include <cstdint>

class CLayer;
struct CLayerElement;
struct CLayerSequenceElement;
struct CSequence;
struct CSequenceInstance;

// Draws the tracks of a placed sequence with the world matrix already set (null until the sequence
// player installs it: sequence elements then draw nothing past their transform).
extern void (*g_SequenceDrawTracks)(CLayer* layer, CLayerSequenceElement* element,
                                    CSequenceInstance* instance, CSequence* sequence);

void SequenceElement_Draw(CLayer* layer, CLayerElement* element);

// A key's time and length (a stretching key already resolved to the next key's time).
struct SequenceKeySpan {
    float time, length;
};
// The key active at the head among keys sorted by time: time <= head < time + length, or the last
// key when the head sits on the sequence's end and the key ends exactly there. -1 for none.
int32_t SequenceKey_FindActive(const SequenceKeySpan* keys, int32_t count, float head, float sequenceLength);
// The frame of a frame position wrapped into [0, count) (count above 0).
int32_t SequenceGraphic_WrapFrame(float position, int32_t count);
// A track's colour (0xBBGGRR) and alpha from its multiply and add vectors (red, green, blue, alpha)
// and the element's blend and alpha; the alpha is at most 1 and may be negative.
void SequenceTrack_Colour(const float multiply[4], const float add[4], uint32_t blend, float alpha,
                          uint32_t* colourOut, float* alphaOut);

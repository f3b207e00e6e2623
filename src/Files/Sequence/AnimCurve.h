// Animation curves: a curve is a named set of channels, a channel a named list of points joined
// linearly, by a centripetal Catmull-Rom spline or by cubic Bezier segments. A channel is baked into
// a polyline of samples when first evaluated after a change, and evaluated by interpolating along
// that polyline. Curves, channels and points are collected script objects that scripts see as
// structs ("AnimationCurve", "AnimationCurveChannel", "CurvePoint"); the curve table gives curves
// their indices. Curves come from the ACRV chunk of the data file or are made by scripts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "Files/Code/Code_Object.h"

constexpr int32_t OBJECT_KIND_ANIMCURVE = 11;
constexpr int32_t OBJECT_KIND_ANIMCURVE_CHANNEL = 12;
constexpr int32_t OBJECT_KIND_CURVE_POINT = 13;

// Channel interpolation types; any other value bakes as linear.
constexpr int32_t ANIMCURVE_LINEAR = 0;
constexpr int32_t ANIMCURVE_CATMULL_ROM = 1;
constexpr int32_t ANIMCURVE_BEZIER = 2;

class CCurvePoint : public ZPObjectBase {
  public:
    CCurvePoint();
    float posx = 0, value = 0;
    // Bezier handles as offsets from the point: the in-handle shapes the segment ending here, the
    // out-handle the segment starting here.
    float inX = 0, inY = 0, outX = 0, outY = 0;
    uint64_t changeStamp = 0;

    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

struct CurveSample {
    float x, y;
};

class CAnimCurveChannel : public ZPObjectBase {
  public:
    CAnimCurveChannel();
    std::string name;
    bool hasName = false;
    int32_t type = ANIMCURVE_LINEAR;
    int32_t iterations = 16;
    std::vector<CCurvePoint*> points;
    std::vector<CurveSample> baked; // empty: not baked
    uint64_t bakedStamp = 0;        // the newest point stamp the samples were made from
    uint64_t checkedAt = 0;         // the change counter when the points were last compared

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

class CAnimCurve : public ZPObjectBase {
  public:
    CAnimCurve();
    int32_t index = -1;
    std::string name;
    bool hasName = false;
    std::vector<CAnimCurveChannel*> channels;
    bool fromDataFile = false;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

// The curve table: a curve's slot is its index.
namespace AnimCurveManager {
// A new empty curve in the first empty slot (the table doubles when full); kept alive by the
// global container while it sits in the table.
CAnimCurve* NewCurve();
// A new empty curve in that slot (the table grows to hold it); null when the slot is taken.
CAnimCurve* NewCurveAt(int32_t slot);
// Empties the curve's slot and hands it to the collector; nothing for a curve in no slot.
void DestroyCurve(CAnimCurve* curve);
bool Exists(const CAnimCurve* curve);
// Null for an index outside the table or an empty slot.
CAnimCurve* GetCurve(int32_t index);
int32_t Capacity();
// Forgets every curve (a new data file): the table is emptied and its curves go to the collector.
void Reset();
} // namespace AnimCurveManager

// Runner shutdown: the table is emptied and the script classes are made again by the next game.
void AnimCurve_Shutdown();

bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index); // null when none
int32_t AnimCurve_FindByName(const char* name);
void AnimCurve_GetIds(std::vector<int32_t>& out);

// The value of a channel at x (clamped to [0, 1]); bakes first when the points changed.
float AnimCurveChannel_Evaluate(CAnimCurveChannel* channel, float x);
// Rebuilds the samples from the points by the channel's type.
void AnimCurveChannel_Bake(CAnimCurveChannel* channel);
// Marks a point or channel changed: its channel bakes again before the next evaluation.
void AnimCurve_MarkChanged(CCurvePoint* point);

// The ACRV reader (chunk reader signature): appends every curve of the chunk to the table.
bool AnimCurve_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);

// Struct values holding the objects themselves, and back.
void AnimCurve_MakeValue(RValue* result, ZPObjectBase* object);
CAnimCurve* AnimCurve_FromValue(const RValue* value);
CAnimCurveChannel* AnimCurveChannel_FromValue(const RValue* value);
CCurvePoint* CurvePoint_FromValue(const RValue* value);

// Layer effects as scripts see them: an FX object (EffectInstance) pairs an effect description
// (name, kind, parameters with their defaults) with a host that keeps the parameter values as
// members. A filter's host is a struct over the filter's shader; an effect's host is the struct its
// constructor script makes. Descriptions are made from a "<name>_info" global holding a JSON
// description when the game has one, else from the name alone (no parameters).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "Files/Code/Code_Object.h"

constexpr int32_t OBJECT_KIND_EFFECT = 22;

// Parameter value types of a description.
enum EffectParamType : int32_t {
    EFFECT_PARAM_OTHER = 0,
    EFFECT_PARAM_FLOAT = 1,
    EFFECT_PARAM_INT = 2,
    EFFECT_PARAM_BOOL = 3,
    EFFECT_PARAM_SAMPLER = 4
};

struct EffectParamInfo {
    std::string name;
    int32_t type = EFFECT_PARAM_OTHER;
    int32_t elements = 0, arraySize = 0;
    std::vector<double> defaults;          // float, int and bool defaults
    std::vector<std::string> samplerNames; // sampler defaults (sprite names)
    bool hasDefaults = false;
    float timePeriod = 0;                // "convertValueToTimeModulated": seconds of one turn at value 1
    bool repeat = false, filter = false; // sampler options
};

struct EffectInfo {
    std::string name;
    int32_t type = 0; // 1 filter, 2 effect, 0 neither
    std::string shaderOrConstructor;
    std::vector<EffectParamInfo> params;
};

class EffectInstance : public ZPObjectBase {
  public:
    EffectInstance(ZPObjectBase* host, std::shared_ptr<const EffectInfo> info);
    ZPObjectBase* host; // null when creation found no host
    std::shared_ptr<const EffectInfo> info;
    int32_t serial = 0;
    int32_t layerId = -1;
    int32_t lastStepFrame = -1; // the manager's frame counter at the last step

    // The host's member of the first parameter of that name (made undefined when missing); null
    // without host or for a name that is no parameter.
    RValue* GetParameter(const char* name);
    // A copy of the value into the host's member when the name is a parameter; false otherwise.
    bool SetParameter(const char* name, const RValue* value);
    // The host member `name` made (or replaced) from native values: kind 1 float, 2 int, 3 bool
    // (stored as int32); two or more values make an array.
    void SetParameterRaw(const char* name, int32_t kind, const std::vector<double>& values);

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

namespace EffectsManager {
// A new FX object for the name, or null when the name gives neither a filter (its shader missing)
// nor an effect (its constructor script missing).
EffectInstance* CreateEffect(const char* name);
bool IsFXObject(const RValue* value);
EffectInstance* FromValue(const RValue* value);
// Forgets the descriptions (a new game).
void Reset();
// A description from the data file: the JSON text parsed (an empty description when it does not
// parse or is missing) and kept under the name, replacing one of that name.
void RegisterInfo(const char* name, const char* text);
// The description registered under the name, or null.
std::shared_ptr<const EffectInfo> FindInfo(const char* name);
} // namespace EffectsManager

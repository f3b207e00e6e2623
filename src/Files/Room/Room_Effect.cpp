/*
 * Builds FX objects by name and keeps the descriptions they are built from. CreateEffect gets a
 * description through GetInfo, which takes it from the cache, parses it from a global or derives
 * it from the name; it then makes a host, wraps both in an EffectInstance and writes the default
 * values into the host as members. RegisterInfo fills the same cache directly and so takes
 * precedence over the global if called before the first creation. Reading and writing a parameter
 * later goes through the description's list to the host's member.
 */
#include "Files/Room/Room_Effect.h"
#include <json-c/json.h>
#include <algorithm>
#include <unordered_map>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Table.h"

namespace {

// Keyed by the name asked for, which need not equal the name inside the description. The entries
// are shared and constant: an FX object holds its own reference, so clearing or replacing an entry
// leaves living objects with the description they began with.
std::unordered_map<std::string, std::shared_ptr<const EffectInfo>> s_Infos;
// Counted up before use, so the first FX object gets 1. Reset does not set it back.
int32_t s_Serial = 0;

int32_t MemberId(const char* name) {
    return Variable_FindOrAdd(name);
}

// ---- Descriptions ---------------------------------------------------------------------------------

std::string JsonText(json_object* o, const char* key) {
    json_object* v;
    if (!json_object_object_get_ex(o, key, &v)) return "";
    // json-c represents a JSON null as a null pointer, for which this returns null; the check
    // turns that into empty text. A value that is no string comes back as its JSON text, so the
    // number 3 reads as "3".
    const char* t = json_object_get_string(v);
    return t ? t : "";
}

int32_t JsonInt(json_object* o, const char* key) {
    json_object* v;
    return json_object_object_get_ex(o, key, &v) ? json_object_get_int(v) : 0;
}

// Defaults come from an array ("defaults", else "default") of elements x max(array size, 1) values,
// or from one value for a parameter of one element that is no array.
void ReadDefaults(json_object* p, EffectParamInfo& param) {
    json_object* list = nullptr;
    json_object* v;
    for (const char* key : {"defaults", "default"})
        if (!list && json_object_object_get_ex(p, key, &v) && json_object_is_type(v, json_type_array))
            list = v;
    std::vector<json_object*> values;
    // Widened to 64 bits before multiplying, so large counts cannot overflow ahead of the range
    // check. Three elements with array size 0 need 3 values, with array size 2 they need 6.
    int64_t n = static_cast<int64_t>(param.elements) * std::max(param.arraySize, 1);
    if (list) {
        if (n < 0 || n > 4096) return; // a description never needs more; a damaged one gets none
        // Exactly n places: a shorter list leaves nulls, which become 0, false or an empty name
        // below, and surplus entries of a longer list are ignored.
        values.assign(static_cast<size_t>(n), nullptr);
        for (size_t i = 0; i < values.size() && i < json_object_array_length(list); ++i)
            values[i] = json_object_array_get_idx(list, i);
    } else if (param.elements == 1 && param.arraySize == 0) {
        json_object* one = nullptr;
        // For a single value "default" is tried first, the reverse of the order used for arrays
        // above.
        for (const char* key : {"default", "defaults"})
            if (!one && json_object_object_get_ex(p, key, &v)) one = v;
        if (!one) return;
        values.push_back(one);
    } else {
        return;
    }
    // Set even when n is 0 and no value follows; SetParameterRaw then ignores the empty list, so
    // no member is made.
    param.hasDefaults = true;
    for (json_object* value : values) {
        if (param.type == EFFECT_PARAM_SAMPLER)
            param.samplerNames.push_back(value ? json_object_get_string(value) : "");
        else if (param.type == EFFECT_PARAM_BOOL)
            param.defaults.push_back(value && json_object_get_boolean(value) ? 1 : 0);
        else if (param.type == EFFECT_PARAM_INT)
            param.defaults.push_back(value ? json_object_get_int(value) : 0);
        else
            param.defaults.push_back(value ? static_cast<float>(json_object_get_double(value)) : 0.0);
    }
}

void ParseInfo(const char* text, EffectInfo& info) {
    json_object* root = json_tokener_parse(text);
    // The description stays as constructed, with type 0, and CreateEffect returns null for it.
    if (!root) {
        RaiseScriptErrorText("JSON parse error");
        return;
    }
    if (json_object_is_type(root, json_type_object)) {
        info.name = JsonText(root, "name");
        std::string type = JsonText(root, "type");
        // A description without a name names no shader or constructor: it is neither kind.
        info.type = info.name.empty() ? 0 : type == "filter" ? 1 : type == "effect" ? 2 : 0;
        // A filter called "glow" uses the shader "glow_shader", while an effect's constructor
        // script has the effect's own name.
        info.shaderOrConstructor = info.type == 2 ? info.name : info.name + "_shader";
        json_object* params;
        if (json_object_object_get_ex(root, "parameters", &params) &&
            json_object_is_type(params, json_type_array)) {
            for (size_t i = 0; i < json_object_array_length(params); ++i) {
                json_object* p = json_object_array_get_idx(params, i);
                if (!json_object_is_type(p, json_type_object)) {
                    StartupConsole->Output("Malformed parameter in filter/effect %s\n", info.name.c_str());
                    continue;
                }
                EffectParamInfo param;
                param.name = JsonText(p, "name");
                std::string t = JsonText(p, "type");
                param.type = t == "float"     ? EFFECT_PARAM_FLOAT
                             : t == "int"     ? EFFECT_PARAM_INT
                             : t == "bool"    ? EFFECT_PARAM_BOOL
                             : t == "sampler" ? EFFECT_PARAM_SAMPLER
                                              : EFFECT_PARAM_OTHER;
                param.elements = JsonInt(p, "elements");
                param.arraySize = JsonInt(p, "arraysize");
                json_object* period;
                if (json_object_object_get_ex(p, "convertValueToTimeModulated", &period))
                    param.timePeriod = static_cast<float>(json_object_get_double(period));
                if (param.type == EFFECT_PARAM_SAMPLER) {
                    std::string options = JsonText(p, "options");
                    // Splits at each bar. "repeat|filter" has 13 characters: the first part ends
                    // at 6, the second starts at 7 and ends at 13, and at becomes 14, which ends
                    // the loop. Empty options make one pass with an empty part that matches
                    // neither word.
                    for (size_t at = 0; at <= options.size();) {
                        size_t bar = options.find('|', at);
                        if (bar == std::string::npos) bar = options.size();
                        std::string part = options.substr(at, bar - at);
                        param.repeat = param.repeat || part == "repeat";
                        param.filter = param.filter || part == "filter";
                        at = bar + 1;
                    }
                }
                // Needs the type, element count and array size read above, since they decide how
                // many defaults are taken and how each is converted.
                ReadDefaults(p, param);
                info.params.push_back(std::move(param));
            }
        }
    }
    // Releases the whole tree. The values fetched from it are borrowed, so whatever the
    // description keeps has been copied out by now.
    json_object_put(root);
}

std::shared_ptr<const EffectInfo> GetInfo(const std::string& name) {
    auto it = s_Infos.find(name);
    if (it != s_Infos.end()) return it->second;
    auto info = std::make_shared<EffectInfo>();
    int32_t id = Variable_FindId((name + "_info").c_str());
    RValue* text = g_GlobalObject && id >= 0 ? ObjectOwnMember(g_GlobalObject, id) : nullptr;
    if (text && text->Kind() == KIND_STRING) {
        StartupConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name.c_str(),
                               ValueStringText(text));
        ParseInfo(ValueStringText(text), *info);
    } else {
        info->name = name;
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        // "effect_rain" becomes an effect constructed by the script "effect_rain"; "glow" becomes
        // a filter.
        bool effect = name.rfind("effect_", 0) == 0 || name.rfind("_effect_", 0) == 0;
        info->type = effect ? 2 : 1;
        info->shaderOrConstructor = effect ? name : name + "_shader";
    }
    // Kept even when parsing failed, so a bad description is not parsed again at each creation,
    // only after Reset.
    s_Infos[name] = info;
    return info;
}

// The host of an effect: the struct its constructor script makes.
ZPObjectBase* ConstructEffectHost(int32_t script) {
    int32_t index = -1;
    if (!FindFunctionIndex("@@NewKWLObject@@", &index)) return nullptr;
    RValue result{};
    result.kind = KIND_UNDEFINED;
    RValue arg{};
    arg.kind = KIND_INT32;
    arg.v32 = script;
    CInstance* helper = LayerScriptInstance_Get(true);
    // The constructor is run by a builtin that takes the script index as its one argument; the
    // helper instance fills both instance places of the call.
    g_BuiltinFunctions[index].routine(result, helper, helper, 1, &arg);
    ZPObjectBase* host = result.Kind() == KIND_STRUCT ? result.pObj : nullptr;
    // A constructor that gave something other than a struct makes no host, and its result is
    // released here because nobody else will hold it.
    if (!host) FreeValue(&result);
    return host; // the reference of the result is the FX object's from now on
}

} // namespace

// ---- FX objects -----------------------------------------------------------------------------------

EffectInstance::EffectInstance(ZPObjectBase* h, std::shared_ptr<const EffectInfo> i)
    : ZPObjectBase(0, DEFAULT_MEMBER_KIND), host(h), info(std::move(i)) {
    m_kind = OBJECT_KIND_EFFECT;
    m_className = "FX";
    EnterCollector();
    serial = ++s_Serial;
    // Tells the collector about the reference from this object to its host; Mark below reports the
    // same reference during a collection.
    if (host) GCWriteBarrier(this, host);
}

bool EffectInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    if (host) GCPushGray(host, false);
    return true;
}

void EffectInstance::Free() {
    ReleaseMembers(nullptr);
    // The object is gone after this call, as it is after FreeMembersToList; callers must not touch
    // it again.
    delete this;
}

void EffectInstance::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

RValue* EffectInstance::GetParameter(const char* name) {
    if (!host) return nullptr;
    for (const EffectParamInfo& p : info->params) {
        if (p.name != name) continue;
        // The pointer leads to the host's own member, not to a copy, so writing through it changes
        // the parameter.
        RValue* m = host->GetMemberRef(MemberId(name));
        if (m->Kind() == KIND_UNSET) m->kind = KIND_UNDEFINED;
        return m;
    }
    return nullptr;
}

bool EffectInstance::SetParameter(const char* name, const RValue* value) {
    if (!host) return false;
    for (const EffectParamInfo& p : info->params) {
        if (p.name != name) continue;
        AddStructMemberValue(host, name, value, PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE);
        return true;
    }
    return false;
}

// Unlike SetParameter, this does not check the name against the description, which lets
// CreateEffect store a member that is not a listed parameter.
void EffectInstance::SetParameterRaw(const char* name, int32_t kind, const std::vector<double>& values) {
    if (!host || values.empty()) return;
    auto make = [kind](RValue* v, double d) {
        if (kind == EFFECT_PARAM_FLOAT) {
            InitReal(v, d);
        } else {
            v->kind = KIND_INT32;
            v->flags = 0;
            v->v64 = 0;
            // The whole 64-bit field is cleared first, so the order matters. Bools become 0 or 1,
            // and other values lose their fraction: 2.9 is stored as 2.
            v->v32 = kind == EFFECT_PARAM_BOOL ? (d != 0 ? 1 : 0) : static_cast<int32_t>(d);
        }
    };
    RValue value{};
    if (values.size() < 2) {
        make(&value, values[0]);
    } else {
        value.kind = KIND_ARRAY;
        value.pArray = NewArrayRecord();
        // Runs from the last index down to 0, so the first write already reaches the array's final
        // length. The test comes before the decrement, which keeps the unsigned counter from
        // wrapping at 0.
        for (size_t i = values.size(); i-- > 0;) {
            RValue item{};
            make(&item, values[i]);
            SetArrayElement(&value, &item, nullptr, static_cast<int32_t>(i));
        }
    }
    AddStructMemberValue(host, name, &value, PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE);
    FreeValue(&value);
}

EffectInstance* EffectsManager::CreateEffect(const char* name) {
    if (!name) return nullptr;
    std::shared_ptr<const EffectInfo> info = GetInfo(name);
    ZPObjectBase* host = nullptr;
    if (info->type == 2) {
        int32_t script = Script_FindIndex(info->shaderOrConstructor.c_str());
        if (script < 0) return nullptr;
        host = ConstructEffectHost(script);
        if (!host) return nullptr;
    } else if (info->type == 1) {
        int32_t shader = Shader_FindByName(info->shaderOrConstructor.c_str());
        // Both the name and the shader behind its index must exist, or there is no FX object at
        // all.
        if (shader < 0 || !Shader_Get(shader)) return nullptr;
        host = new FilterHost(shader, info);
    } else {
        return nullptr;
    }
    EffectInstance* fx = new EffectInstance(host, info);
    // Parameters start at their defaults; samplers name sprites and hold their indices.
    for (const EffectParamInfo& p : info->params) {
        if (p.name.empty() || !p.hasDefaults) continue;
        if (p.type == EFFECT_PARAM_SAMPLER) {
            std::vector<double> sprites;
            for (const std::string& s : p.samplerNames)
                sprites.push_back(Sprite_FindByName(s.c_str()));
            fx->SetParameterRaw(p.name.c_str(), EFFECT_PARAM_INT, sprites);
        } else {
            // A type the description does not know is written as float; passed on unchanged it
            // would take the integer branch, and a default of 0.5 would become 0.
            fx->SetParameterRaw(p.name.c_str(), p.type == EFFECT_PARAM_OTHER ? EFFECT_PARAM_FLOAT : p.type,
                                p.defaults);
        }
    }
    // Written after the defaults, so it starts at 0 even if a description lists a parameter of
    // that name.
    fx->SetParameterRaw("kwAffectsSingleLayerOnly", EFFECT_PARAM_INT, {0});
    return fx;
}

bool EffectsManager::IsFXObject(const RValue* value) {
    return FromValue(value) != nullptr;
}

EffectInstance* EffectsManager::FromValue(const RValue* value) {
    // The kind is compared before the cast, which relies on it: only an object marked by the
    // EffectInstance constructor's kind may be treated as one.
    if (!value || value->Kind() != KIND_STRUCT || !value->pObj || value->pObj->m_kind != OBJECT_KIND_EFFECT)
        return nullptr;
    return static_cast<EffectInstance*>(value->pObj);
}

void EffectsManager::Reset() {
    s_Infos.clear();
}

void EffectsManager::RegisterInfo(const char* name, const char* text) {
    auto info = std::make_shared<EffectInfo>();
    // Missing or unparsable text still stores an empty description. GetInfo then finds that entry
    // and does not go on to the global or the name, so creating the effect gives null.
    if (text) ParseInfo(text, *info);
    s_Infos[name ? name : ""] = std::move(info);
}

std::shared_ptr<const EffectInfo> EffectsManager::FindInfo(const char* name) {
    // Only looks, and never makes a description as GetInfo does. It also finds those GetInfo has
    // cached during a creation.
    auto it = s_Infos.find(name ? name : "");
    return it == s_Infos.end() ? nullptr : it->second;
}

/*
 * Keeps script-side bus and effect structs in step with the audio library's objects, which are
 * known here by integer ids. A script write goes through a property accessor to the struct's
 * SetParam or SetEffect, which stores the value and passes it on through the AudioEngine calls.
 * Bus bypass and gain are read back from the library, effect values from the struct itself. The
 * collector may free a bus struct on its own thread, so the ids of such buses are queued under
 * g_BusMapLock until AudioBus_DestroyFreed runs. AudioBus_StartupMain must have run before the
 * main bus has a struct, and AudioBus_Shutdown clears the shared prototypes, map and queue.
 */
#include "Files/Sound/AudioBus.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Array.h"
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/Audio_Engine.h"
#include "audiolib/ZPALBusList.h"
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace {

// Indexed by effect kind, like kEffectPrototypeNames and g_EffectPrototypes, so the order here
// must follow the kind numbers.
const char* const kEffectClassNames[kEffectKindCount] = {
    "BitcrusherEffect", "DelayEffect",  "GainEffect",    "HPF2Effect",    "LPF2Effect", "Reverb1Effect",
    "TremoloEffect",    "PeakEQEffect", "HiShelfEffect", "LoShelfEffect", "EQEffect",   "CompressorEffect"};
const char* const kEffectPrototypeNames[kEffectKindCount] = {
    "BitcrusherEffectPrototype", "DelayEffectPrototype",  "GainEffectPrototype",
    "HPF2EffectPrototype",       "LPF2EffectPrototype",   "Reverb1EffectPrototype",
    "TremoloEffectPrototype",    "PeakEQEffectPrototype", "HiShelfEffectPrototype",
    "LoShelfEffectPrototype",    "EQEffectPrototype",     "CompressorEffectPrototype"};

ZPObjectBase* g_BusPrototype = nullptr;
ZPObjectBase* g_EffectPrototypes[kEffectKindCount] = {};
AudioBusStruct* g_MainBusStruct = nullptr;

// The bus structs of created buses by bus id. The collector may free a struct on its own thread, so
// the map is locked, and such a bus waits in the freed list for the game thread to destroy it.
std::mutex g_BusMapLock;
// The main bus's struct is not entered here; AudioBusStruct_FindById compares against
// g_MainBusStruct before it looks in the map.
std::unordered_map<int32_t, AudioBusStruct*> g_BusStructs;
std::vector<int32_t> g_FreedBuses;

ZPALBusList* Buses() {
    return ZPAL_GetBusList();
}

ZPALBus* FindBus(int32_t id) {
    ZPALBusList* list = Buses();
    return list ? list->FindBus(id) : nullptr;
}

// ---- property accessors ----

AudioBusStruct* BusSelf(CInstance* self) {
    ZPObjectBase* o = reinterpret_cast<ZPObjectBase*>(self);
    // The kind is tested before the cast, so an accessor run on some other object gets null:
    // getters then give a neutral value and setters change nothing.
    return o && o->m_kind == OBJECT_KIND_AUDIO_BUS ? static_cast<AudioBusStruct*>(o) : nullptr;
}

AudioEffectStruct* EffectSelf(CInstance* self) {
    ZPObjectBase* o = reinterpret_cast<ZPObjectBase*>(self);
    return o && o->m_kind == OBJECT_KIND_AUDIO_EFFECT ? static_cast<AudioEffectStruct*>(o) : nullptr;
}

// The element index an accessor receives: the getter's only argument, the setter's second (setters
// are called with a count of 1 but always given both).
int32_t IndexArg(RValue** argv, int position) {
    // The index is taken from the raw 64-bit integer field without conversion; a missing argument
    // counts as access to the whole property.
    return argv && argv[position] ? static_cast<int32_t>(argv[position]->v64) : WholeValueIndex;
}

// A number as it stands, any other value converted.
double NumberOf(const RValue* v) {
    return v->Kind() == KIND_NUMBER ? v->val : ValueToReal(v);
}

void SetEffectValue(RValue& result, AudioEffectStruct* effect) {
    if (effect)
        InitObjectValue(&result, effect);
    else
        result.kind = KIND_UNDEFINED;
}

RValue& BusBypassGet(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    // Asks the library's bus, not m_params, so the result is false with audio off or when no bus
    // has the id.
    InitBoolValue(&result, Audio_BusGetParam(BusSelf(self), 0) != 0.0 ? 1 : 0);
    return result;
}
RValue& BusBypassSet(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (AudioBusStruct* bus = BusSelf(self)) bus->SetParam(0, ValueToBool(argv[0]) ? 1.0 : 0.0);
    return result;
}
RValue& BusGainGet(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    InitReal(&result, Audio_BusGetParam(BusSelf(self), 1));
    return result;
}
RValue& BusGainSet(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (AudioBusStruct* bus = BusSelf(self)) bus->SetParam(1, NumberOf(argv[0]));
    return result;
}
RValue& BusEffectsGet(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    AudioBusStruct* bus = BusSelf(self);
    const int32_t index = IndexArg(argv, 0);
    if (index == WholeValueIndex) {
        // Reading "effects" without an index builds an array of the eight slots, with undefined
        // for empty ones. Storing into that array does not touch m_slots; a slot changes only
        // through BusEffectsSet with an index.
        NewResultArray(result);
        for (int32_t i = 0; i < AudioBusStruct::kSlots; ++i) {
            RValue v{};
            SetEffectValue(v, bus ? bus->GetEffect(i) : nullptr);
            SetArrayElement(&result, &v, nullptr, i);
        }
        return result;
    }
    if (index > 7) {
        RaiseScriptError("Invalid index %d for array of size %d.", index, 8);
        return result;
    }
    // A negative index other than WholeValueIndex raises no error and reads as undefined.
    SetEffectValue(result, bus && index >= 0 ? bus->GetEffect(index) : nullptr);
    return result;
}
RValue& BusEffectsSet(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    AudioBusStruct* bus = BusSelf(self);
    const int32_t index = IndexArg(argv, 1);
    if (index == WholeValueIndex) {
        RaiseScriptError("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return result;
    }
    if (index >= 8) {
        RaiseScriptError("Invalid index %d for array of size %d.", index, 8);
        return result;
    }
    const RValue* v = argv[0];
    AudioEffectStruct* effect = nullptr;
    // The object's kind is checked before the downcast, as a script may assign any struct.
    // Undefined passes both tests with effect still null, which empties the slot further down.
    if (v->Kind() == KIND_STRUCT && v->pObj && v->pObj->m_kind == OBJECT_KIND_AUDIO_EFFECT)
        effect = static_cast<AudioEffectStruct*>(v->pObj);
    else if (v->Kind() != KIND_UNDEFINED) {
        RaiseScriptError(
            "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
        return result;
    }
    // Negative indices get this far without an error and are dropped here.
    if (bus && index >= 0) bus->SetEffect(index, effect);
    return result;
}

const ZPObjectBase::PropertyTableEntry kBusProperties[] = {
    {"bypass", BusBypassGet, BusBypassSet},
    {"gain", BusGainGet, BusGainSet},
    {"effects", BusEffectsGet, BusEffectsSet},
};

RValue& EffectTypeGet(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = EffectSelf(self);
    result.kind = KIND_INT32;
    result.flags = 0;
    // Clears the full 64-bit payload first, because the 32-bit write below fills only half of it.
    result.v64 = 0;
    result.v32 = e ? e->m_effectKind : 0;
    return result;
}
RValue& EffectBypassGet(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = EffectSelf(self);
    // Effect getters read the struct's own m_params, so they work even when the effect sits in no
    // slot and has no library instance.
    InitBoolValue(&result, e && e->m_params[0] != 0.0 ? 1 : 0);
    return result;
}
RValue& EffectBypassSet(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (AudioEffectStruct* e = EffectSelf(self)) e->SetParam(0, ValueToBool(argv[0]) ? 1.0 : 0.0);
    return result;
}
// The accessor signature has no room for a row number, so each parameter row gets its own
// instantiation. Row is checked against the size of m_params because kinds differ in how many
// parameters they have.
template <int Row> RValue& EffectNumberGet(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = EffectSelf(self);
    InitReal(&result, e && Row < static_cast<int>(e->m_params.size()) ? e->m_params[Row] : 0.0);
    return result;
}
template <int Row> RValue& EffectNumberSet(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (AudioEffectStruct* e = EffectSelf(self))
        e->SetParam(Row, static_cast<float>(NumberOf(argv[0]))); // scripts' values go in single precision
    return result;
}
// Bands have no setter: a script changes the parameters of the band struct it gets here, and that
// struct forwards them to its own instances.
template <int Band> RValue& EffectBandGet(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = EffectSelf(self);
    SetEffectValue(result, e ? e->m_bands[Band] : nullptr);
    return result;
}

// Indexed by parameter row in EffectProperties, here and in kNumberSetters. Entry 0 is null
// because row 0 is bypass, which has its own accessors. The last entry is row 6, so a kind with
// more than seven rows needs further entries in both arrays.
constexpr PFUNC_KWLScript kNumberGetters[] = {nullptr,
                                              EffectNumberGet<1>,
                                              EffectNumberGet<2>,
                                              EffectNumberGet<3>,
                                              EffectNumberGet<4>,
                                              EffectNumberGet<5>,
                                              EffectNumberGet<6>};
constexpr PFUNC_KWLScript kNumberSetters[] = {nullptr,
                                              EffectNumberSet<1>,
                                              EffectNumberSet<2>,
                                              EffectNumberSet<3>,
                                              EffectNumberSet<4>,
                                              EffectNumberSet<5>,
                                              EffectNumberSet<6>};
// The position in this table is the index into m_bands, and it must match kBandDefaults, whose
// entries fill those bands.
const ZPObjectBase::PropertyTableEntry kEQBandProperties[AudioEffectStruct::kBands] = {
    {"locut", EffectBandGet<0>, nullptr},   {"loshelf", EffectBandGet<1>, nullptr},
    {"eq1", EffectBandGet<2>, nullptr},     {"eq2", EffectBandGet<3>, nullptr},
    {"eq3", EffectBandGet<4>, nullptr},     {"eq4", EffectBandGet<5>, nullptr},
    {"hishelf", EffectBandGet<6>, nullptr}, {"hicut", EffectBandGet<7>, nullptr},
};

// type, bypass, then one number per further row (the EQ: its eight bands).
std::vector<ZPObjectBase::PropertyTableEntry> EffectProperties(int32_t kind) {
    std::vector<ZPObjectBase::PropertyTableEntry> rows = {{"type", EffectTypeGet, nullptr},
                                                          {"bypass", EffectBypassGet, EffectBypassSet}};
    if (kind == kEffectEQ) {
        rows.insert(rows.end(), std::begin(kEQBandProperties), std::end(kEQBandProperties));
        return rows;
    }
    // Starts at row 1, since bypass was already added above with its boolean accessors.
    const AudioParamTable t = AudioEffect_ParamTable(kind);
    for (int32_t i = 1; i < t.count; ++i)
        rows.push_back({t.rows[i].name, kNumberGetters[i], kNumberSetters[i]});
    return rows;
}

// A property of a struct or its prototype chain, read as a script reads it (an accessor gives its
// getter's value, so another effect struct can serve as the parameters); false when it has none.
// A member that holds undefined counts as none.
bool FindProperty(ZPObjectBase* object, const char* name, RValue* out) {
    const int32_t id = Variable_FindId(name);
    if (id < 0) return false;
    for (ZPObjectBase* o = object; o; o = o->m_prototype) {
        // Looks among the object's own members first, then in its slot array, where the variable
        // id is the index.
        RValue* v = o->FindMember(id);
        if (!v && o->m_slots && static_cast<uint32_t>(id) < o->m_slotCount) v = &o->m_slots[id];
        // An unset or undefined member does not end the search; an object further up the prototype
        // chain may still supply the value.
        if (!v || v->Kind() == KIND_UNSET || v->Kind() == KIND_UNDEFINED) continue;
        // Shared class prototypes hold methods and native properties, never parameter values.
        if (o->m_kind == OBJECT_KIND_PROTOTYPE && !IsAccessorProperty(v)) continue;
        out->kind = KIND_UNDEFINED;
        out->flags = 0;
        // The getter runs with the object first asked, not with the prototype that holds the
        // accessor; otherwise an effect struct used as parameters would not yield its own values.
        // On success the caller must free *out.
        GetAccessorWhole(out, v, reinterpret_cast<CInstance*>(object), WholeValueIndex);
        return true;
    }
    return false;
}

// Row 1 of these filter kinds is a frequency whose limit depends on the device's sample rate, so
// SetParam cannot use the fixed range in the parameter table. The EQ is not listed because its
// frequencies belong to its bands.
bool IsFrequencyRow(int32_t kind, int32_t index) {
    return index == 1 && (kind == kEffectHPF2 || kind == kEffectLPF2 || kind == kEffectPeakEQ ||
                          kind == kEffectHiShelf || kind == kEffectLoShelf);
}

struct BandDefault {
    const char* property;
    int32_t kind;
    double frequency;
    double withParamsDb; // gain (or q for the cuts) when the EQ was given a parameters struct
    double withoutParamsDb;
};
// An EQ created without parameters starts with a shaped curve, while one given a parameters struct
// starts flat in the bands it leaves out. The decibel figures become linear gain in MakeBands: 12
// dB gives about 3.98, -24 dB about 0.063, 18 dB about 7.94 and 0 dB exactly 1.
const BandDefault kBandDefaults[AudioEffectStruct::kBands] = {
    {"locut", kEffectHPF2, 10, 0, 0},         {"loshelf", kEffectLoShelf, 200, 0, 12},
    {"eq1", kEffectPeakEQ, 500, 0, -24},      {"eq2", kEffectPeakEQ, 1000, 0, 0},
    {"eq3", kEffectPeakEQ, 2000, 0, 0},       {"eq4", kEffectPeakEQ, 3000, 0, 0},
    {"hishelf", kEffectHiShelf, 5000, 0, 18}, {"hicut", kEffectLPF2, 20000, 0, 0},
};

// Gives the EQ eight new band structs. A band described in params is built from that description,
// even if it is itself an effect struct, so two EQs never share a band. The parameter rows differ
// by kind: the cuts take row 2, the shelves and peaks take their gain in row 3.
void MakeBands(AudioEffectStruct* eq, ZPObjectBase* params) {
    for (int32_t n = 0; n < AudioEffectStruct::kBands; ++n) {
        const BandDefault& d = kBandDefaults[n];
        RValue given{};
        AudioEffectStruct* band;
        // A property that exists but is not a struct is ignored, and the band gets its defaults.
        if (params && FindProperty(params, d.property, &given) && given.Kind() == KIND_STRUCT && given.pObj) {
            band = AudioEffectStruct_Create(d.kind, given.pObj);
        } else {
            band = AudioEffectStruct_Create(d.kind, nullptr);
            band->SetParam(1, d.frequency);
            if (d.kind == kEffectHPF2 || d.kind == kEffectLPF2)
                band->SetParam(2, 1.0);
            else
                band->SetParam(3, std::pow(10.0, (params ? d.withParamsDb : d.withoutParamsDb) / 20.0));
        }
        // Freed only after the band is built, because AudioEffectStruct_Create reads its
        // parameters out of given.pObj.
        FreeValue(&given);
        eq->m_bands[n] = band;
    }
    // The EQ entered the collector in its constructor, so the band references stored since then
    // must be reported to it.
    for (AudioEffectStruct* band : eq->m_bands)
        GCWriteBarrier(eq, band);
}

} // namespace

// ---- AudioEffectStruct ----

AudioEffectStruct::AudioEffectStruct(int32_t kind)
    : ZPObjectBase(0, DEFAULT_MEMBER_KIND), m_effectKind(kind) {
    EnterCollector();
    m_kind = OBJECT_KIND_AUDIO_EFFECT;
    const std::vector<PropertyTableEntry> rows = EffectProperties(kind);
    BindPropertyPrototype(&g_EffectPrototypes[kind], kEffectClassNames[kind], kEffectPrototypeNames[kind],
                          rows.data(), static_cast<int>(rows.size()));
    // Only sizes the list, with zeros. The real defaults come from AudioEffectStruct_Create, so a
    // struct made with the constructor alone would have 0 for each parameter.
    m_params.assign(static_cast<size_t>(GetParamTable().count), 0.0);
}

AudioEffectStruct::~AudioEffectStruct() {
    DestroyAllInstances();
}

bool AudioEffectStruct::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    // m_bands is a native array, so its structs are pushed here. Without this, a band that no
    // script variable holds could be collected while the EQ still points at it.
    for (AudioEffectStruct* band : m_bands)
        if (band) GCPushGray(band, false);
    return true;
}

void AudioEffectStruct::DestroyAllInstances() {
    // Freed by the collector: the band structs may be going in the same sweep, so their instances
    // are destroyed by id without touching the structs.
    for (int32_t id : m_instances)
        AudioEngine_EffectDestroy(id);
    for (auto& [eq, bands] : m_bandInstances)
        for (int32_t band : bands)
            AudioEngine_EffectDestroy(band);
    m_instances.clear();
    m_bandInstances.clear();
}

// The members are released first, then the destructor destroys the library instances. The struct
// deletes itself, so it must have come from new.
void AudioEffectStruct::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void AudioEffectStruct::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

// Each call makes a separate instance, so an effect placed in two slots has two ids in
// m_instances. For an EQ each band struct also makes one instance per call, and the ids are kept
// beside the EQ's id: an EQ in two slots has two entries of eight ids, and a change to one band
// reaches both.
int32_t AudioEffectStruct::CreateInstance() {
    const int32_t id = AudioEngine_EffectCreate(m_effectKind, m_params);
    if (id < 0) return -1;
    m_instances.push_back(id);
    if (m_effectKind != kEffectEQ) return id;
    // Filled with -1 so that a missing or failed band is recognised and skipped in
    // DestroyInstance.
    std::vector<int32_t> bands(kBands, -1);
    for (int32_t n = 0; n < kBands; ++n) {
        if (!m_bands[n]) continue;
        bands[n] = m_bands[n]->CreateInstance();
        AudioEngine_EQSetBand(id, n, bands[n]);
    }
    m_bandInstances.emplace_back(id, std::move(bands));
    return id;
}

void AudioEffectStruct::DestroyInstance(int32_t id) {
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it) {
        if (*it != id) continue;
        AudioEngine_EffectDestroy(id);
        // Erasing invalidates the iterator, so the loop has to end here.
        m_instances.erase(it);
        break;
    }
    // An EQ taken out of its slot: the bands made for that instance go with it (the EQ marks its
    // bands, so they are alive here).
    for (auto it = m_bandInstances.begin(); it != m_bandInstances.end(); ++it) {
        if (it->first != id) continue;
        // Goes through the band struct rather than straight to the engine, so that the band also
        // drops the id from its own m_instances and stops forwarding changes to it.
        for (int32_t n = 0; n < kBands; ++n)
            if (m_bands[n] && it->second[static_cast<size_t>(n)] >= 0)
                m_bands[n]->DestroyInstance(it->second[static_cast<size_t>(n)]);
        m_bandInstances.erase(it);
        return;
    }
}

// The one way into m_params after construction, used by script setters, defaults and bands alike.
// An index outside the kind's table is ignored.
void AudioEffectStruct::SetParam(int32_t index, double value) {
    const AudioParamTable t = GetParamTable();
    if (index < 0 || index >= t.count) return;
    if (IsFrequencyRow(m_effectKind, index)) {
        value = AudioLimitFrequency(value, AudioEngine_DeviceSampleRate());
    } else {
        const AudioParamDescriptor& row = t.rows[index];
        // Limited first, then rounded down: in an integral row 3.7 becomes 3 if the range allows
        // it.
        value = AudioLimit(value, row.minimum, row.maximum);
        if (row.integral) value = std::floor(value);
    }
    // Stored even when no instance exists yet, because CreateInstance starts new instances from
    // m_params.
    m_params[static_cast<size_t>(index)] = value;
    for (int32_t id : m_instances)
        AudioEngine_EffectSetParam(id, index, value);
}

AudioEffectStruct* AudioEffectStruct_Create(int32_t kind, ZPObjectBase* params) {
    // Must come before the constructor, which uses kind as an index into the name and prototype
    // arrays.
    if (kind < 0 || kind >= kEffectKindCount) return nullptr;
    AudioEffectStruct* e = new AudioEffectStruct(kind);
    const AudioParamTable t = e->GetParamTable();
    // Row 0 is included, so params can set bypass too. Defaults take the same path as given values
    // and are therefore limited as well.
    for (int32_t i = 0; i < t.count; ++i) {
        double value = t.rows[i].defaultValue;
        RValue given{};
        if (params && FindProperty(params, t.rows[i].name, &given)) {
            value = NumberOf(&given);
            FreeValue(&given);
        }
        // Narrowed to single precision, as in the script setters, so a value given at creation and
        // one assigned later are stored alike: 0.1 becomes about 0.1000000015 either way.
        e->SetParam(i, static_cast<float>(value));
    }
    if (kind == kEffectEQ) MakeBands(e, params);
    return e;
}

// ---- AudioBusStruct ----

AudioBusStruct::AudioBusStruct(int32_t busId) : ZPObjectBase(0, DEFAULT_MEMBER_KIND), m_busId(busId) {
    EnterCollector();
    m_kind = OBJECT_KIND_AUDIO_BUS;
    BindPropertyPrototype(&g_BusPrototype, "AudioBus", "AudioBusPrototype", kBusProperties,
                          static_cast<int>(std::size(kBusProperties)));
    const AudioParamTable t = AudioBus_ParamTable();
    for (int32_t i = 0; i < 2; ++i)
        m_params[i] = t.rows[i].defaultValue;
}

bool AudioBusStruct::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    // The slots are a native array, so an effect whose only reference is a bus slot stays alive
    // through this push.
    for (AudioEffectStruct* slot : m_slots)
        if (slot) GCPushGray(slot, false);
    return true;
}

void AudioBusStruct::Free() {
    // The main thread: the bus goes now.
    ReleaseMembers(nullptr);
    // Has to precede the delete, as it reads m_busId and compares the map entry with this pointer.
    Audio_BusDestroy(this);
    delete this;
}

void AudioBusStruct::FreeMembersToList(DecrefList* list) {
    // The collector's thread: the game thread destroys the bus at its next audio tick.
    ReleaseMembers(list);
    {
        std::lock_guard<std::mutex> lock(g_BusMapLock);
        auto it = g_BusStructs.find(m_busId);
        // The entry is removed only if it still points at this struct, so one made by another
        // struct under the same id is left alone.
        if (it != g_BusStructs.end() && it->second == this) g_BusStructs.erase(it);
        // Only the id is queued; it outlives the struct, which is deleted just below.
        g_FreedBuses.push_back(m_busId);
    }
    delete this;
}

AudioEffectStruct* AudioBusStruct::GetEffect(int32_t slot) const {
    return slot >= 0 && slot < kSlots ? m_slots[slot] : nullptr;
}

// Replaces a slot in a fixed order: the library's slot is emptied first, then the old struct
// destroys the instance that was in it, and only then is the new struct stored and given an
// instance of its own. Assigning the same effect again therefore destroys its instance and makes a
// new one. A null effect just empties the slot.
void AudioBusStruct::SetEffect(int32_t slot, AudioEffectStruct* effect) {
    if (slot < 0 || slot >= kSlots) return;
    const int32_t old = AudioEngine_BusClearEffect(m_busId, slot);
    if (old >= 0 && m_slots[slot]) m_slots[slot]->DestroyInstance(old);
    // Stored before the instance is made, so a script reads the effect back even if no instance
    // could be created.
    m_slots[slot] = effect;
    if (!effect) return;
    GCWriteBarrier(this, effect);
    AudioEngine_BusSetEffect(m_busId, slot, effect->CreateInstance());
}

// Limits, rounds and stores like the effect version, then forwards to the one library bus with
// this id. Row 0 is bypass and row 1 is gain.
void AudioBusStruct::SetParam(int32_t index, double value) {
    const AudioParamTable t = AudioBus_ParamTable();
    if (index < 0 || index >= t.count) return;
    value = AudioLimit(value, t.rows[index].minimum, t.rows[index].maximum);
    if (t.rows[index].integral) value = std::floor(value);
    m_params[index] = value;
    Audio_BusSetParam(this, index, value);
}

AudioBusStruct* AudioBusStruct_Create() {
    const int32_t id = AudioEngine_BusCreate();
    // No struct is made without a library bus behind it, so callers must expect null.
    if (id < 0) return nullptr;
    AudioBusStruct* bus = new AudioBusStruct(id);
    std::lock_guard<std::mutex> lock(g_BusMapLock);
    g_BusStructs[id] = bus;
    return bus;
}

AudioBusStruct* AudioBusStruct_FindById(int32_t id) {
    if (g_MainBusStruct && g_MainBusStruct->m_busId == id) return g_MainBusStruct;
    std::lock_guard<std::mutex> lock(g_BusMapLock);
    auto it = g_BusStructs.find(id);
    return it == g_BusStructs.end() ? nullptr : it->second;
}

AudioBusStruct* AudioBus_FromValue(const RValue* value) {
    if (!value || value->Kind() != KIND_STRUCT || !value->pObj) return nullptr;
    return value->pObj->m_kind == OBJECT_KIND_AUDIO_BUS ? static_cast<AudioBusStruct*>(value->pObj) : nullptr;
}

void AudioBus_StartupMain() {
    ZPALBusList* list = Buses();
    if (!list || !list->GetMainBus()) return;
    if (!g_MainBusStruct) {
        g_MainBusStruct = new AudioBusStruct(list->GetMainBus()->GetId());
        // The global container keeps the struct reachable for the collector even while no script
        // variable refers to it.
        AddToGlobalContainer(g_MainBusStruct);
    }
    // After a restart the main bus is a new one; the script keeps its one struct.
    g_MainBusStruct->m_busId = list->GetMainBus()->GetId();
}

void AudioBus_Shutdown() {
    // Done first, because the queue is cleared at the end of this function and ids still waiting
    // in it would be lost.
    AudioBus_DestroyFreed();
    // The next game registers its variable names anew: the prototypes are made again for it. Live
    // structs keep the old ones alive through their own links.
    for (ZPObjectBase** proto :
         {&g_BusPrototype, &g_EffectPrototypes[0], &g_EffectPrototypes[1], &g_EffectPrototypes[2],
          &g_EffectPrototypes[3], &g_EffectPrototypes[4], &g_EffectPrototypes[5], &g_EffectPrototypes[6],
          &g_EffectPrototypes[7], &g_EffectPrototypes[8], &g_EffectPrototypes[9], &g_EffectPrototypes[10],
          &g_EffectPrototypes[11]}) {
        if (*proto && g_GlobalContainer) RemoveFromGlobalContainer(*proto);
        *proto = nullptr;
    }
    // Dropping the root leaves the struct to the collector; scripts that still hold it keep it
    // alive.
    if (g_MainBusStruct && g_GlobalContainer) RemoveFromGlobalContainer(g_MainBusStruct);
    g_MainBusStruct = nullptr;
    std::lock_guard<std::mutex> lock(g_BusMapLock);
    g_BusStructs.clear();
    g_FreedBuses.clear();
}

AudioBusStruct* AudioBus_MainStruct() {
    return g_MainBusStruct;
}

void AudioBus_DestroyFreed() {
    std::vector<int32_t> freed;
    {
        std::lock_guard<std::mutex> lock(g_BusMapLock);
        // The queue is swapped out under the lock and worked through outside it, so the
        // collector's thread does not wait while the library destroys buses. Ids queued in the
        // meantime are handled by the next call.
        freed.swap(g_FreedBuses);
    }
    for (int32_t id : freed)
        AudioEngine_BusDestroy(id);
}

// ---- engine calls ----

int32_t AudioEngine_BusCreate() {
    ZPALBusList* list = Buses();
    return list ? list->CreateBus() : -1;
}

void AudioEngine_BusDestroy(int32_t id) {
    // The main bus is refused both by id 0 and by pointer. Its struct is freed along the same
    // paths as any other, so its id can arrive here. A non-null bus also means that Buses() was
    // not null.
    ZPALBus* bus = id == 0 ? nullptr : FindBus(id);
    if (bus && bus != Buses()->GetMainBus()) Buses()->DestroyBus(bus);
}

int32_t AudioEngine_BusGetParam(int32_t id, int32_t index, double* out) {
    ZPALBus* bus = FindBus(id);
    if (!bus) return 1;
    // For an index other than 0 or 1 *out is left as it was while 0 is still returned, so the
    // caller must set a starting value.
    if (index == 0) *out = bus->GetBypass() ? 1.0 : 0.0;
    if (index == 1) *out = bus->GetGain();
    return 0;
}

void AudioEngine_BusSetParam(int32_t id, int32_t index, double value) {
    ZPALBus* bus = FindBus(id);
    if (!bus) return;
    if (index == 0) bus->SetBypass(value != 0.0);
    if (index == 1) bus->SetGain(static_cast<float>(value));
}

int32_t AudioEngine_BusClearEffect(int32_t id, int32_t slot) {
    ZPALBus* bus = FindBus(id);
    if (!bus) return -1;
    // Held here so the id can still be read after the slot is emptied. The caller then has to
    // destroy the instance by that id, as AudioBusStruct::SetEffect does.
    std::shared_ptr<AudioEffect> was = bus->GetEffect(slot);
    bus->SetEffect(slot, nullptr);
    return was ? was->GetId() : -1;
}

int32_t AudioEngine_BusSetEffect(int32_t id, int32_t slot, int32_t effect) {
    ZPALBus* bus = FindBus(id);
    std::shared_ptr<AudioEffect> instance = Buses() ? Buses()->FindEffect(effect) : nullptr;
    // A missing bus gives 0, the same as a successful placement; 1 is returned only when the bus
    // exists but the effect id is not found.
    if (!bus) return 0;
    if (!instance) return 1;
    bus->SetEffect(slot, std::move(instance));
    return 0;
}

int32_t AudioEngine_BusEmitterCount(int32_t id) {
    ZPALBus* bus = FindBus(id);
    return bus ? static_cast<int32_t>(AudioEngine_BusEmitters(bus).size()) : 0;
}

std::vector<int32_t> AudioEngine_BusGetEmitters(int32_t id) {
    ZPALBus* bus = FindBus(id);
    return bus ? AudioEngine_BusEmitters(bus) : std::vector<int32_t>{};
}

void AudioEngine_BusClearEmitterList(int32_t id) {
    ZPALBus* bus = FindBus(id);
    // The main bus is left out, so a call for it changes nothing.
    if (bus && bus != Buses()->GetMainBus()) AudioEngine_BusClearEmitters(bus);
}

int32_t AudioEngine_DeviceSampleRate() {
    return ZPAL_GetDeviceInfo().sampleRate;
}

int32_t AudioEngine_EffectCreate(int32_t kind, const std::vector<double>& values) {
    ZPALBusList* list = Buses();
    return list ? list->CreateEffect(kind, values.data(), static_cast<int32_t>(values.size())) : -1;
}

void AudioEngine_EffectDestroy(int32_t id) {
    if (ZPALBusList* list = Buses()) list->DestroyEffect(id);
}

void AudioEngine_EffectSetParam(int32_t id, int32_t index, double value) {
    ZPALBusList* list = Buses();
    // The shared pointer keeps the instance alive for the length of the call. An unknown id is
    // ignored.
    if (std::shared_ptr<AudioEffect> effect = list ? list->FindEffect(id) : nullptr)
        effect->SetParam(index, value);
}

void AudioEngine_EQSetBand(int32_t eq, int32_t band, int32_t bandEffect) {
    ZPALBusList* list = Buses();
    if (!list) return;
    std::shared_ptr<AudioEffect> instance = list->FindEffect(eq);
    std::shared_ptr<AudioEffect> member = list->FindEffect(bandEffect);
    // The cast gives null both for a missing instance and for an effect that is not an EQ, and a
    // band id that is not found is ignored too, so a wrong id changes nothing.
    if (auto* e = dynamic_cast<EQEffect*>(instance.get()); e && member) e->SetBand(band, member);
}

// ---- interface wrappers ----

AudioBusStruct* Audio_BusCreate() {
    if (g_AudioOff) return nullptr;
    return AudioBusStruct_Create();
}

void Audio_BusDestroy(AudioBusStruct* bus) {
    if (g_AudioOff || !bus) return;
    AudioEngine_BusDestroy(bus->m_busId);
    std::lock_guard<std::mutex> lock(g_BusMapLock);
    auto it = g_BusStructs.find(bus->m_busId);
    // The pointer is compared as well as the id, so an entry belonging to another struct is not
    // removed.
    if (it != g_BusStructs.end() && it->second == bus) g_BusStructs.erase(it);
}

std::vector<int32_t> Audio_BusGetEmitters(AudioBusStruct* bus) {
    if (g_AudioOff || !bus) return {};
    if (AudioEngine_BusEmitterCount(bus->m_busId) == 0) return {};
    return AudioEngine_BusGetEmitters(bus->m_busId);
}

double Audio_BusGetParam(AudioBusStruct* bus, int32_t index) {
    if (g_AudioOff || !bus) return 0.0;
    // Starts at 0 because the engine call leaves the variable untouched for an unknown index.
    double value = 0.0;
    return AudioEngine_BusGetParam(bus->m_busId, index, &value) == 0 ? value : 0.0;
}

void Audio_BusSetParam(AudioBusStruct* bus, int32_t index, double value) {
    if (g_AudioOff || !bus) return;
    AudioEngine_BusSetParam(bus->m_busId, index, value);
}

void Audio_BusClearEmitters(AudioBusStruct* bus) {
    if (g_AudioOff || !bus) return;
    AudioEngine_BusClearEmitterList(bus->m_busId);
}

AudioEffectStruct* Audio_EffectCreate(int32_t kind, ZPObjectBase* params) {
    if (g_AudioOff) return nullptr;
    return AudioEffectStruct_Create(kind, params);
}

bool Audio_BusMainValue(RValue* out) {
    // Also covers the time before AudioBus_StartupMain and after shutdown, when there is no main
    // struct. The result is true in both cases, so callers must look at the value's kind.
    if (g_AudioOff || !g_MainBusStruct) {
        out->kind = KIND_UNDEFINED;
        return true;
    }
    InitObjectValue(out, g_MainBusStruct);
    return true;
}

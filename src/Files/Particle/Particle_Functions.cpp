// The particle builtins (part_type_*, part_system_*, part_particles_*, part_emitter_*,
// particle_exists), their registration, and the start-up wiring of the particle module into the
// frame, the room drawing, the data file and the asset lookups.
#include "Files/Particle/Particle_Functions.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Type.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Info.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Body.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Shader/Effect_Descriptions.h"
#include "Files/Sprite/Sprite_Table.h"

namespace {
// Kind codes carried by script references. Indices of different tables overlap, so the code is
// what tells system 3 from type 3. The same codes must be used when a reference is made and when
// it is read.
constexpr int32_t REF_PARTICLE_SYSTEM = 0x4000004;
constexpr int32_t REF_PARTICLE_EMITTER = 0x4000008;
constexpr int32_t REF_PARTICLE_TYPE = 0x4000010;
constexpr int32_t REF_PARTICLE_RESOURCE = 0x100000B;

// Several script names share one routine, so error texts take the name from the builtin being run
// instead of a fixed string.
const char* Name() {
    return BuiltinNameOrUnknown(g_CurrentBuiltin);
}

// Reads a reference and reports an index the table does not hold. The index is returned even after
// the error, so callers have to look the object up and test for null before using it. Messages
// count arguments from 1, hence i + 1.
int32_t TableArg(RValue* args, int i, int32_t code, int32_t size, bool (*exists)(int32_t), bool check) {
    int32_t index = static_cast<int32_t>(ArgRef(args, i, code, false));
    if (check && !exists(index))
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d max is %d", Name(), i + 1,
                         RefTypeName(code), index, size);
    return index;
}
int32_t PS(RValue* args, int i) {
    return TableArg(args, i, REF_PARTICLE_SYSTEM, ParticleSystem_TableSize(), ParticleSystem_Exists, true);
}
int32_t PT(RValue* args, int i) {
    return TableArg(args, i, REF_PARTICLE_TYPE, ParticleType_TableSize(), ParticleType_Exists, true);
}
// For a type that is merely stored as a link, as in part_type_step and part_type_death. No error
// is raised here when that type does not exist.
int32_t PTUnchecked(RValue* args, int i) {
    return static_cast<int32_t>(ArgRef(args, i, REF_PARTICLE_TYPE, false));
}
// An emitter of the system given before it, checked against the system's list length.
int32_t EM(RValue* args, int i, int32_t system) {
    // Emitter numbers are positions within one system, so the same number means different emitters
    // in different systems. For a missing system the size is taken as 0, and every index is then
    // reported as invalid.
    int32_t index = static_cast<int32_t>(ArgRef(args, i, REF_PARTICLE_EMITTER, false));
    pfx::CParticleSystem* ps = ParticleSystem_Get(system);
    int32_t size = ps ? static_cast<int32_t>(ps->emitters.size()) : 0;
    if (index < 0 || index >= size)
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d max is %d", Name(), i + 1,
                         RefTypeName(REF_PARTICLE_EMITTER), index, size);
    return index;
}
// Same pattern as the other readers, but for particle system assets, which are checked by
// existence and reported without an upper limit.
int32_t RES(RValue* args, int i) {
    int32_t index = static_cast<int32_t>(ArgRef(args, i, REF_PARTICLE_RESOURCE, false));
    if (!ParticleResource_Exists(index))
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d", Name(), i + 1,
                         RefTypeName(REF_PARTICLE_RESOURCE), index);
    return index;
}
// A layer by name or id in the target room; -1 after the error when there is none.
int32_t LayerArg(RValue* args, int i) {
    // Whether the script gave a name or an id, the result is the layer's id, which is what the
    // particle calls take. The kind of the argument also picks the error text, since a name and a
    // number need different formats.
    CLayer* layer = layer_builtins::FindLayerArg(Layer_GetTargetRoom(), args, i);
    if (layer) return layer->id;
    if (args[i].Kind() == KIND_STRING)
        RaiseScriptError("%s invalid argument %d layer name (%s) does not exist", Name(), i + 1,
                         ArgString(args, i));
    else
        RaiseScriptError("%s invalid argument %d layer ID (%d) does not exist", Name(), i + 1,
                         ArgInt32(args, i));
    return -1;
}
// The number builtins cut toward zero before use.
float Whole(RValue* args, int i) {
    // 3.9 becomes 3 and -3.9 becomes -3. NaN fails v == v and gives 0. The limits are applied
    // before the cast, because converting a double outside the integer's range is undefined in
    // C++.
    double v = ArgReal(args, i);
    if (!(v == v)) return 0;
    if (v > 2147483647.0) return 2147483647.0f;
    if (v < -2147483647.0) return -2147483647.0f;
    return static_cast<float>(static_cast<int64_t>(v));
}

// Null after an invalid reference, since PT reports the error but still returns the index.
pfx::CParticleType* TypeArg(RValue* args) {
    return ParticleType_Get(PT(args, 0));
}

// Builds a routine whose body sees the checked type as t and the script arguments as args. It is
// variadic so that a body containing commas stays in one piece. The body is skipped when the type
// is missing, so it may use t freely.
#define TYPE_BUILTIN(fn, ...)                                                                                \
    void fn(RValue&, CInstance*, CInstance*, int, RValue* args) {                                            \
        pfx::CParticleType* t = TypeArg(args);                                                               \
        if (!t) return;                                                                                      \
        __VA_ARGS__;                                                                                         \
    }

// A value's range, its change each step and its wiggle: arguments 1 to 4.
void ReadRange(RValue* args, float* min, float* max, float* incr, float* wiggle) {
    *min = ArgFloat(args, 1);
    *max = ArgFloat(args, 2);
    *incr = ArgFloat(args, 3);
    *wiggle = ArgFloat(args, 4);
}

void F_TypeCreate(RValue& r, CInstance*, CInstance*, int, RValue*) {
    // The new number goes out as a typed reference, so the other builtins can tell it from a
    // system or an emitter.
    InitRefValue(&r, REF_PARTICLE_TYPE, ParticleType_Create());
}
void F_TypeDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    ParticleType_Destroy(PT(args, 0));
}
void F_TypeExists(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // Returns the number 1 or 0, as the system and emitter tests do, while particle_exists returns
    // a bool value. An unknown type is a normal answer here, so no error is raised for it.
    InitReal(&r, ParticleType_Exists(static_cast<int32_t>(ArgRef(args, 0, REF_PARTICLE_TYPE, true))) ? 1 : 0);
}
void F_TypeClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    ParticleType_Reset(PT(args, 0));
}
// The sprite has to be cleared because drawing prefers an existing sprite over the shape; without
// this the new shape would not show.
TYPE_BUILTIN(F_TypeShape, {
    t->shape = ArgInt32(args, 1);
    t->sprite = -1;
})
void F_TypeSprite(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Both references are checked before anything is stored, so a call with a bad type and a bad
    // sprite reports both if it carries on after the first error.
    pfx::CParticleType* t = TypeArg(args);
    int32_t sprite = static_cast<int32_t>(ArgRef(args, 1, 0x1000001, false));
    if (!Sprite_Exists(sprite))
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d", Name(), 2,
                         RefTypeName(0x1000001), sprite);
    if (!t) return;
    // The shape is kept, and drawing returns to it if this sprite is later deleted. The three
    // flags choose whether the frames advance, whether they are spread over the life, and whether
    // the start is random.
    t->sprite = sprite;
    t->animate = ArgBool(args, 2);
    t->stretch = ArgBool(args, 3);
    t->random = ArgBool(args, 4);
}
// These builtins only write fields of the type. part_type_size fills both axes from one set of
// values, while the x and y forms set one axis each. The colour builtins share color1 to color6,
// and the mode stored beside them decides how they are read, so mode and colours must be set
// together. In the RGB and HSV forms arguments 1 to 6 fill the six fields in order.
// part_type_alpha2 puts the average in the middle: 1 and 0.4 give 1, 0.7, 0.4. Scale and blend are
// read from the type at drawing time and so affect living particles too.
TYPE_BUILTIN(F_TypeSubimage, t->frame = ArgInt32(args, 1))
TYPE_BUILTIN(F_TypeSize, {
    t->size_xmin = t->size_ymin = ArgFloat(args, 1);
    t->size_xmax = t->size_ymax = ArgFloat(args, 2);
    t->size_xincr = t->size_yincr = ArgFloat(args, 3);
    t->size_xwiggle = t->size_ywiggle = ArgFloat(args, 4);
})
TYPE_BUILTIN(F_TypeSizeX, ReadRange(args, &t->size_xmin, &t->size_xmax, &t->size_xincr, &t->size_xwiggle))
TYPE_BUILTIN(F_TypeSizeY, ReadRange(args, &t->size_ymin, &t->size_ymax, &t->size_yincr, &t->size_ywiggle))
TYPE_BUILTIN(F_TypeScale, {
    t->xscale = ArgFloat(args, 1);
    t->yscale = ArgFloat(args, 2);
})
TYPE_BUILTIN(F_TypeLife, {
    t->life_min = ArgInt32(args, 1);
    t->life_max = ArgInt32(args, 2);
})
TYPE_BUILTIN(F_TypeStep, {
    t->step_number = ArgInt32(args, 1);
    t->step_type = PTUnchecked(args, 2);
})
TYPE_BUILTIN(F_TypeDeath, {
    t->death_number = ArgInt32(args, 1);
    t->death_type = PTUnchecked(args, 2);
})
TYPE_BUILTIN(F_TypeSpeed, ReadRange(args, &t->speed_min, &t->speed_max, &t->speed_incr, &t->speed_wiggle))
TYPE_BUILTIN(F_TypeDirection, ReadRange(args, &t->dir_min, &t->dir_max, &t->dir_incr, &t->dir_wiggle))
TYPE_BUILTIN(F_TypeOrientation, {
    ReadRange(args, &t->ang_min, &t->ang_max, &t->ang_incr, &t->ang_wiggle);
    t->ang_relative = ArgBool(args, 5);
})
TYPE_BUILTIN(F_TypeGravity, {
    t->grav_amount = ArgFloat(args, 1);
    t->grav_dir = ArgFloat(args, 2);
})
TYPE_BUILTIN(F_TypeColourMix, {
    t->colour_mode = pfx::COLOUR_MIX;
    t->color1 = ArgUInt32(args, 1);
    t->color2 = ArgUInt32(args, 2);
})
TYPE_BUILTIN(F_TypeColourRGB, {
    t->colour_mode = pfx::COLOUR_RGB;
    uint32_t* bounds[] = {&t->color1, &t->color2, &t->color3, &t->color4, &t->color5, &t->color6};
    for (int k = 0; k < 6; ++k)
        *bounds[k] = static_cast<uint32_t>(ArgInt32(args, 1 + k));
})
TYPE_BUILTIN(F_TypeColourHSV, {
    t->colour_mode = pfx::COLOUR_HSV;
    uint32_t* bounds[] = {&t->color1, &t->color2, &t->color3, &t->color4, &t->color5, &t->color6};
    for (int k = 0; k < 6; ++k)
        *bounds[k] = static_cast<uint32_t>(ArgInt32(args, 1 + k));
})
TYPE_BUILTIN(F_TypeColour1, {
    t->colour_mode = pfx::COLOUR_ONE;
    t->color1 = ArgUInt32(args, 1);
})
TYPE_BUILTIN(F_TypeColour2, {
    t->colour_mode = pfx::COLOUR_TWO;
    t->color1 = ArgUInt32(args, 1);
    t->color2 = ArgUInt32(args, 2);
})
TYPE_BUILTIN(F_TypeColour3, {
    t->colour_mode = pfx::COLOUR_THREE;
    t->color1 = ArgUInt32(args, 1);
    t->color2 = ArgUInt32(args, 2);
    t->color3 = ArgUInt32(args, 3);
})
TYPE_BUILTIN(F_TypeAlpha1, t->alpha1 = t->alpha2 = t->alpha3 = ArgFloat(args, 1))
TYPE_BUILTIN(F_TypeAlpha2, {
    float a = ArgFloat(args, 1), b = ArgFloat(args, 2);
    t->alpha1 = a;
    t->alpha2 = (a + b) / 2;
    t->alpha3 = b;
})
TYPE_BUILTIN(F_TypeAlpha3, {
    t->alpha1 = ArgFloat(args, 1);
    t->alpha2 = ArgFloat(args, 2);
    t->alpha3 = ArgFloat(args, 3);
})
TYPE_BUILTIN(F_TypeBlend, t->additive = ArgBool(args, 1))

void F_ParticleExists(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    InitBoolValue(
        &r, ParticleResource_Exists(static_cast<int32_t>(ArgRef(args, 0, REF_PARTICLE_RESOURCE, true))));
}

// A system instance reference gives the instance's struct; anything else is a system asset.
void F_ParticleGetInfo(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // A plain number is taken as an asset, even if a system instance has the same number; only a
    // typed system reference selects the instance. The last argument tells the builder which of
    // the two it was given.
    if (args[0].Kind() == KIND_REF && RefValueType(&args[0]) == REF_PARTICLE_SYSTEM)
        ParticleInfo_Build(&r, PS(args, 0), true);
    else
        ParticleInfo_Build(&r, RES(args, 0), false);
}
void F_SystemGetInfo(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // Unlike particle_get_info, this accepts only a system instance, so a plain number is read as
    // one here.
    ParticleInfo_Build(&r, PS(args, 0), true);
}

void F_SystemCreate(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t index;
    // The asset argument is optional. A missing asset raises an error, and if the call carries on,
    // an empty system is made in its place, so the script still gets a reference it can use. Layer
    // -1 means that no layer was named, and these systems are persistent.
    if (argc >= 1) {
        int32_t res = static_cast<int32_t>(ArgRef(args, 0, REF_PARTICLE_RESOURCE, false));
        if (ParticleResource_Exists(res)) {
            index = ParticleSystem_CreateFromResource(res, -1, true, nullptr);
        } else {
            RaiseScriptError("%s particle system resource %d does not exist", Name(), res);
            index = ParticleSystem_CreateOnLayer(-1, true);
        }
    } else {
        index = ParticleSystem_CreateOnLayer(-1, true);
    }
    InitRefValue(&r, REF_PARTICLE_SYSTEM, index);
}

void F_SystemCreateLayer(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // Registered with a count of -1, so the minimum has to be tested here before args[0] is read.
    if (argc < 1) {
        RaiseScriptError("%s: 1 to 3 arguments are required", Name());
        return;
    }
    int32_t layer = LayerArg(args, 0);
    // The error has already been raised by LayerArg. The result is still set to a system reference
    // of -1, which no existence test accepts as a live system.
    if (layer == -1) {
        InitRefValue(&r, REF_PARTICLE_SYSTEM, -1);
        return;
    }
    // Persistence is off unless the script asks for it, the reverse of part_system_create. The
    // count is tested first, so args[1] is not read when it was not given.
    bool persistent = argc >= 2 && ArgBool(args, 1);
    int32_t index;
    if (argc >= 3) {
        int32_t res = static_cast<int32_t>(ArgRef(args, 2, REF_PARTICLE_RESOURCE, false));
        // Same fallback as in part_system_create: after the error, an empty system is made on the
        // requested layer with the requested persistence.
        if (ParticleResource_Exists(res)) {
            index = ParticleSystem_CreateFromResource(res, layer, persistent, nullptr);
        } else {
            RaiseScriptError("%s particle system resource %d does not exist", Name(), res);
            index = ParticleSystem_CreateOnLayer(layer, persistent);
        }
    } else {
        index = ParticleSystem_CreateOnLayer(layer, persistent);
    }
    InitRefValue(&r, REF_PARTICLE_SYSTEM, index);
}

void F_SystemDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The reference is passed on without the existence check of PS, so no invalid-reference error
    // is raised here for a system that is already gone.
    ParticleSystem_Destroy(static_cast<int32_t>(ArgRef(args, 0, REF_PARTICLE_SYSTEM, false)));
}
void F_SystemExists(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&r,
             ParticleSystem_Exists(static_cast<int32_t>(ArgRef(args, 0, REF_PARTICLE_SYSTEM, true))) ? 1 : 0);
}
void F_SystemClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    ParticleSystem_Reset(PS(args, 0), true);
}

// Counterpart of TYPE_BUILTIN for systems. The body gets both index and ps: direct field writes
// use ps, while calls into the particle module take index. A missing system is reported by PS and
// the body is then skipped.
#define SYSTEM_BUILTIN(fn, ...)                                                                              \
    void fn(RValue&, CInstance*, CInstance*, int, RValue* args) {                                            \
        int32_t index = PS(args, 0);                                                                         \
        pfx::CParticleSystem* ps = ParticleSystem_Get(index);                                                \
        if (!ps) return;                                                                                     \
        __VA_ARGS__;                                                                                         \
    }

// Order, colour, alpha, origin and space are stored here and take effect at the next drawing. The
// origin is left out when the system is in global space. The angle is applied when the room draws
// the system through its element; part_system_drawit does not add it. That builtin passes white
// and an alpha of 1, which leaves the system's own colour and alpha unchanged, and it does not
// look at the automatic drawing flag.
SYSTEM_BUILTIN(F_SystemDrawOrder, ps->oldtonew = ArgBool(args, 1))
SYSTEM_BUILTIN(F_SystemDepth, ParticleSystem_SetDepth(index, ArgFloat(args, 1)))
SYSTEM_BUILTIN(F_SystemColour, {
    ps->colour = ArgUInt32(args, 1);
    ps->alpha = ArgFloat(args, 2);
})
SYSTEM_BUILTIN(F_SystemPosition, {
    ps->xorigin = ArgFloat(args, 1);
    ps->yorigin = ArgFloat(args, 2);
})
SYSTEM_BUILTIN(F_SystemAngle, ps->angle = ArgFloat(args, 1))
SYSTEM_BUILTIN(F_SystemAutoUpdate, ps->automaticUpdate = ArgBool(args, 1))
SYSTEM_BUILTIN(F_SystemAutoDraw, ps->automaticDraw = ArgBool(args, 1))
SYSTEM_BUILTIN(F_SystemUpdate, ParticleSystem_Update(index))
SYSTEM_BUILTIN(F_SystemDrawIt, ParticleSystem_Draw(index, 0xFFFFFF, 1))
SYSTEM_BUILTIN(F_SystemGlobalSpace, ps->global_space = ArgBool(args, 1))
SYSTEM_BUILTIN(F_ParticlesClear, ParticleSystem_ClearParticles(index))

void F_SystemGetLayer(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&r, ParticleSystem_GetLayer(PS(args, 0)));
}
void F_SystemLayer(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The system is read first, so its error comes before the layer's. An unknown layer leaves the
    // system where it was.
    int32_t index = PS(args, 0);
    int32_t layer = LayerArg(args, 1);
    if (layer != -1) ParticleSystem_SetLayer(index, layer);
}
void F_ParticlesCreate(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Read in a statement of its own so that a bad system is reported first; C++ does not fix the
    // order in which the arguments of the call below are evaluated.
    int32_t index = PS(args, 0);
    ParticleSystem_CreateParticles(index, ArgFloat(args, 1), ArgFloat(args, 2), PT(args, 3),
                                   ArgInt32(args, 4));
}
void F_ParticlesCreateColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
    int32_t index = PS(args, 0);
    // The colour comes before the count, so the count is argument 5 here but argument 4 in
    // part_particles_create.
    ParticleSystem_CreateParticlesColour(index, ArgFloat(args, 1), ArgFloat(args, 2), PT(args, 3),
                                         ArgUInt32(args, 4), ArgInt32(args, 5));
}
void F_ParticlesBurst(RValue&, CInstance*, CInstance*, int, RValue* args) {
    int32_t index = PS(args, 0);
    // Takes a particle system asset, not a type, and releases it into an existing system at the
    // given position.
    ParticleSystem_BurstResource(index, ArgFloat(args, 1), ArgFloat(args, 2), RES(args, 3));
}
void F_ParticlesCount(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&r, ParticleSystem_ParticleCount(PS(args, 0)));
}

void F_EmitterCreate(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // The reference holds the emitter's position within this system and not the system itself, so
    // scripts must pass both to the other emitter builtins.
    InitRefValue(&r, REF_PARTICLE_EMITTER, ParticleEmitter_Create(PS(args, 0)));
}
void F_EmitterDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Neither reference goes through PS or EM, so no invalid-reference error is raised here for an
    // emitter or system that is already gone.
    int32_t ps = static_cast<int32_t>(ArgRef(args, 0, REF_PARTICLE_SYSTEM, false));
    ParticleEmitter_Destroy(ps, static_cast<int32_t>(ArgRef(args, 1, REF_PARTICLE_EMITTER, false)));
}
void F_EmitterDestroyAll(RValue&, CInstance*, CInstance*, int, RValue* args) {
    ParticleEmitter_DestroyAll(PS(args, 0));
}
void F_EmitterExists(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // Both references are read without raising the invalid-reference errors, because a missing
    // system or emitter simply means 0.
    int32_t ps = static_cast<int32_t>(ArgRef(args, 0, REF_PARTICLE_SYSTEM, true));
    int32_t em = static_cast<int32_t>(ArgRef(args, 1, REF_PARTICLE_EMITTER, true));
    InitReal(&r, ParticleEmitter_Exists(ps, em) ? 1 : 0);
}

// Emitter builtins: the system must exist before its emitter argument can be checked.
#define EMITTER_BUILTIN(fn, ...)                                                                             \
    void fn(RValue&, CInstance*, CInstance*, int, RValue* args) {                                            \
        int32_t ps = PS(args, 0);                                                                            \
        if (!ParticleSystem_Exists(ps)) return;                                                              \
        int32_t em = EM(args, 1, ps);                                                                        \
        __VA_ARGS__;                                                                                         \
    }

EMITTER_BUILTIN(F_EmitterEnable, {
    bool on = ArgBool(args, 2);
    if (ParticleEmitter_Exists(ps, em)) ParticleEmitter_Get(ps, em)->enabled = on;
})
EMITTER_BUILTIN(F_EmitterClear, ParticleEmitter_Clear(ps, em))
EMITTER_BUILTIN(F_EmitterRegion,
                ParticleEmitter_SetRegion(ps, em, ArgFloat(args, 2), ArgFloat(args, 3), ArgFloat(args, 4),
                                          ArgFloat(args, 5), ArgInt32(args, 6), ArgInt32(args, 7)))
EMITTER_BUILTIN(F_EmitterBurst, ParticleEmitter_Emit(ps, em, PT(args, 2), Whole(args, 3)))
EMITTER_BUILTIN(F_EmitterStream, ParticleEmitter_SetStream(ps, em, PT(args, 2), Whole(args, 3)))
EMITTER_BUILTIN(F_EmitterRelative, {
    bool on = ArgBool(args, 2);
    if (ParticleEmitter_Exists(ps, em)) ParticleEmitter_Get(ps, em)->relative = on;
})

int32_t TimeUnit(RValue* args, int i) {
    // Units 0 and 1 are accepted. Another value raises an error but is still returned, so it
    // reaches the setter if the call carries on.
    int32_t unit = ArgInt32(args, i);
    if (unit != 0 && unit != 1)
        RaiseScriptError("%s invalid argument %d expecting a time source unit", Name(), i + 1);
    return unit;
}
// The two bounds are read before the unit is checked, so an error about a bound comes before one
// about the unit. Delay and interval take the same arguments and differ only in the setter.
EMITTER_BUILTIN(F_EmitterDelay, {
    double lo = ArgReal(args, 2), hi = ArgReal(args, 3);
    ParticleEmitter_SetDelay(ps, em, lo, hi, TimeUnit(args, 4));
})
EMITTER_BUILTIN(F_EmitterInterval, {
    double lo = ArgReal(args, 2), hi = ArgReal(args, 3);
    ParticleEmitter_SetInterval(ps, em, lo, hi, TimeUnit(args, 4));
})

struct Row {
    const char* name;
    TRoutine routine;
    // Number of arguments the script must pass, counting the type, system or emitter itself; -1
    // leaves the check to the routine.
    int argc;
};

// Both spellings of colour point to the same routine, so a change to one serves both. The count
// must cover the highest index the routine reads: part_type_orientation reads args[5] and
// therefore needs 6. A new builtin needs a row here to become known to scripts.
const Row kRows[] = {
    {"part_type_create", F_TypeCreate, 0},
    {"part_type_destroy", F_TypeDestroy, 1},
    {"part_type_exists", F_TypeExists, 1},
    {"part_type_clear", F_TypeClear, 1},
    {"part_type_shape", F_TypeShape, 2},
    {"part_type_sprite", F_TypeSprite, 5},
    {"part_type_subimage", F_TypeSubimage, 2},
    {"part_type_size", F_TypeSize, 5},
    {"part_type_size_x", F_TypeSizeX, 5},
    {"part_type_size_y", F_TypeSizeY, 5},
    {"part_type_scale", F_TypeScale, 3},
    {"part_type_life", F_TypeLife, 3},
    {"part_type_step", F_TypeStep, 3},
    {"part_type_death", F_TypeDeath, 3},
    {"part_type_speed", F_TypeSpeed, 5},
    {"part_type_direction", F_TypeDirection, 5},
    {"part_type_orientation", F_TypeOrientation, 6},
    {"part_type_gravity", F_TypeGravity, 3},
    {"part_type_color_mix", F_TypeColourMix, 3},
    {"part_type_colour_mix", F_TypeColourMix, 3},
    {"part_type_color_rgb", F_TypeColourRGB, 7},
    {"part_type_colour_rgb", F_TypeColourRGB, 7},
    {"part_type_color_hsv", F_TypeColourHSV, 7},
    {"part_type_colour_hsv", F_TypeColourHSV, 7},
    {"part_type_color1", F_TypeColour1, 2},
    {"part_type_colour1", F_TypeColour1, 2},
    {"part_type_color2", F_TypeColour2, 3},
    {"part_type_colour2", F_TypeColour2, 3},
    {"part_type_color3", F_TypeColour3, 4},
    {"part_type_colour3", F_TypeColour3, 4},
    {"part_type_alpha1", F_TypeAlpha1, 2},
    {"part_type_alpha2", F_TypeAlpha2, 3},
    {"part_type_alpha3", F_TypeAlpha3, 4},
    {"part_type_blend", F_TypeBlend, 2},
    {"particle_get_info", F_ParticleGetInfo, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"part_system_create", F_SystemCreate, -1},
    {"part_system_create_layer", F_SystemCreateLayer, -1},
    {"part_system_destroy", F_SystemDestroy, 1},
    {"part_system_exists", F_SystemExists, 1},
    {"part_system_clear", F_SystemClear, 1},
    {"part_system_draw_order", F_SystemDrawOrder, 2},
    {"part_system_depth", F_SystemDepth, 2},
    {"part_system_color", F_SystemColour, 3},
    {"part_system_colour", F_SystemColour, 3},
    {"part_system_position", F_SystemPosition, 3},
    {"part_system_angle", F_SystemAngle, 2},
    {"part_system_automatic_update", F_SystemAutoUpdate, 2},
    {"part_system_automatic_draw", F_SystemAutoDraw, 2},
    {"part_system_update", F_SystemUpdate, 1},
    {"part_system_drawit", F_SystemDrawIt, 1},
    {"part_system_get_layer", F_SystemGetLayer, 1},
    {"part_system_layer", F_SystemLayer, 2},
    {"part_system_global_space", F_SystemGlobalSpace, 2},
    {"part_system_get_info", F_SystemGetInfo, 1},
    {"part_particles_create", F_ParticlesCreate, 5},
    {"part_particles_create_color", F_ParticlesCreateColour, 6},
    {"part_particles_create_colour", F_ParticlesCreateColour, 6},
    {"part_particles_burst", F_ParticlesBurst, 4},
    {"part_particles_clear", F_ParticlesClear, 1},
    {"part_particles_count", F_ParticlesCount, 1},
    {"part_emitter_create", F_EmitterCreate, 1},
    {"part_emitter_destroy", F_EmitterDestroy, 2},
    {"part_emitter_destroy_all", F_EmitterDestroyAll, 1},
    {"part_emitter_enable", F_EmitterEnable, 3},
    {"part_emitter_exists", F_EmitterExists, 2},
    {"part_emitter_clear", F_EmitterClear, 2},
    {"part_emitter_region", F_EmitterRegion, 8},
    {"part_emitter_burst", F_EmitterBurst, 4},
    {"part_emitter_stream", F_EmitterStream, 4},
    {"part_emitter_delay", F_EmitterDelay, 5},
    {"part_emitter_interval", F_EmitterInterval, 5},
    {"part_emitter_relative", F_EmitterRelative, 3},
};

// Plain functions with the signature the reference check expects. They give the table size, the
// same limit the error messages print, so an index below it may still belong to nothing.
int32_t SystemCount() {
    return ParticleSystem_TableSize();
}
int32_t TypeCount() {
    return ParticleType_TableSize();
}
} // namespace

// Connects the module to the rest of the program through function pointers, so the frame, room and
// data file code need not call it by name. The chunk readers have to be set before the data file
// is loaded, or its particle chunks would find no reader. Calling it again stores the same
// pointers.
void Particles_InstallServices() {
    GameData_SetChunkReader("PSEM", ParticleEmitter_LoadChunk);
    GameData_SetChunkReader("PSYS", ParticleSystem_LoadChunk);
    GameData_SetChunkReader("FEDS", EffectDescriptions_LoadChunk);
    g_FrameBodyHooks.particles = ParticleSystem_UpdateAll;
    // The two drawing services belong together: the first answers whether a system draws by
    // itself, and gives false for a missing one; the second places it by its layer element and
    // draws it.
    g_RoomDrawServices.particlesAutoDraw = ParticleSystem_AutoDraws;
    g_RoomDrawServices.drawParticles = ParticleSystem_DrawForElement;
    g_RefValidityServices.particleSystemCount = SystemCount;
    g_RefValidityServices.particleTypeCount = TypeCount;
}

// The single entry point for start-up: it registers the table above, then the ready-made effects,
// and finally installs the services, so a caller needs no other call for particles.
void RegisterParticleFunctions() {
    for (const Row& row : kRows)
        AddBuiltinFunction(row.name, row.routine, row.argc, true);
    RegisterSimpleEffectFunctions();
    Particles_InstallServices();
}

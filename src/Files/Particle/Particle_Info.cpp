// The info structs of particle_get_info and part_system_get_info: a system instance or a system
// asset with its emitters, each with its particle type.
#include "Files/Particle/Particle_Info.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Particle/Particle_Main.h"

using pfx::CParticleEmitter;
using pfx::CParticleType;

namespace {

// Builds the nested structs handed back to scripts from a live system or from a system asset.
// ParticleInfo_Build looks up the source, fills the outer struct and gathers one struct per
// emitter into an array, and EmitterStruct in turn nests the struct made by TypeStruct for the
// emitter's particle type. Every member goes through Put, which registers the name, stores the
// value and then frees the caller's copy. A value is therefore finished before it is put and not
// touched afterwards, which is why the emitter array is attached last.
void Put(ZPObjectBase* o, const char* name, RValue* v) {
    Variable_FindOrAdd(name);
    PutProperty(o, v, name, false);
    FreeValue(v);
}
void PutReal(ZPObjectBase* o, const char* name, double value) {
    RValue v;
    InitReal(&v, value);
    Put(o, name, &v);
}
void PutBool(ZPObjectBase* o, const char* name, bool value) {
    RValue v;
    InitBoolValue(&v, value ? 1 : 0);
    Put(o, name, &v);
}
void PutText(ZPObjectBase* o, const char* name, const char* text) {
    RValue v;
    // Gives the value a defined kind before SetStringValue replaces it; null text is stored as an
    // empty string, so the member is present either way.
    InitReal(&v, 0);
    SetStringValue(&v, text ? text : "");
    Put(o, name, &v);
}
// The returned object belongs to the value in v, so the pointer is good only while that value, or
// whatever it was stored into, keeps the object alive.
ZPObjectBase* NewStruct(RValue* v) {
    NewObjectValue(v);
    return v->pObj;
}
// Makes a real array with no elements, so a system without emitters reports an empty array. The
// value owns the new record and has to be freed or passed to Put.
void EmptyArray(RValue* v) {
    *v = RValue{};
    v->kind = KIND_ARRAY;
    v->flags = 0;
    v->pArray = NewArrayRecord();
}

// The type's members (none beyond the index when the type no longer exists).
void TypeStruct(RValue* out, int32_t index) {
    ZPObjectBase* o = NewStruct(out);
    // Written before the lookup, so an emitter naming a destroyed type still shows which index it
    // refers to.
    PutReal(o, "ind", index);
    const CParticleType* t = ParticleType_Get(index);
    if (!t) return;
    PutReal(o, "sprite", t->sprite);
    PutReal(o, "frame", t->frame);
    PutBool(o, "animate", t->animate);
    PutBool(o, "stretch", t->stretch);
    PutBool(o, "random", t->random);
    PutReal(o, "shape", t->shape);
    const std::pair<const char*, float> floats[] = {{"size_xmin", t->size_xmin},
                                                    {"size_xmax", t->size_xmax},
                                                    {"size_ymin", t->size_ymin},
                                                    {"size_ymax", t->size_ymax},
                                                    {"size_xincr", t->size_xincr},
                                                    {"size_yincr", t->size_yincr},
                                                    {"size_xwiggle", t->size_xwiggle},
                                                    {"size_ywiggle", t->size_ywiggle},
                                                    {"xscale", t->xscale},
                                                    {"yscale", t->yscale}};
    for (const auto& [name, value] : floats)
        PutReal(o, name, value);
    // Kept apart from the float tables because a 32-bit integer passed through a float loses
    // exactness above 16777216: 16777217 would come out as 16777216. A double holds each int32_t
    // exactly.
    const std::pair<const char*, int32_t> ints[] = {
        {"life_min", t->life_min},         {"life_max", t->life_max},   {"death_type", t->death_type},
        {"death_number", t->death_number}, {"step_type", t->step_type}, {"step_number", t->step_number}};
    for (const auto& [name, value] : ints)
        PutReal(o, name, value);
    const std::pair<const char*, float> motion[] = {
        {"speed_min", t->speed_min},       {"speed_max", t->speed_max},   {"speed_incr", t->speed_incr},
        {"speed_wiggle", t->speed_wiggle}, {"dir_min", t->dir_min},       {"dir_max", t->dir_max},
        {"dir_incr", t->dir_incr},         {"dir_wiggle", t->dir_wiggle}, {"grav_amount", t->grav_amount},
        {"grav_dir", t->grav_dir},         {"ang_min", t->ang_min},       {"ang_max", t->ang_max},
        {"ang_incr", t->ang_incr},         {"ang_wiggle", t->ang_wiggle}};
    for (const auto& [name, value] : motion)
        PutReal(o, name, value);
    PutBool(o, "ang_relative", t->ang_relative);
    PutReal(o, "color1", t->color1);
    PutReal(o, "color2", t->color2);
    PutReal(o, "color3", t->color3);
    PutReal(o, "alpha1", t->alpha1);
    PutReal(o, "alpha2", t->alpha2);
    PutReal(o, "alpha3", t->alpha3);
    PutBool(o, "additive", t->additive);
}

// Serves both the live emitter and the emitter asset, so a field read here must exist under the
// same name in both types. The name is a parameter because the two store it differently: one
// passes its pointer, the other a string guarded by hasName.
template <typename Emitter> void EmitterStruct(RValue* out, const Emitter& e, const char* name) {
    ZPObjectBase* o = NewStruct(out);
    PutText(o, "name", name);
    PutReal(o, "mode", e.mode);
    PutReal(o, "number", e.number);
    PutBool(o, "relative", e.relative);
    PutReal(o, "delay_min", e.delay_min);
    PutReal(o, "delay_max", e.delay_max);
    PutReal(o, "delay_unit", e.delay_unit);
    PutReal(o, "interval_min", e.interval_min);
    PutReal(o, "interval_max", e.interval_max);
    PutReal(o, "interval_unit", e.interval_unit);
    PutReal(o, "xmin", e.xmin);
    PutReal(o, "xmax", e.xmax);
    PutReal(o, "ymin", e.ymin);
    PutReal(o, "ymax", e.ymax);
    PutReal(o, "distribution", e.distribution);
    PutReal(o, "shape", e.shape);
    PutBool(o, "enabled", e.enabled);
    RValue type;
    TypeStruct(&type, e.parttype);
    Put(o, "parttype", &type);
}

} // namespace

bool ParticleInfo_Build(RValue* result, int32_t index, bool instance) {
    RValue list;
    EmptyArray(&list);
    int32_t n = 0;
    auto append = [&](RValue* item) {
        // The index advances only when an item is stored, so skipped emitters leave no gap: with
        // asset emitters 4, 9 and 7 where 9 does not exist, 4 lands at 0 and 7 at 1.
        SetArrayElement(&list, item, nullptr, n++);
        FreeValue(item);
    };
    if (instance) {
        const pfx::CParticleSystem* ps = ParticleSystem_Get(index);
        if (!ps) {
            // The list already owns an array record by now, so each failing exit must free it;
            // result has not been touched yet.
            FreeValue(&list);
            return false;
        }
        ZPObjectBase* o = NewStruct(result);
        PutText(o, "name", ParticleResource_GetName(ps->resource));
        PutReal(o, "xorigin", ps->xorigin);
        PutReal(o, "yorigin", ps->yorigin);
        PutBool(o, "oldtonew", ps->oldtonew);
        PutBool(o, "global_space", ps->global_space);
        for (const CParticleEmitter* e : ps->emitters) {
            RValue item;
            EmitterStruct(&item, *e, e->name);
            append(&item);
        }
        Put(o, "emitters", &list);
        return true;
    }
    const pfx::ParticleSystemResource* res = ParticleResource_Get(index);
    if (!res) {
        FreeValue(&list);
        return false;
    }
    ZPObjectBase* o = NewStruct(result);
    PutText(o, "name", res->name.c_str());
    PutReal(o, "xorigin", res->xorigin);
    PutReal(o, "yorigin", res->yorigin);
    // The asset holds a draw order number where the instance holds a flag; 0 maps to true and any
    // other value to false.
    PutBool(o, "oldtonew", res->drawOrder == 0);
    PutBool(o, "global_space", res->global_space);
    for (int32_t e : res->emitters)
        if (const pfx::ParticleEmitterResource* er = ParticleEmitterResource_Get(e)) {
            RValue item;
            EmitterStruct(&item, *er, er->hasName ? er->name.c_str() : nullptr);
            append(&item);
        }
    Put(o, "emitters", &list);
    return true;
}

// Particle assets of the data file: PSEM (emitter assets, each with the particle type it emits) and
// PSYS (system assets listing emitter assets), the systems made from them and bursts of them. Every
// offset is checked against the image before it is read; a damaged chunk is refused.
#include "Files/Code/Code_Console.h"
#include "Files/Particle/Particle_Main.h"
#include <cstring>
#include <memory>
#include <strings.h>

using pfx::CParticleEmitter;
using pfx::CParticleSystem;
using pfx::CParticleType;
using pfx::ParticleEmitterResource;
using pfx::ParticleSystemResource;

namespace {
std::vector<std::unique_ptr<ParticleEmitterResource>> s_Emitters;
std::vector<std::unique_ptr<ParticleSystemResource>> s_Systems;

constexpr uint32_t kEmitterEntryBytes = 236;
constexpr uint32_t kMaxPsysEmitters = 1u << 16;

struct AssetReader {
    const uint8_t* image;
    uint64_t size;
    bool Has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    uint32_t U32(uint64_t at) const {
        uint32_t v;
        memcpy(&v, image + at, 4);
        return v;
    }
    int32_t S32(uint64_t at) const { return static_cast<int32_t>(U32(at)); }
    float F32(uint64_t at) const {
        float v;
        memcpy(&v, image + at, 4);
        return v;
    }
    // A NUL-terminated text at an offset; false when it runs past the image.
    bool Text(uint32_t at, std::string* out) const {
        if (at == 0) return true;
        if (at >= size) return false;
        const void* end = memchr(image + at, 0, size - at);
        if (!end) return false;
        out->assign(reinterpret_cast<const char*>(image + at),
                    static_cast<const uint8_t*>(end) - (image + at));
        return true;
    }
};

// The list header of a payload: u32 unused, u32 count, then count offsets.
bool ReadList(const uint8_t* payload, uint32_t length, uint32_t* count) {
    if (!payload || length < 8) return false;
    memcpy(count, payload + 4, 4);
    return *count <= (length - 8) / 4;
}

int32_t Trunc(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

void FillType(CParticleType* t, const AssetReader& r, uint64_t p) {
    t->sprite = r.S32(p + 72);
    t->shape = r.S32(p + 76);
    t->frame = Trunc(r.F32(p + 80));
    t->animate = r.U32(p + 84) != 0;
    t->stretch = r.U32(p + 88) != 0;
    t->random = r.U32(p + 92) != 0;
    t->colour_mode = pfx::COLOUR_THREE;
    t->color1 = r.U32(p + 96);
    t->color2 = r.U32(p + 100);
    t->color3 = r.U32(p + 104);
    t->alpha1 = static_cast<float>(t->color1 >> 24) / 255.0f;
    t->alpha2 = static_cast<float>(t->color2 >> 24) / 255.0f;
    t->alpha3 = static_cast<float>(t->color3 >> 24) / 255.0f;
    t->additive = r.U32(p + 108) != 0;
    t->life_min = Trunc(r.F32(p + 112));
    t->life_max = Trunc(r.F32(p + 116));
    float* floats[] = {&t->xscale,    &t->yscale,     &t->size_xmin,  &t->size_xmax,    &t->size_ymin,
                       &t->size_ymax, &t->size_xincr, &t->size_yincr, &t->size_xwiggle, &t->size_ywiggle,
                       &t->speed_min, &t->speed_max,  &t->speed_incr, &t->speed_wiggle, &t->grav_amount,
                       &t->grav_dir,  &t->dir_min,    &t->dir_max,    &t->dir_incr,     &t->dir_wiggle,
                       &t->ang_min,   &t->ang_max,    &t->ang_incr,   &t->ang_wiggle};
    for (size_t k = 0; k < sizeof floats / sizeof floats[0]; ++k)
        *floats[k] = r.F32(p + 120 + 4 * k);
    t->ang_relative = r.U32(p + 216) != 0;
    t->death_type = r.S32(p + 220);
    t->death_number = r.S32(p + 224);
    t->step_type = r.S32(p + 228);
    t->step_number = r.S32(p + 232);
}
} // namespace

bool ParticleEmitter_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image,
                               uint64_t imageSize) {
    s_Emitters.clear();
    uint32_t count = 0;
    if (!ReadList(payload, length, &count)) return false;
    AssetReader r{image, imageSize};
    std::vector<std::unique_ptr<ParticleEmitterResource>> loaded(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at;
        memcpy(&at, payload + 8 + 4 * static_cast<size_t>(i), 4);
        if (at == 0) continue;
        if (!r.Has(at, kEmitterEntryBytes)) return false;
        auto res = std::make_unique<ParticleEmitterResource>();
        res->hasName = r.U32(at) != 0;
        if (!r.Text(r.U32(at), &res->name)) return false;
        res->enabled = r.U32(at + 4) != 0;
        res->mode = r.S32(at + 8);
        res->number = r.F32(at + 12);
        res->relative = r.U32(at + 16) != 0;
        res->delay_min = r.F32(at + 20);
        res->delay_max = r.F32(at + 24);
        res->delay_unit = r.S32(at + 28);
        res->interval_min = r.F32(at + 32);
        res->interval_max = r.F32(at + 36);
        res->interval_unit = r.S32(at + 40);
        res->distribution = r.S32(at + 44);
        res->shape = r.S32(at + 48);
        float cx = r.F32(at + 52), cy = r.F32(at + 56), w = r.F32(at + 60), h = r.F32(at + 64);
        res->xmin = cx - w / 2;
        res->xmax = cx + w / 2;
        res->ymin = cy - h / 2;
        res->ymax = cy + h / 2;
        res->parttype = ParticleType_Create();
        FillType(ParticleType_Get(res->parttype), r, at);
        loaded[i] = std::move(res);
    }
    s_Emitters = std::move(loaded);
    return true;
}

bool ParticleSystem_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image,
                              uint64_t imageSize) {
    s_Systems.clear();
    uint32_t count = 0;
    if (!ReadList(payload, length, &count)) return false;
    AssetReader r{image, imageSize};
    std::vector<std::unique_ptr<ParticleSystemResource>> loaded(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at;
        memcpy(&at, payload + 8 + 4 * static_cast<size_t>(i), 4);
        if (at == 0) continue;
        if (!r.Has(at, 24)) return false;
        uint32_t m = r.U32(at + 20);
        if (m > kMaxPsysEmitters || !r.Has(at + 24, 4ull * m)) return false;
        auto res = std::make_unique<ParticleSystemResource>();
        if (!r.Text(r.U32(at), &res->name)) return false;
        res->xorigin = r.S32(at + 4);
        res->yorigin = r.S32(at + 8);
        res->drawOrder = r.S32(at + 12);
        res->global_space = r.U32(at + 16) != 0;
        res->index = static_cast<int32_t>(i);
        for (uint32_t k = 0; k < m; ++k)
            res->emitters.push_back(r.S32(at + 24 + 4ull * k));
        loaded[i] = std::move(res);
    }
    s_Systems = std::move(loaded);
    return true;
}

void ParticleResources_Free() {
    s_Emitters.clear();
    s_Systems.clear();
}

const ParticleSystemResource* ParticleResource_Get(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_Systems.size())) return nullptr;
    return s_Systems[static_cast<size_t>(index)].get();
}
const ParticleEmitterResource* ParticleEmitterResource_Get(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_Emitters.size())) return nullptr;
    return s_Emitters[static_cast<size_t>(index)].get();
}
int32_t ParticleResource_Count() {
    return static_cast<int32_t>(s_Systems.size());
}
bool ParticleResource_Exists(int32_t index) {
    return ParticleResource_Get(index) != nullptr;
}
const char* ParticleResource_GetName(int32_t index) {
    const ParticleSystemResource* r = ParticleResource_Get(index);
    return r ? r->name.c_str() : nullptr;
}
int32_t ParticleResource_FindByName(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < s_Systems.size(); ++i)
        if (s_Systems[i] && s_Systems[i]->name == name) return static_cast<int32_t>(i);
    return -1;
}

namespace {
// Copies an emitter asset's settings into an emitter (its delay and interval drawn at once).
void ApplyEmitterResource(CParticleEmitter* e, const ParticleEmitterResource* res) {
    e->name = res->hasName ? res->name.c_str() : nullptr;
    e->enabled = res->enabled;
    e->mode = res->mode;
    e->number = res->number;
    e->relative = res->relative;
    e->delay_min = res->delay_min;
    e->delay_max = res->delay_max;
    e->delay_unit = res->delay_unit;
    e->interval_min = res->interval_min;
    e->interval_max = res->interval_max;
    e->interval_unit = res->interval_unit;
    e->distribution = res->distribution;
    e->shape = res->shape;
    e->xmin = res->xmin;
    e->xmax = res->xmax;
    e->ymin = res->ymin;
    e->ymax = res->ymax;
    e->parttype = res->parttype;
    ParticleEmitter_RollDelay(e);
    ParticleEmitter_RollInterval(e);
}
} // namespace

int32_t ParticleSystem_CreateFromResource(int32_t resource, int32_t layerId, bool persistent,
                                          CLayerElement* element) {
    const ParticleSystemResource* res = ParticleResource_Get(resource);
    if (!res) return -1;
    int32_t index = element ? ParticleSystem_Create(-1, persistent, element)
                            : ParticleSystem_CreateOnLayer(layerId, persistent);
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return -1;
    ps->resource = resource;
    ps->oldtonew = res->drawOrder == 0;
    ps->global_space = res->global_space;
    // Walked from the last listed emitter asset: it becomes the fresh system's emitter 0.
    for (size_t k = res->emitters.size(); k-- > 0;) {
        const ParticleEmitterResource* er = ParticleEmitterResource_Get(res->emitters[k]);
        if (!er) continue;
        int32_t e = ParticleEmitter_Create(index);
        CParticleEmitter* em = ParticleEmitter_Get(index, e);
        if (!em) continue;
        ApplyEmitterResource(em, er);
        if (em->enabled && em->mode != 0 && em->delay <= 0)
            ParticleEmitter_Emit(index, e, em->parttype, em->number);
    }
    return index;
}

void ParticleSystem_BurstResource(int32_t system, float x, float y, int32_t resource) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) {
        DebugConsole->Output("part_particles_burst :: particle system does not exist!\n");
        return;
    }
    const ParticleSystemResource* res = ParticleResource_Get(resource);
    if (!res) {
        DebugConsole->Output("part_particles_burst :: particle system asset does not exist!\n");
        return;
    }
    const size_t m = res->emitters.size();
    std::vector<int32_t> listed;
    for (size_t i = 0; i < ps->emitters.size() && listed.size() < m; ++i)
        if (ps->emitters[i]->enabled) listed.push_back(static_cast<int32_t>(i));
    while (listed.size() < m) {
        int32_t e = ParticleEmitter_Create(system);
        if (e < 0) return;
        listed.push_back(e);
    }
    for (size_t k = 0; k < m; ++k) {
        const ParticleEmitterResource* er = ParticleEmitterResource_Get(res->emitters[m - 1 - k]);
        if (!er || !er->enabled) continue;
        ParticleEmitter_EmitInRegion(system, listed[k], er->xmin + x, er->ymin + y, er->xmax - er->xmin,
                                     er->ymax - er->ymin, er->shape, er->distribution, er->parttype,
                                     er->number);
    }
}

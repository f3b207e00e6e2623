// Fuzz target: the PSEM, PSYS and FEDS readers. The input is a data file; both chunks go to their readers
// through the loader's second pass, then a system is made from every system asset (emitting at once
// from burst emitters), stepped a few times and burst from every asset, with the counts of each
// emission cut small so that a hostile number cannot make the run slow. Every input must end
// cleanly: no read outside the image, no hang, no unbounded allocation.
#include <algorithm>
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Effect.h"
#include "fuzz_init.h"
#include "fuzz_teardown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (FuzzLoadDataFile(data, size)) {
        for (int32_t i = 0; i < ParticleType_TableSize(); ++i)
            if (pfx::CParticleType* t = ParticleType_Get(i)) {
                t->death_number = std::max(-4, std::min(t->death_number, 4));
                t->step_number = std::max(-4, std::min(t->step_number, 4));
                t->life_min = std::min(t->life_min, 8);
                t->life_max = std::min(t->life_max, 8);
            }
        for (int32_t r = 0; r < std::min(ParticleResource_Count(), 8); ++r) {
            const pfx::ParticleSystemResource* res = ParticleResource_Get(r);
            bool small = true;
            for (int32_t e : res ? res->emitters : std::vector<int32_t>{})
                if (const pfx::ParticleEmitterResource* er = ParticleEmitterResource_Get(e))
                    small = small && er->number > -1e6f && er->number < 64 && !er->relative;
            if (!small) continue;
            int32_t ps = ParticleSystem_CreateFromResource(r, -1, true, nullptr);
            for (int step = 0; step < 4; ++step)
                ParticleSystem_Update(ps);
            ParticleSystem_BurstResource(ps, 10, 20, r);
            ParticleSystem_ParticleCount(ps);
        }
    }
    Particles_Init();
    ParticleResources_Free();
    EffectsManager::Reset();
    FuzzReleaseGame();
    return 0;
}

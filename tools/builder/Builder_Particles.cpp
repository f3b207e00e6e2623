/*
 * Writes the particle emitter, particle system and effect description chunks. Each starts with the
 * same header word, followed by a resource list whose callback writes one record field by field.
 * Systems refer to emitters by index, so the emitter and system chunks share one condition and are
 * written together or not at all. The effect chunk depends on its own list alone.
 */
#include "builder/GameData.h"

namespace kiln {

namespace {
void ListHeader(DataFileWriter& w) {
    w.U32(1); // a version word the runner does not read
}
} // namespace

void WritePSEM(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.particleEmitters.empty() && g.particleSystems.empty()) return;
    w.Chunk("PSEM", [&](DataFileWriter& w) {
        ListHeader(w);
        const auto& list = g.particleEmitters;
        // An emitter that is not present still takes up its index, so the indices held by particle
        // systems do not shift.
        w.ResourceList(
            list.size(), [&](size_t i) { return list[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const ParticleEmitterDesc& e = list[i];
                // A nameless emitter stores zero in place of a string offset.
                if (e.name.empty())
                    w.U32(0);
                else
                    w.StringRef(e.name);
                // The fields carry no tags, so their order and number are the format; adding or
                // moving one shifts everything after it.
                w.U32(e.enabled);
                w.S32(e.mode);
                w.F32(e.number);
                w.U32(e.relative);
                w.F32(e.delayMin);
                w.F32(e.delayMax);
                w.S32(e.delayUnit);
                w.F32(e.intervalMin);
                w.F32(e.intervalMax);
                w.S32(e.intervalUnit);
                w.S32(e.distribution);
                w.S32(e.shape);
                w.F32(e.centreX);
                w.F32(e.centreY);
                w.F32(e.width);
                w.F32(e.height);
                // This zero word keeps the sprite and the fields behind it at their positions.
                w.U32(0);
                w.S32(e.sprite);
                w.S32(e.particleShape);
                w.F32(e.frame);
                w.U32(e.animate);
                w.U32(e.stretch);
                w.U32(e.random);
                for (uint32_t c : e.colour)
                    w.U32(c);
                w.U32(e.additive);
                w.F32(e.lifeMin);
                w.F32(e.lifeMax);
                // The order is that of kParticleTypeFloatNames: floats[15], for example, is
                // grav_dir, with a default of 270.
                for (float f : e.floats)
                    w.F32(f);
                w.U32(e.angRelative);
                w.S32(e.deathType);
                w.S32(e.deathNumber);
                w.S32(e.stepType);
                w.S32(e.stepNumber);
            });
    });
}

// With emitters but no systems this still writes a chunk with an empty list, as WritePSEM does in
// the opposite case.
void WritePSYS(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.particleEmitters.empty() && g.particleSystems.empty()) return;
    w.Chunk("PSYS", [&](DataFileWriter& w) {
        ListHeader(w);
        const auto& list = g.particleSystems;
        w.ResourceList(
            list.size(), [&](size_t i) { return list[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const ParticleSystemDesc& s = list[i];
                w.StringRef(s.name);
                w.S32(s.xorigin);
                w.S32(s.yorigin);
                w.S32(s.drawOrder);
                w.U32(s.globalSpace);
                // The emitter indices are stored inline after their count and are not checked
                // against the emitter list.
                w.U32(static_cast<uint32_t>(s.emitters.size()));
                for (int32_t e : s.emitters)
                    w.S32(e);
            });
    });
}

void WriteFEDS(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.effects.empty()) return;
    w.Chunk("FEDS", [&](DataFileWriter& w) {
        ListHeader(w);
        // Effects have no empty slots, so each one in the list gets a record.
        w.ResourceList(
            g.effects.size(), [](size_t) { return true; },
            [&](DataFileWriter& w, size_t i) {
                w.StringRef(g.effects[i].name);
                w.StringRef(g.effects[i].json);
            });
    });
}

} // namespace kiln

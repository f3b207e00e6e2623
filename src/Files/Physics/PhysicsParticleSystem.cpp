// The particle layer's data: creation, groups and their table, destruction and compaction, settings.
// The step's forces and collisions are in PhysicsParticleSolver.cpp.
#include "Files/Physics/PhysicsParticleSystem.h"
#include <algorithm>
#include <cmath>

namespace {
// Below 1, so particles on side-by-side lattice points start closer than one diameter, while
// diagonal neighbours, about 1.06 diameters apart, do not. ParticleMass uses the same spacing, so
// a changed value alters particle mass as well as filling density.
constexpr float kStride = 0.75f; // lattice spacing in diameters

bool Finite(b2Vec2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}
} // namespace

CPhysicsParticleSystem::CPhysicsParticleSystem(b2World* world) : m_world(world) {}

CPhysicsParticleSystem::~CPhysicsParticleSystem() = default;

// Each particle carries the mass of one lattice cell, so a filled shape weighs about density times
// its area. With radius 1 and density 1 the spacing is 1.5 and the mass 2.25. It is worked out on
// each call, so a new radius or density applies to existing particles too.
float CPhysicsParticleSystem::ParticleMass() const {
    const float s = kStride * Diameter();
    return m_settings.density * s * s;
}

// May be negative: a maximum of 100 set while 120 particles exist gives -20, so callers test for
// <= 0. Zombies take up room until Compact removes them.
int32_t CPhysicsParticleSystem::Room() const {
    int32_t limit = PARTICLE_HARD_LIMIT;
    if (m_settings.maxCount > 0 && m_settings.maxCount < limit) limit = m_settings.maxCount;
    return limit - Count();
}

int32_t CPhysicsParticleSystem::CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity,
                                               ParticleColour colour, int32_t userData) {
    // A position or velocity that is not finite gets the same -1 as a full system, before any
    // array has grown. The six arrays must always have equal length, because one index addresses
    // them all.
    if (Room() <= 0 || !Finite(position) || !Finite(velocity)) return -1;
    m_flags.push_back(flags);
    m_position.push_back(position);
    m_velocity.push_back(velocity);
    m_colour.push_back(colour);
    m_userData.push_back(userData);
    m_group.push_back(nullptr);
    if (flags & PARTICLE_FLAG_ZOMBIE) m_hasZombies = true;
    return Count() - 1;
}

void CPhysicsParticleSystem::DestroyParticle(int32_t index) {
    if (!Valid(index)) return;
    // Only the mark is set, so no index shifts and callers may destroy particles while looping
    // over a range.
    m_flags[static_cast<size_t>(index)] |= PARTICLE_FLAG_ZOMBIE;
    m_hasZombies = true;
}

void CPhysicsParticleSystem::SetFlags(int32_t index, uint32_t flags) {
    if (!Valid(index)) return;
    // Replaces the whole flag word. Leaving out the zombie bit before the next compaction
    // therefore keeps a marked particle, and Compact then simply finds nothing to drop for it.
    m_flags[static_cast<size_t>(index)] = flags;
    if (flags & PARTICLE_FLAG_ZOMBIE) m_hasZombies = true;
}

int32_t CPhysicsParticleSystem::DestroyInShape(const b2Shape& shape, const b2Transform& xf) {
    int32_t n = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        if (!shape.TestPoint(xf, m_position[static_cast<size_t>(i)])) continue;
        DestroyParticle(i);
        ++n;
    }
    return n;
}

// ---- groups ----

int32_t CPhysicsParticleSystem::CreateGroup(const ParticleGroupDef& def) {
    b2Transform identity;
    identity.SetIdentity();
    b2AABB box;
    box.lowerBound = box.upperBound = b2Vec2(0, 0); // no shape: an empty group
    if (def.shape) def.shape->ComputeAABB(&box, identity, 0);
    const float stride = kStride * Diameter();
    // Rounding down ties the lattice to multiples of the spacing from the shape's own origin, not
    // to the box corner. For a circle of radius 2 at the origin and spacing 1.5, fx0 is -2 and nx
    // is 4, giving x = -3, -1.5, 0 and 1.5; the point test drops -3.
    const float fx0 = std::floor(box.lowerBound.x / stride), fy0 = std::floor(box.lowerBound.y / stride);
    const double nx = std::ceil((static_cast<double>(box.upperBound.x) - fx0 * stride) / stride);
    const double ny = std::ceil((static_cast<double>(box.upperBound.y) - fy0 * stride) / stride);
    // A lattice larger than any system may hold would only spin: refused before it starts.
    if (!(nx * ny <= 4.0 * PARTICLE_HARD_LIMIT) || !std::isfinite(fx0) || !std::isfinite(fy0)) return -2;

    auto owned = std::make_unique<CParticleGroup>();
    CParticleGroup* g = owned.get();
    g->groupFlags = def.groupFlags;
    g->strength = def.strength;
    g->userData = def.userData;
    g->destroyAutomatically = def.destroyAutomatically;
    g->transform.Set(def.position, def.angle);
    // The range opens at the end of the arrays, and only this loop appends until it is filled,
    // which makes it contiguous.
    g->first = g->last = Count();
    m_groups.push_back(std::move(owned));

    const int32_t rows = static_cast<int32_t>(ny), columns = static_cast<int32_t>(nx);
    for (int32_t iy = 0; iy < rows; ++iy) {
        const float y = (fy0 + static_cast<float>(iy)) * stride;
        if (!(y < box.upperBound.y)) break;
        for (int32_t ix = 0; ix < columns; ++ix) {
            const float x = (fx0 + static_cast<float>(ix)) * stride;
            if (!(x < box.upperBound.x)) break;
            const b2Vec2 local(x, y);
            if (!def.shape || !def.shape->TestPoint(identity, local)) continue;
            const b2Vec2 p = b2Mul(g->transform, local);
            // Velocity of a rigid body at p: with angular velocity 2 and an offset of (1, 0) from
            // the group's position, the spin adds (0, 2).
            const b2Vec2 v = def.linearVelocity + b2Cross(def.angularVelocity, p - def.position);
            const int32_t index = CreateParticle(def.flags, p, v, def.colour, def.userData);
            // A refused particle takes no index, so the range has no gap. When the system fills up
            // midway, the group keeps what it got and still receives a slot.
            if (index < 0) continue;
            m_group[static_cast<size_t>(index)] = g;
            g->last = index + 1;
        }
    }

    int32_t slot = -1;
    for (size_t k = 0; k < m_table.size() && slot < 0; ++k)
        if (!m_table[k]) slot = static_cast<int32_t>(k);
    if (slot < 0) {
        slot = TableLength();
        // From an empty table the length grows 1, 3, 6, 10. Slots in use keep their numbers.
        m_table.resize(static_cast<size_t>((slot * 3 + 3) / 2), nullptr);
    }
    m_table[static_cast<size_t>(slot)] = g;
    g->slot = slot;
    return slot;
}

CParticleGroup* CPhysicsParticleSystem::GroupAt(int32_t slot) const {
    return slot >= 0 && slot < TableLength() ? m_table[static_cast<size_t>(slot)] : nullptr;
}

// Swaps the neighbouring blocks [start, middle) and [middle, end), keeping the order inside each.
// With 2, 5, 9 the first block moves up by 4 and the second down by 3. Particle indices held
// elsewhere for this span no longer match.
void CPhysicsParticleSystem::Rotate(int32_t start, int32_t middle, int32_t end) {
    if (start == middle || middle == end) return;
    auto rot = [&](auto& v) { std::rotate(v.begin() + start, v.begin() + middle, v.begin() + end); };
    rot(m_flags);
    rot(m_position);
    rot(m_velocity);
    rot(m_colour);
    rot(m_userData);
    rot(m_group);
    // Ranges are contiguous and never overlap: each lies wholly on one side of `middle` or outside.
    for (auto& g : m_groups) {
        // An empty range owns no particles to follow, and its bounds stay within the arrays
        // because the rotation does not change their length.
        if (g->Count() == 0) continue;
        if (g->first >= start && g->last <= middle) {
            g->first += end - middle;
            g->last += end - middle;
        } else if (g->first >= middle && g->last <= end) {
            g->first -= middle - start;
            g->last -= middle - start;
        }
    }
}

void CPhysicsParticleSystem::JoinGroups(CParticleGroup* a, CParticleGroup* b) {
    if (!a || !b || a == b) return;
    const int32_t countB = b->Count();
    if (countB > 0) {
        if (a->Count() == 0) {
            // An empty group takes the other's place.
            a->first = b->first;
            a->last = b->first;
        } else if (b->first >= a->last) {
            // With a = [0, 3) and b = [5, 8), b lands on [3, 6) and the two particles between them
            // move to 6 and 7.
            Rotate(a->last, b->first, b->last);
        } else {
            // With b = [0, 2) and a = [4, 7), a becomes [2, 5) and b follows at [5, 7). Rotate has
            // already updated a->last, which the loop below relies on.
            Rotate(b->first, b->last, a->last);
        }
        for (int32_t i = a->last; i < a->last + countB; ++i)
            m_group[static_cast<size_t>(i)] = a;
        a->last += countB;
    }
    a->groupFlags |= b->groupFlags;
    // Emptied first, or DestroyGroupObject would clear the owner of particles that now belong to
    // a. The pointer b is dangling after the next call.
    b->first = b->last = 0;
    DestroyGroupObject(b);
}

void CPhysicsParticleSystem::DestroyGroup(CParticleGroup* group) {
    if (!group) return;
    for (int32_t i = group->first; i < group->last; ++i)
        DestroyParticle(i);
    // The slot can be reused at once, while the group object lives on until its marked particles
    // are compacted away.
    if (group->slot >= 0) m_table[static_cast<size_t>(group->slot)] = nullptr;
    group->slot = -1;
    // Gone with its last particle, whatever its flags.
    group->destroyAutomatically = true;
    group->groupFlags &= ~PARTICLE_GROUP_CAN_BE_EMPTY;
    if (group->Count() == 0) DestroyGroupObject(group);
}

void CPhysicsParticleSystem::DestroyGroupObject(CParticleGroup* group) {
    if (group->slot >= 0) m_table[static_cast<size_t>(group->slot)] = nullptr;
    for (int32_t i = group->first; i < group->last; ++i)
        m_group[static_cast<size_t>(i)] = nullptr;
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
        if (it->get() != group) continue;
        // Frees the group, so its slot and range must be dealt with before this.
        m_groups.erase(it);
        return;
    }
}

ParticleGroupStatistics CPhysicsParticleSystem::Statistics(const CParticleGroup* group) const {
    ParticleGroupStatistics s;
    if (!group) return s;
    const float m = ParticleMass();
    for (int32_t i = group->first; i < group->last; ++i) {
        s.mass += m;
        s.centre += m * m_position[static_cast<size_t>(i)];
        s.linearVelocity += m * m_velocity[static_cast<size_t>(i)];
    }
    // An empty group has no mass and returns all zeros instead of dividing by zero. The second
    // pass needs the finished centre and mean velocity.
    if (s.mass > 0) {
        s.centre *= 1.0f / s.mass;
        s.linearVelocity *= 1.0f / s.mass;
    }
    for (int32_t i = group->first; i < group->last; ++i) {
        const b2Vec2 p = m_position[static_cast<size_t>(i)] - s.centre;
        const b2Vec2 v = m_velocity[static_cast<size_t>(i)] - s.linearVelocity;
        s.inertia += m * b2Dot(p, p);
        s.angularVelocity += m * b2Cross(p, v);
    }
    // Angular momentum over inertia: two particles at (1, 0) and (-1, 0) from the centre, moving
    // at (0, 2) and (0, -2), give 4m / 2m = 2. A lone particle has no inertia and keeps 0.
    if (s.inertia > 0) s.angularVelocity *= 1.0f / s.inertia;
    return s;
}

// ---- compaction ----

void CPhysicsParticleSystem::Compact() {
    if (m_hasZombies) {
        m_hasZombies = false;
        const int32_t n = Count();
        // Each group's new range: the survivors before its start, then its own survivors.
        std::vector<int32_t> before(static_cast<size_t>(n) + 1, 0);
        for (int32_t i = 0; i < n; ++i)
            before[static_cast<size_t>(i) + 1] =
                before[static_cast<size_t>(i)] +
                ((m_flags[static_cast<size_t>(i)] & PARTICLE_FLAG_ZOMBIE) ? 0 : 1);
        for (auto& g : m_groups) {
            // The table holds the survivors below each index, with one extra entry because last
            // may equal n. If 1 and 3 of five particles are zombies it reads 0, 1, 1, 2, 2, 3, and
            // a range [1, 4) becomes [1, 2).
            g->first = before[static_cast<size_t>(g->first)];
            g->last = before[static_cast<size_t>(g->last)];
        }
        size_t w = 0;
        for (size_t r = 0; r < static_cast<size_t>(n); ++r) {
            if (m_flags[r] & PARTICLE_FLAG_ZOMBIE) continue;
            // w never passes r, so copying forward in place overwrites no unread survivor and
            // keeps their order.
            m_flags[w] = m_flags[r];
            m_position[w] = m_position[r];
            m_velocity[w] = m_velocity[r];
            m_colour[w] = m_colour[r];
            m_userData[w] = m_userData[r];
            m_group[w] = m_group[r];
            ++w;
        }
        m_flags.resize(w);
        m_position.resize(w);
        m_velocity.resize(w);
        m_colour.resize(w);
        m_userData.resize(w);
        m_group.resize(w);
    }
    // Groups left empty go, unless they may stay empty.
    for (size_t k = m_groups.size(); k-- > 0;) {
        // Walked from the back because DestroyGroupObject erases from m_groups. This runs without
        // zombies too, so a group created empty also goes here unless it may stay.
        CParticleGroup* g = m_groups[k].get();
        if (g->Count() == 0 && g->destroyAutomatically && !(g->groupFlags & PARTICLE_GROUP_CAN_BE_EMPTY))
            DestroyGroupObject(g);
    }
}

// ---- settings ----

bool CPhysicsParticleSystem::SetRadius(float radius) {
    // Written as a negated test so that NaN fails too. Twice the radius must be finite because
    // Diameter() returns it.
    if (!(radius > 0) || !std::isfinite(radius) || !std::isfinite(2.0f * radius)) return false;
    m_settings.radius = radius;
    return true;
}

bool CPhysicsParticleSystem::SetDensity(float density) {
    if (!(density > 0) || !std::isfinite(density)) return false;
    m_settings.density = density;
    return true;
}

bool CPhysicsParticleSystem::SetDamping(float damping) {
    // Zero is accepted here, unlike for radius and density.
    if (!(damping >= 0) || !std::isfinite(damping)) return false;
    m_settings.damping = damping;
    return true;
}

bool CPhysicsParticleSystem::SetGravityScale(float scale) {
    // Negative scales are accepted.
    if (!std::isfinite(scale)) return false;
    m_settings.gravityScale = scale;
    return true;
}

bool CPhysicsParticleSystem::SetMaxCount(int32_t count) {
    if (count < 0) return false;
    // Zero lifts only this maximum; Room still applies PARTICLE_HARD_LIMIT. Existing particles are
    // not removed.
    m_settings.maxCount = count;
    return true;
}

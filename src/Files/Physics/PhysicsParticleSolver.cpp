// One step of the particle layer: contacts between particles and with fixtures, then gravity,
// viscosity, pressure and damping along them, the speed limit, collision with fixtures, rigid groups,
// walls and the move. The order and the formulas are described in PhysicsParticleSystem.h.
#include "Files/Physics/PhysicsParticleSystem.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

constexpr float kMinWeight = 1.0f;    // a particle with fewer neighbours than this feels no pressure
constexpr float kMaxPressure = 0.25f; // in critical pressures
// Cell numbers are held within this bound on both sides, so the float converts to int32_t without
// overflow and a neighbour one cell further still fits.
constexpr int32_t kCellLimit = 1 << 30;

// Rounds down rather than toward zero, so -0.3 falls in cell -1 and 0.3 in cell 0. Truncation
// would make cell 0 twice as wide as the others.
int32_t Cell(float v) {
    const float c = std::floor(v);
    if (!(c > -kCellLimit)) return -kCellLimit; // NaN lands here too
    if (!(c < kCellLimit)) return kCellLimit;
    return static_cast<int32_t>(c);
}

// Packs row and column so that unsigned order of keys is row by row, then left to right. Flipping
// the sign bit puts negatives first: column -1 becomes 0x7FFFFFFF and column 0 becomes 0x80000000,
// which are neighbours.
uint64_t Key(int32_t cx, int32_t cy) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(cy) ^ 0x80000000u) << 32) |
           (static_cast<uint32_t>(cx) ^ 0x80000000u);
}

// Distance from a point to a segment and the unit direction from the segment to the point.
float SegmentDistance(b2Vec2 p, b2Vec2 a, b2Vec2 b, b2Vec2* normal) {
    const b2Vec2 e = b - a;
    const float ee = b2Dot(e, e);
    // The projection onto the segment is clamped to its ends. From (0,0) to (4,0), the point (6,0)
    // gives t = 1.5, cut to 1, so the distance is 2 and the normal (1,0). A segment of no length
    // counts as the point a.
    float t = ee > 0 ? b2Dot(p - a, e) / ee : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const b2Vec2 d = p - (a + t * e);
    const float len = d.Length();
    if (len > 0) {
        *normal = (1.0f / len) * d;
    } else {
        // On the segment: the side of its left normal.
        b2Vec2 n(e.y, -e.x);
        n.Normalize();
        *normal = n;
    }
    return len;
}

// Signed distance from a world point to a fixture's child shape (negative inside a polygon), and the
// unit normal pointing from the shape to the point. False for shapes that are not handled.
bool ShapeDistance(const b2Fixture* fixture, int32_t child, const b2Transform& xf, b2Vec2 p, float* distance,
                   b2Vec2* normal) {
    const b2Shape* shape = fixture->GetShape();
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 d = p - b2Mul(xf, c->m_p);
        // A point exactly at the centre has no direction, so a fixed unit normal is used instead
        // of dividing by 0.
        const float len = d.Length();
        *normal = len > 0 ? (1.0f / len) * d : b2Vec2(0, -1);
        *distance = len - c->m_radius;
        return true;
    }
    case b2Shape::e_polygon: {
        const auto* poly = static_cast<const b2PolygonShape*>(shape);
        // The point is taken into the body's frame once instead of moving every vertex out.
        // Distances are the same in both frames, so only the normal has to be rotated back.
        const b2Vec2 local = b2MulT(xf, p);
        float maxSeparation = -std::numeric_limits<float>::max();
        int32_t face = 0;
        for (int32_t i = 0; i < poly->m_count; ++i) {
            // The largest signed distance to a face line tells inside from outside. Inside, it
            // belongs to the nearest face and gives the depth.
            const float s = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
            if (s > maxSeparation) {
                maxSeparation = s;
                face = i;
            }
        }
        b2Vec2 n = poly->m_normals[face];
        float d;
        if (maxSeparation <= 0) {
            d = maxSeparation;
            n = poly->m_normals[face];
        } else {
            // Outside, the face distance is too short near a corner. For a square reaching from -1
            // to 1 and the point (2,2) it is 1, while the true distance is about 1.41, so the
            // edges are measured as segments.
            d = std::numeric_limits<float>::max();
            for (int32_t i = 0; i < poly->m_count; ++i) {
                b2Vec2 en;
                const float ed = SegmentDistance(local, poly->m_vertices[i],
                                                 poly->m_vertices[(i + 1) % poly->m_count], &en);
                if (ed < d) {
                    d = ed;
                    n = en;
                }
            }
        }
        *distance = d - poly->m_radius;
        *normal = b2Mul(xf.q, n);
        return true;
    }
    case b2Shape::e_edge:
    case b2Shape::e_chain: {
        // A chain is handled one edge at a time, with child naming the edge. The distance has no
        // sign here: the normal points to whichever side the point is on.
        b2EdgeShape edge;
        if (shape->GetType() == b2Shape::e_chain)
            static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, child);
        else
            edge = *static_cast<const b2EdgeShape*>(shape);
        b2Vec2 n;
        const float d = SegmentDistance(b2MulT(xf, p), edge.m_vertex1, edge.m_vertex2, &n);
        *distance = d - edge.m_radius;
        *normal = b2Mul(xf.q, n);
        return true;
    }
    default:
        return false;
    }
}

// The fixtures (not sensors) whose boxes meet a box, in the library's query order.
std::vector<b2Fixture*> FixturesIn(b2World* world, const b2AABB& box) {
    struct Query : b2QueryCallback {
        std::vector<b2Fixture*> found;
        bool ReportFixture(b2Fixture* f) override {
            // Returning true below keeps the query going, so sensors are passed over without
            // ending it.
            if (!f->IsSensor()) found.push_back(f);
            return true;
        }
    } q;
    world->QueryAABB(&q, box);
    // A fixture of several children is reported once per child proxy: keep its first report.
    std::vector<b2Fixture*> unique;
    // The set only answers whether a fixture was seen. The order comes from the vector, so it does
    // not depend on pointer values.
    std::unordered_set<const b2Fixture*> seen;
    unique.reserve(q.found.size());
    for (b2Fixture* f : q.found)
        if (seen.insert(f).second) unique.push_back(f);
    return unique;
}

// Inverse mass and inverse rotational inertia (about the centre) of a dynamic body; 0 otherwise.
void InverseMass(const b2Body* body, float* invMass, float* invInertia) {
    *invMass = 0;
    *invInertia = 0;
    // Static and kinematic bodies keep the zeros, which makes them immovable in the contact
    // masses.
    if (body->GetType() != b2_dynamicBody) return;
    const float m = body->GetMass();
    if (m > 0) *invMass = 1.0f / m;
    const b2Vec2 lc = body->GetLocalCenter();
    // The library gives inertia about the body's origin, so the part due to the centre's offset is
    // taken off. With mass 2, a centre 3 away and inertia 20, 20 - 18 = 2 remains and the inverse
    // is 0.5.
    const float i = body->GetInertia() - m * b2Dot(lc, lc);
    if (i > 0) *invInertia = 1.0f / i;
}

} // namespace

// Cells are one diameter wide, so two particles close enough to touch lie in the same cell or in
// adjoining ones. The contact search relies on this.
uint64_t CPhysicsParticleSystem::CellKey(b2Vec2 p) const {
    const float inv = 1.0f / Diameter();
    return Key(Cell(p.x * inv), Cell(p.y * inv));
}

// Calls f(index) for the particles whose cells meet the box (a superset of those inside it).
template <typename F> void CPhysicsParticleSystem::ForEachInBox(const b2AABB& box, F&& f) const {
    // Works on the sorted proxies from FindContacts, so their cells must still match the
    // particles' positions. Within a step they do, because positions change only at its end.
    if (m_proxies.empty()) return;
    const float inv = 1.0f / Diameter();
    const int32_t cx0 = Cell(box.lowerBound.x * inv), cy0 = Cell(box.lowerBound.y * inv);
    const int32_t cx1 = Cell(box.upperBound.x * inv), cy1 = Cell(box.upperBound.y * inv);
    if (cx0 > cx1 || cy0 > cy1) return;
    auto byKey = [](const Proxy& p, uint64_t k) { return p.key < k; };
    const Proxy* begin = m_proxies.data();
    const Proxy* end = begin + m_proxies.size();
    const Proxy* lo = std::lower_bound(begin, end, Key(cx0, cy0), byKey);
    // Searching for the last key plus one puts hi just past the box's last cell. The range between
    // still holds particles of the middle rows that lie left or right of the box.
    const Proxy* hi = std::lower_bound(lo, end, Key(cx1, cy1) + 1, byKey);
    const int64_t rows = static_cast<int64_t>(cy1) - cy0 + 1;
    // Picks the cheaper walk: with 3 rows and 500 candidates it searches once per row, with 50
    // rows and 10 candidates it tests each candidate's column.
    if (rows < hi - lo) {
        // Few rows, many particles: one search per row.
        for (int64_t r = 0; r < rows; ++r) {
            const int32_t cy = static_cast<int32_t>(cy0 + r);
            const uint64_t last = Key(cx1, cy);
            for (const Proxy* q = std::lower_bound(lo, hi, Key(cx0, cy), byKey); q < hi && q->key <= last;
                 ++q)
                f(q->index);
        }
        return;
    }
    for (const Proxy* q = lo; q < hi; ++q) {
        // Undoes the packing of the low half of the key to get the signed column back.
        const int32_t cx = static_cast<int32_t>(static_cast<uint32_t>(q->key) ^ 0x80000000u);
        if (cx >= cx0 && cx <= cx1) f(q->index);
    }
}

template <typename F> void CPhysicsParticleSystem::ForEachNearFixture(b2Fixture* fixture, F&& f) const {
    // The margin of one diameter takes in particles that are near the shape without being inside
    // its box, and those that can reach it in one step at the limited speed.
    const b2Vec2 margin(Diameter(), Diameter());
    const int32_t children = fixture->GetShape()->GetChildCount();
    for (int32_t c = 0; c < children; ++c) {
        b2AABB box = fixture->GetAABB(c);
        box.lowerBound -= margin;
        box.upperBound += margin;
        // Each child is searched separately, so one particle can be passed on several times for a
        // chain, each time with a different child.
        ForEachInBox(box, [&](int32_t i) { f(c, i); });
    }
}

b2AABB CPhysicsParticleSystem::Reach(float dt) const {
    b2AABB box;
    // Starts from the first particle, so there must be at least one. Both callers return early
    // when there are none.
    box.lowerBound = box.upperBound = m_position[0];
    for (size_t i = 0; i < m_position.size(); ++i) {
        // Covers the start and end of every particle's move. With dt = 0 the two points coincide
        // and the box is that of the present positions.
        const b2Vec2 p1 = m_position[i], p2 = p1 + dt * m_velocity[i];
        box.lowerBound = b2Min(box.lowerBound, b2Min(p1, p2));
        box.upperBound = b2Max(box.upperBound, b2Max(p1, p2));
    }
    const b2Vec2 margin(Diameter(), Diameter());
    box.lowerBound -= margin;
    box.upperBound += margin;
    return box;
}

void CPhysicsParticleSystem::FindContacts() {
    const int32_t n = Count();
    m_proxies.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        m_proxies[static_cast<size_t>(i)] = {CellKey(m_position[static_cast<size_t>(i)]), i};
    // Ties within a cell are broken by index, which fixes the order of contacts. That order
    // matters, because the solving passes change velocities as they go.
    std::sort(m_proxies.begin(), m_proxies.end(), [](const Proxy& a, const Proxy& b) {
        return a.key != b.key ? a.key < b.key : a.index < b.index;
    });

    m_contacts.clear();
    const float d2 = Diameter() * Diameter();
    const b2Vec2* pos = m_position.data();
    const uint32_t* flags = m_flags.data();
    auto consider = [&](int32_t a, int32_t b) {
        const b2Vec2 d = pos[b] - pos[a];
        const float dd = b2Dot(d, d);
        // Written so that a NaN distance is rejected as well as one of a diameter or more.
        if (!(dd < d2)) return;
        const float len = std::sqrt(dd);
        // Two particles at the same spot get a zero normal, so the pressure and damping passes do
        // not move them apart.
        const b2Vec2 normal = len > 0 ? (1.0f / len) * d : b2Vec2(0, 0);
        // The weight runs from 0 at one diameter apart to 1 at the same spot: with a diameter of 2
        // and a distance of 0.5 it is 0.75. The flags of both are merged, so one viscous particle
        // makes the contact viscous.
        m_contacts.push_back({a, b, 1.0f - len / Diameter(), normal, flags[a] | flags[b]});
    };
    auto byKey = [](const Proxy& p, uint64_t k) { return p.key < k; };
    const Proxy* begin = m_proxies.data();
    const Proxy* end = begin + m_proxies.size();
    // Each particle looks only at cells later in key order, so a pair turns up once. From cell
    // (3,5) these are the rest of it, (4,5), and (2,6) to (4,6); a partner in (2,5) finds this
    // particle from its own side.
    for (const Proxy* p = begin; p < end; ++p) {
        const int32_t cx = static_cast<int32_t>(static_cast<uint32_t>(p->key) ^ 0x80000000u);
        const int32_t cy = static_cast<int32_t>(static_cast<uint32_t>(p->key >> 32) ^ 0x80000000u);
        // The rest of this cell and the cell to the right (in key order, they follow directly).
        const uint64_t right = cx < kCellLimit ? Key(cx + 1, cy) : p->key;
        for (const Proxy* q = p + 1; q < end && q->key <= right; ++q)
            consider(p->index, q->index);
        // The three cells of the row below.
        if (cy >= kCellLimit) continue;
        const uint64_t first = Key(cx > -kCellLimit ? cx - 1 : cx, cy + 1);
        const uint64_t last = Key(cx < kCellLimit ? cx + 1 : cx, cy + 1);
        // Keys of the next row are greater than this one, so the search can begin just after the
        // current proxy.
        for (const Proxy* q = std::lower_bound(p + 1, end, first, byKey); q < end && q->key <= last; ++q)
            consider(p->index, q->index);
    }
}

void CPhysicsParticleSystem::FindBodyContacts() {
    m_bodyContacts.clear();
    const int32_t n = Count();
    if (n == 0) return;
    const float diameter = Diameter();
    const float invParticleMass = 1.0f / ParticleMass();
    // Reach(0) is enough here because contacts concern present positions only; the sweep along the
    // velocity comes in SolveCollision.
    for (b2Fixture* f : FixturesIn(m_world, Reach(0))) {
        b2Body* body = f->GetBody();
        const b2Transform& xf = body->GetTransform();
        float invBm, invBI;
        InverseMass(body, &invBm, &invBI);
        const b2Vec2 centre = body->GetWorldCenter();
        ForEachNearFixture(f, [&](int32_t c, int32_t i) {
            float d;
            b2Vec2 normal;
            if (!ShapeDistance(f, c, xf, m_position[static_cast<size_t>(i)], &d, &normal) || !(d < diameter))
                return;
            // A wall particle counts as infinitely heavy, since Step discards its velocity anyway.
            const float invAm = (m_flags[static_cast<size_t>(i)] & PARTICLE_FLAG_WALL) ? 0 : invParticleMass;
            const float rpn = b2Cross(m_position[static_cast<size_t>(i)] - centre, normal);
            // The effective mass along the normal, including how easily the body turns about its
            // centre when pushed at this point. If neither side can move the sum is 0, and the
            // stored mass of 0 switches off the impulses built on it.
            const float invM = invAm + invBm + invBI * rpn * rpn;
            // A particle inside the shape gets the full weight of 1, however deep it is.
            const float w = d > 0 ? 1.0f - d / diameter : 1.0f;
            // The normal is turned round to point from particle to body, matching particle
            // contacts, where it points from a to b.
            m_bodyContacts.push_back({i, body, w, -normal, invM > 0 ? 1.0f / invM : 0.0f});
        });
    }
}

void CPhysicsParticleSystem::SolveViscous() {
    const float strength = m_settings.viscousStrength;
    const float invMass = 1.0f / ParticleMass();
    b2Vec2* vel = m_velocity.data();
    for (const BodyContact& c : m_bodyContacts) {
        // Body contacts carry no merged flags, so the particle's own flag is looked up.
        if (!(m_flags[static_cast<size_t>(c.index)] & PARTICLE_FLAG_VISCOUS)) continue;
        const b2Vec2 p = m_position[static_cast<size_t>(c.index)];
        const b2Vec2 v = c.body->GetLinearVelocityFromWorldPoint(p) - vel[c.index];
        // An impulse that draws the two velocities together. The particle takes it divided by its
        // mass, and a dynamic body takes the opposite, which keeps the total momentum.
        const b2Vec2 f = strength * c.mass * c.weight * v;
        vel[c.index] += invMass * f;
        if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(-f, p, true);
    }
    for (const Contact& c : m_contacts) {
        if (!(c.flags & PARTICLE_FLAG_VISCOUS)) continue;
        // All particles have the same mass, so it cancels out and f is a velocity change here, not
        // an impulse.
        const b2Vec2 f = strength * c.weight * (vel[c.b] - vel[c.a]);
        vel[c.a] += f;
        vel[c.b] -= f;
    }
}

void CPhysicsParticleSystem::SolvePressure(float dt) {
    const int32_t n = Count();
    // The critical velocity covers one diameter in one step. Pressures are scaled by it, so dt
    // must be above 0, which Step makes sure of.
    const float criticalVelocity = Diameter() / dt;
    const float criticalPressure = m_settings.density * criticalVelocity * criticalVelocity;
    const float pressurePerWeight = m_settings.pressureStrength * criticalPressure;
    const float maxPressure = kMaxPressure * criticalPressure;
    for (int32_t i = 0; i < n; ++i) {
        const float w = m_weight[static_cast<size_t>(i)];
        // Pressure grows with crowding above the minimum weight. With a strength of 0.05, a weight
        // of 3 gives 0.05 * 2 = 0.1 critical pressures, while a weight of 7 gives 0.3 and is cut
        // to 0.25 below.
        float h = pressurePerWeight * std::max(0.0f, w - kMinWeight);
        if (m_flags[static_cast<size_t>(i)] & (PARTICLE_FLAG_POWDER | PARTICLE_FLAG_TENSILE)) h = 0;
        m_pressure[static_cast<size_t>(i)] = std::min(h, maxPressure);
    }
    const float velocityPerPressure = dt / (m_settings.density * Diameter());
    const float invMass = 1.0f / ParticleMass();
    b2Vec2* vel = m_velocity.data();
    for (const BodyContact& c : m_bodyContacts) {
        const b2Vec2 p = m_position[static_cast<size_t>(c.index)];
        // The second term comes from the contact itself, so powder and tensile particles, whose
        // own pressure is 0, are still pushed off fixtures.
        const float h = m_pressure[static_cast<size_t>(c.index)] + pressurePerWeight * c.weight;
        // The normal points at the body, so the body is pushed along it and the particle away from
        // it.
        const b2Vec2 f = velocityPerPressure * c.weight * c.mass * h * c.normal;
        vel[c.index] -= invMass * f;
        if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(f, p, true);
    }
    for (const Contact& c : m_contacts) {
        // The pair shares the sum of both pressures, so the push on a and on b is equal and
        // opposite.
        const float h = m_pressure[static_cast<size_t>(c.a)] + m_pressure[static_cast<size_t>(c.b)];
        const b2Vec2 f = velocityPerPressure * c.weight * h * c.normal;
        vel[c.a] -= f;
        vel[c.b] += f;
    }
}

void CPhysicsParticleSystem::SolveDamping(float dt) {
    const float linear = m_settings.damping;
    const float quadratic = dt / Diameter(); // 1 / critical velocity
    const float invMass = 1.0f / ParticleMass();
    b2Vec2* vel = m_velocity.data();
    for (const BodyContact& c : m_bodyContacts) {
        const b2Vec2 p = m_position[static_cast<size_t>(c.index)];
        const b2Vec2 v = c.body->GetLinearVelocityFromWorldPoint(p) - vel[c.index];
        const float vn = b2Dot(v, c.normal);
        // A negative value means the two are closing in. Contacts already separating are left
        // alone, or damping would hold them together.
        if (!(vn < 0)) continue;
        const float damping = std::max(linear * c.weight, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = damping * c.mass * vn * c.normal;
        vel[c.index] += invMass * f;
        if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(-f, p, true);
    }
    for (const Contact& c : m_contacts) {
        const b2Vec2 v = vel[c.b] - vel[c.a];
        const float vn = b2Dot(v, c.normal);
        if (!(vn < 0)) continue;
        // The faster the approach, the stronger the damping, with the speed-dependent part cut at
        // 0.5. Since both particles change by this share, 0.5 takes away the whole closing speed:
        // at 0.8 of the critical velocity each one changes by 0.4.
        const float damping = std::max(linear * c.weight, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = damping * vn * c.normal;
        vel[c.a] += f;
        vel[c.b] -= f;
    }
}

// Holds each particle to one diameter of travel per step while keeping its direction.
// SolveCollision depends on this, because its search margin is one diameter wide.
void CPhysicsParticleSystem::LimitVelocity(float dt) {
    const float critical = Diameter() / dt;
    const float critical2 = critical * critical;
    for (b2Vec2& v : m_velocity) {
        const float v2 = b2Dot(v, v);
        if (v2 > critical2) v *= std::sqrt(critical2 / v2);
    }
}

void CPhysicsParticleSystem::SolveCollision(float dt) {
    const int32_t n = Count();
    if (n == 0) return;
    const float invDt = 1.0f / dt;
    const float mass = ParticleMass();
    for (b2Fixture* f : FixturesIn(m_world, Reach(dt))) {
        b2Body* body = f->GetBody();
        const b2Transform& xf = body->GetTransform();
        auto previous = m_bodyTransforms.find(body);
        // Compared exactly, so the slightest change of pose counts. A body with no remembered pose
        // is treated as standing still.
        const bool moved =
            previous != m_bodyTransforms.end() &&
            (previous->second.p != xf.p || previous->second.q.s != xf.q.s || previous->second.q.c != xf.q.c);
        const bool circle = f->GetShape()->GetType() == b2Shape::e_circle;
        ForEachNearFixture(f, [&](int32_t c, int32_t i) {
            const b2Vec2 ap = m_position[static_cast<size_t>(i)];
            const b2Vec2 av = m_velocity[static_cast<size_t>(i)];
            b2RayCastInput input;
            input.p1 = ap;
            if (moved) {
                // Where the particle was relative to the fixture when the last step ended: a circle
                // sweeps with its centre only, other shapes with the whole body.
                if (circle) {
                    const b2Vec2 centre = static_cast<const b2CircleShape*>(f->GetShape())->m_p;
                    input.p1 = ap + (b2Mul(xf, centre) - b2Mul(previous->second, centre));
                } else {
                    // Carries the particle along with the body's motion since the last step, so
                    // the ray also crosses a surface that moved over a resting particle. If the
                    // body shifted by (0,2), a particle at (5,3) starts its ray at (5,5).
                    input.p1 = b2Mul(xf, b2MulT(previous->second, ap));
                }
            }
            input.p2 = ap + dt * av;
            input.maxFraction = 1;
            // A ray without length has no direction to cast in.
            if (input.p1 == input.p2) return;
            b2RayCastOutput output;
            if (!f->RayCast(&output, input, c)) return;
            // The target is the hit point, lifted off the surface by the library's slop so that
            // the next ray does not start on it.
            const b2Vec2 p =
                (1 - output.fraction) * input.p1 + output.fraction * input.p2 + b2_linearSlop * output.normal;
            // The position is not touched here. The velocity is chosen so that the move at the end
            // of Step lands on the target, and the momentum the particle loses goes to the body.
            const b2Vec2 v = invDt * (p - ap);
            m_velocity[static_cast<size_t>(i)] = v;
            if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(mass * (av - v), p, true);
        });
    }
}

void CPhysicsParticleSystem::SolveRigid(float dt) {
    const float invDt = 1.0f / dt;
    for (auto& owned : m_groups) {
        CParticleGroup* g = owned.get();
        if (!(g->groupFlags & PARTICLE_GROUP_RIGID) || g->Count() == 0) continue;
        // Taken after collisions, so what fixtures did to single particles enters the motion of
        // the whole group.
        const ParticleGroupStatistics s = Statistics(g);
        const b2Rot rotation(dt * s.angularVelocity);
        // Turns the group about its centre and then shifts it; subtracting the rotated centre is
        // what keeps the turn from being about the world origin.
        const b2Transform step(s.centre + dt * s.linearVelocity - b2Mul(rotation, s.centre), rotation);
        g->transform = b2Mul(step, g->transform);
        // Not a real pose but the map from x to (step(x) - x) / dt, which is why 1 is taken from
        // the cosine. Without rotation, dt = 0.1 and a speed of (3,0) give a step of (0.3,0) and a
        // velocity of (3,0) for every member.
        b2Transform velocity;
        velocity.p = invDt * step.p;
        velocity.q.s = invDt * step.q.s;
        velocity.q.c = invDt * (step.q.c - 1);
        // Replaces the members' own velocities, so the final move takes them all to the same rigid
        // pose and their distances hold.
        for (int32_t i = g->first; i < g->last; ++i)
            m_velocity[static_cast<size_t>(i)] = b2Mul(velocity, m_position[static_cast<size_t>(i)]);
    }
}

// Rebuilt from the world's list at the end of a step, so the next SolveCollision can tell how far
// each body has moved since.
void CPhysicsParticleSystem::RememberBodyTransforms() {
    m_bodyTransforms.clear();
    for (const b2Body* b = m_world->GetBodyList(); b; b = b->GetNext())
        m_bodyTransforms[b] = b->GetTransform();
}

// The map is keyed by address, and a new body may be given the address of a destroyed one. Without
// this it would inherit the old pose and sweep particles from there.
void CPhysicsParticleSystem::ForgetBody(const b2Body* body) {
    m_bodyTransforms.erase(body);
}

void CPhysicsParticleSystem::Step(float dt) {
    // Runs before the count is taken, as the arrays below are sized and indexed by it.
    Compact();
    const int32_t n = Count();
    if (n == 0) {
        // Nothing to sweep: a world of bodies alone pays nothing here.
        m_bodyTransforms.clear();
        return;
    }
    // Also catches NaN. The passes below divide by dt, so they are left out, but the poses are
    // still recorded for the next step.
    if (!(dt > 0)) {
        RememberBodyTransforms();
        return;
    }
    // Contacts are found once and serve all passes, which is valid because only velocities change
    // until the final loop.
    FindContacts();
    FindBodyContacts();
    m_weight.assign(static_cast<size_t>(n), 0.0f);
    m_pressure.assign(static_cast<size_t>(n), 0.0f);
    // A particle's weight sums its contacts with fixtures and particles alike, so being pressed
    // against a floor raises its pressure too. SolvePressure needs the finished sums.
    for (const BodyContact& c : m_bodyContacts)
        m_weight[static_cast<size_t>(c.index)] += c.weight;
    for (const Contact& c : m_contacts) {
        m_weight[static_cast<size_t>(c.a)] += c.weight;
        m_weight[static_cast<size_t>(c.b)] += c.weight;
    }
    const b2Vec2 gravity = dt * m_settings.gravityScale * m_world->GetGravity();
    // Looks through the flags first, so a layer without viscous particles skips that pass over all
    // contacts.
    bool viscous = false;
    for (uint32_t f : m_flags)
        viscous = viscous || (f & PARTICLE_FLAG_VISCOUS);
    if (viscous) SolveViscous();
    for (b2Vec2& v : m_velocity)
        v += gravity;
    SolvePressure(dt);
    SolveDamping(dt);
    // The order from here on is fixed: the limit must come before the sweep that relies on it, and
    // rigid groups after the sweep so that they take in its results.
    LimitVelocity(dt);
    SolveCollision(dt);
    SolveRigid(dt);
    // The only place in the step where particles move. Wall particles lose whatever velocity the
    // passes gave them just before it, so they stay where they are.
    for (int32_t i = 0; i < n; ++i) {
        if (m_flags[static_cast<size_t>(i)] & PARTICLE_FLAG_WALL)
            m_velocity[static_cast<size_t>(i)].SetZero();
        m_position[static_cast<size_t>(i)] += dt * m_velocity[static_cast<size_t>(i)];
    }
    RememberBodyTransforms();
}

// The world's side of the particle layer: script units in (colours, alphas, degrees), the pending group
// definition and its shape, particle data written to buffers, and particles drawn with sprite frames.
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Mask.h"
#include <cmath>
#include <vector>

namespace {

// Red sits in the low byte, so 0x0000FF is pure red and 0xFF0000 pure blue.
ParticleColour MakeColour(uint32_t colour, float alpha) {
    ParticleColour c;
    c.r = static_cast<uint8_t>(colour & 0xFF);
    c.g = static_cast<uint8_t>((colour >> 8) & 0xFF);
    c.b = static_cast<uint8_t>((colour >> 16) & 0xFF);
    // The clamp comes before the cast because converting an out-of-range float to a byte is
    // undefined. An alpha of 0.5 gives 127.5 and is stored as 127; 1.5 is held at 255 and -1 at 0.
    const float a = alpha * 255.0f;
    c.a = static_cast<uint8_t>(a > 0 ? (a < 255 ? a : 255) : 0); // truncated; NaN reads as 0
    return c;
}

// The buffer takes script values, so each number is boxed as a real first. A double holds every
// uint32, int32 and float exactly, so nothing is lost on the way.
void WriteNumber(IBuffer* buffer, int32_t type, double value) {
    RValue v;
    InitReal(&v, value);
    buffer->Write(type, &v);
}

} // namespace

// Positions and velocities pass through unscaled: they must already be in metres here.
int32_t CPhysicsWorld::CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour,
                                      float alpha, int32_t category) {
    return particles->CreateParticle(flags, b2Vec2(x, y), b2Vec2(vx, vy), MakeColour(colour, alpha),
                                     category);
}

// Overwrites the pending definition without touching the pending shape, so the shape may be chosen
// before or after this call, as long as both precede EndParticleGroup.
void CPhysicsWorld::BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle,
                                       float vx, float vy, float angularVelocity, uint32_t colour,
                                       float alpha, float strength, int32_t category) {
    ParticleGroupDef& d = pendingGroup;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position.Set(x, y);
    // The sign flips because body angles run opposite to image_angle: 90 degrees becomes about
    // -1.571 radians. The angular velocity below keeps its sign, so 90 degrees per second becomes
    // about +1.571.
    d.angle = -angle * PHYSICS_PI / 180.0f;
    d.linearVelocity.Set(vx, vy);
    d.angularVelocity = angularVelocity * PHYSICS_PI / 180.0f;
    d.colour = MakeColour(colour, alpha);
    d.strength = strength;
    d.userData = category;
    d.destroyAutomatically = true;
}

void CPhysicsWorld::SetPendingCircle(float radius) {
    pendingShapeKind = PARTICLE_SHAPE_CIRCLE;
    // Assigning a fresh circle also puts its centre back at the origin, so the group's position
    // alone decides where it lands. A radius of -3 counts as 3.
    pendingCircle = b2CircleShape();
    pendingCircle.m_radius = std::fabs(radius);
    pendingPointCount = 0;
}

void CPhysicsWorld::SetPendingBox(float halfWidth, float halfHeight) {
    pendingShapeKind = PARTICLE_SHAPE_BOX;
    // The box is built in the same polygon object that EndParticleGroup fills from points, so the
    // shape kind, not the object, tells which of the two is pending.
    pendingPolygon.SetAsBox(halfWidth, halfHeight);
    pendingPointCount = 0;
}

// Starts an empty outline. It must come before the points, since AddPendingPoint ignores them
// while another kind is pending.
void CPhysicsWorld::SetPendingPolygon() {
    pendingShapeKind = PARTICLE_SHAPE_POLYGON;
    pendingPointCount = 0;
}

void CPhysicsWorld::AddPendingPoint(float x, float y) {
    // Points past the library's vertex limit are dropped silently, which keeps the write below
    // inside the fixed array.
    if (pendingShapeKind != PARTICLE_SHAPE_POLYGON || pendingPointCount >= b2_maxPolygonVertices) return;
    pendingPoints[pendingPointCount++].Set(x, y);
}

int32_t CPhysicsWorld::EndParticleGroup() {
    // Works on a copy, so the shape pointer set below does not stay in the pending definition.
    // That definition and the shape are not cleared: a second call without new settings asks for
    // the same group again.
    ParticleGroupDef d = pendingGroup;
    d.shape = nullptr;
    switch (pendingShapeKind) {
    case PARTICLE_SHAPE_CIRCLE:
        d.shape = &pendingCircle;
        break;
    case PARTICLE_SHAPE_BOX:
        d.shape = &pendingPolygon;
        break;
    case PARTICLE_SHAPE_POLYGON:
        // The library makes a polygon only from points that span an area.
        if (!Physics_PolygonIsSound(pendingPoints, pendingPointCount)) return PARTICLE_GROUP_BAD_POLYGON;
        // The polygon is built only now, once the outline is complete. The library turns the
        // points into their convex hull, so a dent in the outline is filled.
        pendingPolygon.Set(pendingPoints, pendingPointCount);
        d.shape = &pendingPolygon;
        break;
    default:
        break;
    }
    return particles->CreateGroup(d);
}

bool CPhysicsWorld::WriteParticleData(IBuffer* buffer, uint32_t bits, int32_t first, int32_t end) const {
    const int32_t count = particles->Count();
    // With 10 particles, [0, 10) is accepted and [10, 10) refused, while [3, 3) succeeds and
    // writes nothing. With no particles, every range is refused.
    if (!buffer || first < 0 || first >= count || end < first || end > count) return false;
    // Remembered so that the seek at the end leaves the buffer where the data begins, ready to be
    // read.
    const int32_t start = buffer->m_position;
    // At a scale of 0.1 one metre becomes 10 pixels. A zero scale leaves the numbers in metres
    // instead of dividing by zero.
    const double inv = scale != 0 ? 1.0 / static_cast<double>(scale) : 1.0;
    for (int32_t i = first; i < end; ++i) {
        // The parts of one particle lie together in this fixed order, and a reader must follow it.
        // With the five bits set, a particle takes 4 + 8 + 8 + 4 + 4 = 28 bytes of values.
        if (bits & PARTICLE_DATA_FLAGS) WriteNumber(buffer, BUFFER_U32, particles->Flags(i));
        if (bits & PARTICLE_DATA_POSITION) {
            const b2Vec2 p = particles->Position(i);
            WriteNumber(buffer, BUFFER_F32, static_cast<float>(p.x * inv));
            WriteNumber(buffer, BUFFER_F32, static_cast<float>(p.y * inv));
        }
        if (bits & PARTICLE_DATA_VELOCITY) {
            const b2Vec2 v = particles->Velocity(i);
            WriteNumber(buffer, BUFFER_F32, static_cast<float>(v.x * inv));
            WriteNumber(buffer, BUFFER_F32, static_cast<float>(v.y * inv));
        }
        if (bits & PARTICLE_DATA_COLOUR) {
            // Written as alpha, red, green, blue from the top byte down, so red and blue are
            // swapped relative to the script's colour. Red 1, green 2, blue 3 at full alpha gives
            // 0xFF010203.
            const ParticleColour c = particles->Colour(i);
            WriteNumber(buffer, BUFFER_U32,
                        static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.r) << 16 |
                            static_cast<uint32_t>(c.g) << 8 | c.b);
        }
        if (bits & PARTICLE_DATA_CATEGORY) WriteNumber(buffer, BUFFER_S32, particles->UserData(i));
    }
    buffer->Seek(0, start);
    return true;
}

// ---- drawing ----

namespace {

// What the particles of one draw call share, worked out once by Placement; AppendQuad then only
// adds each particle's position.
struct QuadPlacement {
    int32_t texture;
    float x0, y0, x1, y1; // corners relative to the particle, before turning
    float u0, v0, u1, v1;
    float cosA = 1, sinA = 0;
    bool turned = false;
};

// The frame to draw and where its quad lies relative to a particle; false when nothing is drawn.
bool Placement(int32_t spriteIndex, int32_t frame, float xscale, float yscale, float angle,
               QuadPlacement* q) {
    const CSprite* sprite = Sprite_Get(spriteIndex);
    if (!sprite || sprite->frameCount <= 0) return false;
    // The remainder takes the sign of the frame, hence the correction below: with 4 frames, 5
    // becomes 1 and -1 becomes 3.
    int32_t f = frame % sprite->frameCount;
    if (f < 0) f += sprite->frameCount;
    DrawFrameImage image;
    if (!DrawSink_Get()->FrameImage(spriteIndex, f, &image)) return false;
    q->texture = image.texture;
    // Puts the sprite's origin on the particle. With an image offset of 2, an origin of 16 and a
    // scale of 2 the left edge is at -28, and a 10 pixel wide image ends at -8. A negative scale
    // mirrors the quad.
    q->x0 = (image.xOffset - static_cast<float>(sprite->originX)) * xscale;
    q->y0 = (image.yOffset - static_cast<float>(sprite->originY)) * yscale;
    q->x1 = q->x0 + image.width * xscale;
    q->y1 = q->y0 + image.height * yscale;
    q->u0 = image.u0;
    q->v0 = image.v0;
    q->u1 = image.u1;
    q->v1 = image.v1;
    // The angle is in radians here. Turns below about 0.06 degrees keep the default cosine 1 and
    // sine 0 and skip the rotation of each corner.
    if (std::fabs(angle) >= 0.001f) {
        q->turned = true;
        q->cosA = std::cos(angle);
        q->sinA = std::sin(angle);
    }
    return true;
}

// Appends the six vertices of one particle's quad.
void AppendQuad(std::vector<DrawTexturedVertex>& out, const QuadPlacement& q, float px, float py, float z,
                const uint32_t colours[4]) {
    // The four arrays go round the quad in the same order, so index k means one corner in each.
    // Changing the order in one of them would twist the image.
    const float xs[4] = {q.x0, q.x1, q.x1, q.x0};
    const float ys[4] = {q.y0, q.y0, q.y1, q.y1};
    const float us[4] = {q.u0, q.u1, q.u1, q.u0};
    const float vs[4] = {q.v0, q.v0, q.v1, q.v1};
    DrawTexturedVertex corner[4];
    for (int k = 0; k < 4; ++k) {
        float x = px + xs[k], y = py + ys[k];
        if (q.turned) {
            // Positive angles turn anticlockwise on the screen (y down).
            x = px + xs[k] * q.cosA + ys[k] * q.sinA;
            // Both lines read the unturned corner, so the new x does not leak into y. At 90
            // degrees the corner (10, 0) goes to (0, -10), straight up.
            y = py - xs[k] * q.sinA + ys[k] * q.cosA;
        }
        corner[k] = {x, y, z, colours[k], us[k], vs[k]};
    }
    // Two triangles that share the diagonal from corner 0 to corner 2.
    static constexpr int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int k : kOrder)
        out.push_back(corner[k]);
}

// Submits the vertices in chunks the batch can take, each a whole number of quads.
void Submit(int32_t texture, const std::vector<DrawTexturedVertex>& v) {
    IDrawSink* sink = DrawSink_Get();
    // Rounded down to whole quads so that no triangle is split between batches: a limit of 1000
    // gives 996, and 1998 vertices go out as 996, 996 and 6. The minimum of 6 keeps the loop
    // moving forward.
    int32_t chunk = sink->MaxBatchVertices() / 6 * 6;
    if (chunk < 6) chunk = 6;
    const int32_t total = static_cast<int32_t>(v.size());
    for (int32_t at = 0; at < total; at += chunk)
        sink->TexturedTriangles(texture, v.data() + at, total - at < chunk ? total - at : chunk);
}

// A particle without flags passes whatever the mask is. Category 0 asks for every category, so
// particles of category 0 cannot be picked out alone.
bool Matches(const CPhysicsParticleSystem* p, int32_t i, uint32_t typeMask, int32_t category) {
    const uint32_t flags = p->Flags(i);
    return (flags == 0 || (flags & typeMask)) && (category == 0 || category == p->UserData(i));
}

// Red goes in the low byte here, unlike in the data WriteParticleData writes.
uint32_t PackParticleColour(const ParticleColour& c) {
    return static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.b) << 16 |
           static_cast<uint32_t>(c.g) << 8 | c.r;
}

} // namespace

void CPhysicsWorld::DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame) const {
    QuadPlacement q;
    if (!Placement(sprite, frame, 1, 1, 0, &q)) return;
    IDrawSink* sink = DrawSink_Get();
    const float z = sink->Depth();
    const float inv = scale != 0 ? 1.0f / scale : 1.0f;
    std::vector<DrawTexturedVertex> v;
    for (int32_t i = 0; i < particles->Count(); ++i) {
        if (!Matches(particles, i, typeMask, category)) continue;
        uint32_t colours[4];
        // Each particle has its own colour, so the corner colours are made inside the loop.
        sink->QuadColours(PackParticleColour(particles->Colour(i)), colours);
        const b2Vec2 p = particles->Position(i);
        AppendQuad(v, q, p.x * inv, p.y * inv, z, colours);
    }
    Submit(q.texture, v);
}

void CPhysicsWorld::DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame,
                                     float xscale, float yscale, float angle, uint32_t colour,
                                     float alpha) const {
    QuadPlacement q;
    // The angle keeps its sign, unlike in BeginParticleGroup, because AppendQuad already turns
    // anticlockwise for positive angles.
    if (!Placement(sprite, frame, xscale, yscale, angle * PHYSICS_PI / 180.0f, &q)) return;
    IDrawSink* sink = DrawSink_Get();
    const float z = sink->Depth();
    const float inv = scale != 0 ? 1.0f / scale : 1.0f;
    // One colour and alpha serve the whole call, in place of the particles' own, so the corners
    // are coloured once before the loop.
    uint32_t colours[4];
    sink->QuadColours(DrawSink_PackColour(colour, alpha), colours);
    std::vector<DrawTexturedVertex> v;
    for (int32_t i = 0; i < particles->Count(); ++i) {
        if (!Matches(particles, i, typeMask, category)) continue;
        const b2Vec2 p = particles->Position(i);
        AppendQuad(v, q, p.x * inv, p.y * inv, z, colours);
    }
    Submit(q.texture, v);
}

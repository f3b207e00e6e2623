/*
 * Draws physics shapes and joints through the shared draw sink, either for a whole world or for
 * one body. For a world, DrawDebug attaches the renderer, the library calls back its Draw methods,
 * and each converts metres and colour before drawing under a ColourScope. DrawParticles takes
 * arrays instead and saves the colour itself. Physics_DrawDebug stands apart: it walks one body's
 * fixtures and joints with the factor it is given and draws in whatever colour the caller has set.
 */
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include <vector>

namespace {

// Sets the draw colour for one primitive and puts the old one back when it ends.
class ColourScope {
  public:
    // m_saved is read through m_sink, so m_sink must stay declared first: fields are initialised
    // in declaration order.
    explicit ColourScope(uint32_t colour) : m_sink(DrawSink_Get()), m_saved(m_sink->Colour()) {
        m_sink->SetColour(colour);
    }
    ~ColourScope() { m_sink->SetColour(m_saved); }
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;
    IDrawSink* operator->() const { return m_sink; }

  private:
    IDrawSink* m_sink;
    uint32_t m_saved;
};

// The cast goes through a signed integer because turning a negative float straight into an
// unsigned one is undefined. 0.5 gives 128, and 0.9 gives 230 (230.4 cut).
uint32_t Channel(float v) {
    return static_cast<uint32_t>(static_cast<int32_t>(v * 256.0f)) & 0xFF;
}

// The remainder closes the loop: with 4 vertices the last line runs from v[3] back to v[0].
void Outline(IDrawSink* sink, const b2Vec2* v, int32_t count, float inv) {
    for (int32_t i = 0; i < count; ++i) {
        const b2Vec2 a = v[i], b = v[(i + 1) % count];
        sink->Line(a.x * inv, a.y * inv, b.x * inv, b.y * inv);
    }
}

void CircleOutline(IDrawSink* sink, b2Vec2 c, float r, float inv) {
    sink->Ellipse((c.x - r) * inv, (c.y - r) * inv, (c.x + r) * inv, (c.y + r) * inv, true);
}

void Line(IDrawSink* sink, b2Vec2 a, b2Vec2 b, float inv) {
    sink->Line(a.x * inv, a.y * inv, b.x * inv, b.y * inv);
}

} // namespace

// Red takes the lowest byte: (0.5, 0.25, 0.75) becomes 0xC04080.
uint32_t CPhysicsDebugRender::ToDrawColour(const b2Color& c) {
    return Channel(c.r) | (Channel(c.g) << 8) | (Channel(c.b) << 16);
}

// Pixels per metre: a scale of 0.1 gives 10, so 3 m lands on pixel 30. With no world or a scale of
// 0 it is 1, which avoids a division by zero.
float CPhysicsDebugRender::Inv() const {
    return m_world && m_world->scale != 0 ? 1.0f / m_world->scale : 1.0f;
}

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    ColourScope s(ToDrawColour(colour));
    Outline(DrawSink_Get(), v, count, Inv());
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    ColourScope s(ToDrawColour(colour));
    const float inv = Inv();
    // A fan around v[0], which suits convex polygons only: 5 vertices give the triangles 0-1-2,
    // 0-2-3 and 0-3-4, and fewer than 3 give none.
    for (int32_t i = 1; i + 1 < count; ++i)
        s->Triangle(v[0].x * inv, v[0].y * inv, v[i].x * inv, v[i].y * inv, v[i + 1].x * inv,
                    v[i + 1].y * inv, false);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) {
    ColourScope s(ToDrawColour(colour));
    CircleOutline(DrawSink_Get(), centre, radius, Inv());
}

// The axis is ignored, so the circle's rotation does not show.
void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color& colour) {
    ColourScope s(ToDrawColour(colour));
    const float inv = Inv();
    s->Ellipse((c.x - r) * inv, (c.y - r) * inv, (c.x + r) * inv, (c.y + r) * inv, false);
}

void CPhysicsDebugRender::DrawParticles(const b2Vec2* centres, float radius, const ParticleColour* colours,
                                        int32_t count) {
    IDrawSink* sink = DrawSink_Get();
    // One save and restore serves the whole batch. The channels are packed as they come, without
    // Channel's multiplication.
    const uint32_t saved = sink->Colour();
    for (int32_t i = 0; i < count; ++i) {
        const ParticleColour& c = colours[i];
        sink->SetColour(static_cast<uint32_t>(c.r) | (static_cast<uint32_t>(c.g) << 8) |
                        (static_cast<uint32_t>(c.b) << 16));
        CircleOutline(sink, centres[i], radius, Inv());
    }
    sink->SetColour(saved);
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    ColourScope s(ToDrawColour(colour));
    Line(DrawSink_Get(), p1, p2, Inv());
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& xf) {
    constexpr float kAxis = 0.4f;
    const float inv = Inv();
    {
        // Red for the x axis, blue for the y axis, each 0.4 m long (4 pixels at scale 0.1). The
        // block ends the red scope before the blue one saves the colour.
        ColourScope s(0x0000FF);
        Line(DrawSink_Get(), xf.p, xf.p + kAxis * xf.q.GetXAxis(), inv);
    }
    ColourScope s(0xFF0000);
    Line(DrawSink_Get(), xf.p, xf.p + kAxis * xf.q.GetYAxis(), inv);
}

void CPhysicsDebugRender::DrawPoint(const b2Vec2& p, float size, const b2Color& colour) {
    ColourScope s(ToDrawColour(colour));
    // The size is already in pixels, so only the position is scaled. The two triangles share one
    // diagonal of the square.
    const float inv = Inv(), h = size * 0.5f;
    const float x = p.x * inv, y = p.y * inv;
    s->Triangle(x - h, y - h, x + h, y - h, x + h, y + h, false);
    s->Triangle(x - h, y - h, x + h, y + h, x - h, y + h, false);
}

// ---- the world and single bodies ----

void CPhysicsWorld::DrawDebug(uint32_t flags) {
    // The bits are translated one by one because the library numbers its own differently. Flags of
    // 5, for example, ask for shapes and centres of mass; 16 and 32 have no effect here.
    uint32 lib = 0;
    if (flags & 1) lib |= b2Draw::e_shapeBit;
    if (flags & 2) lib |= b2Draw::e_jointBit;
    if (flags & 4) lib |= b2Draw::e_centerOfMassBit;
    if (flags & 8) lib |= b2Draw::e_aabbBit;
    if (flags & 64) lib |= b2Draw::e_pairBit;
    world->SetDebugDraw(debugRender);
    debugRender->SetFlags(lib);
    world->DebugDraw();
    // Clearing the flags and detaching the renderer confines the drawing to this call.
    debugRender->SetFlags(0);
    world->SetDebugDraw(nullptr);
}

void Physics_DrawDebug(const CPhysicsObject* object, float inv) {
    if (!object || !object->body) return;
    IDrawSink* sink = DrawSink_Get();
    b2Body* body = object->body;
    const b2Transform& xf = body->GetTransform();
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        const b2Shape* shape = f->GetShape();
        // Only circles and polygons are drawn; edges and chains are passed over. Shape points are
        // local to the body, so xf moves them into the world first.
        if (shape->GetType() == b2Shape::e_circle) {
            const auto* c = static_cast<const b2CircleShape*>(shape);
            CircleOutline(sink, b2Mul(xf, c->m_p), c->m_radius, inv);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            const auto* p = static_cast<const b2PolygonShape*>(shape);
            b2Vec2 v[b2_maxPolygonVertices];
            for (int32_t i = 0; i < p->m_count; ++i)
                v[i] = b2Mul(xf, p->m_vertices[i]);
            Outline(sink, v, p->m_count, inv);
        }
    }
    for (const b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        b2Joint* j = e->joint;
        const b2Vec2 a = j->GetAnchorA();
        switch (j->GetType()) {
        case e_revoluteJoint: {
            // The 2 is added after scaling, so the cross stays 4 pixels wide at every scale.
            const float ax = a.x * inv, ay = a.y * inv;
            sink->Line(ax - 2, ay - 2, ax + 2, ay + 2);
            sink->Line(ax - 2, ay + 2, ax + 2, ay - 2);
            break;
        }
        case e_prismaticJoint:
            Line(sink, a, body->GetPosition(), inv);
            break;
        case e_distanceJoint:
            Line(sink, a, j->GetAnchorB(), inv);
            break;
        case e_pulleyJoint: {
            auto* p = static_cast<b2PulleyJoint*>(j);
            // Both bodies list the joint, so this picks the anchors on the side of the body being
            // drawn.
            const bool first = j->GetBodyA() == body;
            Line(sink, first ? p->GetAnchorA() : p->GetAnchorB(),
                 first ? p->GetGroundAnchorA() : p->GetGroundAnchorB(), inv);
            Line(sink, p->GetGroundAnchorA(), p->GetGroundAnchorB(), inv);
            break;
        }
        default:
            break;
        }
    }
}

// Debug drawing of a physics world: the library asks for polygons, circles, segments, transforms and
// points in metres; this renderer hands them to the draw sink in room pixels (every coordinate and
// radius divided by the world's scale), each in the library's colour, and puts the draw colour back
// afterwards.
#pragma once
#include <box2d/box2d.h>
#include <cstdint>

class CPhysicsWorld;
struct ParticleColour;

class CPhysicsDebugRender : public b2Draw {
  public:
    explicit CPhysicsDebugRender(CPhysicsWorld* world) : m_world(world) {}

    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis,
                         const b2Color& colour) override;
    // Each particle as an ellipse outline of the radius in its own colour (the draw alpha unchanged).
    void DrawParticles(const b2Vec2* centres, float radius, const ParticleColour* colours, int32_t count);
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    // A filled square of `size` pixels around the point.
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

    // A library colour as a draw colour: each channel x 256, truncated, low 8 bits kept.
    static uint32_t ToDrawColour(const b2Color& colour);

  private:
    float Inv() const;
    CPhysicsWorld* m_world;
};

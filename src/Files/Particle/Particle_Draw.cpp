// Drawing of particle systems: emitters in index order, each one's particles oldest or newest first,
// as sprites, replacement images or the built-in shape textures (six vertices each, straight into
// the draw batch). Additive particles switch the blend only at the edges of their runs.
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include <cmath>
#include <cstring>

using pfx::CParticleEmitter;
using pfx::CParticleSystem;
using pfx::CParticleType;
using pfx::Particle;

namespace {
// Textures owned by this module, indexed by shape number. DrawEmitter falls back to them when the
// shape has no image entry.
GPUTexture* s_ShapeTextures[kParticleShapeCount] = {};
// Borrowed image entries, preferred over the textures above. They are only set to null on release,
// since the embedded image keeps the entry.
TPAGEntry* s_ShapeImages[kParticleShapeCount] = {};

// The position in this list is the shape number stored in a particle type, so the order must not
// change: 3 is the line, 6 the ring, 10 the explosion and 13 the snow that the ready-made effects
// ask for by number.
const char* const kShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel",     "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle",    "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow"};

// Written straight into batch memory as VERTEX_FORMAT_TEXTURED, so field order and size must stay
// in step with that format.
struct ShapeVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Triangle wave with a period of 16 steps, from -1 to 1 for t of zero or more: t = 0 gives -1, 4
// gives 0, 8 gives 1 and 12 gives 0 again.
float Wave16(int64_t t) {
    float w = static_cast<float>(t % 16) * 0.25f;
    if (w > 2) w = 4 - w;
    return w - 1;
}

// The four blend states, read once per emitter drawing and put back when it left them additive.
struct BlendGuard {
    uint32_t saved[4];
    bool additive = false;
    static constexpr int32_t kStates[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
    BlendGuard() {
        for (int k = 0; k < 4; ++k)
            saved[k] = g_RenderStateManager.GetState(kStates[k]);
    }
    // Touches the render state only when the wanted mode differs from the current one, so a run of
    // particles with the same mode costs one change at most.
    void Set(bool wantAdditive) {
        if (wantAdditive == additive) return;
        if (wantAdditive)
            Graphics_SetBlendModeKind(1);
        else
            Restore();
        additive = wantAdditive;
    }
    void Restore() {
        for (int k = 0; k < 4; ++k)
            g_RenderStateManager.SetState(kStates[k], saved[k]);
    }
    // DrawEmitter has several early returns; restoring here covers them all.
    ~BlendGuard() {
        if (additive) Restore();
    }
    BlendGuard(const BlendGuard&) = delete;
    BlendGuard& operator=(const BlendGuard&) = delete;
};

// Adds one textured quad centred on the position. Half the side is 32 times the scale, so a scale
// of 0.5 gives a square 32 units wide. The angle is in degrees.
void DrawShapeQuad(GPUTexture* texture, float px, float py, float xs, float ys, float angle, uint32_t colour,
                   float alpha) {
    auto* v = static_cast<ShapeVertex*>(Batch_AllocVerts(PRIM_TRILIST, texture, VERTEX_FORMAT_TEXTURED, 6));
    if (!v) return;
    // The centre is cut to whole units, while the corner offsets keep their fractions.
    const float cx = std::trunc(px), cy = std::trunc(py);
    const float hx = 32 * xs, hy = 32 * ys;
    float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
    if (std::fabs(angle) >= 0.0001f) {
        const float r = angle * 3.14159265358979323846f / 180.0f;
        const float c = std::cos(r), s = std::sin(r);
        for (int k = 0; k < 4; ++k) {
            // Both old coordinates are copied first because the second formula still needs the
            // unturned x. At 90 degrees the offset (32, 0) becomes (0, -32), which is up on a
            // y-down screen.
            float x = dx[k], y = dy[k];
            dx[k] = c * x + s * y;
            dy[k] = -s * x + c * y;
        }
    }
    const uint32_t* corners = Draw_GetQuadColours(static_cast<int32_t>(colour), alpha);
    const float z = g_DrawState.depth;
    // Two triangles, 0-1-2 and 2-3-0, share the diagonal; corners run clockwise on screen from the
    // top left.
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
    static const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
        int k = kOrder[i];
        v[i] = {kU[k], kV[k], corners[k], cx + dx[k], cy + dy[k], z};
    }
}
} // namespace

// Embedded texture numbers start at 1, hence k + 1. Slots already filled are kept, so a repeated
// call does not load them twice.
void ParticleShapes_LoadTextures() {
    for (int32_t k = 0; k < kParticleShapeCount; ++k)
        if (!s_ShapeTextures[k]) s_ShapeTextures[k] = GetEmbeddedTexture(k + 1);
}

void ParticleShapes_FreeTextures() {
    for (GPUTexture*& t : s_ShapeTextures) {
        if (t) GPUTexture_Free(t);
        t = nullptr;
    }
    for (TPAGEntry*& e : s_ShapeImages)
        e = nullptr;
}

void ParticleShapes_Register() {
    for (int32_t k = 0; k < kParticleShapeCount; ++k) {
        const EmbeddedImage* image = EmbeddedImage_Find(kShapeNames[k], true);
        s_ShapeImages[k] = image ? image->entry : nullptr;
    }
}

namespace {
// Walks from first up to but not including stop, which is why the backward walk passes -1 as stop.
// It also advances sprite animation, so drawing changes the particles.
void DrawEmitter(CParticleSystem* ps, CParticleEmitter* e, int32_t first, int32_t stop, int32_t step,
                 uint32_t colour, float alpha) {
    const float ox = ps->global_space ? 0 : ps->xorigin, oy = ps->global_space ? 0 : ps->yorigin;
    BlendGuard blend;
    for (int32_t j = first; j != stop; j += step) {
        Particle& p = e->particles[static_cast<size_t>(j)];
        // Past this check life is above zero, which the division for stretched animation relies
        // on.
        if (p.life <= 0) return;
        const CParticleType* t = ParticleType_Get(p.type);
        if (!t) continue;
        CSprite* sprite = Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
        GPUTexture* texture = nullptr;
        TPAGEntry* image = nullptr;
        if (!sprite) {
            if (t->shape < 0 || t->shape >= kParticleShapeCount) return;
            image = s_ShapeImages[t->shape];
            texture = s_ShapeTextures[t->shape];
            if (!image && !texture) continue;
        } else {
            if (sprite->frameCount <= 0) return;
            // Stretched animation spreads the frames over the life: start 0, age 15, 8 frames and
            // life 30 give image 4. Otherwise the image moves on by one per drawing, not per
            // update.
            if (t->animate) {
                if (t->stretch)
                    p.image = static_cast<float>(p.subimage_start) +
                              static_cast<float>(p.age) * static_cast<float>(sprite->frameCount) /
                                  static_cast<float>(p.life);
                else
                    p.image += 1;
            }
        }
        // The seed shifts the phase so that particles of one age do not wobble together. The sums
        // are made in 64 bits so that a large seed cannot overflow.
        float angle = p.angle + (t->ang_relative ? p.direction : 0) +
                      Wave16(int64_t{p.age} + 2 * int64_t{p.seed}) * t->ang_wiggle;
        float w4 = Wave16(int64_t{p.age} + p.seed);
        float xs = (p.xsize + w4 * t->size_xwiggle) * t->xscale;
        float ys = (p.ysize + w4 * t->size_ywiggle) * t->yscale;
        blend.Set(t->additive);
        uint32_t c = Colour_Multiply(ps->colour, Colour_Multiply(p.colour, colour));
        float a = ps->alpha * p.alpha * alpha;
        float x = ox + p.x, y = oy + p.y;
        // The first source available wins: sprite, image entry, then plain texture. The image
        // entry takes its origin as 32, 32 and its angle in radians, unlike the other two.
        if (sprite)
            sprite->Draw(p.image, x, y, xs, ys, angle, c, a);
        else if (image)
            TPAGEntry_DrawExt(image, 32, 32, x, y, xs, ys, angle * 3.14159265358979323846f / 180.0f, c, a);
        else
            DrawShapeQuad(texture, x, y, xs, ys, angle, c, a);
    }
}
} // namespace

// In global space the particles are drawn under an identity world matrix, and the caller's matrix
// is put back at the end.
void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return;
    Matrix44 saved;
    if (ps->global_space) {
        Graphics_GetMatrix(MATRIX_WORLD, &saved);
        Matrix44 identity;
        Matrix_Identity(&identity);
        Graphics_SetMatrix(MATRIX_WORLD, &identity);
    }
    for (CParticleEmitter* e : ps->emitters) {
        if (!e->enabled) continue;
        // An emitter with no particles draws nothing either way: forward starts and stops at 0,
        // backward starts and stops at -1.
        if (ps->oldtonew)
            DrawEmitter(ps, e, 0, e->count, 1, colour, alpha);
        else
            DrawEmitter(ps, e, e->count - 1, -1, -1, colour, alpha);
    }
    if (ps->global_space) Graphics_SetMatrix(MATRIX_WORLD, &saved);
}

bool ParticleSystem_AutoDraws(int32_t system) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    return ps && ps->automaticDraw;
}

// The room has placed the element (scale, angle, position); the system's own angle turns it about
// the system's origin as well: (p - origin) scaled and turned, plus origin, plus the element's place.
void ParticleSystem_DrawForElement(int32_t system, const Matrix44* world, uint32_t blend, float alpha) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return;
    // The passed matrix serves when the system has no particle element; otherwise it is replaced
    // by one built from the element.
    Matrix44 m = *world;
    CLayerElement* element = ps->element != -1 ? Layer_FindElement(Run_CurrentRoom, ps->element) : nullptr;
    if (element && element->type == eLayerElementType_ParticleSystem) {
        auto* e = static_cast<CLayerParticleElement*>(element);
        Matrix44 t, s, r, ts, tsr;
        Matrix_Identity(&t);
        // Row 3 holds the translation, so the products apply left to right: move, scale, turn.
        // With origin 100, scale 2, element x 10 and no angle, a particle at 105 lands at (105 -
        // 100) * 2 + 100 + 10 = 120.
        t(3, 0) = -ps->xorigin;
        t(3, 1) = -ps->yorigin;
        Matrix_Identity(&s);
        s(0, 0) = e->xscale;
        s(1, 1) = e->yscale;
        Matrix_BuildRotationZ(&r, e->angle + ps->angle);
        Matrix_Multiply(&ts, &t, &s);
        Matrix_Multiply(&tsr, &ts, &r);
        tsr(3, 0) += ps->xorigin + e->x;
        tsr(3, 1) += ps->yorigin + e->y;
        m = tsr;
        Graphics_SetMatrix(MATRIX_WORLD, &m);
    }
    // The matrix is handed to the system as 16 floats, row by row, before the drawing starts.
    float values[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            values[row * 4 + col] = m(row, col);
    ParticleSystem_SetMatrix(system, values);
    ParticleSystem_Draw(system, blend, alpha);
}

// Drawing a vector sprite frame: every point is moved on the processor by the object's and the
// sprite's matrices into process-wide buffers and written into the draw batch as triangle lists.
// Masks (objects with a clip depth) count up the stencil buffer where they cover, the objects they
// clip draw where the count equals the number of masks in force, and a mask that ends is drawn
// again to count back down. With anti-aliasing on, each fill and line carries a rim of quads whose
// outer edge has the fill's colour at alpha 0 (times the object's alpha addition).
#include <algorithm>
#include <cmath>
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

namespace {

// As many points as a 16-bit index can name, so an index from a mesh cannot reach past the
// buffers.
constexpr int32_t kMostPoints = 65536;
constexpr float kTwip = 0.05f;

// Stencil and compare numbers of the render state layer.
constexpr uint32_t kCmpEqual = 3, kCmpAlways = 8;
constexpr uint32_t kOpKeep = 1, kOpIncrement = 7, kOpDecrement = 8;
constexpr uint32_t kAddressWrap = 0, kAddressClamp = 1;

struct Point {
    float x, y;
};
// Transformed fill, fill rim, line and line rim points.
Point g_Fill[kMostPoints], g_FillRim[kMostPoints], g_Line[kMostPoints], g_LineRim[kMostPoints];

// How one object is drawn: its transform, rim width, colours and textures.
struct ObjectPass {
    // Takes local points, in twentieths of a pixel, through the object's matrix and then the
    // sprite's.
    Matrix44 transform;
    // Rim width in local units, not pixels; DrawVectorObject works it out from the current view.
    float rim = 1;
    bool antialias = false;
    // The colour pointers are borrowed from DrawVector and from the object, so a pass must not
    // outlive the call that made it.
    const int32_t* draw;  // D: colour bytes and alpha
    const int32_t* draw0; // D0: the same with alpha 0
    const int32_t* multiply;
    int32_t add[4], add0[4];
    GPUTexture* firstPage = nullptr; // texture of the sprite's first page entry, when a user shader is on
    float firstU = 0, firstV = 0;
    float z = 0;
};

// Points are row vectors, so the translation sits in row 3. Depth is left out and comes from
// ObjectPass::z.
Point Apply(const Matrix44& m, float x, float y) {
    return {m(0, 0) * x + m(1, 0) * y + m(3, 0), m(0, 1) * x + m(1, 1) * y + m(3, 1)};
}
// A direction (no translation).
Point Turn(const Matrix44& m, float x, float y) {
    // Rim offsets go through here because they are added to points that were already moved; with
    // Apply the translation would count twice.
    return {m(0, 0) * x + m(1, 0) * y, m(0, 1) * x + m(1, 1) * y};
}

uint32_t Pack(const int32_t bytes[4]) {
    uint32_t c = 0;
    // The additions can push a channel below 0 or above 255. Without the clamp it would spill into
    // the neighbouring bytes.
    for (int k = 0; k < 4; ++k)
        c |= (uint32_t)std::clamp(bytes[k], 0, 255) << (8 * k);
    return c;
}

// Inner and outer colours of a colour c under the pass (solid fills and lines).
void SolidColours(const ObjectPass& p, uint32_t c, uint32_t* inner, uint32_t* outer) {
    int32_t in[4], out[4];
    for (int k = 0; k < 4; ++k) {
        const int32_t ck = (int32_t)((c >> (8 * k)) & 0xFF);
        // A multiplier of 256 leaves a channel as it is. A fill byte of 200 under a draw byte of
        // 255 gives 200 * 255 >> 8 = 199, and multiplier 256 with addition 0 keeps 199.
        in[k] = (((ck * p.draw[k]) >> 8) * p.multiply[k] >> 8) + p.add[k];
        out[k] = (((ck * p.draw0[k]) >> 8) * p.multiply[k] >> 8) + p.add0[k];
    }
    *inner = Pack(in);
    *outer = Pack(out);
}

// Inner and outer colours of a textured fill: the draw colour under the colour transform.
void TexturedColours(const ObjectPass& p, uint32_t* inner, uint32_t* outer) {
    int32_t in[4], out[4];
    for (int k = 0; k < 4; ++k) {
        // The colour of the fill is missing here because the texture supplies it; draw byte 255
        // with multiplier 256 and addition 0 stays 255.
        in[k] = ((p.draw[k] * p.multiply[k]) >> 8) + p.add[k];
        out[k] = ((p.draw0[k] * p.multiply[k]) >> 8) + p.add0[k];
    }
    *inner = Pack(in);
    *outer = Pack(out);
}

// Writes triangles in chunks of at most the batch's limit. `emit` writes vertex i of the whole list.
template <typename V, typename Emit>
void WriteTriangles(GPUTexture* texture, uint32_t format, int64_t vertices, int32_t groupSize, Emit emit) {
    // Rounded down to whole groups so that no triangle or rim quad is split between two
    // allocations: a limit of 1000 with groups of 6 gives 996. The lower bound of one group keeps
    // the loop moving.
    const int64_t chunk = std::max<int64_t>(groupSize, (Batch_GetMaxVerts() / groupSize) * groupSize);
    for (int64_t at = 0; at < vertices; at += chunk) {
        const int32_t n = (int32_t)std::min(chunk, vertices - at);
        auto* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRILIST, texture, format, n));
        // When the batch has no room the rest of the list is dropped; chunks already written stay.
        if (!v) return;
        for (int32_t i = 0; i < n; ++i)
            emit(at + i, &v[i]);
    }
}

// The rim quad corners of edge e: P(i0) inner, P(i1) inner, R(i0) outer, R(i0) outer, P(i1) inner,
// R(i1) outer. Answers the point index and whether it is a rim point.
void RimCorner(const std::vector<uint16_t>& edges, int64_t vertex, uint16_t* index, bool* rim) {
    static const int kEnd[6] = {0, 1, 0, 0, 1, 1};
    static const bool kRim[6] = {false, false, true, true, false, true};
    // Six vertices make one edge. Vertex 8 is corner 2 of edge 1, which is the rim point of the
    // edge's first index, edges[2].
    const int64_t e = vertex / 6, c = vertex % 6;
    *index = edges[(size_t)(e * 2 + kEnd[c])];
    *rim = kRim[c];
}

// Untextured (or, with a user shader, first-page textured) triangles and rim of one colour.
void DrawColoured(const ObjectPass& p, const Point* points, const Point* rimPoints, size_t pointCount,
                  const std::vector<uint16_t>& rimEdges, const std::vector<uint16_t>& triangles,
                  uint32_t colour) {
    uint32_t inner, outer;
    SolidColours(p, colour, &inner, &outer);
    // A null rimPoints is how VectorShape_Draw says that the mesh has too few offsets for a rim.
    const bool withRim = p.antialias && rimPoints && !rimEdges.empty();
    auto corner = [&](int64_t i, uint16_t* k, bool* rim) {
        RimCorner(rimEdges, i, k, rim);
        // An index past the points becomes inner point 0. The buffers are shared by all meshes, so
        // reading further would pick up points left by an earlier one.
        if (*k >= pointCount) *k = 0, *rim = false;
    };
    // With a user shader on, plain colours are sent in the textured format with the sprite's first
    // page bound. Each vertex has the same texture coordinate, the corner of the first page entry.
    if (p.firstPage) {
        auto put = [&](BatchTexturedVertex* v, const Point& q, uint32_t c) {
            *v = {p.firstU, p.firstV, c, q.x, q.y, p.z};
        };
        if (withRim)
            WriteTriangles<BatchTexturedVertex>(
                p.firstPage, VERTEX_FORMAT_TEXTURED, (int64_t)(rimEdges.size() / 2) * 6, 6,
                [&](int64_t i, BatchTexturedVertex* v) {
                    uint16_t k;
                    bool rim;
                    corner(i, &k, &rim);
                    put(v, rim ? rimPoints[k] : points[k], rim ? outer : inner);
                });
        // Rounding to whole triples drops a cut-off triangle: 10 indices draw 9 vertices. The
        // fallback to points[0] needs at least one point, which VectorShape_Draw checks before it
        // calls.
        WriteTriangles<BatchTexturedVertex>(p.firstPage, VERTEX_FORMAT_TEXTURED,
                                            (int64_t)(triangles.size() / 3) * 3, 3,
                                            [&](int64_t i, BatchTexturedVertex* v) {
                                                uint16_t k = triangles[(size_t)i];
                                                put(v, k < pointCount ? points[k] : points[0], inner);
                                            });
        return;
    }
    if (withRim)
        WriteTriangles<BatchColouredVertex>(nullptr, VERTEX_FORMAT_COLOURED,
                                            (int64_t)(rimEdges.size() / 2) * 6, 6,
                                            [&](int64_t i, BatchColouredVertex* v) {
                                                uint16_t k;
                                                bool rim;
                                                corner(i, &k, &rim);
                                                const Point& q = rim ? rimPoints[k] : points[k];
                                                *v = {q.x, q.y, p.z, rim ? outer : inner};
                                            });
    // The interior is written after the rim, as in the textured case above.
    WriteTriangles<BatchColouredVertex>(nullptr, VERTEX_FORMAT_COLOURED, (int64_t)(triangles.size() / 3) * 3,
                                        3, [&](int64_t i, BatchColouredVertex* v) {
                                            uint16_t k = triangles[(size_t)i];
                                            const Point& q = k < pointCount ? points[k] : points[0];
                                            *v = {q.x, q.y, p.z, inner};
                                        });
}

// The texture of a page entry of the sprite, with its entry; null when it cannot be had.
GPUTexture* PageTexture(const CSprite* s, int32_t index, const TPAGEntry** entry, const TextureEntry** tex) {
    // The entry may already be set when null is returned, so callers must test the result before
    // using it.
    if (index < 0 || (size_t)index >= s->pageEntries.size() || !s->pageEntries[(size_t)index]) return nullptr;
    *entry = s->pageEntries[(size_t)index];
    const int32_t id = TPAGEntry_GetTexture(*entry);
    *tex = GR_Texture_GetIfValid(id);
    // Callers divide by the width and height of the page, so a page without a size counts as
    // missing.
    if (!*tex || (*tex)->width <= 0 || (*tex)->height <= 0) return nullptr;
    return Draw_DeviceTexture(id);
}

// (x, y) -> (sx x + tx, sy y + ty).
Matrix44 Affine(float sx, float sy, float tx, float ty) {
    Matrix44 m;
    Matrix_Identity(&m);
    m(0, 0) = sx;
    m(1, 1) = sy;
    m(3, 0) = tx;
    m(3, 1) = ty;
    return m;
}
Matrix44 Scale(float x, float y) {
    return Affine(x, y, 0, 0);
}
Matrix44 Translate(float x, float y) {
    return Affine(1, 1, x, y);
}
// Each use relies on a being applied first and b second. Swapping them would, for example, scale a
// translation that should come after the scaling.
Matrix44 Then(const Matrix44& a, const Matrix44& b) {
    Matrix44 out;
    Matrix_Multiply(&out, &a, &b);
    return out;
}

// A gradient or bitmap fill: textured triangles and rim, coordinates from the local points.
void DrawTextured(const ObjectPass& p, GPUTexture* texture, const Matrix44& uv, const VectorMesh& mesh,
                  size_t pointCount, bool withRim) {
    uint32_t inner, outer;
    TexturedColours(p, &inner, &outer);
    const std::vector<float>& local = mesh.fillPoints;
    const std::vector<float>& offsets = mesh.fillRimOffsets;
    // Coordinates come from the untransformed points, with the same rim offset that MoveRim gives
    // the drawn points. The texture therefore runs on into the rim instead of stretching across
    // it.
    auto texel = [&](uint16_t k, bool rim) {
        float x = local[2 * (size_t)k], y = local[2 * (size_t)k + 1];
        if (rim && 2 * (size_t)k + 1 < offsets.size()) {
            x += p.rim * offsets[2 * (size_t)k];
            y += p.rim * offsets[2 * (size_t)k + 1];
        }
        return Apply(uv, x, y);
    };
    if (withRim)
        WriteTriangles<BatchTexturedVertex>(
            texture, VERTEX_FORMAT_TEXTURED, (int64_t)(mesh.fillRimEdges.size() / 2) * 6, 6,
            [&](int64_t i, BatchTexturedVertex* v) {
                uint16_t k;
                bool rim;
                RimCorner(mesh.fillRimEdges, i, &k, &rim);
                // Point 0 stands in for an index out of range, as in DrawColoured. This also keeps
                // texel from reading past the local points.
                if (k >= pointCount) k = 0, rim = false;
                const Point q = rim ? g_FillRim[k] : g_Fill[k], t = texel(k, rim);
                *v = {t.x, t.y, rim ? outer : inner, q.x, q.y, p.z};
            });
    WriteTriangles<BatchTexturedVertex>(texture, VERTEX_FORMAT_TEXTURED,
                                        (int64_t)(mesh.fillTriangles.size() / 3) * 3, 3,
                                        [&](int64_t i, BatchTexturedVertex* v) {
                                            uint16_t k = mesh.fillTriangles[(size_t)i];
                                            if (k >= pointCount) k = 0;
                                            const Point t = texel(k, false);
                                            *v = {t.x, t.y, inner, g_Fill[k].x, g_Fill[k].y, p.z};
                                        });
}

// Changes both axes of sampler 0 and leaves them changed; DrawVector saves the old modes and puts
// them back after the last object.
void SetAddressing(uint32_t mode) {
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, mode);
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSV, mode);
}

// The fill part of a mesh; false when the rest of the subshape is to be skipped.
bool DrawFill(const CSprite* s, const ObjectPass& p, const VectorSubshape& sub, const VectorMesh& mesh,
              const Matrix44& gradient, size_t pointCount, bool withRim) {
    const VectorFill* fill =
        (size_t)mesh.fillIndex < sub.fills.size() ? sub.fills[(size_t)mesh.fillIndex] : nullptr;
    // A missing fill draws nothing but answers true, so the lines of the mesh are still drawn.
    if (!fill) return true;
    if (fill->type == VECTOR_FILL_SOLID) {
        DrawColoured(p, g_Fill, withRim ? g_FillRim : nullptr, pointCount, mesh.fillRimEdges,
                     mesh.fillTriangles, fill->colour);
        return true;
    }
    if (fill->type == VECTOR_FILL_GRADIENT) {
        // Brings a local point into the gradient's own square and then into 0..1, where u runs
        // along a linear gradient and (0.5, 0.5) is the middle of a radial one.
        Matrix44 uv = Then(fill->matrix, gradient);
        GPUTexture* texture;
        if (fill->pageEntry >= 0) {
            const TPAGEntry* e = nullptr;
            const TextureEntry* t = nullptr;
            texture = PageTexture(s, fill->pageEntry, &e, &t);
            if (!texture) return false;
            // The 0..1 range covers the first to the last texel of the entry. For an entry 64 wide
            // at x 128 on a page 1024 wide, 1 becomes (63 + 128) / 1024, so filtering does not
            // reach into the next entry.
            uv = Then(uv, Scale((float)(e->w - 1) / (float)t->width, (float)(e->h - 1) / (float)t->height));
            uv = Then(uv, Translate((float)e->x / (float)t->width, (float)e->y / (float)t->height));
        } else {
            texture = fill->lookupTexture >= 0 ? Draw_DeviceTexture(fill->lookupTexture) : nullptr;
            if (!texture) return true;
        }
        // Beyond the ends of the gradient the edge colour of a lookup texture is held instead of
        // starting again.
        SetAddressing(kAddressClamp);
        DrawTextured(p, texture, uv, mesh, pointCount, withRim);
        return true;
    }
    if (fill->type == VECTOR_FILL_BITMAP) {
        if (fill->bitmapItem < 0 || (size_t)fill->bitmapItem >= s->vectorItems.size()) return true;
        const VectorItem* item = s->vectorItems[(size_t)fill->bitmapItem];
        // The id may have matched an item that is not a bitmap; its bitmap pointer is then null
        // and the fill is skipped.
        const VectorBitmap* b = item ? item->bitmap : nullptr;
        if (!b) return true;
        GPUTexture* texture;
        Matrix44 uv;
        if (b->pageEntry < 0) {
            texture = b->texture >= 0 ? Draw_DeviceTexture(b->texture) : nullptr;
            if (!texture || b->decodedWidth <= 0 || b->decodedHeight <= 0) return true;
            // The fill matrix gives image pixels, so dividing by the decoded size leads to 0..1.
            uv = Then(fill->matrix, Scale(1.0f / (float)b->decodedWidth, 1.0f / (float)b->decodedHeight));
        } else {
            const TPAGEntry* e = nullptr;
            const TextureEntry* t = nullptr;
            texture = PageTexture(s, b->pageEntry, &e, &t);
            if (!texture) return false;
            const float ew = e->w, eh = e->h, ow = e->originalWidth ? e->originalWidth : e->w,
                        oh = e->originalHeight ? e->originalHeight : e->h;
            // The entry may be stored smaller than the original image, so its position is first
            // stretched to original pixels and the scale then shrinks both. With 200 pixels stored
            // as 100 at x 50 on a page 1000 wide, pixel 40 gives (40 + 100) * 0.5 / 1000 = 0.07,
            // which is texel 70.
            uv = Then(fill->matrix, Translate(e->x * ow / ew, e->y * oh / eh));
            uv = Then(uv, Scale(ew / ow / (float)t->width, eh / oh / (float)t->height));
        }
        SetAddressing(fill->bitmapMode == 0 || fill->bitmapMode == 2 ? kAddressWrap : kAddressClamp);
        DrawTextured(p, texture, uv, mesh, pointCount, withRim);
    }
    return true;
}

// Moves `count` points (x, y pairs) by the transform into `out`; rim points add the rim width times
// their offset, turned by the transform.
void MovePoints(const Matrix44& m, const std::vector<float>& points, size_t count, Point* out) {
    for (size_t i = 0; i < count; ++i)
        out[i] = Apply(m, points[2 * i], points[2 * i + 1]);
}
void MoveRim(const Matrix44& m, float w, const Point* base, const std::vector<float>& offsets, size_t count,
             Point* out) {
    // The base points must already have been moved, so MovePoints has to run first for the same
    // mesh.
    for (size_t i = 0; i < count; ++i) {
        const Point d = Turn(m, offsets[2 * i], offsets[2 * i + 1]);
        out[i] = {base[i].x + w * d.x, base[i].y + w * d.y};
    }
}

void VectorShape_Draw(const CSprite* s, const VectorShape& shape, const ObjectPass& p,
                      const Matrix44& gradient) {
    const Matrix44& m = p.transform;
    for (const VectorSubshape& sub : shape.subshapes)
        for (const VectorMesh& mesh : sub.meshes) {
            const size_t fillPoints = mesh.fillPoints.size() / 2;
            if (mesh.fillIndex >= 0 && !mesh.fillTriangles.empty()) {
                // An oversized fill skips the whole mesh, its lines included. An oversized line
                // list further down is only cut to the buffer size.
                if (fillPoints > (size_t)kMostPoints) {
                    DebugConsole->Output("SWF subshape has too many verts!!");
                    continue;
                }
                // Each mesh overwrites the shared buffers, so DrawFill must write its vertices
                // into the batch before the next mesh is moved.
                MovePoints(m, mesh.fillPoints, fillPoints, g_Fill);
                bool withRim = false;
                if (p.antialias && !mesh.fillRimOffsets.empty()) {
                    const size_t offsets = mesh.fillRimOffsets.size() / 2;
                    if (offsets > (size_t)kMostPoints) {
                        DebugConsole->Output("SWF subshape has too many aa verts!!");
                        continue;
                    }
                    // A rim point needs its fill point; offsets past the points are not drawn.
                    MoveRim(m, p.rim, g_Fill, mesh.fillRimOffsets, std::min(offsets, fillPoints), g_FillRim);
                    // With fewer offsets than points some rim points would be left over from
                    // another mesh, so the rim is given up altogether.
                    withRim = offsets >= fillPoints && !mesh.fillRimEdges.empty();
                }
                // False means that a texture page could not be had. The break leaves the remaining
                // meshes of this subshape, and the next subshape goes on.
                if (fillPoints > 0 && !DrawFill(s, p, sub, mesh, gradient, fillPoints, withRim)) break;
            }
            const size_t linePoints = std::min(mesh.linePoints.size() / 2, (size_t)kMostPoints);
            if (mesh.lineIndex >= 0 && !mesh.lineTriangles.empty() && linePoints > 0) {
                MovePoints(m, mesh.linePoints, linePoints, g_Line);
                bool withRim = false;
                if (p.antialias && !mesh.lineRimOffsets.empty()) {
                    const size_t offsets = std::min(mesh.lineRimOffsets.size() / 2, (size_t)kMostPoints);
                    MoveRim(m, p.rim, g_Line, mesh.lineRimOffsets, std::min(offsets, linePoints), g_LineRim);
                    withRim = offsets >= linePoints;
                }
                // A line index past the colours draws no line.
                if ((size_t)mesh.lineIndex < sub.lineColours.size())
                    DrawColoured(p, g_Line, withRim ? g_LineRim : nullptr, linePoints, mesh.lineRimEdges,
                                 mesh.lineTriangles, sub.lineColours[(size_t)mesh.lineIndex]);
            }
        }
}

} // namespace

void CSprite::DrawVectorObject(const VectorObject& object, const Matrix44& spriteMatrix,
                               const Matrix44& gradient, const int32_t drawColour[4],
                               const int32_t drawColour0[4], bool antialias) {
    if (object.draw == 0) return;
    ObjectPass p;
    p.transform = Then(object.matrix, spriteMatrix);
    p.antialias = antialias;
    p.z = DrawSink_Get()->Depth();
    if (antialias) {
        Matrix44 wvp;
        Graphics_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, &wvp);
        const Matrix44 all = Then(p.transform, wvp);
        Point q[3];
        // The local origin and one unit step along each axis are projected to the screen to
        // measure how large a local unit appears.
        const float local[3][2] = {{0, 0}, {1, 0}, {0, 1}};
        for (int i = 0; i < 3; ++i) {
            const float x = local[i][0], y = local[i][1];
            float v[4];
            for (int c = 0; c < 4; ++c)
                v[c] = x * all(0, c) + y * all(1, c) + p.z * all(2, c) + all(3, c);
            // A w of 0 is taken as 1 to avoid dividing by zero.
            const float w = v[3] != 0 ? v[3] : 1;
            q[i] = {v[0] / w * (float)g_ViewState.viewport[2], v[1] / w * (float)g_ViewState.viewport[3]};
        }
        const float d1 = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y),
                    d2 = std::hypot(q[2].x - q[0].x, q[2].y - q[0].y);
        // Clip space runs from -1 to 1, two units for one viewport, so the lengths are halved to
        // get pixels. The longer axis decides.
        const float half = std::max(d1, d2) / 2;
        // Dividing by pixels per unit keeps the rim equally wide on screen at any scale: at 0.05
        // pixels per unit, a level of 1 gives 20 local units. A collapsed or non-finite projection
        // uses the level unscaled.
        p.rim = half > 0 && std::isfinite(half) ? g_DrawSwitches.swfAntialiasLevel / half
                                                : g_DrawSwitches.swfAntialiasLevel;
    }
    if (HasPageEntries() && g_AppliedUserShader && pageEntries[0]) {
        const int32_t id = TPAGEntry_GetTexture(pageEntries[0]);
        const TextureEntry* t = GR_Texture_GetIfValid(id);
        if (t && t->width > 0 && t->height > 0) {
            // If this gives null, DrawColoured goes back to untextured vertices.
            p.firstPage = Draw_DeviceTexture(id);
            p.firstU = (float)pageEntries[0]->x / (float)t->width;
            p.firstV = (float)pageEntries[0]->y / (float)t->height;
        }
    }
    p.draw = drawColour;
    p.draw0 = drawColour0;
    p.multiply = object.multiply;
    for (int k = 0; k < 4; ++k)
        p.add[k] = p.add0[k] = object.add[k];
    p.add0[0] = 0;
    // The item number comes from the record, so it is checked here. An object that names a bitmap
    // item draws nothing, since bitmaps appear only through the fills of shapes.
    if (object.item < 0 || (size_t)object.item >= vectorItems.size()) return;
    const VectorItem* item = vectorItems[(size_t)object.item];
    if (item && item->shape) VectorShape_Draw(this, *item->shape, p, gradient);
}

void CSprite::DrawVector(int32_t frame, float xorigin, float yorigin, float x, float y, float xscale,
                         float yscale, float angle, uint32_t colour, float alpha) {
    if (vectorItems.empty() || !vectorFrames || vectorFrames->frames.empty()) return;
    const int32_t count = (int32_t)vectorFrames->frames.size();
    // The frame wraps in both directions: with 4 frames, -1 gives -1 + 4 = 3 and 5 gives 1. The
    // count is not 0, because an empty list has returned above.
    const int32_t k = ((frame % count) + count) % count;
    const VectorFrame& f = vectorFrames->frames[(size_t)k];
    RenderStateManager& rs = g_RenderStateManager;
    const uint32_t savedU = rs.GetSamplerState(0, SS_ADDRESSU), savedV = rs.GetSamplerState(0, SS_ADDRESSV);
    const int32_t savedIds[6] = {RS_STENCILREF,  RS_STENCILENABLE,    RS_STENCILFUNC,
                                 RS_STENCILPASS, RS_COLORWRITEENABLE, RS_ZWRITEENABLE};
    uint32_t saved[6];
    for (int i = 0; i < 6; ++i)
        saved[i] = rs.GetState(savedIds[i]);
    // These two indices follow the order of savedIds and must change with it. drawClipped needs
    // the caller's write masks after each mask.
    const uint32_t colourWrite = saved[4], depthWrite = saved[5];
    // NaN would pass through the clamp and make the cast to an integer undefined, so it counts as
    // transparent. An alpha of 0.5 gives 127.
    const float a = std::isnan(alpha) ? 0 : alpha;
    const int32_t alphaByte = (int32_t)std::clamp(a * 255.0f, 0.0f, 255.0f);
    const int32_t d[4] = {(int32_t)(colour & 0xFF), (int32_t)((colour >> 8) & 0xFF),
                          (int32_t)((colour >> 16) & 0xFF), alphaByte};
    const int32_t d0[4] = {d[0], d[1], d[2], 0};
    Matrix44 rotate;
    Matrix_BuildRotationZ(&rotate, angle);
    // The origin is given in pixels, but the points are in twentieths: an origin of 16 moves them
    // by -320 units before the scale brings them to pixels. Rotation comes next, so the sprite
    // turns about its origin, and the position comes last.
    Matrix44 sprite =
        Then(Translate(-xorigin / kTwip, -yorigin / kTwip), Scale(xscale * kTwip, yscale * kTwip));
    sprite = Then(Then(sprite, rotate), Translate(x, y));
    // Maps the gradient square of -16384..16384 to 0..1: -16384 / 32768 + 0.5 is 0, and 16384
    // gives 1.
    const Matrix44 gradient = Then(Scale(1.0f / 32768, 1.0f / 32768), Translate(0.5f, 0.5f));

    auto writeMasks = [&](uint32_t op) {
        // A mask counts on each pixel it covers, whatever masks are already there, and leaves
        // colour and depth untouched.
        rs.SetState(RS_STENCILFUNC, kCmpAlways);
        rs.SetState(RS_STENCILPASS, op);
        rs.SetState(RS_COLORWRITEENABLE, 0);
        rs.SetState(RS_ZWRITEENABLE, 0);
    };
    auto drawClipped = [&](uint32_t n) {
        // With n masks in force only pixels covered by all n hold the count n, provided that the
        // stencil was 0 there at the start. Nothing here clears it.
        rs.SetState(RS_STENCILREF, n);
        rs.SetState(RS_STENCILFUNC, kCmpEqual);
        rs.SetState(RS_STENCILPASS, kOpKeep);
        rs.SetState(RS_COLORWRITEENABLE, colourWrite);
        rs.SetState(RS_ZWRITEENABLE, depthWrite);
    };
    std::vector<const VectorObject*> masks;
    for (const VectorObject& o : f.objects) {
        // Every mask whose range ended before this object is counted back down.
        for (auto it = masks.begin(); it != masks.end();) {
            // A mask at depth 2 with clip depth 5 still clips an object at depth 5; the first
            // object at depth 6 ends it.
            if ((*it)->clipDepth >= o.depth) {
                ++it;
                continue;
            }
            writeMasks(kOpDecrement);
            // Drawn without a rim, exactly as when it was counted up, so the same pixels are
            // counted back down.
            DrawVectorObject(**it, sprite, gradient, d, d0, false);
            it = masks.erase(it);
            drawClipped((uint32_t)masks.size());
        }
        const bool isMask = o.clipDepth > 0;
        if (isMask) {
            rs.SetState(RS_STENCILENABLE, 1);
            writeMasks(kOpIncrement);
            // Added before it is drawn, so that the count passed to drawClipped below already
            // includes it.
            masks.push_back(&o);
        }
        // Once the last mask has ended, objects draw without the stencil test until a new mask
        // turns it on.
        if (masks.empty()) rs.SetState(RS_STENCILENABLE, 0);
        DrawVectorObject(o, sprite, gradient, d, d0, g_DrawSwitches.swfAntialias && !isMask);
        if (isMask) drawClipped((uint32_t)masks.size());
    }
    if (!masks.empty()) {
        // Masks that reach the end of the frame are counted down here, so the next sprite does not
        // find their counts in the stencil.
        writeMasks(kOpDecrement);
        for (const VectorObject* m : masks)
            DrawVectorObject(*m, sprite, gradient, d, d0, false);
    }
    rs.SetSamplerState(0, SS_ADDRESSU, savedU);
    rs.SetSamplerState(0, SS_ADDRESSV, savedV);
    for (int i = 0; i < 6; ++i)
        rs.SetState(savedIds[i], saved[i]);
}

void CSprite::DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileAcross,
                              bool tileDown, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                              uint32_t colour, float alpha) {
    if (xscale == 0 || yscale == 0) return;
    const float tw = std::fabs(xscale) * (float)width, th = std::fabs(yscale) * (float)height;
    // Written as a negated test so that a NaN size also returns.
    if (!(tw > 0) || !(th > 0)) return;
    // The distance from the left edge of a tile to its drawing position. With scale -2, origin 10
    // and width 100, the tile reaches from x - 180 to x + 20, and -20 + 200 gives 180.
    const float ox = (float)originX * xscale + (xscale < 0 ? tw : 0);
    const float oy = (float)originY * yscale + (yscale < 0 ? th : 0);
    // First position and count along one axis.
    auto axis = [](bool tile, float at, float areaStart, float areaSize, float size, float offset,
                   float* first, int64_t* count) {
        if (!tile) {
            *first = at;
            *count = 1;
            return;
        }
        float c = at - areaStart - offset;
        if (c < 0 || c >= size) {
            // Brings the tile's edge into 0..size. For size 100, -130 gives -30 + 100 = 70, while
            // 230 gives 130 and needs the second fmod to reach 30.
            c = std::fmod(c, size) + size;
            if (c < 0 || c >= size) c = std::fmod(c, size);
        }
        *first = offset + areaStart + (c > 0 ? c - size : c);
        // The first tile may begin before the area, so one more is added. An area of 250 with
        // tiles of 100 and an edge at 70 draws 4 tiles, at -30, 70, 170 and 270.
        const double n = std::ceil((double)areaSize / size) + 1;
        *count = std::isfinite(n) ? (int64_t)std::clamp(n, 0.0, 65536.0) : 0;
    };
    float x0, y0;
    int64_t columns, rows;
    axis(tileAcross, x, areaLeft, areaWidth, tw, ox, &x0, &columns);
    axis(tileDown, y, areaTop, areaHeight, th, oy, &y0, &rows);
    // A scale near zero must not ask for billions of tiles.
    constexpr int64_t kMostTiles = 1 << 20;
    // Counted over rows and columns together, so the limit holds for the whole call and not for
    // each row.
    int64_t drawn = 0;
    for (int64_t r = 0; r < rows && drawn < kMostTiles; ++r)
        for (int64_t c = 0; c < columns && drawn < kMostTiles; ++c, ++drawn)
            DrawVector(frame, (float)originX, (float)originY, x0 + (float)c * tw, y0 + (float)r * th, xscale,
                       yscale, 0, colour, alpha);
}

/*
 * Puts a sequence element's placement and its sequence's origin on the world matrix, calls the
 * installed track drawer, then restores the matrix. The matrices act on row vectors, with the
 * translation in row 3, so a point has the origin subtracted first, then is scaled, rotated and
 * moved to the element's position. The remaining functions are pure helpers that touch no shared
 * state.
 */
#include "Files/Room/Room_SequenceDraw.h"
#include <cmath>
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Sequence/Sequence_Manager.h"

void (*g_SequenceDrawTracks)(CLayer*, CLayerSequenceElement*, CSequenceInstance*, CSequence*) = nullptr;

namespace {

// world := m x world, the old world kept in `saved`.
void PreMultiplyWorld(const Matrix44& m, Matrix44* saved) {
    Graphics_GetMatrix(MATRIX_WORLD, saved);
    Matrix44 world;
    Matrix_Multiply(&world, &m, saved);
    Graphics_SetMatrix(MATRIX_WORLD, &world);
}

void DrawWithOrigin(CLayer* layer, CLayerSequenceElement* e, CSequenceInstance* instance,
                    CSequence* sequence) {
    // An origin of (0, 0) skips the matrix work; `saved` is filled only when `moved` is true, so
    // the restore below tests the same flag.
    bool moved = sequence->xOrigin != 0 || sequence->yOrigin != 0;
    Matrix44 saved;
    if (moved) {
        Matrix44 t;
        Matrix_Identity(&t);
        t(3, 0) = -sequence->xOrigin;
        t(3, 1) = -sequence->yOrigin;
        PreMultiplyWorld(t, &saved);
    }
    if (g_SequenceDrawTracks) g_SequenceDrawTracks(layer, e, instance, sequence);
    if (moved) Graphics_SetMatrix(MATRIX_WORLD, &saved);
}

} // namespace

void SequenceElement_Draw(CLayer* layer, CLayerElement* element) {
    auto* e = static_cast<CLayerSequenceElement*>(element);
    CSequenceInstance* instance = SequenceManager::GetInstance(e->instance);
    if (!instance) return;
    CSequence* sequence = SequenceManager::GetSequence(instance->sequenceIndex);
    if (!sequence) return;
    // The default placement would build an identity matrix, so it leaves the world matrix alone.
    bool placed = e->x != 0 || e->y != 0 || e->angle != 0 || e->xscale != 1 || e->yscale != 1;
    Matrix44 saved;
    if (placed) {
        Matrix44 m;
        Matrix_BuildRotationZ(&m, e->angle);
        for (int c = 0; c < 4; ++c) {
            // Scaling rows 0 and 1 applies the scale before the rotation, along the element's own
            // axes; row 3 is set afterwards, so the position is not scaled.
            m(0, c) *= e->xscale;
            m(1, c) *= e->yscale;
        }
        m(3, 0) = e->x;
        m(3, 1) = e->y;
        PreMultiplyWorld(m, &saved);
    }
    DrawWithOrigin(layer, e, instance, sequence);
    if (placed) Graphics_SetMatrix(MATRIX_WORLD, &saved);
}

int32_t SequenceKey_FindActive(const SequenceKeySpan* keys, int32_t count, float head, float sequenceLength) {
    if (!keys || count <= 0) return -1;
    // The last key whose time is at or before the head.
    int32_t lo = 0, hi = count - 1, found = -1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (keys[mid].time <= head) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (found < 0) return -1;
    const SequenceKeySpan& k = keys[found];
    // Only the latest key that has started is tested. With keys at 0, 10 and 20, each 5 long, head
    // 12 gives key 1, while head 17 falls in the gap and gives -1.
    if (head < k.time + k.length) return found;
    if (found == count - 1 && head == sequenceLength && k.time + k.length == sequenceLength) return found;
    return -1;
}

int32_t SequenceGraphic_WrapFrame(float position, int32_t count) {
    if (count <= 0) return 0;
    double f = std::trunc((double)position);
    // Written as a negated range test so that NaN also returns 0; the later conversion needs a
    // finite value.
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) return 0;
    int64_t n = (int64_t)f;
    if (n < 0) {
        // Counts back from the end: with 4 frames, -1 gives 3 and -4 gives 0. The 64-bit type lets
        // -2147483648 be negated.
        int64_t r = (-n) % count;
        return (int32_t)(r == 0 ? 0 : count - r);
    }
    return (int32_t)(n % count);
}

void SequenceTrack_Colour(const float mul[4], const float add[4], uint32_t blend, float alpha,
                          uint32_t* colourOut, float* alphaOut) {
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        float channel = (float)((blend >> (8 * c)) & 0xFF);
        // The add term is scaled by the blend as well: multiply 0.5, add 0.25 and a channel of 200
        // give 150.
        float v = (mul[c] + add[c]) * channel;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        out |= (uint32_t)v << (8 * c);
    }
    *colourOut = out;
    *alphaOut = std::fmin(1.0f, (mul[3] + add[3]) * alpha);
}

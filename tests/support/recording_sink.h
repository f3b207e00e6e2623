// A draw sink that records what is drawn (primitives with the draw colour they were drawn in, batch
// vertices) and can answer frame placements for sprites, installed for the lifetime of the object.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>
#include "Files/Graphics/Graphics_DrawSink.h"

namespace test_support {

// Installs itself as the current draw sink when constructed, so drawing code under test lands in
// two lists the test reads afterwards: shapes in primitives, vertex runs in batches. The public
// fields also hold what the sink answers when asked, for the test to set beforehand. Destruction
// sets the sink to null, not back to an earlier one, so lifetimes of two such objects must not
// overlap.
class RecordingSink : public IDrawSink {
  public:
    struct Primitive {
        char kind; // 'L' line, 'E' ellipse, 'T' triangle
        // x, y pairs in argument order; lines and ellipses leave the last two at 0.
        float v[6];
        bool outline;
        uint32_t colour;
    };
    struct Batch {
        int32_t texture; // -1 for line strips
        std::vector<DrawTexturedVertex> vertices;
    };

    RecordingSink() { DrawSink_Set(this); }
    ~RecordingSink() override { DrawSink_Set(nullptr); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    uint32_t Colour() const override { return colour; }
    void SetColour(uint32_t c) override { colour = c; }
    float Alpha() const override { return alpha; }
    float Depth() const override { return depth; }
    void QuadColours(uint32_t c, uint32_t out[4]) const override {
        IDrawSink::QuadColours(c, out);
        // Overwrites the low two bits with the corner's index, so 0x00FFFFFF becomes 0x00FFFFFE at
        // k = 2.
        if (markCorners)
            for (uint32_t k = 0; k < 4; ++k)
                out[k] = (out[k] & 0xFFFFFFFCu) | k;
    }
    void Line(float x1, float y1, float x2, float y2) override {
        primitives.push_back({'L', {x1, y1, x2, y2, 0, 0}, true, colour});
    }
    void Ellipse(float x1, float y1, float x2, float y2, bool outline) override {
        primitives.push_back({'E', {x1, y1, x2, y2, 0, 0}, outline, colour});
    }
    void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) override {
        primitives.push_back({'T', {x1, y1, x2, y2, x3, y3}, outline, colour});
    }
    int32_t MaxBatchVertices() const override { return maxVertices; }
    void LineStrip(const DrawVertex* v, int32_t n) override {
        Batch b{-1, {}};
        // Strip vertices keep their own colours, not the current draw colour; the two trailing
        // fields are zeroed.
        for (int32_t i = 0; i < n; ++i)
            b.vertices.push_back({v[i].x, v[i].y, v[i].z, v[i].colour, 0, 0});
        batches.push_back(std::move(b));
    }
    void TexturedTriangles(int32_t texture, const DrawTexturedVertex* v, int32_t n) override {
        // Copies the vertices, so the record outlives the caller's buffer.
        batches.push_back({texture, std::vector<DrawTexturedVertex>(v, v + n)});
    }
    bool FrameImage(int32_t sprite, int32_t frame, DrawFrameImage* out) const override {
        auto it = frames.find({sprite, frame});
        // A miss leaves *out untouched.
        if (it == frames.end()) return false;
        *out = it->second;
        return true;
    }

    uint32_t colour = 0xFFFFFF;
    float alpha = 1;
    float depth = 0;
    bool markCorners = false;
    // Only reported, not enforced: longer runs are still recorded whole.
    int32_t maxVertices = 16384;
    std::map<std::pair<int32_t, int32_t>, DrawFrameImage> frames;
    // Order is kept within each list, but not between primitives and batches.
    std::vector<Primitive> primitives;
    std::vector<Batch> batches;
};

} // namespace test_support

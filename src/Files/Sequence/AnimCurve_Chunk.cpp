// The ACRV chunk: a word the runner does not read, a curve count and an offset per curve (0 for no
// curve). A curve record is its name (text offset), a word not read and a channel count, then the
// channel records back to back; a channel record is its name, type, iterations and point count,
// then 24-byte points (x, value, in-handle x and y, out-handle x and y; floats).
#include <cstdio>
#include <vector>
#include "Files/Code/Code_GC.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/AnimCurve.h"

namespace {

constexpr uint64_t kPointBytes = 24;
constexpr uint64_t kChannelHead = 16;

struct ChannelRecord {
    const char* name;
    int32_t type, iterations;
    uint64_t points; // offset of the first point
    uint32_t pointCount;
};

struct CurveRecord {
    uint32_t entry;
    const char* name;
    std::vector<ChannelRecord> channels;
};

// Reads a curve record's layout; false (with the reader's failure) when any part leaves the image.
bool ReadCurve(FormReader& r, uint64_t at, CurveRecord& curve) {
    uint32_t nameAt = r.U32(at, "curve name");
    curve.name = nameAt ? r.Text(nameAt, "curve name") : nullptr;
    uint32_t channelCount = r.U32(at + 8, "curve channel count");
    if (!r.ok()) return false;
    uint64_t p = at + 12;
    // Every channel takes at least its head: a count from a damaged file never sizes the list alone.
    if (!r.Contains(p, static_cast<uint64_t>(channelCount) * kChannelHead)) {
        r.Fail("ACRV: %u channels run past the end of the data file", channelCount);
        return false;
    }
    for (uint32_t c = 0; c < channelCount; ++c) {
        ChannelRecord ch{};
        uint32_t chName = r.U32(p, "channel name");
        ch.name = chName ? r.Text(chName, "channel name") : nullptr;
        ch.type = r.S32(p + 4, "channel type");
        ch.iterations = r.S32(p + 8, "channel iterations");
        ch.pointCount = r.U32(p + 12, "channel point count");
        ch.points = p + kChannelHead;
        if (!r.ok()) return false;
        uint64_t bytes = static_cast<uint64_t>(ch.pointCount) * kPointBytes;
        if (!r.Span(ch.points, bytes, "channel points")) return false;
        curve.channels.push_back(ch);
        p = ch.points + bytes;
    }
    return true;
}

CCurvePoint* MakePoint(FormReader& r, uint64_t at) {
    CCurvePoint* point = new CCurvePoint();
    point->posx = r.F32(at, "point");
    point->value = r.F32(at + 4, "point");
    point->inX = r.F32(at + 8, "point");
    point->inY = r.F32(at + 12, "point");
    point->outX = r.F32(at + 16, "point");
    point->outY = r.F32(at + 20, "point");
    return point;
}

void MakeCurve(FormReader& r, const CurveRecord& record) {
    CAnimCurve* curve = AnimCurveManager::NewCurveAt(static_cast<int32_t>(record.entry));
    if (!curve) return;
    curve->fromDataFile = true;
    if (record.name) {
        curve->name = record.name;
        curve->hasName = true;
    }
    for (const ChannelRecord& ch : record.channels) {
        CAnimCurveChannel* channel = new CAnimCurveChannel();
        if (ch.name) {
            channel->name = ch.name;
            channel->hasName = true;
        }
        channel->type = ch.type;
        channel->iterations = ch.iterations;
        for (uint32_t i = 0; i < ch.pointCount; ++i) {
            CCurvePoint* point = MakePoint(r, ch.points + kPointBytes * i);
            channel->points.push_back(point);
            GCWriteBarrier(channel, point);
        }
        curve->channels.push_back(channel);
        GCWriteBarrier(curve, channel);
    }
}

} // namespace

bool AnimCurve_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    AnimCurveManager::Reset();
    if (length < 8) return true; // an empty chunk holds no curves
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    uint32_t count = r.U32(base + 4, "curve count");
    if (!r.ok() || static_cast<uint64_t>(count) > (length - 8) / 4) {
        fprintf(stderr, "ACRV: %u curves do not fit a chunk of %u bytes\n", count, length);
        return false;
    }
    // The whole chunk is checked before any curve is made: a damaged chunk leaves no curves behind.
    std::vector<CurveRecord> curves;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = r.U32(base + 8 + 4ull * i, "curve offset");
        if (at == 0) continue;
        CurveRecord record{i, nullptr, {}};
        if (!ReadCurve(r, at, record)) {
            fprintf(stderr, "ACRV: curve %u: %s\n", i, r.error());
            return false;
        }
        curves.push_back(std::move(record));
    }
    for (const CurveRecord& c : curves)
        MakeCurve(r, c);
    return true;
}

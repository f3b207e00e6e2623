// Reading the vector record of a vector sprite (the data file's kind-1 sprite data, or a ".zps"
// file) into items, fills, meshes and frames, and freeing them. Every count is checked against the
// bytes that remain before anything is made, so a damaged record stops the read instead of
// reading past its end or asking for more memory than it could describe.
#include "Files/Sprite/Sprite_Vector.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <zlib.h>
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace {

// A cursor over the record whose failure sticks: once a read does not fit, m_ok stays false,
// numeric reads give 0 and the position stops moving. Callers can therefore read a run of fields
// and test ok() once at the end.
class RecordReader {
  public:
    RecordReader(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
    bool ok() const { return m_ok; }
    uint64_t Remaining() const { return m_ok ? m_size - m_pos : 0; }
    // The position moves only after this test passes, so m_size - m_pos cannot wrap. Comparing
    // against the difference, not adding to m_pos, keeps a huge byte count from overflowing.
    bool Need(uint64_t bytes) {
        if (m_ok && bytes <= m_size - m_pos) return true;
        m_ok = false;
        return false;
    }
    // Room for count records of `each` bytes.
    bool NeedRecords(uint64_t count, uint64_t each) {
        // Dividing avoids the overflow that count * each could have. With 100 bytes left and 12
        // per record, 8 records pass and 9 fail the reader.
        if (each != 0 && count > Remaining() / each) m_ok = false;
        return m_ok;
    }
    uint32_t U32() {
        if (!Need(4)) return 0;
        // Copied bytewise because the position need not be aligned; the value takes the byte order
        // of the machine.
        uint32_t v;
        memcpy(&v, m_data + m_pos, 4);
        m_pos += 4;
        return v;
    }
    int32_t S32() { return (int32_t)U32(); }
    float F32() {
        uint32_t bits = U32();
        float f;
        memcpy(&f, &bits, 4);
        return f;
    }
    void Skip(uint64_t bytes) {
        if (Need(bytes)) m_pos += bytes;
    }
    const uint8_t* Take(uint64_t bytes) {
        if (!Need(bytes)) return nullptr;
        const uint8_t* p = m_data + m_pos;
        m_pos += bytes;
        return p;
    }
    // Padding is counted from the start of the record, not from the memory address: position 5
    // skips 3 bytes to 8, while position 8 skips none.
    void Align4() { Skip((4 - (m_pos & 3)) & 3); }

  private:
    const uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_pos = 0;
    bool m_ok = true;
};

Matrix44 ReadMatrix(RecordReader& r) {
    // Declarators are initialised from left to right, so the reads follow the stored order. As
    // arguments of one call their order would be unspecified.
    float a = r.F32(), c = r.F32(), tx = r.F32(), b = r.F32(), d = r.F32(), ty = r.F32();
    Matrix44 m;
    Matrix_Identity(&m);
    m(0, 0) = a;
    m(1, 0) = c;
    m(3, 0) = tx;
    m(0, 1) = b;
    m(1, 1) = d;
    m(3, 1) = ty;
    return m;
}

// Reads count items of perItem words into one flat list, checking the bytes before the resize. A
// count of 3 with 2 words each needs 24 bytes and gives 6 elements; a count of 0 succeeds with an
// empty list.
template <typename T> bool ReadList(RecordReader& r, uint32_t count, uint32_t perItem, std::vector<T>* out) {
    if (!r.NeedRecords(count, 4ull * perItem)) return false;
    out->resize((size_t)count * perItem);
    for (T& v : *out) {
        if constexpr (std::is_same_v<T, float>)
            v = r.F32();
        else
            v = (T)r.U32(); // index words use their low 16 bits
    }
    return r.ok();
}

void MakeLookupTexture(VectorFill* fill) {
    // A linear gradient becomes one row in which texel i holds the colour at ratio i.
    if (fill->gradientKind == 0) {
        uint32_t texels[256];
        for (int32_t i = 0; i < 256; ++i)
            texels[i] = VectorFill_GradientColourAt(*fill, i);
        fill->lookupTexture = GR_Texture_CreateFromData(256, 1, reinterpret_cast<const uint8_t*>(texels),
                                                        sizeof texels, SURFACE_RGBA8UNORM);
    } else if (fill->gradientKind == 1) {
        std::vector<uint32_t> texels(64 * 64);
        for (int32_t r = 0; r < 64; ++r)
            for (int32_t c = 0; c < 64; ++c) {
                // The centre is texel (31, 31), and ratio 255 is reached 31 texels away. The
                // corner (63, 63) is about 45.25 texels away and asks for ratio 372, which
                // VectorFill_GradientColourAt clamps to 255.
                double d = std::sqrt((double)((c - 31) * (c - 31) + (r - 31) * (r - 31)));
                texels[(size_t)r * 64 + c] = VectorFill_GradientColourAt(*fill, (int32_t)(d / 31 * 255));
            }
        fill->lookupTexture = GR_Texture_CreateFromData(
            64, 64, reinterpret_cast<const uint8_t*>(texels.data()), texels.size() * 4, SURFACE_RGBA8UNORM);
    }
}

// An unknown type, or the 0 read from a failed reader, answers null. ReadShape still stores that
// null, so the fill indices of the meshes keep pointing at the right places.
VectorFill* ReadFill(RecordReader& r, int32_t version, const std::vector<VectorItem*>& itemsSoFar) {
    int32_t type = r.S32();
    if (type == VECTOR_FILL_SOLID) {
        auto* f = new VectorFill();
        f->type = type;
        f->colour = r.U32();
        return f;
    }
    if (type == VECTOR_FILL_GRADIENT) {
        auto* f = new VectorFill();
        f->type = type;
        f->gradientKind = r.S32();
        if (version >= 8) f->pageEntry = r.S32();
        f->matrix = ReadMatrix(r);
        // The three words after the matrix are not kept, but must be passed over to stay in step
        // with the fields that follow.
        r.Skip(12);
        uint32_t stops = r.U32();
        if (r.NeedRecords(stops, 8)) {
            f->stops.resize(stops);
            for (VectorGradientStop& s : f->stops) {
                s.ratio = r.S32();
                s.colour = r.U32();
            }
        }
        // The texture is made only from a completely read fill; otherwise lookupTexture stays -1
        // and DrawFill has nothing to bind.
        if (r.ok()) MakeLookupTexture(f);
        return f;
    }
    if (type == VECTOR_FILL_BITMAP) {
        auto* f = new VectorFill();
        f->type = type;
        f->bitmapMode = r.S32();
        f->bitmapId = r.S32();
        f->matrix = ReadMatrix(r);
        r.Skip(12);
        // The id is resolved against the items read so far, so a bitmap has to come before the
        // shape that uses it. With duplicate ids the first item wins, and without a match
        // bitmapItem stays -1.
        for (size_t i = 0; i < itemsSoFar.size(); ++i)
            if (itemsSoFar[i] && itemsSoFar[i]->id == f->bitmapId) {
                f->bitmapItem = (int32_t)i;
                break;
            }
        return f;
    }
    return nullptr;
}

bool ReadMesh(RecordReader& r, int32_t version, VectorMesh* m) {
    m->word0 = r.U32();
    m->fillIndex = r.S32();
    m->lineIndex = r.S32();
    // Counts a version does not store stay 0 and read as empty lists. A version 5 mesh can thus
    // have a fill rim but no line rim, which needs version 6.
    uint32_t counts[9] = {};
    for (int i = 0; i < 5; ++i)
        counts[i] = r.U32();
    if (version >= 5) {
        counts[5] = r.U32();
        counts[6] = r.U32();
    }
    if (version >= 6) {
        counts[7] = r.U32();
        counts[8] = r.U32();
    }
    // The lists lie in the record in exactly this order, and && stops at the first one that does
    // not fit.
    return ReadList(r, counts[0], 2, &m->fillPoints) && ReadList(r, counts[1], 2, &m->edgePairs) &&
           ReadList(r, counts[2], 3, &m->fillTriangles) && ReadList(r, counts[3], 2, &m->linePoints) &&
           ReadList(r, counts[4], 3, &m->lineTriangles) && ReadList(r, counts[5], 2, &m->fillRimEdges) &&
           ReadList(r, counts[6], 2, &m->fillRimOffsets) && ReadList(r, counts[7], 2, &m->lineRimEdges) &&
           ReadList(r, counts[8], 2, &m->lineRimOffsets);
}

// A failed read still returns the partly filled shape. The caller stores it in its item, so
// FreeVectorData can release it; the failure itself travels in the reader.
VectorShape* ReadShape(RecordReader& r, int32_t version, const std::vector<VectorItem*>& itemsSoFar) {
    auto* shape = new VectorShape();
    for (float& b : shape->bounds)
        b = r.F32();
    uint32_t subshapes = r.U32();
    // Every subshape holds at least its three counts.
    if (!r.NeedRecords(subshapes, 12)) return shape;
    shape->subshapes.resize(subshapes);
    for (VectorSubshape& s : shape->subshapes) {
        uint32_t fills = r.U32(), lines = r.U32(), meshes = r.U32();
        if (!r.NeedRecords(fills, 4)) return shape;
        for (uint32_t i = 0; i < fills && r.ok(); ++i)
            s.fills.push_back(ReadFill(r, version, itemsSoFar));
        if (!r.NeedRecords(lines, 4)) return shape;
        for (uint32_t i = 0; i < lines; ++i)
            s.lineColours.push_back(r.U32());
        // A mesh is at least its three words and five counts.
        if (!r.NeedRecords(meshes, 32)) return shape;
        s.meshes.resize(meshes);
        for (VectorMesh& m : s.meshes)
            if (!ReadMesh(r, version, &m)) return shape;
    }
    return shape;
}

VectorBitmap* ReadBitmap(RecordReader& r, int32_t version, const uint8_t* tables, uint32_t tablesSize) {
    auto* b = new VectorBitmap();
    b->kind = r.S32();
    b->width = r.S32();
    b->height = r.S32();
    if (version >= 8) {
        b->pageEntry = r.S32();
        return b;
    }
    uint32_t sizes[3] = {r.U32(), r.U32(), r.U32()};
    // Summed in 64 bits, so three large sizes cannot wrap to a small total that Take would accept.
    uint64_t total = (uint64_t)sizes[0] + sizes[1] + sizes[2];
    const uint8_t* data = r.Take(total);
    r.Align4();
    if (!data) return b;
    // The three blocks lie back to back, without padding between them; only their end is aligned.
    const uint8_t* blocks[3] = {data, data + sizes[0], data + sizes[0] + sizes[1]};
    VectorBitmap_Decode(b, blocks, sizes, tables, tablesSize);
    return b;
}

// The subshapes hold raw fill pointers, so each fill and its lookup texture must be released
// before the shape is deleted. The vectors would drop only the pointers.
void FreeItem(VectorItem* item) {
    if (!item) return;
    if (VectorShape* s = item->shape) {
        for (VectorSubshape& sub : s->subshapes)
            for (VectorFill* f : sub.fills) {
                if (f) GR_Texture_Free(f->lookupTexture);
                delete f;
            }
        delete s;
    }
    if (VectorBitmap* b = item->bitmap) {
        GR_Texture_Free(b->texture);
        delete b;
    }
    delete item;
}

} // namespace

uint32_t VectorFill_GradientColourAt(const VectorFill& fill, int32_t ratio) {
    const std::vector<VectorGradientStop>& s = fill.stops;
    if (s.empty()) return 0;
    ratio = std::clamp(ratio, 0, 255);
    if (ratio < s.front().ratio) return s.front().colour;
    size_t j = 1;
    // Finds the first stop, from the second on, whose ratio is not below the wanted one; the blend
    // runs from the stop before it. Running off the end, as with a single stop, holds the last
    // colour.
    while (j < s.size() && s[j].ratio < ratio)
        ++j;
    if (j >= s.size()) return s.back().colour;
    const VectorGradientStop &a = s[j - 1], &b = s[j];
    // Stops out of order or outside 0..255 (a damaged record) must not push the blend outside 0..256.
    const int64_t span = (int64_t)b.ratio - a.ratio;
    // The weight of the second stop in 256ths. Between stops at 0 and 200, ratio 50 gives 50 * 256
    // / 200 = 64, so a quarter of b and three quarters of a. Equal ratios take a and avoid a
    // division by zero.
    const int32_t t =
        span == 0 ? 0
                  : (int32_t)std::clamp(((int64_t)ratio - a.ratio) * 256 / span, (int64_t)0, (int64_t)256);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        uint32_t ca = (a.colour >> (8 * k)) & 0xFF, cb = (b.colour >> (8 * k)) & 0xFF;
        uint32_t v = (ca * (uint32_t)(256 - t)) / 256 + (cb * (uint32_t)t) / 256;
        out |= std::min<uint32_t>(v, 255) << (8 * k);
    }
    return out;
}

void VectorBitmap_Decode(VectorBitmap* item, const uint8_t* const blocks[3], const uint32_t sizes[3],
                         const uint8_t* jpegTables, uint32_t jpegTablesSize) {
    const int32_t kind = item->kind;
    if (kind < 0 || kind > 9) return;
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr; // runner memory, RGBA
    auto decode = [&](ImageKind k, const uint8_t* data, uint64_t size) {
        // The readers take a 32-bit length. A longer stream, or a kind without a reader, leaves
        // pixels null and the item without a texture.
        if (size > 0xFFFFFFFFu || !g_ImageReaders[k].decode) return;
        pixels = g_ImageReaders[k].decode(data, (uint32_t)size, &w, &h, false);
    };
    if (kind == 0 && jpegTables && jpegTablesSize > 0) {
        // The tables shared by the whole record are put in front of the block to form one JPEG
        // stream. Kind 0 without tables falls through and decodes its block alone.
        std::vector<uint8_t> stream(jpegTables, jpegTables + jpegTablesSize);
        stream.insert(stream.end(), blocks[0], blocks[0] + sizes[0]);
        decode(IMAGE_JPEG, stream.data(), stream.size());
    } else if (kind <= 2) {
        decode(IMAGE_JPEG, blocks[0], sizes[0]);
        if (kind == 2 && pixels && w > 0 && h > 0) {
            uLongf length = (uLongf)((uint64_t)w * (uint64_t)h);
            std::vector<uint8_t> alpha(length);
            // uncompress sets length to the bytes it produced, so a short alpha plane changes only
            // the pixels it covers. On an error the decoded alpha is kept, since the plane was
            // unpacked into its own buffer.
            if (uncompress(alpha.data(), &length, blocks[1], sizes[1]) == Z_OK)
                for (uLongf i = 0; i < length; ++i)
                    pixels[4 * i + 3] = alpha[i];
        }
    } else if (kind == 3) {
        decode(IMAGE_PNG, blocks[0], sizes[0]);
    } else if (kind == 4) {
        decode(IMAGE_GIF, blocks[0], sizes[0]);
    } else {
        // Palette (5, 8) and raw (6, 7, 9) images of the item's size: the blocks must hold the whole
        // image and every palette index must name an entry.
        w = item->width;
        h = item->height;
        if (w <= 0 || h <= 0 || (uint64_t)w * (uint64_t)h > (1ull << 28)) return;
        const uint64_t n = (uint64_t)w * (uint64_t)h;
        const bool palette = kind == 5 || kind == 8;
        const uint64_t rowBytes = ((uint64_t)w + 3) & ~3ull;
        // Palette rows are padded to 4 bytes, except that the last one may end at its last pixel.
        // For 5 x 3 pixels that is 8 * 2 + 5 = 21 bytes, while a raw image needs 5 * 3 * 4 = 60.
        if (palette ? (uint64_t)sizes[0] < rowBytes * (uint64_t)(h - 1) + (uint64_t)w
                    : (uint64_t)sizes[0] < n * 4)
            return;
        pixels = static_cast<uint8_t*>(MemAlloc(n * 4, __FILE__, __LINE__, true));
        if (!pixels) return;
        const uint32_t paletteEntries = sizes[2] / 4;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* src;
                if (palette) {
                    uint8_t i = blocks[0][(uint64_t)y * rowBytes + (uint64_t)x];
                    if (i >= paletteEntries) continue; // an index past the palette stays transparent
                    src = blocks[2] + 4 * (uint64_t)i;
                } else {
                    src = blocks[0] + 4 * ((uint64_t)y * (uint64_t)w + (uint64_t)x);
                }
                uint8_t* d = pixels + 4 * ((uint64_t)y * (uint64_t)w + (uint64_t)x);
                // Bytes 0 and 2 change places, because the source has blue first and the texture
                // wants red first.
                d[0] = src[2];
                d[1] = src[1];
                d[2] = src[0];
                d[3] = src[3];
            }
    }
    if (!pixels) return;
    if (w > 0 && h > 0) {
        item->texture =
            GR_Texture_CreateFromData(w, h, pixels, (uint64_t)w * (uint64_t)h * 4, SURFACE_RGBA8UNORM);
        // The decoded size can differ from the size stored in the item; DrawFill divides by this
        // one to get texture coordinates.
        item->decodedWidth = w;
        item->decodedHeight = h;
    }
    MemFree(pixels);
}

// Only a null record answers false. A damaged one answers true and keeps what was read before the
// failure, with the later fields as zeros.
bool CSprite::LoadVectorData(const uint8_t* record, uint64_t length, int32_t xorigin, int32_t yorigin) {
    if (!record) return false;
    FreeVectorData();
    RecordReader r(record, length);
    uint32_t head = r.U32();
    // The top bit of the first word says that a version word follows; without it the version is 4.
    // The other 31 bits are the size of the tables, so 0x80000240 means a version word and 576
    // bytes of tables.
    int32_t version = (head & 0x80000000u) ? r.S32() : 4;
    uint32_t tablesSize = head & 0x7FFFFFFFu;
    const uint8_t* tables = tablesSize ? r.Take(tablesSize) : nullptr;
    r.Align4();
    uint32_t itemCount = r.U32();
    // Each item holds at least its type and id.
    if (r.NeedRecords(itemCount, 8)) {
        vectorItems.reserve(itemCount);
        for (uint32_t i = 0; i < itemCount && r.ok(); ++i) {
            auto* item = new VectorItem();
            item->type = r.S32();
            item->id = r.S32();
            if (item->type == VECTOR_ITEM_SHAPE)
                item->shape = ReadShape(r, version, vectorItems);
            else if (item->type == VECTOR_ITEM_BITMAP)
                item->bitmap = ReadBitmap(r, version, tables, tablesSize);
            // Stored even when its read failed, so that it is owned and freed. It is added only
            // after reading, so a shape sees just the items before it.
            vectorItems.push_back(item);
        }
    }
    auto* frames = new VectorFrames();
    vectorFrames = frames;
    frames->word = r.U32();
    uint32_t frameTotal = r.U32();
    for (float& b : frames->box)
        b = r.F32() * 0.05f;
    uint32_t maskCount = r.U32();
    int32_t maskWidth = r.S32(), maskHeight = r.S32();
    // A frame is at least its object count and box.
    if (r.NeedRecords(frameTotal, 20)) {
        frames->frames.resize(frameTotal);
        for (VectorFrame& f : frames->frames) {
            uint32_t objects = r.U32();
            for (float& b : f.box)
                b = r.F32() * 0.05f;
            // An object is 25 words: 4 numbers, 4 multipliers, 4 additions, 4 box sides, 6 matrix
            // values and 3 skipped words, which makes 100 bytes.
            if (!r.NeedRecords(objects, 100)) break;
            f.objects.resize(objects);
            for (VectorObject& o : f.objects) {
                o.draw = r.S32();
                o.item = r.S32();
                o.depth = r.S32();
                o.clipDepth = r.S32();
                // The record gives colour byte 2 first, then 1, 0 and 3. Storing by byte number
                // lets the drawing code shift by 8 * k.
                static const int kByte[4] = {2, 1, 0, 3};
                for (int k : kByte)
                    o.multiply[k] = r.S32();
                for (int k : kByte)
                    o.add[k] = r.S32();
                for (float& b : o.box)
                    b = r.F32() * 0.05f;
                o.matrix = ReadMatrix(r);
                r.Skip(12);
            }
        }
    }
    // After a failed read the count comes from the list that was really made: 0 when the record
    // could not hold frameTotal frames, otherwise frameTotal with the unread frames left empty.
    frames->frameCount =
        r.ok() ? (int32_t)std::min<uint32_t>(frameTotal, INT32_MAX) : (int32_t)frames->frames.size();
    if (!r.ok()) frames->frames.resize((size_t)frames->frameCount);
    // These pointers lead into the record itself, so the masks must be handed on before the caller
    // lets go of it.
    std::vector<const uint8_t*> maskData;
    std::vector<uint32_t> maskLengths;
    if (r.NeedRecords(maskCount, 4))
        for (uint32_t m = 0; m < maskCount && r.ok(); ++m) {
            uint32_t n = r.U32();
            const uint8_t* bytes = r.Take(n);
            r.Align4();
            if (!bytes) break;
            maskData.push_back(bytes);
            maskLengths.push_back(n);
        }
    if (maskCount == 0) {
        auto whole = [](float v) {
            // 2147483520 is the largest float below 2^31, so the cast stays in range; NaN becomes
            // 0.
            return std::isnan(v) ? 0 : (int32_t)std::clamp(v, -2147483520.0f, 2147483520.0f);
        };
        width = whole(frames->box[1]);
        height = whole(frames->box[3]);
        if (!fromGameData) {
            collisionKind = SPRITE_COLLISION_BOX;
            bboxMode = SPRITE_BBOX_AUTOMATIC;
            preload = true;
        }
    } else {
        width = maskWidth;
        height = maskHeight;
        if (!fromGameData) collisionKind = SPRITE_COLLISION_PRECISE;
        LoadMasksRLE(maskData.data(), maskLengths.data(), (int32_t)maskData.size());
        if (!fromGameData) {
            preload = true;
            bboxMode = SPRITE_BBOX_AUTOMATIC;
        }
    }
    // A sprite from the data file whose collision kind is not precise keeps the box and origin it
    // already has. Any other takes the box of the frames and the origin passed in.
    if (!(fromGameData && collisionKind != SPRITE_COLLISION_PRECISE)) {
        bboxLeft = frames->box[0];
        bboxRight = frames->box[1];
        bboxTop = frames->box[2];
        bboxBottom = frames->box[3];
        originX = xorigin;
        originY = yorigin;
    }
    frameCount = frames->frameCount;
    transparent = true;
    double best = 0;
    // The cull radius is the distance from the origin to the farthest corner of the box, so it
    // must come after the box and origin are settled. A box of 30 x 40 with its origin at the top
    // left gives 50.
    const double cx[4] = {bboxLeft, bboxRight, bboxLeft, bboxRight},
                 cy[4] = {bboxTop, bboxTop, bboxBottom, bboxBottom};
    for (int i = 0; i < 4; ++i) {
        double dx = cx[i] - originX, dy = cy[i] - originY;
        best = std::max(best, std::sqrt(dx * dx + dy * dy));
    }
    cullRadius = std::isnan(best) ? 0 : (int32_t)std::min(best, 2147483520.0);
    return true;
}

// Leaves an empty list and a null pointer, so it can be called again, and DrawVector then draws
// nothing.
void CSprite::FreeVectorData() {
    for (VectorItem* item : vectorItems)
        FreeItem(item);
    vectorItems.clear();
    delete vectorFrames;
    vectorFrames = nullptr;
}

/*
 * Answers whether a point, rectangle, ellipse, line or instance touches a tilemap's non-empty
 * tiles. Each test first calls FindMap, which fills a Map with the cells, origin, tile size and
 * mask. The point test goes straight to its cell; the others give ForCells a bounding box and a
 * hit function, and stop at the first hit. A hit function either judges the whole cell or, in
 * precise mode, scans the tile's mask pixels through AnyPixel and PixelAt. Tilemap_InstancePlace
 * also moves the instance for the test and must put it back afterwards.
 */
#include "Files/Tilemap/Tilemap_Collision.h"
#include <algorithm>
#include <cmath>
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Sprite/Sprite_Mask.h"

namespace {

// What every test needs of one tilemap: its cells, origin, tile size and the tileset's sprite.
struct Map {
    // The pointers are borrowed for one test, and the fields mean something only after FindMap has
    // returned true.
    const CLayerTilemapElement* e;
    const CBackground* ts;
    const CSprite* sprite;
    const uint8_t* bits; // frame 0 mask bits of the tileset sprite (null: none)
    float ox, oy;
    float tw, th;
    int32_t tilesPerRow;
    // When false, the tileset's tiles count as full rectangles even if the caller asks for
    // precision.
    bool precise;

    // The shown tile number of cell (i, j) and its transform word; 0 when the cell is empty.
    uint32_t Tile(int32_t i, int32_t j, uint32_t* word) const {
        *word = e->cells[(size_t)j * (size_t)e->width + (size_t)i] & e->mask & GlobalTileMask;
        // The index is taken after both masks, so a cell whose index bits are masked away counts
        // as empty. Cells are stored row by row: cell (2, 1) of a map 10 wide is number 12. The
        // caller keeps i and j in range.
        uint32_t index = *word & TILE_INDEX_MASK;
        if (index == 0) return 0;
        return ts->FrameTile(index, (int32_t)e->frame);
    }
    float Left(int32_t i) const { return ox + (float)i * tw; }
    float Top(int32_t j) const { return oy + (float)j * th; }

    // Whether the tile's mask pixel under world point (x, y) of cell (i, j) is set.
    bool PixelAt(int32_t i, int32_t j, uint32_t n, uint32_t word, float x, float y) const {
        int32_t q[8];
        Tilemap_TileSourceQuad((int32_t)n, (int32_t)tw, (int32_t)th, tilesPerRow, word, q);
        // The half pixel samples the pixel's centre, which keeps mirrored tiles inside their own
        // rectangle. For a tile 16 wide spanning 16 to 32 in the image, the cell's first pixel has
        // fx = 0.5 / 16 and reads 16.5, so 16; mirrored it reads 31.5, so 31 and not 32.
        float fx = (x + 0.5f - Left(i)) / tw, fy = (y + 0.5f - Top(j)) / th;
        // Corner 0 is the origin, corner 1 gives the direction of fx and corner 3 that of fy, so
        // turned tiles need no case of their own.
        int32_t px = (int32_t)((float)q[0] + (float)(q[2] - q[0]) * fx + (float)(q[6] - q[0]) * fy);
        int32_t py = (int32_t)((float)q[1] + (float)(q[3] - q[1]) * fx + (float)(q[7] - q[1]) * fy);
        return sprite->MaskPixelSet(px, py, bits);
    }

    // Whether some set mask pixel of the cell lies where `inside` (a world-point test) holds.
    template <class Inside>
    bool AnyPixel(int32_t i, int32_t j, uint32_t n, uint32_t word, Inside inside) const {
        for (int32_t py = 0; py < (int32_t)th; ++py)
            for (int32_t px = 0; px < (int32_t)tw; ++px) {
                float x = Left(i) + (float)px, y = Top(j) + (float)py;
                // `inside` receives the pixel's centre, but PixelAt receives its corner because it
                // adds the half pixel itself.
                if (inside(x + 0.5f, y + 0.5f) && PixelAt(i, j, n, word, x, y)) return true;
            }
        return false;
    }
};

// The common look-up: false when the element is missing, has no tile data, or its tileset's sprite
// is missing or has no mask; a missing tileset also raises `who`'s error.
bool FindMap(int32_t elementId, const char* who, Map* m) {
    CLayer* layer = nullptr;
    CLayerElement* found = Layer_FindElement(Layer_GetTargetRoom(), elementId, &layer);
    if (!found || found->type != eLayerElementType_Tilemap || !layer) return false;
    auto* e = static_cast<CLayerTilemapElement*>(found);
    if (!Tilemap_EnsureCells(e)) return false;
    const CBackground* ts = Background_Get(e->tileset);
    if (!ts) {
        RaiseScriptError("%s() - could not find tileset for this map", who);
        return false;
    }
    const CSprite* sprite = Sprite_Get(ts->spriteIndex);
    // Tile sizes must be positive because the tests divide by them.
    if (!sprite || sprite->MaskCount() == 0 || ts->tileWidth <= 0 || ts->tileHeight <= 0) return false;
    m->e = e;
    m->ts = ts;
    m->sprite = sprite;
    m->bits = sprite->GetMaskBits(0);
    // The map's origin is the element's position plus its layer's offset.
    m->ox = e->x + layer->x;
    m->oy = e->y + layer->y;
    m->tw = (float)ts->tileWidth;
    m->th = (float)ts->tileHeight;
    // At least 1, since a sprite narrower than one tile would give 0 and the tile number is
    // divided by this.
    m->tilesPerRow = std::max(sprite->width / ts->tileWidth, 1);
    m->precise = sprite->collisionKind == SPRITE_COLLISION_PRECISE;
    return true;
}

// Runs `hit` on every non-empty cell of the shape's box, columns outer; true at the first hit.
template <class Hit> bool ForCells(const Map& m, float x1, float y1, float x2, float y2, Hit hit) {
    // World units become cell units: with origin 0 and tiles 16 wide, 20 to 50 gives 1.25 to
    // 3.125, so columns 1 to 3 are visited.
    float colLo = (x1 - m.ox) / m.tw, colHi = (x2 - m.ox) / m.tw;
    float rowLo = (y1 - m.oy) / m.th, rowHi = (y2 - m.oy) / m.th;
    // Callers may pass the corners in either order.
    if (colLo > colHi) std::swap(colLo, colHi);
    if (rowLo > rowHi) std::swap(rowLo, rowHi);
    if (colHi >= (float)(m.e->width - 1)) colHi = (float)(m.e->width - 1);
    if (rowHi >= (float)(m.e->height - 1)) rowHi = (float)(m.e->height - 1);
    // A shape wholly past the far edge has colLo beyond the clamped colHi: an empty range.
    int32_t firstCol = colLo > 0 ? (int32_t)colLo : 0;
    // A shape wholly before the map starts at 0 but has a negative upper bound, so the loops do
    // not run.
    int32_t firstRow = rowLo > 0 ? (int32_t)rowLo : 0;
    for (int32_t i = firstCol; (float)i <= colHi; ++i)
        for (int32_t j = firstRow; (float)j <= rowHi; ++j) {
            uint32_t word;
            uint32_t n = m.Tile(i, j, &word);
            if (n != 0 && hit(i, j, n, word)) return true;
        }
    return false;
}

OrientedBox CellBox(const Map& m, int32_t i, int32_t j) {
    // The corners go round the cell from the top-left: top-right, bottom-right, bottom-left.
    float l = m.Left(i), t = m.Top(j), r = l + m.tw, b = t + m.th;
    return OrientedBox{{l, r, r, l}, {t, t, b, b}};
}

// The cell's rectangle meets the ellipse: its point nearest the centre lies inside it.
bool CellHitsEllipse(const Map& m, int32_t i, int32_t j, float cx, float cy, float rx, float ry) {
    float l = m.Left(i), t = m.Top(j);
    // Clamping the centre to the cell gives the nearest point, with a distance of 0 on an axis
    // where the centre lies within the cell.
    float dx = std::clamp(cx, l, l + m.tw) - cx, dy = std::clamp(cy, t, t + m.th) - cy;
    // Distances are measured in radii. With radii of 12, a cell ending 10 left of the centre gives
    // 0.83, squared 0.69, a hit; with radii of 8 it gives 1.25, squared 1.56, a miss. A zero
    // radius yields 2, a sure miss, unless the distance is exactly 0.
    float nx = rx > 0 ? dx / rx : (dx == 0 ? 0.f : 2.f), ny = ry > 0 ? dy / ry : (dy == 0 ? 0.f : 2.f);
    return nx * nx + ny * ny <= 1.0f;
}

// The cell's rectangle overlaps the box (min/max corners given).
bool CellOverlaps(const Map& m, int32_t i, int32_t j, float minX, float minY, float maxX, float maxY) {
    float l = m.Left(i), t = m.Top(j);
    // The edges are treated differently: a cell that ends exactly at minX is out, while one that
    // starts exactly at maxX is in.
    return !(l + m.tw <= minX || l > maxX || t + m.th <= minY || t > maxY);
}

} // namespace

void Tilemap_TileSourceQuad(int32_t n, int32_t w, int32_t h, int32_t tilesPerRow, uint32_t word,
                            int32_t quad[8]) {
    if (tilesPerRow <= 0) tilesPerRow = 1;
    // Tiles are numbered row by row: number 5 with 4 a row is row 1, column 1, so 16-pixel tiles
    // start at (16, 16).
    int32_t row = n / tilesPerRow, col = n % tilesPerRow;
    int32_t l = col * w, t = row * h, r = l + w, b = t + h;
    int32_t c[8] = {l, t, r, t, r, b, l, b};
    if (word & (TILE_MIRROR | TILE_FLIP | TILE_ROTATE)) {
        if (word & TILE_MIRROR) { // left <-> right
            std::swap(c[0], c[2]);
            std::swap(c[1], c[3]);
            std::swap(c[4], c[6]);
            std::swap(c[5], c[7]);
        }
        if (word & TILE_FLIP) { // top <-> bottom
            std::swap(c[0], c[6]);
            std::swap(c[1], c[7]);
            std::swap(c[2], c[4]);
            std::swap(c[3], c[5]);
        }
        // The top two bits give 0 to 3 quarter turns, applied after mirror and flip. With turn 1,
        // k = 0 gives from = 3, so the top-left corner takes the bottom-left one. Adding 4 keeps
        // the remainder from being negative.
        int32_t turn = (int32_t)(word >> 30);
        for (int32_t k = 0; k < 4; ++k) {
            int32_t from = (k - turn + 4) % 4; // each corner takes the one `turn` places before it
            quad[k * 2] = c[from * 2];
            quad[k * 2 + 1] = c[from * 2 + 1];
        }
        return;
    }
    std::copy(c, c + 8, quad);
}

// The last parameter is ignored: the tileset sprite's collision kind alone decides whether mask
// pixels are tested.
bool Tilemap_PointPlace(int32_t elementId, float x, float y, bool) {
    Map m;
    if (!FindMap(elementId, "Tilemap_PointPlace", &m)) return false;
    // The left and top edges belong to the map, the right and bottom ones do not. Testing this
    // first also means the casts below truncate values that are not negative.
    if (x < m.ox || y < m.oy || x >= m.ox + (float)m.e->width * m.tw || y >= m.oy + (float)m.e->height * m.th)
        return false;
    // Rounding in the division could reach the width for a point just inside the far edge, so the
    // index is held to the last cell.
    int32_t i = std::min((int32_t)((x - m.ox) / m.tw), m.e->width - 1);
    int32_t j = std::min((int32_t)((y - m.oy) / m.th), m.e->height - 1);
    uint32_t word;
    uint32_t n = m.Tile(i, j, &word);
    if (n == 0) return false;
    return !m.precise || m.PixelAt(i, j, n, word, x, y);
}

bool Tilemap_CollisionRect(int32_t elementId, float x1, float y1, float x2, float y2, bool precise) {
    Map m;
    if (!FindMap(elementId, "Tilemap_CollisionRect", &m)) return false;
    float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    return ForCells(m, x1, y1, x2, y2, [&](int32_t i, int32_t j, uint32_t n, uint32_t word) {
        // Without precision, any non-empty cell in the visited range is a hit.
        if (!precise || !m.precise) return true;
        if (!CellOverlaps(m, i, j, minX, minY, maxX, maxY)) return false;
        // Pixel centres are compared, so the far edges reach one unit further: a rectangle from 20
        // to 20 still covers the pixel centred at 20.5.
        return m.AnyPixel(i, j, n, word, [&](float px, float py) {
            return px >= minX && px <= maxX + 1 && py >= minY && py <= maxY + 1;
        });
    });
}

bool Tilemap_CollisionEllipse(int32_t elementId, float x1, float y1, float x2, float y2, bool precise) {
    Map m;
    if (!FindMap(elementId, "Tilemap_CollisionRect", &m)) return false;
    float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    float cx = (minX + maxX) * 0.5f, cy = (minY + maxY) * 0.5f;
    float rx = (maxX - minX) * 0.5f, ry = (maxY - minY) * 0.5f;
    return ForCells(m, x1, y1, x2, y2, [&](int32_t i, int32_t j, uint32_t n, uint32_t word) {
        // The visited range is the ellipse's bounding box, whose corner cells may miss the curve,
        // so each cell needs its own test.
        if (!precise || !m.precise) return CellHitsEllipse(m, i, j, cx, cy, rx, ry);
        if (!CellOverlaps(m, i, j, minX, minY, maxX, maxY)) return false;
        return m.AnyPixel(i, j, n, word, [&](float px, float py) {
            // With a zero radius only pixel centres exactly on that axis can hit, because 2
            // squared already exceeds the limit of 1.
            float dx = rx > 0 ? (px - cx) / rx : (px == cx ? 0.f : 2.f);
            float dy = ry > 0 ? (py - cy) / ry : (py == cy ? 0.f : 2.f);
            return dx * dx + dy * dy <= 1.0f;
        });
    });
}

bool Tilemap_CollisionLine(int32_t elementId, float x1, float y1, float x2, float y2, bool precise) {
    Map m;
    if (!FindMap(elementId, "Tilemap_CollisionLine", &m)) return false;
    // The ends are ordered left to right, each y moving with its x, because the clipping below
    // relies on x1 <= x2. The line may still rise or fall.
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    float minY = std::min(y1, y2), maxY = std::max(y1, y2);
    return ForCells(m, x1, y1, x2, y2, [&](int32_t i, int32_t j, uint32_t n, uint32_t word) {
        if (!precise || !m.precise) return CellBox(m, i, j).OverlapsSegment(x1, y1, x2, y2);
        if (!CellOverlaps(m, i, j, x1, minY, x2, maxY)) return false;
        float sx1 = x1, sy1 = y1, sx2 = x2, sy2 = y2;
        float left = m.Left(i), right = left + m.tw, top = m.Top(j), bottom = top + m.th;
        // Clips the segment to the cell's columns; a vertical one has no slope and is kept whole.
        // From (0, 0) to (64, 32) the slope is 0.5, so a cell from 16 to 32 keeps (16, 8) to (32,
        // 16). If both ends lie above the cell, or both at or below its bottom, no pixel needs
        // testing.
        if (x1 != x2) {
            float slope = (y2 - y1) / (x2 - x1);
            if (x1 < left) sx1 = left, sy1 = y1 + (left - x1) * slope;
            if (x2 > right) sx2 = right, sy2 = y1 + (right - x1) * slope;
            if ((sy1 < top && sy2 < top) || (sy1 >= bottom && sy2 >= bottom)) return false;
        }
        // A mask pixel is hit when the segment passes within half a pixel of its centre.
        float dx = sx2 - sx1, dy = sy2 - sy1, len2 = dx * dx + dy * dy;
        return m.AnyPixel(i, j, n, word, [&](float px, float py) {
            // t is the place on the segment nearest the pixel centre, held between its ends; a
            // segment of no length uses its single point.
            float t = len2 > 0 ? std::clamp(((px - sx1) * dx + (py - sy1) * dy) / len2, 0.f, 1.f) : 0.f;
            float ex = sx1 + t * dx - px, ey = sy1 + t * dy - py;
            return std::fabs(ex) <= 0.5f && std::fabs(ey) <= 0.5f;
        });
    });
}

bool Tilemap_InstancePlace(int32_t elementId, CInstance* inst, float x, float y, bool precise) {
    if (!inst) return false;
    // The box is brought up to date before it is saved, so the values put back at the end belong
    // to the original position.
    Instance_ComputeBoundingBox(inst, false);
    float keptX = inst->x, keptY = inst->y;
    uint32_t keptStale = inst->flags & (uint32_t)INST_BBOX_STALE;
    float keptBox[4] = {inst->bbox_left, inst->bbox_top, inst->bbox_right, inst->bbox_bottom};
    // From here until the position is restored there must be no early return, or the instance
    // would stay at the test position.
    inst->SetPosition(x, y);
    Instance_ComputeBoundingBox(inst, false);
    bool result = false;
    CSprite* own = Instance_CollisionSprite(inst);
    Map m;
    if (own && own->MaskCount() > 0 && FindMap(elementId, "Tilemap_InstancePlace", &m)) {
        float l = std::max(inst->bbox_left, m.ox), t = std::max(inst->bbox_top, m.oy);
        float r = std::min(inst->bbox_right, m.ox + m.tw * (float)m.e->width);
        float b = std::min(inst->bbox_bottom, m.oy + m.th * (float)m.e->height);
        // An instance wholly outside the map gives a reversed range, which must be stopped here:
        // ForCells would swap its ends and could report cells the instance does not touch.
        if (l <= r && t <= b)
            result = ForCells(m, l, t, r, b, [&](int32_t i, int32_t j, uint32_t n, uint32_t word) {
                float cl = m.Left(i), ct = m.Top(j);
                // One precise side is enough, either the tileset's sprite or the instance's own.
                if (precise && (m.precise || own->collisionKind == SPRITE_COLLISION_PRECISE)) {
                    if (!CellOverlaps(m, i, j, inst->bbox_left, inst->bbox_top, inst->bbox_right,
                                      inst->bbox_bottom))
                        return false;
                    // Each set tile pixel is looked up in the instance's mask at the moved
                    // position, with its scale and angle applied.
                    return m.AnyPixel(i, j, n, word, [&](float px, float py) {
                        return own->MaskAtWorld(TruncToInt32(inst->image_index), inst->x, inst->y,
                                                inst->image_xscale, inst->image_yscale, inst->image_angle, px,
                                                py);
                    });
                }
                // Compares the rounded edges of the overlap, which must differ on both axes. With
                // a cell ending at 16, a box starting at 15.6 rounds to 16 on both sides and
                // misses, while one starting at 15.5 gives 15 against 16 and hits.
                return std::floor(std::max(inst->bbox_left, cl) + 0.49999f) !=
                           std::floor(std::min(inst->bbox_right, cl + m.tw) + 0.5f) &&
                       std::floor(std::max(inst->bbox_top, ct) + 0.49999f) !=
                           std::floor(std::min(inst->bbox_bottom, ct + m.th) + 0.5f);
            });
    }
    // The position goes back first, then the saved box and stale bit overwrite whatever moving the
    // instance did to them. The other flags keep their current values.
    inst->SetPosition(keptX, keptY);
    inst->bbox_left = keptBox[0];
    inst->bbox_top = keptBox[1];
    inst->bbox_right = keptBox[2];
    inst->bbox_bottom = keptBox[3];
    inst->flags = (inst->flags & ~(uint32_t)INST_BBOX_STALE) | keptStale;
    return result;
}

// artgen: draws the game's placeholder art and synthesises its placeholder sounds, so that a fresh
// checkout needs no binary assets. Each picture shows what its asset is (a striped worm-skin
// texture, faces with their frames, fruit, treasures, fields, menu icons with their labels).
//   artgen <output folder> [--sheet <png>]
// (--sheet also lays every frame side by side on one picture, to look at them all at once)
// writes <folder>/art/<sprite>_<frame>.png, <folder>/art/<background>.png and
// <folder>/sound/<sound>.wav, the names game/game.json uses.
#include "builder/Builder_Glyphs.h"
#include "builder/Builder_Graphics.h"
#include "artgen/Music.h"
#include "artgen/Noise.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using artgen::Hash;
using artgen::Noise;
using kiln::Image;

namespace {
constexpr double kPi = 3.14159265358979323846;

struct Colour {
    uint8_t r, g, b, a = 255;
};

struct Canvas {
    Image img;
    Canvas(int w, int h) {
        img.width = w, img.height = h;
        img.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    }
    void Put(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
        uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
        const int a = c.a, inv = 255 - a;
        p[0] = static_cast<uint8_t>((c.r * a + p[0] * inv) / 255);
        p[1] = static_cast<uint8_t>((c.g * a + p[1] * inv) / 255);
        p[2] = static_cast<uint8_t>((c.b * a + p[2] * inv) / 255);
        p[3] = static_cast<uint8_t>(std::min(255, a + p[3] * inv / 255));
    }
    void Rect(int x0, int y0, int x1, int y1, Colour c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                Put(x, y, c);
    }
    void Ellipse(double cx, double cy, double rx, double ry, Colour c) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1.0) Put(x, y, c);
            }
    }
    void Circle(double cx, double cy, double r, Colour c) { Ellipse(cx, cy, r, r, c); }
    void Ring(double cx, double cy, double r0, double r1, Colour c) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                if (d >= r0 && d <= r1) Put(x, y, c);
            }
    }
    void Line(double x0, double y0, double x1, double y1, double width, Colour c) {
        // only the pixels of the stroke's bounding box can lie within half its width of it
        const double reach = width / 2 + 1;
        const int xa = std::max(0, static_cast<int>(std::min(x0, x1) - reach));
        const int xb = std::min(img.width, static_cast<int>(std::max(x0, x1) + reach) + 1);
        const int ya = std::max(0, static_cast<int>(std::min(y0, y1) - reach));
        const int yb = std::min(img.height, static_cast<int>(std::max(y0, y1) + reach) + 1);
        for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
                const double px = x + 0.5 - x0, py = y + 0.5 - y0, dx = x1 - x0, dy = y1 - y0;
                const double len2 = dx * dx + dy * dy;
                const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
                if (std::hypot(px - t * dx, py - t * dy) <= width / 2) Put(x, y, c);
            }
    }
    // A convex polygon.
    void Polygon(const std::vector<std::pair<double, double>>& pts, Colour c) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                bool inside = true;
                for (size_t i = 0; i < pts.size() && inside; ++i) {
                    const auto& a = pts[i];
                    const auto& b = pts[(i + 1) % pts.size()];
                    inside = (b.first - a.first) * (y + 0.5 - a.second) -
                                 (b.second - a.second) * (x + 0.5 - a.first) >=
                             0;
                }
                if (inside) Put(x, y, c);
            }
    }
    // Text in the 5 x 7 glyphs, `scale` pixels a glyph pixel, centred on (cx, cy).
    void Text(const std::string& s, int cx, int cy, int scale, Colour c) {
        const int w = static_cast<int>(s.size()) * 6 * scale - scale, h = 7 * scale;
        int x = cx - w / 2;
        const int y = cy - h / 2;
        for (char ch : s) {
            int code = toupper(static_cast<unsigned char>(ch));
            if (code < 32 || code > 95) code = '?';
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (kiln::kGlyphs5x7[code - 32][row] & (0x10 >> col))
                        Rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale,
                             c);
            x += 6 * scale;
        }
    }
};

const Colour kWhite{255, 255, 255}, kBlack{20, 20, 24};

// A worm face: eyes and a mouth whose shape follows the frame (neutral, happy, open, hurt, ...).
void Face(Canvas& c, int frame, Colour skin) {
    const double w = c.img.width, h = c.img.height;
    c.Circle(w / 2, h / 2, w * 0.45, skin);
    const double eyeY = h * 0.38, eyeDx = w * 0.16, eyeR = w * 0.09;
    const bool closed = frame % 4 == 3;
    for (int side : {-1, 1}) {
        if (closed) {
            c.Line(w / 2 + side * eyeDx - eyeR, eyeY, w / 2 + side * eyeDx + eyeR, eyeY, 2, kBlack);
        } else {
            c.Circle(w / 2 + side * eyeDx, eyeY, eyeR, kWhite);
            c.Circle(w / 2 + side * eyeDx + (frame % 3 - 1), eyeY, eyeR * 0.5, kBlack);
        }
    }
    const double my = h * 0.66;
    switch (frame % 5) {
    case 0:
        c.Line(w * 0.35, my, w * 0.65, my, 2, kBlack);
        break; // neutral
    case 1:
        c.Ellipse(w / 2, my, w * 0.16, h * 0.08, kBlack);
        break; // open
    case 2:    // smile
        for (int i = 0; i < 8; ++i) {
            const double a = kPi * (0.15 + 0.7 * i / 7.0);
            c.Circle(w / 2 + std::cos(a) * w * 0.17, my - h * 0.08 + std::sin(a) * h * 0.12, 1.3, kBlack);
        }
        break;
    case 3:
        c.Ellipse(w / 2, my, w * 0.2, h * 0.12, {120, 20, 30});
        break; // bite
    default:
        c.Line(w * 0.35, my + 2, w * 0.65, my - 2, 2, kBlack);
        break; // grimace
    }
}

// An arc of an ellipse from angle a0 to a1 (radians; y down, so pi/2 is below the centre), as strokes.
void Arc(Canvas& c, double cx, double cy, double rx, double ry, double a0, double a1, double width,
         Colour col) {
    const int steps = 10;
    for (int i = 0; i < steps; ++i) {
        const double t0 = a0 + (a1 - a0) * i / steps, t1 = a0 + (a1 - a0) * (i + 1) / steps;
        c.Line(cx + std::cos(t0) * rx, cy + std::sin(t0) * ry, cx + std::cos(t1) * rx, cy + std::sin(t1) * ry,
               width, col);
    }
}

// The sun's expressions. The sprite is tinted by the sun's face colour, so the face is drawn light with
// dark features. 0 plain; 1 the first face, a broad smile; 2 surprise; 3 and 7 the two resting faces
// (content, and glancing aside with a whistle); 4 the short blink between them; 5 the glee of the
// swing, eyes squeezed and mouth wide; 6 cross; 8 the strain of holding a struggling worm.
void SunFace(Canvas& c, int frame) {
    const double w = c.img.width, m = w / 2; // square
    const Colour skin{255, 236, 200}, cheek{255, 170, 150, 170}, ink{40, 16, 8}, mouth{110, 20, 20};
    c.Circle(m, m, w * 0.46, skin);
    const double eyeY = w * 0.4, eyeDx = w * 0.17, eyeR = w * 0.07, line = w * 0.035;
    for (int side : {-1, 1}) {
        const double ex = m + side * eyeDx;
        switch (frame) {
        case 3: // content: lids half down over the eyes
            c.Circle(ex, eyeY, eyeR, ink);
            c.Rect(static_cast<int>(ex - eyeR - 1), static_cast<int>(eyeY - eyeR - 1),
                   static_cast<int>(ex + eyeR + 2), static_cast<int>(eyeY - eyeR * 0.1), skin);
            c.Line(ex - eyeR * 1.2, eyeY - eyeR * 0.1, ex + eyeR * 1.2, eyeY - eyeR * 0.1, line, ink);
            break;
        case 4: // the blink: closed, lashes down
            Arc(c, ex, eyeY - eyeR * 0.4, eyeR * 1.1, eyeR * 0.9, 0.15 * kPi, 0.85 * kPi, line, ink);
            break;
        case 5: // glee: squeezed shut into arches
            Arc(c, ex, eyeY + eyeR * 0.6, eyeR * 1.2, eyeR * 1.2, 1.1 * kPi, 1.9 * kPi, line * 1.2, ink);
            break;
        case 8: // strain: pressed shut into chevrons
            c.Line(ex + side * eyeR * 1.2, eyeY - eyeR, ex - side * eyeR, eyeY, line * 1.2, ink);
            c.Line(ex - side * eyeR, eyeY, ex + side * eyeR * 1.2, eyeY + eyeR, line * 1.2, ink);
            break;
        case 7: // glancing aside: the pupils in the eyes' corners
            c.Ring(ex, eyeY, eyeR * 0.8, eyeR * 1.05, ink);
            c.Circle(ex + eyeR * 0.45, eyeY, eyeR * 0.5, ink);
            break;
        default: { // open; surprise opens wide
            const double r = frame == 2 ? eyeR * 1.35 : eyeR;
            c.Circle(ex, eyeY, r, ink);
            c.Circle(ex - eyeR * 0.3, eyeY - eyeR * 0.35, r * 0.3, skin);
        }
        }
        // brows: raised in surprise and glee, slanted in anger and the glance (none over the strain's
        // chevrons)
        const double by = eyeY - w * (frame == 2 || frame == 5 ? 0.15 : 0.12);
        const double tilt = frame == 6 ? -0.05 * w : frame == 7 ? 0.01 * w * side : 0;
        if (frame != 8)
            c.Line(ex - side * eyeR * 1.3, by - tilt, ex + side * eyeR * 1.1, by + tilt, line, ink);
        c.Circle(m + side * w * 0.27, w * 0.6, w * 0.06, cheek);
    }
    const double my = w * 0.64;
    switch (frame) {
    case 0:
        c.Line(m - w * 0.1, my, m + w * 0.1, my, line, ink);
        break;
    case 1: // the broad smile
        Arc(c, m, my - w * 0.06, w * 0.17, w * 0.12, 0.1 * kPi, 0.9 * kPi, line * 1.2, ink);
        break;
    case 2: // surprise
        c.Ellipse(m, my + w * 0.02, w * 0.06, w * 0.08, ink);
        c.Ellipse(m, my + w * 0.02, w * 0.035, w * 0.05, mouth);
        break;
    case 3:
    case 4: // content, and the same smile through the blink
        Arc(c, m, my - w * 0.04, w * 0.1, w * 0.07, 0.15 * kPi, 0.85 * kPi, line, ink);
        break;
    case 5: { // laughing: a wide open half moon with a tongue
        std::vector<std::pair<double, double>> lip;
        for (int i = 0; i <= 12; ++i) {
            const double a = kPi * i / 12; // right, round below, to the left
            lip.push_back({m + std::cos(a) * w * 0.17, my - w * 0.04 + std::sin(a) * w * 0.15});
        }
        c.Polygon(lip, ink);
        c.Ellipse(m, my + w * 0.06, w * 0.08, w * 0.04, {230, 90, 90});
        break;
    }
    case 6: // cross
        Arc(c, m, my + w * 0.06, w * 0.11, w * 0.06, 1.15 * kPi, 1.85 * kPi, line, ink);
        break;
    case 7: // whistling aside
        c.Ring(m + w * 0.05, my, w * 0.025, w * 0.045, ink);
        break;
    default: // strain: clenched teeth
        c.Rect(static_cast<int>(m - w * 0.14), static_cast<int>(my - w * 0.04),
               static_cast<int>(m + w * 0.14), static_cast<int>(my + w * 0.04), ink);
        c.Rect(static_cast<int>(m - w * 0.12), static_cast<int>(my - w * 0.025),
               static_cast<int>(m + w * 0.12), static_cast<int>(my + w * 0.025), {250, 250, 240});
        for (int k = -2; k <= 2; ++k)
            c.Line(m + k * w * 0.045, my - w * 0.03, m + k * w * 0.045, my + w * 0.03, line * 0.4, ink);
        c.Line(m - w * 0.12, my, m + w * 0.12, my, line * 0.4, ink);
        break;
    }
}

void Fruit(Canvas& c, Colour body, bool seeds) {
    const double w = c.img.width, h = c.img.height;
    c.Circle(w / 2, h * 0.55, w * 0.4, body);
    c.Circle(w * 0.38, h * 0.43, w * 0.1, {255, 255, 255, 120});
    c.Line(w / 2, h * 0.18, w * 0.55, h * 0.05, 2, {90, 60, 30});
    c.Ellipse(w * 0.64, h * 0.14, w * 0.12, h * 0.06, {60, 160, 60});
    if (seeds)
        for (int i = 0; i < 6; ++i)
            c.Circle(w * (0.35 + 0.12 * (i % 3)), h * (0.5 + 0.15 * (i / 3)), 1, {250, 230, 120});
}

// A menu icon: a rounded plate with a label.
void Icon(Canvas& c, const std::string& label, Colour plate) {
    const int w = c.img.width, h = c.img.height;
    c.Rect(2, 2, w - 2, h - 2, plate);
    c.Rect(2, 2, w - 2, 4, {255, 255, 255, 80});
    const int scale =
        std::max(1, std::min((w - 6) / std::max(1, static_cast<int>(label.size()) * 6), (h - 6) / 8));
    c.Text(label, w / 2, h / 2, scale, kWhite);
}

// The pause menu's frame piece at a fraction of its full size: a brown rim round a cream plate.
void MenuPlate(Canvas& c, double size) {
    if (size <= 0) return;
    const int half = static_cast<int>(120 * size), rim = std::max(2, static_cast<int>(10 * size));
    c.Rect(120 - half, 120 - half, 120 + half, 120 + half, {90, 60, 40});
    c.Rect(120 - half + rim, 120 - half + rim, 120 + half - rim, 120 + half - rim, {240, 225, 190});
}

struct Sprite {
    std::string name;
    int w, h, frames;
    std::function<void(Canvas&, int)> draw;
};

std::vector<Sprite> Catalogue() {
    auto mark = [](Colour col, const char* label) {
        return [col, label](Canvas& c, int) {
            c.Circle(c.img.width / 2.0, c.img.height / 2.0, c.img.width * 0.45, col);
            c.Text(label, c.img.width / 2, c.img.height / 2, 1, kWhite);
        };
    };
    auto icon = [](const char* label, Colour plate) {
        return [label, plate](Canvas& c, int) { Icon(c, label, plate); };
    };
    auto levels = [](Colour on) {
        return [on](Canvas& c, int f) {
            for (int i = 0; i < 4; ++i)
                c.Rect(6 + i * 18, 24 - 6 * i, 20 + i * 18, 30, i < f ? on : Colour{80, 80, 80});
        };
    };
    auto decal = [](Colour col, bool hole) {
        return [col, hole](Canvas& c, int) {
            const double w = c.img.width;
            for (int i = 0; i < 9; ++i) {
                const double a = 2 * kPi * i / 9;
                c.Circle(w / 2 + std::cos(a) * w * 0.22, w / 2 + std::sin(a) * w * 0.22,
                         w * (0.16 + 0.04 * (i % 3)), col);
            }
            c.Circle(w / 2, w / 2, w * 0.3, col);
            if (hole) c.Circle(w / 2, w / 2, w * 0.15, {0, 0, 0, 200});
        };
    };
    auto field = [](Colour col, const char* label) {
        return [col, label](Canvas& c, int f) {
            const double w = c.img.width;
            // A faint disc under the rings: the field's whole area is its mask.
            c.Circle(w / 2, w / 2, w / 2, {col.r, col.g, col.b, 40});
            for (int r = 0; r < 4; ++r)
                c.Ring(w / 2, w / 2, w * (0.1 + 0.1 * r + 0.025 * (f % 4)),
                       w * (0.13 + 0.1 * r + 0.025 * (f % 4)), col);
            c.Text(label, static_cast<int>(w / 2), static_cast<int>(w / 2), 1, kWhite);
        };
    };
    auto treasure = [](Colour col, const char* label, int sides) {
        return [col, label, sides](Canvas& c, int) {
            const double w = c.img.width;
            std::vector<std::pair<double, double>> pts;
            for (int i = 0; i < sides; ++i) {
                const double a = 2 * kPi * i / sides - kPi / 2;
                pts.push_back({w / 2 + std::cos(a) * w * 0.42, w / 2 + std::sin(a) * w * 0.42});
            }
            c.Polygon(pts, col);
            c.Line(w * 0.3, w * 0.3, w * 0.45, w * 0.2, 2, {255, 255, 255, 160});
            c.Text(label, static_cast<int>(w / 2), static_cast<int>(w * 0.55), 1, kBlack);
        };
    };
    // A buried find: the find itself, then its silhouette a little larger (the hole it leaves).
    auto buried = [treasure](Colour col, const char* label, int sides) {
        return [col, label, sides, treasure](Canvas& c, int f) {
            if (f == 0) return treasure(col, label, sides)(c, 0);
            const double w = c.img.width;
            c.Circle(w / 2, w / 2, w * 0.47, kWhite);
        };
    };
    const Colour worm{240, 130, 150};
    return {
        {"sColourLookup", 64, 16, 2,
         [](Canvas& c, int f) {
             for (int x = 0; x < 64; ++x)
                 for (int y = 0; y < 16; ++y)
                     c.Put(x, y,
                           f == 0 ? Colour{uint8_t(x * 4), uint8_t(x * 4), uint8_t(x * 4)}
                                  : Colour{uint8_t(x * 4), uint8_t(y * 16), uint8_t(255 - x * 4)});
         }},
        {"sHoleDecal", 32, 32, 1, decal({60, 40, 25}, true)},
        {"sAssistButton", 96, 96, 1, icon("AST", {70, 120, 200})},
        {"sAssistLevel", 80, 32, 5, levels({120, 200, 255})},
        {"sBlueberry", 24, 24, 1,
         [](Canvas& c, int) {
             Fruit(c, {60, 80, 200}, false);
         }},
        {"sMuzzleFlash", 48, 48, 5,
         [](Canvas& c, int f) {
             const double r = 6 + 4 * f;
             for (int i = 0; i < 8; ++i) {
                 const double a = 2 * kPi * i / 8;
                 c.Line(24, 24, 24 + std::cos(a) * r * 1.4, 24 + std::sin(a) * r * 1.4, 3,
                        {255, 200, 60, 220});
             }
             c.Circle(24, 24, r * 0.6, {255, 250, 200});
         }},
        // A puddle of paint, tinted by the object's colour: a darker rim, a lighter body, a gloss and
        // two drops, so that it reads as wet paint and not as a flat blob of the colour.
        {"sPaint", 32, 32, 1,
         [](Canvas& c, int) {
             auto splat = [&c](double scale, Colour col) {
                 for (int i = 0; i < 9; ++i) {
                     const double a = 2 * kPi * i / 9;
                     c.Circle(16 + std::cos(a) * 7 * scale, 16 + std::sin(a) * 7 * scale,
                              (5.1 + 1.3 * (i % 3)) * scale, col);
                 }
                 c.Circle(16, 16, 9.6 * scale, col);
             };
             splat(1.0, {110, 110, 110});
             splat(0.82, {205, 205, 205});
             c.Ellipse(12, 11, 4.5, 2.5, kWhite);
             c.Circle(19, 10, 1.2, kWhite);
             c.Circle(28, 5, 1.8, {180, 180, 180});
             c.Circle(4, 28, 1.4, {180, 180, 180});
         }},
        {"sClayNormal", 64, 64, 1,
         [](Canvas& c, int) {
             for (int y = 0; y < 64; ++y)
                 for (int x = 0; x < 64; ++x) {
                     const double nx = std::sin(x * 0.3) * 40, ny = std::cos(y * 0.25) * 40;
                     c.Put(x, y, {uint8_t(128 + nx), uint8_t(128 + ny), 255});
                 }
         }},
        // The pause menu's frame piece, open (the idle loop breathes a little) and opening: frame 0 is
        // the open piece, the last frame nothing.
        {"sMenuIdle", 240, 240, 4, [](Canvas& c, int f) { MenuPlate(c, 1.0 - 0.01 * (f % 2)); }},
        {"sMenuOpen", 240, 240, 6, [](Canvas& c, int f) { MenuPlate(c, 1.0 - f / 5.0); }},
        {"sSlotCurrentMark", 96, 96, 1, treasure({255, 255, 255}, "", 5)},
        {"sCursor", 16, 16, 1,
         [](Canvas& c, int) {
             c.Polygon({{1, 1}, {1, 14}, {5, 10}, {12, 10}}, kWhite);
             c.Line(1, 1, 1, 14, 1, kBlack);
         }},
        {"sDiamond", 24, 24, 1, treasure({120, 230, 250}, "", 4)},
        // A dirt piece's surface reaches 8 pixels past the piece on every side, and the mask, stretched
        // over it, keeps decals out of that margin. Its clear border must stay inside the margin for
        // every piece size the world holds (one pixel of 64 is 8 pixels on a 496-pixel piece): a wider
        // border left a thin gap along the edges of large pieces, a dark seam once a piece was dug.
        {"sDecalMask", 64, 64, 1, [](Canvas& c, int) { c.Rect(1, 1, 63, 63, kWhite); }},
        {"sDecalMaskTriangle", 64, 64, 1,
         [](Canvas& c, int) {
             c.Polygon({{32, 4}, {60, 58}, {4, 58}}, kWhite);
         }},
        {"sFullscreenOn", 96, 96, 1, icon("WIN", {80, 80, 90})},
        // A save slot's card: another slot's, the current slot's (gold), an empty slot's (faint).
        {"sSlotCard", 300, 440, 3,
         [](Canvas& c, int f) {
             const Colour rim = f == 1   ? Colour{240, 180, 40}
                                : f == 0 ? Colour{120, 110, 100}
                                         : Colour{200, 200, 200, 140};
             c.Rect(0, 0, 300, 440, rim);
             c.Rect(10, 10, 290, 430, f == 2 ? Colour{245, 245, 245, 90} : Colour{205, 225, 250});
             if (f == 2) c.Text("EMPTY", 150, 200, 5, {150, 150, 150});
         }},
        {"sSlotNumber", 64, 64, 4,
         [](Canvas& c, int f) {
             c.Circle(32, 32, 30, {90, 60, 40});
             c.Text(std::string(1, char('1' + f)), 32, 32, 6, kWhite);
         }},
        {"sFullscreenOff", 96, 96, 1, icon("FUL", {80, 80, 90})},
        {"sLemon", 24, 24, 1,
         [](Canvas& c, int) {
             Fruit(c, {240, 220, 40}, false);
         }},
        {"sLogoDecal", 128, 64, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 128, 64, {120, 80, 45});
             c.Text("DIRT", 64, 32, 5, {60, 35, 20});
         }},
        {"sAltHoleDecal", 32, 32, 1, decal({30, 30, 45}, true)},
        {"sWatercolourNoise", 64, 64, 1,
         [](Canvas& c, int) {
             for (int y = 0; y < 64; ++y)
                 for (int x = 0; x < 64; ++x) {
                     const uint8_t v = uint8_t(96 + Hash(uint32_t(x / 2 * 131 + y / 2 * 7919)) % 128);
                     c.Put(x, y, {v, v, v});
                 }
         }},
        {"sGamepadPrompt", 64, 64, 1, mark({255, 255, 255}, "A")},
        // The play arrow: resume in the pause menu, "continue here" on a save slot.
        {"sSlotOtherMark", 96, 96, 1,
         [](Canvas& c, int) {
             c.Circle(48, 48, 44, kWhite);
             c.Polygon({{36, 26}, {72, 48}, {36, 70}}, {60, 60, 60});
         }},
        {"sFillDecal", 64, 64, 1, decal({140, 100, 60}, false)},
        {"sTunnelDecal", 64, 64, 1, decal({50, 35, 20}, false)},
        {"sCountIcons", 32, 32, 2,
         [](Canvas& c, int f) {
             if (f == 0)
                 c.Polygon({{8, 30}, {8, 2}, {28, 9}, {10, 16}}, kWhite); // the checkpoint flag
             else
                 c.Circle(16, 16, 14, kWhite); // the treasure coin
         }},
        {"sPaperScribble", 64, 64, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 64, 64, {245, 240, 225});
             for (int i = 0; i < 12; ++i)
                 c.Line(Hash(i) % 64, Hash(i + 50) % 64, Hash(i + 100) % 64, Hash(i + 150) % 64, 1,
                        {200, 190, 170});
         }},
        {"sSnowFill", 64, 64, 1, decal({235, 240, 250}, false)},
        {"sStrawberry", 24, 24, 1,
         [](Canvas& c, int) {
             Fruit(c, {230, 50, 60}, true);
         }},
        // The sun's face, drawn at half size on a disc of radius 400: a face of 192 pixels, big enough to
        // read its expression from the camera's usual distance.
        {"sSunFace", 384, 384, 9, SunFace},
        // A flame on the sun's rim: its base at the origin, pointing along the sprite's x axis, which the
        // sun turns outward.
        {"sSunFlame", 64, 40, 1,
         [](Canvas& c, int) {
             c.Polygon({{0, 4}, {40, 12}, {63, 20}, {40, 28}, {0, 36}}, {255, 120, 30});
             c.Polygon({{0, 12}, {30, 16}, {46, 20}, {30, 24}, {0, 28}}, {255, 230, 90});
         }},
        {"sDeleteControl", 128, 128, 1,
         [](Canvas& c, int) {
             c.Circle(64, 64, 60, kWhite);
             c.Line(36, 36, 92, 92, 12, {40, 40, 40});
             c.Line(92, 36, 36, 92, 12, {40, 40, 40});
         }},
        {"sContactMark", 16, 16, 1, mark({250, 250, 150}, "")},
        {"sPaintMark", 32, 32, 1, decal({200, 200, 255}, false)},
        {"sHoleMark", 32, 32, 1, decal({40, 25, 15}, true)},
        {"sVolumeLevel", 80, 32, 5, levels({120, 255, 140})},
        // Water: frame 0 the surface band (a light crest fading into the water), frame 1 the body.
        {"sWater", 64, 64, 2,
         [](Canvas& c, int f) {
             for (int y = 0; y < 64; ++y) {
                 const double t = y / 63.0;
                 const Colour band = f == 0 ? Colour{uint8_t(170 - 120 * t), uint8_t(225 - 80 * t),
                                                     uint8_t(255 - 25 * t), uint8_t(y < 3 ? 255 : 200)}
                                            : Colour{40, uint8_t(120 - 30 * t), uint8_t(220 - 40 * t), 200};
                 c.Rect(0, y, 64, y + 1, band);
             }
             if (f == 0) c.Rect(0, 0, 64, 3, {235, 250, 255});
         }},
        // Circular water: frame 0 the rim band (crest at the top row), frame 1 the deep fill.
        {"sWaterSphere", 64, 64, 2,
         [](Canvas& c, int f) {
             for (int y = 0; y < 64; ++y) {
                 const double t = y / 63.0;
                 c.Rect(0, y, 64, y + 1,
                        f == 0 ? Colour{uint8_t(150 - 100 * t), uint8_t(220 - 90 * t), 255, 210}
                               : Colour{30, uint8_t(80 + 40 * t), uint8_t(190 + 30 * t), 210});
             }
             if (f == 0) c.Rect(0, 0, 64, 3, {235, 250, 255});
         }},
        {"sWormBody", 64, 32, 1,
         [worm](Canvas& c, int) {
             // The skin along the body: bands across, a darker belly line and a light back.
             for (int x = 0; x < 64; ++x)
                 for (int y = 0; y < 32; ++y) {
                     const double band = 0.85 + 0.15 * std::cos(x * 2 * kPi / 16);
                     const double edge = 1.0 - 0.35 * std::pow(std::fabs(y - 15.5) / 16.0, 2);
                     const double k = band * edge;
                     c.Put(x, y, {uint8_t(worm.r * k), uint8_t(worm.g * k), uint8_t(worm.b * k)});
                 }
             c.Rect(0, 8, 64, 10, {255, 200, 210});
             c.Rect(0, 22, 64, 24, {190, 90, 110});
         }},
        {"sWormStun", 32, 32, 6,
         [](Canvas& c, int f) {
             for (int i = 0; i < 3; ++i) {
                 const double a = 2 * kPi * (i / 3.0 + f / 6.0);
                 const double x = 16 + std::cos(a) * 11, y = 16 + std::sin(a) * 5;
                 c.Polygon({{x, y - 4},
                            {x + 1.5, y - 1},
                            {x + 4, y},
                            {x + 1.5, y + 1},
                            {x, y + 4},
                            {x - 1.5, y + 1},
                            {x - 4, y},
                            {x - 1.5, y - 1}},
                           {255, 240, 80});
             }
         }},
        {"sWormFace", 32, 32, 8, [worm](Canvas& c, int f) { Face(c, f, worm); }},
        {"sWormhole", 64, 64, 8,
         [](Canvas& c, int f) {
             for (int i = 0; i < 120; ++i) {
                 const double t = i / 120.0, a = t * 6 * kPi + f * kPi / 4;
                 c.Circle(32 + std::cos(a) * t * 28, 32 + std::sin(a) * t * 28, 1.5 + 2 * t,
                          {150, 80, 220, 200});
             }
         }},
        {"sWormBiteGround", 32, 32, 4,
         [](Canvas& c, int f) {
             Face(c, 3 + (f % 2) * 5, {200, 120, 90});
         }},
        {"sWormBiteAir", 32, 32, 4, [worm](Canvas& c, int f) { Face(c, 1 + (f % 2) * 2, worm); }},
        // Beyond the indexed ones: the fruit, the treasures and the fields their objects show.
        {"sApple", 32, 32, 1,
         [](Canvas& c, int) {
             Fruit(c, {220, 40, 40}, false);
         }},
        {"sCoin", 24, 24, 1, mark({250, 200, 40}, "$")},
        {"sAmmonite", 32, 32, 1,
         [](Canvas& c, int) {
             for (int i = 0; i < 60; ++i) {
                 const double t = i / 60.0, a = t * 4 * kPi;
                 c.Circle(16 + std::cos(a) * t * 13, 16 + std::sin(a) * t * 13, 1 + 2.5 * t, {200, 170, 130});
             }
         }},
        {"sDinosaurTooth", 24, 32, 1,
         [](Canvas& c, int) {
             c.Polygon({{4, 4}, {20, 4}, {12, 30}}, {240, 235, 215});
         }},
        {"sGravityField", 64, 64, 4, field({120, 255, 150, 200}, "G")},
        {"sAntiGravField", 64, 64, 4, field({255, 150, 220, 200}, "-G")},
        {"sFreezeField", 64, 64, 4,
         [](Canvas& c, int f) {
             c.Rect(0, 0, 64, 64, {180, 230, 255, 70});
             for (int i = 0; i < 6; ++i) {
                 const double x = 8 + (Hash(i * 7 + f) % 48), y = 8 + (Hash(i * 13 + 3 * f) % 48);
                 c.Line(x - 4, y, x + 4, y, 1.5, {240, 250, 255});
                 c.Line(x, y - 4, x, y + 4, 1.5, {240, 250, 255});
             }
             c.Text("ICE", 32, 32, 1, kWhite);
         }},
        {"sWormSegment", 16, 16, 1,
         [](Canvas& c, int) {
             c.Circle(8, 8, 7.5, {235, 150, 160});
             c.Circle(8, 8, 3, {200, 110, 125});
         }},
        {"sWormFood", 16, 16, 1,
         [](Canvas& c, int) {
             Fruit(c, {120, 200, 60}, false);
         }},
        // Solid ground is one plain colour: rooms stretch it by different factors across and down (80
        // by 20 under the meadow), and any detail drawn into it would grow into blocks of that size.
        {"sSolid", 32, 32, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 32, 32, {110, 75, 45});
         }},
        // The checkpoint's pole: its base at the bottom centre (the sprite's origin), 224 high.
        {"sSpawnPoint", 24, 224, 1,
         [](Canvas& c, int) {
             c.Rect(9, 8, 15, 224, {120, 90, 60});
             c.Circle(12, 8, 7, {230, 200, 80});
             c.Rect(4, 216, 20, 224, {90, 65, 40});
         }},
        {"sCamera", 32, 32, 1, icon("CAM", {60, 60, 60})},
        // The world's props.
        // The sun's disc: its width sets the sun's radius (400), which leaves the face room to drift 200
        // pixels toward the hands and the returning hand a core of 100 to sink into.
        {"sTheSun", 800, 800, 1,
         [](Canvas& c, int) {
             c.Circle(400, 400, 399, {255, 218, 50});
         }},
        {"sSunHand", 96, 32, 3,
         [](Canvas& c, int f) {
             c.Rect(0, 11, 70, 21, {255, 200, 60});
             c.Circle(80, 16, 14, {255, 210, 70});
             for (int i = 0; i < 4; ++i)
                 c.Line(84, 6 + i * 7, 95 - f * 4, 4 + i * 8 + f * 2, 3, {240, 170, 40});
         }},
        {"sBranch", 96, 16, 1,
         [](Canvas& c, int) {
             c.Polygon({{0, 2}, {96, 6}, {96, 10}, {0, 14}}, {120, 80, 40});
             c.Ellipse(70, 4, 10, 4, {80, 160, 60});
         }},
        {"sCannon", 300, 150, 1,
         [](Canvas& c, int) {
             c.Polygon({{0, 95}, {0, 55}, {25, 15}, {55, 0}, {55, 150}, {20, 130}}, {70, 70, 80});
             c.Rect(55, 0, 295, 25, {90, 90, 100});
             c.Rect(55, 125, 295, 150, {90, 90, 100});
             c.Rect(290, 0, 300, 150, {60, 60, 70});
         }},
        {"sMushroom", 128, 96, 6,
         [](Canvas& c, int f) {
             switch (f) {
             case 0:
             case 3:
                 c.Ellipse(64, 40, 62, 30, {200, 60, 50});
                 break;
             case 1:
                 c.Ellipse(64, 40, 62, 30, {220, 70, 60});
                 for (int i = 0; i < 5; ++i)
                     c.Circle(24 + i * 20, 30 + (i % 2) * 12, 6, {250, 240, 230});
                 break;
             case 4:
                 c.Ellipse(64, 40, 58, 26, kWhite);
                 break;
             default:
                 c.Rect(52, 40, 76, 96, {235, 225, 200});
                 break;
             }
         }},
        {"sTire", 160, 160, 2,
         [](Canvas& c, int f) {
             if (f == 0) {
                 c.Ring(80, 80, 56, 78, {40, 40, 45});
             } else {
                 c.Ring(80, 80, 66, 78, {30, 30, 35});
                 c.Circle(80, 80, 30, {110, 110, 120});
             }
         }},
        {"sRope", 8, 64, 1,
         [](Canvas& c, int) {
             c.Rect(2, 0, 6, 64, {170, 140, 90});
         }},
        {"sStaticRock", 64, 48, 1,
         [](Canvas& c, int) {
             c.Polygon({{4, 44}, {10, 8}, {40, 2}, {60, 20}, {62, 46}}, {120, 120, 130});
         }},
        {"sPlanetCore", 96, 96, 1,
         [](Canvas& c, int) {
             c.Circle(48, 48, 47, {230, 90, 30});
             c.Circle(48, 48, 30, {255, 180, 60});
         }},
        {"sPhysBase", 8, 8, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 8, 8, {128, 128, 128});
         }},
        {"sErruption", 128, 48, 1,
         [](Canvas& c, int) {
             c.Polygon({{0, 18}, {128, 2}, {128, 46}, {0, 30}}, {255, 140, 40, 200});
         }},
        // The water's own area (its mask and size; the Draw event draws sWater), the water sphere's disc.
        {"sWaterArea", 32, 32, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 32, 32, {40, 110, 220, 120});
         }},
        {"sWaterSphereArea", 64, 64, 1,
         [](Canvas& c, int) {
             c.Circle(32, 32, 32, {40, 110, 220, 120});
         }},
        // A cloud of round puffs on a flat base, clear around them: the sprite is stretched over the
        // cloud's whole area, and any fill of its box would show as a pale rectangle on the sky.
        {"sCloud", 64, 32, 1,
         [](Canvas& c, int) {
             c.Ellipse(32, 21, 28, 8, {250, 250, 255, 230});
             for (int i = 0; i < 5; ++i)
                 c.Circle(12 + i * 10, 16 + (i % 2 ? -3 : 2), i == 2 ? 11 : 8, {250, 250, 255, 230});
         }},
        // The force field: a pale band with arrows along its push (to the right, from its left edge).
        {"sForceField", 64, 32, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 64, 32, {255, 220, 120, 70});
             for (int x = 6; x < 64; x += 20) {
                 c.Line(x, 16, x + 12, 16, 2, {255, 170, 40});
                 c.Polygon({{x + 12.0, 10.0}, {x + 18.0, 16.0}, {x + 12.0, 22.0}}, {255, 170, 40});
             }
         }},
        {"sTestCrate", 32, 16, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 32, 16, {170, 120, 60});
             c.Rect(1, 1, 31, 15, {200, 150, 80});
             c.Line(2, 2, 30, 14, 2, {150, 100, 50});
             c.Rect(0, 0, 32, 2, {120, 80, 40});
         }},
        // Terrain: dirt chunks and shapes, sand, snow, the hanging apple (skin, inside, hole mask) and
        // the buried treasures (the find, then the silhouette cut out of the dirt).
        {"sDirtChunk", 8, 8, 3,
         [](Canvas& c, int f) {
             c.Circle(4, 4, 2.5 + 0.5 * f, {150, 100, 70});
         }},
        {"sDirtCircle", 64, 64, 1,
         [](Canvas& c, int) {
             c.Circle(32, 32, 31, {110, 75, 45});
             for (int i = 0; i < 14; ++i)
                 c.Circle(12 + Hash(i) % 40, 12 + Hash(i + 5) % 40, 2, {90, 60, 35});
         }},
        {"sDirtTriangle", 64, 64, 1,
         [](Canvas& c, int) {
             c.Polygon({{32, 4}, {60, 58}, {4, 58}}, {110, 75, 45});
         }},
        {"sSand", 64, 64, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 64, 64, {220, 190, 120});
             for (int i = 0; i < 30; ++i)
                 c.Circle(Hash(i + 40) % 64, Hash(i + 80) % 64, 1.5, {190, 160, 95});
         }},
        {"sSnow", 64, 64, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 64, 64, {235, 245, 255});
             for (int i = 0; i < 20; ++i)
                 c.Circle(Hash(i + 140) % 64, Hash(i + 180) % 64, 2, {200, 220, 245});
         }},
        {"sAppleFruit", 96, 136, 3,
         [](Canvas& c, int f) {
             const Colour skin{210, 35, 40}, inside{245, 235, 190};
             c.Circle(48, 84, 44, f == 0 ? skin : f == 1 ? inside : kWhite);
             if (f == 0) {
                 c.Circle(34, 66, 9, {255, 255, 255, 110});
                 c.Line(48, 42, 30, 10, 4, {90, 60, 30});
                 c.Ellipse(58, 30, 12, 6, {60, 160, 60});
             }
             if (f == 1)
                 for (int i = 0; i < 5; ++i)
                     c.Ellipse(36 + 6 * i, 84 + (i % 2) * 6, 2, 4, {70, 40, 20});
         }},
        {"sTreasureAmmonite", 32, 32, 2, buried({200, 170, 130}, "@", 9)},
        {"sTreasureBolt", 32, 32, 2, buried({160, 165, 175}, "B", 6)},
        {"sTreasureCoin", 32, 32, 2, buried({250, 200, 40}, "$", 12)},
        {"sTreasureDinosaurTooth", 32, 32, 2, buried({240, 235, 215}, "T", 3)},
        {"sTreasureIsopod", 32, 32, 2, buried({120, 120, 140}, "I", 8)},
        {"sTreasureMagnet", 32, 32, 2, buried({220, 50, 50}, "U", 4)},
        {"sTreasureMedal", 32, 32, 2, buried({240, 190, 50}, "M", 10)},
        {"sTreasureOpal", 32, 32, 2, buried({180, 230, 220}, "O", 7)},
        {"sTreasureSeed", 32, 32, 2, buried({150, 110, 60}, "S", 5)},
        {"sTreasureShell", 32, 32, 2, buried({250, 200, 190}, "~", 9)},
        // The camera's box: 100 units across, so its scale is the view's size in hundreds.
        {"sCameraBox", 100, 100, 1,
         [](Canvas& c, int) {
             c.Ring(50, 50, 46, 49, {60, 60, 60});
         }},
        // A line sound's line: its width is the line's length.
        {"sLineSound", 128, 8, 1,
         [](Canvas& c, int) {
             c.Line(0, 4, 128, 4, 3, {230, 180, 40});
         }},
        // A point of interest: its half-width at scale 1 is the outer radius, 128.
        {"sPointOfInterest", 256, 256, 1,
         [](Canvas& c, int) {
             c.Ring(128, 128, 124, 127, {240, 120, 40});
             c.Ring(128, 128, 62, 64, {240, 120, 40});
         }},
        {"sMusicArea", 64, 64, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 64, 64, {80, 60, 200, 70});
         }},
        {"sMusicTrigger", 64, 64, 1,
         [](Canvas& c, int) {
             c.Rect(0, 0, 64, 64, {200, 60, 160, 90});
         }},
        // The shared particle types' pictures: soft blobs, a crumb, a star and a flake.
        {"sDirtParticle", 8, 8, 1, [](Canvas& c, int) { c.Circle(4, 4, 3.5, kWhite); }},
        {"sCloudParticle", 32, 32, 1,
         [](Canvas& c, int) {
             c.Circle(16, 16, 15, {255, 255, 255, 120});
         }},
        {"sSandParticle", 16, 16, 1,
         [](Canvas& c, int) {
             c.Circle(8, 8, 7, {230, 200, 140, 200});
         }},
        {"sSnowParticle", 16, 16, 1,
         [](Canvas& c, int) {
             c.Circle(8, 8, 7, {240, 245, 255, 200});
         }},
        {"sFreezeParticle", 16, 16, 1,
         [](Canvas& c, int) {
             c.Line(8, 1, 8, 15, 2, kWhite);
             c.Line(1, 8, 15, 8, 2, kWhite);
             c.Line(3, 3, 13, 13, 1.5, kWhite);
             c.Line(13, 3, 3, 13, 1.5, kWhite);
         }},
        {"sStarParticle", 16, 16, 1,
         [](Canvas& c, int) {
             std::vector<std::pair<double, double>> pts;
             for (int i = 0; i < 10; ++i) {
                 const double a = i * 3.14159265 / 5 - 3.14159265 / 2, r = i % 2 ? 3 : 7.5;
                 pts.push_back({8 + std::cos(a) * r, 8 + std::sin(a) * r});
             }
             c.Polygon(pts, kWhite);
         }},
        // The world's respawn hint on a paper plate: frame 0 for the keyboard, frame 1 for pads.
        {"sRespawnHint", 192, 40, 2,
         [](Canvas& c, int f) {
             c.Rect(0, 0, 192, 40, {250, 240, 215, 220});
             c.Text(f == 0 ? "KEY: RESPAWN" : "PAD: RESPAWN", 96, 20, 2, kBlack);
         }},
        // The room restarter's tile: frame 0 covers its cell of 190 even when tilted by 15 degrees, each
        // later frame less, the last nothing.
        {"sRestartTile", 240, 240, 5,
         [](Canvas& c, int frame) {
             const int half = 120 * (4 - frame) / 4;
             if (half > 0) c.Rect(120 - half, 120 - half, 120 + half, 120 + half, {40, 34, 30});
         }},
        // The pause menu's button icons.
        {"sQuitButton", 96, 96, 1, icon("END", {170, 70, 60})},
        {"sMusicVolumeButton", 96, 96, 1, icon("MUS", {90, 140, 90})},
        {"sLeaveButton", 96, 96, 1, icon("OUT", {150, 110, 60})},
        {"sSaveButton", 96, 96, 1, icon("SAV", {60, 110, 150})},
        {"sMasterVolumeButton", 96, 96, 1, icon("VOL", {90, 140, 90})},
    };
}

bool WritePNG(const std::string& path, const Image& img) {
    const std::vector<uint8_t> bytes = kiln::EncodePNG(img);
    FILE* f = fopen(path.c_str(), "wb");
    const bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) fclose(f);
    return ok;
}

// How a generated sound is made.
enum class SoundKind {
    Tone,    // a pitched blip that may sweep: buttons, finds, bites
    Knock,   // an impact: a noise burst over a low thump, gone within its length
    Ambient, // a seamless loop of rushing, slowly swelling noise: a line of water or wind, the sun's roar
    Spring,  // a boing: a tone that leaps up, wobbles and dies away, a mushroom's bounce
};

// A sound's base pitch, length in seconds, sweep and kind.
struct Sound {
    double frequency, seconds, sweep;
    SoundKind kind = SoundKind::Tone;
};

// Mono 16-bit PCM at 22050 Hz from a sample function of (time in frames, frames).
template <typename F> bool WriteMonoWAV(const std::string& path, size_t frames, F sample) {
    const int rate = artgen::kMusicRate;
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(static_cast<uint32_t>(36 + frames * 2), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(static_cast<uint32_t>(frames * 2), 4);
    for (size_t t = 0; t < frames; ++t) {
        const double v = std::clamp(sample(t, frames), -1.0, 1.0);
        put(static_cast<uint32_t>(static_cast<int16_t>(std::lround(v * 32767))), 2);
    }
    FILE* f = fopen(path.c_str(), "wb");
    const bool ok = f && fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f) fclose(f);
    return ok;
}

bool WriteWAV(const std::string& path, const Sound& s) {
    const int rate = 22050;
    const size_t frames = static_cast<size_t>(s.seconds * rate);
    const uint32_t seed = Hash(static_cast<uint32_t>(s.frequency * 1000));
    switch (s.kind) {
    case SoundKind::Knock: {
        // The burst is low-passed noise whose brightness follows the pitch; the thump a falling sine.
        double low = 0, phase = 0;
        const double cut = std::min(0.9, s.frequency / 600.0);
        return WriteMonoWAV(path, frames, [&](size_t t, size_t n) {
            const double k = static_cast<double>(t) / static_cast<double>(n);
            low += cut * (Noise(seed, t) - low);
            phase += 2 * kPi * s.frequency * (1 + s.sweep * k) / rate;
            const double attack = std::min(1.0, static_cast<double>(t) / 40.0);
            return attack * (0.55 * low * std::exp(-k * 9) + 0.5 * std::sin(phase) * std::exp(-k * 5)) *
                   (1 - k);
        });
    }
    case SoundKind::Ambient: {
        // Two low-passed noises cross-faded over the loop so that its end runs into its start; a slow
        // swell (whole cycles in the loop) keeps it moving; the pitch sets how dark it sounds.
        const double cut = std::min(0.5, s.frequency / 2000.0);
        std::vector<double> a(frames), b(frames);
        double la = 0, lb = 0, la2 = 0, lb2 = 0;
        for (size_t t = 0; t < frames; ++t) {
            la += cut * (Noise(seed, t) - la);
            la2 += cut * (la - la2);
            lb += cut * (Noise(seed ^ 0x5bd1e995u, t) - lb);
            lb2 += cut * (lb - lb2);
            a[t] = la2, b[t] = lb2;
        }
        double power = 0;
        for (size_t t = 0; t < frames; ++t)
            power += a[t] * a[t] + b[t] * b[t];
        const double gain = 0.2 / std::sqrt(std::max(power / (2.0 * static_cast<double>(frames)), 1e-12));
        return WriteMonoWAV(path, frames, [&](size_t t, size_t n) {
            const double k = static_cast<double>(t) / static_cast<double>(n);
            // a at k, b at k + 1/2 (wrapped): their weights swap over the loop, each silent at its own
            // seam, so the loop's end runs into its start without a click
            const double wa = std::sin(kPi * k), wb = std::fabs(std::cos(kPi * k));
            const double v = wa * a[t] + wb * b[(t + n / 2) % n];
            const double swell =
                0.75 + 0.15 * std::sin(2 * kPi * 3 * k) + 0.1 * std::sin(2 * kPi * 7 * k + 1);
            return gain * v * swell;
        });
    }
    case SoundKind::Spring: {
        // The pitch leaps to twice its start, falls back half way, and wobbles 14 times a second.
        double phase = 0;
        return WriteMonoWAV(path, frames, [&](size_t t, size_t n) {
            const double k = static_cast<double>(t) / static_cast<double>(n),
                         sec = static_cast<double>(t) / rate;
            const double bend = 1 + std::exp(-k * 6) * (1 - std::exp(-k * 60)) + 0.4 * (1 - std::exp(-k * 6));
            phase += 2 * kPi * s.frequency * bend * (1 + 0.06 * std::sin(2 * kPi * 14 * sec)) / rate;
            const double envelope = std::min(1.0, k * 80) * std::exp(-k * 4) * (1 - k);
            return 0.45 * envelope * (std::sin(phase) + 0.25 * std::sin(2 * phase));
        });
    }
    case SoundKind::Tone:
        break;
    }
    double phase = 0;
    return WriteMonoWAV(path, frames, [&](size_t t, size_t n) {
        const double k = static_cast<double>(t) / static_cast<double>(n);
        phase += 2 * kPi * s.frequency * (1 + s.sweep * k) / rate;
        const double envelope = std::min(1.0, k * 50) * (1 - k);
        return 0.4 * envelope * std::sin(phase);
    });
}

// Pitch and shape by what the sound is: buttons click, finds rise; bites crunch, headbutts and impacts
// knock, a worm's body forming slaps, the cannon booms, a bounce boings; the sounds that loop along the
// world (a line's water, the sun's roar, a jet's rush) are moving noise; the number in a name sets the
// pitch of its variant. Music is composed apart (Music.cpp).
Sound SoundFor(const std::string& name) {
    int variant = 0;
    for (char ch : name)
        if (ch >= '0' && ch <= '9') variant = variant * 10 + (ch - '0');
    auto has = [&](const char* s) { return name.find(s) != std::string::npos; };
    const double step = std::pow(2.0, (variant % 12) / 12.0);
    if (has("Bite")) return {300 * step, 0.14, -0.5, SoundKind::Knock};
    if (has("Headbutt")) return {110 * step, 0.22, -0.5, SoundKind::Knock};
    if (has("Body")) return {150 * step, 0.3, -0.4, SoundKind::Knock};
    if (has("CannonLaunch")) return {55, 0.8, -0.6, SoundKind::Knock};
    if (has("Bounce")) return {260, 0.45, 0, SoundKind::Spring};
    if (has("Button") || has("Menu")) return {900 * step, 0.06, 0};
    if (has("Find") || has("Restart")) return {520 * step, 0.35, 1.0};
    if (has("Line")) return {500, 4.0, 0, SoundKind::Ambient};
    if (has("SunLoop")) return {300, 4.0, 0, SoundKind::Ambient};
    if (has("Jet")) return {has("JetA") ? 900.0 : 1200.0, 1.0, 0, SoundKind::Ambient};
    // Impacts: a short falling knock, each material pair's list (A to D) in its own register.
    if (has("Impact")) return {(90 + 60 * (name[9] - 'A')) * step, 0.16, -0.5, SoundKind::Knock};
    return {330 * step, 0.25, -0.2};
}

const char* const kSounds[] = {
    "sndBounce",        "sndJetA",         "sndJetB",        "sndBite1",       "sndBite2",
    "sndBite3",         "sndBite4",        "sndBite5",       "sndBite6",       "sndLine",
    "sndButton1",       "sndButton2",      "sndButton3",     "sndHeadbutt1",   "sndHeadbutt2",
    "sndHeadbutt3",     "sndImpactA1",     "sndImpactA2",    "sndImpactA3",    "sndImpactB1",
    "sndImpactB2",      "sndImpactB3",     "sndImpactB4",    "sndImpactC1",    "sndImpactC2",
    "sndImpactC3",      "sndImpactC4",     "sndImpactC5",    "sndImpactC6",    "sndImpactD1",
    "sndImpactD2",      "sndImpactD3",     "sndImpactD4",    "sndImpactD5",    "sndImpactD6",
    "sndImpactD7",      "sndSunLoop",      "sndMenuOpen",    "sndMenuClose",   "sndCannonLaunch",
    "sndFind1",         "sndFind2",        "sndFind3",       "sndFind4",       "sndCannonMusic",
    "sndOverrideTrack", "sndBody1",        "sndBody2",       "sndBody3",       "sndBody4",
    "sndTrackEnd",      "sndRestart1",     "sndRestart2",    "sndRestart3",    "sndRestart4",
    "sndTrackLoop",     "sndTriggerTrack", "sndTrack0Part3", "sndTrack0Part2", "sndTrack0Part0",
    "sndTrack0Part1",   "sndTrack1Part3",  "sndTrack1Part2", "sndTrack1Part0", "sndTrack1Part1",
    "sndTrack2Part3",   "sndTrack2Part2",  "sndTrack2Part0", "sndTrack2Part1",
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--sheet")) {
        fprintf(stderr, "usage: artgen <output folder> [--sheet <png>]\n");
        return 2;
    }
    Canvas sheet(1024, 1024);
    sheet.Rect(0, 0, 1024, 1024, {60, 60, 80});
    int sx = 0, sy = 0, rowHeight = 0;
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out / "art", ec);
    std::filesystem::create_directories(out / "sound", ec);
    for (const Sprite& s : Catalogue())
        for (int f = 0; f < s.frames; ++f) {
            Canvas c(s.w, s.h);
            s.draw(c, f);
            if (sx + s.w > 1024) sx = 0, sy += rowHeight + 4, rowHeight = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    const uint8_t* p = &c.img.rgba[(static_cast<size_t>(y) * s.w + x) * 4];
                    sheet.Put(sx + x, sy + y, {p[0], p[1], p[2], p[3]});
                }
            sx += s.w + 4, rowHeight = std::max(rowHeight, s.h);
            const std::string path = (out / "art" / (s.name + "_" + std::to_string(f) + ".png")).string();
            if (!WritePNG(path, c.img)) {
                fprintf(stderr, "artgen: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    // The dirt tileset: two 32 x 32 tiles, plain dirt and dirt with grass on top.
    Canvas tiles(64, 32);
    tiles.Rect(0, 0, 64, 32, {110, 75, 45});
    tiles.Rect(32, 0, 64, 8, {80, 170, 60});
    for (int i = 0; i < 16; ++i)
        tiles.Circle(Hash(i) % 64, 8 + Hash(i + 7) % 24, 1.5, {85, 55, 30});
    if (!WritePNG((out / "art" / "tsDirt.png").string(), tiles.img)) return 1;
    for (const char* name : kSounds) {
        const std::string path = (out / "sound" / (std::string(name) + ".wav")).string();
        const std::vector<double> music = artgen::MusicFor(name);
        const bool written =
            music.empty() ? WriteWAV(path, SoundFor(name))
                          : WriteMonoWAV(path, music.size(), [&](size_t t, size_t) { return music[t]; });
        if (!written) {
            fprintf(stderr, "artgen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    if (argc == 4 && !WritePNG(argv[3], sheet.img)) return 1;
    return 0;
}

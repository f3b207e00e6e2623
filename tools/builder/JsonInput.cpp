// Reads a game description from JSON (the format is documented in tools/README.md).
#include "builder/GameData.h"
#include <cctype>
#include <cstring>
#include <fstream>
#include <json-c/json.h>
#include <sstream>

namespace kiln {

#include <climits>
#include <initializer_list>

namespace {
struct Reader {
    std::string folder;
    std::string error;

    bool Fail(const std::string& where, const std::string& what) {
        if (error.empty()) error = where + ": " + what;
        return false;
    }

    bool Uint(json_object* o, const char* key, uint64_t max, uint64_t& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_int)) return Fail(key, "expected a whole number");
        int64_t n = json_object_get_int64(v);
        if (n < 0 || static_cast<uint64_t>(n) > max) return Fail(key, "number out of range");
        out = static_cast<uint64_t>(n);
        return true;
    }
    template <typename T> bool UintField(json_object* o, const char* key, T& field, uint64_t max) {
        uint64_t v = field;
        if (!Uint(o, key, max, v)) return false;
        field = static_cast<T>(v);
        return true;
    }
    bool Text(json_object* o, const char* key, std::string& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_string)) return Fail(key, "expected text");
        out = json_object_get_string(v);
        return true;
    }
    bool Array(json_object* o, const char* key, json_object*& out) {
        out = nullptr;
        if (!json_object_object_get_ex(o, key, &out)) return true;
        if (!json_object_is_type(out, json_type_array)) return Fail(key, "expected a list");
        return true;
    }
    bool IndexList(json_object* o, const char* key, std::vector<uint32_t>& out) {
        json_object* a;
        if (!Array(o, key, a)) return false;
        if (!a) return true;
        for (size_t i = 0; i < json_object_array_length(a); ++i) {
            json_object* v = json_object_array_get_idx(a, i);
            if (!json_object_is_type(v, json_type_int) || json_object_get_int64(v) < 0 ||
                json_object_get_int64(v) > 0xFFFFFFFFll)
                return Fail(key, "expected whole numbers from 0");
            out.push_back(static_cast<uint32_t>(json_object_get_int64(v)));
        }
        return true;
    }
    bool TextList(json_object* o, const char* key, std::vector<std::string>& out) {
        json_object* a;
        if (!Array(o, key, a)) return false;
        if (!a) return true;
        for (size_t i = 0; i < json_object_array_length(a); ++i) {
            json_object* v = json_object_array_get_idx(a, i);
            if (!json_object_is_type(v, json_type_string)) return Fail(key, "expected a list of texts");
            out.push_back(json_object_get_string(v));
        }
        return true;
    }
    bool Uses(json_object* o, std::vector<Occurrence>& out) {
        json_object* a;
        if (!Array(o, "uses", a)) return false;
        if (!a) return true;
        for (size_t i = 0; i < json_object_array_length(a); ++i) {
            json_object* pair = json_object_array_get_idx(a, i);
            if (!json_object_is_type(pair, json_type_array) || json_object_array_length(pair) != 2)
                return Fail("uses", "each use is [code index, instruction word index]");
            int64_t c = json_object_get_int64(json_object_array_get_idx(pair, 0));
            int64_t wd = json_object_get_int64(json_object_array_get_idx(pair, 1));
            if (c < 0 || wd < 0 || c > 0xFFFFFFFFll || wd > 0xFFFFFFFFll)
                return Fail("uses", "negative index");
            out.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(wd)});
        }
        return true;
    }
    bool Int(json_object* o, const char* key, int32_t& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_int)) return Fail(key, "expected a whole number");
        int64_t n = json_object_get_int64(v);
        if (n < INT32_MIN || n > INT32_MAX) return Fail(key, "number out of range");
        out = static_cast<int32_t>(n);
        return true;
    }
    bool Flag(json_object* o, const char* key, bool& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_boolean)) return Fail(key, "expected true or false");
        out = json_object_get_boolean(v);
        return true;
    }
    // Two or four whole numbers.
    bool Ints(json_object* o, const char* key, std::initializer_list<int32_t*> out) {
        json_object* a;
        if (!Array(o, key, a)) return false;
        if (!a) return true;
        if (json_object_array_length(a) != out.size()) return Fail(key, "wrong number of values");
        size_t i = 0;
        for (int32_t* p : out) {
            json_object* v = json_object_array_get_idx(a, i++);
            if (!json_object_is_type(v, json_type_int)) return Fail(key, "expected whole numbers");
            *p = json_object_get_int(v);
        }
        return true;
    }
    // A sprite: {name, frames: [PNG files of one size], origin: [x, y], collision (0 box, 1 precise,
    // 2 rotated), separate_masks, bbox_mode (0 automatic, 1 full, 2 manual), bbox: [l, t, r, b],
    // tolerance (alpha 0-255), layout (-1, 0 legacy; 1-3 versioned), speed, speed_type,
    // nineslice: {left, top, right, bottom, enabled, tilemodes: [5]}, vector: a vector record file
    // drawn in place of frames}.
    bool Sprite(json_object* e, SpriteDesc& s, GraphicsDesc& graphics) {
        if (!json_object_is_type(e, json_type_object)) return Fail("sprites", "each entry is an object");
        std::vector<std::string> files;
        int32_t tolerance = 0;
        if (!Text(e, "name", s.name) || !TextList(e, "frames", files) ||
            !Ints(e, "origin", {&s.originX, &s.originY}) || !Int(e, "collision", s.collisionKind) ||
            !Flag(e, "separate_masks", s.separateMasks) || !Int(e, "bbox_mode", s.bboxMode) ||
            !Ints(e, "bbox", {&s.bboxLeft, &s.bboxTop, &s.bboxRight, &s.bboxBottom}) ||
            !Int(e, "tolerance", tolerance) || !Int(e, "layout", s.layout) ||
            !Int(e, "speed_type", s.speedType))
            return false;
        if (s.name.empty()) return Fail("sprites", "a sprite needs a name");
        if (s.layout < -1 || s.layout > 3) return Fail("layout", "expected -1 to 3");
        if (s.bboxMode < 0 || s.bboxMode > 2) return Fail("bbox_mode", "expected 0, 1 or 2");
        if (tolerance < 0 || tolerance > 255) return Fail("tolerance", "expected 0 to 255");
        s.alphaTolerance = static_cast<uint8_t>(tolerance);
        json_object* v;
        if (json_object_object_get_ex(e, "speed", &v))
            s.speed = static_cast<float>(json_object_get_double(v));
        if (json_object_object_get_ex(e, "nineslice", &v)) {
            NineSliceDesc& n = s.nineSlice;
            int32_t* m = n.tileModes;
            s.hasNineSlice = true;
            if (!Int(v, "left", n.left) || !Int(v, "top", n.top) || !Int(v, "right", n.right) ||
                !Int(v, "bottom", n.bottom) || !Flag(v, "enabled", n.enabled) ||
                !Ints(v, "tilemodes", {&m[0], &m[1], &m[2], &m[3], &m[4]}))
                return false;
            if (s.layout < 3) return Fail("nineslice", "needs layout 3");
        }
        std::string vector;
        if (!Text(e, "vector", vector)) return false;
        if (!vector.empty()) {
            if (!files.empty()) return Fail("vector", "a vector sprite has no frames");
            if (s.layout < 1) return Fail("vector", "needs layout 1 to 3");
            if (s.hasNineSlice) return Fail("vector", "a vector sprite has no nine-slice");
            if (!ReadFile(vector, s.vectorRecord)) return false;
            if (s.vectorRecord.empty()) return Fail(vector, "is empty");
            return true;
        }
        std::vector<std::vector<uint8_t>> frames;
        for (const std::string& f : files) {
            std::vector<uint8_t> bytes;
            if (!ReadFile(f, bytes)) return false;
            Image img;
            std::string message;
            if (!DecodePNGFile(folder + "/" + f, img, message)) return Fail(f, message);
            if (!frames.empty() && (img.width != s.width || img.height != s.height))
                return Fail(f, "frames differ in size");
            s.width = img.width, s.height = img.height;
            frames.push_back(std::move(img.rgba));
        }
        MakeMasks(s, frames);
        try {
            AddSpriteFrames(graphics, s, frames);
        } catch (const std::exception& ex) {
            return Fail("sprites", ex.what());
        }
        return true;
    }
    bool ReadFile(const std::string& name, std::vector<uint8_t>& out) {
        // Files named by a game folder stay inside it.
        if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos)
            return Fail(name, "file names are relative to the game folder and stay inside it");
        std::ifstream f(folder + "/" + name, std::ios::binary);
        if (!f) return Fail(name, "cannot be read");
        out.assign(std::istreambuf_iterator<char>(f), {});
        return true;
    }
    // {name, file, kind, gain, group}: a WAV or Ogg Vorbis file of the game folder. The kind is
    // "wav", "ogg" (decoded while it plays), "ogg_decoded" (decoded at load) or "stream" (played
    // from its own file beside the data file); by default it follows the file's extension.
    bool Sound(json_object* e, GameDescription& g) {
        SoundDesc s;
        std::string file, kind;
        json_object* v;
        if (!json_object_is_type(e, json_type_object) || !Text(e, "name", s.name) || !Text(e, "file", file) ||
            !Text(e, "kind", kind) || !UintField(e, "group", s.group, 0xFFFFu))
            return Fail("sounds", "each entry is {name, file, kind, gain, group}");
        if (s.name.empty() || file.empty()) return Fail("sounds", "a sound needs a name and a file");
        if (json_object_object_get_ex(e, "gain", &v)) {
            if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double))
                return Fail("gain", "expected a number");
            s.gain = static_cast<float>(json_object_get_double(v));
        }
        const std::string ext = file.size() >= 4 ? file.substr(file.size() - 4) : "";
        const bool ogg = ext == ".ogg" || ext == ".OGG";
        if (!ogg && ext != ".wav" && ext != ".WAV") return Fail(file, "sounds are .wav or .ogg files");
        if (kind.empty()) kind = ogg ? "ogg" : "wav";
        if (kind == "wav" && !ogg)
            s.loadKind = 0;
        else if (kind == "ogg" && ogg)
            s.loadKind = 102;
        else if (kind == "ogg_decoded" && ogg)
            s.loadKind = 103;
        else if (kind == "stream" && ogg)
            s.loadKind = 100;
        else
            return Fail(file, "kind must be wav (a .wav file), or ogg, ogg_decoded or stream (a .ogg file)");
        if (s.loadKind == 100) {
            std::vector<uint8_t> check;
            if (!ReadFile(file, check)) return false; // it must exist; zpbuild copies it beside the data file
            s.file = file;
        } else if (!ReadFile(file, s.data)) {
            return false;
        }
        g.sounds.push_back(std::move(s));
        return true;
    }

    // {name, file, size, bold, italic, first, last, display_name, sdf_spread}: rendered now from a
    // font file of the game folder.
    bool Font(json_object* e, GameDescription& g) {
        FontDesc f;
        std::string file;
        json_object* v;
        if (!json_object_is_type(e, json_type_object) || !Text(e, "name", f.name) || !Text(e, "file", file) ||
            !Text(e, "display_name", f.displayName) || !UintField(e, "first", f.first, 0xFFFFu) ||
            !UintField(e, "last", f.last, 0xFFFFu))
            return Fail(
                "fonts",
                "each entry is {name, file, size, bold, italic, first, last, display_name, sdf_spread}");
        if (f.name.empty() || file.empty()) return Fail("fonts", "a font needs a name and a file");
        if (json_object_object_get_ex(e, "size", &v)) f.size = static_cast<float>(json_object_get_double(v));
        if (json_object_object_get_ex(e, "bold", &v)) f.bold = json_object_get_boolean(v);
        if (json_object_object_get_ex(e, "italic", &v)) f.italic = json_object_get_boolean(v);
        if (json_object_object_get_ex(e, "sdf_spread", &v)) f.sdfSpread = json_object_get_int(v);
        if (!(f.size > 0.0f && f.size <= 512.0f))
            return Fail(f.name, "size is a number of points from 0 to 512");
        // The older font entry has no spread: the runner would draw the distance field as coverage.
        if (f.sdfSpread > 0 && g.version < 17)
            return Fail(f.name, "sdf_spread needs format version 17 or later (\"version\": 17 in game.json)");
        std::vector<uint8_t> bytes;
        std::string message;
        if (!ReadFile(file, bytes)) return false;
        if (!RenderFont(bytes, f, message)) return Fail(file, message.c_str());
        g.fonts.push_back(std::move(f));
        return true;
    }

    // Numbers of a list, each a JSON number.
    bool Floats(json_object* a, std::vector<float>& out) {
        for (size_t i = 0; i < json_object_array_length(a); ++i) {
            json_object* v = json_object_array_get_idx(a, i);
            if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double))
                return false;
            out.push_back(static_cast<float>(json_object_get_double(v)));
        }
        return true;
    }

    // {name, channels: [{name, type, iterations, points: [[x, value] or [x, value, in x, in y, out x,
    // out y]]}]}.
    bool Curve(json_object* e, GameDescription& g) {
        CurveDesc c;
        json_object* channels;
        if (!json_object_is_type(e, json_type_object) || !Text(e, "name", c.name) ||
            !Array(e, "channels", channels))
            return Fail("curves", "each entry is {name, channels}");
        for (size_t i = 0; channels && i < json_object_array_length(channels); ++i) {
            json_object* ce = json_object_array_get_idx(channels, i);
            CurveChannelDesc ch;
            json_object* points;
            if (!json_object_is_type(ce, json_type_object) || !Text(ce, "name", ch.name) ||
                !Int(ce, "type", ch.type) || !Int(ce, "iterations", ch.iterations) ||
                !Array(ce, "points", points))
                return Fail("curves", "each channel is {name, type, iterations, points}");
            for (size_t k = 0; points && k < json_object_array_length(points); ++k) {
                json_object* pe = json_object_array_get_idx(points, k);
                std::vector<float> f;
                if (!json_object_is_type(pe, json_type_array) || !Floats(pe, f) ||
                    (f.size() != 2 && f.size() != 6))
                    return Fail("curves", "each point is [x, value] or [x, value, in x, in y, out x, out y]");
                f.resize(6, 0.0f);
                ch.points.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
            }
            c.channels.push_back(std::move(ch));
        }
        g.curves.push_back(std::move(c));
        return true;
    }

    bool Float(json_object* o, const char* key, float& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double))
            return Fail(key, "expected a number");
        out = static_cast<float>(json_object_get_double(v));
        return true;
    }
    bool Colour(json_object* o, const char* key, uint32_t& out) {
        uint64_t v = out;
        if (!Uint(o, key, 0xFFFFFFFFu, v)) return false;
        out = static_cast<uint32_t>(v);
        return true;
    }

    // An emitter asset with its particle type; every key is optional ({} is a default emitter,
    // null an empty slot). Type floats use their setting names ("speed_min", "grav_dir", ...).
    bool ParticleEmitter(json_object* e, GameDescription& g) {
        ParticleEmitterDesc d;
        if (!e) {
            d.present = false;
            g.particleEmitters.push_back(d);
            return true;
        }
        if (!json_object_is_type(e, json_type_object))
            return Fail("particle_emitters", "each entry is an object");
        bool ok = Text(e, "name", d.name) && Flag(e, "enabled", d.enabled) && Int(e, "mode", d.mode) &&
                  Float(e, "number", d.number) && Flag(e, "relative", d.relative) &&
                  Float(e, "delay_min", d.delayMin) && Float(e, "delay_max", d.delayMax) &&
                  Int(e, "delay_unit", d.delayUnit) && Float(e, "interval_min", d.intervalMin) &&
                  Float(e, "interval_max", d.intervalMax) && Int(e, "interval_unit", d.intervalUnit) &&
                  Int(e, "distribution", d.distribution) && Int(e, "region_shape", d.shape) &&
                  Float(e, "x", d.centreX) && Float(e, "y", d.centreY) && Float(e, "width", d.width) &&
                  Float(e, "height", d.height) && Int(e, "sprite", d.sprite) &&
                  Int(e, "shape", d.particleShape) && Float(e, "frame", d.frame) &&
                  Flag(e, "animate", d.animate) && Flag(e, "stretch", d.stretch) &&
                  Flag(e, "random", d.random) && Colour(e, "color1", d.colour[0]) &&
                  Colour(e, "color2", d.colour[1]) && Colour(e, "color3", d.colour[2]) &&
                  Flag(e, "additive", d.additive) && Float(e, "life_min", d.lifeMin) &&
                  Float(e, "life_max", d.lifeMax) && Flag(e, "ang_relative", d.angRelative) &&
                  Int(e, "death_type", d.deathType) && Int(e, "death_number", d.deathNumber) &&
                  Int(e, "step_type", d.stepType) && Int(e, "step_number", d.stepNumber);
        for (int k = 0; ok && k < 24; ++k)
            ok = Float(e, kParticleTypeFloatNames[k], d.floats[k]);
        if (!ok) return false;
        g.particleEmitters.push_back(std::move(d));
        return true;
    }

    // {name, x, y, draw_order, global_space, emitters: [emitter asset indices]}.
    bool ParticleSystem(json_object* e, GameDescription& g) {
        ParticleSystemDesc d;
        json_object* list;
        if (!json_object_is_type(e, json_type_object) || !Text(e, "name", d.name) ||
            !Int(e, "x", d.xorigin) || !Int(e, "y", d.yorigin) || !Int(e, "draw_order", d.drawOrder) ||
            !Flag(e, "global_space", d.globalSpace) || !Array(e, "emitters", list))
            return Fail("particle_systems", "each entry is {name, x, y, draw_order, global_space, emitters}");
        for (size_t k = 0; list && k < json_object_array_length(list); ++k) {
            json_object* v = json_object_array_get_idx(list, k);
            if (!json_object_is_type(v, json_type_int))
                return Fail("particle_systems", "emitters are whole numbers");
            d.emitters.push_back(static_cast<int32_t>(json_object_get_int64(v)));
        }
        g.particleSystems.push_back(std::move(d));
        return true;
    }

    // {type, index, tags: [texts]}.
    bool Tags(json_object* e, GameDescription& g) {
        AssetTagsDesc t;
        if (!json_object_is_type(e, json_type_object) || !Int(e, "type", t.type) ||
            !Int(e, "index", t.index) || !TextList(e, "tags", t.tags))
            return Fail("tags", "each entry is {type, index, tags}");
        if (t.type < 0 || t.type > 13 || t.index < 0 || t.index > 0xFFFFFF)
            return Fail("tags", "type is 0 to 13 and index 0 to 16777215");
        g.tags.push_back(std::move(t));
        return true;
    }

    // {label, name, version, files: [{file, init, final, functions: [{name, external, id, result,
    // args: [types]}]}], options: [{name, value, type}]}.
    bool Extension(json_object* e, GameDescription& g) {
        ExtensionPackageDesc pkg;
        json_object *files, *options;
        if (!json_object_is_type(e, json_type_object) || !Text(e, "label", pkg.label) ||
            !Text(e, "name", pkg.name) || !Text(e, "version", pkg.version) || !Array(e, "files", files) ||
            !Array(e, "options", options))
            return Fail("extensions", "each entry is {label, name, version, files, options}");
        if (pkg.label.empty()) pkg.label = pkg.name;
        for (size_t i = 0; files && i < json_object_array_length(files); ++i) {
            json_object* fe = json_object_array_get_idx(files, i);
            ExtensionFileDesc file;
            json_object* fns;
            if (!json_object_is_type(fe, json_type_object) || !Text(fe, "file", file.fileName) ||
                !Text(fe, "init", file.initName) || !Text(fe, "final", file.finalName) ||
                !Array(fe, "functions", fns))
                return Fail("extensions", "each file is {file, init, final, functions}");
            for (size_t k = 0; fns && k < json_object_array_length(fns); ++k) {
                json_object* ne = json_object_array_get_idx(fns, k);
                ExtensionFunctionDesc fn;
                if (!json_object_is_type(ne, json_type_object) || !Text(ne, "name", fn.name) ||
                    !Text(ne, "external", fn.externalName) || !UintField(ne, "id", fn.id, 0x7FFFFFFF) ||
                    !UintField(ne, "result", fn.resultType, 2) || !IndexList(ne, "args", fn.argTypes))
                    return Fail("extensions", "each function is {name, external, id, result, args}");
                if (fn.argTypes.size() > 16)
                    return Fail("extensions", "a function takes at most 16 arguments");
                file.functions.push_back(std::move(fn));
            }
            pkg.files.push_back(std::move(file));
        }
        for (size_t i = 0; options && i < json_object_array_length(options); ++i) {
            json_object* oe = json_object_array_get_idx(options, i);
            ExtensionOptionDesc o;
            if (!json_object_is_type(oe, json_type_object) || !Text(oe, "name", o.name) ||
                !Text(oe, "value", o.value) || !UintField(oe, "type", o.type, 2))
                return Fail("extensions", "each option is {name, value, type}");
            pkg.options.push_back(std::move(o));
        }
        g.extensions.push_back(std::move(pkg));
        return true;
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    bool Bool(json_object* o, const char* key, bool& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_boolean)) return Fail(key, "expected true or false");
        out = json_object_get_boolean(v);
        return true;
    }
    bool Png(const std::string& name, Image& out) {
        std::vector<uint8_t> unused;
        if (!ReadFile(name, unused)) return false; // the folder rule and a readable file
        std::string message;
        if (!DecodePNGFile(folder + "/" + name, out, message)) return Fail(name, message);
        return true;
    }
    bool SourceText(const std::string& name, std::string& out) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(name, bytes)) return false;
        out.assign(bytes.begin(), bytes.end());
        return true;
    }

    // "textures": pages (their pixels a PNG file or the images placed on them), page entries,
    // texture groups and embedded image names; "shaders": GLSL sources.
    bool Graphics(json_object* root, GraphicsDesc& gr) {
        json_object* t;
        std::vector<Image> pixels;
        std::vector<std::string> formats;
        if (json_object_object_get_ex(root, "textures", &t)) {
            if (!json_object_is_type(t, json_type_object)) return Fail("textures", "expected an object");
            json_object* a;
            if (!Array(t, "pages", a)) return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                TexturePage p;
                Image img;
                std::string file, format = "png";
                bool scalable = false;
                if (!json_object_is_type(e, json_type_object) || !Text(e, "file", file) ||
                    !Text(e, "format", format) || !UintField(e, "width", p.width, 16384) ||
                    !UintField(e, "height", p.height, 16384) || !UintField(e, "mips", p.mips, 16) ||
                    !UintField(e, "file_number", p.fileNumber, 0xFFFFFFFFu) ||
                    !Bool(e, "scalable", scalable) || !Bool(e, "external", p.external))
                    return Fail(
                        "pages",
                        "each page is {file | width, height, format, scalable, mips, external, file_number}");
                if (!file.empty() && !Png(file, img)) return false;
                if (file.empty()) {
                    img.width = static_cast<int32_t>(p.width);
                    img.height = static_cast<int32_t>(p.height);
                    img.rgba.assign(static_cast<size_t>(p.width) * p.height * 4, 0);
                }
                p.width = static_cast<uint32_t>(img.width);
                p.height = static_cast<uint32_t>(img.height);
                p.flags = scalable ? 1 : 0;
                gr.pages.push_back(p);
                pixels.push_back(std::move(img));
                formats.push_back(format);
            }
            if (!Array(t, "entries", a)) return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                uint32_t page = 0;
                int32_t x = 0, y = 0;
                bool trim = false, half = false;
                std::string image;
                if (!json_object_is_type(e, json_type_object) || !UintField(e, "page", page, 0x7FFF) ||
                    !Text(e, "image", image) || !Int(e, "x", x) || !Int(e, "y", y) ||
                    !Bool(e, "trim", trim) || !Bool(e, "half", half) || image.empty())
                    return Fail("entries", "each entry is {page, image, x, y, trim, half}");
                if (page >= gr.pages.size()) return Fail("entries", "page out of range");
                Image img;
                if (!Png(image, img)) return false;
                try {
                    AddPageEntry(gr, page, x, y, img, trim, half, pixels[page]);
                } catch (const std::exception& ex) {
                    return Fail(image, ex.what());
                }
            }
            for (size_t i = 0; i < gr.pages.size(); ++i) {
                if (gr.pages[i].external) continue;
                const std::string& f = formats[i];
                if (f == "png")
                    gr.pages[i].data = EncodePNG(pixels[i]);
                else if (f == "qoif")
                    gr.pages[i].data = EncodeQOIF(pixels[i], false);
                else if (f == "qoif-bz2")
                    gr.pages[i].data = EncodeQOIF(pixels[i], true);
                else if (f == "raw")
                    gr.pages[i].data = EncodeRAW(pixels[i], false);
                else if (f == "raw16")
                    gr.pages[i].data = EncodeRAW(pixels[i], true);
                else if (f == "dds")
                    gr.pages[i].data = EncodeDDS(pixels[i]);
                else
                    return Fail("pages", "format is png, qoif, qoif-bz2, raw, raw16 or dds");
            }
            if (!Array(t, "groups", a)) return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                TextureGroupDesc d;
                if (!json_object_is_type(e, json_type_object) || !Text(e, "name", d.name) ||
                    !Text(e, "directory", d.directory) || !Text(e, "extension", d.extension) ||
                    !Int(e, "load_type", d.loadType) || !IndexList(e, "pages", d.pages) ||
                    !IndexList(e, "sprites", d.sprites) || !IndexList(e, "fonts", d.fonts) ||
                    !IndexList(e, "tilesets", d.tilesets))
                    return Fail("groups", "each group is {name, directory, extension, load_type, pages, "
                                          "sprites, fonts, tilesets}");
                gr.groups.push_back(std::move(d));
            }
            if (!Array(t, "embedded", a)) return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                EmbeddedImageDesc d;
                if (!json_object_is_type(e, json_type_object) || !Text(e, "name", d.name) ||
                    !UintField(e, "entry", d.entry, 0xFFFFFFFFu))
                    return Fail("embedded", "each embedded image is {name, entry}");
                gr.embedded.push_back(std::move(d));
            }
            gr.writeEmbedded = a != nullptr;
        }
        json_object* a;
        if (!Array(root, "shaders", a)) return false;
        gr.writeShaders = a != nullptr;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            ShaderAsset sh;
            std::string vs, ps;
            if (!json_object_is_type(e, json_type_object) || !Text(e, "name", sh.name) ||
                !Text(e, "vertex", vs) || !Text(e, "fragment", ps) ||
                !UintField(e, "kind", sh.kind, 0x7FFFFFFF) || vs.empty() || ps.empty())
                return Fail("shaders", "each shader is {name, vertex, fragment, kind}");
            if (!SourceText(vs, sh.vertexSource) || !SourceText(ps, sh.pixelSource)) return false;
            gr.shaders.push_back(std::move(sh));
        }
        return true;
    }

    bool Parse(json_object* root, GameDescription& g) {
        if (!json_object_is_type(root, json_type_object)) return Fail("game", "expected an object");
        json_object* v;
        if (!Text(root, "name", g.name) || !Text(root, "config", g.config)) return false;
        if (!UintField(root, "version", g.version, 255) || !UintField(root, "first_byte", g.firstByte, 255) ||
            !UintField(root, "game_id", g.gameId, 0xFFFFFFFFu) ||
            !UintField(root, "last_instance_id", g.lastInstanceId, 0xFFFFFFFFu) ||
            !UintField(root, "last_tile_id", g.lastTileId, 0xFFFFFFFFu) ||
            !UintField(root, "option_flags", g.optionFlags, 0xFFFFFFFFu))
            return false;
        if (json_object_object_get_ex(root, "window", &v)) {
            if (!UintField(v, "width", g.width, 0xFFFFFFFFu) ||
                !UintField(v, "height", g.height, 0xFFFFFFFFu))
                return false;
        }
        if (json_object_object_get_ex(root, "speed", &v)) {
            if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double))
                return Fail("speed", "expected a number");
            g.speed = static_cast<float>(json_object_get_double(v));
        }
        if (!IndexList(root, "rooms", g.roomOrder) || !IndexList(root, "global_scripts", g.globalScripts) ||
            !IndexList(root, "game_end_scripts", g.gameEndScripts) ||
            !TextList(root, "features", g.features) || !TextList(root, "strings", g.strings))
            return false;

        json_object* a;
        if (!Array(root, "code", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            CodeUnit c;
            if (json_object_is_type(e, json_type_string)) {
                c.name = json_object_get_string(e);
            } else if (json_object_is_type(e, json_type_object)) {
                std::vector<uint32_t> words;
                if (!Text(e, "name", c.name) || !IndexList(e, "bytecode", words) ||
                    !UintField(e, "locals", c.locals, 0xFFFF) || !UintField(e, "args", c.args, 0xFFFF))
                    return false;
                c.bytecode = std::move(words);
            } else {
                return Fail("code", "each entry is a name or an object");
            }
            if (c.name.empty()) return Fail("code", "a code unit needs a name");
            g.code.push_back(std::move(c));
        }

        if (!Array(root, "functions", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            FunctionRef f;
            if (!json_object_is_type(e, json_type_object) || !Text(e, "name", f.name) || !Uses(e, f.uses))
                return Fail("functions", "each entry is {name, uses}");
            g.functions.push_back(std::move(f));
        }

        if (json_object_object_get_ex(root, "variables", &v)) {
            if (!UintField(v, "globals", g.globalVariables, 0xFFFFFFFFu) ||
                !UintField(v, "instances", g.instanceVariables, 0xFFFFFFFFu) ||
                !UintField(v, "max_locals", g.maxLocals, 0xFFFFFFFFu) || !Array(v, "list", a))
                return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                VariableRef r;
                json_object* n;
                if (!json_object_is_type(e, json_type_object) || !Text(e, "name", r.name) || !Uses(e, r.uses))
                    return Fail("variables", "each entry is {name, kind, id, uses}");
                if (json_object_object_get_ex(e, "kind", &n)) r.kind = json_object_get_int(n);
                if (json_object_object_get_ex(e, "id", &n)) r.id = json_object_get_int(n);
                g.variables.push_back(std::move(r));
            }
        }

        if (json_object_object_get_ex(root, "options", &v)) {
            OptionsDesc& o = g.options;
            o.write = true;
            json_object* c;
            if (!json_object_is_type(v, json_type_object) || !UintField(v, "flags", o.flags, 0xFFFFFFFFu) ||
                !UintField(v, "window_colour", o.windowColour, 0xFFFFFFFFu))
                return Fail("options", "expected {flags, window_colour, constants}");
            if (json_object_object_get_ex(v, "constants", &c)) {
                if (!json_object_is_type(c, json_type_object))
                    return Fail("options", "constants is an object of texts");
                json_object_object_foreach(c, key, value) {
                    if (!json_object_is_type(value, json_type_string))
                        return Fail("options", "each constant's value is a text");
                    o.constants.emplace_back(key, json_object_get_string(value));
                }
            }
        }
        if (!TextList(root, "audio_groups", g.audioGroups) || !Array(root, "sounds", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!Sound(json_object_array_get_idx(a, i), g)) return false;
        const size_t groups = AudioGroupNames(g).size();
        for (const SoundDesc& s : g.sounds)
            if (s.group >= groups) return Fail(s.name, "its group is not in audio_groups");

        if (!Graphics(root, g.graphics)) return false;
        if (!Array(root, "fonts", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!Font(json_object_array_get_idx(a, i), g)) return false;
        // A game with fonts carries the shaders distance-field fonts are drawn through (run-time
        // fonts can turn distance fields on too).
        if (!g.fonts.empty()) AddSDFShaders(g.graphics);
        if (!Array(root, "sprites", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            SpriteDesc sprite;
            if (!Sprite(json_object_array_get_idx(a, i), sprite, g.graphics)) return false;
            g.sprites.push_back(std::move(sprite));
        }

        if (!Array(root, "curves", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!Curve(json_object_array_get_idx(a, i), g)) return false;
        if (!Array(root, "tags", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!Tags(json_object_array_get_idx(a, i), g)) return false;

        if (!Array(root, "extensions", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!Extension(json_object_array_get_idx(a, i), g)) return false;

        if (!Array(root, "particle_emitters", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!ParticleEmitter(json_object_array_get_idx(a, i), g)) return false;
        if (!Array(root, "particle_systems", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!ParticleSystem(json_object_array_get_idx(a, i), g)) return false;

        if (!Array(root, "effects", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            json_object* d;
            EffectDescriptionDesc fx;
            if (!json_object_is_type(e, json_type_object) || !Text(e, "name", fx.name) ||
                !json_object_object_get_ex(e, "description", &d))
                return Fail("effects", "each entry is {name, description}");
            fx.json = json_object_is_type(d, json_type_string)
                          ? json_object_get_string(d)
                          : json_object_to_json_string_ext(d, JSON_C_TO_STRING_PLAIN);
            g.effects.push_back(std::move(fx));
        }

        if (!Array(root, "chunks", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            RawChunk c;
            std::string file, hex;
            if (!json_object_is_type(e, json_type_object) || !Text(e, "tag", c.tag) ||
                !Text(e, "file", file) || !Text(e, "hex", hex))
                return Fail("chunks", "each entry is {tag, file} or {tag, hex}");
            if (c.tag.size() != 4) return Fail("chunks", "a tag has four characters");
            if (!file.empty() && !ReadFile(file, c.bytes)) return false;
            for (size_t k = 0; k + 1 < hex.size(); k += 2) {
                int hi = HexDigit(hex[k]), lo = HexDigit(hex[k + 1]);
                if (hi < 0 || lo < 0) return Fail("chunks", "hex holds pairs of hexadecimal digits");
                c.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            }
            if (hex.size() % 2) return Fail("chunks", "hex holds pairs of hexadecimal digits");
            g.chunks.push_back(std::move(c));
        }
        return true;
    }
};
} // namespace

bool ParseGameDescription(const std::string& json, const std::string& folder, GameDescription& game,
                          std::string& error) {
    json_tokener* tok = json_tokener_new();
    json_object* root = json_tokener_parse_ex(tok, json.c_str(), static_cast<int>(json.size()) + 1);
    json_tokener_error jerr = json_tokener_get_error(tok);
    json_tokener_free(tok);
    if (!root || jerr != json_tokener_success) {
        error = std::string("game.json: ") + json_tokener_error_desc(jerr);
        if (root) json_object_put(root);
        return false;
    }
    Reader r{folder, {}};
    bool ok = r.Parse(root, game);
    json_object_put(root);
    if (!ok) error = "game.json: " + r.error;
    return ok;
}

bool LoadGameDescription(const std::string& folder, GameDescription& game, std::string& error) {
    std::ifstream f(folder + "/game.json");
    if (!f) {
        error = folder + "/game.json cannot be read";
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseGameDescription(ss.str(), folder, game, error);
}

} // namespace kiln

// Loading a room template's layers from its ROOM record: the layer list, each layer record with its
// effect properties, and the elements of each layer type. Everything is read through the bounds-
// checked reader; names and tilemap cell streams stay in the data image.
#include <cstdlib>
#include <cstring>
#include "Files/Code/Code_Convert.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Tilemap/Tilemap_Element.h"

namespace {

// Layer types as the data file numbers them.
enum FileLayerType {
    // These number layers, not elements, so they must not be mixed with LayerElementType: a
    // tilemap layer is 4 here, while the element it holds is type 5. A layer whose type has no
    // entry here still loads, with no elements.
    kFileBackground = 1,
    kFileInstances = 2,
    kFileAssets = 3,
    kFileTilemap = 4,
    kFileEffect = 6
};

// A text of the image, or null for offset 0; false when a non-zero offset names no text.
bool OptionalText(FormReader& r, uint32_t at, const char* what, const char** out) {
    *out = nullptr;
    // Offset 0 is a success with a null text, so callers have to test the result for failure and
    // the pointer for absence separately.
    if (!at) return true;
    *out = r.Text(at, what);
    return *out != nullptr;
}

// Splits a packed colour: the low 24 bits are the blend, the top byte is the alpha scaled to 0..1.
// 0x80FFFFFF gives blend 0xFFFFFF and alpha 128/255, about 0.502.
void SetColour(uint32_t colour, uint32_t* blend, float* alpha) {
    *blend = colour & 0xFFFFFF;
    *alpha = static_cast<float>(colour >> 24) / 255.0f;
}

// Keeps the bit pattern, not the numeric value: 1.0f becomes 0x3F800000. Effect parameters hold
// their floats as such words, and memcpy reads the bits without breaking the aliasing rules.
uint32_t FloatBits(float f) {
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// "#" and hexadecimal digits, read as an unsigned 32-bit number: four channels of 0..1 from the
// low byte up. Anything else gives four zeros.
void ColourValues(const char* text, uint32_t out[4]) {
    uint32_t v = 0;
    if (text && text[0] == '#') {
        for (const char* p = text + 1; *p; ++p) {
            char c = *p;
            uint32_t d = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                                : 16u;
            // The first character that is no hexadecimal digit ends the number, and the digits
            // before it still count: "#FFz" reads as 0xFF.
            if (d == 16) break;
            // Digits beyond the eighth push the earliest ones out of the top, so the last eight
            // decide the value.
            v = (v << 4) | d;
        }
    }
    // The lowest byte comes out first, so "#FF8000FF" gives 1, 0, about 0.502 and 1, each stored
    // as float bits.
    for (int k = 0; k < 4; ++k)
        out[k] = FloatBits(static_cast<float>((v >> (8 * k)) & 0xFF) / 255.0f);
}

// The effect of a layer record: its properties grouped into parameters. Consecutive properties of
// one name make one parameter (its kind from the first); properties that name editor image files
// are left out. A name met again after another parameter starts a parameter of its own, so the
// parameter count is always the number of groups built.
bool LoadEffect(FormReader& r, uint32_t typeAt, uint64_t props, int32_t count, LayerEffectInfo* info) {
    const char* type = r.Text(typeAt, "layer effect type");
    if (!type) return false;
    info->type = type;
    uint32_t lastName = 0;
    LayerEffectParam* param = nullptr;
    for (int32_t k = 0; k < count; ++k) {
        // A property takes 12 bytes: kind, name offset, value offset. The index is widened before
        // the multiplication so that the position is computed in 64 bits.
        uint64_t at = props + 12ull * static_cast<uint64_t>(k);
        int32_t kind = r.S32(at, "layer effect property");
        uint32_t nameAt = r.U32(at + 4, "layer effect property");
        uint32_t valueAt = r.U32(at + 8, "layer effect property");
        const char *name, *value;
        if (!r.ok() || !OptionalText(r, nameAt, "layer effect property name", &name) ||
            !OptionalText(r, valueAt, "layer effect property value", &value))
            return false;
        // Properties skipped here and on the next line leave lastName alone, so one standing
        // between two properties of the same name does not split their group.
        if (kind < 0 || kind > 2) continue; // a property type this runner does not know
        if (value && (strstr(value, ".png") || strstr(value, ".jpg"))) continue;
        // Names are compared by offset, not by text. The test for a null param is needed as well,
        // because a first property with name offset 0 would equal the initial lastName and find no
        // parameter to join.
        if (!param || nameAt != lastName) {
            info->params.emplace_back();
            param = &info->params.back();
            param->name = name ? name : "";
            // The first property fixes where the group's values go: kind 2 makes a parameter that
            // collects texts, kinds 0 and 1 make one that collects words.
            param->kind = kind == 2 ? 4 : 1;
            lastName = nameAt;
        }
        if (param->kind == 4) {
            // A number or colour that follows in a text group is dropped. In the other direction,
            // a text in a word group matches neither branch below and is dropped too.
            if (kind == 2) param->texts.emplace_back(value ? value : "");
            continue;
        }
        if (kind == 0) {
            double d = 0;
            // A missing or unreadable number still adds a word, 0, so that the values after it
            // keep their positions.
            if (!value || !ParseNumberText(value, &d)) d = 0;
            param->words.push_back(FloatBits(static_cast<float>(d)));
        } else if (kind == 1) {
            uint32_t c[4];
            ColourValues(value, c);
            // A colour takes four words where a number takes one, so a group of one number and one
            // colour holds five.
            param->words.insert(param->words.end(), c, c + 4);
        }
    }
    return true;
}

// Every element gets the next id and is inserted at its zone's front: a later element stands before
// an earlier one of its zone.
void AddLoaded(CRoom* room, CLayer* layer, CLayerElement* e) {
    e->id = Layer_NextElementId();
    // The last argument picks the zone: Layer_AddInstance passes true there for deactivated
    // instances, and loaded elements go in as active ones.
    Layer_InsertElement(room, layer, e, false);
}

bool LoadBackground(CRoom* room, CLayer* layer, FormReader& r, uint64_t at) {
    // One check covers all ten 4-byte fields, and it comes before the element is made, so a record
    // that is cut short leaves nothing behind.
    const uint8_t* p = r.Span(at, 40, "background layer");
    if (!p) return false;
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLayerElementType_Background));
    LayerBackgroundData* b = e->background;
    b->visible = r.U32(at, "background layer") != 0;
    b->foreground = r.U32(at + 4, "background layer") != 0;
    b->sprite = r.S32(at + 8, "background layer");
    b->htiled = r.U32(at + 12, "background layer") != 0;
    b->vtiled = r.U32(at + 16, "background layer") != 0;
    b->stretch = r.U32(at + 20, "background layer") != 0;
    SetColour(r.U32(at + 24, "background layer"), &b->blend, &b->alpha);
    b->imageIndex = r.F32(at + 28, "background layer");
    b->imageSpeed = r.F32(at + 32, "background layer");
    b->speedType = r.S32(at + 36, "background layer");
    // The record stores no scale, and no name either: the element takes the name of its layer.
    b->xscale = b->yscale = 1;
    LayerElement_SetName(e, layer->name);
    AddLoaded(room, layer, e);
    return true;
}

bool LoadInstances(CRoom* room, CLayer* layer, FormReader& r, uint64_t at) {
    int32_t n = r.S32(at, "instance layer");
    if (!r.ok()) return false;
    // An empty list is valid and leaves the layer without elements.
    if (n <= 0) return true;
    const uint8_t* ids = r.Span(at + 4, 4ull * static_cast<uint64_t>(n), "instance layer ids");
    if (!ids) return false;
    for (int32_t k = 0; k < n; ++k) {
        auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
        // Only the id is known at this point. CRoom::StartLayerElements later binds the element to
        // its instance, or destroys it when no instance with that id exists. memcpy is used
        // because the ids in the image need not be aligned.
        memcpy(&e->instanceId, ids + 4 * k, 4);
        AddLoaded(room, layer, e);
    }
    return true;
}

// An asset list: s32 count, then that many record offsets (none 0), each record `size` bytes.
template <class Read>
bool LoadAssetList(FormReader& r, uint32_t list, uint64_t size, const char* what, Read read) {
    if (!list) return true;
    int32_t n = r.S32(list, what);
    if (!r.ok()) return false;
    if (n <= 0) return true;
    // The whole offset table is checked before the loop reads from it. The ull constants keep the
    // sums in 64 bits, so a list offset close to 4 GB cannot wrap round.
    if (!r.Contains(list + 4ull, 4ull * static_cast<uint64_t>(n))) {
        r.Fail("%s: %d records run past the data file", what, n);
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        uint32_t at = r.U32(list + 4ull + 4ull * static_cast<uint64_t>(k), what);
        if (!at || !r.Span(at, size, what)) {
            // A failed Span has already set the reader's error; this message is for offset 0,
            // which the reader never saw.
            if (r.ok()) r.Fail("%s: record %d is missing", what, k);
            return false;
        }
        if (!read(at)) return false;
    }
    return true;
}

// Position, scale, colour of a sprite, sequence or particle-system record.
bool ReadPlaced(FormReader& r, uint64_t at, CLayerPlacedElement* e, const char* what) {
    // The word at offset 4, the asset's index, is left to the caller, and so is the angle, which
    // sits at 40 in sprite and sequence records but at 28 in particle records.
    const char* name;
    if (!OptionalText(r, r.U32(at, what), what, &name)) return false;
    LayerElement_SetName(e, name);
    e->x = static_cast<float>(r.S32(at + 8, what));
    e->y = static_cast<float>(r.S32(at + 12, what));
    e->xscale = r.F32(at + 16, what);
    e->yscale = r.F32(at + 20, what);
    SetColour(r.U32(at + 24, what), &e->blend, &e->alpha);
    return r.ok();
}

bool LoadAssets(CRoom* room, CLayer* layer, FormReader& r, uint64_t at) {
    // Each of the four offsets may be 0 for a list that is absent. The lists load in this order,
    // so within the zone particle systems end up before sequences, sequences before sprites, and
    // sprites before tiles.
    uint32_t tiles = r.U32(at, "asset layer");
    uint32_t sprites = r.U32(at + 4, "asset layer");
    uint32_t sequences = r.U32(at + 8, "asset layer");
    uint32_t particles = r.U32(at + 12, "asset layer");
    if (!r.ok()) return false;
    bool ok = LoadAssetList(r, tiles, 48, "legacy tile", [&](uint64_t p) {
        auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(eLayerElementType_Tile));
        // A new tile element starts with visible 0, so it has to be switched on here.
        e->visible = 1;
        e->x = static_cast<float>(r.S32(p, "tile"));
        e->y = static_cast<float>(r.S32(p + 4, "tile"));
        e->sprite = r.S32(p + 8, "tile");
        e->left = r.S32(p + 12, "tile");
        e->top = r.S32(p + 16, "tile");
        e->width = r.S32(p + 20, "tile");
        e->height = r.S32(p + 24, "tile");
        e->xscale = r.F32(p + 36, "tile");
        e->yscale = r.F32(p + 40, "tile");
        SetColour(r.U32(p + 44, "tile"), &e->blend, &e->alpha);
        AddLoaded(room, layer, e);
        return r.ok();
    });
    ok = ok && LoadAssetList(r, sprites, 44, "sprite asset", [&](uint64_t p) {
             auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLayerElementType_Sprite));
             // The result is kept until the element has joined the layer, so a record that fails
             // half-way does not leave an element without an owner. The false returned afterwards
             // makes LoadLayer give up the whole layer.
             bool read = ReadPlaced(r, p, e, "sprite asset");
             e->sprite = r.S32(p + 4, "sprite asset");
             e->imageSpeed = r.F32(p + 28, "sprite asset");
             e->speedType = r.S32(p + 32, "sprite asset");
             // One stored value sets both positions, so the element starts at the same place
             // whether its frames are stepped by index or follow the sprite's own sequence.
             e->imageIndex = e->sequencePosition = r.F32(p + 36, "sprite asset");
             e->angle = r.F32(p + 40, "sprite asset");
             AddLoaded(room, layer, e);
             return read && r.ok();
         });
    ok = ok && LoadAssetList(r, sequences, 44, "sequence asset", [&](uint64_t p) {
             auto* e = static_cast<CLayerSequenceElement*>(Layer_NewElement(eLayerElementType_Sequence));
             bool read = ReadPlaced(r, p, e, "sequence asset");
             // No sequence instance is made while loading. These values wait in the element until
             // Layer_StartElement creates the instance and copies the head position and speed
             // scale into it.
             e->sequence = r.S32(p + 4, "sequence asset");
             e->speedScale = r.F32(p + 28, "sequence asset");
             e->speedType = r.S32(p + 32, "sequence asset");
             e->headPosition = r.F32(p + 36, "sequence asset");
             e->angle = r.F32(p + 40, "sequence asset");
             AddLoaded(room, layer, e);
             return read && r.ok();
         });
    ok = ok && LoadAssetList(r, particles, 32, "particle asset", [&](uint64_t p) {
             auto* e = Layer_NewParticleSystemElement();
             bool read = ReadPlaced(r, p, e, "particle asset");
             e->assetIndex = r.S32(p + 4, "particle asset");
             e->angle = r.F32(p + 28, "particle asset");
             AddLoaded(room, layer, e);
             return read && r.ok();
         });
    return ok;
}

bool LoadTilemap(CRoom* room, CLayer* layer, FormReader& r, uint64_t at) {
    int32_t tileset = r.S32(at, "tilemap layer");
    int32_t width = r.S32(at + 4, "tilemap layer");
    int32_t height = r.S32(at + 8, "tilemap layer");
    if (!r.ok()) return false;
    // A layer without a tileset is valid and gets no element; its size is not checked.
    if (tileset < 0) return true;
    // The product is taken in 64 bits: 65536 x 65536 is 2^32, which 32 bits cannot hold and which
    // could otherwise slip under the limit.
    if (width < 0 || height < 0 || static_cast<int64_t>(width) * height > kMaxTilemapCells) {
        r.Fail("tilemap of %d x %d cells is larger than a tilemap can be", width, height);
        return false;
    }
    auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLayerElementType_Tilemap));
    e->tileset = tileset;
    e->width = width;
    e->height = height;
    // The stream's length is not stored: the decoder may read up to the end of the image.
    uint64_t stream = at + 12;
    if (stream < r.size()) {
        // This points into the data image, so the image must stay loaded for as long as the
        // element's cells may still be decoded.
        e->encoded = r.image() + stream;
        e->encodedBytes = r.size() - stream;
    }
    LayerElement_SetName(e, layer->name);
    AddLoaded(room, layer, e);
    return true;
}

bool LoadLayer(CRoom* room, FormReader& r, uint64_t at) {
    uint32_t nameAt = r.U32(at, "layer");
    int32_t id = r.S32(at + 4, "layer");
    int32_t type = r.S32(at + 8, "layer");
    int32_t depth = r.S32(at + 12, "layer");
    float x = r.F32(at + 16, "layer"), y = r.F32(at + 20, "layer");
    float hspeed = r.F32(at + 24, "layer"), vspeed = r.F32(at + 28, "layer");
    bool visible = r.U32(at + 32, "layer") != 0;
    bool effectEnabled = r.U32(at + 36, "layer") != 0;
    uint32_t effectType = r.U32(at + 40, "layer");
    int32_t props = r.S32(at + 44, "layer");
    const char* name;
    if (!r.ok() || !OptionalText(r, nameAt, "layer name", &name)) return false;
    // The sign is tested first because a negative count would turn into a huge unsigned one in the
    // multiplication.
    if (props < 0 || !r.Contains(at + 48, 12ull * static_cast<uint64_t>(props))) {
        r.Fail("layer %d: %d effect properties run past the data file", id, props);
        return false;
    }
    // Checked before the record is made. Layers are linked only once they have loaded, so the
    // lookup sees the earlier entries of the list and not this one.
    if (Layer_FindById(room, id)) {
        r.Fail("layer id %d appears twice in one room", id);
        return false;
    }
    CLayer* layer = Layer_NewRecord(id, depth, x, y, hspeed, vspeed, visible);
    layer->effectEnabled = layer->effectEnabledThisFrame = effectEnabled;
    Layer_SetName(layer, name);
    // The data for the layer's type follows the 48-byte head and the properties: with two
    // properties it starts at byte 72.
    uint64_t data = at + 48 + 12ull * static_cast<uint64_t>(props);
    bool ok = true;
    if (effectType) {
        // The layer holds the info before it is filled, so a failure inside LoadEffect leaves it
        // with a record that is given up below.
        layer->effectInfo = new LayerEffectInfo();
        ok = LoadEffect(r, effectType, at + 48, props, layer->effectInfo);
    }
    if (ok) {
        switch (type) {
        case kFileBackground:
            ok = LoadBackground(room, layer, r, data);
            break;
        case kFileInstances:
            ok = LoadInstances(room, layer, r, data);
            break;
        case kFileAssets:
            ok = LoadAssets(room, layer, r, data);
            break;
        case kFileTilemap:
            ok = LoadTilemap(room, layer, r, data);
            break;
        case kFileEffect:
            // Only a layer of the effect type clears this; an effect attached to another type of
            // layer keeps the default.
            if (layer->effectInfo) layer->effectInfo->affectsSingleLayer = false;
            break;
        default:
            break;
        }
    }
    if (!ok) {
        // The layer is not in the room's list yet, but its elements were inserted with the room at
        // hand, so the release needs the room as well.
        Layer_FreeRecord(room, layer);
        return false;
    }
    Layer_LinkSorted(room, layer);
    Layer_SetHighestLoadedId(id);
    return true;
}

} // namespace

bool Layer_LoadRoomLayers(CRoom* room, FormReader& r, uint64_t list) {
    if (!room || !list) return true;
    int32_t n = r.S32(list, "layer list");
    if (!r.ok()) return false;
    // Unlike the element lists, a negative count is an error here; a count of 0 passes and loads
    // nothing.
    if (n < 0 || !r.Contains(list + 4, 4ull * static_cast<uint64_t>(n))) {
        r.Fail("layer list of %d layers runs past the data file", n);
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        uint32_t at = r.U32(list + 4 + 4ull * static_cast<uint64_t>(k), "layer list");
        if (!at) {
            r.Fail("layer list entry %d is empty", k);
            return false;
        }
        // The first bad layer ends the load. Layers from earlier entries stay linked in the room.
        if (!LoadLayer(room, r, at)) return false;
    }
    return true;
}

bool Room_AddSequences(CRoom* room, FormReader& r, uint64_t list) {
    if (!room || !list) return true;
    int32_t n = r.S32(list, "room sequence list");
    if (!r.ok()) return false;
    if (n <= 0) return true;
    const uint8_t* indices = r.Span(list + 4, 4ull * static_cast<uint64_t>(n), "room sequence list");
    if (!indices) return false;
    // The layer is made once the list proves non-empty and readable, even if every sequence in it
    // is then skipped.
    CLayer* layer = Layer_Create(room, 0, "Sequence");
    Layer_SetHighestLoadedId(layer->id);
    for (int32_t k = 0; k < n; ++k) {
        int32_t sequence;
        memcpy(&sequence, indices + 4 * k, 4);
        // While the hook is not installed, no sequence counts as existing and the layer stays
        // empty.
        if (!g_RoomSequenceExists || !g_RoomSequenceExists(sequence)) continue;
        CLayerSequenceElement* e = Layer_NewSequenceElement();
        e->sequence = sequence;
        // -1 means no instance yet; Layer_StartElement fills in the id when it starts the element.
        e->instance = -1;
        Layer_AddElement(room, layer, e, false);
    }
    return true;
}

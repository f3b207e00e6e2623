// The background, sprite and tile element builtins.
#include <strings.h>
#include <algorithm>
#include <cmath>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Sprite/Sprite_WrapFloat.h"

using namespace layer_builtins;

namespace {

// The first element of the layer whose name equals `name` ignoring case (nameless ones passed
// over) when it has the type: its id, else -1.
int32_t FirstNamedOfType(CLayer* layer, const char* name, int32_t type) {
    // Both inputs are guarded here because strcasecmp must not be given a null pointer; either one
    // missing gives the same -1 as no match.
    if (!layer || !name) return -1;
    // The walk ends at the first name match, even when its type is wrong. With a tile "a" ahead of
    // a sprite "A", asking for sprite "a" gives -1 and the sprite is not reached.
    for (CLayerElement* e = layer->firstElement; e; e = e->next)
        if (e->name && strcasecmp(e->name, name) == 0) return e->type == type ? e->id : -1;
    return -1;
}

// `layer_*_exists(layer, id)`: 1 when the layer's first element with the id has the type.
void ExistsOnLayer(RValue& result, int argc, RValue* args, int32_t type, const char* countText) {
    // The default is 0 here, not -1, so a wrong count or an unknown layer reads as "does not
    // exist" to a script that tests the result.
    if (!Begin(result, 0, argc, 2, countText)) return;
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    // An unknown layer is not reported; the 0 written by Begin stands.
    if (!layer) return;
    // The id is matched first and the type tested afterwards, so an element of another type with
    // that id gives 0 and the search does not go on past it.
    CLayerElement* e = FirstWithId(layer, ArgInt32(args, 1));
    InitReal(&result, e && e->type == type ? 1 : 0);
}

// `layer_*_destroy(id)`: the element of that id goes, whatever its type; an emptied dynamic layer
// goes with it.
void DestroyElement(RValue& result, int argc, RValue* args, const char* countText) {
    if (!Begin(result, -1, argc, 1, countText)) return;
    // The result stays -1 whether or not something was destroyed, so a script cannot tell the
    // cases apart. Since the type is not compared, a tile's id given to layer_sprite_destroy
    // removes the tile.
    if (CRoom* room = Layer_GetTargetRoom()) Layer_DestroyElement(room, ArgInt32(args, 0), true, false);
}

// The layer a create builtin adds to: null after the missing-layer report (a script error, or a
// console line when `console`).
CLayer* CreateLayer(RValue& result, int argc, int want, RValue* args, const char* countText,
                    const char* missing, bool console, CRoom** room) {
    // On a wrong count this returns before *room is written. Callers leave their room variable
    // uninitialised, so they may read it only after checking that the returned layer is not null.
    if (!Begin(result, -1, argc, want, countText)) return nullptr;
    *room = Layer_GetTargetRoom();
    // The target room may be null; FindLayerArg then gives null too, so a non-null layer implies
    // that *room is a usable room.
    CLayer* layer = FindLayerArg(*room, args, 0);
    if (!layer) {
        // The text is passed through "%s" so that it is printed as data and not read as a format
        // string.
        if (console)
            DebugConsole->Output("%s", missing);
        else
            RaiseScriptErrorText(missing);
    }
    // Null covers both the wrong count and the missing layer. Either has been reported by now and
    // the result holds -1, so the caller just returns.
    return layer;
}

// ---- Backgrounds ---------------------------------------------------------------------------------

LayerBackgroundData* BackgroundArg(RValue* args) {
    // The downcast relies on FindElementArg having compared the element's type; a different type
    // comes back as null and not as a wrongly cast pointer.
    auto* e = static_cast<CLayerBackgroundElement*>(FindElementArg(args, 0, eLayerElementType_Background));
    // The macros below work on the background data, not on the element that holds it. An element
    // without data is treated like a missing one: setters do nothing and getters give their
    // default.
    return e ? e->background : nullptr;
}

// Takes just a layer and uses the layer's own name as the element name to look for, so it finds a
// background that is named like its layer. A background under another name gives -1.
LAYER_BUILTIN(F_LayerBackgroundGetId) {
    if (!Begin(result, -1, argc, 1, "layer_background_get_id() - wrong number of arguments")) return;
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    // A nameless layer has nothing to compare with, so the default -1 is kept.
    if (layer && layer->name)
        InitReal(&result, FirstNamedOfType(layer, layer->name, eLayerElementType_Background));
}

// The layer comes first and the element id second; the lookup and the 0 default are those of
// ExistsOnLayer.
LAYER_BUILTIN(F_LayerBackgroundExists) {
    ExistsOnLayer(result, argc, args, eLayerElementType_Background,
                  "layer_background_exists() - wrong number of arguments");
}

// Arguments are the layer and the sprite. A missing layer is raised as a script error, unlike in
// layer_tile_create, which writes to the console.
LAYER_BUILTIN(F_LayerBackgroundCreate) {
    CRoom* room;
    CLayer* layer = CreateLayer(
        result, argc, 2, args, "layer_background_create() - wrong number of arguments",
        "layer_background_create() - could not find specified layer in current room", false, &room);
    // Past this check room has been set; before it, it may still be uninitialised.
    if (!layer) return;
    // Layer_NewElement has to supply the background data along with the element, because the next
    // statement assigns through that pointer.
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLayerElementType_Background));
    *e->background = LayerBackgroundData();
    // The sprite and the speed must be set after the reset above, which would otherwise overwrite
    // them.
    e->background->sprite = ArgInt32(args, 1);
    e->background->imageSpeed = 1;
    // Adding comes last because it may start the element at once when the room is the current one,
    // and by then the fields must be filled in. The id it hands out replaces the default -1.
    InitReal(&result, AddMadeElement(room, layer, e));
}

// Goes by id alone through DestroyElement, so the element need not be a background.
LAYER_BUILTIN(F_LayerBackgroundDestroy) {
    DestroyElement(result, argc, args, "layer_background_destroy() - wrong number of arguments");
}

// The name is joined to the message as adjacent string literals, so it must be a literal. In the
// statement, `e` is the LayerBackgroundData from BackgroundArg, and commas must stay inside
// parentheses or the preprocessor splits the argument.
#define BACKGROUND_SETTER(fn, name, stmt)                                                                    \
    LAYER_ELEMENT_SETTER(fn, name "() - wrong number of arguments", BackgroundArg, stmt)
// `def` is for a missing element, while a wrong count gives -1. For example
// layer_background_get_visible gives 1 for an unknown id but -1 when called with no arguments.
#define BACKGROUND_GETTER(fn, name, def, expr)                                                               \
    LAYER_ELEMENT_GETTER(fn, name "() - wrong number of arguments", BackgroundArg, def, expr)
// These setters write one field each. The index is wrapped over the frame count of the sprite set
// at that moment, so when changing both, set the sprite first: the sprite setter leaves the stored
// index as it is and does not wrap it again. The getters' defaults vary: 1 for visibility and the
// scales, -1 for sprite and index, 0 for the rest, alpha included.
BACKGROUND_SETTER(F_LayerBackgroundVisible, "layer_background_visible", e->visible = ArgBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundHTiled, "layer_background_htiled", e->htiled = ArgBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundVTiled, "layer_background_vtiled", e->vtiled = ArgBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundXScale, "layer_background_xscale", e->xscale = ArgFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundYScale, "layer_background_yscale", e->yscale = ArgFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundStretch, "layer_background_stretch", e->stretch = ArgBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundBlend, "layer_background_blend",
                  e->blend = static_cast<uint32_t>(ArgInt32(args, 1)))
BACKGROUND_SETTER(F_LayerBackgroundAlpha, "layer_background_alpha", e->alpha = ArgFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundIndex, "layer_background_index",
                  e->imageIndex = WrapFloat(ArgFloat(args, 1),
                                            static_cast<float>(SpriteFrameCount(e->sprite))))
BACKGROUND_SETTER(F_LayerBackgroundSpeed, "layer_background_speed", e->imageSpeed = ArgFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundSprite, "layer_background_sprite", e->sprite = ArgInt32(args, 1))
BACKGROUND_GETTER(F_LayerBackgroundGetVisible, "layer_background_get_visible", 1, e->visible ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetSprite, "layer_background_get_sprite", -1, e->sprite)
BACKGROUND_GETTER(F_LayerBackgroundGetHTiled, "layer_background_get_htiled", 0, e->htiled ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetVTiled, "layer_background_get_vtiled", 0, e->vtiled ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetXScale, "layer_background_get_xscale", 1, e->xscale)
BACKGROUND_GETTER(F_LayerBackgroundGetYScale, "layer_background_get_yscale", 1, e->yscale)
BACKGROUND_GETTER(F_LayerBackgroundGetStretch, "layer_background_get_stretch", 0, e->stretch ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetBlend, "layer_background_get_blend", 0, e->blend)
BACKGROUND_GETTER(F_LayerBackgroundGetAlpha, "layer_background_get_alpha", 0, e->alpha)
BACKGROUND_GETTER(F_LayerBackgroundGetIndex, "layer_background_get_index", -1, e->imageIndex)
BACKGROUND_GETTER(F_LayerBackgroundGetSpeed, "layer_background_get_speed", 0, e->imageSpeed)
#undef BACKGROUND_SETTER
#undef BACKGROUND_GETTER

// ---- Sprites -------------------------------------------------------------------------------------

CLayerSpriteElement* SpriteArg(RValue* args) {
    // As with backgrounds, the type test in FindElementArg is what makes this cast valid. Here the
    // fields sit on the element itself, so the element is returned directly.
    return static_cast<CLayerSpriteElement*>(FindElementArg(args, 0, eLayerElementType_Sprite));
}

// Unlike layer_background_get_id, the element name is passed as argument 1 and is not taken from
// the layer.
LAYER_BUILTIN(F_LayerSpriteGetId) {
    if (!Begin(result, -1, argc, 2, "layer_sprite_get_id() - wrong number of arguments")) return;
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    // A missing layer leaves -1 without a report. Otherwise the first element with that name
    // decides, so a non-sprite of the same name hides a later sprite.
    if (layer) InitReal(&result, FirstNamedOfType(layer, ArgString(args, 1), eLayerElementType_Sprite));
}

// Gives 0 when the id belongs to an element of another type on that layer.
LAYER_BUILTIN(F_LayerSpriteExists) {
    ExistsOnLayer(result, argc, args, eLayerElementType_Sprite,
                  "layer_sprite_exists() - wrong number of arguments");
}

// The script order is layer, x, y, sprite, which is why the sprite is read from argument 3 and the
// position from 1 and 2.
LAYER_BUILTIN(F_LayerSpriteCreate) {
    CRoom* room;
    CLayer* layer =
        CreateLayer(result, argc, 4, args, "layer_sprite_create() - wrong number of arguments",
                    "layer_sprite_create() - could not find specified layer in current room\n", false, &room);
    // Covers both a wrong count and a missing layer; CreateLayer has already reported and left -1
    // in the result.
    if (!layer) return;
    auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLayerElementType_Sprite));
    // Just the sprite and the position are set here; the other fields keep what Layer_NewElement
    // gave them.
    e->sprite = ArgInt32(args, 3);
    e->x = ArgFloat(args, 1);
    e->y = ArgFloat(args, 2);
    // The element is complete before it is linked in, since linking can also start it.
    InitReal(&result, AddMadeElement(room, layer, e));
}

// Returns -1 on success as well, because DestroyElement does not touch the default.
LAYER_BUILTIN(F_LayerSpriteDestroy) {
    DestroyElement(result, argc, args, "layer_sprite_destroy() - wrong number of arguments");
}

// Written out in full and not through SPRITE_SETTER, because the index may also have to move the
// sequence head. Its default result is 0, where the macro setters give -1.
LAYER_BUILTIN(F_LayerSpriteIndex) {
    if (!Begin(result, 0, argc, 2, "layer_sprite_index() - wrong number of arguments")) return;
    CLayerSpriteElement* e = SpriteArg(args);
    if (!e) return;
    float x = ArgFloat(args, 1);
    // A sprite whose frames follow a sequence of its own: the index picks a key of its frames
    // track (wrapped over the keys) and the head goes to the same fraction of that key, so that the
    // next step animates on from there. Other sprites keep the index as given.
    const CSprite* sprite = Sprite_Exists(e->sprite) ? Sprite_Get(e->sprite) : nullptr;
    // Each lookup that fails passes null on: no sprite gives no track, and no track gives zero
    // keys, which leads to the plain assignment at the end.
    const CSequenceBaseTrack* frames = sprite ? Sequence_FramesTrack(sprite->frameSequence.get()) : nullptr;
    const int32_t keys = frames ? frames->store->GetKeyframeCount() : 0;
    if (keys > 0) {
        // An index that is no number (NaN, infinite) names no key: the first key's start.
        x = std::isfinite(x) ? WrapFloat(x, static_cast<float>(keys)) : 0.0f;
        // The whole part picks the key and the remainder, x - whole, is the fraction of that key
        // already played.
        const float whole = std::trunc(x);
        // The clamp keeps the key inside the list even if rounding in the wrap yields a value
        // equal to the key count: with 3 keys, 3.0 picks key 2.
        const int32_t k = std::clamp(static_cast<int32_t>(whole), 0, keys - 1);
        const KeyframeBase& key = frames->store->At(k);
        // With 3 keys and index 1.5, key 1 is picked; if it starts at frame 10 and has length 4,
        // the head goes to 10 + 0.5 * 4 = 12. Keys of unequal length therefore work, since the
        // fraction is scaled by the key's own length.
        e->sequencePosition = key.frame + (x - whole) * key.length;
    }
    // For a sequence sprite this stores the adjusted x, so layer_sprite_get_index can return a
    // different number from the one passed in. It must stay in step with sequencePosition, which
    // was worked out from the same x.
    e->imageIndex = x;
}

// The same pattern as for backgrounds, but `e` is the sprite element itself.
#define SPRITE_SETTER(fn, name, stmt)                                                                        \
    LAYER_ELEMENT_SETTER(fn, name "() - wrong number of arguments", SpriteArg, stmt)
// The value is converted to double whatever the field's type, since the result is a script number.
#define SPRITE_GETTER(fn, name, def, expr)                                                                   \
    LAYER_ELEMENT_GETTER(fn, name "() - wrong number of arguments", SpriteArg, def, expr)
// Changing the sprite leaves the image index, the sequence position, the speed and the scales as
// they were; a script that wants to start at a given frame calls layer_sprite_index afterwards,
// which looks at the new sprite's keys. The index has no macro setter here because
// F_LayerSpriteIndex handles it. For a missing element the scales read 1, sprite and index -1, and
// the others 0.
SPRITE_SETTER(F_LayerSpriteChange, "layer_sprite_change", e->sprite = ArgInt32(args, 1))
SPRITE_SETTER(F_LayerSpriteSpeed, "layer_sprite_speed", e->imageSpeed = ArgFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteXScale, "layer_sprite_xscale", e->xscale = ArgFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteYScale, "layer_sprite_yscale", e->yscale = ArgFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteAngle, "layer_sprite_angle", e->angle = ArgFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteBlend, "layer_sprite_blend", e->blend = static_cast<uint32_t>(ArgInt32(args, 1)))
SPRITE_SETTER(F_LayerSpriteAlpha, "layer_sprite_alpha", e->alpha = ArgFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteX, "layer_sprite_x", e->x = ArgFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteY, "layer_sprite_y", e->y = ArgFloat(args, 1))
SPRITE_GETTER(F_LayerSpriteGetSprite, "layer_sprite_get_sprite", -1, e->sprite)
SPRITE_GETTER(F_LayerSpriteGetIndex, "layer_sprite_get_index", -1, e->imageIndex)
SPRITE_GETTER(F_LayerSpriteGetSpeed, "layer_sprite_get_speed", 0, e->imageSpeed)
SPRITE_GETTER(F_LayerSpriteGetXScale, "layer_sprite_get_xscale", 1, e->xscale)
SPRITE_GETTER(F_LayerSpriteGetYScale, "layer_sprite_get_yscale", 1, e->yscale)
SPRITE_GETTER(F_LayerSpriteGetAngle, "layer_sprite_get_angle", 0, e->angle)
SPRITE_GETTER(F_LayerSpriteGetBlend, "layer_sprite_get_blend", 0, e->blend)
SPRITE_GETTER(F_LayerSpriteGetAlpha, "layer_sprite_get_alpha", 0, e->alpha)
SPRITE_GETTER(F_LayerSpriteGetX, "layer_sprite_get_x", 0, e->x)
SPRITE_GETTER(F_LayerSpriteGetY, "layer_sprite_get_y", 0, e->y)
#undef SPRITE_SETTER
#undef SPRITE_GETTER

// ---- Tiles ---------------------------------------------------------------------------------------

CLayerTileElement* TileArg(RValue* args) {
    // Null for an id of another element type, so the tile setters and getters do not touch sprites
    // or backgrounds.
    return static_cast<CLayerTileElement*>(FindElementArg(args, 0, eLayerElementType_Tile));
}

// Begin compares with a single count, so this builtin writes its default and checks its two
// allowed counts itself.
LAYER_BUILTIN(F_LayerTileExists) {
    InitReal(&result, 0);
    if (argc != 1 && argc != 2) {
        RaiseScriptErrorText("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    // With one argument the whole target room is searched by id and the type is not compared, so
    // an id of a sprite element gives 1 here. The form with a layer does require a tile.
    if (argc == 1) {
        InitReal(&result, room && Layer_FindElement(room, ArgInt32(args, 0)) ? 1 : 0);
        return;
    }
    // A null room needs no test of its own, because FindLayerArg answers null for it and the
    // result becomes 0.
    CLayer* layer = FindLayerArg(room, args, 0);
    CLayerElement* e = layer ? FirstWithId(layer, ArgInt32(args, 1)) : nullptr;
    InitReal(&result, e && e->type == eLayerElementType_Tile ? 1 : 0);
}

// The script order is layer, x, y, sprite, left, top, width, height. A missing layer is written to
// the debug console and not raised as a script error, so the script has to check for -1.
LAYER_BUILTIN(F_LayerTileCreate) {
    CRoom* room;
    CLayer* layer =
        CreateLayer(result, argc, 8, args, "layer_tile_create() - wrong number of arguments",
                    "layer_tile_create() - could not find specified layer in current room\n", true, &room);
    if (!layer) return;
    auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(eLayerElementType_Tile));
    e->sprite = ArgInt32(args, 3);
    e->x = ArgFloat(args, 1);
    e->y = ArgFloat(args, 2);
    // The region is stored as given, as a corner and a size and not as two corners; nothing here
    // compares it with the sprite's dimensions.
    e->left = ArgInt32(args, 4);
    e->top = ArgInt32(args, 5);
    e->width = ArgInt32(args, 6);
    e->height = ArgInt32(args, 7);
    // Visibility is set explicitly for a new tile, before it joins the layer.
    e->visible = 1;
    InitReal(&result, AddMadeElement(room, layer, e));
}

// Shares DestroyElement, so -1 comes back in all cases and the type of the element is not tested.
LAYER_BUILTIN(F_LayerTileDestroy) {
    DestroyElement(result, argc, args, "layer_tile_destroy() - wrong number of arguments");
}

// Sets the four region fields together in the order layer_tile_create takes them; the tile's
// position and sprite stay unchanged. The result is -1 even when the tile was found.
LAYER_BUILTIN(F_LayerTileRegion) {
    if (!Begin(result, -1, argc, 5, "layer_tile_region() - wrong number of arguments")) return;
    if (CLayerTileElement* e = TileArg(args)) {
        e->left = ArgInt32(args, 1);
        e->top = ArgInt32(args, 2);
        e->width = ArgInt32(args, 3);
        e->height = ArgInt32(args, 4);
    }
}

// The result has two shapes: an array when the tile exists, the number -1 when it does not. A
// script must tell them apart before indexing.
LAYER_BUILTIN(F_LayerTileGetRegion) {
    if (!Begin(result, -1, argc, 1, "layer_tile_get_region() - wrong number of arguments")) return;
    if (CLayerTileElement* e = TileArg(args)) {
        // The order left, top, width, height matches arguments 1 to 4 of layer_tile_region, so the
        // values can be passed straight back.
        const double region[4] = {static_cast<double>(e->left), static_cast<double>(e->top),
                                  static_cast<double>(e->width), static_cast<double>(e->height)};
        // Replaces the default -1 with a new array, so the local buffer has to last just for this
        // call.
        ArrayOfReals(result, region, 4);
    }
}

// The tile messages put the builtin's name in quotation marks, giving "layer_tile_x"() and so on,
// unlike the background and sprite messages. Keep this form if the text has to stay the same.
#define TILE_SETTER(fn, name, stmt)                                                                          \
    LAYER_ELEMENT_SETTER(fn, "\"" name "\"() - wrong number of arguments", TileArg, stmt)
// All of these getters share the default -1, so there is no `def` parameter. A missing tile's
// scale therefore reads -1, where a missing sprite's reads 1, and -1 may equally be a real x or y.
#define TILE_GETTER(fn, name, expr)                                                                          \
    LAYER_ELEMENT_GETTER(fn, "\"" name "\"() - wrong number of arguments", TileArg, -1, expr)
// Visibility is tested as a float against zero and stored as 0 or 1, so 0.3 and -1 both show the
// tile. The backgrounds use ArgBool for the same purpose.
TILE_SETTER(F_LayerTileChange, "layer_tile_change", e->sprite = ArgInt32(args, 1))
TILE_SETTER(F_LayerTileXScale, "layer_tile_xscale", e->xscale = ArgFloat(args, 1))
TILE_SETTER(F_LayerTileYScale, "layer_tile_yscale", e->yscale = ArgFloat(args, 1))
TILE_SETTER(F_LayerTileBlend, "layer_tile_blend", e->blend = static_cast<uint32_t>(ArgInt32(args, 1)))
TILE_SETTER(F_LayerTileAlpha, "layer_tile_alpha", e->alpha = ArgFloat(args, 1))
TILE_SETTER(F_LayerTileX, "layer_tile_x", e->x = ArgFloat(args, 1))
TILE_SETTER(F_LayerTileY, "layer_tile_y", e->y = ArgFloat(args, 1))
TILE_SETTER(F_LayerTileVisible, "layer_tile_visible", e->visible = ArgFloat(args, 1) == 0 ? 0 : 1)
TILE_GETTER(F_LayerTileGetSprite, "layer_tile_get_sprite", e->sprite)
TILE_GETTER(F_LayerTileGetXScale, "layer_tile_get_xscale", e->xscale)
TILE_GETTER(F_LayerTileGetYScale, "layer_tile_get_yscale", e->yscale)
TILE_GETTER(F_LayerTileGetBlend, "layer_tile_get_blend", e->blend)
TILE_GETTER(F_LayerTileGetAlpha, "layer_tile_get_alpha", e->alpha)
TILE_GETTER(F_LayerTileGetX, "layer_tile_get_x", e->x)
TILE_GETTER(F_LayerTileGetY, "layer_tile_get_y", e->y)
TILE_GETTER(F_LayerTileGetVisible, "layer_tile_get_visible", e->visible ? 1 : 0)
#undef TILE_SETTER
#undef TILE_GETTER

} // namespace

// The number in each entry repeats the count that the builtin checks for itself, so a change to
// one has to be made in both places.
void RegisterLayerBackgroundFunctions() {
    AddBuiltinFunction("layer_background_get_id", F_LayerBackgroundGetId, 1, true);
    AddBuiltinFunction("layer_background_exists", F_LayerBackgroundExists, 2, true);
    AddBuiltinFunction("layer_background_create", F_LayerBackgroundCreate, 2, true);
    AddBuiltinFunction("layer_background_destroy", F_LayerBackgroundDestroy, 1, true);
    AddBuiltinFunction("layer_background_visible", F_LayerBackgroundVisible, 2, true);
    AddBuiltinFunction("layer_background_htiled", F_LayerBackgroundHTiled, 2, true);
    AddBuiltinFunction("layer_background_vtiled", F_LayerBackgroundVTiled, 2, true);
    AddBuiltinFunction("layer_background_xscale", F_LayerBackgroundXScale, 2, true);
    AddBuiltinFunction("layer_background_yscale", F_LayerBackgroundYScale, 2, true);
    AddBuiltinFunction("layer_background_stretch", F_LayerBackgroundStretch, 2, true);
    AddBuiltinFunction("layer_background_blend", F_LayerBackgroundBlend, 2, true);
    AddBuiltinFunction("layer_background_alpha", F_LayerBackgroundAlpha, 2, true);
    AddBuiltinFunction("layer_background_index", F_LayerBackgroundIndex, 2, true);
    AddBuiltinFunction("layer_background_speed", F_LayerBackgroundSpeed, 2, true);
    AddBuiltinFunction("layer_background_sprite", F_LayerBackgroundSprite, 2, true);
    // A second script name for the same function as the line above. A wrong count in
    // layer_background_change is therefore reported under the name layer_background_sprite.
    AddBuiltinFunction("layer_background_change", F_LayerBackgroundSprite, 2, true);
    AddBuiltinFunction("layer_background_get_visible", F_LayerBackgroundGetVisible, 1, true);
    AddBuiltinFunction("layer_background_get_sprite", F_LayerBackgroundGetSprite, 1, true);
    AddBuiltinFunction("layer_background_get_htiled", F_LayerBackgroundGetHTiled, 1, true);
    AddBuiltinFunction("layer_background_get_vtiled", F_LayerBackgroundGetVTiled, 1, true);
    AddBuiltinFunction("layer_background_get_xscale", F_LayerBackgroundGetXScale, 1, true);
    AddBuiltinFunction("layer_background_get_yscale", F_LayerBackgroundGetYScale, 1, true);
    AddBuiltinFunction("layer_background_get_stretch", F_LayerBackgroundGetStretch, 1, true);
    AddBuiltinFunction("layer_background_get_blend", F_LayerBackgroundGetBlend, 1, true);
    AddBuiltinFunction("layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1, true);
    AddBuiltinFunction("layer_background_get_index", F_LayerBackgroundGetIndex, 1, true);
    AddBuiltinFunction("layer_background_get_speed", F_LayerBackgroundGetSpeed, 1, true);
}

// The functions named here have internal linkage, so this registration has to live in the same
// source file as they do; a new sprite builtin needs its entry here to be registered.
void RegisterLayerSpriteFunctions() {
    AddBuiltinFunction("layer_sprite_get_id", F_LayerSpriteGetId, 2, true);
    AddBuiltinFunction("layer_sprite_exists", F_LayerSpriteExists, 2, true);
    AddBuiltinFunction("layer_sprite_create", F_LayerSpriteCreate, 4, true);
    AddBuiltinFunction("layer_sprite_destroy", F_LayerSpriteDestroy, 1, true);
    AddBuiltinFunction("layer_sprite_change", F_LayerSpriteChange, 2, true);
    // The one sprite setter that is not generated by the macro; its count of 2 is checked in its
    // own body.
    AddBuiltinFunction("layer_sprite_index", F_LayerSpriteIndex, 2, true);
    AddBuiltinFunction("layer_sprite_speed", F_LayerSpriteSpeed, 2, true);
    AddBuiltinFunction("layer_sprite_xscale", F_LayerSpriteXScale, 2, true);
    AddBuiltinFunction("layer_sprite_yscale", F_LayerSpriteYScale, 2, true);
    AddBuiltinFunction("layer_sprite_angle", F_LayerSpriteAngle, 2, true);
    AddBuiltinFunction("layer_sprite_blend", F_LayerSpriteBlend, 2, true);
    AddBuiltinFunction("layer_sprite_alpha", F_LayerSpriteAlpha, 2, true);
    AddBuiltinFunction("layer_sprite_x", F_LayerSpriteX, 2, true);
    AddBuiltinFunction("layer_sprite_y", F_LayerSpriteY, 2, true);
    AddBuiltinFunction("layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1, true);
    AddBuiltinFunction("layer_sprite_get_index", F_LayerSpriteGetIndex, 1, true);
    AddBuiltinFunction("layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1, true);
    AddBuiltinFunction("layer_sprite_get_xscale", F_LayerSpriteGetXScale, 1, true);
    AddBuiltinFunction("layer_sprite_get_yscale", F_LayerSpriteGetYScale, 1, true);
    AddBuiltinFunction("layer_sprite_get_angle", F_LayerSpriteGetAngle, 1, true);
    AddBuiltinFunction("layer_sprite_get_blend", F_LayerSpriteGetBlend, 1, true);
    AddBuiltinFunction("layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1, true);
    AddBuiltinFunction("layer_sprite_get_x", F_LayerSpriteGetX, 1, true);
    AddBuiltinFunction("layer_sprite_get_y", F_LayerSpriteGetY, 1, true);
}

void RegisterLayerTileFunctions() {
    // Registered with 2, the larger of the two counts the body accepts; the form with one argument
    // is handled inside F_LayerTileExists.
    AddBuiltinFunction("layer_tile_exists", F_LayerTileExists, 2, true);
    AddBuiltinFunction("layer_tile_create", F_LayerTileCreate, 8, true);
    AddBuiltinFunction("layer_tile_destroy", F_LayerTileDestroy, 1, true);
    AddBuiltinFunction("layer_tile_change", F_LayerTileChange, 2, true);
    AddBuiltinFunction("layer_tile_xscale", F_LayerTileXScale, 2, true);
    AddBuiltinFunction("layer_tile_yscale", F_LayerTileYScale, 2, true);
    AddBuiltinFunction("layer_tile_blend", F_LayerTileBlend, 2, true);
    AddBuiltinFunction("layer_tile_alpha", F_LayerTileAlpha, 2, true);
    AddBuiltinFunction("layer_tile_x", F_LayerTileX, 2, true);
    AddBuiltinFunction("layer_tile_y", F_LayerTileY, 2, true);
    // Five arguments: the element id and the four region values. Its reading counterpart,
    // layer_tile_get_region, takes just the id.
    AddBuiltinFunction("layer_tile_region", F_LayerTileRegion, 5, true);
    AddBuiltinFunction("layer_tile_visible", F_LayerTileVisible, 2, true);
    AddBuiltinFunction("layer_tile_get_sprite", F_LayerTileGetSprite, 1, true);
    AddBuiltinFunction("layer_tile_get_xscale", F_LayerTileGetXScale, 1, true);
    AddBuiltinFunction("layer_tile_get_yscale", F_LayerTileGetYScale, 1, true);
    AddBuiltinFunction("layer_tile_get_blend", F_LayerTileGetBlend, 1, true);
    AddBuiltinFunction("layer_tile_get_alpha", F_LayerTileGetAlpha, 1, true);
    AddBuiltinFunction("layer_tile_get_x", F_LayerTileGetX, 1, true);
    AddBuiltinFunction("layer_tile_get_y", F_LayerTileGetY, 1, true);
    AddBuiltinFunction("layer_tile_get_region", F_LayerTileGetRegion, 1, true);
    AddBuiltinFunction("layer_tile_get_visible", F_LayerTileGetVisible, 1, true);
}

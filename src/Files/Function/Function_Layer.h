// The layer family of builtins: layers, their background, sprite, tile, tilemap and sequence
// elements, and the tile words. They act on the layer target room (Layer_GetTargetRoom). Each
// writes its default result first, then checks its own argument count; a lookup that fails keeps
// the default and reports as the builtin says (silently, on the debug console, or as a script
// error).
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Files/Room/Room_Layer.h"

class CInstance;

constexpr int32_t kLayerRefType = 0x8000006;
constexpr int32_t kTilemapRefType = 0x100000C;
constexpr int32_t kInstanceRefType = 0x4000001;

// The builtin signature of the family.
#define LAYER_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Element property builtins: `find(args)` gives the element of argument 0 (null when missing or of
// another type). A setter returns -1 and runs `stmt` on the element `e`; a getter returns -1 for a
// wrong count, `def` for a missing element and `expr` of `e` otherwise.
#define LAYER_ELEMENT_SETTER(fn, countText, find, stmt)                                                      \
    LAYER_BUILTIN(fn) {                                                                                      \
        if (!layer_builtins::Begin(result, -1, argc, 2, countText)) return;                                  \
        if (auto* e = find(args)) stmt;                                                                      \
    }
#define LAYER_ELEMENT_GETTER(fn, countText, find, def, expr)                                                 \
    LAYER_BUILTIN(fn) {                                                                                      \
        if (!layer_builtins::Begin(result, -1, argc, 1, countText)) return;                                  \
        auto* e = find(args);                                                                                \
        InitReal(&result, e ? static_cast<double>(expr) : (def));                                            \
    }

namespace layer_builtins {

// Writes the default result (a number), then compares the count: false after raising `countText`
// when it differs.
bool Begin(RValue& result, double defaultResult, int argc, int want, const char* countText);
// A layer argument: a string names a layer (first match in depth order, case ignored); anything
// else is a layer id or layer reference. Null for a null room or no match.
CLayer* FindLayerArg(CRoom* room, RValue* args, int i);
// The element of an id argument in the target room when it has the type, else null.
CLayerElement* FindElementArg(RValue* args, int i, int32_t type);
// The first element of the layer's list with the id (null when none).
CLayerElement* FirstWithId(CLayer* layer, int32_t id);
// Gives a made element its id, links it into the layer and starts it when the room is the current
// room; the id.
int32_t AddMadeElement(CRoom* room, CLayer* layer, CLayerElement* element);
// The result as a new array of the numbers.
void ArrayOfReals(RValue& result, const double* values, int32_t count);

} // namespace layer_builtins

// The registration of the family, in its fixed order (Function_Layer.cpp calls them all).
void RegisterLayerFunctions();
void RegisterLayerGeneralFunctions();
void RegisterLayerActivationFunctions();
void RegisterLayerInstanceElementFunctions();
void RegisterLayerBackgroundFunctions();
void RegisterLayerSpriteFunctions();
void RegisterLayerTileFunctions();
void RegisterTilemapElementFunctions();
void RegisterTilemapFunctions();
void RegisterLayerSequenceFunctions();

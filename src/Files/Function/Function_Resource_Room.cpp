// Room builtins: making rooms at run time and reading or changing a room's definition (size,
// persistence, background colour, views and their cameras, its instance records), and the whole
// definition as a struct. They change the definition, not the running copy: a change shows the next
// time the room starts from its definition.
#include <cstring>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Type.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Tilemap/Tilemap_Element.h"

namespace {

// Builds, reads and edits room definitions for scripts. The small setters resolve a room, or one
// of its views, and write straight into it, doing nothing when the lookup gives null. The large
// part turns a definition into nested script values: F_RoomGetInfo fills an Info and passes it to
// AddViews, AddLayers and AddInstances, which gather one Info per entry in a List and store that
// list as a member. Info and List own their values and free them at scope end, so each must be
// stored in its parent before its scope closes.
constexpr int32_t kRefRoom = 0x1000003;
// Added to a code position to make a callable index; script_execute treats numbers from this base
// up as scripts and subtracts it again.
constexpr int32_t kScriptBase = 100000;

int32_t RoomArg(RValue* args, int i) {
    return ArgRefChecked(args, i, kRefRoom, Room_Count(), nullptr, false, false);
}

CRoom* RoomOf(RValue* args, int i) {
    // The result can be null, so callers test it before use.
    return Room_Get(RoomArg(args, i));
}

CView* ViewOf(CRoom* room, int32_t view) {
    // Accepts a null room so that callers can nest RoomOf inside the call. Valid views are 0 to 7,
    // and a slot in that range may itself be null, so one null test by the caller covers all three
    // cases.
    if (!room || view < 0 || view > 7) return nullptr;
    return room->views[view];
}

// The callable index of a code-table position (-1 for none).
int32_t CodeCallable(int32_t position) {
    // Position 5 becomes 100005, and position 0 is valid and becomes 100000; only negative
    // positions mean no code.
    return position >= 0 ? kScriptBase + position : -1;
}

// The callable index a value names, -1 when it is not callable.
int32_t CallableIndex(const RValue* v) {
    // This test comes first, so the conversions below see only callable values. A callable comes
    // in three forms: a method struct, a reference or a plain number.
    if (!IsCallableValue(v)) return -1;
    if (v->Kind() == KIND_STRUCT) return Method_GetFunctionIndex(v);
    return v->Kind() == KIND_REF ? RefValueIndex(v) : ValueToInt32(v);
}

// ---- Building the info struct ---------------------------------------------------------------------

// A struct value under construction, released by its owner after use.
struct Info {
    RValue value{};
    // Points at the struct held by value and does not own it; it is good only as long as value has
    // not been freed.
    ZPObjectBase* object;
    Info() {
        // The order is fixed: the object is allocated, then set up as a plain struct, and only
        // then is its pointer taken for the member helpers.
        NewObjectValue(&value);
        ConstructPlainStruct(&value);
        object = value.pObj;
    }
    // Runs after the struct has been stored in a parent or copied to the result, so from then on
    // it lives through the hold taken there.
    ~Info() { FreeValue(&value); }
    // A copy would share the same object, and both destructors would free it.
    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;

    void Num(const char* name, double v) { AddStructMemberReal(object, name, v, 0); }
    void Flag(const char* name, bool v) { AddStructMemberBool(object, name, v ? 1 : 0, 0); }
    // A null text is stored as an empty string, so the member is present either way.
    void Text(const char* name, const char* v) { AddStructMemberString(object, name, v ? v : "", 0); }
    void Value(const char* name, const RValue* v) { AddStructMemberValue(object, name, v, 0); }
};

// A list member: the number 0 until its first element is stored, then an array.
struct List {
    RValue value{};
    // Serves both as the number of items stored and as the index of the next one.
    int32_t count = 0;
    List() { InitReal(&value, 0); }
    ~List() { FreeValue(&value); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    void Push(const RValue* item) {
        // The array is made only on the first push, so a list that gets no items never allocates
        // one and is stored as 0.
        if (count == 0) {
            value.kind = KIND_ARRAY;
            value.flags = 0;
            value.pArray = NewArrayRecord();
        }
        SetArrayElement(&value, item, nullptr, count++);
    }
    // Call this after the last Push; before the first one it would store the number 0 instead of
    // an array.
    void Store(Info& owner, const char* name) { owner.Value(name, &value); }
};

void AddViews(Info& info, const CRoom* room) {
    List views;
    for (const CView* v : room->views) {
        Info e;
        // A default view stands in for an empty slot, so each position in the script's array still
        // equals the view number.
        CView none;
        if (!v) v = &none;
        e.Flag("visible", v->visible);
        e.Num("xview", v->viewX);
        e.Num("yview", v->viewY);
        e.Num("wview", v->viewWidth);
        e.Num("hview", v->viewHeight);
        e.Num("xport", v->portX);
        e.Num("yport", v->portY);
        e.Num("wport", v->portWidth);
        e.Num("hport", v->portHeight);
        e.Num("hborder", v->hborder);
        e.Num("vborder", v->vborder);
        e.Num("hspeed", v->hspeed);
        e.Num("vspeed", v->vspeed);
        e.Num("object", v->object);
        e.Num("cameraID", v->cameraId);
        views.Push(&e.value);
    }
    views.Store(info, "views");
}

void AddInstances(Info& info, const CRoom* room) {
    List instances;
    for (const RoomInstanceRecord& r : room->instanceRecords) {
        Info e;
        e.Num("x", r.x);
        e.Num("y", r.y);
        // Despite the member's name, the script gets the object's name as text, not its index.
        e.Text("object_index", Object_GetName(r.objectIndex));
        e.Num("id", r.id);
        e.Num("creation_code", CodeCallable(r.creationCode));
        e.Num("pre_creation_code", CodeCallable(r.preCreateCode));
        e.Num("xscale", r.xscale);
        e.Num("yscale", r.yscale);
        e.Num("image_speed", r.imageSpeed);
        e.Num("image_index", r.imageIndex);
        // The signed cast makes a colour with its top bit set negative: 0xFFFFFFFF is shown as -1.
        e.Num("colour", static_cast<int32_t>(r.colour));
        e.Num("angle", r.angle);
        instances.Push(&e.value);
    }
    instances.Store(info, "instances");
}

// Nests three levels from the inside out: values go into a parameter, parameters into the effect,
// and the effect into the layer. Each level is stored in the next only once it is complete.
void AddEffectInfo(Info& layerInfo, const LayerEffectInfo* fx) {
    Info e;
    e.Text("name", fx->type.c_str());
    e.Flag("singleLayerOnly", fx->affectsSingleLayer);
    List params;
    for (const LayerEffectParam& p : fx->params) {
        Info pi;
        pi.Text("name", p.name.c_str());
        List values;
        for (int32_t k = 0; k < p.Count(); ++k) {
            RValue v{};
            // The kind decides how a parameter's raw data is read: float bits, a truth value, text
            // from a separate list, or by default a signed integer.
            switch (p.kind) {
            case 1: {
                float f;
                static_assert(sizeof f == sizeof p.words[0]);
                // The word holds the bits of a float, so they are copied and not converted:
                // 0x3F800000 gives 1.0, where a numeric cast would give 1065353216.
                memcpy(&f, &p.words[static_cast<size_t>(k)], sizeof f);
                InitReal(&v, f);
                break;
            }
            case 3:
                InitBoolValue(&v, p.words[static_cast<size_t>(k)] != 0);
                break;
            case 4:
                NewStringValue(&v, p.texts[static_cast<size_t>(k)].c_str());
                break;
            default:
                // The cast restores the sign of the stored word: 0xFFFFFFFF becomes -1, not
                // 4294967295.
                InitReal(&v, static_cast<int32_t>(p.words[static_cast<size_t>(k)]));
                break;
            }
            values.Push(&v);
            // Releases this pass's own value, which matters for the string made in the text case;
            // the list keeps what it stored.
            FreeValue(&v);
        }
        values.Store(pi, "values");
        params.Push(&pi.value);
    }
    params.Store(e, "effectParams");
    layerInfo.Value("effectInfo", &e.value);
}

// The cells of a tilemap as the room holds them (decoded from the stored stream when needed).
std::vector<uint32_t> TilemapCells(const CLayerTilemapElement* t) {
    // Widened before multiplying, since a 32-bit product could overflow: 70000 by 70000 is
    // 4900000000.
    int64_t count = static_cast<int64_t>(t->width) * t->height;
    // Rejects empty, negative and oversized maps before memory is reserved; the caller then
    // produces an empty array.
    if (t->width <= 0 || t->height <= 0 || count > kMaxTilemapCells) return {};
    // A cell list of exactly the expected size counts as already decoded and is returned as a
    // copy; any other size leads to decoding the stream.
    if (static_cast<int64_t>(t->cells.size()) == count) return t->cells;
    // Zero filled first, so a tilemap without a stored stream yields a full grid of zeros.
    std::vector<uint32_t> cells(static_cast<size_t>(count), 0);
    if (t->encoded) Tilemap_DecodeCells(t->encoded, t->encodedBytes, cells.data(), count);
    return cells;
}

// Writes the members common to every element, then those of its type. The casts below rely on the
// type field matching the real class, so a new element class needs its own case here.
void AddElement(List& elements, const CLayerElement* el, bool tilemapData) {
    Info e;
    // Unlike a layer's name, a missing element name leaves the member out altogether.
    if (el->name) e.Text("name", el->name);
    e.Num("id", el->id);
    e.Num("type", el->type);
    switch (el->type) {
    case eLayerElementType_Background: {
        const LayerBackgroundData* b = static_cast<const CLayerBackgroundElement*>(el)->background;
        // Default data stands in when the element has no background, so the script finds the same
        // members in both cases.
        LayerBackgroundData none;
        if (!b) b = &none;
        e.Flag("visible", b->visible);
        e.Num("sprite_index", b->sprite);
        e.Flag("htiled", b->htiled);
        e.Flag("vtiled", b->vtiled);
        e.Num("xscale", b->xscale);
        e.Num("yscale", b->yscale);
        e.Flag("stretch", b->stretch);
        e.Num("blendColour", b->blend);
        e.Num("blendAlpha", b->alpha);
        e.Num("image_index", b->imageIndex);
        e.Num("image_speed", b->imageSpeed);
        e.Num("speed_type", b->speedType);
        break;
    }
    case eLayerElementType_Instance:
        e.Num("inst_id", static_cast<const CLayerInstanceElement*>(el)->instanceId);
        break;
    case eLayerElementType_Sprite: {
        auto* s = static_cast<const CLayerSpriteElement*>(el);
        e.Num("sprite_index", s->sprite);
        e.Num("image_index", s->imageIndex);
        e.Num("image_speed", s->imageSpeed);
        e.Num("speed_type", s->speedType);
        e.Num("image_xscale", s->xscale);
        e.Num("image_yscale", s->yscale);
        e.Num("image_angle", s->angle);
        e.Num("image_blend", s->blend);
        e.Num("image_alpha", s->alpha);
        e.Num("x", s->x);
        e.Num("y", s->y);
        break;
    }
    case eLayerElementType_Tilemap: {
        auto* t = static_cast<const CLayerTilemapElement*>(el);
        e.Num("x", t->x);
        e.Num("y", t->y);
        e.Num("width", t->width);
        e.Num("height", t->height);
        e.Num("data_mask", t->mask);
        e.Num("tileset_index", t->tileset);
        // Tile data is optional because it makes one script value per cell: a 100 by 50 map adds
        // 5000 of them.
        if (tilemapData) {
            std::vector<uint32_t> cells = TilemapCells(t);
            RValue tiles{};
            tiles.kind = KIND_ARRAY;
            tiles.pArray = NewArrayRecord();
            // The last element first: the array is sized once.
            for (size_t i = cells.size(); i-- > 0;) {
                RValue v{};
                v.kind = KIND_INT64;
                // Stored as a 64-bit integer so a cell with its top bit set stays positive:
                // 0x80000000 reads as 2147483648.
                v.v64 = cells[i];
                SetArrayElement(&tiles, &v, nullptr, static_cast<int32_t>(i));
            }
            e.Value("tiles", &tiles);
            // The member was stored on the line above, so this gives up only the local hold on the
            // array.
            FreeValue(&tiles);
        }
        break;
    }
    case eLayerElementType_ParticleSystem: {
        auto* p = static_cast<const CLayerParticleElement*>(el);
        e.Num("x", p->x);
        e.Num("y", p->y);
        e.Num("ps", p->systemId);
        e.Num("xscale", p->xscale);
        e.Num("yscale", p->yscale);
        e.Num("angle", p->angle);
        e.Num("blend", p->blend);
        e.Num("alpha", p->alpha);
        break;
    }
    case eLayerElementType_Tile: {
        auto* t = static_cast<const CLayerTileElement*>(el);
        e.Flag("visible", t->visible != 0);
        e.Num("sprite_index", t->sprite);
        e.Num("x", t->x);
        e.Num("y", t->y);
        e.Num("width", t->width);
        e.Num("height", t->height);
        e.Num("image_xscale", t->xscale);
        e.Num("image_yscale", t->yscale);
        e.Num("image_angle", t->reserved);
        e.Num("image_blend", t->blend);
        e.Num("image_alpha", static_cast<int32_t>(t->alpha));
        e.Num("xo", t->left);
        e.Num("yo", t->top);
        break;
    }
    case eLayerElementType_Sequence: {
        auto* s = static_cast<const CLayerSequenceElement*>(el);
        e.Num("seq_id", s->sequence);
        e.Num("image_speed", s->speedScale);
        e.Num("speedType", s->speedType);
        e.Num("image_xscale", s->xscale);
        e.Num("image_yscale", s->yscale);
        e.Num("image_angle", s->angle);
        e.Num("image_blend", s->blend);
        e.Num("image_alpha", static_cast<int32_t>(s->alpha));
        e.Num("x", static_cast<int32_t>(s->x));
        e.Num("y", static_cast<int32_t>(s->y));
        e.Num("head_position", static_cast<int32_t>(s->headPosition));
        break;
    }
    default:
        // An element of another type is still pushed below with its id and type, so the script's
        // list has one entry for each element of the layer.
        break;
    }
    elements.Push(&e.value);
}

// Follows the room's linked list, so the array has the layers in list order, whatever their depth
// values. The tilemapData choice has an effect only when elements is true, because it is merely
// passed on to AddElement.
void AddLayers(Info& info, const CRoom* room, bool elements, bool tilemapData) {
    List layers;
    for (const CLayer* l = room->layers.first; l; l = l->next) {
        Info e;
        e.Num("id", l->id);
        e.Text("name", l->name);
        e.Num("depth", l->depth);
        e.Num("xoffset", l->x);
        e.Num("yoffset", l->y);
        e.Num("hspeed", l->hspeed);
        e.Num("vspeed", l->vspeed);
        e.Flag("visible", l->visible);
        // The two scripts and the effect are shown as callable indices, with -1 where the layer
        // has none.
        e.Num("beginScript", CallableIndex(&l->beginScript));
        e.Num("endScript", CallableIndex(&l->endScript));
        e.Num("effect", CallableIndex(&l->effect));
        e.Flag("effectEnabled", l->effectEnabled);
        e.Flag("effectToBeEnabled", l->effectEnabledThisFrame);
        e.Num("shaderID", l->shader);
        // The effectInfo member exists only on layers that have such data, so a script must test
        // for it.
        if (l->effectInfo) AddEffectInfo(e, l->effectInfo);
        // When elements are not wanted, the member is left out; when they are wanted but the layer
        // has none, it is the number 0.
        if (elements) {
            List list;
            for (const CLayerElement* el = l->firstElement; el; el = el->next)
                AddElement(list, el, tilemapData);
            list.Store(e, "elements");
        }
        layers.Push(&e.value);
    }
    layers.Store(info, "layers");
}

// ---- Builtins -------------------------------------------------------------------------------------

void F_RoomExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result,
             Room_Exists(ArgRefChecked(args, 0, kRefRoom, Room_Count(), nullptr, true, true)) ? 1 : 0);
}

void F_RoomGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Takes the same flags as room_exists and leaves the text for a missing room to Room_GetName.
    SetStringValue(&result,
                   Room_GetName(ArgRefChecked(args, 0, kRefRoom, Room_Count(), nullptr, true, true)));
}

// Optional bool argument i, true when not given.
bool Option(int argc, RValue* args, int i) {
    // The count is tested first so that an argument that was not passed is never read. With argc
    // 2, argument 1 is read and options 2 to 5 are true.
    return i >= argc || ArgBool(args, i);
}

void F_RoomGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CRoom* room = RoomOf(args, 0);
    // Nothing has been written at this point, so result stays as the caller set it up.
    if (!room) return;
    bool views = Option(argc, args, 1), instances = Option(argc, args, 2), layers = Option(argc, args, 3);
    bool elements = Option(argc, args, 4), tilemapData = Option(argc, args, 5);
    Info info;
    info.Num("width", room->width);
    info.Num("height", room->height);
    info.Flag("persistent", room->persistent);
    info.Num("colour", static_cast<int32_t>(room->colour));
    // Here the room holds a pointer to its code instead of a table position, so CodeCallable does
    // not fit; code index 12 gives 100012, and null gives -1.
    info.Num("creationCode", room->creationCode ? kScriptBase + room->creationCode->m_codeIndex : -1);
    info.Flag("physicsWorld", room->physicsEnabled);
    info.Num("physicsGravityX", room->physicsGravityX);
    info.Num("physicsGravityY", room->physicsGravityY);
    info.Num("physicsPixToMeters", room->physicsPixelsToMetres);
    info.Flag("enableViews", room->viewsEnabled);
    info.Flag("clearDisplayBuffer", room->clearDisplayBuffer);
    info.Flag("clearViewportBackground", room->clearViewBackground);
    if (views) AddViews(info, room);
    if (layers) AddLayers(info, room, elements, tilemapData);
    if (instances) AddInstances(info, room);
    // The copy must be made before info goes out of scope, because its destructor frees the value.
    CopyValue(&result, &info.value);
}

void F_RoomSetWidth(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* room = RoomOf(args, 0)) room->width = ArgInt32(args, 1);
}

void F_RoomSetHeight(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* room = RoomOf(args, 0)) room->height = ArgInt32(args, 1);
}

void F_RoomSetPersistent(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* room = RoomOf(args, 0)) room->persistent = ArgBool(args, 1);
}

void F_RoomSetBackgroundColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* room = RoomOf(args, 0)) {
        // The cast keeps the bits of the number, so -1 is stored as 0xFFFFFFFF, and room_get_info
        // turns it back to -1.
        room->colour = static_cast<uint32_t>(ArgInt32(args, 1));
        room->showColour = ArgBool(args, 2);
    }
}

void F_RoomSetViewEnabled(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* room = RoomOf(args, 0)) room->viewsEnabled = ArgBool(args, 1);
}

void F_RoomSetViewport(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // One null test covers a missing room, a view outside 0 to 7 and an empty slot.
    CView* v = ViewOf(RoomOf(args, 0), ArgInt32(args, 1));
    if (!v) return;
    v->visible = ArgBool(args, 2);
    v->portX = ArgInt32(args, 3);
    v->portY = ArgInt32(args, 4);
    v->portWidth = ArgInt32(args, 5);
    v->portHeight = ArgInt32(args, 6);
}

void F_RoomGetViewport(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The zeros are the answer for a missing view, so the script gets five numbers either way.
    // Their order is that of arguments 2 to 6 of room_set_viewport: visible, x, y, width, height.
    double port[5] = {0, 0, 0, 0, 0};
    if (const CView* v = ViewOf(RoomOf(args, 0), ArgInt32(args, 1))) {
        port[0] = v->visible ? 1 : 0;
        port[1] = v->portX;
        port[2] = v->portY;
        port[3] = v->portWidth;
        port[4] = v->portHeight;
    }
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    // Runs from the last index down so the first store already gives the array its full length of
    // 5.
    for (int32_t i = 4; i >= 0; --i) {
        RValue n;
        InitReal(&n, port[i]);
        SetArrayElement(&result, &n, nullptr, i);
    }
}

void F_RoomSetCamera(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CView* v = ViewOf(RoomOf(args, 0), ArgInt32(args, 1));
    // Read before the view is tested, so the argument is converted even when there is no view to
    // change.
    int32_t camera = ArgInt32(args, 2);
    if (v) v->cameraId = camera;
}

void F_RoomGetCamera(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CView* v = ViewOf(RoomOf(args, 0), ArgInt32(args, 1));
    InitReal(&result, v ? v->cameraId : -1);
}

void F_RoomAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, Room_Add());
}

void F_RoomDuplicate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result, Room_Duplicate(RoomArg(args, 0)));
}

void F_RoomAssign(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Argument 0 is the room that gets overwritten and argument 1 the one copied from; swapping
    // them would lose the wrong definition.
    int32_t destination = RoomArg(args, 0), source = RoomArg(args, 1);
    if (!Room_Assign(destination, source)) RaiseScriptErrorText("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Set first so that a missing room or a refused record answers -1; only an id of 0 or more
    // replaces it with an instance reference.
    InitReal(&result, -1);
    CRoom* room = RoomOf(args, 0);
    float x = ArgFloat(args, 1), y = ArgFloat(args, 2);
    // The tag is the object kind, the same number the object builtins use as kRefObject.
    int32_t object = static_cast<int32_t>(ArgRef(args, 3, 0x1000000, false));
    if (!room) return;
    int32_t id = room->AddInstanceRecord(x, y, object);
    if (id >= 0) InitRefValue(&result, REF_INSTANCE, id);
}

void F_RoomInstanceClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* room = RoomOf(args, 0)) room->ClearInstanceRecords();
}

} // namespace

// The room builtins in the resource family's order.
void RegisterRoomResourceFunctions() {
    AddBuiltinFunction("room_exists", F_RoomExists, 1, true);
    AddBuiltinFunction("room_get_name", F_RoomGetName, 1, true);
    AddBuiltinFunction("room_get_info", F_RoomGetInfo, 1, true);
    AddBuiltinFunction("room_set_width", F_RoomSetWidth, 2, true);
    AddBuiltinFunction("room_set_height", F_RoomSetHeight, 2, true);
    AddBuiltinFunction("room_set_persistent", F_RoomSetPersistent, 2, true);
    // Both spellings lead to the same routine, so a change to one holds for the other.
    AddBuiltinFunction("room_set_background_color", F_RoomSetBackgroundColour, 3, true);
    AddBuiltinFunction("room_set_background_colour", F_RoomSetBackgroundColour, 3, true);
    // The count covers the room, the view, the visible flag and the four port numbers; it must
    // match the highest argument read, which is index 6.
    AddBuiltinFunction("room_set_viewport", F_RoomSetViewport, 7, true);
    AddBuiltinFunction("room_get_viewport", F_RoomGetViewport, 2, true);
    AddBuiltinFunction("room_set_view_enabled", F_RoomSetViewEnabled, 2, true);
    AddBuiltinFunction("room_add", F_RoomAdd, 0, true);
    AddBuiltinFunction("room_duplicate", F_RoomDuplicate, 1, true);
    AddBuiltinFunction("room_assign", F_RoomAssign, 2, true);
    AddBuiltinFunction("room_instance_add", F_RoomInstanceAdd, 4, true);
    AddBuiltinFunction("room_instance_clear", F_RoomInstanceClear, 1, true);
    AddBuiltinFunction("room_get_camera", F_RoomGetCamera, 2, true);
    AddBuiltinFunction("room_set_camera", F_RoomSetCamera, 3, true);
}

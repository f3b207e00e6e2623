// Object builtins: reading and changing object definitions by index.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Object/Object_Class.h"
#include <vector>

namespace {

// Answers script calls about object definitions and changes single fields of them in place.
// Argument 0 goes through ArgRefChecked to give an index, and Object_Get turns that into a
// CObjectDef pointer, where null means no such object. Getters then answer with a fallback value
// and setters do nothing. The definitions are shared, so what a setter writes is what the getters
// read afterwards.
constexpr int32_t kRefObject = 0x1000000;

// Full checking: the wrong kind and an index outside the table are reported.
CObjectDef* ObjectArg(RValue* args, int i) {
    return Object_Get(ArgRefChecked(args, i, kRefObject, Object_Count(), nullptr, false, false));
}

void F_ObjectExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Both flags that ObjectArg leaves false are true here, because an index without a definition
    // is a normal question with the answer 0.
    int32_t i = ArgRefChecked(args, 0, kRefObject, Object_Count(), nullptr, true, true);
    InitBoolValue(&result, Object_Get(i) ? 1 : 0);
}

void F_ObjectGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CObjectDef* d = Object_Get(ArgRefChecked(args, 0, kRefObject, Object_Count(), nullptr, true, false));
    // The fallback text covers two cases: no definition at all, and a definition whose name is
    // null.
    SetStringValue(&result, d && d->name ? d->name : "<undefined>");
}

void F_ObjectGetSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CObjectDef* d = ObjectArg(args, 0);
    InitReal(&result, d ? d->sprite : -1);
}

void F_ObjectGetMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CObjectDef* d = ObjectArg(args, 0);
    InitReal(&result, d ? d->mask : -1);
}

void F_ObjectGetParent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CObjectDef* d = ObjectArg(args, 0);
    // The parent goes back as an object reference, not a plain number; a missing object gives a
    // reference with index -1.
    InitRefValue(&result, kRefObject, d ? d->parentIndex : -1);
}

template <uint32_t Bit> void F_ObjectGetFlag(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CObjectDef* d = ObjectArg(args, 0);
    // The masked value is reduced to 1 or 0: with flags 6 and a Bit of 4, 6 & 4 is 4 and the
    // script gets 1.
    InitReal(&result, d && (d->flags & Bit) ? 1 : 0);
}

template <uint32_t Bit> void F_ObjectSetFlag(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CObjectDef* d = ObjectArg(args, 0);
    if (!d) return;
    if (ArgBool(args, 1))
        d->flags |= Bit;
    else
        d->flags &= ~Bit;
}

void F_ObjectGetPhysics(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CObjectDef* d = ObjectArg(args, 0);
    InitReal(&result, d && d->usesPhysics ? 1 : 0);
}

// Climbs from argument 0 and compares parents only: with 7 -> 4 -> 2, asking for 7 and 2 tests 4,
// then 2, and answers 1.
void F_ObjectIsAncestor(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CObjectDef* d = ObjectArg(args, 0);
    if (!d) {
        InitReal(&result, 0);
        return;
    }
    int32_t b = ArgRefChecked(args, 1, kRefObject, Object_Count(), nullptr, false, false);
    // A parent chain that loops without reaching b ends once every object has been visited.
    std::vector<bool> seen(static_cast<size_t>(std::max(Object_Count(), 0)), false);
    while (d) {
        if (d->parentIndex == b) {
            InitReal(&result, 1);
            return;
        }
        int32_t p = d->parentIndex;
        // The order matters: the range tests must pass before p may index seen. A root, an index
        // outside the table and a parent already visited all end the climb with 0.
        if (p < 0 || p >= Object_Count() || seen[static_cast<size_t>(p)]) break;
        seen[static_cast<size_t>(p)] = true;
        d = Object_Get(p);
    }
    InitReal(&result, 0);
}

void F_ObjectSetSprite(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CObjectDef* d = ObjectArg(args, 0)) d->sprite = ArgInt32(args, 1);
}

void F_ObjectSetMask(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CObjectDef* d = ObjectArg(args, 0)) d->mask = ArgInt32(args, 1);
}

} // namespace

void RegisterObjectResourceFunctions() {
    AddBuiltinFunction("object_exists", F_ObjectExists, 1, true);
    AddBuiltinFunction("object_get_name", F_ObjectGetName, 1, true);
    AddBuiltinFunction("object_get_sprite", F_ObjectGetSprite, 1, true);
    AddBuiltinFunction("object_get_solid", F_ObjectGetFlag<OBJDEF_SOLID>, 1, true);
    AddBuiltinFunction("object_get_visible", F_ObjectGetFlag<OBJDEF_VISIBLE>, 1, true);
    AddBuiltinFunction("object_get_persistent", F_ObjectGetFlag<OBJDEF_PERSISTENT>, 1, true);
    AddBuiltinFunction("object_get_mask", F_ObjectGetMask, 1, true);
    AddBuiltinFunction("object_get_parent", F_ObjectGetParent, 1, true);
    AddBuiltinFunction("object_get_physics", F_ObjectGetPhysics, 1, true);
    AddBuiltinFunction("object_is_ancestor", F_ObjectIsAncestor, 2, true);
    AddBuiltinFunction("object_set_sprite", F_ObjectSetSprite, 2, true);
    AddBuiltinFunction("object_set_solid", F_ObjectSetFlag<OBJDEF_SOLID>, 2, true);
    AddBuiltinFunction("object_set_visible", F_ObjectSetFlag<OBJDEF_VISIBLE>, 2, true);
    AddBuiltinFunction("object_set_persistent", F_ObjectSetFlag<OBJDEF_PERSISTENT>, 2, true);
    AddBuiltinFunction("object_set_mask", F_ObjectSetMask, 2, true);
}

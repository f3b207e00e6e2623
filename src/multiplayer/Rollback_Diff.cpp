// The mismatch report of the sync test: where two saved states of one frame differ, down to the
// instance field or variable, found by reading both back into instances and walking them in step.
#include <cmath>
#include <string>
#include <unordered_set>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sequence/AnimCurve.h"
#include "multiplayer/Rollback_Game.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_State.h"

namespace Rollback {

namespace {

// Keeps the low 32 bits of an address so that it fits the %u, %d and %x fields of the report; null
// gives 0. On a 64-bit build 0x100000010 prints as 16, so the number is a hint for the reader and
// no comparison is based on it.
uint32_t Ident(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Walks two states in step and prints a line where they part; a pair that matches prints nothing.
// The scalar methods compare and print, while DiffValue, DiffArray, DiffObject and DiffVariables
// call one another to go deeper, extending the path text on the way. One context has to serve a
// whole report, because the set of visited values carries over from instance to instance.
class DiffContext {
  public:
    // Two nulls count as equal and a null differs from any text, even an empty one. strcmp is
    // reached only when both pointers are set.
    void DiffText(int i, const char* name, const std::string& path, const char* a, const char* b) {
        bool same = (a && b) ? strcmp(a, b) == 0 : a == b;
        if (!same)
            DebugConsole->Output("Instance %d (%s) diff in %s: %s %s\n", i, name, path.c_str(),
                                 a ? a : "<no text>", b ? b : "<no text>");
    }
    // The comparison runs on all 64 bits and only the printed copies are narrowed to int, which
    // lets counts, enums and indexes share this one method.
    void DiffInt(int i, const char* name, const std::string& path, int64_t a, int64_t b) {
        if (a != b)
            DebugConsole->Output("Instance %d (%s) diff in %s: %d %d\n", i, name, path.c_str(),
                                 static_cast<int>(a), static_cast<int>(b));
    }
    void DiffUnsigned(int i, const char* name, const std::string& path, uint32_t a, uint32_t b) {
        if (a != b) DebugConsole->Output("Instance %d (%s) diff in %s: %u %u\n", i, name, path.c_str(), a, b);
    }
    // The match must be exact, with no tolerance, since both states describe the same frame. A NaN
    // on either side is reported even when both sides hold one, while 0.0 and -0.0 compare equal
    // and stay silent.
    void DiffFloat(int i, const char* name, const std::string& path, float a, float b) {
        if (a != b || std::isnan(a) || std::isnan(b))
            DebugConsole->Output("Instance %d (%s) diff in %s: %f %f\n", i, name, path.c_str(), a, b);
    }
    void DiffWord(int i, const char* name, const std::string& path, uint64_t a, uint64_t b) {
        if (a != b)
            DebugConsole->Output("Instance %d (%s) diff in %s: %lu %lu\n", i, name, path.c_str(),
                                 static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    }

    // Compares one pair of values and goes down into arrays and structs. The order matters: kinds
    // are reported first, then the visited check may end the walk, and only then is the payload
    // read according to the kind of a.
    void DiffValue(int i, const char* name, const std::string& path, const RValue* a, const RValue* b) {
        // A difference in the stored kind is printed but does not end the comparison, so the
        // payload lines that follow show what each side held.
        if (a->kind != b->kind)
            DebugConsole->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", i, name,
                                 path.c_str(), static_cast<int>(a->kind), static_cast<int>(b->kind));
        // insert().second is false when the address was already in the set, so seenA means a was
        // met before. Both inserts run before either result is tested, which keeps the two sides
        // marked in step. This is what ends cycles: if element 0 of an array refers to the array
        // itself, the second visit finds the same element address on both sides and returns.
        bool seenA = !m_seen.insert(a).second;
        bool seenB = !m_seen.insert(b).second;
        if (seenA && seenB) return;
        // Only one side has come back to a known value, so the two graphs share or loop in
        // different places. Going deeper would pair values that do not correspond.
        if (seenA != seenB) {
            DebugConsole->Output(
                "Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance "
                "seens: %u\n",
                i, name, seenA ? 1u : 0u, seenB ? 1u : 0u);
            return;
        }
        // When the kinds differ, the number, bool, string, array and struct cases replace the
        // payload of b with zero or null instead of reading it as the wrong type. A number 5
        // against a string therefore prints 5.000000 and 0.000000 after the kind line.
        const bool sameKind = a->Kind() == b->Kind();
        switch (a->Kind()) {
        case KIND_NUMBER:
            // Numbers are narrowed to float before they are compared, so a gap too small for a
            // float is not reported: 16777216 and 16777217 become the same float.
            DiffFloat(i, name, path, static_cast<float>(a->val),
                      sameKind ? static_cast<float>(b->val) : 0.0f);
            break;
        case KIND_BOOL:
            DiffInt(i, name, path, TruncToInt32(a->val), sameKind ? TruncToInt32(b->val) : 0);
            break;
        case KIND_INT32:
            DiffInt(i, name, path, a->v32, b->v32);
            break;
        // These three are compared as plain 64-bit words; a pointer or reference is not followed
        // to what it denotes.
        case KIND_PTR:
        case KIND_INT64:
        case KIND_REF:
            DiffWord(i, name, path, static_cast<uint64_t>(a->v64), static_cast<uint64_t>(b->v64));
            break;
        case KIND_STRING:
            DiffText(i, name, path, ValueStringText(a), sameKind ? ValueStringText(b) : nullptr);
            break;
        case KIND_ARRAY:
            DiffArray(i, name, path, a->pArray, sameKind ? b->pArray : nullptr);
            break;
        case KIND_STRUCT:
            DiffObject(i, name, path, a->pObj, sameKind ? b->pObj : nullptr);
            break;
        // Nothing beyond the kind is compared here, and the kinds were already checked at the top.
        case KIND_UNDEFINED:
        case KIND_NULL:
            break;
        default:
            RaiseScriptError("Type unknown\n");
            break;
        }
    }

    // Two missing arrays are equal, and one missing array is reported by its address against 0.
    // Visited tracking happens per element in DiffValue, not for the array itself.
    void DiffArray(int i, const char* name, const std::string& path, RValueArray* a, RValueArray* b) {
        if (!a && !b) return;
        if (!a || !b) {
            DebugConsole->Output("Instance %d (%s) diff in %s arrays: %d %d\n", i, name, path.c_str(),
                                 static_cast<int>(Ident(a)), static_cast<int>(Ident(b)));
            return;
        }
        // With unequal lengths the elements are not compared at all, which also keeps the loop
        // below from indexing past the end of b.
        if (a->length != b->length) {
            DebugConsole->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", i, name, path.c_str(),
                                 a->length, b->length);
            return;
        }
        // The index joins the path at each level, so element 0 of element 2 of varMap.list is
        // reported as varMap.list[2][0].
        for (int32_t j = 0; j < a->length; ++j)
            DiffValue(i, name, path + "[" + std::to_string(j) + "]", &a->pItems[j], &b->pItems[j]);
    }

    // Compares two objects in two stages: first the data belonging to their kind, then their
    // variable maps. The cases leave the switch with break rather than return, so a curve or
    // script reference still has its variables compared.
    void DiffObject(int i, const char* name, const std::string& path, ZPObjectBase* a, ZPObjectBase* b) {
        if (!a && !b) return;
        if (!a || !b) {
            DebugConsole->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", i, name, path.c_str(),
                                 static_cast<int>(Ident(a)), static_cast<int>(Ident(b)));
            return;
        }
        // Must come before the switch, which casts both pointers by the kind of a alone. With
        // different kinds the cast of b would be to the wrong class.
        if (a->m_kind != b->m_kind) {
            DebugConsole->Output("Instance %d (%s) diff in %s kind: %u %u\n", i, name, path.c_str(),
                                 static_cast<uint32_t>(a->m_kind), static_cast<uint32_t>(b->m_kind));
            return;
        }
        switch (a->m_kind) {
        case OBJECT_KIND_SCRIPTREF:
            // The bound self is itself a value, so it goes through DiffValue and takes part in the
            // visited check; a function bound to the struct that holds it does not recurse
            // forever.
            DiffValue(i, name, path, &static_cast<CScriptRef*>(a)->m_boundSelf,
                      &static_cast<CScriptRef*>(b)->m_boundSelf);
            break;
        case 11:
            DiffCurve(i, name, path, static_cast<CAnimCurve*>(a), static_cast<CAnimCurve*>(b));
            break;
        case 12:
            DiffCurveChannel(i, name, path, static_cast<CAnimCurveChannel*>(a),
                             static_cast<CAnimCurveChannel*>(b));
            break;
        case 13:
            DiffCurvePoint(i, name, path, static_cast<CCurvePoint*>(a), static_cast<CCurvePoint*>(b));
            break;
        default:
            break;
        }
        if (a->m_kind == OBJECT_KIND_INSTANCE) return; // instances are compared by their own record
        // Two absent maps count as equal and print nothing; a map on one side only is reported by
        // address, with 0 for the missing one.
        if (a->m_varMap && b->m_varMap) {
            DiffVariables(i, name, path + ".varMap", a->m_varMap, b->m_varMap);
        } else if (a->m_varMap || b->m_varMap) {
            DebugConsole->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", i, name,
                                 path.c_str(), Ident(a->m_varMap), Ident(b->m_varMap));
        }
    }

    // All six floats are printed under the path of the point, so a line ending in
    // .channels[0].points[3] tells which point differs but not which of its fields.
    void DiffCurvePoint(int i, const char* name, const std::string& path, CCurvePoint* a, CCurvePoint* b) {
        if (!a || !b) return;
        DiffFloat(i, name, path, a->posx, b->posx);
        DiffFloat(i, name, path, a->value, b->value);
        DiffFloat(i, name, path, a->inX, b->inX);
        DiffFloat(i, name, path, a->inY, b->inY);
        DiffFloat(i, name, path, a->outX, b->outX);
        DiffFloat(i, name, path, a->outY, b->outY);
    }
    void DiffCurveChannel(int i, const char* name, const std::string& path, CAnimCurveChannel* a,
                          CAnimCurveChannel* b) {
        if (!a || !b) return;
        DiffText(i, name, path, a->name.c_str(), b->name.c_str());
        DiffInt(i, name, path, a->type, b->type);
        DiffInt(i, name, path, a->iterations, b->iterations);
        DiffInt(i, name, path, static_cast<int64_t>(a->points.size()),
                static_cast<int64_t>(b->points.size()));
        // The count was reported just above. Stopping here keeps the loop from reading past the
        // end of the shorter list; DiffCurve does the same for its channels.
        if (a->points.size() != b->points.size()) return;
        for (size_t j = 0; j < a->points.size(); ++j)
            DiffCurvePoint(i, name, path + ".points[" + std::to_string(j) + "]", a->points[j], b->points[j]);
    }
    // Takes both pointers as non-null, which DiffObject has checked before it casts them.
    void DiffCurve(int i, const char* name, const std::string& path, CAnimCurve* a, CAnimCurve* b) {
        DiffText(i, name, path, a->name.c_str(), b->name.c_str());
        DiffInt(i, name, path, static_cast<int64_t>(a->channels.size()),
                static_cast<int64_t>(b->channels.size()));
        DiffInt(i, name, path, a->fromDataFile ? 1 : 0, b->fromDataFile ? 1 : 0);
        if (a->channels.size() != b->channels.size()) return;
        for (size_t j = 0; j < a->channels.size(); ++j)
            DiffCurveChannel(i, name, path + ".channels[" + std::to_string(j) + "]", a->channels[j],
                             b->channels[j]);
    }

    // Pairs the entries by their order in the bucket arrays, not by key lookup: the first used
    // bucket of a goes with the first used bucket of b, and so on. If a yields x, y and b yields
    // y, x, both rounds report differing ids and no value is compared.
    void DiffVariables(int i, const char* name, const std::string& path, VariableMap* a, VariableMap* b) {
        int32_t ia = 0, ib = 0;
        // Returns the next used bucket, one whose hash is above zero, and leaves k just past it so
        // that the following call continues from there. Once k reaches the capacity it keeps
        // returning null. Each map has its own cursor, so the capacities may differ.
        auto next = [](VariableMap* m, int32_t& k) -> VariableMapBucket* {
            while (k < m->capacity) {
                VariableMapBucket* e = &m->buckets[k++];
                if (e->hash > 0) return e;
            }
            return nullptr;
        };
        for (;;) {
            VariableMapBucket* ea = next(a, ia);
            VariableMapBucket* eb = next(b, ib);
            if (!ea && !eb) return;
            // One map ran out first. With 3 entries against 2, two pairs have been compared by now
            // and the third round ends here.
            if (!ea || !eb) {
                DebugConsole->Output(
                    "Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter "
                    "state: %u\n",
                    i, Ident(ea), Ident(eb));
                return;
            }
            // The name comes from the key of a. When the ids differ, the line therefore shows the
            // name on the base side along with both numeric ids.
            const char* var = Variable_GetName(ea->key);
            std::string entry = path + "." + (var ? var : "?");
            if (ea->key == eb->key)
                DiffValue(i, name, entry, ea->cell, eb->cell);
            else
                DebugConsole->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", i, name,
                                     entry.c_str(), ea->key, eb->key);
        }
    }

    // Compares the built-in fields one by one, then the path and timeline record, then the
    // variables. The number i is the position in the list that was read back, and the object name
    // is taken from a, so an object mismatch is still labelled with the base side.
    void DiffInstance(int i, CInstance* a, CInstance* b) {
        const char* on = Instance_ObjectName(a);
        const char* name = on ? on : "<undefined>";
        DiffUnsigned(i, name, "m_Instflags", a->flags, b->flags);
        DiffInt(i, name, "i_objectindex", a->object_index, b->object_index);
        DiffInt(i, name, "i_spriteindex", a->sprite_index, b->sprite_index);
        DiffFloat(i, name, "i_sequencePos", a->sequenceHead, b->sequenceHead);
        DiffFloat(i, name, "i_lastSequencePos", a->sequenceHeadPrevious, b->sequenceHeadPrevious);
        DiffFloat(i, name, "i_sequenceDir", a->sequenceSpeedScale, b->sequenceSpeedScale);
        DiffFloat(i, name, "i_imageindex", a->image_index, b->image_index);
        DiffFloat(i, name, "i_imagespeed", a->image_speed, b->image_speed);
        DiffFloat(i, name, "i_imagescalex", a->image_xscale, b->image_xscale);
        DiffFloat(i, name, "i_imagescaley", a->image_yscale, b->image_yscale);
        DiffFloat(i, name, "i_imageangle", a->image_angle, b->image_angle);
        DiffFloat(i, name, "i_imagealpha", a->image_alpha, b->image_alpha);
        DiffUnsigned(i, name, "i_imageblend", a->image_blend, b->image_blend);
        DiffInt(i, name, "i_maskindex", a->mask_index, b->mask_index);
        // labels, fa and fb are parallel arrays: position k must mean the same field in all three.
        // Adding or moving a float means changing each of them and the bound 18 in the loop below.
        const char* labels[] = {"i_depth",      "i_x",         "i_y",          "i_xstart", "i_ystart",
                                "i_xprevious",  "i_yprevious", "i_direction",  "i_speed",  "i_friction",
                                "i_gravitydir", "i_gravity",   "i_hspeed",     "i_vspeed", "i_bbox.left",
                                "i_bbox.right", "i_bbox.top",  "i_bbox.bottom"};
        const float fa[] = {a->depth,
                            a->x,
                            a->y,
                            a->xstart,
                            a->ystart,
                            a->xprevious,
                            a->yprevious,
                            a->direction,
                            a->speed,
                            a->friction,
                            a->gravity_direction,
                            a->gravity,
                            a->hspeed,
                            a->vspeed,
                            a->bbox_left,
                            a->bbox_right,
                            a->bbox_top,
                            a->bbox_bottom};
        const float fb[] = {b->depth,
                            b->x,
                            b->y,
                            b->xstart,
                            b->ystart,
                            b->xprevious,
                            b->yprevious,
                            b->direction,
                            b->speed,
                            b->friction,
                            b->gravity_direction,
                            b->gravity,
                            b->hspeed,
                            b->vspeed,
                            b->bbox_left,
                            b->bbox_right,
                            b->bbox_top,
                            b->bbox_bottom};
        for (size_t k = 0; k < 18; ++k)
            DiffFloat(i, name, labels[k], fa[k], fb[k]);
        // This bit is also part of the flags compared at the top, so a mismatch in persistence
        // alone prints two lines, one for m_Instflags and one here.
        DiffInt(i, name, "persistent", (a->flags & INST_PERSISTENT) ? 1 : 0,
                (b->flags & INST_PERSISTENT) ? 1 : 0);
        for (int k = 0; k < 12; ++k)
            DiffInt(i, name, "timer[]", a->alarm[k], b->alarm[k]);
        PathTimelineState *pa = a->pathTimeline, *pb = b->pathTimeline;
        // The fields are compared only when both sides have the record. One missing record gives a
        // single line with 1 and 0, and two missing records give none.
        if (pa && pb) {
            DiffInt(i, name, "pPath->i_pathindex", pa->path_index, pb->path_index);
            DiffFloat(i, name, "pPath->i_pathposition", pa->path_position, pb->path_position);
            DiffFloat(i, name, "pPath->i_pathpositionprevious", pa->path_positionprevious,
                      pb->path_positionprevious);
            DiffFloat(i, name, "pPath->i_pathspeed", pa->path_speed, pb->path_speed);
            DiffFloat(i, name, "pPath->i_pathscale", pa->path_scale, pb->path_scale);
            DiffFloat(i, name, "pPath->i_pathorientation", pa->path_orientation, pb->path_orientation);
            DiffInt(i, name, "pPath->i_pathend", pa->path_endaction, pb->path_endaction);
            DiffFloat(i, name, "pPath->i_pathxstart", pa->pathOriginX, pb->pathOriginX);
            DiffFloat(i, name, "pPath->i_pathystart", pa->pathOriginY, pb->pathOriginY);
            DiffInt(i, name, "pPath->i_timelineindex", pa->timeline_index, pb->timeline_index);
            DiffFloat(i, name, "pPath->i_timelineprevposition", pa->timelinePositionPrevious,
                      pb->timelinePositionPrevious);
            DiffFloat(i, name, "pPath->i_timelineposition", pa->timeline_position, pb->timeline_position);
            DiffFloat(i, name, "pPath->i_timelinespeed", pa->timeline_speed, pb->timeline_speed);
        } else if (pa || pb) {
            DebugConsole->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", i,
                                 pa ? 1 : 0, pb ? 1 : 0);
        }
        DiffInt(i, name, "m_nMouseOver", a->mouseState, b->mouseState);
        DiffFloat(i, name, "i_lastImageNumber", a->lastImageCount, b->lastImageCount);
        // Variable paths start from this text, so a variable named hp is reported as varMap.hp.
        if (a->m_varMap && b->m_varMap) {
            DiffVariables(i, name, "varMap", a->m_varMap, b->m_varMap);
        } else if (a->m_varMap || b->m_varMap) {
            DebugConsole->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n",
                                 i, a->m_varMap ? 1u : 0u, b->m_varMap ? 1u : 0u);
        }
    }

  private:
    // Addresses of values visited so far, from both sides together. They are only compared, never
    // followed, but the values must stay allocated during the walk: a freed address that was used
    // again would look like one already seen.
    std::unordered_set<const RValue*> m_seen;
};

} // namespace

// Reports from coarse to fine: first the differing byte, then the frame number and length, and
// last the instances field by field. The later steps run even when an earlier one has found a
// difference.
void rollback_state_diff(const uint8_t* base, int32_t baseLength, const uint8_t* rollback,
                         int32_t rollbackLength) {
    // A negative length would turn into a huge size in the cast to size_t below, so it is treated
    // as an empty buffer.
    if (baseLength < 0) baseLength = 0;
    if (rollbackLength < 0) rollbackLength = 0;
    DebugConsole->Output("============= Diff =============\n");
    int32_t shorter = baseLength < rollbackLength ? baseLength : rollbackLength;
    int32_t at = 0;
    // Stops at the first differing byte, or at the shorter length when one buffer is a prefix of
    // the other. Lengths 100 and 120 with the same first 100 bytes print 100; identical buffers
    // print their full length.
    while (at < shorter && base[at] == rollback[at])
        ++at;
    DebugConsole->Output("Diff at byte position %d\n", at);
    ByteReader ra(base, static_cast<size_t>(baseLength)), rb(rollback, static_cast<size_t>(rollbackLength));
    // A state starts with a 64-bit frame number and a 32-bit value. The second is read and dropped
    // only to move both readers on to the instance data, so these reads must keep the order in
    // which the state was written.
    uint64_t fa = ra.U64(), fb = rb.U64();
    ra.S32();
    rb.S32();
    if (fa != fb)
        DebugConsole->Output("Diff in current frame: base: %llu rollback: %llu\n",
                             static_cast<unsigned long long>(fa), static_cast<unsigned long long>(fb));
    if (baseLength != rollbackLength)
        DebugConsole->Output("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);
    std::vector<CInstance*> la, lb;
    // A failed read is reported without leaving the function; the comparison goes on with whatever
    // the lists hold.
    if (!Rollback_ReadInstances(ra, la)) DebugConsole->Output("Couldn't deserialize orig instances\n");
    if (!Rollback_ReadInstances(rb, lb)) DebugConsole->Output("Couldn't deserialize rollback instances\n");
    // Instances are paired by position, which means something only for equal counts. With 5
    // against 4, one extra instance near the front would shift every pair after it.
    if (la.size() == lb.size()) {
        DiffContext ctx;
        for (size_t i = 0; i < la.size(); ++i)
            ctx.DiffInstance(static_cast<int>(i), la[i], lb[i]);
    } else {
        DebugConsole->Output("Diff in number of instances: %d != %d\n", static_cast<int>(la.size()),
                             static_cast<int>(lb.size()));
    }
    // Runs on both branches and after the context has gone out of scope, so no value is released
    // while its address is still in the visited set.
    Rollback_FreeReadInstances(la);
    Rollback_FreeReadInstances(lb);
    DebugConsole->Output("=========== End Diff ===========\n");
}

} // namespace Rollback

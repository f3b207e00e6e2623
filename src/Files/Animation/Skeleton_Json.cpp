#include "Files/Animation/Skeleton_Json.h"
#include <json-c/json.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include "Files/Animation/Skeleton_Timeline.h"

namespace {

// The most vertices one attachment may have (keeps sizes far from overflow).
constexpr int64_t kMaxVertices = 1 << 20;

// json-c hands back a JSON null as a null pointer, so this test and the two below treat null like
// a missing value.
bool IsArray(json_object* v) {
    return v && json_object_is_type(v, json_type_array);
}
bool IsObject(json_object* v) {
    return v && json_object_is_type(v, json_type_object);
}
bool IsNumber(json_object* v) {
    return v && (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int));
}

// Returns a borrowed pointer that lives as long as the tree. A missing key, a JSON null and an `o`
// that is not an object give the same null, so callers can pass array elements without checking
// their type first.
json_object* Field(json_object* o, const char* key) {
    json_object* v = nullptr;
    if (!IsObject(o) || !json_object_object_get_ex(o, key, &v)) return nullptr;
    return v;
}

// Zero for a missing or wrongly typed list, so loops over optional lists simply do not run.
size_t Length(json_object* a) {
    return IsArray(a) ? json_object_array_length(a) : 0;
}

// `a` must be an array; callers get their index limit from Length, which is zero for anything
// else. The result is borrowed.
json_object* At(json_object* a, size_t i) {
    return json_object_array_get_idx(a, i);
}

// A value that is not a string gives the default, because json-c would otherwise write a number or
// object out as text. Taking the length from json-c keeps text that contains a zero character
// whole.
std::string Text(json_object* o, const char* key, const std::string& def = std::string()) {
    json_object* v = Field(o, key);
    if (!v || !json_object_is_type(v, json_type_string)) return def;
    return std::string(json_object_get_string(v), (size_t)json_object_get_string_len(v));
}

// Numbers count as flags too: 0 is false and other values are true. Strings give the default.
bool Flag(json_object* o, const char* key, bool def) {
    json_object* v = Field(o, key);
    if (!v) return def;
    if (json_object_is_type(v, json_type_boolean)) return json_object_get_boolean(v) != 0;
    if (IsNumber(v)) return json_object_get_double(v) != 0;
    return def;
}

// Fractions are cut towards zero, so 2.9 gives 2. The range test is written so that NaN fails it
// as well; unlike Num, a value out of range quietly gives the default instead of failing the read.
int32_t Int(json_object* o, const char* key, int32_t def) {
    json_object* v = Field(o, key);
    if (!IsNumber(v)) return def;
    double d = json_object_get_double(v);
    if (!(d >= INT32_MIN && d <= INT32_MAX)) return def;
    return (int32_t)d;
}

// Colour text "rrggbb" or "rrggbbaa"; channels it lacks keep their values.
void ReadColour(const std::string& hex, SkeletonColour* c) {
    float* ch[4] = {&c->r, &c->g, &c->b, &c->a};
    // A channel is read when both of its digits are there. For "ff8000" the sizes needed are 2, 4
    // and 6, so red, green and blue are set; alpha would need 8 and is left alone. Empty text
    // changes nothing, which lets callers fill in their defaults beforehand.
    for (size_t k = 0; k < 4 && hex.size() >= k * 2 + 2; ++k) {
        int v = 0;
        for (size_t j = 0; j < 2; ++j) {
            char h = hex[k * 2 + j];
            // A character that is not a hex digit counts as 0 and does not fail the read.
            int d = (h >= '0' && h <= '9')   ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : 0;
            // For "80" this gives 8 * 16 + 0 = 128, stored as 128 / 255, about 0.502.
            v = v * 16 + d;
        }
        *ch[k] = (float)v / 255.0f;
    }
}

// A mesh that takes its geometry from another one. It is noted while skins are read and completed
// by ResolveLinkedMeshes, since the parent may sit in a skin that comes later. The mesh pointer
// does not own; the mesh has been handed on to its skin by then.
struct LinkedMesh {
    SkeletonMeshAttachment* mesh;
    // An empty skin means the default skin. The parent is looked up by its key in that skin,
    // within the same slot.
    std::string skin, parent;
    int32_t slot;
    bool inheritDeform;
};

// Holds the state of a single read: the target data, the scale, the first error and the linked
// meshes still to be completed. The data and the loader are borrowed and must outlive the reader.
class Reader {
  public:
    Reader(SkeletonData* d, const SkeletonAtlasAttachmentLoader& loader, float scale)
        : m_data(d), m_loader(loader), m_scale(scale) {}

    // Empty means no failure so far. The attachment loader is also given its address, to report
    // its own failures.
    std::string error;

    bool Read(json_object* root);

  private:
    // Returns false so that a caller can fail and return in one statement. Later messages are
    // dropped, as they are often just a result of the first.
    bool Fail(const std::string& text) {
        if (error.empty()) error = text;
        return false;
    }
    // A number; non-finite values fail the read (they would poison every pose made from them).
    float Num(json_object* o, const char* key, float def) {
        // A missing or non-numeric field is not an error and gives the default; only a number that
        // cannot be used is.
        json_object* v = Field(o, key);
        if (!IsNumber(v)) return def;
        double d = json_object_get_double(v);
        // The limit lies just under the largest float, about 3.4e38, so the cast below cannot
        // overflow.
        if (!std::isfinite(d) || std::fabs(d) > 3.0e38) {
            // This does not stop the caller, which goes on with the default. Sections therefore
            // test the error text before they report success.
            Fail(std::string("Number out of range: ") + key);
            return def;
        }
        return (float)d;
    }
    // Stricter than Num: array entries have no default, so one that is not a number fails the
    // read. The 0 lets the caller's loop finish until the error is checked.
    float Element(json_object* a, size_t i) {
        json_object* v = At(a, i);
        if (!IsNumber(v)) {
            Fail("Number expected in an array");
            return 0;
        }
        double d = json_object_get_double(v);
        if (!std::isfinite(d) || std::fabs(d) > 3.0e38) {
            Fail("Number out of range in an array");
            return 0;
        }
        return (float)d;
    }
    // A negative result means the error has already been recorded, so the caller just returns
    // false. A missing field is looked up as an empty name.
    int32_t BoneIndex(json_object* o, const char* key) {
        std::string name = Text(o, key);
        int32_t i = m_data->FindBone(name);
        if (i < 0) Fail("Bone not found: " + name);
        return i;
    }

    bool Skeleton(json_object* root);
    bool Bones(json_object* bones);
    bool Slots(json_object* slots);
    bool IkConstraints(json_object* list);
    bool TransformConstraints(json_object* list);
    bool Skins(json_object* skins);
    bool Skin(const std::string& name, json_object* map);
    SkeletonAttachment* Attachment(json_object* map, SkeletonSkin* skin, int32_t slot,
                                   const std::string& key);
    bool Vertices(json_object* map, SkeletonVertexAttachment* a, int64_t verticesLength);
    bool ResolveLinkedMeshes();
    bool Events(json_object* events);
    bool Animations(json_object* animations);
    bool Animation(const std::string& name, json_object* map);
    // Key times, ascending, for a timeline of `keys`.
    bool Times(json_object* keys, SkeletonTimeline* t);
    // Curve of key i (to key i + 1) of a curve timeline.
    void Curve(json_object* key, SkeletonCurveTimeline* t, int32_t i);
    bool CurveTimeline(json_object* keys, SkeletonCurveTimeline* t, const char* const* names,
                       const float* defaults, float valueScale);

    SkeletonData* m_data;
    const SkeletonAtlasAttachmentLoader& m_loader;
    // Multiplies positions, lengths and sizes, but not angles, scale factors, mixes or vertex
    // weights.
    float m_scale;
    // Filled by Attachment while the skins are read, then worked through by ResolveLinkedMeshes.
    std::vector<LinkedMesh> m_linked;
    // The animation being read, borrowed so that Times can name it in its message. Animation sets
    // it before any timeline is read and clears it on success.
    SkeletonAnimation* m_animation = nullptr;
};

bool Reader::Read(json_object* root) {
    if (!IsObject(root)) return Fail("Skeleton data is not an object");
    // The && chain stops at the first section that fails, and its order matters: slots and
    // constraints look up bones, skins look up slots and constraints, and animations look up all
    // of these plus events. Path constraints are merely counted; the comma expression keeps a
    // count of zero from ending the chain. The last test catches number errors that a section
    // recorded without returning false.
    return Skeleton(Field(root, "skeleton")) && Bones(Field(root, "bones")) && Slots(Field(root, "slots")) &&
           IkConstraints(Field(root, "ik")) && TransformConstraints(Field(root, "transform")) &&
           (m_data->pathConstraintCount = (int32_t)Length(Field(root, "path")), true) &&
           Skins(Field(root, "skins")) && ResolveLinkedMeshes() && Events(Field(root, "events")) &&
           Animations(Field(root, "animations")) && error.empty();
}

// The whole section may be absent. The bounds are stored as they stand in the file, without the
// load scale.
bool Reader::Skeleton(json_object* s) {
    if (!s) return true;
    m_data->hash = Text(s, "hash");
    m_data->version = Text(s, "spine");
    m_data->x = Num(s, "x", 0);
    m_data->y = Num(s, "y", 0);
    m_data->width = Num(s, "width", 0);
    m_data->height = Num(s, "height", 0);
    return error.empty();
}

// A bone's index is its place in the array. Since a bone is added at the end of its own pass, a
// parent must be listed before its children; a parent index is therefore lower than the child's,
// and a bone cannot name itself.
bool Reader::Bones(json_object* bones) {
    if (!bones) return true;
    if (!IsArray(bones)) return Fail("\"bones\" is not an array");
    for (size_t i = 0, n = Length(bones); i < n; ++i) {
        json_object* b = At(bones, i);
        SkeletonBoneData d;
        d.index = (int32_t)i;
        d.name = Text(b, "name");
        // Also catches an entry that is not an object, since its name then reads as empty.
        if (d.name.empty()) return Fail("Bone without a name");
        std::string parent = Text(b, "parent");
        if (!parent.empty()) {
            d.parent = m_data->FindBone(parent);
            if (d.parent < 0) return Fail("Parent bone not found: " + parent);
        }
        // Only these three are distances and take the scale: a length of 100 at scale 0.5 becomes
        // 50. Rotation, scale and shear stay as read.
        d.length = Num(b, "length", 0) * m_scale;
        d.x = Num(b, "x", 0) * m_scale;
        d.y = Num(b, "y", 0) * m_scale;
        d.rotation = Num(b, "rotation", 0);
        d.scaleX = Num(b, "scaleX", 1);
        d.scaleY = Num(b, "scaleY", 1);
        d.shearX = Num(b, "shearX", 0);
        d.shearY = Num(b, "shearY", 0);
        // An unknown mode matches none of the tests and leaves the value that SkeletonBoneData
        // starts with.
        std::string mode = Text(b, "transform", "normal");
        if (mode == "onlyTranslation")
            d.transformMode = SkeletonTransformMode::OnlyTranslation;
        else if (mode == "noRotationOrReflection")
            d.transformMode = SkeletonTransformMode::NoRotationOrReflection;
        else if (mode == "noScale")
            d.transformMode = SkeletonTransformMode::NoScale;
        else if (mode == "noScaleOrReflection")
            d.transformMode = SkeletonTransformMode::NoScaleOrReflection;
        d.skinRequired = Flag(b, "skin", false);
        m_data->bones.push_back(std::move(d));
    }
    return error.empty();
}

// Needs the bones to be read already. The slot's index is its place in the array, and draw order
// keys later count from these indices.
bool Reader::Slots(json_object* slots) {
    if (!slots) return true;
    if (!IsArray(slots)) return Fail("\"slots\" is not an array");
    for (size_t i = 0, n = Length(slots); i < n; ++i) {
        json_object* s = At(slots, i);
        SkeletonSlotData d;
        d.index = (int32_t)i;
        d.name = Text(s, "name");
        if (d.name.empty()) return Fail("Slot without a name");
        std::string bone = Text(s, "bone");
        d.bone = m_data->FindBone(bone);
        if (d.bone < 0) return Fail("Slot bone not found: " + bone);
        ReadColour(Text(s, "color"), &d.colour);
        std::string dark = Text(s, "dark");
        // The presence of the text is what switches the dark colour on.
        if (!dark.empty()) {
            d.hasDark = true;
            ReadColour(dark, &d.dark);
            // Set after the text is read, because an eight-digit value would have written its own
            // alpha.
            d.dark.a = 1;
        }
        // Kept as a name: no skin has been read yet, so there is nothing to look it up in.
        d.attachment = Text(s, "attachment");
        std::string blend = Text(s, "blend", "normal");
        d.blendMode = blend == "additive"   ? SKELETON_BLEND_ADDITIVE
                      : blend == "multiply" ? SKELETON_BLEND_MULTIPLY
                      : blend == "screen"   ? SKELETON_BLEND_SCREEN
                                            : SKELETON_BLEND_NORMAL;
        m_data->slots.push_back(std::move(d));
    }
    return true;
}

bool Reader::IkConstraints(json_object* list) {
    if (!list) return true;
    if (!IsArray(list)) return Fail("\"ik\" is not an array");
    for (size_t i = 0, n = Length(list); i < n; ++i) {
        json_object* c = At(list, i);
        SkeletonIkConstraintData d;
        d.name = Text(c, "name");
        d.order = Int(c, "order", 0);
        d.skinRequired = Flag(c, "skin", false);
        json_object* bones = Field(c, "bones");
        size_t count = Length(bones);
        // A missing or wrongly typed list has length zero and is refused here too.
        if (count < 1 || count > 2) return Fail("IK constraint needs one or two bones: " + d.name);
        for (size_t k = 0; k < count; ++k) {
            json_object* b = At(bones, k);
            // The type is tested first because json-c would turn a number into text; an entry that
            // is no string is looked up as an empty name instead.
            std::string name = json_object_is_type(b, json_type_string) ? json_object_get_string(b) : "";
            int32_t bi = m_data->FindBone(name);
            if (bi < 0) return Fail("IK bone not found: " + name);
            d.bones.push_back(bi);
        }
        d.target = BoneIndex(c, "target");
        if (d.target < 0) return false;
        d.mix = Num(c, "mix", 1);
        d.softness = Num(c, "softness", 0) * m_scale;
        // The flag becomes a sign, 1 or -1, in the same form that the IK timeline stores for its
        // keys.
        d.bendDirection = Flag(c, "bendPositive", true) ? 1 : -1;
        d.compress = Flag(c, "compress", false);
        d.stretch = Flag(c, "stretch", false);
        d.uniform = Flag(c, "uniform", false);
        m_data->ikConstraints.push_back(std::move(d));
    }
    return error.empty();
}

// Works like IkConstraints, but puts no limit on the number of bones and accepts an empty list.
bool Reader::TransformConstraints(json_object* list) {
    if (!list) return true;
    if (!IsArray(list)) return Fail("\"transform\" is not an array");
    for (size_t i = 0, n = Length(list); i < n; ++i) {
        json_object* c = At(list, i);
        SkeletonTransformConstraintData d;
        d.name = Text(c, "name");
        d.order = Int(c, "order", 0);
        d.skinRequired = Flag(c, "skin", false);
        json_object* bones = Field(c, "bones");
        for (size_t k = 0, count = Length(bones); k < count; ++k) {
            json_object* b = At(bones, k);
            std::string name = json_object_is_type(b, json_type_string) ? json_object_get_string(b) : "";
            int32_t bi = m_data->FindBone(name);
            if (bi < 0) return Fail("Transform constraint bone not found: " + name);
            d.bones.push_back(bi);
        }
        d.target = BoneIndex(c, "target");
        if (d.target < 0) return false;
        d.local = Flag(c, "local", false);
        d.relative = Flag(c, "relative", false);
        d.offsetRotation = Num(c, "rotation", 0);
        // Of the offsets, only x and y are distances and take the scale.
        d.offsetX = Num(c, "x", 0) * m_scale;
        d.offsetY = Num(c, "y", 0) * m_scale;
        d.offsetScaleX = Num(c, "scaleX", 0);
        d.offsetScaleY = Num(c, "scaleY", 0);
        d.offsetShearY = Num(c, "shearY", 0);
        d.mixRotate = Num(c, "mixRotate", 1);
        d.mixX = Num(c, "mixX", 1);
        // mixY falls back on the mixX just read, so mixX must come first: mixX 0.5 without mixY
        // gives 0.5 for both. mixScaleY follows mixScaleX in the same way.
        d.mixY = Num(c, "mixY", d.mixX);
        d.mixScaleX = Num(c, "mixScaleX", 1);
        d.mixScaleY = Num(c, "mixScaleY", d.mixScaleX);
        d.mixShearY = Num(c, "mixShearY", 1);
        m_data->transformConstraints.push_back(std::move(d));
    }
    return error.empty();
}

// ---- Skins and attachments -----------------------------------------------------------------------

bool Reader::Skins(json_object* skins) {
    if (!skins) return true;
    // In this form an entry carries its own name, its attachments and optional lists of bones and
    // constraints.
    if (IsArray(skins)) {
        for (size_t i = 0, n = Length(skins); i < n; ++i) {
            json_object* s = At(skins, i);
            if (!Skin(Text(s, "name"), s)) return false;
        }
        return true;
    }
    if (!IsObject(skins)) return Fail("\"skins\" is not an array");
    // The older form: skin name -> its attachments.
    json_object_object_foreach(skins, name, attachments) {
        // The wrapper gives the older form the same shape as an array entry, so that Skin handles
        // both.
        json_object* wrapper = json_object_new_object();
        // json_object_object_add takes over a reference, while the tree still holds its own;
        // json_object_get adds the extra one that the wrapper will own.
        json_object_object_add(wrapper, "attachments", json_object_get(attachments));
        bool ok = Skin(name, wrapper);
        // Frees the wrapper and drops that extra reference, leaving the tree intact. It comes
        // before the result is tested so that a failure does not leak the wrapper.
        json_object_put(wrapper);
        if (!ok) return false;
    }
    return true;
}

// The skin belongs to the local pointer until the last step, so a failure on the way frees it and
// the data does not gain a half-read skin.
bool Reader::Skin(const std::string& name, json_object* map) {
    if (name.empty()) return Fail("Skin without a name");
    auto skin = std::make_unique<SkeletonSkin>(name);
    // Resolves one list of names to indices. The lookup is passed as a member function pointer,
    // which lets bones and both constraint lists share the same code. A missing list is accepted
    // and leaves the output empty.
    auto names = [&](const char* key, std::vector<int32_t>* out,
                     int32_t (SkeletonData::*find)(const std::string&) const) {
        json_object* list = Field(map, key);
        for (size_t i = 0, n = Length(list); i < n; ++i) {
            json_object* e = At(list, i);
            std::string item = json_object_is_type(e, json_type_string) ? json_object_get_string(e) : "";
            int32_t index = (m_data->*find)(item);
            if (index < 0) return Fail(std::string("Skin ") + key + " not found: " + item);
            out->push_back(index);
        }
        return true;
    };
    if (!names("bones", &skin->bones, &SkeletonData::FindBone) ||
        !names("ik", &skin->ikConstraints, &SkeletonData::FindIkConstraint) ||
        !names("transform", &skin->transformConstraints, &SkeletonData::FindTransformConstraint))
        return false;
    json_object* attachments = Field(map, "attachments");
    if (attachments && !IsObject(attachments)) return Fail("Skin attachments are not an object: " + name);
    if (attachments) {
        json_object_object_foreach(attachments, slotName, entries) {
            int32_t slot = m_data->FindSlot(slotName);
            if (slot < 0) return Fail(std::string("Skin slot not found: ") + slotName);
            if (!IsObject(entries))
                return Fail(std::string("Skin slot entries are not an object: ") + slotName);
            json_object_object_foreach(entries, key, attachmentMap) {
                // The key is what the skin files the attachment under, and what linked meshes and
                // deform timelines look it up by. The attachment's own name may differ from it.
                SkeletonAttachment* a = Attachment(attachmentMap, skin.get(), slot, key);
                if (!a) return false;
                skin->SetAttachment(slot, key, a);
            }
        }
    }
    // The raw pointer stays valid after the move below, because moving a unique_ptr does not move
    // the skin it points to.
    if (name == "default") m_data->defaultSkin = skin.get();
    m_data->skins.push_back(std::move(skin));
    return true;
}

// Returns a new attachment that the caller must take over, or null when it fails. Besides building
// the attachment, it may add an entry to m_linked.
SkeletonAttachment* Reader::Attachment(json_object* map, SkeletonSkin* skin, int32_t slot,
                                       const std::string& key) {
    if (!IsObject(map)) {
        Fail("Attachment is not an object: " + key);
        return nullptr;
    }
    // The defaults form a chain: the name falls back on the key, and the path on the name. Key
    // "head" with name "head-a" and no path therefore gives the path "head-a".
    std::string name = Text(map, "name", key);
    std::string type = Text(map, "type", "region");
    std::string path = Text(map, "path", name);
    if (type == "region") {
        std::unique_ptr<SkeletonRegionAttachment> a(m_loader.NewRegion(skin, name, path, &error));
        if (!a) return nullptr;
        a->x = Num(map, "x", 0) * m_scale;
        a->y = Num(map, "y", 0) * m_scale;
        a->scaleX = Num(map, "scaleX", 1);
        a->scaleY = Num(map, "scaleY", 1);
        a->rotation = Num(map, "rotation", 0);
        // The default of 32 is in file units and is scaled like a value from the file, giving 16
        // at scale 0.5.
        a->width = Num(map, "width", 32) * m_scale;
        a->height = Num(map, "height", 32) * m_scale;
        ReadColour(Text(map, "color"), &a->colour);
        // Comes after the fields above are set, so that it works from the values just read.
        a->UpdateOffset();
        // A number that Num refused shows up only in the error text. If there is one, the pointer
        // is not released and the attachment is freed here.
        return error.empty() ? a.release() : nullptr;
    }
    if (type == "mesh" || type == "linkedmesh") {
        std::unique_ptr<SkeletonMeshAttachment> a(m_loader.NewMesh(skin, name, path, &error));
        if (!a) return nullptr;
        ReadColour(Text(map, "color"), &a->colour);
        a->width = Num(map, "width", 0) * m_scale;
        a->height = Num(map, "height", 0) * m_scale;
        // The parent field decides, not the type text: a "mesh" with a parent is linked, and a
        // "linkedmesh" without one is read as a full mesh.
        if (Field(map, "parent")) {
            // "timelines" wins over "deform", and with neither present the mesh inherits.
            bool inherit = Flag(map, "timelines", Flag(map, "deform", true));
            m_linked.push_back({a.get(), Text(map, "skin"), Text(map, "parent"), slot, inherit});
            // The mesh goes into the skin without geometry; its vertices and triangles arrive in
            // ResolveLinkedMeshes.
            return a.release();
        }
        json_object* uvs = Field(map, "uvs");
        size_t uvCount = Length(uvs);
        // Two numbers per vertex, so an odd count cannot be right. The upper limit also keeps the
        // later cast of this length to int32_t in range.
        if (uvCount % 2 != 0 || (int64_t)uvCount > kMaxVertices * 2) {
            Fail("Mesh texture coordinates are not pairs: " + name);
            return nullptr;
        }
        a->regionUVs.resize(uvCount);
        for (size_t i = 0; i < uvCount; ++i)
            a->regionUVs[i] = Element(uvs, i);
        // The number of texture coordinates is also the number of plain vertex coordinates, which
        // is how Vertices tells its two layouts apart.
        if (!Vertices(map, a.get(), (int64_t)uvCount)) return nullptr;
        json_object* triangles = Field(map, "triangles");
        size_t triCount = Length(triangles);
        if (triCount % 3 != 0) {
            Fail("Mesh triangles are not triples: " + name);
            return nullptr;
        }
        for (size_t i = 0; i < triCount; ++i) {
            json_object* t = At(triangles, i);
            // An entry that is not a number becomes -1, so the range test below rejects it as
            // well.
            int64_t v = IsNumber(t) ? json_object_get_int64(t) : -1;
            // Triangles count vertices, not coordinates: 8 texture coordinates make 4 vertices, so
            // indices 0 to 3 are valid.
            if (v < 0 || v >= (int64_t)uvCount / 2) {
                Fail("Mesh triangle index out of range: " + name);
                return nullptr;
            }
            a->triangles.push_back((int32_t)v);
        }
        // The hull is a run of the mesh's own vertices: held to their count (and never doubled past
        // int) whatever the file says.
        a->hullLength = (int32_t)std::clamp<int64_t>(Int(map, "hull", 0) * int64_t{2}, 0, (int64_t)uvCount);
        json_object* edges = Field(map, "edges");
        // Entries beyond the limit are left out without an error, and one that is not a number is
        // stored as 0.
        for (size_t i = 0, n = Length(edges); i < n && (int64_t)i < kMaxVertices; ++i)
            a->edges.push_back(IsNumber(At(edges, i)) ? json_object_get_int(At(edges, i)) : 0);
        a->UpdateUVs();
        return error.empty() ? a.release() : nullptr;
    }
    if (type == "boundingbox" || type == "clipping" || type == "path") {
        std::unique_ptr<SkeletonVertexAttachment> a;
        if (type == "boundingbox") {
            auto* box = new SkeletonBoundingBoxAttachment(name);
            ReadColour(Text(map, "color"), &box->colour);
            a.reset(box);
        } else if (type == "clipping") {
            auto* clip = new SkeletonClippingAttachment(name);
            // Slots are complete by now, so the name can be resolved at once. Without an end,
            // endSlot keeps the value its constructor gave it.
            std::string end = Text(map, "end");
            if (!end.empty()) {
                clip->endSlot = m_data->FindSlot(end);
                if (clip->endSlot < 0) {
                    Fail("Clipping end slot not found: " + end);
                    // The clip has not been handed to `a` yet, so it has to be deleted by hand on
                    // this path.
                    delete clip;
                    return nullptr;
                }
            }
            ReadColour(Text(map, "color"), &clip->colour);
            a.reset(clip);
        } else {
            auto* p = new SkeletonPathAttachment(name);
            p->closed = Flag(map, "closed", false);
            p->constantSpeed = Flag(map, "constantSpeed", true);
            ReadColour(Text(map, "color"), &p->colour);
            json_object* lengths = Field(map, "lengths");
            for (size_t i = 0, n = Length(lengths); i < n && (int64_t)i < kMaxVertices; ++i)
                p->lengths.push_back(Element(lengths, i) * m_scale);
            a.reset(p);
        }
        // These types have no texture coordinates to count, so the file must state the number of
        // vertices. It is held as 64 bits and limited before it is doubled: 4 vertices mean 8
        // coordinates.
        int64_t vertexCount = Int(map, "vertexCount", 0);
        if (vertexCount < 0 || vertexCount > kMaxVertices) {
            Fail("Vertex count out of range: " + name);
            return nullptr;
        }
        if (!Vertices(map, a.get(), vertexCount * 2)) return nullptr;
        return error.empty() ? a.release() : nullptr;
    }
    if (type == "point") {
        auto* p = new SkeletonPointAttachment(name);
        p->x = Num(map, "x", 0) * m_scale;
        p->y = Num(map, "y", 0) * m_scale;
        p->rotation = Num(map, "rotation", 0);
        ReadColour(Text(map, "color"), &p->colour);
        // `p` is a plain pointer here, so a number error must free it before returning.
        if (!error.empty()) {
            delete p;
            return nullptr;
        }
        return p;
    }
    Fail("Unknown attachment type: " + type);
    return nullptr;
}

// Reads either of two layouts, told apart by the array's length alone. With 4 vertices
// verticesLength is 8: an array of 8 numbers is plain x, y pairs, while 4 vertices with one bone
// each take 4 * 5 = 20 numbers and are read as weighted.
bool Reader::Vertices(json_object* map, SkeletonVertexAttachment* a, int64_t verticesLength) {
    json_object* v = Field(map, "vertices");
    size_t n = Length(v);
    // Counts coordinates, not vertices, and is the same for both layouts.
    a->worldVerticesLength = (int32_t)verticesLength;
    // In the plain layout a->bones stays empty, and that is how the deform code later recognises
    // an unweighted attachment.
    if ((int64_t)n == verticesLength) {
        a->vertices.resize(n);
        for (size_t i = 0; i < n; ++i)
            a->vertices[i] = Element(v, i) * m_scale;
        return error.empty();
    }
    // Weighted: per vertex a bone count, then (bone, x, y, weight) per bone.
    size_t i = 0;
    int64_t bones = (int64_t)m_data->bones.size();
    for (int64_t vertex = 0; vertex < verticesLength / 2; ++vertex) {
        if (i >= n) return Fail("Weighted vertices end early: " + a->name);
        float countValue = Element(v, i++);
        // Range first: a float beyond int64 has no integer to convert to.
        if (!(countValue >= 0 && countValue <= (float)bones))
            return Fail("Weighted vertex bone count out of range: " + a->name);
        int64_t count = (int64_t)countValue;
        // The first test refuses fractions: 1.5 is cut to 1 and no longer matches. The second
        // makes sure that four numbers per bone are still left, so the inner loop can read ahead
        // without checking the end each time.
        if (countValue != (float)count || (int64_t)(n - i) < count * 4)
            return Fail("Weighted vertex bone count out of range: " + a->name);
        // The input is split over two lists: bones gets the count and then the bone indices,
        // vertices gets x, y and weight per bone. A vertex with 2 bones uses 1 + 8 = 9 input
        // numbers, adding 3 entries to bones and 6 to vertices.
        a->bones.push_back((int32_t)count);
        for (int64_t k = 0; k < count; ++k) {
            float boneValue = Element(v, i);
            if (!(boneValue >= 0 && boneValue < (float)bones))
                return Fail("Weighted vertex bone out of range: " + a->name);
            // The range was tested before this cast for the same reason as the count; the
            // comparison after it refuses a fractional index.
            int64_t bone = (int64_t)boneValue;
            if (boneValue != (float)bone) return Fail("Weighted vertex bone out of range: " + a->name);
            a->bones.push_back((int32_t)bone);
            a->vertices.push_back(Element(v, i + 1) * m_scale);
            a->vertices.push_back(Element(v, i + 2) * m_scale);
            // The weight is a share, not a distance, so it is not scaled.
            a->vertices.push_back(Element(v, i + 3));
            i += 4;
        }
    }
    // Numbers left over mean that the array and the vertex count disagree.
    if (i != n) return Fail("Vertices do not match the vertex count: " + a->name);
    return error.empty();
}

// Runs after the skins are complete, so that a parent can be found wherever it is, and before the
// animations, whose deform keys need the final vertex counts. If A names B and B names the plain
// mesh M, the first pass skips A and completes B, and the second completes A.
bool Reader::ResolveLinkedMeshes() {
    // A linked mesh may name another linked mesh as its parent: resolve in passes.
    std::vector<LinkedMesh> left = m_linked;
    std::vector<const SkeletonMeshAttachment*> resolved;
    // True while a mesh still waits for its own geometry; copying from it now would copy nothing
    // useful.
    auto isLinked = [&](const SkeletonAttachment* a) {
        for (const LinkedMesh& l : left)
            if (l.mesh == a) return true;
        return false;
    };
    while (!left.empty()) {
        size_t before = left.size();
        // k moves on only when an entry is skipped; erasing one brings the next entry to the same
        // place.
        for (size_t k = 0; k < left.size();) {
            LinkedMesh l = left[k];
            // The default skin may be missing, in which case the lookup fails like any unknown
            // skin.
            SkeletonSkin* skin = l.skin.empty() ? m_data->defaultSkin : m_data->FindSkin(l.skin);
            if (!skin) return Fail("Skin not found: " + l.skin);
            SkeletonAttachment* parent = skin->GetAttachment(l.slot, l.parent);
            // The type is checked before the cast below, since the key may belong to another kind
            // of attachment.
            if (!parent || parent->type != SkeletonAttachmentType::Mesh)
                return Fail("Parent mesh not found: " + l.parent);
            if (isLinked(parent)) {
                ++k;
                continue;
            }
            auto* p = static_cast<SkeletonMeshAttachment*>(parent);
            SkeletonMeshAttachment* m = l.mesh;
            // Only the geometry is taken over. Colour, width and height were read for the linked
            // mesh itself and are kept.
            m->bones = p->bones;
            m->vertices = p->vertices;
            m->worldVerticesLength = p->worldVerticesLength;
            m->regionUVs = p->regionUVs;
            m->triangles = p->triangles;
            m->hullLength = p->hullLength;
            m->edges = p->edges;
            // Taking the parent's deformAttachment, not the parent itself, carries the choice down
            // a chain: a mesh linked to one that already inherits gets the same target as its
            // parent.
            m->deformAttachment = l.inheritDeform ? p->deformAttachment : m;
            m->UpdateUVs();
            left.erase(left.begin() + (std::ptrdiff_t)k);
        }
        // A pass that completes nothing means the remaining meshes wait for each other, and the
        // loop would otherwise run for ever.
        if (left.size() == before) return Fail("Linked meshes name each other as parents");
    }
    return true;
}

// Reads the event definitions. Event keys in animations point at them and take their defaults from
// them, so the list must be complete before the animations are read.
bool Reader::Events(json_object* events) {
    if (!events) return true;
    if (!IsObject(events)) return Fail("\"events\" is not an object");
    json_object_object_foreach(events, name, map) {
        SkeletonEventData e;
        e.name = name;
        e.intValue = Int(map, "int", 0);
        e.floatValue = Num(map, "float", 0);
        e.stringValue = Text(map, "string");
        e.audioPath = Text(map, "audio");
        // Volume and balance are looked at only when there is audio; otherwise they keep their
        // starting values. Event keys follow the same rule.
        if (!e.audioPath.empty()) {
            e.volume = Num(map, "volume", 1);
            e.balance = Num(map, "balance", 0);
        }
        m_data->events.push_back(std::move(e));
    }
    return error.empty();
}

// ---- Animations ----------------------------------------------------------------------------------

bool Reader::Animations(json_object* animations) {
    if (!animations) return true;
    if (!IsObject(animations)) return Fail("\"animations\" is not an object");
    json_object_object_foreach(animations, name, map) {
        // A single bad animation fails the whole read, not just that animation.
        if (!Animation(name, map)) return false;
    }
    return true;
}

// `t` must have been made for as many frames as there are keys. Equal times are allowed, as with
// 0, 0.5, 0.5, but 0.5 followed by 0.2 fails. A key without a time counts as 0.
bool Reader::Times(json_object* keys, SkeletonTimeline* t) {
    // Low enough for any ordinary first time, including a negative one.
    float last = -1e30f;
    for (size_t i = 0, n = Length(keys); i < n; ++i) {
        float time = Num(At(keys, i), "time", 0);
        if (time < last) return Fail("Keys out of time order in animation " + m_animation->name);
        t->times[i] = last = time;
    }
    return error.empty();
}

// The times and values of keys i and i + 1 must already be stored, because the segment between
// them is built from both ends.
void Reader::Curve(json_object* key, SkeletonCurveTimeline* t, int32_t i) {
    json_object* c = Field(key, "curve");
    // The last key starts no segment. Without a curve field the segment stays as the timeline's
    // constructor made it.
    if (!c || i + 1 >= t->FrameCount()) return;
    if (json_object_is_type(c, json_type_string)) {
        // Any other text is ignored and changes nothing.
        if (std::strcmp(json_object_get_string(c), "stepped") == 0)
            t->curves[(size_t)i] = SKELETON_CURVE_STEPPED;
        return;
    }
    if (!IsArray(c)) return;
    float t0 = t->times[(size_t)i], t1 = t->times[(size_t)i + 1];
    size_t n = Length(c);
    // The array holds four numbers per value, one value after another: with x and y, x uses
    // entries 0 to 3 and y uses 4 to 7.
    for (int32_t v = 0; v < t->valueCount; ++v) {
        // For missing entries, times 0 and 3 with values 0 and 6 give the points (1, 2) and (2,
        // 4), which lie on the line between the keys.
        float v0 = t->ValueAt(i, v), v1 = t->ValueAt(i + 1, v);
        size_t at = (size_t)v * 4;
        // Missing control points make the straight line.
        float cx1 = at < n ? Element(c, at) : t0 + (t1 - t0) / 3;
        float cy1 = at + 1 < n ? Element(c, at + 1) : v0 + (v1 - v0) / 3;
        float cx2 = at + 2 < n ? Element(c, at + 2) : t0 + (t1 - t0) * 2 / 3;
        float cy2 = at + 3 < n ? Element(c, at + 3) : v0 + (v1 - v0) * 2 / 3;
        t->SetBezier(i, v, cx1, cy1, cx2, cy2);
    }
}

// Fills a timeline in three passes: times, then values, then curves. `names` and `defaults` need
// an entry for each value the timeline has per key.
bool Reader::CurveTimeline(json_object* keys, SkeletonCurveTimeline* t, const char* const* names,
                           const float* defaults, float valueScale) {
    if (!Times(keys, t)) return false;
    int32_t n = t->FrameCount();
    for (int32_t i = 0; i < n; ++i)
        for (int32_t v = 0; v < t->valueCount; ++v) {
            // A second default of NAN takes the first value's.
            float def = std::isnan(defaults[v]) ? t->ValueAt(i, 0) : defaults[v];
            // A missing field takes its default, and the result is scaled: x 10 with a valueScale
            // of 0.5 is stored as 5.
            t->ValueAt(i, v) = Num(At(keys, (size_t)i), names[v], def) * valueScale;
        }
    // Curves read the values of both ends of their segment.
    for (int32_t i = 0; i + 1 < n; ++i)
        Curve(At(keys, (size_t)i), t, i);
    return error.empty();
}

// Builds one animation section by section and adds it to the data only at the end. Unknown slots,
// bones, constraints and skins fail the read, whereas unknown timeline kinds and empty key lists
// are skipped.
bool Reader::Animation(const std::string& name, json_object* map) {
    auto anim = std::make_unique<SkeletonAnimation>();
    anim->name = name;
    // Must be set before the first call to Times, which uses it for its message.
    m_animation = anim.get();
    if (!IsObject(map)) return Fail("Animation is not an object: " + name);
    // Timelines are owned from the moment they are made (a failing read frees them); the
    // duration is taken once their keys are read.
    auto add = [&](SkeletonTimeline* t) { anim->timelines.emplace_back(t); };

    // Slots.
    json_object* slots = Field(map, "slots");
    if (slots && !IsObject(slots)) return Fail("Animation slots are not an object: " + name);
    if (slots) {
        json_object_object_foreach(slots, slotName, timelines) {
            int32_t slot = m_data->FindSlot(slotName);
            if (slot < 0) return Fail(std::string("Slot not found: ") + slotName);
            if (!IsObject(timelines)) continue;
            json_object_object_foreach(timelines, kind, keys) {
                int32_t n = (int32_t)Length(keys);
                if (n == 0) continue;
                std::string k = kind;
                // Attachment changes have no values in between, so this timeline gets times and
                // names but no curves.
                if (k == "attachment") {
                    auto* t = new SkeletonAttachmentTimeline(n, slot);
                    add(t);
                    if (!Times(keys, t)) return false;
                    for (int32_t i = 0; i < n; ++i)
                        t->names[(size_t)i] = Text(At(keys, (size_t)i), "name");
                    continue;
                }
                SkeletonTimelineKind tk;
                // Two spellings are accepted for the same kind, here and for the two-colour
                // timeline below.
                if (k == "rgba" || k == "color")
                    tk = SkeletonTimelineKind::Rgba;
                else if (k == "rgb")
                    tk = SkeletonTimelineKind::Rgb;
                else if (k == "alpha")
                    tk = SkeletonTimelineKind::Alpha;
                else if (k == "rgba2" || k == "twoColor")
                    tk = SkeletonTimelineKind::Rgba2;
                else if (k == "rgb2")
                    tk = SkeletonTimelineKind::Rgb2;
                else
                    continue;
                auto* t = new SkeletonColourTimeline(tk, n, slot);
                add(t);
                if (!Times(keys, t)) return false;
                for (int32_t i = 0; i < n; ++i) {
                    json_object* key = At(keys, (size_t)i);
                    // Starts from the slot's own colours, so channels that the key's text lacks
                    // keep the slot's value: "ff0000" on a slot with alpha 0.5 gives red with
                    // alpha 0.5.
                    SkeletonColour light, dark;
                    const SkeletonSlotData& sd = m_data->slots[(size_t)slot];
                    light = sd.colour;
                    dark = sd.dark;
                    if (tk == SkeletonTimelineKind::Alpha) {
                        t->ValueAt(i, 0) = Num(key, "value", 1);
                        continue;
                    }
                    bool two = tk == SkeletonTimelineKind::Rgba2 || tk == SkeletonTimelineKind::Rgb2;
                    ReadColour(Text(key, two ? "light" : "color"), &light);
                    // v walks through the value columns, whose layout depends on the kind. Rgba2
                    // has light r, g, b, a and then dark in columns 4 to 6; Rgb2 has no alpha, so
                    // its dark colour is in columns 3 to 5.
                    int32_t v = 0;
                    t->ValueAt(i, v++) = light.r;
                    t->ValueAt(i, v++) = light.g;
                    t->ValueAt(i, v++) = light.b;
                    if (tk == SkeletonTimelineKind::Rgba || tk == SkeletonTimelineKind::Rgba2)
                        t->ValueAt(i, v++) = light.a;
                    if (two) {
                        ReadColour(Text(key, "dark"), &dark);
                        t->ValueAt(i, v++) = dark.r;
                        t->ValueAt(i, v++) = dark.g;
                        t->ValueAt(i, v++) = dark.b;
                    }
                }
                // A separate loop, because Curve also reads the values of the key after i.
                for (int32_t i = 0; i + 1 < n; ++i)
                    Curve(At(keys, (size_t)i), t, i);
            }
        }
    }

    // Bones.
    json_object* bones = Field(map, "bones");
    if (bones && !IsObject(bones)) return Fail("Animation bones are not an object: " + name);
    if (bones) {
        json_object_object_foreach(bones, boneName, timelines) {
            int32_t bone = m_data->FindBone(boneName);
            if (bone < 0) return Fail(std::string("Bone not found: ") + boneName);
            if (!IsObject(timelines)) continue;
            json_object_object_foreach(timelines, kind, keys) {
                int32_t n = (int32_t)Length(keys);
                if (n == 0) continue;
                // Describes one bone timeline: its key in the file, the fields to read, their
                // defaults, and whether the values are distances that take the load scale. Scale
                // kinds default to 1, the others to 0.
                struct Kind {
                    const char* name;
                    SkeletonTimelineKind kind;
                    const char* values[2];
                    float defaults[2];
                    bool positional;
                };
                static const Kind kinds[] = {
                    {"rotate", SkeletonTimelineKind::Rotate, {"value", nullptr}, {0, 0}, false},
                    {"translate", SkeletonTimelineKind::Translate, {"x", "y"}, {0, 0}, true},
                    {"translatex", SkeletonTimelineKind::TranslateX, {"value", nullptr}, {0, 0}, true},
                    {"translatey", SkeletonTimelineKind::TranslateY, {"value", nullptr}, {0, 0}, true},
                    {"scale", SkeletonTimelineKind::Scale, {"x", "y"}, {1, 1}, false},
                    {"scalex", SkeletonTimelineKind::ScaleX, {"value", nullptr}, {1, 1}, false},
                    {"scaley", SkeletonTimelineKind::ScaleY, {"value", nullptr}, {1, 1}, false},
                    {"shear", SkeletonTimelineKind::Shear, {"x", "y"}, {0, 0}, false},
                    {"shearx", SkeletonTimelineKind::ShearX, {"value", nullptr}, {0, 0}, false},
                    {"sheary", SkeletonTimelineKind::ShearY, {"value", nullptr}, {0, 0}, false},
                };
                const Kind* found = nullptr;
                for (const Kind& kk : kinds)
                    if (std::strcmp(kind, kk.name) == 0) found = &kk;
                if (!found) continue;
                auto* t = new SkeletonBoneTimeline(found->kind, n, bone);
                add(t);
                const char* const* names = found->values;
                // Rotation may be stored under "value" or "angle". The first key decides for the
                // whole timeline: "angle" is used if that key has it and has no "value".
                const char* rotateNames[1] = {"value"};
                if (found->kind == SkeletonTimelineKind::Rotate && !Field(At(keys, 0), "value") &&
                    Field(At(keys, 0), "angle"))
                    rotateNames[0] = "angle";
                if (found->kind == SkeletonTimelineKind::Rotate) names = rotateNames;
                if (!CurveTimeline(keys, t, names, found->defaults, found->positional ? m_scale : 1))
                    return false;
            }
        }
    }

    // IK constraints.
    json_object* ik = Field(map, "ik");
    // Unlike slots and bones, a section that is not an object is passed over here without an
    // error.
    if (IsObject(ik)) {
        json_object_object_foreach(ik, constraintName, keys) {
            int32_t c = m_data->FindIkConstraint(constraintName);
            if (c < 0) return Fail(std::string("IK constraint not found: ") + constraintName);
            int32_t n = (int32_t)Length(keys);
            if (n == 0) continue;
            auto* t = new SkeletonIkTimeline(n, c);
            add(t);
            if (!Times(keys, t)) return false;
            for (int32_t i = 0; i < n; ++i) {
                json_object* key = At(keys, (size_t)i);
                t->ValueAt(i, 0) = Num(key, "mix", 1);
                t->ValueAt(i, 1) = Num(key, "softness", 0) * m_scale;
                // The flags share the float columns with mix and softness: direction as 1 or -1,
                // the other two as 1 or 0.
                t->ValueAt(i, 2) = Flag(key, "bendPositive", true) ? 1.0f : -1.0f;
                t->ValueAt(i, 3) = Flag(key, "compress", false) ? 1.0f : 0.0f;
                t->ValueAt(i, 4) = Flag(key, "stretch", false) ? 1.0f : 0.0f;
            }
            // Only mix and softness follow the curves; the other values hold from key to key.
            for (int32_t i = 0; i + 1 < n; ++i)
                Curve(At(keys, (size_t)i), t, i);
        }
    }

    // Transform constraints.
    json_object* transform = Field(map, "transform");
    if (IsObject(transform)) {
        json_object_object_foreach(transform, constraintName, keys) {
            int32_t c = m_data->FindTransformConstraint(constraintName);
            if (c < 0) return Fail(std::string("Transform constraint not found: ") + constraintName);
            int32_t n = (int32_t)Length(keys);
            if (n == 0) continue;
            auto* t = new SkeletonTransformTimeline(n, c);
            add(t);
            // The order of the names is the order of the value columns.
            static const char* const names[6] = {"mixRotate", "mixX",      "mixY",
                                                 "mixScaleX", "mixScaleY", "mixShearY"};
            // NAN marks a value that defaults to the column before it, so it must not be used for
            // the first one. mixY (2) takes mixX (1), and mixScaleY (4) takes mixScaleX (3).
            const float defaults[6] = {1, 1, NAN, 1, NAN, 1};
            // mixY defaults to mixX and mixScaleY to mixScaleX: read them in two passes.
            if (!Times(keys, t)) return false;
            for (int32_t i = 0; i < n; ++i) {
                json_object* key = At(keys, (size_t)i);
                for (int32_t v = 0; v < 6; ++v) {
                    // Columns are filled from left to right, so v - 1 is already there: mixX 0.4
                    // without mixY gives 0.4 for both.
                    float def = std::isnan(defaults[v]) ? t->ValueAt(i, v - 1) : defaults[v];
                    t->ValueAt(i, v) = Num(key, names[v], def);
                }
            }
            for (int32_t i = 0; i + 1 < n; ++i)
                Curve(At(keys, (size_t)i), t, i);
        }
    }

    // Deform keys: skin -> slot -> attachment -> keys (also under "attachments" -> ... -> "deform").
    auto deformKeys = [&](const char* section, bool nested) -> bool {
        json_object* deform = Field(map, section);
        // A missing section is no failure; both places are tried for each animation.
        if (!IsObject(deform)) return true;
        json_object_object_foreach(deform, skinName, slotsMap) {
            SkeletonSkin* skin = m_data->FindSkin(skinName);
            if (!skin) return Fail(std::string("Deform skin not found: ") + skinName);
            if (!IsObject(slotsMap)) continue;
            json_object_object_foreach(slotsMap, slotName, attachmentsMap) {
                int32_t slot = m_data->FindSlot(slotName);
                if (slot < 0) return Fail(std::string("Deform slot not found: ") + slotName);
                if (!IsObject(attachmentsMap)) continue;
                json_object_object_foreach(attachmentsMap, attachmentName, value) {
                    // In the nested form the attachment's entry is an object with the keys under
                    // "deform"; otherwise the entry is the key list itself.
                    json_object* keys = nested ? Field(value, "deform") : value;
                    int32_t n = (int32_t)Length(keys);
                    if (n == 0) continue;
                    SkeletonAttachment* a = skin->GetAttachment(slot, attachmentName);
                    // Must come before the cast: only attachments with vertices can be deformed.
                    if (!a || !a->IsVertexAttachment())
                        return Fail(std::string("Deform attachment not found: ") + attachmentName);
                    auto* va = static_cast<SkeletonVertexAttachment*>(a);
                    bool weighted = !va->bones.empty();
                    // Weighted vertices are stored as x, y, weight but deformed as x, y: 18 stored
                    // floats give 12 deform values.
                    size_t length = weighted ? va->vertices.size() / 3 * 2 : va->vertices.size();
                    auto* t = new SkeletonDeformTimeline(n, slot, va);
                    add(t);
                    if (!Times(keys, t)) return false;
                    for (int32_t i = 0; i < n; ++i) {
                        json_object* key = At(keys, (size_t)i);
                        // Starts at zero, so coordinates that the key does not list have no
                        // offset.
                        std::vector<float> v(length, 0.0f);
                        json_object* vertices = Field(key, "vertices");
                        int64_t start = Int(key, "offset", 0);
                        size_t count = Length(vertices);
                        // The offset says where the listed run begins. With a length of 8, offset
                        // 2 and 4 numbers fill entries 2 to 5, while offset 6 would reach 10 and
                        // fails. The sum is made in 64 bits so that a large offset cannot wrap.
                        if (start < 0 || start + (int64_t)count > (int64_t)length)
                            return Fail(std::string("Deform vertices out of range: ") + attachmentName);
                        for (size_t k = 0; k < count; ++k)
                            v[(size_t)start + k] = Element(vertices, k) * m_scale;
                        // Unweighted keys are stored as final positions, so the base vertices are
                        // added; weighted ones stay as offsets. Both parts have been scaled by
                        // now.
                        if (!weighted)
                            for (size_t k = 0; k < length; ++k)
                                v[k] += va->vertices[k];
                        t->frameVertices[(size_t)i] = std::move(v);
                    }
                    for (int32_t i = 0; i + 1 < n; ++i) {
                        // The deform curve runs from 0 to 1 between two keys.
                        t->ValueAt(i + 1, 0) = 1;
                        // The end value is 1 just for this call and then goes back to 0, because
                        // the same key is also the start of the next segment.
                        Curve(At(keys, (size_t)i), t, i);
                        t->ValueAt(i + 1, 0) = 0;
                    }
                }
            }
        }
        return true;
    };
    if (!deformKeys("deform", false) || !deformKeys("attachments", true)) return false;

    // Draw order.
    json_object* drawOrder = Field(map, "drawOrder");
    // Both spellings of the key are accepted.
    if (!drawOrder) drawOrder = Field(map, "draworder");
    if (int32_t n = (int32_t)Length(drawOrder); n > 0) {
        auto* t = new SkeletonDrawOrderTimeline(n);
        add(t);
        if (!Times(drawOrder, t)) return false;
        int32_t slotCount = (int32_t)m_data->slots.size();
        for (int32_t i = 0; i < n; ++i) {
            json_object* offsets = Field(At(drawOrder, (size_t)i), "offsets");
            // A key without offsets leaves its entry in t->orders as the constructor made it.
            if (!offsets) continue;
            // order maps a drawing position to a slot index, with -1 for a free position;
            // unchanged collects the slots that are not moved. With 4 slots and slot 1 moved by 2,
            // order[3] becomes 1 and unchanged becomes 0, 2, 3, which gives 0, 2, 3, 1.
            std::vector<int32_t> order((size_t)slotCount, -1), unchanged;
            int32_t original = 0;
            for (size_t k = 0, m = Length(offsets); k < m; ++k) {
                json_object* o = At(offsets, k);
                int32_t slot = m_data->FindSlot(Text(o, "slot"));
                if (slot < 0) return Fail("Draw order slot not found: " + Text(o, "slot"));
                // original only moves forward, so the entries must come in ascending slot order. A
                // slot listed twice fails here as well, because original has already passed it.
                if (slot < original) return Fail("Draw order offsets out of slot order");
                while (original != slot)
                    unchanged.push_back(original++);
                // original equals slot at this point. The sum uses 64 bits because the file's
                // offset can be any int.
                int64_t to = (int64_t)original + Int(o, "offset", 0);
                // Two moved slots may not land on the same position.
                if (to < 0 || to >= slotCount || order[(size_t)to] != -1)
                    return Fail("Draw order offset out of range");
                order[(size_t)to] = original++;
            }
            // Slots after the last moved one are unchanged too. Together with the moved ones they
            // make up slotCount, so they fill the free positions exactly.
            while (original < slotCount)
                unchanged.push_back(original++);
            // Goes backwards because unchanged is emptied from its end; this keeps the unmoved
            // slots in their original order.
            for (int32_t k = slotCount - 1; k >= 0; --k)
                if (order[(size_t)k] == -1) {
                    if (unchanged.empty()) return Fail("Draw order offsets out of range");
                    order[(size_t)k] = unchanged.back();
                    unchanged.pop_back();
                }
            t->orders[(size_t)i] = std::move(order);
        }
    }

    // Events.
    json_object* events = Field(map, "events");
    if (int32_t n = (int32_t)Length(events); n > 0) {
        auto* t = new SkeletonEventTimeline(n);
        add(t);
        if (!Times(events, t)) return false;
        for (int32_t i = 0; i < n; ++i) {
            json_object* key = At(events, (size_t)i);
            std::string eventName = Text(key, "name");
            // Each key keeps a pointer to its definition, so the definitions in m_data must stay
            // in place for as long as the animation is used.
            const SkeletonEventData* d = m_data->FindEvent(eventName);
            if (!d) return Fail("Event not found: " + eventName);
            SkeletonEvent& e = t->events[(size_t)i];
            e.data = d;
            e.time = t->times[(size_t)i];
            // Values that the key leaves out come from the event's definition.
            e.intValue = Int(key, "int", d->intValue);
            e.floatValue = Num(key, "float", d->floatValue);
            json_object* s = Field(key, "string");
            // Records whether the key has a text of its own, since stringValue is filled from the
            // definition otherwise.
            e.hasString = s && json_object_is_type(s, json_type_string);
            e.stringValue = e.hasString ? json_object_get_string(s) : d->stringValue;
            if (!d->audioPath.empty()) {
                e.volume = Num(key, "volume", d->volume);
                e.balance = Num(key, "balance", d->balance);
            }
        }
    }

    // Catches number errors from the value loops above, before the animation is added to the data.
    if (!error.empty()) return false;
    // The animation lasts as long as its longest timeline.
    for (const auto& t : anim->timelines)
        anim->duration = std::max(anim->duration, t->Duration());
    // Called once the list of timelines is complete, so that none is missed.
    anim->IndexProperties();
    m_data->animations.push_back(std::move(anim));
    m_animation = nullptr;
    return true;
}

} // namespace

// Returns data that the caller must free, or null with the reason in m_error, which is cleared at
// the start of each call.
SkeletonData* SkeletonJsonReader::ReadSkeletonData(const char* text, size_t length) {
    m_error.clear();
    if (!text || length == 0) {
        m_error = "Empty skeleton data";
        return nullptr;
    }
    json_tokener* tok = json_tokener_new();
    if (!tok) {
        m_error = "Out of memory";
        return nullptr;
    }
    // json-c takes the length as an int, so a longer text is cut to the largest int instead of
    // wrapping to a negative length.
    json_object* root = json_tokener_parse_ex(tok, text, (int)std::min(length, (size_t)0x7fffffff));
    json_tokener_error jerr = json_tokener_get_error(tok);
    json_tokener_free(tok);
    // Text that ends early leaves the tokener asking for more, which is not success and is
    // refused. A text of just null parses without an error but gives no tree, hence the separate
    // test of root.
    if (!root || jerr != json_tokener_success) {
        if (root) json_object_put(root);
        m_error = std::string("Invalid JSON: ") + json_tokener_error_desc(jerr);
        return nullptr;
    }
    auto data = std::make_unique<SkeletonData>();
    // The reader borrows the data; the local unique_ptr keeps it and frees it on the failure path
    // below.
    Reader reader(data.get(), m_loader, scale);
    bool ok = reader.Read(root);
    // The one release of the tree, placed before the result is tested so that both outcomes free
    // it.
    json_object_put(root);
    if (!ok) {
        // The reader can fail without a message, for instance when the loader returns null and
        // writes no error, so a general text stands in.
        m_error = reader.error.empty() ? "Invalid skeleton data" : reader.error;
        return nullptr;
    }
    return data.release();
}

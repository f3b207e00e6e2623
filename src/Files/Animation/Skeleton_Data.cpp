#include "Files/Animation/Skeleton_Data.h"
#include <json-c/json.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

const SkeletonAttachment* SkeletonSkin::Find(int32_t slot, const std::string& attachmentName) const {
    for (const SkeletonSkinEntry& e : entries)
        if (e.slot == slot && e.attachment.name == attachmentName) return &e.attachment;
    return nullptr;
}

int32_t SkeletonData::FindBone(const std::string& name) const {
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i].name == name) return (int32_t)i;
    return -1;
}

int32_t SkeletonData::FindSlot(const std::string& name) const {
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].name == name) return (int32_t)i;
    return -1;
}

const SkeletonSkin* SkeletonData::FindSkin(const std::string& name) const {
    for (const SkeletonSkin& s : skins)
        if (s.name == name) return &s;
    return nullptr;
}

const SkeletonAnimation* SkeletonData::FindAnimation(const std::string& name) const {
    for (const SkeletonAnimation& a : animations)
        if (a.name == name) return &a;
    return nullptr;
}

namespace {

json_object* Field(json_object* o, const char* key) {
    json_object* v = nullptr;
    if (!o || !json_object_is_type(o, json_type_object) || !json_object_object_get_ex(o, key, &v))
        return nullptr;
    return v;
}

float Num(json_object* o, const char* key, float def) {
    json_object* v = Field(o, key);
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int)))
        return def;
    return (float)json_object_get_double(v);
}

std::string Text(json_object* o, const char* key) {
    json_object* v = Field(o, key);
    if (!v || !json_object_is_type(v, json_type_string)) return std::string();
    return json_object_get_string(v);
}

bool IsArray(json_object* v) {
    return v && json_object_is_type(v, json_type_array);
}
bool IsObject(json_object* v) {
    return v && json_object_is_type(v, json_type_object);
}

// The latest "time" of any key below `o`: the length of an animation counts every timeline, also the
// kinds this runtime does not apply.
float MaxTime(json_object* o) {
    float t = 0;
    if (IsArray(o)) {
        for (size_t i = 0, n = json_object_array_length(o); i < n; ++i)
            t = std::max(t, MaxTime(json_object_array_get_idx(o, i)));
    } else if (IsObject(o)) {
        json_object_object_foreach(o, key, val) {
            if (std::string(key) == "time")
                t = std::max(t, Num(o, "time", 0));
            else
                t = std::max(t, MaxTime(val));
        }
    }
    return t;
}

const std::pair<const char*, SkeletonTimelineKind> kTimelineKinds[] = {
    {"rotate", SkeletonTimelineKind::Rotate},
    {"translate", SkeletonTimelineKind::Translate},
    {"scale", SkeletonTimelineKind::Scale},
    {"shear", SkeletonTimelineKind::Shear},
};

struct Reader {
    SkeletonData* data;
    std::string error;

    bool Fail(const std::string& text) {
        if (error.empty()) error = text;
        return false;
    }

    bool Bones(json_object* bones) {
        if (!bones) return true;
        if (!IsArray(bones)) return Fail("\"bones\" is not an array");
        for (size_t i = 0, n = json_object_array_length(bones); i < n; ++i) {
            json_object* b = json_object_array_get_idx(bones, i);
            SkeletonBoneData bd;
            bd.name = Text(b, "name");
            if (bd.name.empty()) return Fail("Bone without a name");
            std::string parent = Text(b, "parent");
            if (!parent.empty()) {
                bd.parent = data->FindBone(parent);
                if (bd.parent < 0) return Fail("Parent bone not found: " + parent);
            }
            bd.length = Num(b, "length", 0);
            bd.x = Num(b, "x", 0);
            bd.y = Num(b, "y", 0);
            bd.rotation = Num(b, "rotation", 0);
            bd.scaleX = Num(b, "scaleX", 1);
            bd.scaleY = Num(b, "scaleY", 1);
            bd.shearX = Num(b, "shearX", 0);
            bd.shearY = Num(b, "shearY", 0);
            data->bones.push_back(std::move(bd));
        }
        return true;
    }

    bool Slots(json_object* slots) {
        if (!slots) return true;
        if (!IsArray(slots)) return Fail("\"slots\" is not an array");
        for (size_t i = 0, n = json_object_array_length(slots); i < n; ++i) {
            json_object* s = json_object_array_get_idx(slots, i);
            SkeletonSlotData sd;
            sd.name = Text(s, "name");
            std::string bone = Text(s, "bone");
            sd.bone = data->FindBone(bone);
            if (sd.bone < 0) return Fail("Slot bone not found: " + bone);
            sd.attachment = Text(s, "attachment");
            data->slots.push_back(std::move(sd));
        }
        return true;
    }

    bool Attachment(json_object* a, const char* key, SkeletonAttachment* out) {
        out->name = key;
        std::string type = Text(a, "type");
        if (type.empty() || type == "region")
            out->type = SkeletonAttachmentType::Region;
        else if (type == "boundingbox")
            out->type = SkeletonAttachmentType::BoundingBox;
        else if (type == "mesh" || type == "linkedmesh")
            out->type = SkeletonAttachmentType::Mesh;
        else if (type == "clipping")
            out->type = SkeletonAttachmentType::Clipping;
        else
            out->type = SkeletonAttachmentType::Other;
        if (out->type != SkeletonAttachmentType::BoundingBox) return true;
        int32_t count = (int32_t)Num(a, "vertexCount", 0);
        json_object* v = Field(a, "vertices");
        if (count < 0 || !IsArray(v)) return Fail("Bounding box without vertices: " + out->name);
        size_t n = json_object_array_length(v);
        std::vector<float> raw(n);
        for (size_t i = 0; i < n; ++i)
            raw[i] = (float)json_object_get_double(json_object_array_get_idx(v, i));
        out->vertexCount = count;
        if (n == (size_t)count * 2) {
            out->vertices = std::move(raw);
            return true;
        }
        // Weighted: per vertex a bone count, then (bone, x, y, weight) for each of its bones.
        size_t k = 0;
        for (int32_t vtx = 0; vtx < count; ++vtx) {
            if (k >= n) return Fail("Bounding box vertices too short: " + out->name);
            int32_t bones = (int32_t)raw[k++];
            if (bones < 0 || k + (size_t)bones * 4 > n)
                return Fail("Bounding box vertices too short: " + out->name);
            out->bones.push_back(bones);
            for (int32_t j = 0; j < bones; ++j, k += 4) {
                int32_t bone = (int32_t)raw[k];
                if (bone < 0 || bone >= (int32_t)data->bones.size())
                    return Fail("Bounding box vertex bone out of range: " + out->name);
                out->bones.push_back(bone);
                out->vertices.insert(out->vertices.end(), {raw[k + 1], raw[k + 2], raw[k + 3]});
            }
        }
        return true;
    }

    bool Skins(json_object* skins) {
        if (!skins) return true;
        if (!IsArray(skins)) return Fail("\"skins\" is not an array");
        for (size_t i = 0, n = json_object_array_length(skins); i < n; ++i) {
            json_object* s = json_object_array_get_idx(skins, i);
            SkeletonSkin skin;
            skin.name = Text(s, "name");
            json_object* attachments = Field(s, "attachments");
            if (IsObject(attachments)) {
                json_object_object_foreach(attachments, slotName, perSlot) {
                    int32_t slot = data->FindSlot(slotName);
                    if (slot < 0) return Fail(std::string("Skin slot not found: ") + slotName);
                    if (!IsObject(perSlot)) continue;
                    json_object_object_foreach(perSlot, name, a) {
                        SkeletonSkinEntry e{slot, {}};
                        if (!Attachment(a, name, &e.attachment)) return false;
                        skin.entries.push_back(std::move(e));
                    }
                }
            }
            if (skin.name == "default") data->defaultSkin = (int32_t)data->skins.size();
            data->skins.push_back(std::move(skin));
        }
        return true;
    }

    bool Timeline(json_object* keys, int32_t bone, SkeletonTimelineKind kind, SkeletonAnimation* anim) {
        if (!IsArray(keys)) return Fail("Timeline is not an array in animation " + anim->name);
        SkeletonBoneTimeline tl{bone, kind, {}};
        float def = kind == SkeletonTimelineKind::Scale ? 1.0f : 0.0f;
        for (size_t i = 0, n = json_object_array_length(keys); i < n; ++i) {
            json_object* k = json_object_array_get_idx(keys, i);
            SkeletonKey key{};
            key.time = Num(k, "time", 0);
            if (kind == SkeletonTimelineKind::Rotate) {
                key.value[0] = Num(k, "value", 0);
                key.value[1] = 0;
            } else {
                key.value[0] = Num(k, "x", def);
                key.value[1] = Num(k, "y", def);
            }
            key.stepped = Text(k, "curve") == "stepped";
            tl.keys.push_back(key);
        }
        std::stable_sort(tl.keys.begin(), tl.keys.end(),
                         [](const SkeletonKey& a, const SkeletonKey& b) { return a.time < b.time; });
        if (!tl.keys.empty()) anim->timelines.push_back(std::move(tl));
        return true;
    }

    bool Animations(json_object* animations) {
        if (!animations) return true;
        if (!IsObject(animations)) return Fail("\"animations\" is not an object");
        json_object_object_foreach(animations, name, a) {
            SkeletonAnimation anim;
            anim.name = name;
            anim.duration = MaxTime(a);
            json_object* bones = Field(a, "bones");
            if (IsObject(bones)) {
                json_object_object_foreach(bones, boneName, timelines) {
                    int32_t bone = data->FindBone(boneName);
                    if (bone < 0) return Fail(std::string("Bone not found: ") + boneName);
                    if (!IsObject(timelines)) continue;
                    json_object_object_foreach(timelines, kindName, keys) {
                        // Other timeline kinds count toward the duration only.
                        for (const auto& [name, kind] : kTimelineKinds)
                            if (std::strcmp(kindName, name) == 0 && !Timeline(keys, bone, kind, &anim))
                                return false;
                    }
                }
            }
            data->animations.push_back(std::move(anim));
        }
        return true;
    }
};

} // namespace

SkeletonData* SkeletonData_ReadJson(const char* text, size_t length, std::string* error) {
    if (!text || length == 0) {
        if (error) *error = "Empty skeleton data";
        return nullptr;
    }
    json_tokener* tok = json_tokener_new();
    json_object* root = json_tokener_parse_ex(tok, text, (int)std::min(length, (size_t)0x7fffffff));
    json_tokener_error jerr = json_tokener_get_error(tok);
    json_tokener_free(tok);
    if (!root || jerr != json_tokener_success) {
        if (root) json_object_put(root);
        if (error) *error = std::string("Invalid JSON: ") + json_tokener_error_desc(jerr);
        return nullptr;
    }
    auto data = std::make_unique<SkeletonData>();
    Reader r{data.get(), {}};
    bool ok = IsObject(root) || r.Fail("Skeleton data is not an object");
    ok = ok && r.Bones(Field(root, "bones")) && r.Slots(Field(root, "slots")) &&
         r.Skins(Field(root, "skins")) && r.Animations(Field(root, "animations"));
    json_object_put(root);
    if (!ok) {
        if (error) *error = r.error;
        return nullptr;
    }
    return data.release();
}

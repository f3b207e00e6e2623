/*
 * Draws the game's debug overlay with Dear ImGui and reads and writes the script variables its
 * widgets are bound to. The model holds the views, their sections and controls, and a table of
 * references; a control names its variable by an index into that table. On every draw a control
 * fetches its value afresh through `Read`, and it calls `Write` only when its widget reports a
 * change, so script and overlay share one value. References can lean on other references, which
 * makes both functions recursive. A button's function is handed to `AsyncRequest_Call` rather than
 * called by the drawing code.
 */
#include "Files/Debug/Debug_Views.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <imgui.h>
#include <json-c/json.h>

// Built on the first call and never deleted, so no destructor pulls the model away from code that
// still uses it during exit.
DebugViewModel& DebugViews_Model() {
    static DebugViewModel* model = new DebugViewModel(); // lives to the end of the process
    return *model;
}

namespace {

DebugViewModel& M() {
    return DebugViews_Model();
}

// Controls use a negative number for "no reference", so this also turns those away before the
// table is indexed.
bool ValidRef(int32_t ref) {
    return ref >= 0 && ref < static_cast<int32_t>(M().refs.size());
}

// A value that frees itself.
struct Held {
    RValue v;
    // The value must be initialized before anything is assigned into it or the destructor frees
    // it, also on paths where a read fails.
    Held() { InitUnsetValue(&v); }
    ~Held() { FreeValue(&v); }
    // A copy would hold the same value, and both destructors would then free it.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// The struct or instance holding a root reference's variable; null once it is gone.
ZPObjectBase* OwnerOf(const DebugRef& r) {
    // A negative owner id stands for the global object; any other id is a variable of the global
    // object that holds the struct or instance.
    if (r.ownerId < 0) return g_GlobalObject;
    Held owner;
    if (!GetVariableOfObject(g_GlobalObject, r.ownerId, WholeValueIndex, &owner.v, false, false))
        return nullptr;
    if (owner.v.Kind() == KIND_STRUCT) return owner.v.pObj;
    if (owner.v.Kind() == KIND_REF && RefValueType(&owner.v) == REF_INSTANCE) {
        // The instance is looked up by its id on every access and no pointer is kept between
        // frames, so a destroyed one gives null here and the control shows as unreadable.
        CInstance* instance = FindInstanceById(RefValueIndex(&owner.v));
        return instance ? SelfObject(instance) : nullptr;
    }
    return nullptr;
}

// The element index of a reference: fixed, or read from its index reference.
bool IndexOf(const DebugRef& r, int32_t* index, int depth);
bool Read(int32_t ref, RValue* out, int depth);

// Gives the element a reference points at. With `second` negative it is the fixed `index`;
// otherwise the current value of reference `second` is used, so an array shown through an index
// variable follows that variable from frame to frame. The depth goes up by one here because `Read`
// can come back to this function.
bool IndexOf(const DebugRef& r, int32_t* index, int depth) {
    if (r.second < 0) {
        *index = r.index;
        return true;
    }
    Held v;
    if (!Read(r.second, &v.v, depth + 1)) return false;
    *index = ValueToInt32(&v.v);
    return true;
}

// An element of an array value, copied into out; false outside the array.
bool Element(const RValue* array, int32_t index, RValue* out) {
    if (array->Kind() != KIND_ARRAY || !array->pArray) return false;
    // An index variable can hold any number at the time of drawing, so the range is tested on
    // every access; -1 or the length itself fails.
    if (index < 0 || index >= array->pArray->length) return false;
    AssignValue(out, &array->pArray->pItems[index]);
    return true;
}

// References only point at older ones, but a bound keeps a damaged table from recursing forever.
constexpr int kMaxDepth = 64;

// Resolves a reference to its present value. `out` must be initialized; it is assigned only on
// success, so after false it still holds what it held before. Example: an Element reference with
// parent 2 and second 4 reads the array through reference 2, the number 3 through reference 4, and
// copies item 3.
bool Read(int32_t ref, RValue* out, int depth) {
    if (!ValidRef(ref) || depth > kMaxDepth) return false;
    // Taken by value, so that it stays good even if the table of references grows and moves during
    // the nested calls.
    const DebugRef r = M().refs[static_cast<size_t>(ref)];
    switch (r.kind) {
    case DebugRef::Variable: {
        ZPObjectBase* owner = OwnerOf(r);
        int32_t index = 0;
        if (!owner || !IndexOf(r, &index, depth)) return false;
        Held whole;
        if (!GetVariableOfObject(owner, r.variable, WholeValueIndex, &whole.v, false, false)) return false;
        // `WholeValueIndex` is the marker for "no element": the variable's complete value is
        // wanted, even when it is an array.
        if (index == WholeValueIndex) {
            AssignValue(out, &whole.v);
            return true;
        }
        return Element(&whole.v, index, out);
    }
    case DebugRef::Whole:
        return Read(r.parent, out, depth + 1);
    // The parent must read as a struct at this moment. If script code has since put something else
    // in that variable, the read fails instead of using an old pointer.
    case DebugRef::Member: {
        Held base;
        if (!Read(r.parent, &base.v, depth + 1) || base.v.Kind() != KIND_STRUCT || !base.v.pObj) return false;
        Held whole;
        if (!GetVariableOfObject(base.v.pObj, r.variable, WholeValueIndex, &whole.v, false, false))
            return false;
        if (r.index == WholeValueIndex) {
            AssignValue(out, &whole.v);
            return true;
        }
        return Element(&whole.v, r.index, out);
    }
    // Both kinds resolve alike: the parent's value, then an index that may itself come from
    // another reference.
    case DebugRef::Element:
    case DebugRef::Joined: {
        Held base;
        int32_t index = 0;
        if (!Read(r.parent, &base.v, depth + 1)) return false;
        if (!IndexOf(r, &index, depth)) return false;
        if (index == WholeValueIndex) {
            AssignValue(out, &base.v);
            return true;
        }
        return Element(&base.v, index, out);
    }
    }
    return false;
}

// Writes into an element of the array a value holds: the array the variable itself holds.
bool WriteElement(RValue* array, int32_t index, const RValue* value) {
    if (array->Kind() != KIND_ARRAY || !array->pArray || index < 0 || index >= array->pArray->length)
        return false;
    // `array` is the caller's temporary value, but it refers to the same array as the variable.
    // Writing in place therefore changes what the script sees; a write that split off a copy first
    // would be lost when the temporary is freed.
    SetArrayElementInPlace(array, value, nullptr, index);
    return true;
}

// The counterpart of `Read`, with the same cases. Once the copy is made, each failure leaves by
// `break` and not by `return`, so that the copy is freed at the end.
bool Write(int32_t ref, const RValue* value, int depth) {
    if (!ValidRef(ref) || depth > kMaxDepth) return false;
    const DebugRef r = M().refs[static_cast<size_t>(ref)];
    RValue copy;
    InitUnsetValue(&copy);
    // The source may be part of what is being overwritten, so a copy of its own keeps the value
    // alive through the assignment.
    AssignValue(&copy, value);
    bool ok = false;
    switch (r.kind) {
    case DebugRef::Variable: {
        ZPObjectBase* owner = OwnerOf(r);
        int32_t index = 0;
        if (!owner || !IndexOf(r, &index, depth)) break;
        if (index == WholeValueIndex) {
            ok = SetVariableOnTarget(owner, r.variable, WholeValueIndex, &copy);
            break;
        }
        Held whole;
        // An element is changed inside the array the variable already holds; the variable itself
        // is not set again.
        if (GetVariableOfObject(owner, r.variable, WholeValueIndex, &whole.v, false, false))
            ok = WriteElement(&whole.v, index, &copy);
        break;
    }
    case DebugRef::Whole:
        ok = Write(r.parent, &copy, depth + 1);
        break;
    case DebugRef::Member: {
        Held base;
        if (!Read(r.parent, &base.v, depth + 1) || base.v.Kind() != KIND_STRUCT || !base.v.pObj) break;
        if (r.index == WholeValueIndex) {
            // `base` holds a reference to the struct, not a duplicate of it, so setting the
            // variable here changes the live struct.
            ok = SetVariableOnTarget(base.v.pObj, r.variable, WholeValueIndex, &copy);
            break;
        }
        Held whole;
        if (GetVariableOfObject(base.v.pObj, r.variable, WholeValueIndex, &whole.v, false, false))
            ok = WriteElement(&whole.v, r.index, &copy);
        break;
    }
    case DebugRef::Element:
    case DebugRef::Joined: {
        Held base;
        int32_t index = 0;
        if (!Read(r.parent, &base.v, depth + 1) || !IndexOf(r, &index, depth)) break;
        // Without an element index the reference stands for its parent, so the write is passed up
        // the chain until a variable or an element takes it.
        ok = index == WholeValueIndex ? Write(r.parent, &copy, depth + 1)
                                      : WriteElement(&base.v, index, &copy);
        break;
    }
    }
    FreeValue(&copy);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Button presses

int32_t RunButton(HTTP_REQ_CONTEXT*, void* user, int32_t*) {
    // `user` is the heap value made by `DebugButtonQueue_Push`. This function owns it and must
    // both free its contents and delete it, whatever the script function returns.
    auto* fn = static_cast<RValue*>(user);
    CInstance* global = AsSelf(g_GlobalObject);
    RValue zero, result;
    InitReal(&zero, 0);
    InitUnsetValue(&result);
    RValue* args[] = {&zero};
    // The function runs with the global object as self and other, and gets a single argument, the
    // real 0.
    CallMethodValue(global, global, result, 1, *fn, args);
    FreeValue(&result);
    FreeValue(fn);
    delete fn;
    return 0; // no event
}

// ---------------------------------------------------------------------------------------------
// Drawing

std::string Text(const RValue* v) {
    // The text is allocated for the caller, so it is copied into a string and given back with
    // `MemFree`; a null text becomes an empty string.
    char* t = ValueToTextAlloc(v);
    std::string s = t ? t : "";
    MemFree(t);
    return s;
}

// Fills the left of the two columns and moves to the right one. Whoever calls this must call
// `NextColumn` once more after its widget, or the controls below it land in the wrong column.
void Label(const DebugControl& c) {
    ImGui::TextUnformatted(c.label.c_str());
    ImGui::NextColumn();
}

// A widget id that repeats no label.
struct WidgetId {
    char text[32];
    // Dear ImGui does not display what follows "##", so the control's address serves as an
    // invisible id that differs between controls with equal labels.
    explicit WidgetId(const void* p) { snprintf(text, sizeof text, "##%p", p); }
};

// This only dims the widget to half its opacity; it still reacts to the mouse. Callers therefore
// also test `readable` or `callable` before acting on a click. `EndDisabled` needs the same flag,
// so that each push is matched by one pop.
void Disabled(bool on) {
    if (on) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.5f);
}
void EndDisabled(bool on) {
    if (on) ImGui::PopStyleVar();
}

void SetReal(int32_t ref, double d) {
    RValue v;
    InitReal(&v, d);
    VariableRef_Set(ref, &v);
}

void DrawSprite(DebugControl& c) {
    Label(c);
    Held sprite, frame;
    const bool readable = VariableRef_Get(c.ref, &sprite.v) && VariableRef_Get(c.ref2, &frame.v);
    CSprite* s = readable ? Sprite_Get(ValueToInt32(&sprite.v)) : nullptr;
    // Besides a missing sprite this catches a frame count of 0, which would divide by zero in the
    // remainder below. The value column is still finished before leaving.
    if (!s || s->frameCount <= 0) {
        ImGui::NextColumn();
        return;
    }
    // A negative frame counts back from the last one, so the index always names a frame.
    int32_t f = ValueToInt32(&frame.v) % s->frameCount;
    // With 4 frames, 9 becomes 1, while -1 % 4 stays -1 in C++ and becomes 3 here.
    if (f < 0) f += s->frameCount;
    ImGui::Text("%s - frame %d/%d", s->name ? s->name : "", f, s->frameCount);
    // The page list can be shorter than the frame count; then only the line of text is shown.
    const TPAGEntry* e = f < static_cast<int32_t>(s->pageEntries.size()) ? s->pageEntries[f] : nullptr;
    TextureEntry* t = e ? GR_Texture_Get(TPAGEntry_GetTexture(e), true, false, false, true) : nullptr;
    if (e && t && t->texture && e->cropWidth > 0) {
        // A width or height of 0 or less means "not given". The width is then the cropped width,
        // and the height follows the proportions, cut to whole pixels: a 64 x 33 crop drawn 100
        // wide is 51 high (51.56 cut).
        const float w = c.numbers[0] > 0 ? static_cast<float>(c.numbers[0]) : e->cropWidth;
        const float h = c.numbers[1] > 0
                            ? static_cast<float>(c.numbers[1])
                            : static_cast<float>(static_cast<int32_t>(e->cropHeight * w / e->cropWidth));
        const ImVec2 start = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(start.x + e->xOffset, start.y + e->yOffset));
        // Image corners are given as fractions of the texture, so page pixels are multiplied by
        // the size of one texel: x 256 with a texel width of 1/1024 is 0.25.
        const float u = t->texelWidth, v = t->texelHeight;
        ImGui::Image(static_cast<ImTextureID>(t->texture), ImVec2(w, h), ImVec2(e->x * u, e->y * v),
                     ImVec2((e->x + e->cropWidth) * u, (e->y + e->cropHeight) * v));
        // Moves to the lower right corner of the image's box as if it had no offset; the empty
        // item then makes the layout reach that far.
        ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
        ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::NextColumn();
}

// A slider's limit within what the overlay's sliders take; one that is not a number is the range's end.
double SliderLimit(double limit, double least, double most, bool upper) {
    // `std::clamp` would let a NaN through, and a NaN cannot be converted to an integer for the
    // integer slider.
    if (std::isnan(limit)) return upper ? most : least;
    return std::clamp(limit, least, most);
}

void DrawControl(DebugControl& c) {
    Held v;
    const bool readable = c.ref >= 0 && VariableRef_Get(c.ref, &v.v);
    const WidgetId id(&c);
    if (c.kind == "button") {
        const bool callable = readable && IsCallableValue(&v.v);
        Disabled(!callable);
        if (ImGui::Button(c.label.c_str(),
                          ImVec2(static_cast<float>(c.numbers[0]), static_cast<float>(c.numbers[1]))) &&
            callable)
            DebugButtonQueue_Push(&v.v);
        EndDisabled(!callable);
    } else if (c.kind == "text") {
        if (c.ref < 0)
            ImGui::TextUnformatted(c.label.c_str());
        else
            ImGui::TextUnformatted(readable ? Text(&v.v).c_str() : "Unable to evaluate");
    } else if (c.kind == "sameline") {
        ImGui::SameLine();
    } else if (c.kind == "watch") {
        Label(c);
        // The string made by `Text` lives to the end of the full expression, which is long enough
        // for the call to use it.
        ImGui::TextUnformatted(readable ? Text(&v.v).c_str() : "Unable to evaluate");
        ImGui::NextColumn();
    } else if (c.kind == "checkbox") {
        Label(c);
        bool state = readable && ValueToBool(&v.v);
        Disabled(!readable);
        if (ImGui::Checkbox(id.text, &state) && readable) {
            RValue b;
            InitBoolValue(&b, state ? 1 : 0);
            VariableRef_Set(c.ref, &b);
        }
        EndDisabled(!readable);
        ImGui::NextColumn();
    } else if (c.kind == "colour") {
        Label(c);
        // Red is in the lowest byte: 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF. An
        // unreadable value is shown as white.
        const uint32_t packed = readable ? static_cast<uint32_t>(ValueToInt64(&v.v)) : 0xFFFFFFFFu;
        float rgb[3] = {static_cast<float>(packed & 0xFF) / 255.0f,
                        static_cast<float>((packed >> 8) & 0xFF) / 255.0f,
                        static_cast<float>((packed >> 16) & 0xFF) / 255.0f};
        Disabled(!readable);
        if (ImGui::ColorEdit3(id.text, rgb) && readable) {
            auto byte = [](float f) { return static_cast<uint32_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f); };
            RValue out;
            InitUnsetValue(&out);
            out.kind = KIND_INT64;
            out.flags = 0;
            // Only the three colour bytes come from the widget; the top byte is carried over from
            // the old value, so editing a colour does not disturb what is stored there.
            out.v64 = static_cast<int64_t>(byte(rgb[0]) | byte(rgb[1]) << 8 | byte(rgb[2]) << 16 |
                                           (packed & 0xFF000000u));
            VariableRef_Set(c.ref, &out);
        }
        EndDisabled(!readable);
        ImGui::NextColumn();
    } else if (c.kind == "drop_down") {
        Label(c);
        // Stays 0 when no entry equals the value, so with entries 1, 2 and 5 a variable holding 3
        // shows the first entry. Merely showing it does not change the variable; that takes a
        // selection.
        int32_t current = 0;
        if (readable) {
            const double value = ValueToReal(&v.v);
            for (size_t i = 0; i < c.entries.size(); ++i)
                if (c.entries[i].second == value) {
                    current = static_cast<int32_t>(i);
                    break;
                }
        }
        Disabled(!readable);
        // An empty list has no entry 0 to index, hence the separate case.
        const char* shown = c.entries.empty() ? "" : c.entries[static_cast<size_t>(current)].first.c_str();
        if (ImGui::BeginCombo(id.text, shown, ImGuiComboFlags_HeightSmall)) {
            for (size_t i = 0; i < c.entries.size(); ++i) {
                if (ImGui::Selectable(c.entries[i].first.c_str(), static_cast<int32_t>(i) == current) &&
                    readable)
                    SetReal(c.ref, c.entries[i].second);
            }
            ImGui::EndCombo();
        }
        EndDisabled(!readable);
        ImGui::NextColumn();
    } else if (c.kind == "slider") {
        Label(c);
        // Dear ImGui takes float ranges only within half the float range; wider limits (the
        // defaults are the double range) are narrowed to that rather than overflowing, and a limit
        // that is not a number is none.
        const float lo = static_cast<float>(SliderLimit(c.numbers[0], -FLT_MAX / 2.0, FLT_MAX / 2.0, false));
        const float hi = static_cast<float>(SliderLimit(c.numbers[1], -FLT_MAX / 2.0, FLT_MAX / 2.0, true));
        float value = readable ? static_cast<float>(ValueToReal(&v.v)) : 0.0f;
        Disabled(!readable);
        // The value passes through a float, so an edited variable gets float precision: 0.1 is
        // stored as about 0.1000000015. Until the user moves the slider the variable keeps its
        // full double.
        if (ImGui::SliderFloat(id.text, &value, lo, hi, "%.3f") && readable) SetReal(c.ref, value);
        EndDisabled(!readable);
        ImGui::NextColumn();
    } else if (c.kind == "slider_int") {
        Label(c);
        // The same for integers: half the 32-bit range at most.
        const int lo = static_cast<int>(SliderLimit(c.numbers[0], INT_MIN / 2.0, INT_MAX / 2.0, false));
        // `INT_MAX / 2.0` is 1073741823.5, which the cast cuts to 1073741823; a limit of 9.9
        // likewise becomes 9.
        const int hi = static_cast<int>(SliderLimit(c.numbers[1], INT_MIN / 2.0, INT_MAX / 2.0, true));
        int value = readable ? ValueToInt32(&v.v) : 0;
        Disabled(!readable);
        if (ImGui::SliderInt(id.text, &value, lo, hi, "%d") && readable) SetReal(c.ref, value);
        EndDisabled(!readable);
        ImGui::NextColumn();
    } else if (c.kind == "text_input") {
        Label(c);
        char buffer[1024];
        // Longer texts show their first 1023 bytes; the field never holds more.
        snprintf(buffer, sizeof buffer, "%s",
                 !readable                  ? "0"
                 : v.v.Kind() == KIND_UNSET ? "unset"
                                            : Text(&v.v).c_str());
        Disabled(!readable);
        if (ImGui::InputText(id.text, buffer, sizeof buffer) && readable) {
            RValue out;
            InitUnsetValue(&out);
            // `numbers[0]` chooses the type written back: 1 a 64-bit integer, 2 a real, anything
            // else a string. Numbers are read as far as they parse, so "12ab" gives 12 and "abc"
            // gives 0.
            if (c.numbers[0] == 1) {
                out.kind = KIND_INT64;
                out.flags = 0;
                out.v64 = strtoll(buffer, nullptr, 10);
            } else if (c.numbers[0] == 2) {
                InitReal(&out, strtod(buffer, nullptr));
            } else {
                NewStringValue(&out, buffer);
            }
            VariableRef_Set(c.ref, &out);
            FreeValue(&out);
        }
        EndDisabled(!readable);
        ImGui::NextColumn();
    } else if (c.kind == "sprite") {
        DrawSprite(c);
    }
}

// Tells `DrawSection` which controls take the whole row. A kind listed here must not call `Label`
// or `NextColumn`; every other kind that draws must advance exactly two columns.
bool FullWidth(const DebugControl& c) {
    return c.kind == "button" || c.kind == "text" || c.kind == "sameline";
}

// The reference labels a section's values are copied and pasted under.
bool TakesPartInJson(const DebugControl& c) {
    return c.kind != "button" && c.kind != "text" && c.kind != "watch" && c.kind != "sameline" && c.ref >= 0;
}

void CopySection(const DebugSection& s) {
    json_object* o = json_object_new_object();
    for (const DebugControl& c : s.controls) {
        if (!TakesPartInJson(c)) continue;
        // A sprite control has two variables, the sprite and its frame, so it yields two keys.
        const int32_t refs[] = {c.ref, c.kind == "sprite" ? c.ref2 : -1};
        for (int32_t ref : refs) {
            Held v;
            if (ref < 0 || !VariableRef_Get(ref, &v.v)) continue;
            // The reference was just read successfully, so its number is within the table.
            const std::string& key = M().refs[static_cast<size_t>(ref)].label;
            // The object takes over the new JSON value and releases it with itself. Two references
            // with the same label share one key, and the later one replaces the earlier.
            json_object_object_add(o, key.c_str(), Value_ToJson(key.c_str(), &v.v));
        }
    }
    // This text belongs to the JSON object, so it must reach the clipboard hook before the object
    // is released below.
    const char* text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PRETTY);
    if (g_PlatformServiceHooks.setClipboardText) g_PlatformServiceHooks.setClipboardText(text);
    json_object_put(o);
}

void PasteSection(const DebugSection& s) {
    if (!g_PlatformServiceHooks.hasClipboardText || !g_PlatformServiceHooks.getClipboardText ||
        !g_PlatformServiceHooks.hasClipboardText())
        return;
    char* text = g_PlatformServiceHooks.getClipboardText();
    // Clipboard text that is not JSON gives null, and JSON that is not an object is skipped below;
    // in both cases no variable changes.
    json_object* o = text ? json_tokener_parse(text) : nullptr;
    MemFree(text);
    if (o && json_object_is_type(o, json_type_object)) {
        json_object_object_foreach(o, key, value) {
            for (const DebugControl& c : s.controls) {
                if (!TakesPartInJson(c)) continue;
                const int32_t refs[] = {c.ref, c.kind == "sprite" ? c.ref2 : -1};
                for (int32_t ref : refs) {
                    // Values are matched by label and not by position, so text copied from another
                    // section fills the controls whose labels agree. Keys without a match are
                    // ignored, and a label used twice receives the value twice.
                    if (ref < 0 || M().refs[static_cast<size_t>(ref)].label != key) continue;
                    RValue v;
                    InitUnsetValue(&v);
                    Value_FromJson(&v, key, value);
                    VariableRef_Set(ref, &v);
                    FreeValue(&v);
                }
            }
        }
    }
    if (o) json_object_put(o);
}

void DrawSection(DebugSection& s) {
    // The header must allow overlap, because the two buttons are placed on top of it and would
    // otherwise not get their clicks.
    const bool open = ImGui::CollapsingHeader(s.name.c_str(), (s.open ? ImGuiTreeNodeFlags_DefaultOpen : 0) |
                                                                  ImGuiTreeNodeFlags_AllowItemOverlap);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Copy starts 122 from the right edge and is 60 wide, which leaves a gap of 2 before Paste at
    // 60. Both come before the test of `open`, so they work on a folded section too.
    ImGui::SameLine(right - 122);
    if (ImGui::Button("Copy##foo", ImVec2(60, 20))) CopySection(s);
    ImGui::SameLine(right - 60);
    if (ImGui::Button("Paste##foo", ImVec2(60, 20))) PasteSection(s);
    if (!open) return;
    ImGui::Columns(1);
    bool previousFull = true;
    for (size_t i = 0; i < s.controls.size(); ++i) {
        DebugControl& c = s.controls[i];
        // The index becomes part of the widget ids, so two buttons with the same label in one
        // section stay apart.
        ImGui::PushID(static_cast<int>(i));
        const bool full = FullWidth(c);
        // Columns are set up again only where the layout changes. For text, slider, slider, button
        // that is twice: to two columns at the first slider and back to one at the button.
        if (full != previousFull || (i == 0 && !full)) ImGui::Columns(full ? 1 : 2, nullptr, !full);
        previousFull = full;
        DrawControl(c);
        ImGui::PopID();
    }
    // Leaves the single column in place for the next section's header, whatever the last control
    // used.
    ImGui::Columns(1);
}

void DrawView(DebugView& v) {
    // A position of -1, -1 means none was given, and Dear ImGui places the window. Position and
    // size are applied once, so the user can move and resize it afterwards.
    if (!(v.x == -1 && v.y == -1))
        ImGui::SetNextWindowPos(ImVec2(static_cast<float>(v.x), static_cast<float>(v.y)), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(v.width), static_cast<float>(v.height)),
                             ImGuiCond_Once);
    // Applied on every draw and read back after the window is drawn, so `collapsed` follows both a
    // change made by code and the user's click.
    ImGui::SetNextWindowCollapsed(v.collapsed, ImGuiCond_Always);
    if (!v.visible) return;
    // The overlay's windows need a name to be told apart by; a view named "" shows an empty title.
    ImGui::Begin(v.name.empty() ? "##view" : v.name.c_str(), &v.visible);
    if (!ImGui::IsWindowCollapsed()) {
        ImGui::BeginChild("##Sections", ImVec2(0, 0), false);
        for (size_t i = 0; i < v.sections.size(); ++i) {
            // Each section has buttons named "Copy##foo" and "Paste##foo"; the section's index
            // keeps their ids apart.
            ImGui::PushID(static_cast<int>(i));
            DrawSection(*v.sections[i]);
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    v.collapsed = ImGui::IsWindowCollapsed();
    // Dear ImGui requires an `End` for every `Begin`, also when the window is collapsed and its
    // content was skipped.
    ImGui::End();
}

} // namespace

bool VariableRef_Get(int32_t ref, RValue* out) {
    return Read(ref, out, 0);
}

bool VariableRef_Set(int32_t ref, const RValue* value) {
    return Write(ref, value, 0);
}

void DebugButtonQueue_Push(const RValue* function) {
    // The value gets its own heap copy because the caller's, held by `DrawControl`, is freed when
    // the control is done. `RunButton` takes ownership of the copy.
    auto* copy = new RValue;
    InitUnsetValue(copy);
    AssignValue(copy, function);
    AsyncRequest_Call(&RunButton, copy);
}

void DebugViews_Draw() {
    // A button's function may add or delete views while they draw: walk by index over what is there.
    auto& views = M().views;
    for (size_t i = 0; i < views.size(); ++i)
        DrawView(*views[i]);
}

void DebugViews_Menu() {
    // Each item is a tick box on the view's `visible` flag, so a view closed with its window
    // button can be opened again here.
    for (auto& v : M().views)
        ImGui::MenuItem(v->name.c_str(), nullptr, &v->visible);
}

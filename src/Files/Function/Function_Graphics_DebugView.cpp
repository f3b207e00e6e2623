// The debug view builtins: scripts build their own pages of the developer overlay (views, sections
// in them, controls in sections) over debug references (ref_create) that name a variable of a
// struct, an instance or the global object, optionally one array element. The overlay draws them;
// these routines convert the arguments and keep what was made. Values a reference or a button must
// keep alive (owners and functions) live in hidden global variables, so the collector sees them.
#include "Files/Code/Code_Args.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Debug_Views.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/FileOps.h"
#include "Platform/Sandbox.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds up the debug pages as scripts call in: each builtin converts its arguments, appends to
// one shared model, and answers a handle or nothing. References are handed out as values of this
// type whose index is a position in s_Debug.refs, while views and sections are handed out as raw
// pointers that are looked up again on later use. Order of calls matters, since a section goes to
// the last view and a control to the last section. Controls name their reference by index, so the
// reference has to be made first.
constexpr int32_t REF_DEBUG = 0x4000002;

DebugViewModel& s_Debug = DebugViews_Model();

// Adding anything opens the overlay and its DebugView window.
void Shown() {
    s_Debug.shown = true;
    g_RunnerOptions.overlayFlags |= 0x40000100u;
}

// An explicit undefined counts as not given, so a script can skip one optional argument and still
// pass a later one: a slider called with (ref, undefined, 10) sets only its upper limit. The argc
// test comes first so that args is not read past its end.
bool Present(int argc, RValue* args, int i) {
    return argc > i && args[i].Kind() != KIND_UNDEFINED;
}

const char* Text(RValue* args, int i) {
    return ArgString(args, i);
}

// A reference argument checked against the table (the fetcher raises for a bad handle).
int32_t RefArg(RValue* args, int i) {
    return ArgRefChecked(args, i, REF_DEBUG, static_cast<int32_t>(s_Debug.refs.size()), nullptr, false,
                         false);
}

// Looks at the type only, not at the index. It serves to choose a path; RefArg still has to check
// the handle before it is used.
bool IsDebugRef(const RValue& v) {
    return v.Kind() == KIND_REF && RefValueType(&v) == REF_DEBUG;
}

// The callers that add a control or derive a new reference test RefArg's answer with this before
// indexing refs, so a refused handle adds nothing. The negative case also covers the -1 that
// stands for no reference.
bool ValidRef(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_Debug.refs.size());
}

// Keeps a value alive in a new hidden global variable; answers its variable id.
int32_t HideInGlobal(RValue* value) {
    char name[64];
    // The counter gives every call its own variable ("@@DbgRef0@@", then "@@DbgRef1@@"), so a
    // value hidden earlier is not overwritten and released while a reference still needs it.
    snprintf(name, sizeof name, "@@DbgRef%d@@", s_Debug.hiddenCounter++);
    const int32_t id = Variable_FindOrAdd(name);
    SetVariableOnTarget(g_GlobalObject, id, WholeValueIndex, value);
    return id;
}

int32_t AddRef(RValue& result, DebugRef ref) {
    // The push may move the whole vector, so no reference or pointer to an element of refs may be
    // held across it; F_RefCreate copies the parent's label for use here. Entries are not removed
    // one by one, because that would shift the indices scripts and controls already hold.
    s_Debug.refs.push_back(std::move(ref));
    const int32_t index = static_cast<int32_t>(s_Debug.refs.size()) - 1;
    InitRefValue(&result, REF_DEBUG, index);
    return index;
}

// "hp" with index 3 becomes "hp@3"; with WholeValueIndex it stays "hp".
std::string ElementLabel(std::string label, int32_t index) {
    if (index != WholeValueIndex) label += "@" + std::to_string(index);
    return label;
}

DebugView* NewView(const char* name, bool visible, double x, double y, double w, double h) {
    // Held through unique_ptr because the object's address is the script's handle: the vector may
    // grow and move its elements, but the view itself stays where it is. Sections are kept the
    // same way.
    s_Debug.views.push_back(std::make_unique<DebugView>(DebugView{name, visible, x, y, w, h, {}}));
    return s_Debug.views.back().get();
}

// There is no stored current section; it is simply the last one of the last view. Deleting the
// last view therefore sends new controls to the one before it, and with nothing left a "Default"
// view and section are made, so the answer is not null.
DebugSection* LastSection() {
    if (s_Debug.views.empty()) NewView("Default", true, -1, -1, 500, 400);
    DebugView* v = s_Debug.views.back().get();
    if (v->sections.empty())
        v->sections.push_back(std::make_unique<DebugSection>(DebugSection{"Default", true, {}}));
    return v->sections.back().get();
}

// The control is on the page as soon as this returns, so callers check their references first. The
// answer refers into a vector held by value and must be filled in before another control is added
// to that section, which may move it.
DebugControl& AddControl(const char* kind) {
    Shown();
    DebugSection* s = LastSection();
    s->controls.push_back(DebugControl{});
    s->controls.back().kind = kind;
    return s->controls.back();
}

template <typename T> T* PointerArg(const RValue& v) {
    return v.Kind() == KIND_PTR ? static_cast<T*>(v.ptr) : nullptr;
}

// The view holding a section, or null when the pointer names no live section.
DebugView* ViewOfSection(const void* section, size_t* at) {
    // The given pointer is only compared with live addresses and not followed, so one kept from a
    // deleted section is not read through. The position is written only on a match; callers may
    // use it only when the answer is not null.
    for (auto& v : s_Debug.views)
        for (size_t i = 0; i < v->sections.size(); ++i)
            if (v->sections[i].get() == section) {
                *at = i;
                return v.get();
            }
    return nullptr;
}

// Answers a position rather than the view because erasing needs one; SIZE_MAX means not found. As
// with sections, the pointer is compared and not followed.
size_t ViewIndex(const void* view) {
    for (size_t i = 0; i < s_Debug.views.size(); ++i)
        if (s_Debug.views[i].get() == view) return i;
    return SIZE_MAX;
}

// The script gets a bare address without ownership; the model's unique_ptr still decides how long
// the object lives. That is why the exists and delete builtins search the model instead of using
// the pointer directly.
void PointerResult(RValue& result, void* p) {
    result.flags = 0;
    result.kind = KIND_PTR;
    result.v64 = 0;
    result.ptr = p;
}

// A control over one reference with an optional label at `labelAt`.
void RefControl(const char* kind, int argc, RValue* args, int labelAt) {
    const int32_t ref = RefArg(args, 0);
    if (!ValidRef(ref)) return;
    DebugControl& c = AddControl(kind);
    c.ref = ref;
    // The reference's label is copied at this moment, so the control keeps its own text.
    c.label = Present(argc, args, labelAt) ? Text(args, labelAt) : s_Debug.refs[ref].label;
}

} // namespace

int32_t DebugViews_RefCount() {
    return static_cast<int32_t>(s_Debug.refs.size());
}

// Views and references go together: controls hold indices into refs, which would point past its
// end if only refs were emptied. hiddenCounter is not reset, so names made afterwards continue
// from those already used.
void DebugViews_Clear() {
    s_Debug.views.clear();
    s_Debug.refs.clear();
    s_Debug.fontRequests.clear();
    s_Debug.shown = false;
}

// The new view becomes the last one and so receives the sections and controls that follow. The
// optional arguments go by argc alone here, so an explicit undefined is passed on to ArgReal
// instead of selecting the default. The first two arguments are read without an argc test and must
// be present.
GFX_BUILTIN(F_DbgView) {
    Shown();
    const char* name = Text(args, 0);
    const bool visible = ArgBool(args, 1);
    double x = -1, y = -1, w = 500, h = 400;
    if (argc > 2) x = ArgReal(args, 2);
    if (argc > 3) y = ArgReal(args, 3);
    if (argc > 4) w = ArgReal(args, 4);
    if (argc > 5) h = ArgReal(args, 5);
    PointerResult(result, NewView(name, visible, x, y, w, h));
}

GFX_BUILTIN(F_DbgSection) {
    Shown();
    const char* name = Text(args, 0);
    const bool open = argc > 1 ? ArgBool(args, 1) : true;
    // Only the view is made on demand. Going through LastSection would also put an unwanted
    // "Default" section in front of the named one.
    if (s_Debug.views.empty()) NewView("Default", true, -1, -1, 500, 400);
    DebugView* v = s_Debug.views.back().get();
    v->sections.push_back(std::make_unique<DebugSection>(DebugSection{name, open, {}}));
    PointerResult(result, v->sections.back().get());
}

GFX_BUILTIN(F_DbgViewDelete) {
    if (args[0].Kind() != KIND_PTR) return;
    const size_t i = ViewIndex(args[0].ptr);
    // Erasing the unique_ptr destroys the view with its sections and their controls. The
    // references those controls used stay in refs, as scripts may still hold them or use them in
    // other controls.
    if (i != SIZE_MAX) s_Debug.views.erase(s_Debug.views.begin() + static_cast<std::ptrdiff_t>(i));
}

GFX_BUILTIN(F_DbgSectionDelete) {
    size_t at;
    if (args[0].Kind() != KIND_PTR) return;
    if (DebugView* v = ViewOfSection(args[0].ptr, &at))
        v->sections.erase(v->sections.begin() + static_cast<std::ptrdiff_t>(at));
}

GFX_BUILTIN(F_DbgViewExists) {
    // The kind is tested before ptr is read, so a value of another kind answers false.
    InitBoolValue(&result, args[0].Kind() == KIND_PTR && ViewIndex(args[0].ptr) != SIZE_MAX);
}

GFX_BUILTIN(F_DbgSectionExists) {
    size_t at;
    InitBoolValue(&result, args[0].Kind() == KIND_PTR && ViewOfSection(args[0].ptr, &at) != nullptr);
}

GFX_BUILTIN(F_DbgSameLine) {
    // The entry carries a kind and no reference or label; its place in the list between the
    // neighbouring controls is what counts. DebugViews_ControlCount includes it.
    AddControl("sameline");
}
GFX_BUILTIN(F_DbgWatch) {
    RefControl("watch", argc, args, 1);
}
GFX_BUILTIN(F_DbgCheckbox) {
    RefControl("checkbox", argc, args, 1);
}
GFX_BUILTIN(F_DbgColour) {
    RefControl("colour", argc, args, 1);
}

GFX_BUILTIN(F_DbgText) {
    if (IsDebugRef(args[0])) {
        // An argc of 1 makes the label argument count as missing, so the text takes the
        // reference's own label and further arguments are ignored.
        RefControl("text", 1, args, 1);
        return;
    }
    AddControl("text").label = Text(args, 0);
}

namespace {
// Both limits are converted before the control is added, then stored as numbers[0] for the lower
// and numbers[1] for the upper one.
void Slider(const char* kind, int argc, RValue* args, bool integer) {
    const int32_t ref = RefArg(args, 0);
    if (!ValidRef(ref)) return;
    double lo = DBL_MIN, hi = DBL_MAX;
    if (Present(argc, args, 1)) lo = ArgReal(args, 1);
    if (Present(argc, args, 2)) hi = ArgReal(args, 2);
    // The limits remain doubles, which hold every 32-bit integer exactly, so both slider kinds can
    // share the same fields.
    if (integer) {
        // Without limits an integer slider covers the 32-bit range.
        lo = Present(argc, args, 1) ? TruncToInt32(lo) : INT32_MIN;
        hi = Present(argc, args, 2) ? TruncToInt32(hi) : INT32_MAX;
    }
    DebugControl& c = AddControl(kind);
    c.ref = ref;
    c.numbers[0] = lo;
    c.numbers[1] = hi;
    c.label = Present(argc, args, 3) ? Text(args, 3) : s_Debug.refs[ref].label;
}
} // namespace

GFX_BUILTIN(F_DbgSlider) {
    Slider("slider", argc, args, false);
}
GFX_BUILTIN(F_DbgSliderInt) {
    Slider("slider_int", argc, args, true);
}

GFX_BUILTIN(F_DbgDropDown) {
    const int32_t ref = RefArg(args, 0);
    if (!ValidRef(ref)) return;
    std::vector<std::pair<std::string, double>> entries;
    int labelAt;
    // An array in third place holds the display names and pushes the label from argument 2 to
    // argument 3.
    const bool thirdIsArray = argc > 2 && args[2].Kind() == KIND_ARRAY;
    if (args[1].Kind() == KIND_ARRAY && args[1].pArray) {
        RValueArray* values = args[1].pArray;
        RValueArray* names = thirdIsArray ? args[2].pArray : nullptr;
        for (int32_t i = 0; i < values->length; ++i) {
            // The shorter array decides: three values with two names give two entries.
            if (names && i >= names->length) break;
            RValue* v = values->Item(i);
            // The text is a fresh allocation that emplace_back copies into a std::string, so it is
            // freed in each round. Without names, the value's own text is shown.
            char* text = ValueToTextAlloc(names ? names->Item(i) : v);
            entries.emplace_back(text ? text : "", NumericValue(v));
            MemFree(text);
        }
    } else {
        // "name[:value],..." where a missing value is the previous one plus one (the first 0).
        std::string list = Text(args, 1);
        double next = 0;
        size_t at = 0;
        // The test is <= so that an empty piece after a trailing comma still makes an entry. After
        // the last piece, at becomes size + 1 and the loop ends.
        while (at <= list.size()) {
            size_t end = list.find(',', at);
            if (end == std::string::npos) end = list.size();
            std::string entry = list.substr(at, end - at);
            const size_t colon = entry.find(':');
            if (colon != std::string::npos) {
                // The number is read before resize cuts the entry back to its name. A part after
                // the colon that is not a number gives 0.
                next = strtod(entry.c_str() + colon + 1, nullptr);
                entry.resize(colon);
            }
            entries.emplace_back(entry, next);
            // Counting goes on from an explicit value: "a,b:5,c" gives a = 0, b = 5, c = 6.
            next += 1;
            at = end + 1;
        }
    }
    labelAt = thirdIsArray ? 3 : 2;
    DebugControl& c = AddControl("drop_down");
    c.ref = ref;
    c.entries = std::move(entries);
    c.label = Present(argc, args, labelAt) ? Text(args, labelAt) : s_Debug.refs[ref].label;
}

GFX_BUILTIN(F_DbgTextInput) {
    const int32_t ref = RefArg(args, 0);
    if (!ValidRef(ref)) return;
    const std::string label = Text(args, 1);
    // Only the first letter counts, so "int" selects 1 and "float" or "real" selects 2; other
    // letters, and a missing type, mean text.
    const char type = Present(argc, args, 2) ? Text(args, 2)[0] : 's';
    DebugControl& c = AddControl("text_input");
    c.ref = ref;
    c.label = label;
    // 0 text, 1 integer, 2 real.
    c.numbers[0] = (type == 'd' || type == 'i') ? 1 : (type == 'f' || type == 'g' || type == 'r') ? 2 : 0;
}

GFX_BUILTIN(F_DbgSprite) {
    // Both handles are fetched and checked before anything is added, so a bad frame reference does
    // not leave a half-filled control behind.
    const int32_t sprite = RefArg(args, 0), frame = RefArg(args, 1);
    if (!ValidRef(sprite) || !ValidRef(frame)) return;
    DebugControl& c = AddControl("sprite");
    c.ref = sprite;
    c.ref2 = frame;
    c.label = Present(argc, args, 2) ? Text(args, 2) : s_Debug.refs[sprite].label;
    c.numbers[0] = Present(argc, args, 3) ? ArgReal(args, 3) : -1;
    c.numbers[1] = Present(argc, args, 4) ? ArgReal(args, 4) : -1;
}

GFX_BUILTIN(F_DbgButton) {
    const std::string label = Text(args, 0);
    RValue* fn = &args[1];
    int32_t ref = -1;
    const uint32_t kind = fn->Kind();
    // A script reference is itself a function value and is hidden like one below. References of
    // other types go through RefArg, which accepts only debug references.
    const bool scriptRef = kind == KIND_REF && RefValueType(fn) == REF_SCRIPT;
    if (kind == KIND_REF && !scriptRef) {
        ref = RefArg(args, 1); // a debug reference holding the function
        if (!ValidRef(ref)) return;
    } else if (kind == KIND_NUMBER || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_STRUCT ||
               scriptRef) {
        if (!IsCallableValue(fn)) {
            RaiseScriptError("argument 1 needs to be function");
            return;
        }
        const int32_t id = HideInGlobal(fn);
        // The size before the push is the index the new entry gets: with four references present,
        // ref is 4. AddRef is not used because it would also write the handle to result, and a
        // button answers none. The owner stays -1 since the hidden variable lies on the global
        // object.
        ref = static_cast<int32_t>(s_Debug.refs.size());
        s_Debug.refs.push_back({DebugRef::Variable, -1, -1, -1, id, WholeValueIndex, label});
    } else {
        return; // texts, booleans and the like add nothing
    }
    DebugControl& c = AddControl("button");
    c.ref = ref;
    c.label = label;
    c.numbers[0] = argc > 2 ? ArgReal(args, 2) : 150;
    c.numbers[1] = argc > 3 ? ArgReal(args, 3) : 25;
    if (argc > 4) ArgReal(args, 4); // fetched, not used
}

GFX_BUILTIN(F_DbgAddFontGlyphs) {
    const std::string file = Text(args, 0);
    const double size = argc > 1 ? ArgReal(args, 1) : 8;
    const int32_t ranges = argc > 2 ? ArgInt32(args, 2) : -1;
    if (!FileExistsInSaveArea(file.c_str()) && !FileExistsInBundle(file.c_str())) return;
    // The request is recorded before the size check, so a file that exists is listed even when its
    // size is refused below.
    s_Debug.fontRequests.push_back({file, size, ranges});
    // The overlay merges the file's glyphs at its next frame. A size that is not a sane pixel size (NaN,
    // huge values) is refused rather than converted.
    if (!(size >= 1.0 && size <= 256.0)) return;
    std::string path;
    // The save area wins over the bundle: the bundle path is taken only when the save path cannot
    // be resolved or no such file exists there.
    if (!Sandbox_ResolveSave(file.c_str(), &path) || !FileExistsInSaveArea(file.c_str()))
        Sandbox_ResolveBundle(file.c_str(), &path);
    size_t length = 0;
    uint8_t* bytes = path.empty() ? nullptr : ReadWholeFile(path.c_str(), &length);
    if (!bytes) return;
    // The 64 MiB limit also keeps the length within int32_t. The size is cut to whole pixels, so
    // 12.7 becomes 12. The buffer is freed right after this call, so the queue must not hold on to
    // the pointer.
    if (length <= (64u << 20))
        DebugOverlay_QueueFontGlyphs(bytes, static_cast<int32_t>(length), static_cast<int32_t>(size), ranges);
    MemFree(bytes);
}

GFX_BUILTIN(F_RefCreate) {
    if (argc < 1) {
        RaiseScriptError("Unable to create a ref");
        return;
    }
    RValue* first = &args[0];
    // Instance and object references are let through because they can name an owner further down;
    // other foreign handles are refused here, before their index could be taken for an instance or
    // object.
    if (first->Kind() == KIND_REF && RefValueType(first) != REF_DEBUG &&
        RefValueType(first) != REF_INSTANCE && RefValueType(first) != REF_OBJECT) {
        RaiseScriptError("argument 0 invalid handle, expecting dbgref got %s",
                         RefTypeName(RefValueType(first)));
        return;
    }
    if (IsDebugRef(*first)) {
        const int32_t parent = RefArg(args, 0);
        if (!ValidRef(parent)) return;
        const std::string base = s_Debug.refs[parent].label;
        if (argc == 1) {
            // The fields are, in order: the form, the parent reference, a second reference, the
            // hidden variable of the owner, the variable id, the element index and the label. -1
            // marks a part the form does not use.
            AddRef(result, {DebugRef::Whole, parent, -1, -1, -1, WholeValueIndex, base});
            return;
        }
        RValue* second = &args[1];
        if (second->Kind() == KIND_REF) {
            if (RefValueType(second) != REF_DEBUG) {
                RaiseScriptError("argument 1 invalid handle, expecting dbgref got %s",
                                 RefTypeName(RefValueType(second)));
                return;
            }
            const int32_t other2 = RefArg(args, 1);
            if (!ValidRef(other2)) return;
            AddRef(result, {DebugRef::Joined, parent, other2, -1, -1, WholeValueIndex,
                            base + "@" + s_Debug.refs[other2].label});
            return;
        }
        if (second->Kind() == KIND_STRING) {
            const char* name = Text(args, 1);
            const int32_t index = argc > 2 ? ArgInt32(args, 2) : WholeValueIndex;
            // The label is built from the member's name alone, without the parent's: "x" with
            // index 2 gives "x@2". The name is registered if it is new.
            AddRef(result, {DebugRef::Member, parent, -1, -1, Variable_FindOrAdd(name), index,
                            ElementLabel(name, index)});
            return;
        }
        // With three arguments the last one is the index and the second is not read: (r, 5) means
        // element 5, (r, 0, 7) element 7. Only in the longer form does a negative index stand for
        // the whole value, which also leaves the label without a suffix.
        int32_t index = ArgInt32(args, argc > 2 ? 2 : 1);
        if (argc > 2 && index < 0) index = WholeValueIndex;
        AddRef(result, {DebugRef::Element, parent, -1, -1, -1, index, ElementLabel(base, index)});
        return;
    }
    // (owner, variable[, index]): the owner is the global object, a struct, or an instance found
    // like the target of a with statement.
    RValue owner;
    owner.flags = 0;
    owner.kind = KIND_UNDEFINED;
    owner.v64 = 0;
    bool hasOwner = false;
    if (first->Kind() == KIND_STRUCT && first->pObj) {
        owner = *first;
        hasOwner = true;
    } else if (first->Kind() != KIND_UNDEFINED && first->Kind() != KIND_STRING) {
        const int32_t target = first->Kind() == KIND_REF ? RefValueIndex(first) : ArgInt32(args, 0);
        InstanceIterator it;
        it.Begin(target, self, other, false);
        if (CInstance* i = it.Current()) {
            // The first instance found becomes the owner and is kept by id, so a reference made
            // from an object stays with that one instance and does not follow the object's others.
            InitRefValue(&owner, REF_INSTANCE, i->id);
            hasOwner = true;
        }
    }
    const bool hasIndex = argc > 2;
    // Without an owner the call is accepted only when an index argument is given; the owner is
    // then stored as -1.
    if (!hasOwner && !hasIndex) {
        RaiseScriptError("Unable to create a ref");
        return;
    }
    const int32_t variable =
        args[1].Kind() == KIND_STRING ? Variable_FindOrAdd(Text(args, 1)) : ArgInt32(args, 1);
    const char* name = Variable_GetName(variable);
    int32_t index = WholeValueIndex, indexRef = -1;
    if (hasIndex) {
        // When a debug reference supplies the index, index stays WholeValueIndex, so the label
        // gets no "@" suffix.
        if (IsDebugRef(args[2]))
            indexRef = RefArg(args, 2); // the element follows what that reference holds
        else
            index = ArgInt32(args, 2);
    }
    // Done only after the error exit above, so a refused call leaves no hidden variable behind.
    const int32_t ownerId = hasOwner ? HideInGlobal(&owner) : -1;
    AddRef(result, {DebugRef::Variable, -1, indexRef, ownerId, variable, index,
                    ElementLabel(name ? name : "", index)});
}

// What tests read of the made pages.
int32_t DebugViews_Count() {
    return static_cast<int32_t>(s_Debug.views.size());
}
int32_t DebugViews_ControlCount() {
    int32_t n = 0;
    for (auto& v : s_Debug.views)
        for (auto& s : v->sections)
            n += static_cast<int32_t>(s->controls.size());
    return n;
}
const char* DebugViews_RefLabel(int32_t ref) {
    // The pointer belongs to the entry in refs, so it must be used or copied before a reference is
    // added or the model is cleared.
    return ValidRef(ref) ? s_Debug.refs[static_cast<size_t>(ref)].label.c_str() : nullptr;
}

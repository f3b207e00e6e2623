// The script-built pages of the developer overlay: debug references (ref_create) naming a variable
// of a struct, an instance or the global object, optionally one array element; views (windows)
// holding sections holding controls over those references. The dbg_ builtins fill the model; the
// overlay's "DebugView" window draws it, reading every reference each frame and writing it when the
// user changes a control. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct RValue;

struct DebugRef {
    enum Kind { Variable, Whole, Member, Element, Joined } kind;
    int32_t parent;  // the reference this one reads through (-1: the owner below)
    int32_t second;  // the reference whose value is the element index (-1: `index` is fixed)
    int32_t ownerId; // hidden global holding the owner (struct or instance), -1: global object
    int32_t variable;
    int32_t index; // element, or WholeValueIndex
    std::string label;
};

struct DebugControl {
    std::string kind; // "watch", "text", "checkbox", ...
    int32_t ref = -1, ref2 = -1;
    std::string label;
    double numbers[2] = {0, 0};
    std::vector<std::pair<std::string, double>> entries; // drop-down lists
};

struct DebugSection {
    std::string name;
    bool open;
    std::vector<DebugControl> controls;
};

struct DebugView {
    std::string name;
    bool visible;
    double x, y, width, height;
    std::vector<std::unique_ptr<DebugSection>> sections;
    bool collapsed = false;
};

struct DebugFontRequest {
    std::string file;
    double size;
    int32_t ranges;
};

struct DebugViewModel {
    std::vector<std::unique_ptr<DebugView>> views;
    std::vector<DebugRef> refs;
    std::vector<DebugFontRequest> fontRequests;
    bool shown = false;
    int32_t hiddenCounter = 0;
};
DebugViewModel& DebugViews_Model();

// Reads the variable a reference names into out (which the caller frees); false when it cannot be
// read (a bad handle, an owner gone, not an array or struct where one is needed, an index outside).
bool VariableRef_Get(int32_t ref, RValue* out);
// Writes the variable; false when the place cannot be reached.
bool VariableRef_Set(int32_t ref, const RValue* value);

// A button press: the function runs, with the global struct as self and other and the one argument
// 0, in the asynchronous-event step of the next update (under "HttpMutex").
void DebugButtonQueue_Push(const RValue* function);

// The views in order (the overlay's "DebugView" window; a Dear ImGui frame must be open).
void DebugViews_Draw();
// The "Views" menu: one toggle per view.
void DebugViews_Menu();

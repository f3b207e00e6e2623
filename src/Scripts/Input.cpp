// Script file Input: the key bindings of the keyboard-and-mouse player (each `oIO` holds its own copy,
// defaults first, then the overrides of "settings.ini") with the prompts that name their inputs, and
// the conversions between a view's room coordinates and GUI pixels.
#include "Scripts/Scripts_Table.h"
#include <cstring>
#include <vector>

// the script file Input.
namespace Input {
// Slot n here and slot n of kBindingLabels belong to the same binding, and LabelSlot turns a
// binding index into that slot. An entry put in or taken out must change in both lists and in
// LabelSlot.
kit::ConstString kBindingIds[] = {
    kit::ConstString{"Input", "uia"},          kit::ConstString{"Input", "uib"},
    kit::ConstString{"Input", "uiclick"},      kit::ConstString{"Input", "uiscrollup"},
    kit::ConstString{"Input", "uiscrolldown"}, kit::ConstString{"Input", "pause"},
    kit::ConstString{"Input", "journal"},      kit::ConstString{"Input", "pulse"},
    kit::ConstString{"Input", "interact"},
};
// These texts are also the key names that load_bindings reads from the ini file. Rewording one
// means that an override saved under the old text is no longer found and the default stays in
// force.
kit::ConstString kBindingLabels[] = {
    kit::ConstString{"Input", "UI accept"},      kit::ConstString{"Input", "UI cancel"},
    kit::ConstString{"Input", "UI click"},       kit::ConstString{"Input", "UI scroll up"},
    kit::ConstString{"Input", "UI scroll down"}, kit::ConstString{"Input", "Pause"},
    kit::ConstString{"Input", "Journal"},        kit::ConstString{"Input", "Pulse"},
    kit::ConstString{"Input", "Interact"},
};
// Named searches this list by text, so its order is free except for element 0, which
// get_binding_prompt returns directly for code 0. A text that KeyPrompt can give but that stands
// neither here nor in kBindingLabels would turn into an undefined prompt.
kit::ConstString kKeyNames[] = {
    kit::ConstString{"Input", "Unbound"},
    kit::ConstString{"Input", "Backspace"},
    kit::ConstString{"Input", "Enter"},
    kit::ConstString{"Input", "Caps"},
    kit::ConstString{"Input", "Page Up"},
    kit::ConstString{"Input", "Page Down"},
    kit::ConstString{"Input", "End"},
    kit::ConstString{"Input", "Home"},
    kit::ConstString{"Input", "Insert"},
    kit::ConstString{"Input", "Delete"},
    kit::ConstString{"Input", "0"},
    kit::ConstString{"Input", "1"},
    kit::ConstString{"Input", "2"},
    kit::ConstString{"Input", "3"},
    kit::ConstString{"Input", "4"},
    kit::ConstString{"Input", "5"},
    kit::ConstString{"Input", "6"},
    kit::ConstString{"Input", "7"},
    kit::ConstString{"Input", "8"},
    kit::ConstString{"Input", "9"},
    kit::ConstString{"Input", "A"},
    kit::ConstString{"Input", "B"},
    kit::ConstString{"Input", "C"},
    kit::ConstString{"Input", "D"},
    kit::ConstString{"Input", "E"},
    kit::ConstString{"Input", "F"},
    kit::ConstString{"Input", "G"},
    kit::ConstString{"Input", "H"},
    kit::ConstString{"Input", "I"},
    kit::ConstString{"Input", "J"},
    kit::ConstString{"Input", "K"},
    kit::ConstString{"Input", "L"},
    kit::ConstString{"Input", "M"},
    kit::ConstString{"Input", "N"},
    kit::ConstString{"Input", "O"},
    kit::ConstString{"Input", "P"},
    kit::ConstString{"Input", "Q"},
    kit::ConstString{"Input", "R"},
    kit::ConstString{"Input", "S"},
    kit::ConstString{"Input", "T"},
    kit::ConstString{"Input", "U"},
    kit::ConstString{"Input", "V"},
    kit::ConstString{"Input", "W"},
    kit::ConstString{"Input", "X"},
    kit::ConstString{"Input", "Y"},
    kit::ConstString{"Input", "Z"},
    kit::ConstString{"Input", "Start"},
    kit::ConstString{"Input", "Menu"},
    kit::ConstString{"Input", "*"},
    kit::ConstString{"Input", "+"},
    kit::ConstString{"Input", "-"},
    kit::ConstString{"Input", "."},
    kit::ConstString{"Input", "/"},
    kit::ConstString{"Input", "F1"},
    kit::ConstString{"Input", "F2"},
    kit::ConstString{"Input", "F3"},
    kit::ConstString{"Input", "F4"},
    kit::ConstString{"Input", "F5"},
    kit::ConstString{"Input", "F6"},
    kit::ConstString{"Input", "F7"},
    kit::ConstString{"Input", "F8"},
    kit::ConstString{"Input", "F9"},
    kit::ConstString{"Input", "F10"},
    kit::ConstString{"Input", "F11"},
    kit::ConstString{"Input", "F12"},
    kit::ConstString{"Input", "Num Lock"},
    kit::ConstString{"Input", "Scroll Lock"},
    kit::ConstString{"Input", "Right Shift"},
    kit::ConstString{"Input", "Right Control"},
    kit::ConstString{"Input", "Right Alt"},
    kit::ConstString{"Input", ";"},
    kit::ConstString{"Input", "="},
    kit::ConstString{"Input", ","},
    kit::ConstString{"Input", "~"},
    kit::ConstString{"Input", "["},
    kit::ConstString{"Input", "]"},
    kit::ConstString{"Input", "\\"},
    kit::ConstString{"Input", "'"},
    kit::ConstString{"Input", "< >"},
    kit::ConstString{"Input", "Mouse 4"},
    kit::ConstString{"Input", "Mouse 5"},
};
kit::ConstString settings_ini{"Input", "settings.ini"};
// The two sections hold the same key names, one per label. This one overrides row 0 of
// key_bindings and the next one row 1.
kit::ConstString Key_Bindings{"Input", "Key Bindings"};
kit::ConstString Secondary_Key_Bindings{"Input", "Secondary Key Bindings"};
} // namespace Input

namespace {
using kit::Val;

kit::Builtin b_ds_map_create{"ds_map_create"}, b_ds_exists{"ds_exists"}, b_ds_map_destroy{"ds_map_destroy"},
    b_ds_map_add{"ds_map_add"}, b_keyboard_check{"keyboard_check"},
    b_keyboard_check_pressed{"keyboard_check_pressed"}, b_keyboard_check_released{"keyboard_check_released"},
    b_mouse_check_button{"mouse_check_button"}, b_mouse_check_button_pressed{"mouse_check_button_pressed"},
    b_mouse_check_button_released{"mouse_check_button_released"}, b_mouse_wheel_up{"mouse_wheel_up"},
    b_mouse_wheel_down{"mouse_wheel_down"}, b_ini_open{"ini_open"}, b_ini_read_real{"ini_read_real"},
    b_ini_close{"ini_close"}, b_camera_get_view_x{"camera_get_view_x"},
    b_camera_get_view_y{"camera_get_view_y"}, b_camera_get_view_width{"camera_get_view_width"},
    b_camera_get_view_height{"camera_get_view_height"}, b_camera_get_view_angle{"camera_get_view_angle"},
    b_display_get_gui_width{"display_get_gui_width"}, b_display_get_gui_height{"display_get_gui_height"},
    b_point_distance{"point_distance"}, b_point_direction{"point_direction"}, b_lengthdir_x{"lengthdir_x"},
    b_lengthdir_y{"lengthdir_y"}, b_window_view_mouse_get_x{"window_view_mouse_get_x"},
    b_window_view_mouse_get_y{"window_view_mouse_get_y"};
kit::Var v_button_prompt_map{"button_prompt_map"}, v_binding_start{"binding_start"},
    v_key_binding_definitions{"key_binding_definitions"}, v_key_bindings{"key_bindings"},
    v_button_prompts{"button_prompts"}, v_keyboard_key{"keyboard_key"}, v_view_camera{"view_camera"};
kit::Var v_global_init_bindings{"global_init_bindings"}, v_get_binding{"get_binding"},
    v_get_binding_prompt{"get_binding_prompt"}, v_load_bindings{"load_bindings"},
    v_set_bindings_default{"set_bindings_default"}, v_check_bound{"check_bound"},
    v_check_bound_pressed{"check_bound_pressed"}, v_check_bound_released{"check_bound_released"},
    v_guix{"guix"}, v_guiy{"guiy"}, v_iguix{"iguix"}, v_iguiy{"iguiy"}, v_rmy{"rmy"}, v_rmx{"rmx"};

// A prompt given as an icon number: a 64-bit integer value.
Val Icon(int64_t n) {
    Val v;
    v.kind = KIND_INT64;
    v.v64 = n;
    return v;
}

// A global built-in variable (element `index` of an array one).
Val BuiltinVar(const kit::Var& v, int32_t index) {
    Val out;
    GetBuiltinGlobalVariableAt(v.Id(), index, &out);
    // An unset read is turned into a default value, so callers have only undefined to test for.
    if (out.Kind() == KIND_UNSET) return Val();
    return out;
}

// The constant string of a prompt or label text.
const kit::ConstString* Named(const char* text) {
    // The match is by content, and the result points at a static object that outlives the call.
    // PromptValue copes with the null given for an unknown text, but set_bindings_default
    // dereferences the result at once.
    for (const kit::ConstString& s : Input::kKeyNames)
        if (strcmp(s.Text(), text) == 0) return &s;
    // The labels are searched too because "Pause", the text of key 19, stands only there, as the
    // label of binding 5.
    for (const kit::ConstString& s : Input::kBindingLabels)
        if (strcmp(s.Text(), text) == 0) return &s;
    return nullptr;
}

// The slot of binding index i in the id and label lists; -1 for binding 8 (stiffen), which has neither.
int LabelSlot(int i) {
    // Binding 7 gives slot 7, 8 gives -1 and 9 gives 8, so everything after the gap moves down by
    // one. Callers must test for -1 before they index a list.
    return i < 8 ? i : i == 9 ? 8 : -1;
}

// The prompt of a key code: a text, or an icon number; false for a key the table lacks.
bool KeyPrompt(int code, const char** text, int* icon) {
    static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char* const kFunctionKeys[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                "F7", "F8", "F9", "F10", "F11", "F12"};
    // Static storage starts as zeros, so the second byte of each entry already ends the string and
    // only the first is ever written. Writing it again on a later call stores the same letter.
    static char letters[26][2];
    struct Entry {
        int code;
        const char* text;
        int icon;
    };
    // Each row carries either a text or an icon number. A null text means that the icon counts,
    // and the 0 beside a text is never shown. Codes answered by the range tests below need no row
    // here.
    static const Entry kTable[] = {
        {8, "Backspace", 0},
        {9, nullptr, 42},
        {11, nullptr, 42},
        {13, "Enter", 0},
        {16, nullptr, 40},
        {160, nullptr, 40},
        {17, nullptr, 38},
        {162, nullptr, 38},
        {18, nullptr, 39},
        {164, nullptr, 39},
        {19, "Pause", 0},
        {20, "Caps", 0},
        {27, nullptr, 41},
        {32, nullptr, 43},
        {33, "Page Up", 0},
        {34, "Page Down", 0},
        {35, "End", 0},
        {36, "Home", 0},
        {37, nullptr, 34},
        {38, nullptr, 36},
        {39, nullptr, 35},
        {40, nullptr, 37},
        {45, "Insert", 0},
        {46, "Delete", 0},
        {91, "Start", 0},
        {93, "Menu", 0},
        {106, "*", 0},
        {107, "+", 0},
        {109, "-", 0},
        {110, ".", 0},
        {111, "/", 0},
        {144, "Num Lock", 0},
        {145, "Scroll Lock", 0},
        {161, "Right Shift", 0},
        {163, "Right Control", 0},
        {165, "Right Alt", 0},
        {186, ";", 0},
        {187, "=", 0},
        {188, ",", 0},
        {189, "-", 0},
        {190, ".", 0},
        {191, "/", 0},
        {192, "~", 0},
        {219, "[", 0},
        {220, "\\", 0},
        {221, "]", 0},
        {222, "'", 0},
        {226, "< >", 0},
    };
    *text = nullptr;
    *icon = 0;
    // This range and the next share one digit list, so codes 53 and 101 both give "5" and the
    // prompt does not tell them apart.
    if (code >= 48 && code <= 57) return (*text = kDigits[code - 48]), true;
    if (code >= 96 && code <= 105) return (*text = kDigits[code - 96]), true;
    // Code 112 gives index 0, "F1", and code 123 gives index 11, "F12", the last entry.
    if (code >= 112 && code <= 123) return (*text = kFunctionKeys[code - 112]), true;
    if (code >= 65 && code <= 90) {
        // These codes equal the ASCII capitals, so the code itself is the character: 69 fills
        // letters[4] with "E".
        letters[code - 65][0] = static_cast<char>(code);
        return (*text = letters[code - 65]), true;
    }
    for (const Entry& e : kTable)
        if (e.code == code) {
            *text = e.text;
            *icon = e.icon;
            return true;
        }
    // The outputs are then null and 0, which PromptValue would take for icon 0, so callers must
    // look at the returned flag first.
    return false;
}

// A code as a whole number when it is one (within the comparison epsilon) and in the tables' reach.
bool WholeCode(const Val& code, int* out) {
    const double c = code.Real();
    // The test is written as a negated range so that NaN, which fails every comparison, is refused
    // as well. The bounds also keep the cast below within the range of a long.
    if (!(c > -1000000 && c < 1000000)) return false;
    // The cast cuts towards zero, so half is added away from zero first to round to the nearest
    // whole number. -6 becomes -6.5 and then -6; 2.7 becomes 3.2 and then 3, and is refused below
    // because it lies 0.3 away.
    const double n = static_cast<double>(static_cast<long>(c < 0 ? c - 0.5 : c + 0.5));
    if (c - n > 0.00001 || n - c > 0.00001) return false;
    *out = static_cast<int>(n);
    return true;
}

Val PromptValue(const char* text, int icon) {
    // The text wins when there is one. A null text selects the icon, and a text that Named does
    // not know gives undefined.
    if (!text) return Icon(icon);
    const kit::ConstString* s = Named(text);
    return s ? Val(*s) : Val();
}

// ---- the key-binding layer -----------------------------------------------------------------------

KIT_ROUTINE(get_binding_prompt) {
    // The sign of a code tells the device, here as in BoundTest and get_binding: positive is a
    // key, 0 is unbound, -1 to -5 are mouse buttons, -6 is wheel up and -7 wheel down. Codes
    // outside these, or not whole, give the number 0 as their prompt.
    KIT_BEGIN("kwl_Script_get_binding_prompt", 1);
    Val code = K.Arg(0);
    if (code == Val(0)) return K.Return(Val(Input::kKeyNames[0])); // "Unbound"
    int n = 0;
    if (!WholeCode(code, &n)) return K.Return(Val(0));
    const char* text = nullptr;
    int icon = 0;
    if (n > 0) {
        if (!KeyPrompt(n, &text, &icon)) return K.Return(Val(0));
        return K.Return(PromptValue(text, icon));
    }
    // Negating lets the cases count upwards: code -6 reaches case 6 and gives icon 28, while -8
    // falls to the default.
    switch (-n) {
    case 1:
        return K.Return(Icon(25));
    case 2:
        return K.Return(Icon(26));
    case 3:
        return K.Return(Icon(27));
    case 4:
        // Buttons 4 and 5 are shown by name instead of by icon, and the text must match its entry
        // in kKeyNames exactly.
        return K.Return(PromptValue("Mouse 4", 0));
    case 5:
        return K.Return(PromptValue("Mouse 5", 0));
    case 6:
        return K.Return(Icon(28));
    case 7:
        return K.Return(Icon(29));
    default:
        return K.Return(Val(0));
    }
}

// Publishes the lookup data shared by all input objects: a map from binding id to binding index,
// the array of labels, and the index at which the bindings beyond the UI ones start.
KIT_ROUTINE(global_init_bindings) {
    KIT_BEGIN("kwl_Script_global_init_bindings", 0);
    // Each input object rebuilds the globals: the map of the one before goes first, not left behind.
    const Val previous = K.Global(v_button_prompt_map);
    // On the first run the global is still undefined, so the type check comes first. ds_exists
    // then keeps ds_map_destroy from being called on an id that no longer names a live map.
    if (!previous.IsUndefined() && K.Call(b_ds_exists, previous, 1).Truth())
        K.Call(b_ds_map_destroy, previous);
    Val map = K.Call(b_ds_map_create);
    K.SetGlobal(v_button_prompt_map, map);
    for (int i = 0; i < 10; ++i) {
        const int slot = LabelSlot(i);
        // The value stored is the binding index, not the list slot: "interact" sits in slot 8 but
        // maps to 9, the column it has in key_bindings.
        if (slot >= 0) K.Call(b_ds_map_add, map, Input::kBindingIds[slot], Icon(i));
    }
    // Index 5 is Pause, the first binding whose id does not begin with "ui".
    K.SetGlobal(v_binding_start, 5);
    Val labels = K.Array();
    for (int i = 0; i < 10; ++i) {
        const int slot = LabelSlot(i);
        // Labels are stored at the binding index, so entry 8 is never written and "Interact" still
        // lands on 9.
        if (slot >= 0) K.SetElement(labels, i, Input::kBindingLabels[slot]);
    }
    K.SetGlobal(v_key_binding_definitions, labels);
    return K.Return();
}

// Gives each instance named by the argument its default codes and prompts. It has to run before
// load_bindings, which reads both arrays and uses the codes in them as fallbacks.
KIT_ROUTINE(set_bindings_default) {
    KIT_BEGIN("kwl_Script_set_bindings_default", 1);
    // Both texts must stay in kKeyNames, because the results are dereferenced without a null test.
    const kit::ConstString& E = *Named("E");
    const kit::ConstString& F = *Named("F");
    for (kit::With with(K, K.Arg(0)); with.Next();) {
        // The first row holds the primary codes, the second the secondary ones, and the column is
        // the binding index. 0 means unbound, so by default only binding 0 has a second key, code
        // 32. The arrays are built inside the loop, so each instance gets its own.
        K.SetSelf(v_key_bindings, K.Array(K.Array(13, 27, -1, -6, -7, 27, 9, -1, -2, 70),
                                          K.Array(32, 0, 0, 0, 0, 0, 0, 0, 0, 0)));
        Val prompts = K.Array();
        // From entry 1 on these match what get_binding_prompt gives for the default codes: 27
        // gives 41, -6 gives 28 and 70 gives "F". load_bindings replaces a prompt only when the
        // code changes, so a new default code needs its prompt changed here as well.
        K.SetElement(prompts, 0, K.Array(E, 41, 25, 28, 29, 41, 42, 25, 26, F));
        K.SetElement(prompts, 1, K.Array(14, 15, 14, 33, 31, 24, 23, 14, 15, 16));
        K.SetSelf(v_button_prompts, prompts);
    }
    return K.Return();
}

// Lays the saved bindings over the ones each instance already holds, so the instances must have
// been through set_bindings_default first.
KIT_ROUTINE(load_bindings) {
    KIT_BEGIN("kwl_Script_load_bindings", 1);
    for (kit::With with(K, K.Arg(0)); with.Next();) {
        // The file is opened and closed once per instance. No path through the loop body leaves
        // before ini_close.
        K.Call(b_ini_open, Input::settings_ini);
        // The rows are taken out, changed and put back at the end, since a write to an array may
        // go to a copy and not reach the one the instance holds.
        Val primary = K.Element(K.Self(v_key_bindings), 0);
        Val secondary = K.Element(K.Self(v_key_bindings), 1);
        Val prompts = K.Element(K.Self(v_button_prompts), 0);
        // Bindings 0 and 1 (UI accept and cancel) are never overridden; 8 (stiffen) has no label.
        for (int i = 2; i <= 9; ++i) {
            const int slot = LabelSlot(i);
            if (slot < 0) continue;
            const kit::ConstString& label = Input::kBindingLabels[slot];
            // The current code is passed as the fallback, so a key missing from the file gives
            // back the same value and leaves both binding and prompt alone.
            Val v = K.Call(b_ini_read_real, Input::Key_Bindings, label, K.Element(primary, i));
            // Only a changed code gets a new prompt. With 69 saved for Interact, whose default is
            // 70, primary[9] becomes 69 and prompts[9] becomes "E".
            if (v != K.Element(primary, i)) {
                K.SetElement(primary, i, v);
                K.SetElement(prompts, i, K.Run(get_binding_prompt, v));
            }
            // The secondary code needs no comparison, because prompts are kept for the primary row
            // only.
            K.SetElement(
                secondary, i,
                K.Call(b_ini_read_real, Input::Secondary_Key_Bindings, label, K.Element(secondary, i)));
        }
        Val bindings = K.Self(v_key_bindings);
        K.SetElement(bindings, 0, primary);
        K.SetElement(bindings, 1, secondary);
        K.SetSelf(v_key_bindings, bindings);
        Val allPrompts = K.Self(v_button_prompts);
        // Only row 0 of the prompts is replaced; row 1 keeps the values from set_bindings_default.
        K.SetElement(allPrompts, 0, prompts);
        K.SetSelf(v_button_prompts, allPrompts);
        K.Call(b_ini_close);
    }
    return K.Return();
}

// The three binding tests: held (0), pressed (1), released (2); the wheel is the same test in all.
bool BoundTest(kit::Scope& K, int which, const Val& index) {
    // Both tables are indexed by which, so their entries must stay in the order held, pressed,
    // released.
    static const kit::Builtin* const kKeyTests[] = {&b_keyboard_check, &b_keyboard_check_pressed,
                                                    &b_keyboard_check_released};
    static const kit::Builtin* const kMouseTests[] = {&b_mouse_check_button, &b_mouse_check_button_pressed,
                                                      &b_mouse_check_button_released};
    // The bindings are read from self, so the calling instance must hold key_bindings, and index
    // must be a column of its rows.
    Val bindings = K.Self(v_key_bindings);
    for (int row = 0; row < 2; ++row) {
        Val code = K.Element(K.Element(bindings, row), index);
        // Unbound entries must be skipped before the key test: 0 is GameMaker's vk_nokey, for
        // which keyboard_check is true while no key is down.
        if (code == Val(0)) continue;
        bool hit = false;
        // Positive codes go to the keyboard. Codes from -1 to -5 are negated into a button number,
        // so -2 asks for button 2. A code below -7 matches no branch and never hits.
        if (code > Val(0))
            hit = K.Call(*kKeyTests[which], code).Truth();
        else if (code >= Val(-5))
            hit = K.Call(*kMouseTests[which], -code).Truth();
        else if (code == Val(-6))
            hit = K.Call(b_mouse_wheel_up).Truth();
        else if (code == Val(-7))
            hit = K.Call(b_mouse_wheel_down).Truth();
        if (hit) return true;
    }
    return false;
}

// The argument is a binding index, not a key code: 9 asks about Interact, whichever inputs its two
// rows hold. Either row is enough for a hit.
KIT_ROUTINE(check_bound) {
    KIT_BEGIN("kwl_Script_check_bound", 1);
    return K.Return(Val::Bool(BoundTest(K, 0, K.Arg(0))));
}

KIT_ROUTINE(check_bound_pressed) {
    KIT_BEGIN("kwl_Script_check_bound_pressed", 1);
    return K.Return(Val::Bool(BoundTest(K, 1, K.Arg(0))));
}

KIT_ROUTINE(check_bound_released) {
    KIT_BEGIN("kwl_Script_check_bound_released", 1);
    return K.Return(Val::Bool(BoundTest(K, 2, K.Arg(0))));
}

// Picks up the input for a new binding and returns it as a code in the form key_bindings stores.
// The keyboard is asked first, then the mouse buttons, then the wheel. The result is undefined
// while nothing usable was pressed, so the caller must test for that.
KIT_ROUTINE(get_binding) {
    KIT_BEGIN("kwl_Script_get_binding", 0);
    Val code;
    // Key code 1 is GameMaker's vk_anykey; which key it was is then read from keyboard_key.
    if (K.Call(b_keyboard_check_pressed, 1).Truth()) {
        Val key = BuiltinVar(v_keyboard_key, WholeValueIndex);
        int n = 0;
        const char* text = nullptr;
        int icon = 0;
        // Every key of the prompt table can be bound except Escape.
        if (WholeCode(key, &n) && n != 27 && KeyPrompt(n, &text, &icon)) code = key;
    }
    // A key refused above leaves code undefined, so a mouse button or the wheel can still answer
    // in the same call.
    if (code.IsUndefined())
        for (int n = 1; n <= 5; ++n)
            if (K.Call(b_mouse_check_button_pressed, n).Truth()) {
                // The button is stored negated, the form BoundTest turns back: button 4 becomes
                // -4. The lowest number wins when several are pressed at once.
                code = Val(-n);
                break;
            }
    if (code.IsUndefined()) {
        if (K.Call(b_mouse_wheel_up).Truth())
            code = Val(-6);
        else if (K.Call(b_mouse_wheel_down).Truth())
            code = Val(-7);
    }
    return K.Return(code);
}

// ---- room and GUI coordinates --------------------------------------------------------------------

// The camera of the view argument (view 0 when it is missing or undefined).
Val ViewCamera(kit::Scope& K, int arg) {
    K.Default(arg, 0);
    return BuiltinVar(v_view_camera, Val(K.Arg(arg)).Int());
}

// Room to GUI about the view centre, in polar form: the distance scales by GUI width / view width and the
// direction turns by the view angle.
Val RoomToGui(kit::Scope& K, bool wantY) {
    // Take a view of 480 by 270 at (100, 50), angle 0, and a GUI of 960 by 540. The room point
    // (460, 185) lies 120 to the right of the view centre (340, 185); the scale of 2 makes that
    // 240, so the GUI point is (480 + 240, 270), that is (720, 270).
    Val cam = ViewCamera(K, 2);
    Val x = K.Arg(0), y = K.Arg(1);
    Val cx = K.Call(b_camera_get_view_x, cam) + K.Call(b_camera_get_view_width, cam) / Val(2);
    Val cy = K.Call(b_camera_get_view_y, cam) + K.Call(b_camera_get_view_height, cam) / Val(2);
    Val gw = K.Call(b_display_get_gui_width), gh = K.Call(b_display_get_gui_height);
    // One scale, taken from the widths, serves both axes, so view and GUI are expected to have the
    // same proportions. The view width must not be 0.
    Val k = gw / K.Call(b_camera_get_view_width, cam);
    Val d = K.Call(b_point_distance, cx, cy, x, y) * k;
    // point_direction and lengthdir count angles the same way, with y growing downwards, so the
    // vertical sign needs no correction here.
    Val a = K.Call(b_point_direction, cx, cy, x, y) + K.Call(b_camera_get_view_angle, cam);
    if (wantY) return gh / Val(2) + K.Call(b_lengthdir_y, d, a);
    return gw / Val(2) + K.Call(b_lengthdir_x, d, a);
}

// The inverse: GUI to room.
Val GuiToRoom(kit::Scope& K, bool wantY) {
    // Undoes each step of RoomToGui: the distance is divided by the scale and the view angle
    // subtracted. With the view from the example there, GUI (720, 270) lies 240 right of the GUI
    // centre, which becomes 120, and gives room x 340 + 120 = 460.
    Val cam = ViewCamera(K, 2);
    Val x = K.Arg(0), y = K.Arg(1);
    Val gx = K.Call(b_display_get_gui_width) / Val(2), gy = K.Call(b_display_get_gui_height) / Val(2);
    Val k = K.Call(b_display_get_gui_width) / K.Call(b_camera_get_view_width, cam);
    Val d = K.Call(b_point_distance, gx, gy, x, y) / k;
    Val a = K.Call(b_point_direction, gx, gy, x, y) - K.Call(b_camera_get_view_angle, cam);
    if (wantY)
        return K.Call(b_camera_get_view_y, cam) + K.Call(b_camera_get_view_height, cam) / Val(2) +
               K.Call(b_lengthdir_y, d, a);
    return K.Call(b_camera_get_view_x, cam) + K.Call(b_camera_get_view_width, cam) / Val(2) +
           K.Call(b_lengthdir_x, d, a);
}

// Takes both x and y although it returns one axis, because a turned view mixes the two. The third
// argument is the view.
KIT_ROUTINE(guix) {
    KIT_BEGIN("kwl_Script_guix", 3);
    return K.Return(RoomToGui(K, false));
}

KIT_ROUTINE(guiy) {
    KIT_BEGIN("kwl_Script_guiy", 3);
    return K.Return(RoomToGui(K, true));
}

// Feeding the results of guix and guiy for the same view back into this returns the room x, up to
// rounding.
KIT_ROUTINE(iguix) {
    KIT_BEGIN("kwl_Script_iguix", 3);
    return K.Return(GuiToRoom(K, false));
}

KIT_ROUTINE(iguiy) {
    KIT_BEGIN("kwl_Script_iguiy", 3);
    return K.Return(GuiToRoom(K, true));
}

KIT_ROUTINE(rmy) {
    KIT_BEGIN("kwl_Script_rmy", 1);
    // The view has to be filled in before it is read below, so a call without arguments asks about
    // view 0.
    K.Default(0, 0);
    return K.Return(K.Call(b_window_view_mouse_get_y, K.Arg(0)));
}

KIT_ROUTINE(rmx) {
    KIT_BEGIN("kwl_Script_rmx", 1);
    K.Default(0, 0);
    return K.Return(K.Call(b_window_view_mouse_get_x, K.Arg(0)));
}

// ---- the initialiser -----------------------------------------------------------------------------

struct Global {
    // One row serves twice: init stores the routine in the variable var points to, and
    // Input_Routines lists it under name. A new script function therefore needs its row in
    // kFunctions and nothing more in either place.
    const char* name;
    kit::Var* var;
    PFUNC_KWLScript routine;
};
// In the order the initialiser binds them.
const Global kFunctions[] = {
    {"kwl_Script_global_init_bindings", &v_global_init_bindings, global_init_bindings},
    {"kwl_Script_get_binding", &v_get_binding, get_binding},
    {"kwl_Script_get_binding_prompt", &v_get_binding_prompt, get_binding_prompt},
    {"kwl_Script_load_bindings", &v_load_bindings, load_bindings},
    {"kwl_Script_set_bindings_default", &v_set_bindings_default, set_bindings_default},
    {"kwl_Script_check_bound", &v_check_bound, check_bound},
    {"kwl_Script_check_bound_pressed", &v_check_bound_pressed, check_bound_pressed},
    {"kwl_Script_check_bound_released", &v_check_bound_released, check_bound_released},
    {"kwl_Script_guix", &v_guix, guix},
    {"kwl_Script_guiy", &v_guiy, guiy},
    {"kwl_Script_iguix", &v_iguix, iguix},
    {"kwl_Script_iguiy", &v_iguiy, iguiy},
    {"kwl_Script_rmy", &v_rmy, rmy},
    {"kwl_Script_rmx", &v_rmx, rmx},
};

// Stores one method per row in the object running the script, which is also passed as the method's
// bound self.
KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_Input", 0);
    for (const Global& g : kFunctions)
        K.SetSelf(*g.var, kit::Scope::Method(g.routine, K.SelfObj()));
    return K.Return();
}
} // namespace

const kit::RoutineList& Input_Routines() {
    // Built on the first call and kept from then on. The initialiser is entered by hand because it
    // has no row in kFunctions.
    static const std::vector<kit::Routine> routines = [] {
        std::vector<kit::Routine> r = {kit::ScriptRoutine("kwl_GlobalScript_Input", init)};
        for (const Global& g : kFunctions)
            r.push_back(kit::ScriptRoutine(g.name, g.routine));
        return r;
    }();
    // The list points into the vector's storage, so the vector must stay alive and unchanged;
    // being static and const, it does.
    static const kit::RoutineList list{"Input", routines.data(), static_cast<int32_t>(routines.size())};
    return list;
}

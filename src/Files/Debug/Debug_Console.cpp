/*
 * Parses and runs console commands and draws the input line with its completion pop-up. In
 * ConsoleInput_Draw, Enter either accepts the highlighted candidate or has the line tokenised,
 * stored in the history and executed. ConsoleInputState carries what must last between draws: a
 * candidate is accepted by setting chosen, and InputCallback inserts it on a later pass, since the
 * active field's text is edited through the callback. Console_Execute calls functions and scripts
 * alike through the script_execute builtin and turns exceptions into printed text.
 */
#include "Files/Debug/Debug_Console.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <imgui.h>
#include <string>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_AssetLookup.h"
#include "Files/Object/Object_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"

std::vector<char*> Console_Tokenise(char* text) {
    std::vector<char*> words;
    if (!text) return words;
    char* p = text;
    for (;;) {
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (!*p) break;
        char* start = p;
        bool quoted = false;
        while (*p && (quoted || !isspace(static_cast<unsigned char>(*p)))) {
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        // Read before the terminator overwrites the character, or every word would look like the
        // last one.
        bool more = *p != '\0';
        *p = '\0';
        size_t n = static_cast<size_t>(p - start);
        // A lone quote has n of 1 and stays as it is. In say "a b" the second word becomes a b.
        if (n >= 2 && start[0] == '"' && start[n - 1] == '"') {
            start[n - 1] = '\0';
            ++start;
        }
        words.push_back(start);
        if (!more) break;
        ++p;
    }
    return words;
}

namespace {

// The text of a value, in a std::string.
std::string TextOf(const RValue* v) {
    char* t = ValueToTextAlloc(v);
    std::string s = t ? t : "";
    if (t) MemFree(t);
    return s;
}

// The order decides ambiguous words: an asset named true wins over the boolean, and a word that
// fits nothing else is passed as a string. The caller frees the value.
void MakeArgument(RValue* out, const char* word) {
    double number = 0;
    if (strcmp(word, "global") == 0 && g_GlobalObject) {
        InitObjectValue(out, g_GlobalObject);
    } else if (Asset_GetRefByName(word, out)) {
        // the reference is in place
    } else if (strcmp(word, "true") == 0 || strcmp(word, "false") == 0) {
        InitBoolValue(out, word[0] == 't');
    } else if (ParseNumberText(word, &number)) {
        InitReal(out, number);
    } else {
        NewStringValue(out, word);
    }
}

// "ERROR : message" and the stack trace lines of a script exception.
std::string ExceptionText(const ZPKWLException& e) {
    std::string out = "ERROR : ";
    ZPObjectBase* o = ValueAsObject(&e.Value());
    auto member = [o](const char* name) -> RValue* {
        int32_t id = Variable_FindId(name);
        return o && id >= 0 ? o->FindMember(id) : nullptr;
    };
    if (RValue* m = member("message"); m && m->Kind() == KIND_STRING) out += ValueStringText(m);
    out += "\n";
    if (RValue* st = member("stacktrace"); st && st->Kind() == KIND_ARRAY && st->pArray) {
        for (int32_t i = 0; i < st->pArray->Length(); ++i) {
            const RValue* item = st->pArray->Item(i);
            if (item->Kind() == KIND_STRING) out += ValueStringText(item);
            out += "\n";
        }
    }
    return out;
}

} // namespace

void Console_Execute(int32_t count, const char* const* words, bool quiet) {
    if (count < 1 || !words || !words[0]) return;
    int32_t index = -1;
    if (!FindFunctionIndex(words[0], &index)) {
        int32_t script = Script_FindIndex(words[0]);
        index = script >= 0 ? FUNCTION_INDEX_SCRIPT_BASE + script : -1;
    }
    if (index < 0) {
        int32_t variable = BuiltinVariable_Find(words[0]);
        if (variable < 0) {
            DebugConsole->Output("ERROR : unknown command \"%s\"\n", words[0]);
            return;
        }
        RValue v{};
        v.kind = KIND_UNDEFINED;
        GetBuiltinVariable(reinterpret_cast<CInstance*>(g_GlobalObject), variable, 0, &v);
        if (!quiet) DebugConsole->Output("%s\n", TextOf(&v).c_str());
        FreeValue(&v);
        return;
    }
    std::vector<RValue> args(static_cast<size_t>(count));
    // The function's own index fills the slot of word 0, so count serves unchanged as
    // script_execute's argument count: a name with one further word makes 2 arguments, the index
    // and that word's value.
    InitReal(&args[0], index);
    for (int32_t i = 1; i < count; ++i)
        MakeArgument(&args[static_cast<size_t>(i)], words[i]);
    int32_t execute = -1;
    std::string output;
    const char* name = nullptr;
    TRoutine routine = nullptr;
    int32_t argc = 0;
    if (FindFunctionIndex("script_execute", &execute)) GetBuiltinFunction(execute, &name, &routine, &argc);
    if (routine) {
        RValue result{};
        result.kind = KIND_UNDEFINED;
        CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
        // Nothing the routine throws may escape: ConsoleInput_Draw calls this in the middle of its
        // drawing, and the result and arguments still have to be freed below.
        try {
            routine(result, global, global, count, args.data());
            output = TextOf(&result);
        } catch (const ZPKWLException& e) {
            output = ExceptionText(e);
        } catch (...) {
            output = "ERROR : unhandled exception";
        }
        FreeValue(&result);
    }
    for (RValue& a : args)
        FreeValue(&a);
    if (!quiet) DebugConsole->Output("%s\n", output.c_str());
}

std::vector<const char*> Console_BuildCandidates(const char* word) {
    std::vector<const char*> out;
    if (!word) return out;
    auto consider = [&](const char* name) {
        // Matching is case-sensitive. The list borrows these pointers, so it is good only while
        // the tables keep their names.
        if (name && strstr(name, word)) out.push_back(name);
    };
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        const char* n = g_BuiltinFunctions[i].name;
        // Names with @ as their first or second character are left out; the n[0] test keeps n[1]
        // from being read past the end of an empty name.
        if (n && n[0] != '@' && (n[0] == '\0' || n[1] != '@')) consider(n);
    }
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        consider(g_BuiltinVariables[i].name);
    for (int32_t i = 0; i < Object_Count(); ++i)
        if (CObjectDef* o = Object_Get(i)) consider(o->name);
    size_t n = strlen(word);
    std::stable_sort(out.begin(), out.end(), [n, word](const char* a, const char* b) {
        // For the word ab, the names xab, abc and ab come out as ab, abc, xab.
        bool pa = strncmp(a, word, n) == 0, pb = strncmp(b, word, n) == 0;
        if (pa != pb) return pa;
        size_t la = strlen(a), lb = strlen(b);
        if (la != lb) return la < lb;
        return strcmp(a, b) < 0; // glibc compares the bytes unsigned
    });
    return out;
}

void ConsoleHistory::Add(const char* line) {
    m_lines.emplace_back(line ? line : "");
    m_position = -1;
}

const char* ConsoleHistory::Move(bool up) {
    if (m_lines.empty()) return nullptr;
    int32_t last = static_cast<int32_t>(m_lines.size()) - 1;
    // The first Move shows the newest line for either key. With three lines, repeated Up gives
    // entries 2, 1, 0 and then 2 again.
    if (m_position < 0)
        m_position = last;
    else if (up)
        m_position = m_position == 0 ? last : m_position - 1;
    else
        m_position = m_position == last ? 0 : m_position + 1;
    return m_lines[static_cast<size_t>(m_position)].c_str();
}

// ---------------------------------------------------------------------------------------------
// The command line

struct ConsoleInputState {
    char input[1024] = {};
    // The field takes the keyboard only once it was used: opening the overlay leaves the game its keys.
    bool reclaimFocus = false;
    bool engaged = false;
    bool scrollToSelection = false;
    bool popupOpen = false;
    // Index of the candidate accepted with Enter or a click, held until InputCallback inserts it;
    // -1 when none is pending.
    int32_t chosen = -1;
    int32_t selected = -1;
    int32_t lastWordLength = -1;
    std::vector<const char*> candidates;
    ConsoleHistory history;
};

namespace {

// The start of the word before the cursor.
int32_t WordStart(const ImGuiInputTextCallbackData* d) {
    int32_t start = d->CursorPos;
    while (start > 0 && !isspace(static_cast<unsigned char>(d->Buf[start - 1])))
        --start;
    return start;
}

void UpdateCompletion(ImGuiInputTextCallbackData* d, ConsoleInputState* s) {
    int32_t start = WordStart(d);
    int32_t length = d->CursorPos - start;
    // The always-callback comes here repeatedly while the pop-up is open; without the length test
    // each pass would rebuild the list and reset the highlight to the first entry.
    if (length < 2 || length == s->lastWordLength) return;
    s->lastWordLength = length;
    std::string word(d->Buf + start, static_cast<size_t>(length));
    s->candidates = Console_BuildCandidates(word.c_str());
    if (!s->candidates.empty()) {
        s->popupOpen = true;
        s->selected = 0;
        s->reclaimFocus = true;
    }
}

int InputCallback(ImGuiInputTextCallbackData* d) {
    ConsoleInputState* s = static_cast<ConsoleInputState*>(d->UserData);
    switch (d->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion:
        UpdateCompletion(d, s);
        break;
    case ImGuiInputTextFlags_CallbackHistory: {
        bool up = d->EventKey == ImGuiKey_UpArrow;
        if (s->popupOpen) {
            int32_t n = static_cast<int32_t>(s->candidates.size());
            // The remainder keeps its sign in C++, so n is added: Up from 0 with n of 5 gives (-1
            // + 5) % 5 = 4.
            if (n > 0) s->selected = ((up ? s->selected - 1 : s->selected + 1) % n + n) % n;
            s->scrollToSelection = true;
        } else if (const char* line = s->history.Move(up)) {
            d->DeleteChars(0, d->BufTextLen);
            d->InsertChars(0, line); // the field keeps at most its 1023 characters
        }
        break;
    }
    case ImGuiInputTextFlags_CallbackAlways:
        if (!s->popupOpen) break;
        if (s->chosen < 0) {
            UpdateCompletion(d, s);
            break;
        }
        // The list may have been rebuilt empty while the pop-up stayed open, so the index is
        // checked; either way the pop-up closes.
        if (s->chosen < static_cast<int32_t>(s->candidates.size())) {
            int32_t start = WordStart(d);
            d->DeleteChars(start, d->CursorPos - start);
            d->InsertChars(start, s->candidates[static_cast<size_t>(s->chosen)]);
        }
        s->popupOpen = false;
        s->chosen = s->selected = -1;
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

ConsoleInputState* ConsoleInput_Create() {
    return new ConsoleInputState();
}

void ConsoleInput_Draw(ConsoleInputState* s) {
    ImGui::Separator();
    // The focus request applies to the next widget, so it has to come before InputText.
    if (s->reclaimFocus && s->engaged) {
        ImGui::SetKeyboardFocusHere();
        s->reclaimFocus = false;
    }
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue |
                                ImGuiInputTextFlags_CallbackCompletion | ImGuiInputTextFlags_CallbackHistory |
                                ImGuiInputTextFlags_CallbackAlways;
    if (s->popupOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
    ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x - 12 * ImGui::GetStyle().ItemSpacing.x);
    bool entered = ImGui::InputText("##Console", s->input, sizeof s->input, flags, InputCallback, s);
    ImGui::PopItemWidth();
    // These item queries refer to the last widget submitted, so they must stay directly behind the
    // field.
    if (ImGui::IsItemActive()) s->engaged = true;
    ImVec2 fieldMin = ImGui::GetItemRectMin(), fieldSize = ImGui::GetItemRectSize();
    if (entered) {
        if (s->popupOpen) {
            // With the pop-up open Enter only picks the highlighted name; the line itself runs on
            // a further Enter.
            s->chosen = s->selected;
        } else {
            // Console_Tokenise cuts s->input up in place, so the history and the echo need this
            // copy. The words point into s->input, which may therefore be cleared only after the
            // command has run.
            std::string line = s->input;
            std::vector<char*> words = Console_Tokenise(s->input);
            if (!words.empty()) {
                s->history.Add(line.c_str());
                DebugConsole->Output(">%s\n", line.c_str());
                Console_Execute(static_cast<int32_t>(words.size()), words.data(), false);
            }
            s->input[0] = '\0';
            s->reclaimFocus = true;
            s->history.StopBrowsing();
            s->popupOpen = false;
            s->selected = -1;
        }
    }
    // The callback that inserts the choice runs only while the field is active, and Enter or a
    // click has ended that; -1 means the previous widget, the field.
    if (s->chosen >= 0) ImGui::SetKeyboardFocusHere(-1);
    // Typing goes back to the field when this window has focus and no widget is active; the mouse
    // test leaves a click free to reach another widget.
    if (s->engaged && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        !ImGui::IsAnyItemActive() && !ImGui::IsMouseClicked(0)) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
            s->popupOpen = false;
            s->chosen = s->selected = -1;
            s->input[0] = '\0';
        }
        ImGui::SetKeyboardFocusHere(-1);
    }
    // Asked before Begin, which would make the pop-up the current window.
    bool consoleFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    if (!s->popupOpen) return;
    ImGui::SetNextWindowPos(ImVec2(fieldMin.x, fieldMin.y + fieldSize.y));
    ImGui::SetNextWindowSize(ImVec2(fieldSize.x - 60, 4 * ImGui::GetFrameHeightWithSpacing()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGuiWindowFlags popupFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                  ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                  ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoNav |
                                  ImGuiWindowFlags_NoFocusOnAppearing;
    bool popupFocused = false;
    if (ImGui::Begin("input_popup", nullptr, popupFlags)) {
        ImGui::PushAllowKeyboardFocus(false);
        for (size_t i = 0; i < s->candidates.size(); ++i) {
            bool isSelected = static_cast<int32_t>(i) == s->selected;
            // Two candidates may share a name, so the index keeps their ImGui ids apart.
            ImGui::PushID(static_cast<int>(i));
            if (isSelected) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0, 0, 1));
            if (ImGui::Selectable(s->candidates[i], isSelected)) s->chosen = static_cast<int32_t>(i);
            if (isSelected) ImGui::PopStyleColor();
            // Scrolls once after an arrow key, leaving the user free to scroll by hand afterwards.
            if (isSelected && s->scrollToSelection) {
                ImGui::SetScrollHereY(0.5f);
                s->scrollToSelection = false;
            }
            ImGui::PopID();
        }
        ImGui::PopAllowKeyboardFocus();
        popupFocused = ImGui::IsWindowFocused();
    }
    // End and PopStyleVar are due even when Begin answered false.
    ImGui::End();
    ImGui::PopStyleVar();
    // Moving the focus elsewhere closes the list; while either window has it, the list stays.
    if (!consoleFocused && !popupFocused) s->popupOpen = false;
}

/*
 * Sends script debug output to the console and lists the script call stack as an array. Messages
 * are first turned into one text, by placeholder formatting, directly or by value conversion, and
 * then go through ShowDebugText, which also marks the debugger's timeline. The call stack is read
 * from the linked frames that start at g_ScriptFrameTop.
 */
#include "Files/Function/Function_Debug.h"
#include <cstring>
#include <string>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Format.h"
#include "Platform/MemoryManager.h"

// The text must not be null. It is passed as an argument and not as the format, so percent signs
// in it print as they are.
void ShowDebugText(const char* text) {
    // A marker for the debugger's timeline, unless the data file turns the debugger tools off.
    Debug_AddMarker(1, "%s", text);
    size_t len = strlen(text);
    if (len <= 1024) {
        OutputConsole->Output("%s\n", text);
        return;
    }
    // Subtracting one leaves 1 to 1023 bytes for the last write: 2046 bytes make one piece and a
    // remainder of 1023, not two pieces and an empty rest. Only that last write ends the line.
    size_t pieces = (len - 1) / 1023;
    for (size_t i = 0; i < pieces; ++i)
        OutputConsole->Output("%.1023s", text + 1023 * i);
    OutputConsole->Output("%s\n", text + 1023 * pieces);
}

void F_ShowDebugMessage(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    if (args[0].kind == KIND_STRING && argc > 1) {
        std::vector<std::string> texts;
        for (int i = 1; i < argc; ++i) {
            const char* t = ArgString(args, i);
            texts.emplace_back(t ? t : "");
        }
        // Pointers are taken only after texts is complete, since growing the vector may move its
        // strings.
        std::vector<const char*> ptrs;
        for (const std::string& t : texts)
            ptrs.push_back(t.c_str());
        const char* format = ValueStringText(&args[0]);
        ShowDebugText(
            FormatPlaceholders(format ? format : "", ptrs.data(), static_cast<int>(ptrs.size())).c_str());
        return;
    }
    if (args[0].kind == KIND_STRING) {
        const char* t = ValueStringText(&args[0]);
        ShowDebugText(t ? t : "");
        return;
    }
    char* text = ValueToTextAlloc(&args[0]);
    ShowDebugText(text ? text : "");
    MemFree(text);
}

void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    int32_t depth = argc >= 1 ? ValueToInt32(&args[0]) : 100;
    if (depth < 0) depth = 0; // a negative depth would size the array below its closing element
    std::vector<std::string> lines;
    // Depth 0 collects no frames, and the array then holds just the closing 0.
    for (ScriptFrame* f = g_ScriptFrameTop; f && static_cast<int32_t>(lines.size()) < depth; f = f->prev) {
        std::string line = f->name ? f->name : "";
        // Lines are stored from 0 and shown from 1; a negative line leaves the bare name.
        if (f->line >= 0) {
            line += ":";
            line += std::to_string(f->line + 1);
        }
        lines.push_back(line);
    }
    FreeValue(&result);
    result.pArray = NewArrayRecord();
    result.flags = 0;
    result.kind = KIND_ARRAY;
    RValue zero;
    InitReal(&zero, 0);
    // The closing 0 goes in first, at the index after the last frame, so the later writes fall
    // inside the array.
    SetArrayElement(&result, &zero, self, static_cast<int32_t>(lines.size())); // sizes the array once
    for (size_t i = 0; i < lines.size(); ++i) {
        RValue text;
        NewStringValue(&text, lines[i].c_str());
        SetArrayElement(&result, &text, self, static_cast<int32_t>(i));
        FreeValue(&text);
    }
}

void RegisterDebugFunctions() {
    VM_Init();               // the interpreter runs the bytecode of data files without compiled code
    RegisterMiscFunctions(); // show_debug_message, debug_get_callstack and the rest of their family
}

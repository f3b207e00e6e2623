#include "Files/Function/Function_Debug.h"
#include <cstring>
#include <string>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Support/Support_Format.h"
#include "Platform/MemoryManager.h"

void ShowDebugText(const char* text) {
    size_t len = strlen(text);
    if (len <= 1024) {
        OutputConsole->Output("%s\n", text);
        return;
    }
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
        std::vector<const char*> ptrs;
        for (const std::string& t : texts)
            ptrs.push_back(t.c_str());
        const char* format = ValueStringText(&args[0]);
        ShowDebugText(FormatPlaceholders(format ? format : "", ptrs.data(), static_cast<int>(ptrs.size())).c_str());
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

void RegisterDebugFunctions() {
    VM_Init(); // the interpreter runs the bytecode of data files without compiled code
    AddBuiltinFunction("show_debug_message", F_ShowDebugMessage, -1, false);
}

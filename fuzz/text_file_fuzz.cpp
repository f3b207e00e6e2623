// Fuzz target: a text file read through the script's text-file routines, as a game reads a file a
// player may have edited: strings, numbers, whole lines and the line and file ends, in an order the
// first byte picks, on the file opened from the save area and on the same text opened from a string.
// Every read must end cleanly, and each file must reach its end within a bounded number of reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "fuzz_files.h"

namespace {
RValue Call(const char* name, RValue* args, int argc) {
    int32_t index = -1;
    if (!FindFunctionIndex(name, &index)) abort();
    RValue result{};
    result.kind = KIND_UNDEFINED;
    g_BuiltinFunctions[index].routine(result, nullptr, nullptr, argc, args);
    return result;
}

double CallReal(const char* name, double handle) {
    RValue h{};
    InitReal(&h, handle);
    RValue r = Call(name, &h, 1);
    const double value = r.Kind() == KIND_NUMBER ? r.val : 0;
    FreeValue(&r);
    return value;
}

// Reads the open file in the order `pattern` gives until its end; false when it never ends.
bool ReadToEnd(double handle, uint8_t pattern, size_t bound) {
    static const char* const kReads[] = {"file_text_read_string", "file_text_read_real", "file_text_readln",
                                         "file_text_eoln"};
    for (size_t step = 0; step < bound; ++step) {
        if (CallReal("file_text_eof", handle) != 0) return true;
        const char* read = kReads[(pattern >> (2 * (step % 4))) & 3];
        RValue h{};
        InitReal(&h, handle);
        RValue r = Call(read, &h, 1);
        FreeValue(&r);
        // A read that stops before a line end (a string, a number) is followed by one past it.
        if (read != kReads[2] && step % 2 == 1) {
            RValue l = Call("file_text_readln", &h, 1);
            FreeValue(&l);
        }
    }
    return CallReal("file_text_eof", handle) != 0;
}

void ReadFile(const char* open, const std::string& argument, uint8_t pattern, size_t bound) {
    RValue name{};
    SetStringValue(&name, argument.c_str());
    RValue opened = Call(open, &name, 1);
    FreeValue(&name);
    const double handle = opened.Kind() == KIND_NUMBER ? opened.val : -1;
    FreeValue(&opened);
    if (handle < 1) return;
    if (!ReadToEnd(handle, pattern, bound)) abort();
    CallReal("file_text_close", handle);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string save = fuzz_files::SaveFolder();
    static bool registered = (RegisterAllBuiltins(), true);
    (void)registered;
    if (size < 1) return 0;
    const uint8_t pattern = data[0];
    fuzz_files::WriteInput(save + "/in.txt", data + 1, size - 1);
    // Each read takes at least a byte or a line end: twice the bytes and a few more always suffice.
    const size_t bound = 2 * size + 16;
    ReadFile("file_text_open_read", "in.txt", pattern, bound);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ReadFile("file_text_open_from_string", text.c_str(), pattern, bound);
    ScriptError_Reset();
    return 0;
}

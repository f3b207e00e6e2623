// Fuzz target: machine-bound map files and buffers, read through ds_map_secure_load and
// ds_map_secure_load_buffer. The first byte steers: bit 0 puts this machine's own tag before the
// bytes (so the base64 text and the JSON inside it are reached), bit 1 reads them from a buffer in
// place of a file, and the rest of it is the buffer's read position. Every input must end in a map
// or a clean -1, reading nothing outside the file or the buffer.
#include <cstdlib>
#include <string>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/DS_SecureSave.h"
#include "Platform/MemoryManager.h"
#include "fuzz_files.h"

namespace {
void Call(const char* name, RValue* arg) {
    int32_t index = -1;
    if (!FindFunctionIndex(name, &index)) abort();
    RValue result{};
    result.kind = KIND_UNDEFINED;
    g_BuiltinFunctions[index].routine(result, nullptr, nullptr, 1, arg);
    FreeValue(&result);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string save = fuzz_files::SaveFolder();
    static bool registered = (RegisterAllBuiltins(), true);
    static char* tag = DsSecureSave_DeriveKey(); // null on a machine with no identifier
    (void)registered;
    if (size < 1 || size > (1u << 24)) return 0;
    std::string bytes;
    if ((data[0] & 1) && tag) bytes.assign(tag, DS_SECURE_TAG_LENGTH);
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    RValue arg{};
    if (data[0] & 2) {
        const int32_t buffer = Buffer_Create(static_cast<int32_t>(bytes.size()), BUFFER_FIXED, 1);
        if (buffer < 0) return 0;
        Buffer_WriteBytes(buffer, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int32_t>(bytes.size()));
        Buffer_Get(buffer)->Seek(0, data[0] >> 2);
        InitRefValue(&arg, REF_BUFFER, buffer);
        Call("ds_map_secure_load_buffer", &arg);
        Buffer_Free(buffer);
    } else {
        fuzz_files::WriteInput(save + "/in.dat", reinterpret_cast<const uint8_t*>(bytes.data()),
                               bytes.size());
        SetStringValue(&arg, "in.dat");
        Call("ds_map_secure_load", &arg);
        FreeValue(&arg);
    }
    DS_FreeAll();
    ScriptError_Reset();
    return 0;
}

// Fuzz target: the CSV reader over arbitrary text, filling a grid.
#include <cstring>
#include <string>
#include "Files/Support/DS_Registry.h"
#include "Files/Support/Support_Csv.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string save = fuzz_files::SaveFolder();
    std::string block(reinterpret_cast<const char*>(data), size);
    Csv_TextToGrid(block.data(), block.size());
    DS_FreeAll();
    ScriptError_Reset();
    return 0;
}

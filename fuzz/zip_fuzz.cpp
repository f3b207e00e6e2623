// Fuzz target: zip extraction of arbitrary bytes, at once and in the background. Nothing may be
// written outside the destination, no claimed size may cost memory, no exception may leave a job
// worker, and the background request must end in exactly one result.
#include <string>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/Support_Zip.h"
#include "Platform/FileOps.h"
#include "fuzz_files.h"

namespace {
int32_t g_Results = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string save = fuzz_files::SaveFolder();
    static const bool observed = [] {
        g_AsyncEventObserver = [](int32_t, int32_t) { ++g_Results; };
        return true;
    }();
    (void)observed;
    const std::string archive = save + "/in.zip";
    fuzz_files::WriteInput(archive, data, size);
    Zip_UnzipToFolder(archive.c_str(), (save + "/sync").c_str());
    g_Results = 0;
    if (Zip_UnzipAsync(archive.c_str(), (save + "/async").c_str()) >= 0) {
        fuzz_files::Drain();
        if (g_Results != 1) __builtin_trap(); // exactly one result per request
    }
    DeleteDirectoryTree((save + "/sync").c_str());
    DeleteDirectoryTree((save + "/async").c_str());
    Buffer_FreeAll();
    DS_FreeAll();
    ScriptError_Reset();
    return 0;
}

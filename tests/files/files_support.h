// Helpers of the file tests: a private save area, game folder and working folder for each test,
// the buffer and file builtins called as scripts call them, and the results the asynchronous
// step delivers.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/FileOps.h"
#include "Platform/Job.h"
#include "Platform/Paths.h"
#include "Platform/Sandbox.h"
#include "builder/Builder_Objects.h"
#include "support/call_builtin.h"
#include "support/console_capture.h"
#include "support/file_areas.h"
#include "values/values_support.h"

void RegisterBufferFunctions();

namespace files_test {

// This thread's processor time: the bound of a test that a step per byte would break, which a loaded
// machine does not stretch as it stretches the clock.
inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    CreateDirectoryForFile(path.c_str());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline std::optional<std::string> ReadBytes(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string s;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        s.append(chunk, n);
    fclose(f);
    return s;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Writes a bytecode game to path: the assembled source, one object with those events and one room
// holding one instance of it.
void WriteBytecodeGame(const std::string& path, const char* source, const char* gameName,
                       const char* objectName, std::vector<kiln::EventDesc> events);

// The buffer, file and data-structure builtins, registered once.
inline RValue Call(const char* name, std::vector<RValue> args = {}) {
    static bool registered = [] {
        MarkMainThread();
        RegisterDataStructureFunctions();
        RegisterBufferFunctions();
        RegisterFileFunctions();
        return true;
    }();
    (void)registered;
    return CallBuiltinByName(name, std::move(args));
}

inline double NumOf(const RValue& v) {
    switch (v.Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return v.val;
    case KIND_INT32:
        return v.v32;
    case KIND_INT64:
    case KIND_REF:
        return (double)(v.Kind() == KIND_REF ? RefValueIndex(&v) : v.v64);
    default:
        ADD_FAILURE() << "not a number, kind " << v.Kind();
        return 0;
    }
}
inline std::string TextOf(const RValue& v) {
    EXPECT_EQ(v.Kind(), (uint32_t)KIND_STRING);
    const char* t = ValueStringText(&v);
    return t ? t : "";
}

// One delivered asynchronous result.
struct AsyncResult {
    int32_t kind;
    double id, status, error;
};

// Runs the asynchronous step (after the job workers are idle) until nothing more arrives, and
// answers the results it delivered, in order.
std::vector<AsyncResult> DrainAsync(int rounds = 50);

// What most file tests hold: their own areas, captured errors and console lines, and values kept
// for the test's length.
class FilesTest : public ::testing::Test {
  protected:
    FileAreas areas;
    ErrorCapture errors;
    ValueKeeper keep;
    ConsoleCapture console;
    RValue S(const std::string& text) { return keep(Str(text.c_str())); }
};

} // namespace files_test

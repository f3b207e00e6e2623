/*
 * Gives the rest of the runner whole-file access by name: a name is first resolved for its area,
 * and only the resolved path reaches the file system. A refused name gives the same false or null
 * as a missing file. The asynchronous read resolves on the calling thread and hands the worker a
 * self-contained job.
 */
#include "Files/IO/LoadSave.h"
#include <string>
#include <unistd.h>
#include "Platform/FileOps.h"
#include "Platform/Job.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"

bool FileExistsInSaveArea(const char* name) {
    std::string path;
    return Sandbox_ResolveSave(name, &path) && FileExistsUtf8(path.c_str());
}

bool FileExistsInBundle(const char* name) {
    std::string path;
    return Sandbox_ResolveBundle(name, &path) && FileExistsUtf8(path.c_str());
}

uint8_t* ReadSaveFile(const char* name, size_t* size, size_t limit) {
    // Cleared first, so a refused name or a failed lookup leaves a length of 0 rather than an old
    // value.
    if (size) *size = 0;
    std::string path;
    return Sandbox_ResolveSave(name, &path) ? ReadWholeFile(path.c_str(), size, limit) : nullptr;
}

uint8_t* ReadBundleFile(const char* name, size_t* size, size_t limit) {
    if (size) *size = 0;
    std::string path;
    return Sandbox_ResolveBundle(name, &path) ? ReadWholeFile(path.c_str(), size, limit) : nullptr;
}

uint8_t* ReadGameFile(const char* name, size_t* size, size_t limit) {
    if (size) *size = 0;
    // A file in the save area hides the bundle's file of that name. If it exists but cannot be
    // read, for instance because it exceeds the limit, the answer is null and the bundle is not
    // tried.
    if (FileExistsInSaveArea(name)) return ReadSaveFile(name, size, limit);
    if (FileExistsInBundle(name)) return ReadBundleFile(name, size, limit);
    return nullptr;
}

bool WriteSaveFile(const char* name, const void* bytes, size_t length) {
    std::string path;
    return Sandbox_ResolveSave(name, &path) && WriteWholeFileAtomic(path.c_str(), bytes, length);
}

bool DeleteSaveFile(const char* name) {
    std::string path;
    return Sandbox_ResolveSave(name, &path) && FileIsRegularUtf8(path.c_str()) && unlink(path.c_str()) == 0;
}

namespace {
struct BundleRead {
    std::string path;
    BundleLoadedRoutine routine;
    void* user;
    size_t limit;
};

// Runs on the worker and owns the job, which it deletes after the routine returns.
void RunBundleRead(void* data) {
    auto* job = static_cast<BundleRead*>(data);
    size_t size = 0;
    uint8_t* block = ReadWholeFile(job->path.c_str(), &size, job->limit);
    job->routine(block, size, job->user);
    delete job;
}
} // namespace

bool LoadBundleFileAsync(const char* name, BundleLoadedRoutine routine, void* user, size_t limit) {
    if (!name || !routine) return false;
    std::string path;
    Sandbox_ResolveBundle(name, &path); // a refused name reads as a missing file
    // The job holds its own copy of the path, so the caller's name may go away at once; the user
    // value must last until the routine has run.
    auto* job = new BundleRead{path, routine, user, limit};
    if (Job_Submit(&RunBundleRead, job) < 0) {
        // A job that was not accepted never runs, so it has to be freed here.
        delete job;
        return false;
    }
    return true;
}

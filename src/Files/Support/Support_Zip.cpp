#include "Files/Support/Support_Zip.h"
#include <zip.h>
#include <atomic>
#include <cctype>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Paths.h"

constexpr int32_t ASYNC_SAVE_LOAD = 72;

namespace {

std::mutex g_ResultMutex;
std::deque<ZipAsyncResult> g_Results;
std::mutex g_JobMutex;
// Never destroyed: a thread still running at process exit must not end the process from here.
struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};
std::vector<Job>& g_Jobs = *new std::vector<Job>;
int32_t g_NextRequestId = 1;

// Extraction jobs print from worker threads: one line at a time.
std::mutex g_ConsoleMutex;
template <typename... Args> void Report(const char* format, Args... args) {
    std::lock_guard<std::mutex> lock(g_ConsoleMutex);
    DebugConsole->Output(format, args...);
}

void PostResult(int32_t id, int32_t status) {
    std::lock_guard<std::mutex> lock(g_ResultMutex);
    g_Results.push_back({id, status});
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Makes every folder above `path` (separators already "/").
bool MakeParentFolders(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string folder = path.substr(0, i);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteWholeFile(std::string path, const std::vector<uint8_t>& bytes) {
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!MakeParentFolders(path)) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Reads a whole entry; false when it cannot be opened. Short reads are reported and end reading.
bool ReadEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size, std::vector<uint8_t>* out) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return false;
    out->assign(size, 0);
    zip_uint64_t done = 0;
    while (done < size) {
        zip_int64_t n = zip_fread(file, out->data() + done, size - done);
        if (n <= 0) break;
        if ((zip_uint64_t)n < size - done) std::printf("read underflow detected");
        done += (zip_uint64_t)n;
    }
    out->resize(done);
    zip_fclose(file);
    return true;
}

// The entries of an open archive that are safe and not empty, with their bytes. Returns false when
// an entry could not be read.
struct Entry {
    std::string path;
    std::vector<uint8_t> bytes;
};
bool CollectEntries(zip_t* archive, const char* destination, std::vector<Entry>* entries,
                    zip_int64_t* count) {
    bool ok = true;
    *count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < *count; ++i) {
        const char* name = zip_get_name(archive, (zip_uint64_t)i, 0);
        if (!name) continue;
        std::string joined = std::string(destination) + "/" + name;
        if (!Zip_IsEntryPathSafe(destination, joined.c_str())) {
            Report("UNZIP: Suspicious zip entry file will be ignored: %s\n", joined.c_str());
            continue;
        }
        zip_stat_t st;
        if (zip_stat_index(archive, (zip_uint64_t)i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
        if (st.size == 0) continue; // folders and empty files write nothing
        Entry e;
        e.path = joined;
        if (!ReadEntry(archive, (zip_uint64_t)i, st.size, &e.bytes)) {
            ok = false;
            continue;
        }
        entries->push_back(std::move(e));
    }
    return ok;
}

bool WriteEntries(const std::vector<Entry>& entries) {
    bool ok = true;
    for (const Entry& e : entries) {
        if (!WriteWholeFile(e.path, e.bytes)) {
            Report("UNZIP: Failed to write compressed file entry :o\n");
            ok = false;
        }
    }
    return ok;
}

void RunAsyncJob(int32_t id, std::string archivePath, std::string destination) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(archivePath.c_str(), "rb");
    if (f) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    } else {
        Report("Couldn't load zip file: %s\n", archivePath.c_str());
        PostResult(id, -1);
        return;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source) zip_source_free(source);
        Report("Unable to open %s for decompression\n", archivePath.c_str());
        PostResult(id, -1);
        return;
    }
    std::vector<Entry> entries;
    zip_int64_t count = 0;
    bool ok = CollectEntries(archive, destination.c_str(), &entries, &count);
    zip_discard(archive); // also frees the source
    ok = WriteEntries(entries) && ok;
    // One result per request, also when there was nothing to write.
    PostResult(id, ok ? 0 : -1);
}

} // namespace

bool Zip_IsEntryPathSafe(const char* destination, const char* path) {
    size_t dl = std::strlen(destination), pl = std::strlen(path);
    if (pl <= dl) return false;
    if (!IsSeparator(path[dl])) return false;
    for (size_t i = 0; i < dl; ++i)
        if (std::tolower((unsigned char)path[i]) != std::tolower((unsigned char)destination[i])) return false;
    // The entry name: no absolute name (a leading separator or a drive), and no ".." part with either
    // separator, wherever it stands (also at the end).
    const char* rest = path + dl + 1;
    if (*rest == '\0' || IsSeparator(*rest)) return false;
    if (std::isalpha((unsigned char)rest[0]) && rest[1] == ':') return false;
    const char* part = rest;
    for (const char* p = rest;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
            if (*p == '\0') break;
            part = p + 1;
        }
    }
    return true;
}

int Zip_UnzipToFolder(const char* archivePath, const char* destination) {
    int err = 0;
    zip_t* archive = zip_open(archivePath, ZIP_RDONLY, &err);
    if (!archive) {
        Report("Unable to open %s for decompression\n", archivePath);
        return 0;
    }
    std::vector<Entry> entries;
    zip_int64_t count = 0;
    CollectEntries(archive, destination, &entries, &count);
    zip_discard(archive);
    WriteEntries(entries);
    return (int)count;
}

int32_t Zip_UnzipAsync(const char* archive, const char* destination) {
    std::lock_guard<std::mutex> lock(g_JobMutex);
    int32_t id = g_NextRequestId++;
    // Finished jobs are joined as new ones start, so the list stays as long as the running ones.
    for (size_t k = 0; k < g_Jobs.size();) {
        if (g_Jobs[k].finished->load()) {
            g_Jobs[k].thread.join();
            g_Jobs.erase(g_Jobs.begin() + (long)k);
        } else {
            ++k;
        }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    g_Jobs.push_back({std::thread(
                          [finished](int32_t jobId, std::string a, std::string d) {
                              RunAsyncJob(jobId, std::move(a), std::move(d));
                              finished->store(true);
                          },
                          id, std::string(archive), std::string(destination)),
                      finished});
    return id;
}

bool Zip_TakeResult(ZipAsyncResult* out) {
    std::lock_guard<std::mutex> lock(g_ResultMutex);
    if (g_Results.empty()) return false;
    *out = g_Results.front();
    g_Results.pop_front();
    return true;
}

void Zip_DeliverResults() {
    ZipAsyncResult r;
    while (Zip_TakeResult(&r)) {
        int32_t map = DS_CreateMapFromPairs(0);
        DS_MapAddReal(map, "id", r.id);
        DS_MapAddReal(map, "status", r.status);
        int32_t saved = g_AsyncLoad;
        g_AsyncLoad = map;
        BroadcastOtherEvent(ASYNC_SAVE_LOAD);
        g_AsyncLoad = saved;
        DS_DestroyMap(map);
    }
}

void Zip_WaitForJobs() {
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> lock(g_JobMutex);
        jobs.swap(g_Jobs);
    }
    for (Job& j : jobs)
        j.thread.join();
}

// ---- Builtins ----------------------------------------------------------------------------------

namespace {

// File names of the zip builtins name places in the save folder. A name that is absolute or climbs
// out with ".." is refused.
bool ResolveSaveName(const char* name, std::string* out) {
    std::string prefix = GetSavePrefix();
    bool climbs = false;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') climbs = true;
            if (*p == '\0') break;
            part = p + 1;
        }
    }
    if (!name[0] || IsSeparator(name[0]) || climbs) {
        Report("Error! not allowing file operation with filename '%s'.\n", name);
        return false;
    }
    *out = prefix + name;
    return true;
}

// A destination given with a trailing separator names the same folder.
std::string TrimFolder(std::string folder) {
    while (folder.size() > 1 && IsSeparator(folder.back()))
        folder.pop_back();
    return folder;
}

void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::string archive, dest;
    const char* a = ArgString(args, 0);
    const char* d = ArgString(args, 1);
    int n = 0;
    if (a && d && ResolveSaveName(a, &archive) && ResolveSaveName(d, &dest))
        n = Zip_UnzipToFolder(archive.c_str(), TrimFolder(dest).c_str());
    InitReal(&result, n);
}

void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::string archive, dest;
    const char* a = ArgString(args, 0);
    const char* d = ArgString(args, 1);
    if (a && d && ResolveSaveName(a, &archive) && ResolveSaveName(d, &dest)) {
        InitReal(&result, Zip_UnzipAsync(archive.c_str(), TrimFolder(dest).c_str()));
        return;
    }
    InitReal(&result, -1);
}

void (*g_PreviousDeliverAsync)() = nullptr;

void DeliverAsync() {
    if (g_PreviousDeliverAsync) g_PreviousDeliverAsync();
    Zip_DeliverResults();
}

} // namespace

void RegisterZipFunctions() {
    AddBuiltinFunction("zip_unzip", F_ZipUnzip, 2, false);
    AddBuiltinFunction("zip_unzip_async", F_ZipUnzipAsync, 2, false);
    if (g_EventPhaseHooks.deliverAsync != DeliverAsync) {
        g_PreviousDeliverAsync = g_EventPhaseHooks.deliverAsync;
        g_EventPhaseHooks.deliverAsync = DeliverAsync;
    }
}

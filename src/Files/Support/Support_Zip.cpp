#include "Files/Support/Support_Zip.h"
#include <zip.h>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/FileOps.h"
#include "Platform/Job.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"

size_t g_ZipUnzipBudget = 32u << 20;
size_t g_ZipUnzipEntryBudget = 8;

namespace {
// Extraction reports come from worker threads: one line at a time.
std::mutex g_ConsoleMutex;
template <typename... Args> void Report(const char* format, Args... args) {
    std::lock_guard<std::mutex> lock(g_ConsoleMutex);
    if constexpr (sizeof...(Args) == 0)
        DebugConsole->Output("%s", format); // a plain line, never read as a format
    else
        DebugConsole->Output(format, args...);
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The joined path of an entry, or empty (with the console line) when it must be skipped.
std::string EntryPath(const char* destination, const char* name) {
    std::string joined = std::string(destination) + "/" + name;
    if (joined.size() > 1023 || !Zip_IsEntryPathSafe(destination, joined.c_str())) {
        Report("UNZIP: Suspicious zip entry file will be ignored: %s\n", joined.c_str());
        return {};
    }
    return joined;
}

// The size an entry claims (0 when unknown): a hint only.
zip_uint64_t ClaimedSize(zip_t* archive, zip_uint64_t index) {
    zip_stat_t st;
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
}

// Reads an entry whole into a new runner block, growing it as the data really arrives. False when
// it cannot be read, holds more than a buffer can (2^31 - 1 bytes) or memory runs out.
bool ReadEntry(zip_t* archive, zip_uint64_t index, uint8_t** out, size_t* length) {
    *out = nullptr;
    *length = 0;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return false;
    const zip_uint64_t claimed = ClaimedSize(archive, index);
    size_t capacity = claimed > 0 && claimed < (1u << 20) ? (size_t)claimed : (1u << 20);
    uint8_t* block = static_cast<uint8_t*>(MemAllocRaw(capacity, __FILE__, __LINE__, false));
    size_t used = 0;
    bool ok = block != nullptr;
    while (ok) {
        uint8_t probe[4096];
        size_t probed = 0;
        if (used == capacity) {
            // A full block grows only when more data really follows: an entry whose size the block
            // already has (an honest claim, a power of two) is not copied into one twice its size.
            zip_int64_t n = zip_fread(file, probe, sizeof probe);
            if (n < 0) ok = false;
            if (n <= 0) break;
            probed = (size_t)n;
            if (capacity >= (size_t)INT32_MAX) {
                ok = false;
                break;
            }
            size_t grown = std::max(capacity * 2, used + probed);
            if (grown > (size_t)INT32_MAX) grown = (size_t)INT32_MAX;
            if (grown - used < probed) {
                ok = false;
                break;
            }
            auto* bigger = static_cast<uint8_t*>(MemAllocRaw(grown, __FILE__, __LINE__, false));
            if (bigger) memcpy(bigger, block, used);
            MemFree(block);
            block = bigger;
            capacity = grown;
            ok = block != nullptr;
            if (!ok) break;
            memcpy(block + used, probe, probed);
            used += probed;
            continue;
        }
        zip_int64_t n = zip_fread(file, block + used, capacity - used);
        if (n < 0) ok = false;
        if (n <= 0) break;
        used += (size_t)n;
    }
    zip_fclose(file);
    if (ok && used < claimed) Report("read underflow detected");
    if (!ok) {
        MemFree(block);
        return false;
    }
    *out = block;
    *length = used;
    return true;
}

// Streams an entry into the file of the resolved path.
bool WriteEntry(zip_t* archive, zip_uint64_t index, const std::string& path) {
    std::string resolved;
    if (!Sandbox_ResolveSave(path.c_str(), &resolved)) return false;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return false;
    AtomicFileWriter writer;
    bool ok = writer.Open(resolved.c_str());
    uint8_t chunk[65536];
    zip_uint64_t total = 0;
    while (ok) {
        zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = writer.Write(chunk, (size_t)n);
        total += (zip_uint64_t)n;
    }
    zip_fclose(file);
    if (ok && total < ClaimedSize(archive, index)) Report("read underflow detected");
    return ok && writer.Commit();
}

// ---- The background extraction ------------------------------------------------------------------

struct UnzipJob {
    std::string archivePath, destination;
    int32_t loadBuffer = -1;
    IBuffer* archiveBytes = nullptr; // taken out of the buffer table once loaded
    zip_t* archive = nullptr;
    int32_t requestId = -1;
    zip_int64_t entryCount = 0;
    zip_int64_t nextEntry = 0;
    std::vector<bool> superseded; // entries whose name a later entry repeats
    std::mutex lock;              // the fields below
    int32_t status = 0;
    int32_t pending = 0; // saves queued and not yet delivered
    size_t inFlight = 0; // their bytes
    bool workerActive = false;
    bool allQueued = false;
    bool finished = false;
};

void DeleteJob(UnzipJob* job) {
    if (job->archive) zip_discard(job->archive); // also frees the source over the bytes
    delete job->archiveBytes;
    delete job;
}

// The one event of a request, then the job goes. Called once, by whichever side saw the end.
void Finish(UnzipJob* job) {
    int32_t map = DS_CreateMapFromPairs(2, "id", (double)job->requestId, (const char*)nullptr, "status",
                                        (double)job->status, (const char*)nullptr);
    AsyncRequest_Post(map, ASYNC_EVENT_SAVE_LOAD);
    DeleteJob(job);
}

// Marks the end of queueing; true when the caller is the one to finish the job.
bool EndQueueing(UnzipJob* job, bool failed) {
    std::lock_guard<std::mutex> guard(job->lock);
    if (failed) job->status = -1;
    job->allQueued = true;
    job->workerActive = false;
    if (job->pending > 0 || job->finished) return false;
    job->finished = true;
    return true;
}

int32_t EntryWritten(HTTP_REQ_CONTEXT* request, void* user, int32_t*);
void ExtractEntries(void* data);

bool StartWorker(UnzipJob* job) {
    return Job_Submit(&ExtractEntries, job) >= 0;
}

// Job worker: extracts entries from the next one on, queueing a save for each, until the bytes in
// flight reach the budget (the last save's delivery starts the worker again) or all are queued.
void ExtractEntries(void* data) {
    auto* job = static_cast<UnzipJob*>(data);
    bool failed = false;
    try {
        if (!job->archive) {
            zip_error_t error;
            zip_error_init(&error);
            const IBuffer* b = job->archiveBytes;
            zip_source_t* source = zip_source_buffer_create(b->m_data, (zip_uint64_t)b->m_size, 0, &error);
            job->archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
            zip_error_fini(&error);
            if (!job->archive) {
                if (source) zip_source_free(source);
                Report("Unable to open %s for decompression\n", job->archivePath.c_str());
                if (EndQueueing(job, true)) Finish(job);
                return;
            }
            job->entryCount = zip_get_num_entries(job->archive, 0);
            // Of entries that share a name the last one written is the file that stays, as when they
            // are written one after another. The saves of one frame are delivered newest first, so
            // the earlier ones are not queued at all.
            job->superseded.assign((size_t)std::max<zip_int64_t>(job->entryCount, 0), false);
            std::unordered_set<std::string> later;
            for (zip_int64_t i = job->entryCount - 1; i >= 0; --i) {
                const char* name = zip_get_name(job->archive, (zip_uint64_t)i, 0);
                if (!name) continue;
                job->superseded[(size_t)i] = later.count(name) > 0;
                if (ClaimedSize(job->archive, (zip_uint64_t)i) > 0) later.insert(name);
            }
        }
        while (job->nextEntry < job->entryCount) {
            {
                std::lock_guard<std::mutex> guard(job->lock);
                if (job->pending > 0 &&
                    (job->inFlight >= g_ZipUnzipBudget || (size_t)job->pending >= g_ZipUnzipEntryBudget)) {
                    job->workerActive = false; // a delivered save starts the worker again
                    return;
                }
            }
            const zip_uint64_t index = (zip_uint64_t)job->nextEntry++;
            const char* name = zip_get_name(job->archive, index, 0);
            if (!name || job->superseded[(size_t)index]) continue;
            std::string path = EntryPath(job->destination.c_str(), name);
            if (path.empty() || ClaimedSize(job->archive, index) == 0) continue;
            uint8_t* bytes;
            size_t length;
            if (!ReadEntry(job->archive, index, &bytes, &length)) {
                Report("Couldn't allocate buffer for file %s in zip %s\n", path.c_str(),
                       job->archivePath.c_str());
                failed = true;
                continue;
            }
            if (length == 0) {
                MemFree(bytes);
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(job->lock);
                ++job->pending;
                job->inFlight += length;
            }
            Buffer_AsyncSaveBytes(bytes, (int32_t)length, path.c_str(), &EntryWritten, job);
        }
    } catch (const std::exception&) {
        failed = true; // nothing may leave a worker: the request ends with status -1
    }
    if (EndQueueing(job, failed)) Finish(job);
}

// Main thread: one entry's save was delivered.
int32_t EntryWritten(HTTP_REQ_CONTEXT* request, void* user, int32_t*) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    auto* job = static_cast<UnzipJob*>(user);
    const AsyncEntry* e = r->m_entries;
    if (r->m_status == 0) Report("Couldn't write file: %s\n", e && e->fileName ? e->fileName : "");
    bool finish = false, resume = false;
    {
        std::lock_guard<std::mutex> guard(job->lock);
        if (r->m_status == 0) job->status = -1;
        --job->pending;
        job->inFlight -= e ? (size_t)e->size : 0;
        if (job->allQueued && job->pending == 0 && !job->finished)
            finish = job->finished = true;
        else if (!job->allQueued && !job->workerActive && job->inFlight < g_ZipUnzipBudget &&
                 (size_t)job->pending < g_ZipUnzipEntryBudget)
            resume = job->workerActive = true;
    }
    if (resume && !StartWorker(job)) {
        Report("Unable to start job to write files from zip %s\n", job->archivePath.c_str());
        std::lock_guard<std::mutex> guard(job->lock);
        job->status = -1;
        job->allQueued = true;
        job->workerActive = false;
        finish = job->pending == 0 && !job->finished;
        if (finish) job->finished = true;
    }
    if (finish) Finish(job);
    return 0;
}

// Main thread: the archive's load was delivered.
int32_t ArchiveLoaded(HTTP_REQ_CONTEXT* request, void* user, int32_t*) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    auto* job = static_cast<UnzipJob*>(user);
    job->requestId = r->m_id;
    Buffer_ReleaseRef(job->loadBuffer);
    IBuffer* bytes = r->m_status == 1 ? Buffer_Take(job->loadBuffer) : nullptr;
    if (!bytes) {
        Report("Couldn't load zip file: %s\n", job->archivePath.c_str());
        if (r->m_status == 1)
            Report("Couldn't load zip file: %s, as buffer %d no longer exists\n", job->archivePath.c_str(),
                   job->loadBuffer);
        Buffer_Free(job->loadBuffer);
        job->status = -1;
        Finish(job);
        return 0;
    }
    // The bytes now belong to the job alone: no script can reach or change them meanwhile.
    job->archiveBytes = bytes;
    job->workerActive = true;
    if (!StartWorker(job)) {
        Report("Unable to start job to write files from zip %s\n", job->archivePath.c_str());
        job->status = -1;
        Finish(job);
    }
    return 0;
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
    zip_t* archive = archivePath && *archivePath ? zip_open(archivePath, ZIP_RDONLY, &err) : nullptr;
    if (!archive) {
        Report("Unable to open %s for decompression\n", archivePath ? archivePath : "");
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, (zip_uint64_t)i, 0);
        if (!name) continue;
        std::string path = EntryPath(destination, name);
        if (path.empty() || ClaimedSize(archive, (zip_uint64_t)i) == 0) continue;
        if (!WriteEntry(archive, (zip_uint64_t)i, path))
            Report("UNZIP: Failed to write compressed file entry :o\n");
    }
    zip_discard(archive);
    return count > INT_MAX ? INT_MAX : (int)count;
}

int32_t Zip_UnzipAsync(const char* archive, const char* destination) {
    if (Buffer_InAsyncGroup()) {
        RaiseScriptError("zip_unzip_async() not supported within "
                         "buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    auto* job = new UnzipJob;
    job->archivePath = archive ? archive : "";
    job->destination = destination ? destination : "";
    job->loadBuffer = Buffer_Create(0, BUFFER_GROW, 1);
    int32_t id = Buffer_QueueAsyncJob(job->loadBuffer, job->archivePath.c_str(), 0, -1, &ArchiveLoaded, job,
                                      nullptr, false, "");
    if (id < 0) {
        Buffer_Free(job->loadBuffer);
        delete job;
    }
    return id;
}

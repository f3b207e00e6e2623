/*
 * Saves a zip object's entries as one archive, in stages linked by callbacks. ZipFile_Save queues
 * a buffer load per entry, LoadDone counts them down and after the last one hands the buffers to
 * BuildArchive on a job worker, and WriteDone receives the result of writing the finished bytes. A
 * failure on the worker returns to the main thread through BuildFailed. The zip object carries the
 * shared state: m_pendingLoads tells when the loads are over, m_status gathers failures. It sits
 * in the global container while a save runs, and a queued save posts its outcome before EndSave
 * lets it go.
 */
#include "Files/Support/Support_ZipSave.h"
#include <zip.h>
#include <climits>
#include <cstring>
#include <exception>
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Method.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Job.h"
#include "Platform/MemoryManager.h"

namespace {
// The loaded sources handed to the build job (taken out of the buffer table: the job owns them).
struct BuildJob {
    // Borrowed: the job deletes the source buffers but not the zip object.
    ZPZipFile* zip;
    std::vector<IBuffer*> sources; // one per entry, null for an entry whose buffer went
};

void PostOutcome(ZPZipFile* zip, int32_t status) {
    int32_t map = DS_CreateMapFromPairs(2, "id", (double)zip->m_saveId, (const char*)nullptr, "status",
                                        (double)status, (const char*)nullptr);
    AsyncRequest_Post(map, ASYNC_EVENT_SAVE_LOAD);
}

// Main thread: the save is over; the object goes back to the collector's care.
void EndSave(ZPZipFile* zip) {
    // Entries still hold a buffer here when the save failed before the build. LoadDone sets the
    // number to -1 as it takes a buffer, so after a build this loop finds nothing to free.
    for (auto& e : zip->m_entries) {
        if (e->buffer >= 0) {
            Buffer_ReleaseRef(e->buffer);
            Buffer_Free(e->buffer);
            e->buffer = -1;
        }
    }
    // Removal from the container comes last, because from then on nothing here keeps the object
    // from being collected.
    zip->m_saving.store(false);
    RemoveFromGlobalContainer(zip);
}

// Main thread, after a failure on a job worker.
int32_t BuildFailed(HTTP_REQ_CONTEXT*, void* user, int32_t*) {
    auto* zip = static_cast<ZPZipFile*>(user);
    PostOutcome(zip, -1);
    EndSave(zip);
    return 0;
}

int32_t WriteDone(HTTP_REQ_CONTEXT* request, void* user, int32_t*) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    auto* zip = static_cast<ZPZipFile*>(user);
    // The request's status is 1 on success, while the zip's own is 0 on success and -1 on failure.
    if (r->m_status != 1) {
        DebugConsole->Output("Couldn't write file: %s\n", zip->m_outputPath.c_str());
        zip->m_status.store(-1);
    }
    PostOutcome(zip, zip->m_status.load());
    EndSave(zip);
    return 0;
}

// The whole archive that libzip wrote into the source, in a new runner block.
uint8_t* ReadArchive(zip_source_t* source, int32_t* length) {
    *length = 0;
    zip_stat_t st;
    if (zip_source_open(source) != 0) return nullptr;
    uint8_t* block = nullptr;
    // The size must be known and fit the int32_t length handed to the buffer save.
    if (zip_source_stat(source, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size <= INT32_MAX) {
        block = static_cast<uint8_t*>(MemAllocRaw(st.size > 0 ? st.size : 1, __FILE__, __LINE__, false));
        // A read error or a short read differs from the size, so a partial archive is dropped and
        // null is returned.
        if (block && zip_source_read(source, block, st.size) == (zip_int64_t)st.size) {
            *length = (int32_t)st.size;
        } else {
            MemFree(block);
            block = nullptr;
        }
    }
    zip_source_close(source);
    return block;
}

// Job worker: builds the archive in memory and queues its save.
void BuildArchive(void* data) {
    auto* job = static_cast<BuildJob*>(data);
    ZPZipFile* zip = job->zip;
    uint8_t* archiveBytes = nullptr;
    int32_t length = 0;
    try {
        zip_error_t error;
        zip_error_init(&error);
        // Starts as an empty memory source; libzip writes the archive into it during zip_close.
        zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_t* archive = target ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
        zip_error_fini(&error);
        if (!archive) {
            // The archive owns the source only once the open succeeds, so a failed open leaves it
            // to be freed here.
            if (target) zip_source_free(target);
            DebugConsole->Output("Couldn't start creation of zip: %s\n", zip->m_outputPath.c_str());
            zip->m_status.store(-1);
        } else {
            zip_source_keep(target); // read after the archive is closed
            for (size_t i = 0; i < job->sources.size(); ++i) {
                // Index i is the same entry in job->sources and in m_entries, which is why missing
                // buffers keep a null slot.
                const IBuffer* b = job->sources[i];
                if (!b) continue;
                // The last argument 0 leaves the data owned by the buffer. libzip reads it during
                // zip_close, so the buffers must live until then.
                zip_source_t* s = zip_source_buffer(archive, b->m_data, (zip_uint64_t)b->m_size, 0);
                // A source the library refuses (a path already in the archive) is left out.
                if (s &&
                    zip_file_add(archive, zip->m_entries[i]->destination.c_str(), s, ZIP_FL_ENC_UTF_8) < 0)
                    zip_source_free(s);
            }
            if (zip_close(archive) != 0) {
                // A failed zip_close leaves the archive open, so it has to be discarded
                // explicitly.
                zip_discard(archive);
                DebugConsole->Output("Couldn't finish creation of zip: %s\n", zip->m_outputPath.c_str());
                zip->m_status.store(-1);
            } else {
                archiveBytes = ReadArchive(target, &length);
                if (!archiveBytes) zip->m_status.store(-1);
            }
            // Drops the extra reference taken by zip_source_keep.
            zip_source_free(target);
        }
    } catch (const std::exception&) {
        zip->m_status.store(-1); // nothing may leave a worker
    }
    for (IBuffer* b : job->sources)
        delete b;
    delete job;
    if (zip->m_status.load() == 0 && archiveBytes) {
        // From here WriteDone finishes the save, so the worker returns without touching the zip
        // object again.
        Buffer_AsyncSaveBytes(archiveBytes, length, zip->m_outputPath.c_str(), &WriteDone, zip);
        return;
    }
    MemFree(archiveBytes);
    AsyncRequest_Call(&BuildFailed, zip);
}

// Main thread: one source file's load was delivered.
int32_t LoadDone(HTTP_REQ_CONTEXT* request, void* user, int32_t*) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    auto* entry = static_cast<ZPZipFile::Entry*>(user);
    ZPZipFile* zip = entry->owner;
    // The buffer can disappear while its load is under way, so it is looked up again by number.
    const bool exists = Buffer_Get(entry->buffer) != nullptr;
    if (r->m_status != 1) {
        DebugConsole->Output("Couldn't load file: %s to add to zip: %s\n", entry->source.c_str(),
                             zip->m_outputPath.c_str());
        zip->m_status.store(-1);
    }
    if (!exists) {
        DebugConsole->Output("Couldn't load file: %s, as buffer %d no longer exists\n", entry->source.c_str(),
                             entry->buffer);
        zip->m_status.store(-1);
    }
    // fetch_sub gives the old count: with 3 loads the results are 2, 1 and 0, and only the last
    // goes on. A failed load is counted too, so the outcome waits for the others.
    if (zip->m_pendingLoads.fetch_sub(1) - 1 > 0) return 0;
    // After the last load: build, or report the failure now.
    if (zip->m_status.load() != 0) {
        PostOutcome(zip, -1);
        EndSave(zip);
        return 0;
    }
    auto* job = new BuildJob{zip, {}};
    // Takes the buffers out of the table so the worker can read them undisturbed, and clears the
    // numbers so that no later clean-up frees them by number.
    for (auto& e : zip->m_entries) {
        Buffer_ReleaseRef(e->buffer);
        job->sources.push_back(Buffer_Take(e->buffer));
        e->buffer = -1;
    }
    // A refused job never runs, so its buffers and the job itself are deleted here.
    if (Job_Submit(&BuildArchive, job) < 0) {
        DebugConsole->Output("Unable to start job to write zip file %s\n", zip->m_outputPath.c_str());
        for (IBuffer* b : job->sources)
            delete b;
        delete job;
        PostOutcome(zip, -1);
        EndSave(zip);
    }
    return 0;
}
} // namespace

ZPZipFile::ZPZipFile(int32_t compressionLevel) : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    m_kind = OBJECT_KIND_ZIPFILE;
    m_compressionLevel = compressionLevel;
    EnterCollector();
}

ZPZipFile::~ZPZipFile() {
    // Only buffers without remaining references are freed; one that is still referenced is left
    // alone.
    for (auto& e : m_entries)
        if (IBuffer* b = Buffer_Get(e->buffer); b && b->m_refCount.load() <= 0) Buffer_Free(e->buffer);
}

void ZPZipFile::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void ZPZipFile::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

ZPZipFile* ZipFile_FromValue(const RValue* value) {
    ZPObjectBase* object = ValueAsObject(value);
    // The kind is checked before the cast, so other script objects give null.
    return object && object->m_kind == OBJECT_KIND_ZIPFILE ? static_cast<ZPZipFile*>(object) : nullptr;
}

int32_t ZipFile_Save(ZPZipFile* zip, const char* outputPath) {
    zip->m_status.store(0); // every save starts afresh, also after a failed one
    // The queued requests hold plain pointers to the zip and its entries, so the object must stay
    // in the container until the save ends.
    AddToGlobalContainer(zip);
    zip->m_outputPath = outputPath ? outputPath : "";
    zip->m_saving.store(true);
    zip->m_saveId = -1;
    for (auto& e : zip->m_entries) {
        if (e->buffer >= 0) Buffer_Free(e->buffer);
        e->buffer = -1;
    }
    // The full count is set before the first load is queued, and each refused load takes one off:
    // 3 entries with 1 refused leave 2 callbacks to wait for.
    zip->m_pendingLoads.store((int32_t)zip->m_entries.size());
    bool queued = false;
    for (auto& e : zip->m_entries) {
        e->owner = zip;
        e->buffer = Buffer_Create(0, BUFFER_GROW, 1);
        int32_t id =
            Buffer_QueueAsyncJob(e->buffer, e->source.c_str(), 0, -1, &LoadDone, e.get(), nullptr, false, "");
        if (id < 0) {
            zip->m_pendingLoads.fetch_sub(1);
            Buffer_Free(e->buffer);
            e->buffer = -1;
            continue;
        }
        // The first accepted load's id names the whole save and is the "id" of its event.
        if (!queued) zip->m_saveId = id;
        queued = true;
    }
    // With no entries, or every load refused, no callback will come to end the save, so it is
    // undone here.
    if (!queued) {
        zip->m_saving.store(false);
        RemoveFromGlobalContainer(zip);
        return -1;
    }
    return zip->m_saveId;
}

/*
 * Saves buffers to files and loads files into buffers through asynchronous requests, singly or as
 * a group. The two queueing routines build an entry for each file; outside a group it goes
 * straight to AsyncSaveLoad_Submit, while in an open group it waits in g_Group until
 * BufferGroup_End submits the whole list. AsyncSaveLoad_Process does the file work for a request,
 * and AsyncSaveLoad_Event then builds the result map. A save owns a copy of its bytes, whereas a
 * load holds a reference on its buffer from queueing until the event or until the entry is
 * discarded.
 */
#include "Files/Buffer/Buffer_Async.h"
#include <climits>
#include <cstring>
#include <string>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"

namespace {
// The copy comes from the memory manager, so its owner frees it with MemFree. Null in gives null
// out.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    if (copy) memcpy(copy, text, n);
    return copy;
}

// The open group and what it gathered (main thread).
struct GroupState {
    // Doubles as the open flag read by Buffer_InAsyncGroup, so it may only be freed together with
    // being set to null.
    char* name = nullptr; // null: no group open
    // New entries are pushed at the head, so a group is worked through backwards: files queued as
    // a, b are handled b, a. At most one of the two lists gathers entries, since NewEntry refuses
    // the other direction.
    AsyncEntry* saves = nullptr;
    AsyncEntry* loads = nullptr;
    std::string subtitle, slotTitle, ps4TitleId, ps4Fingerprint, ps5TitleId, ps5Fingerprint;
    bool showDialog = false;
    int32_t savePadIndex = 0, saveSlotSize = 0, vitaOutOfSpaceMessage = 0, psCreateBackup = 0;
    int32_t accountIndex = -1;
    bool ps5NoSpaceDialog = false, ps5RetryWhenNoSpace = false;
};
GroupState g_Group;

// Frees a chain of entries; loads among them give their buffer reference back.
void FreeEntries(AsyncEntry* e, bool loads) {
    while (e) {
        // Read before the delete, which ends the entry's life.
        AsyncEntry* next = e->next;
        if (loads) Buffer_ReleaseRef(e->buffer);
        delete e;
        e = next;
    }
}

void ClearLists() {
    FreeEntries(g_Group.saves, false);
    FreeEntries(g_Group.loads, true);
    g_Group.saves = g_Group.loads = nullptr;
}

int CountEntries(const AsyncEntry* e) {
    int n = 0;
    for (; e; e = e->next)
        ++n;
    return n;
}

// True for "C:/saves" or "/saves/a", false for "C:saves". Names of up to two characters count as
// relative, which also guarantees that name[2] can be read.
bool IsAbsoluteName(const char* name) {
    size_t n = strlen(name);
    if (n <= 2) return false;
    return (name[1] == ':' && (name[2] == '\\' || name[2] == '/')) || name[0] == '\\' || name[0] == '/' ||
           strncmp(name, "\\\\?\\", 4) == 0;
}

// Folder "slot1" and file "a.sav" give "slot1/a.sav". An absolute file name ignores the folder.
std::string EntryPath(const std::string& folder, const char* file, bool nameIsEmpty) {
    if (IsAbsoluteName(file) || folder.empty() || nameIsEmpty) return file;
    return folder + "/" + file;
}

// Reads a file for a load: the save area first, then the bundle; failedInSave tells a save-area
// file that exists but could not be read. A file longer than a buffer can hold (2^31 - 1 bytes)
// is refused unread, as a failed read: one of many gigabytes would exhaust the memory first.
uint8_t* ReadForLoad(const char* name, size_t* size, bool* failedInSave) {
    // A file in the save area hides one of the same name in the bundle, even when reading it
    // fails.
    if (FileExistsInSaveArea(name)) {
        uint8_t* bytes = ReadSaveFile(name, size, INT32_MAX);
        if (!bytes) *failedInSave = true;
        return bytes;
    }
    return ReadBundleFile(name, size, INT32_MAX);
}
} // namespace

void* AsyncEntry::operator new(size_t size) {
    return MemNewBlock(size);
}
void AsyncEntry::operator delete(void* block) {
    MemFree(block);
}
// The entry owns both blocks, so data must come from the memory manager. A load has no bytes here;
// its target is the buffer index.
AsyncEntry::~AsyncEntry() {
    MemFree(fileName);
    MemFree(data);
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(AsyncCompletionRoutine completion, void* user)
    : HTTP_REQ_CONTEXT(nullptr, 0, completion, nullptr, user, false) {}

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    // Passes false because AsyncSaveLoad_Event has already given back the references of loads.
    FreeEntries(m_entries, false);
    MemFree(m_folder);
}

bool Buffer_InAsyncGroup() {
    return g_Group.name != nullptr;
}

// Takes over the entries: they end up in the new request or, when a mixed load group is refused,
// are freed here. Returns the request's id, or -1 on refusal. With clear set, whatever else the
// group had gathered is freed first.
int32_t AsyncSaveLoad_Submit(bool isSave, AsyncEntry* entries, const char* folder, bool grouped,
                             AsyncCompletionRoutine completion, void* options, bool clear) {
    if (clear) {
        // The entries being submitted may be one of the lists: detach them first.
        if (entries == g_Group.saves) g_Group.saves = nullptr;
        // Without this, ClearLists would free the very entries that the request is about to own.
        if (entries == g_Group.loads) g_Group.loads = nullptr;
        ClearLists();
    }
    if (!isSave) {
        const int n = CountEntries(entries);
        // A single load may come from the bundle; the check only concerns several files. It runs
        // before a request exists, so a refusal has just the entries to undo.
        if (n > 1) {
            for (AsyncEntry* e = entries; e; e = e->next) {
                DebugConsole->Output("LOAD: checking file %s\n", e->fileName ? e->fileName : "");
                if (FileExistsInBundle(e->fileName)) {
                    DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", n, 1);
                    RaiseScriptError("Do not mix buffer loads from bundle and savedata in one group.");
                    // The refused loads give their buffers back, so the buffers can be deleted.
                    FreeEntries(entries, true);
                    return -1;
                }
            }
        }
        DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", n, 0);
    }
    const char* name = folder ? folder : "default";
    MutexGuard http(HttpMutex()); // the record is whole before the dispatcher can see it
    // A completion passed in takes the place of AsyncSaveLoad_Event, which is where the references
    // of loads are released. The user data is that of the head entry, for a group the one queued
    // last.
    auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(completion ? completion : &AsyncSaveLoad_Event,
                                                    entries ? entries->user : nullptr);
    request->m_entries = entries;
    // A copy of its own, since BufferGroup_End frees the group's name right after submitting.
    request->m_folder = CopyText(name);
    request->m_isSave = isSave ? 1 : 0;
    request->m_grouped = grouped ? 1 : 0;
    request->m_nameIsEmpty = name[0] == 0 ? 1 : 0;
    request->m_saveOptions = options;
    request->m_perPass = &AsyncSaveLoad_Process;
    return request->m_id;
}

namespace {
// What both queueing routines check first (a group that holds the other direction, a buffer that
// exists), then a new entry of that buffer with the file name and user data; null after the message.
AsyncEntry* NewEntry(int32_t buffer, const char* name, void* user, bool group,
                     const AsyncEntry* otherDirection, IBuffer** b) {
    // Tested before anything is allocated, so a refusal leaves the group's lists as they were.
    if (group && otherDirection) {
        RaiseScriptError("mixing async save and loads in the same group");
        return nullptr;
    }
    *b = Buffer_Get(buffer);
    if (!*b) {
        RaiseScriptError("Illegal Buffer Index %d", buffer);
        return nullptr;
    }
    auto* entry = new AsyncEntry;
    entry->buffer = buffer;
    entry->fileName = CopyText(name ? name : "");
    entry->user = user;
    return entry;
}
} // namespace

// Returns the request's id for a save that is sent at once. In an open group it returns -1,
// because the id only comes from BufferGroup_End.
int32_t Buffer_AsyncSaveLoad(int32_t buffer, const char* name, int32_t offset, int32_t size,
                             AsyncCompletionRoutine completion, void* user, void* options, bool group,
                             const char* folder) {
    IBuffer* b;
    AsyncEntry* entry = NewEntry(buffer, name, user, group, g_Group.loads, &b);
    if (!entry) return -1;
    const int32_t used = b->m_usedSize;
    // Clamps the range to the used part. With 100 bytes used, offset 80 and size 50 save the last
    // 20 bytes, and offset 120 becomes 100 with nothing left to copy. A negative size means
    // everything from the offset on.
    offset = offset < 0 ? 0 : offset > used ? used : offset;
    // The sum is made in 64 bits, as offset + size could overflow an int32_t.
    if (size < 0 || (int64_t)offset + size > used) size = used - offset;
    entry->offset = offset;
    if (size > 0) {
        // The bytes are taken now: the buffer may change or go at once without touching the save.
        entry->data = static_cast<uint8_t*>(MemAlloc((uint64_t)size, __FILE__, __LINE__, false));
        if (entry->data) {
            memcpy(entry->data, b->m_data + offset, (size_t)size);
            entry->size = size;
        }
    }
    if (!group) return AsyncSaveLoad_Submit(true, entry, folder, false, completion, options, false);
    // Queued first and tested afterwards: if no group is open, the entry is taken off again below,
    // leftovers are freed and the save goes out alone.
    entry->next = g_Group.saves;
    g_Group.saves = entry;
    if (Buffer_InAsyncGroup()) return -1;
    g_Group.saves = entry->next;
    // Cuts the link to the old list, which ClearLists is about to free.
    entry->next = nullptr;
    ClearLists();
    return AsyncSaveLoad_Submit(true, entry, folder, false, completion, options, false);
}

int32_t Buffer_QueueAsyncJob(int32_t buffer, const char* name, int32_t destOffset, int32_t size,
                             AsyncCompletionRoutine completion, void* user, void* options, bool group,
                             const char* folder) {
    IBuffer* b;
    AsyncEntry* entry = NewEntry(buffer, name, user, group, g_Group.saves, &b);
    if (!entry) return -1;
    // Held while the load is pending. FreeEntries gives it back for a discarded entry,
    // AsyncSaveLoad_Event for a finished one.
    b->m_refCount.fetch_add(1);
    // Size and offset are stored unclamped; unlike a save, a load takes no bytes here, and the
    // range is applied when Process copies the file in.
    entry->size = size;
    entry->offset = destOffset;
    if (!group) return AsyncSaveLoad_Submit(false, entry, folder, false, completion, options, false);
    entry->next = g_Group.loads;
    g_Group.loads = entry;
    if (Buffer_InAsyncGroup()) return -1;
    // With no group open the list goes out at once, the new entry at its head; clear makes Submit
    // detach it from g_Group.
    return AsyncSaveLoad_Submit(false, g_Group.loads, folder, false, completion, options, true);
}

// Takes ownership of bytes: the entry's destructor frees them with MemFree, so they must come from
// the memory manager and the caller must not free them.
int32_t Buffer_AsyncSaveBytes(uint8_t* bytes, int32_t size, const char* name,
                              AsyncCompletionRoutine completion, void* user) {
    auto* entry = new AsyncEntry;
    entry->fileName = CopyText(name ? name : "");
    entry->data = bytes;
    // Null bytes or a negative size become 0, so the cast to size_t in Process cannot produce a
    // huge length.
    entry->size = bytes && size > 0 ? size : 0;
    entry->user = user;
    return AsyncSaveLoad_Submit(true, entry, "", false, completion, nullptr, false);
}

void AsyncSaveLoad_Process(HTTP_REQ_CONTEXT* request) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    // Keeps a further pass from repeating the file work of a finished request.
    if (r->m_state == ASYNC_STATE_COMPLETE) return;
    const bool nameIsEmpty = r->m_nameIsEmpty != 0;
    if (r->m_isSave) {
        AtomicWriteBatch batch; // a group of many files reads their folder once, not once a file
        std::string folder;
        // Saves resolve the folder through the sandbox once for all entries, while loads below use
        // its name as given.
        if (!nameIsEmpty) Sandbox_ResolveSave(r->m_folder, &folder);
        for (AsyncEntry* e = r->m_entries; e; e = e->next) {
            std::string path = EntryPath(folder, e->fileName, nameIsEmpty);
            // One failed file marks the whole request with status 0, yet the remaining files are
            // still written.
            if (!WriteSaveFile(path.c_str(), e->data, (size_t)e->size)) r->m_status = 0;
        }
    } else {
        const std::string folder = r->m_folder ? r->m_folder : "";
        for (AsyncEntry* e = r->m_entries; e; e = e->next) {
            if (e->skip) continue;
            std::string path = EntryPath(folder, e->fileName, nameIsEmpty);
            size_t length = 0;
            bool failedInSave = false;
            uint8_t* bytes = ReadForLoad(path.c_str(), &length, &failedInSave);
            // A file not found under the folder is tried again by its plain name. There is no
            // second try when the save area has the file but it could not be read, or when both
            // names are the same.
            if (!bytes && !failedInSave && path != e->fileName)
                bytes = ReadForLoad(e->fileName, &length, &failedInSave);
            // The length must fit the int32_t cast below. A failed load leaves its buffer
            // untouched and the loop goes on with the next file.
            if (!bytes || length > INT32_MAX) {
                MemFree(bytes);
                r->m_status = 0;
                continue;
            }
            // The buffer is looked up by index again, and with none there the bytes are simply
            // dropped.
            if (IBuffer* b = Buffer_Get(e->buffer))
                Buffer_CopyFromMemory(b, bytes, (int32_t)length, 0, e->size, e->offset, true, false, false);
            MemFree(bytes);
        }
    }
    // Set last, so the state only says complete once each entry has been dealt with and m_status
    // is final.
    r->m_state = ASYNC_STATE_COMPLETE;
}

int32_t AsyncSaveLoad_Event(HTTP_REQ_CONTEXT* request, void*, int32_t* map) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    // Ends the hold taken in Buffer_QueueAsyncJob. Saves took none, so releasing for them would
    // upset the count.
    if (!r->m_isSave)
        for (AsyncEntry* e = r->m_entries; e; e = e->next)
            Buffer_ReleaseRef(e->buffer);
    *map =
        DS_CreateMapFromPairs(3, "id", (double)r->m_id, (const char*)nullptr, "status", (double)r->m_status,
                              (const char*)nullptr, "error", (double)r->m_error, (const char*)nullptr);
    return ASYNC_EVENT_SAVE_LOAD;
}

// ---- Groups -------------------------------------------------------------------------------------

void BufferGroup_Begin(const char* name) {
    // Tested first because opening a second group would overwrite the name and lose its block.
    if (Buffer_InAsyncGroup()) {
        RaiseScriptError("only one buffer group at a time");
        return;
    }
    // The name becomes the folder of the group's files, so it has to be a single path component.
    if (!name || strpbrk(name, " \t\r\n\\/")) {
        RaiseScriptError("Group name should not contain whitespace or slash characters.");
        return;
    }
    g_Group.name = CopyText(name);
}

int32_t BufferGroup_End() {
    if (!Buffer_InAsyncGroup()) {
        RaiseScriptError("no matching buffer_group_begin");
        return -1;
    }
    int32_t id;
    // The order of these two branches does not matter, as a group holds either loads or saves.
    if (g_Group.loads) {
        id = AsyncSaveLoad_Submit(false, g_Group.loads, g_Group.name, true, nullptr, nullptr, true);
    } else if (g_Group.saves) {
        AsyncEntry* saves = g_Group.saves;
        // Detached by hand before ClearLists, the same step that Submit takes for loads when clear
        // is set.
        g_Group.saves = nullptr;
        ClearLists();
        id = AsyncSaveLoad_Submit(true, saves, g_Group.name, true, nullptr, nullptr, false);
    } else {
        RaiseScriptError("no content in group to save");
        return -1;
    }
    // Reached even when Submit refused the loads and id is -1: the group closes either way. The
    // other options keep their values until they are set again or BufferGroup_Reset runs.
    g_Group.accountIndex = -1;
    MemFree(g_Group.name);
    g_Group.name = nullptr;
    return id;
}

// Stores an option in g_Group whether or not a group is open. Text options and showdialog return
// 1; the numeric ones, temprloc and unknown names return 0.
double BufferGroup_Option(const char* name, RValue* value) {
    const std::string option = name ? name : "";
    GroupState& g = g_Group;
    // The conversions are lambdas so that value is only read as the type the matching option
    // wants.
    auto text = [&] { return std::string(ArgString(value, 0)); };
    auto integer = [&] { return ArgInt32(value, 0); };
    if (option == "subtitle") {
        g.subtitle = text();
        return 1;
    }
    if (option == "slottitle") {
        g.slotTitle = text();
        return 1;
    }
    std::string* platformText = option == "ps4_titleid"       ? &g.ps4TitleId
                                : option == "ps4_fingerprint" ? &g.ps4Fingerprint
                                : option == "ps5_titleid"     ? &g.ps5TitleId
                                : option == "ps5_fingerprint" ? &g.ps5Fingerprint
                                                              : nullptr;
    if (platformText) {
        *platformText = text();
        return 1;
    }
    if (option == "showdialog") {
        g.showDialog = ArgBool(value, 0);
        return 1;
    }
    if (option == "temprloc") {
        // A game may name a temporary location for its saves, but only inside places it may write
        // already: the option never widens what the sandbox admits.
        std::string resolved;
        if (Sandbox_ResolveSave(ArgString(value, 0), &resolved))
            AllowedPath_Add(ALLOWED_WRITE, resolved.c_str(), true);
        return 0;
    }
    int32_t* number = option == "savepadindex"          ? &g.savePadIndex
                      : option == "saveslotsize"        ? &g.saveSlotSize
                      : option == "vita_outofspace_msg" ? &g.vitaOutOfSpaceMessage
                      : option == "ps_create_backup"    ? &g.psCreateBackup
                      : option == "accountindex"        ? &g.accountIndex
                                                        : nullptr;
    if (number) {
        *number = integer();
        return 0;
    }
    // Kept apart from the table above because these are flags: any nonzero integer sets them.
    if (option == "ps5_nospace_dialog" || option == "ps5_retrysavewhennospace") {
        (option == "ps5_nospace_dialog" ? g.ps5NoSpaceDialog : g.ps5RetryWhenNoSpace) = integer() != 0;
        return 0;
    }
    DebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option.c_str());
    return 0;
}

void BufferGroup_Reset() {
    // The lists and the name must be freed before the assignment below, which overwrites the only
    // pointers to them. Pending loads give their buffer references back here.
    ClearLists();
    MemFree(g_Group.name);
    g_Group = GroupState();
}

// Asynchronous buffer saves and loads: each is a request of the asynchronous request list whose
// file work is done by its per-pass routine in the frame's asynchronous-events step, and whose
// outcome reaches scripts as the "Save-Load" Async event (Other 72) with "id", "status" and "error"
// in async_load. Saves and loads made between buffer_async_group_begin and _end travel as one
// request named by the group, which is also the folder their files go to. Zip saving and unzipping
// carry their file steps on the same requests.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Files/IO/AsyncRequest.h"

struct AsyncEntry {
    AsyncEntry* next = nullptr;
    int32_t buffer = -1;
    char* fileName = nullptr; // owned copy
    uint8_t* data = nullptr;  // saves: the bytes taken when queued (owned)
    int32_t size = 0;         // saves: bytes held; loads: bytes to copy (negative: all)
    int32_t offset = 0;       // saves: where they came from; loads: where they go
    void* user = nullptr;
    uint8_t skip = 0;
    AsyncEntry() = default;
    ~AsyncEntry();
    AsyncEntry(const AsyncEntry&) = delete;
    AsyncEntry& operator=(const AsyncEntry&) = delete;
    static void* operator new(size_t size);
    static void operator delete(void* block);
};

class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
  public:
    ASYNC_SAVE_LOAD_REQ_CONTEXT(AsyncCompletionRoutine completion, void* user);
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;

    AsyncEntry* m_entries = nullptr;
    char* m_folder = nullptr;
    uint8_t m_isSave = 0;
    int32_t m_status = 1; // 0 once any entry failed
    int32_t m_error = 0;
    uint8_t m_grouped = 0;
    uint8_t m_nameIsEmpty = 0;
    void* m_saveOptions = nullptr;
};

// Queues a save of the buffer's used bytes in the range (copied now): the request id, or -1
// (inside an open group when grouped, or after an error).
int32_t Buffer_AsyncSaveLoad(int32_t buffer, const char* name, int32_t offset, int32_t size,
                             AsyncCompletionRoutine completion, void* user, void* options, bool group,
                             const char* folder);
// Queues a load of the file into the buffer at the offset (size bytes, negative: all); raises the
// buffer's reference count until the request is delivered. The request id, or -1.
int32_t Buffer_QueueAsyncJob(int32_t buffer, const char* name, int32_t destOffset, int32_t size,
                             AsyncCompletionRoutine completion, void* user, void* options, bool group,
                             const char* folder);
// Queues a save of bytes the caller hands over (no buffer); the request id. Any thread.
int32_t Buffer_AsyncSaveBytes(uint8_t* bytes, int32_t size, const char* name,
                              AsyncCompletionRoutine completion, void* user);
int32_t AsyncSaveLoad_Submit(bool isSave, AsyncEntry* entries, const char* folder, bool grouped,
                             AsyncCompletionRoutine completion, void* options, bool clear);
void AsyncSaveLoad_Process(HTTP_REQ_CONTEXT* request);
int32_t AsyncSaveLoad_Event(HTTP_REQ_CONTEXT* request, void* user, int32_t* map);
bool Buffer_InAsyncGroup();

// The group builtins' work.
void BufferGroup_Begin(const char* name);
int32_t BufferGroup_End();
double BufferGroup_Option(const char* name, RValue* value);
// Forgets the open group, its lists and its options (shutdown, tests).
void BufferGroup_Reset();

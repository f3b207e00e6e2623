// The asynchronous request list: work that finishes outside a script's call (buffer saves and
// loads, zip jobs, posted results, HTTP transfers) is one record of this list. Once a frame
// the asynchronous-events step walks the list: a record's per-pass routine does its work, and a
// record in state 7 (complete) is delivered: its completion routine builds the async_load map and
// names the Async event kind (Other event subtype), the event runs for the instances that have it,
// the map is destroyed and the record deleted. Records made while a walk runs (by the events it
// runs) wait for the next walk, so an event that queues new work each time cannot hold the frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include "Platform/Mutex.h"

class HTTP_REQ_CONTEXT;

// Builds the result map (its index into *map) and answers the event kind; below 60 runs no event.
using AsyncCompletionRoutine = int32_t (*)(HTTP_REQ_CONTEXT* request, void* user, int32_t* map);
using AsyncCleanupRoutine = void (*)(HTTP_REQ_CONTEXT* request);
using AsyncPassRoutine = void (*)(HTTP_REQ_CONTEXT* request);

constexpr int32_t ASYNC_STATE_STARTED = 1;
constexpr int32_t ASYNC_STATE_RECEIVING = 3;
constexpr int32_t ASYNC_STATE_COMPLETE = 7;
constexpr int32_t ASYNC_EVENT_HTTP = 62;
constexpr int32_t ASYNC_EVENT_SAVE_LOAD = 72;

class HTTP_REQ_CONTEXT {
  public:
    // Made under "HttpMutex" and listed at once (at the head, or at the end with append); takes
    // the next id of the request counter and makes its response-headers map.
    HTTP_REQ_CONTEXT(const char* url, int32_t capacity, AsyncCompletionRoutine completion,
                     AsyncCleanupRoutine cleanup, void* user, bool append);
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;
    static void* operator new(size_t size);
    static void operator delete(void* block);
    // Shutdown: work running for the record elsewhere (a transfer thread) is told to stop now, so
    // that deleting many records waits for them together rather than one after another.
    virtual void Abandon() {}

    // Adds the header lines of a response ("Name: value", cut at every CR and LF) to the headers
    // map; a repeated name keeps its first value, lines without ": " (the status line) are skipped.
    void ParseResponseHeaders(const char* text);

    HTTP_REQ_CONTEXT* m_next = nullptr;
    HTTP_REQ_CONTEXT* m_prev = nullptr; // the list is linked both ways: taking a record out is O(1)
    uint8_t* m_data = nullptr;          // capacity bytes filled with 0xFF; null for capacity 0
    void* m_userData = nullptr;
    char* m_url = nullptr;
    AsyncCompletionRoutine m_completion = nullptr;
    AsyncCleanupRoutine m_cleanup = nullptr;
    AsyncPassRoutine m_perPass = nullptr;
    uint8_t m_active = 1;
    int32_t m_state = ASYNC_STATE_STARTED;
    int32_t m_id = 0;
    int32_t m_httpStatus = 200;
    int32_t m_responseHeaders = -1;
    int32_t m_capacity = 0;
    int32_t m_received = 0;
    int32_t m_contentLength = -1;
    int64_t m_madeInWalk = 0; // the walk that was running when the record was made (0: none)
};

// "HttpMutex": guards the list; taken before "DsMutex" when both are held.
Mutex& HttpMutex();

// Posts a ready result: on the next pass the event of that kind runs with async_load = the map,
// then the map is destroyed (and, with a buffer, that buffer freed). Any thread.
void AsyncRequest_Post(int32_t map, int32_t eventKind);
void AsyncRequest_PostWithBuffer(int32_t map, int32_t buffer, int32_t eventKind);
// The same for a result about up to two owners (-1: none), such as a socket and its server: when an
// owner goes before its results are delivered, AsyncRequests_DropPosted takes them back.
void AsyncRequest_PostOwned(int32_t map, int32_t buffer, int32_t eventKind, int32_t owner,
                            int32_t otherOwner);
// Takes out the undelivered results of the kind that name an owner for which `gone` says true: their
// events never run, their maps and buffers are freed. Main thread; an event may call it.
void AsyncRequests_DropPosted(int32_t eventKind, bool (*gone)(int32_t owner, void* user), void* user);

// Runs the routine on the main thread in the next walk (as the completion routine of a record that
// is complete at once): how job workers hand results back. Any thread.
void AsyncRequest_Call(AsyncCompletionRoutine routine, void* user);

// The asynchronous-events step of the frame (main thread).
void AsyncRequests_Dispatch();
// Shutdown: every listed record is deleted undelivered.
void AsyncRequests_Clear();
// The id the next record will get; the records listed now.
int32_t AsyncRequests_NextId();
// The counter itself, for native libraries that read the id their next request will take.
int32_t* AsyncRequests_NextIdAddress();
int32_t AsyncRequests_Pending();
// Installs the dispatcher as the frame's asynchronous-events step (once).
void AsyncRequests_Install();
// Sees every delivered result (event kind and map) before its Async events run: tooling (tests,
// logs) that wants the results without instances. Null by default.
extern void (*g_AsyncEventObserver)(int32_t kind, int32_t map);
// Lets the buffer table free a posted buffer (set by the buffer area).
extern void (*g_AsyncRequestFreeBuffer)(int32_t buffer);

#include "Files/IO/AsyncRequest.h"
#include <cstring>
#include <string>
#include "Files/Code/Code_Console.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"

void (*g_AsyncRequestFreeBuffer)(int32_t buffer) = nullptr;
void (*g_AsyncEventObserver)(int32_t kind, int32_t map) = nullptr;

namespace {
HTTP_REQ_CONTEXT* g_Head = nullptr;
HTTP_REQ_CONTEXT* g_Tail = nullptr; // appending never walks the list, however long the backlog
int32_t g_Count = 0;
uint64_t g_Removals = 0; // counts records taken out, so a walk knows whether its place still holds
int32_t g_NextId = 0;
int64_t g_WalkSerial = 0;  // counts the walks
int64_t g_RunningWalk = 0; // the walk in progress, 0 between walks

struct PostedResult {
    int32_t map;
    int32_t kind;
    int32_t buffer;
    int32_t owners[2] = {-1, -1};
};
int32_t g_Owned = 0; // listed results with an owner: none, and dropping walks nothing

int32_t PostedCompletion(HTTP_REQ_CONTEXT*, void* user, int32_t* map) {
    auto* posted = static_cast<PostedResult*>(user);
    *map = posted->map;
    posted->map = -1; // the dispatcher destroys it after the event
    return posted->kind;
}

void PostedCleanup(HTTP_REQ_CONTEXT* request) {
    auto* posted = static_cast<PostedResult*>(request->m_userData);
    if (posted->owners[0] >= 0 || posted->owners[1] >= 0) --g_Owned;
    if (posted->map >= 0) DS_DestroyMap(posted->map);
    if (posted->buffer >= 0 && g_AsyncRequestFreeBuffer) g_AsyncRequestFreeBuffer(posted->buffer);
    delete posted;
}

void LinkAtHead(HTTP_REQ_CONTEXT* request) {
    request->m_prev = nullptr;
    request->m_next = g_Head;
    if (g_Head) g_Head->m_prev = request;
    g_Head = request;
    if (!g_Tail) g_Tail = request;
    ++g_Count;
}

void LinkAtTail(HTTP_REQ_CONTEXT* request) {
    request->m_next = nullptr;
    request->m_prev = g_Tail;
    if (g_Tail) g_Tail->m_next = request;
    g_Tail = request;
    if (!g_Head) g_Head = request;
    ++g_Count;
}

void UnlinkRequest(HTTP_REQ_CONTEXT* request) {
    if (request->m_prev)
        request->m_prev->m_next = request->m_next;
    else if (g_Head == request)
        g_Head = request->m_next;
    else
        return; // not listed
    if (request->m_next)
        request->m_next->m_prev = request->m_prev;
    else
        g_Tail = request->m_prev;
    request->m_next = request->m_prev = nullptr;
    --g_Count;
    ++g_Removals;
}

// Runs the Async events of a kind with async_load = map, keeping the value it had.
void RunAsyncEvent(int32_t kind, int32_t map) {
    if (g_AsyncEventObserver) g_AsyncEventObserver(kind, map);
    int32_t saved = g_AsyncLoad;
    g_AsyncLoad = map;
    BroadcastOtherEvent(kind);
    g_AsyncLoad = saved;
}

void Deliver(HTTP_REQ_CONTEXT* request) {
    UnlinkRequest(request);
    int32_t map = -1;
    int32_t kind = request->m_completion ? request->m_completion(request, request->m_userData, &map) : 0;
    if (kind >= 60) RunAsyncEvent(kind, map);
    if (map >= 0) DS_DestroyMap(map);
    if (request->m_cleanup) request->m_cleanup(request);
    delete request;
}

void Progress(HTTP_REQ_CONTEXT* request) {
    int32_t map = DS_CreateMapFromPairs(0);
    DS_MapAddReal(map, "id", request->m_id);
    DS_MapAddReal(map, "status", 1);
    DS_MapAddString(map, "url", request->m_url ? request->m_url : "");
    DS_MapAddReal(map, "contentLength", request->m_contentLength);
    DS_MapAddReal(map, "sizeDownloaded", request->m_received);
    RunAsyncEvent(ASYNC_EVENT_HTTP, map);
    DS_DestroyMap(map);
}
} // namespace

Mutex& HttpMutex() {
    static Mutex* mutex = new Mutex("HttpMutex");
    return *mutex;
}

void* HTTP_REQ_CONTEXT::operator new(size_t size) {
    return MemNewBlock(size);
}
void HTTP_REQ_CONTEXT::operator delete(void* block) {
    MemFree(block);
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int32_t capacity, AsyncCompletionRoutine completion,
                                   AsyncCleanupRoutine cleanup, void* user, bool append) {
    MutexGuard http(HttpMutex());
    DsLockGuard ds;
    if (capacity > 0) {
        m_data = static_cast<uint8_t*>(MemAlloc((uint64_t)capacity, __FILE__, __LINE__, false));
        if (m_data) memset(m_data, 0xFF, (size_t)capacity);
        m_capacity = m_data ? capacity : 0;
    }
    if (append)
        LinkAtTail(this);
    else
        LinkAtHead(this);
    m_completion = completion;
    m_cleanup = cleanup;
    m_userData = user;
    if (url) {
        size_t n = strlen(url) + 1;
        m_url = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
        if (m_url) memcpy(m_url, url, n);
    }
    m_id = g_NextId++;
    m_madeInWalk = g_RunningWalk;
    m_responseHeaders = DS_CreateMapFromPairs(0);
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    MutexGuard http(HttpMutex());
    MemFree(m_data);
    MemFree(m_url);
    if (m_responseHeaders >= 0) DS_DestroyMap(m_responseHeaders);
}

void HTTP_REQ_CONTEXT::ParseResponseHeaders(const char* text) {
    if (!text) return;
    DsLockGuard ds;
    if (!DS_GetMap(m_responseHeaders)) {
        DebugConsole->Output("Unable to find ResponseHeaders map\n");
        return;
    }
    const char* p = text;
    while (*p) {
        size_t n = strcspn(p, "\r\n");
        std::string line(p, n);
        p += n;
        p += strspn(p, "\r\n");
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        RValue key, value;
        NewStringValue(&key, line.substr(0, colon).c_str());
        NewStringValue(&value, line.c_str() + colon + 2);
        DS_MapAddValue(m_responseHeaders, &key, &value); // adds only a name not there yet
        FreeValue(&key);
        FreeValue(&value);
    }
}

void AsyncRequest_PostWithBuffer(int32_t map, int32_t buffer, int32_t eventKind) {
    AsyncRequest_PostOwned(map, buffer, eventKind, -1, -1);
}

void AsyncRequest_PostOwned(int32_t map, int32_t buffer, int32_t eventKind, int32_t owner,
                            int32_t otherOwner) {
    auto* posted = new PostedResult{map, eventKind, buffer, {owner, otherOwner}};
    MutexGuard http(HttpMutex());
    if (owner >= 0 || otherOwner >= 0) ++g_Owned;
    auto* request = new HTTP_REQ_CONTEXT(nullptr, 0, &PostedCompletion, &PostedCleanup, posted, true);
    request->m_state = ASYNC_STATE_COMPLETE;
}

void AsyncRequests_DropPosted(int32_t eventKind, bool (*gone)(int32_t owner, void* user), void* user) {
    // The order results are posted in: the map's lock, then the list's.
    DsLockGuard ds;
    MutexGuard http(HttpMutex());
    for (HTTP_REQ_CONTEXT* r = g_Head; r && g_Owned > 0;) {
        HTTP_REQ_CONTEXT* next = r->m_next;
        auto* posted = static_cast<PostedResult*>(r->m_userData);
        // A result being delivered is no longer listed; its map (-1 once handed out) stays.
        if (r->m_completion == &PostedCompletion && posted->kind == eventKind && posted->map >= 0 &&
            ((posted->owners[0] >= 0 && gone(posted->owners[0], user)) ||
             (posted->owners[1] >= 0 && gone(posted->owners[1], user)))) {
            UnlinkRequest(r); // a walk in progress sees the removal and starts again from the head
            PostedCleanup(r);
            delete r;
        }
        r = next;
    }
}

void AsyncRequest_Call(AsyncCompletionRoutine routine, void* user) {
    MutexGuard http(HttpMutex());
    auto* request = new HTTP_REQ_CONTEXT(nullptr, 0, routine, nullptr, user, true);
    request->m_state = ASYNC_STATE_COMPLETE;
}

void AsyncRequest_Post(int32_t map, int32_t eventKind) {
    AsyncRequest_PostWithBuffer(map, -1, eventKind);
}

void AsyncRequests_Dispatch() {
    MutexGuard http(HttpMutex());
    DsLockGuard ds;
    if (g_RunningWalk != 0) return; // an event asked for a walk inside the walk
    g_RunningWalk = ++g_WalkSerial;
    struct WalkEnd {
        ~WalkEnd() { g_RunningWalk = 0; } // also when a script exception leaves an event
    } end;
    // `before` is the last record passed that stays listed: after a delivery the walk goes on
    // behind it. Records made meanwhile are appended (or put at the head) and skipped; only when
    // the events took out other records too does the walk start again from the head.
    HTTP_REQ_CONTEXT* before = nullptr;
    for (HTTP_REQ_CONTEXT* r = g_Head; r;) {
        if (!r->m_active || r->m_madeInWalk == g_RunningWalk) {
            before = r;
            r = r->m_next;
            continue;
        }
        if (r->m_perPass) r->m_perPass(r);
        if (r->m_state == ASYNC_STATE_RECEIVING) Progress(r);
        if (r->m_state == ASYNC_STATE_COMPLETE) {
            const uint64_t removals = g_Removals;
            Deliver(r);
            if (g_Removals != removals + 1) before = nullptr; // the events changed the list
            r = before ? before->m_next : g_Head;
            continue;
        }
        before = r;
        r = r->m_next;
    }
}

void AsyncRequests_Clear() {
    MutexGuard http(HttpMutex());
    for (HTTP_REQ_CONTEXT* r = g_Head; r; r = r->m_next)
        r->Abandon();
    while (HTTP_REQ_CONTEXT* r = g_Head) {
        UnlinkRequest(r);
        if (r->m_cleanup) r->m_cleanup(r);
        delete r;
    }
}

int32_t AsyncRequests_NextId() {
    MutexGuard http(HttpMutex());
    return g_NextId;
}

int32_t* AsyncRequests_NextIdAddress() {
    return &g_NextId;
}

int32_t AsyncRequests_Pending() {
    MutexGuard http(HttpMutex());
    return g_Count;
}

namespace {
void (*g_OtherDeliveries)() = nullptr;
// The asynchronous step: other areas' deliveries installed before this one run first.
void DeliverAll() {
    if (g_OtherDeliveries) g_OtherDeliveries();
    AsyncRequests_Dispatch();
}
} // namespace

void AsyncRequests_Install() {
    if (g_EventPhaseHooks.deliverAsync == &DeliverAll) return;
    g_OtherDeliveries = g_EventPhaseHooks.deliverAsync;
    g_EventPhaseHooks.deliverAsync = &DeliverAll;
}

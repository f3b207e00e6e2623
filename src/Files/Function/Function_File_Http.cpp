// The HTTP builtins: requests go to the transport (IO/HttpTransport.h) and come back as Async HTTP
// events (Other event 62) whose async_load map holds the request's id, address, result text (or
// file name, or buffer position), HTTP status, response-headers map and status: 0 when the
// response arrived whole and was not empty, -1 when the transfer failed (also after some bytes: a
// response cut short is not a result) or brought nothing.
#include "Files/Function/Function_File_Http.h"
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File_Builtin.h"
#include "Files/IO/HttpTransport.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"

namespace {
// The text of a map key or value as a header line holds it.
std::string EntryText(const RValue* v) {
    if (v->Kind() == KIND_STRING) {
        const char* t = ValueStringText(v);
        return t ? t : "";
    }
    RValue plain = *v;
    plain.kind = v->Kind();
    char* text = ValueToTextAlloc(&plain);
    std::string s = text ? text : "";
    MemFree(text);
    return s;
}

bool IsStringNamed(const DsMapEntry* e, const char* name) {
    return e->value.Kind() == KIND_STRING && strcasecmp(EntryText(&e->key).c_str(), name) == 0;
}

// RFC 7230 token characters: what a method and a header name may hold.
bool IsToken(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F || strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
    }
    return true;
}

bool StartsWithHttp(const char* url) {
    return url && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0);
}

// Every HTTP builtin tells a live wallpaper that it has no network, and then goes on as usual.
void WallpaperNotice(const char* builtin) {
    if (g_RunnerOptions.wallpaper) RaiseScriptError("Error :: %s invalid in a Live Wallpaper\n", builtin);
}

// A request builtin's opening: the live-wallpaper notice, error logging on, and the address check.
bool BeginRequest(const char* builtin, const char* url) {
    WallpaperNotice(builtin);
    HttpTransport_EnableErrorLog();
    return StartsWithHttp(url);
}

int32_t NewResultMap(HTTP_REQ_CONTEXT* r) {
    int32_t map = DS_CreateMapFromPairs(0);
    DS_MapAddReal(map, "id", r->m_id);
    DS_MapAddString(map, "url", r->m_url ? r->m_url : "");
    DS_MapAddReal(map, "http_status", r->m_httpStatus);
    DS_MapAddReal(map, "response_headers", r->m_responseHeaders);
    return map;
}

int32_t StatusOf(const HTTP_REQ_CONTEXT* r) {
    return r->m_received > 0 && !HttpTransport_Failed(r) ? 0 : -1;
}

int32_t StringCompletion(HTTP_REQ_CONTEXT* r, void*, int32_t* mapOut) {
    int32_t map = NewResultMap(r);
    std::string text(
        reinterpret_cast<const char*>(r->m_data ? r->m_data : reinterpret_cast<const uint8_t*>("")),
        r->m_data ? static_cast<size_t>(r->m_received) : 0);
    DS_MapAddString(map, "result", text.c_str());
    DS_MapAddReal(map, "status", StatusOf(r));
    *mapOut = map;
    return ASYNC_EVENT_HTTP;
}

// http_get_file: the user data is the resolved file name (runner memory).
int32_t FileCompletion(HTTP_REQ_CONTEXT* r, void* user, int32_t* mapOut) {
    const char* path = static_cast<const char*>(user);
    // The transport wrote the file as the bytes came and put it in place only after a whole
    // response: a failed transfer leaves an older copy as it was.
    const bool written = StatusOf(r) == 0 && HttpTransport_FileWritten(r);
    int32_t map = NewResultMap(r);
    DS_MapAddString(map, "result", path ? path : "");
    DS_MapAddReal(map, "status", written ? 0 : -1);
    *mapOut = map;
    return ASYNC_EVENT_HTTP;
}

void FreeUserText(HTTP_REQ_CONTEXT* r) {
    MemFree(r->m_userData);
}

// http_request into an empty buffer: the user data is the buffer index.
int32_t BufferCompletion(HTTP_REQ_CONTEXT* r, void* user, int32_t* mapOut) {
    const int32_t index = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
    int32_t position = 0;
    if (IBuffer* b = Buffer_Get(index)) {
        int32_t end = Buffer_CopyFromMemory(b, r->m_data, r->m_received, 0, r->m_received, b->m_position,
                                            true, b->m_kind == BUFFER_WRAP, false);
        if (end >= 0) b->m_position = end;
        position = b->m_position;
    }
    int32_t map = NewResultMap(r);
    DS_MapAddReal(map, "result", position);
    DS_MapAddReal(map, "contentLength", r->m_received);
    DS_MapAddReal(map, "sizeDownloaded", r->m_received);
    DS_MapAddReal(map, "status", StatusOf(r));
    Buffer_ReleaseRef(index);
    *mapOut = map;
    return ASYNC_EVENT_HTTP;
}

FILE_BUILTIN(F_HttpGet, 1) {
    const char* url = ArgString(args, 0);
    InitReal(&result, -1);
    if (!BeginRequest("http_get", url)) return;
    InitReal(&result, HttpGet(url, &StringCompletion, nullptr, nullptr));
}

FILE_BUILTIN(F_HttpGetFile, 2) {
    const char* url = ArgString(args, 0);
    const char* name = ArgString(args, 1);
    InitReal(&result, -1);
    if (!BeginRequest("http_get_file", url)) return;
    char path[1024];
    ResolveSavePath(path, sizeof path, name);
    if (path[0]) CreateDirectoryForFile(path);
    InitReal(&result, HttpGetFile(url, path, &FileCompletion, &FreeUserText, DuplicateString(path)));
}

FILE_BUILTIN(F_HttpPostString, 2) {
    const char* url = ArgString(args, 0);
    const char* body = ArgString(args, 1);
    InitReal(&result, -1);
    if (!BeginRequest("http_post_string", url)) return;
    InitReal(&result, HttpPost(url, body, &StringCompletion, nullptr, nullptr));
}

FILE_BUILTIN(F_HttpRequest, 4) {
    const char* url = ArgString(args, 0);
    const char* method = ArgString(args, 1);
    const int32_t headerMap = ArgInt32(args, 2);
    InitReal(&result, -1);
    if (!BeginRequest("http_request", url)) return;
    // What goes into the request line and the header block must not be able to start a line of
    // its own: a line break there would let a value smuggle headers or a whole second request.
    std::string refused;
    if (!IsToken(method ? method : "")) {
        refused = std::string("method \"") + (method ? method : "") + "\"";
    } else if (!HttpHeadersAreSafe(headerMap, &refused)) {
        refused = "header " + refused;
    }
    if (!refused.empty()) {
        DebugConsole->Output("http_request: %s is not allowed in a request; nothing was sent\n",
                             refused.c_str());
        return;
    }

    const uint8_t* body = nullptr;
    int32_t bodyLength = -1;
    int32_t bodySize = 0; // bytes the body actually holds
    AsyncCompletionRoutine completion = &StringCompletion;
    void* user = nullptr;
    std::string text;
    if (args[3].Kind() == KIND_STRING) {
        const char* t = ValueStringText(&args[3]);
        text = t ? t : "";
        body = reinterpret_cast<const uint8_t*>(text.data());
        bodySize = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    } else {
        int32_t index = ArgRefIndex(args, 3, REF_BUFFER, nullptr, true, true);
        if (IBuffer* b = Buffer_Get(index)) {
            if (b->m_usedSize != 0) {
                body = b->m_data;
                bodySize = b->m_usedSize;
                bodyLength = bodySize;
            } else {
                // The response goes into the buffer; it cannot be deleted until the event has run.
                b->m_refCount.fetch_add(1);
                completion = &BufferCompletion;
                user = reinterpret_cast<void*>(static_cast<intptr_t>(index));
            }
        }
    }
    bool cookies = false;
    char* headers = HttpHeadersFromDsMap(headerMap, &bodyLength, &cookies, body ? bodySize : 0);
    if (body && (bodyLength < 0 || bodyLength > bodySize)) bodyLength = bodySize;
    InitReal(&result,
             HttpRequest(url, method, headers, body, completion, nullptr, user, bodyLength, cookies));
    MemFree(headers);
}

FILE_BUILTIN(F_HttpGetRequestCrossOrigin, 0) {
    WallpaperNotice("http_get_request_crossorigin");
    SetStringValue(&result, "");
}

FILE_BUILTIN(F_HttpSetRequestCrossOrigin, 1) {
    WallpaperNotice("http_set_request_crossorigin");
}

const FileBuiltinRow kHttpBuiltins[] = {
    {"http_get", F_HttpGet, 1},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_post_string", F_HttpPostString, 2},
    {"http_request", F_HttpRequest, 4},
    {"http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0},
    {"http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1},
};
} // namespace

bool HttpHeadersAreSafe(int32_t map, std::string* refused) {
    DsLockGuard ds;
    const CDS_Map* m = g_DsMaps.Get(map);
    if (!m) return true;
    bool safe = true;
    m->ForEachEntry([&](DsMapEntry* e) {
        if (!safe) return;
        std::string name = EntryText(&e->key);
        std::string value = EntryText(&e->value);
        if (!IsToken(name) || value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            safe = false;
            *refused = "\"" + name + "\"";
        }
    });
    return safe;
}

char* HttpHeadersFromDsMap(int32_t map, int32_t* contentLength, bool* cookies, int32_t bodySize) {
    DsLockGuard ds;
    const CDS_Map* m = g_DsMaps.Get(map);
    if (!m) return DuplicateString("");
    m->ForEachEntry([&](DsMapEntry* e) {
        if (IsStringNamed(e, "Content-Length")) {
            long long n = strtoll(EntryText(&e->value).c_str(), nullptr, 10);
            if (n > INT32_MAX) n = INT32_MAX;
            if (n < INT32_MIN) n = INT32_MIN;
            if (*contentLength < 0 || *contentLength > n) *contentLength = static_cast<int32_t>(n);
        } else if (IsStringNamed(e, "Cookie")) {
            *cookies = true;
        }
    });
    // The header never announces more than the body holds: a longer length would make the
    // transport read past the body.
    if (bodySize >= 0 && (*contentLength < 0 || *contentLength > bodySize)) *contentLength = bodySize;
    std::string text;
    m->ForEachEntry([&](DsMapEntry* e) {
        text += EntryText(&e->key);
        text += ": ";
        text += IsStringNamed(e, "Content-Length") ? std::to_string(*contentLength) : EntryText(&e->value);
        text += "\r\n";
    });
    return DuplicateString(text.c_str());
}

void RegisterHttpFunctions() {
    RegisterFileBuiltinRows(kHttpBuiltins);
    AsyncRequests_Install(); // the results arrive through the asynchronous step
}

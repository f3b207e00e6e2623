// Fuzz target: a response's header block as a server may send it, read into a request record's
// headers map, and that map written back as the header text of a request (after the check that
// refuses names and values which would start lines of their own).
#include <string>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File_Http.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        MarkMainThread();
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    int32_t headers = -1;
    {
        MutexGuard http(HttpMutex());
        auto* record = new HTTP_REQ_CONTEXT("http://127.0.0.1/", 0, nullptr, nullptr, nullptr, false);
        record->ParseResponseHeaders(text.c_str());
        headers = record->m_responseHeaders;
    }
    std::string refused;
    if (HttpHeadersAreSafe(headers, &refused)) {
        int32_t length = -1;
        bool cookies = false;
        MemFree(HttpHeadersFromDsMap(headers, &length, &cookies, static_cast<int32_t>(size)));
    }
    AsyncRequests_Clear(); // deletes the record and its headers map
    DS_FreeAll();
    ScriptError_Reset();
    return 0;
}

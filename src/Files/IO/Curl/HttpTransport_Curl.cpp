// The HTTP transport on libcurl: one easy handle and one thread per transfer. The transfer thread
// owns the record's data block while it runs and publishes its progress through atomics; the main
// thread touches the block only after the thread has ended (or been joined by the record's end).
// Cookies that servers set live in one cookie store for the run, shared by every transfer that does
// not carry a cookie of the game's own.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/IO/HttpTransport.h"
#include "Platform/LazyLibrary.h"
#include "Platform/MemoryManager.h"

namespace {
std::atomic<int32_t> g_ConnectTimeoutMs{30000};
std::atomic<int32_t> g_IdleTimeoutMs{30000};
bool g_LogErrors = false;
// Under HttpMutex: transfers running, and records waiting for a thread, oldest first.
int32_t g_Running = 0;
class HttpTransferRecord;
std::deque<HttpTransferRecord*> g_Waiting;

// Bytes a response may have: held in memory (a text or a buffer) at most kMaxMemoryBody, written to a
// file at most what the record's 32-bit count can say. A longer response fails.
constexpr int64_t kMaxMemoryBody = HTTP_MAX_MEMORY_BODY;
constexpr int64_t kMaxFileBody = INT32_MAX - 1;
// An announced length grows the block at once only up to this; beyond it the block grows as the
// bytes arrive. The grown block is zeroed, so whatever is reserved is resident: eight servers that
// each announce 60 MB and send nothing must not cost the game half a gigabyte.
constexpr int64_t kMaxPreallocate = 1ll << 20;

// libcurl, opened with the first transfer (see Platform/LazyLibrary.h). The members drop the curl_
// prefix: curl.h defines curl_easy_setopt and curl_easy_getinfo as type-checking macros.
// clang-format off
#define KILN_CURL_FUNCTIONS(X) \
    X(global_init) \
    X(easy_init) \
    X(easy_setopt) \
    X(easy_perform) \
    X(easy_getinfo) \
    X(easy_strerror) \
    X(easy_cleanup) \
    X(slist_append) \
    X(slist_free_all) \
    X(share_init) \
    X(share_setopt)
// clang-format on
struct CurlLibrary {
#define KILN_CURL_POINTER(FN) decltype(&::curl_##FN) FN = nullptr;
    KILN_CURL_FUNCTIONS(KILN_CURL_POINTER)
#undef KILN_CURL_POINTER
};
std::string g_CurlMissing; // why the library did not load
CURLSH* g_CookieStore = nullptr;

// The share's locks: transfers on several threads read and write the one cookie store.
std::mutex g_ShareLocks[CURL_LOCK_DATA_LAST];
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    g_ShareLocks[data < CURL_LOCK_DATA_LAST ? data : 0].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void*) {
    g_ShareLocks[data < CURL_LOCK_DATA_LAST ? data : 0].unlock();
}

// The library, loaded and initialised once (on the main thread, before any transfer thread starts), or
// null with the reason in g_CurlMissing.
const CurlLibrary* GlobalInit() {
    static const CurlLibrary* s_curl = []() -> const CurlLibrary* {
        static CurlLibrary lib;
        constexpr const char* kName = "libcurl.so.4";
        void* h = lazy_library::Open(kName, g_CurlMissing);
        if (!h) return nullptr;
#define KILN_CURL_RESOLVE(FN)                                                                                \
    if (!lazy_library::Resolve(h, kName, "curl_" #FN, lib.FN, g_CurlMissing)) return nullptr;
        KILN_CURL_FUNCTIONS(KILN_CURL_RESOLVE)
#undef KILN_CURL_RESOLVE
        lib.global_init(CURL_GLOBAL_DEFAULT);
        g_CookieStore = lib.share_init();
        if (g_CookieStore) {
            lib.share_setopt(g_CookieStore, CURLSHOPT_LOCKFUNC, &LockShare);
            lib.share_setopt(g_CookieStore, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
            lib.share_setopt(g_CookieStore, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        }
        return &lib;
    }();
    return s_curl;
}

class HttpTransferRecord : public HTTP_REQ_CONTEXT {
  public:
    HttpTransferRecord(const char* url, AsyncCompletionRoutine completion, AsyncCleanupRoutine cleanup,
                       void* user, const char* method, int32_t waitingState)
        : HTTP_REQ_CONTEXT(url, 0, completion, cleanup, user, false), m_method(method),
          m_waitingState(waitingState) {
        m_perPass = &PerPass;
    }

    ~HttpTransferRecord() override {
        MutexGuard http(HttpMutex());
        for (auto it = g_Waiting.begin(); it != g_Waiting.end(); ++it) {
            if (*it == this) {
                g_Waiting.erase(it);
                break;
            }
        }
        if (m_thread.joinable()) {
            m_abort.store(true);
            m_thread.join();
            if (!m_finishedHere) --g_Running;
        }
    }

    void Abandon() override { m_abort.store(true); }

    // Under HttpMutex: starts the transfer now or queues it.
    void StartOrQueue() {
        if (g_Running < HTTP_MAX_TRANSFERS) {
            Start();
        } else {
            m_state = m_waitingState;
            g_Waiting.push_back(this);
        }
    }

    std::string m_method;
    std::string m_headers; // "Name: value\r\n" lines
    std::vector<uint8_t> m_body;
    bool m_hasBody = false;
    bool m_formPost = false;
    bool m_noCookies = false;
    std::string m_filePath; // the body goes to this file (HttpGetFile)

    // Main thread, once the record is complete.
    bool Failed() const { return m_failed; }
    bool FileWritten() const { return m_fileWritten; }

  private:
    // The data block is made only now: a game may queue thousands of requests, and those waiting
    // for a thread must not each hold one.
    void Start() {
        if (m_filePath.empty()) Reserve(HTTP_DATA_CAPACITY);
        ++g_Running;
        m_state = ASYNC_STATE_STARTED;
        m_thread = std::thread([this] { Transfer(); });
    }

    // Every dispatcher pass: waiting records start when a thread is free; running ones show their
    // progress; an ended transfer completes the record.
    static void PerPass(HTTP_REQ_CONTEXT* request) {
        auto* r = static_cast<HttpTransferRecord*>(request);
        if (!r->m_thread.joinable() || r->m_finishedHere) return;
        if (!r->m_done.load(std::memory_order_acquire)) {
            if (r->m_live.state.load() == ASYNC_STATE_RECEIVING) {
                r->m_state = ASYNC_STATE_RECEIVING;
                r->m_received = r->m_live.received.load();
                r->m_contentLength = r->m_live.contentLength.load();
            }
            return;
        }
        r->m_thread.join();
        r->m_finishedHere = true;
        r->m_received = r->m_live.received.load();
        r->m_contentLength = r->m_live.contentLength.load();
        r->m_httpStatus = r->m_statusCode;
        r->ParseResponseHeaders(r->m_headerBlock.c_str());
        r->m_state = ASYNC_STATE_COMPLETE;
        if (g_LogErrors && !r->m_error.empty()) DebugConsole->Output("HttpError:%s\n", r->m_error.c_str());
        --g_Running;
        while (g_Running < HTTP_MAX_TRANSFERS && !g_Waiting.empty()) {
            HttpTransferRecord* next = g_Waiting.front();
            g_Waiting.pop_front();
            next->Start();
        }
    }

    // ---- The transfer thread --------------------------------------------------------------------

    bool Reserve(int64_t size) {
        if (size <= m_capacity) return true;
        if (size > kMaxMemoryBody) return false;
        void* grown = MemRealloc(m_data, static_cast<uint64_t>(size), __FILE__, __LINE__);
        if (!grown) return false;
        m_data = static_cast<uint8_t*>(grown);
        m_capacity = static_cast<int32_t>(size);
        return true;
    }

    static size_t OnBody(char* bytes, size_t size, size_t count, void* user) {
        auto* r = static_cast<HttpTransferRecord*>(user);
        const int64_t n = static_cast<int64_t>(size * count);
        const int64_t have = r->m_live.received.load();
        if (r->m_announcedTooLong || have + n > (r->m_file ? kMaxFileBody : kMaxMemoryBody)) {
            r->m_tooLong = true;
            return 0; // ends the transfer as a failure
        }
        if (r->m_file) {
            if (fwrite(bytes, 1, static_cast<size_t>(n), r->m_file) != static_cast<size_t>(n)) return 0;
        } else {
            if (have + n > r->m_capacity) {
                const int64_t grown = std::max<int64_t>(have + n, r->m_capacity + r->m_capacity / 2);
                if (!r->Reserve(std::min<int64_t>(grown, kMaxMemoryBody)) && !r->Reserve(have + n)) return 0;
            }
            memcpy(r->m_data + have, bytes, static_cast<size_t>(n));
        }
        r->m_live.received.store(static_cast<int32_t>(have + n));
        r->m_live.state.store(ASYNC_STATE_RECEIVING);
        return static_cast<size_t>(n);
    }

    static size_t OnHeader(char* bytes, size_t size, size_t count, void* user) {
        auto* r = static_cast<HttpTransferRecord*>(user);
        const size_t n = size * count;
        std::string line(bytes, n);
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new response (after a redirect or an interim 100): only the last one's headers count.
            r->m_headerBlock.clear();
            r->m_live.contentLength.store(-1);
            r->m_announcedTooLong = false;
            // "HTTP/1.1 100 Continue", "HTTP/2 103 ...": an informational status, more follows.
            const size_t space = line.find(' ');
            r->m_interim = space != std::string::npos && space + 1 < line.size() && line[space + 1] == '1';
        } else if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
            errno = 0;
            long long length = strtoll(line.c_str() + 15, nullptr, 10);
            // A length past what the response may hold fails the transfer at its first byte: sent
            // whole it would fail at the cap, sent short it is cut. curl reads a length past 2^63 - 1
            // as no length at all, and would take the bytes up to the end of the stream as a whole
            // response.
            if (errno == ERANGE || length > (r->m_file ? kMaxFileBody : kMaxMemoryBody))
                r->m_announcedTooLong = true;
            if (length >= 0 && length <= kMaxFileBody) {
                r->m_live.contentLength.store(static_cast<int32_t>(length));
                if (!r->m_file) r->Reserve(std::min<int64_t>(length + 1, kMaxPreallocate));
            }
        } else if (line == "\r\n" || line == "\n") {
            if (!r->m_interim) r->m_live.state.store(ASYNC_STATE_RECEIVING);
        }
        r->m_headerBlock += line;
        return n;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* r = static_cast<HttpTransferRecord*>(user);
        if (r->m_abort.load()) return 1;
        const auto now = std::chrono::steady_clock::now();
        const curl_off_t moved = downloaded + uploaded;
        if (moved != r->m_lastMoved) {
            r->m_lastMoved = moved;
            r->m_lastProgress = now;
            return 0;
        }
        const auto idle =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - r->m_lastProgress).count();
        return idle > g_IdleTimeoutMs.load() ? 1 : 0;
    }

    // Ends the transfer thread's work as a failure with the reason.
    void Fail(const std::string& why) {
        m_error = why;
        m_failed = true;
        m_done.store(true, std::memory_order_release);
    }

    // A file download goes to a new file beside the target, which replaces the target only after
    // the whole response arrived: a failed transfer leaves an older copy as it was.
    bool OpenPartFile() {
        m_partPath = m_filePath + ".partXXXXXX";
        int fd = mkstemp(m_partPath.data());
        if (fd >= 0) fchmod(fd, 0644);
        m_file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!m_file && fd >= 0) close(fd);
        if (!m_file) m_partPath.clear();
        return m_file != nullptr;
    }
    void ClosePartFile(bool keep) {
        bool ok = fflush(m_file) == 0 && fsync(fileno(m_file)) == 0;
        ok = fclose(m_file) == 0 && ok;
        m_file = nullptr;
        m_fileWritten = keep && ok && rename(m_partPath.c_str(), m_filePath.c_str()) == 0;
        if (!m_fileWritten) unlink(m_partPath.c_str());
    }

    void Transfer() {
        const CurlLibrary* curl_lib = GlobalInit();
        if (!curl_lib) return Fail("HTTP is not available: " + g_CurlMissing + "\n");
        if (!m_filePath.empty() && !OpenPartFile())
            return Fail("cannot write " + m_filePath + ": " + strerror(errno) + "\n");
        CURL* curl = curl_lib->easy_init();
        if (!curl) {
            if (m_file) ClosePartFile(false);
            return Fail("curl_easy_init: out of memory\n");
        }
        char errorText[CURL_ERROR_SIZE] = {};
        curl_slist* headers = nullptr;
        std::string lines = m_headers;
        if (m_formPost) lines += "Content-Type: application/x-www-form-urlencoded\r\n";
        lines += "Expect:\r\n"; // no 100-continue round trip before a body
        for (size_t start = 0; start < lines.size();) {
            size_t end = lines.find("\r\n", start);
            if (end == std::string::npos) end = lines.size();
            if (end > start)
                headers = curl_lib->slist_append(headers, lines.substr(start, end - start).c_str());
            start = end + 2;
        }
        curl_lib->easy_setopt(curl, CURLOPT_URL, m_url ? m_url : "");
        curl_lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_lib->easy_setopt(curl, CURLOPT_USERAGENT, "Kilnworks HTTP");
        curl_lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(g_ConnectTimeoutMs.load()));
        curl_lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        curl_lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_lib->easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_lib->easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_lib->easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_lib->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_lib->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_lib->easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        // A request that carries a cookie of the game's own neither sends nor keeps the store's.
        if (g_CookieStore && !m_noCookies) {
            curl_lib->easy_setopt(curl, CURLOPT_SHARE, g_CookieStore);
            curl_lib->easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // the cookie engine, in memory only
        }
        // curl sends GET without a body and POST with one; any other pairing names its method.
        if (!((m_method == "GET" && !m_hasBody) || (m_method == "POST" && m_hasBody)))
            curl_lib->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m_method.c_str());
        if (m_method == "HEAD") curl_lib->easy_setopt(curl, CURLOPT_NOBODY, 1L);
        if (m_hasBody) {
            curl_lib->easy_setopt(curl, CURLOPT_POSTFIELDS,
                                  m_body.empty() ? "" : reinterpret_cast<const char*>(m_body.data()));
            curl_lib->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        }
        m_lastProgress = std::chrono::steady_clock::now();
        m_live.state.store(ASYNC_STATE_REQUEST_SENT);
        CURLcode result = curl_lib->easy_perform(curl);
        long status = 0;
        if (curl_lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
        m_statusCode = static_cast<int32_t>(status);
        if (result != CURLE_OK) {
            // A response cut short, refused or too long is a failure even when some bytes came.
            m_failed = true;
            if (m_tooLong)
                m_error = "the response is longer than " +
                          std::to_string((m_file ? kMaxFileBody : kMaxMemoryBody) >> 20) + " MiB\n";
            else
                m_error = std::string("curl_easy_perform: ") +
                          (errorText[0] ? errorText : curl_lib->easy_strerror(result)) + "\n";
        }
        if (m_file) {
            ClosePartFile(!m_failed && m_live.received.load() > 0);
            if (!m_failed && m_live.received.load() > 0 && !m_fileWritten)
                m_error = "cannot write " + m_filePath + "\n";
        }
        curl_lib->slist_free_all(headers);
        curl_lib->easy_cleanup(curl);
        m_done.store(true, std::memory_order_release);
    }

    struct Live {
        std::atomic<int32_t> state{ASYNC_STATE_STARTED};
        std::atomic<int32_t> received{0};
        std::atomic<int32_t> contentLength{-1};
    } m_live;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_abort{false};
    bool m_finishedHere = false; // the main thread has taken the results
    int32_t m_waitingState;
    // Transfer thread only until m_done:
    std::string m_headerBlock;
    std::string m_error;
    int32_t m_statusCode = 0;
    bool m_interim = false;
    bool m_failed = false;
    bool m_tooLong = false;
    bool m_announcedTooLong = false; // the current response's Content-Length is past the cap
    bool m_fileWritten = false;
    FILE* m_file = nullptr;
    std::string m_partPath;
    curl_off_t m_lastMoved = -1;
    std::chrono::steady_clock::time_point m_lastProgress;
};

HttpTransferRecord* MakeRecord(const char* url, AsyncCompletionRoutine completion,
                               AsyncCleanupRoutine cleanup, void* user, const char* method,
                               int32_t waitingState) {
    GlobalInit();
    return new HttpTransferRecord(url, completion, cleanup, user, method, waitingState);
}
} // namespace

int32_t HttpGet(const char* url, AsyncCompletionRoutine completion, AsyncCleanupRoutine cleanup, void* user) {
    MutexGuard http(HttpMutex());
    HttpTransferRecord* r = MakeRecord(url, completion, cleanup, user, "GET", ASYNC_STATE_WAITING_GET);
    r->StartOrQueue();
    return r->m_id;
}

int32_t HttpGetFile(const char* url, const char* path, AsyncCompletionRoutine completion,
                    AsyncCleanupRoutine cleanup, void* user) {
    MutexGuard http(HttpMutex());
    HttpTransferRecord* r = MakeRecord(url, completion, cleanup, user, "GET", ASYNC_STATE_WAITING_GET);
    r->m_filePath = path ? path : "";
    r->StartOrQueue();
    return r->m_id;
}

int32_t HttpPost(const char* url, const char* body, AsyncCompletionRoutine completion,
                 AsyncCleanupRoutine cleanup, void* user) {
    MutexGuard http(HttpMutex());
    HttpTransferRecord* r = MakeRecord(url, completion, cleanup, user, "POST", ASYNC_STATE_WAITING_POST);
    const char* text = body ? body : "";
    r->m_body.assign(text, text + strlen(text));
    r->m_hasBody = true;
    r->m_formPost = true;
    r->StartOrQueue();
    return r->m_id;
}

int32_t HttpRequest(const char* url, const char* method, const char* headers, const uint8_t* body,
                    AsyncCompletionRoutine completion, AsyncCleanupRoutine cleanup, void* user,
                    int32_t bodyLength, bool cookies) {
    MutexGuard http(HttpMutex());
    HttpTransferRecord* r = MakeRecord(url, completion, cleanup, user, method && *method ? method : "GET",
                                       ASYNC_STATE_WAITING_FULL);
    r->m_headers = headers ? headers : "";
    r->m_noCookies = cookies;
    if (body && bodyLength >= 0) {
        r->m_body.assign(body, body + bodyLength);
        r->m_hasBody = true;
    } else if (r->m_method == "POST" || r->m_method == "PUT" || r->m_method == "PATCH") {
        r->m_hasBody = true; // an empty body, announced as such
    }
    r->StartOrQueue();
    return r->m_id;
}

bool HttpTransport_Failed(const HTTP_REQ_CONTEXT* record) {
    auto* r = dynamic_cast<const HttpTransferRecord*>(record);
    return r && r->Failed();
}

bool HttpTransport_FileWritten(const HTTP_REQ_CONTEXT* record) {
    auto* r = dynamic_cast<const HttpTransferRecord*>(record);
    return r && r->FileWritten();
}

void HttpTransport_EnableErrorLog() {
    g_LogErrors = true;
}

void HttpTransport_SetTimeouts(int32_t connectMs, int32_t idleMs) {
    g_ConnectTimeoutMs.store(connectMs > 0 ? connectMs : 1);
    g_IdleTimeoutMs.store(idleMs > 0 ? idleMs : 1);
}

int32_t HttpTransport_Running() {
    MutexGuard http(HttpMutex());
    return g_Running;
}

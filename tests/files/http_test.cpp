// HTTP builtins against a server of the test's own on 127.0.0.1: results, statuses and headers,
// what requests send, the response stored into a buffer, progress events, redirects, timeouts,
// the limit of eight transfers at once, and header lines that would inject more lines.
#include <dirent.h>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/IO/HttpTransport.h"
#include "Platform/MemoryManager.h"
#include "files/files_support.h"
#include "files/http_server.h"

using namespace files_test;

namespace {

// What one HTTP event's async_load map held.
struct HttpEvent {
    // Observe sorts entries by the kind of their value: strings go here, the rest into number.
    // Asking for a key under the wrong kind gives the missing-key answer.
    std::map<std::string, std::string> text;
    std::map<std::string, double> number;
    // Copied from the nested map that response_headers names; empty when the event carried none.
    std::map<std::string, std::string> headers;
    // A missing key reads as -99, which no test expects, so a comparison with 0, -1 or 200 fails
    // instead of passing by accident.
    double Num(const char* key) const { return number.count(key) ? number.at(key) : -99; }
    std::string Text(const char* key) const { return text.count(key) ? text.at(key) : "<none>"; }
};

// Points at the running fixture's events. While it is null, Observe drops what it is given.
std::vector<HttpEvent>* g_Events = nullptr;

// Copies a map into plain containers, so that checks made later do not depend on the map still
// existing. With a null number, entries that are not strings are skipped, as for response headers.
void ReadMap(int32_t index, std::map<std::string, std::string>* text, std::map<std::string, double>* number) {
    CDS_Map* m = DS_GetMap(index);
    if (!m) return;
    m->ForEachEntry([&](DsMapEntry* e) {
        std::string key = ValueStringText(&e->key) ? ValueStringText(&e->key) : "";
        if (e->value.Kind() == KIND_STRING)
            (*text)[key] = ValueStringText(&e->value) ? ValueStringText(&e->value) : "";
        else if (number)
            (*number)[key] = NumericValue(&e->value);
    });
}

// Installed by the fixture as the global observer, so it sees events of other kinds too and lets
// only HTTP ones through.
void Observe(int32_t kind, int32_t map) {
    if (!g_Events || kind != ASYNC_EVENT_HTTP) return;
    HttpEvent e;
    ReadMap(map, &e.text, &e.number);
    // The value is the index of another map. The count comes first because operator[] would insert
    // a 0 for a missing key, and map 0 would be read as the headers.
    if (e.number.count("response_headers"))
        ReadMap(static_cast<int32_t>(e.number["response_headers"]), &e.headers, nullptr);
    g_Events->push_back(e);
}

// Gives each test its own server and a list of the HTTP events delivered so far. A test starts
// requests with Get, Request or Call, which answer at once with an id, then waits in Finals, which
// runs the asynchronous step and so fills events through Observe.
class Http : public FilesTest {
  protected:
    Http() {
        g_Events = &events;
        g_AsyncEventObserver = &Observe;
    }
    ~Http() override {
        // Comes before the join below, so that no transfer is left waiting on an answer the server
        // is still holding back.
        server.Release();
        AsyncRequests_Clear(); // joins transfers still running
        g_AsyncEventObserver = nullptr;
        g_Events = nullptr;
        // The timeouts are global and one test shortens them; without this, the tests after it in
        // the same process would inherit its values.
        HttpTransport_SetTimeouts(30000, 30000);
    }
    // Runs the asynchronous step until `count` final events (status other than 1) arrived.
    std::vector<HttpEvent> Finals(size_t count, int timeoutMs = 15000) {
        // A monotonic clock, so a change of the system time neither cuts the wait short nor
        // stretches it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<HttpEvent> finals;
        while (std::chrono::steady_clock::now() < deadline) {
            AsyncRequests_Dispatch();
            // Counted afresh each round, because events keeps everything since it was last
            // cleared. A test with several phases clears it between them; otherwise Finals(1)
            // would be satisfied at once by the previous phase's event.
            finals.clear();
            for (const HttpEvent& e : events)
                if (e.Num("status") != 1) finals.push_back(e);
            if (finals.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The loop also stops on a surplus, so both too few events at the deadline and too many
        // fail here. The check is not fatal: whatever arrived is still returned.
        EXPECT_EQ(finals.size(), count);
        return finals;
    }
    // Answers the request's id without waiting for the transfer.
    double Get(const std::string& path) { return NumOf(Call("http_get", {S(server.Url(path))})); }
    // Builds a header map for Request and answers its index; DS_DestroyMap gives it back.
    int32_t HeaderMap(std::initializer_list<std::pair<const char*, const char*>> entries) {
        int32_t map = DS_CreateMapFromPairs(0);
        for (const auto& [k, v] : entries)
            DS_MapAddString(map, k, v);
        return map;
    }
    // A headers index of -1 means no header map. The body is a string or a buffer reference, and a
    // refused request answers -1.
    double Request(const std::string& path, const char* method, int32_t headers, const RValue& body) {
        return NumOf(Call("http_request", {S(server.Url(path)), S(method), keep(Num(headers)), body}));
    }

    // New for each test, so its counters (Held, Requests, MaxConcurrent) start at 0 and need no
    // reset.
    LocalHttpServer server;
    // Both progress and final events, in the order they were delivered.
    std::vector<HttpEvent> events;
};

// Three requests are under way together, so the ids returned at the start, not the order of
// arrival, tie each event to its request.
TEST_F(Http, GetDeliversBodyStatusAndIds) {
    const double first = Get("/text/ok");
    const double second = Get("/empty");
    const double third = Get("/status/404");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    std::vector<HttpEvent> got = Finals(3);
    std::map<double, HttpEvent> byId;
    for (const HttpEvent& e : got)
        byId[e.Num("id")] = e;
    // Fatal, because the lookups below use operator[], which would quietly make an empty event for
    // a missing id.
    ASSERT_EQ(byId.size(), 3u);
    EXPECT_EQ(byId[first].Text("result"), "ok");
    EXPECT_EQ(byId[first].Num("status"), 0);
    EXPECT_EQ(byId[first].Num("http_status"), 200);
    EXPECT_EQ(byId[first].Text("url"), server.Url("/text/ok"));
    EXPECT_EQ(byId[first].headers["Content-Length"], "2");
    EXPECT_EQ(byId[second].Text("result"), "");
    // The two statuses are independent: /empty is an HTTP 200 yet ends with status -1, while the
    // 404 below brings a body and ends with status 0.
    EXPECT_EQ(byId[second].Num("status"), -1) << "no byte arrived";
    EXPECT_EQ(byId[third].Num("http_status"), 404);
    EXPECT_EQ(byId[third].Text("result"), "status");
    EXPECT_EQ(byId[third].Num("status"), 0);

    // Only http:// and https://, spelt exactly so.
    for (const char* url : {"ftp://127.0.0.1/x", "HTTP://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1/x"})
        EXPECT_EQ(NumOf(Call("http_get", {S(url)})), -1) << url;
    EXPECT_EQ(NumOf(Call("http_post_string", {S("gopher://x"), S("b")})), -1);
    // One more step gives an event from the five refused calls a chance to show. The list was not
    // cleared, so the three finals from above are the whole expected count.
    AsyncRequests_Dispatch();
    size_t finals = 0;
    for (const HttpEvent& e : events)
        finals += e.Num("status") != 1;
    EXPECT_EQ(finals, 3u) << "refused addresses bring no event";
    EXPECT_EQ(TextOf(keep(Call("http_get_request_crossorigin"))), "");
}

// The /echo path answers with the request exactly as the server received it, so the result text
// holds the request line, the headers, a blank line and the body.
TEST_F(Http, PostsAndRequestsSendWhatTheyAreGiven) {
    Call("http_post_string", {S(server.Url("/echo")), S("a=1&b=2")});
    std::string sent = Finals(1)[0].Text("result");
    EXPECT_EQ(sent.compare(0, 11, "POST /echo "), 0) << sent;
    EXPECT_NE(sent.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("User-Agent: Kilnworks HTTP\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 7), "a=1&b=2");

    // A 100-byte buffer with a lower-case content-length of 40: 40 bytes go, and so does the line.
    events.clear();
    int32_t body = Buffer_Create(100, BUFFER_FIXED, 1);
    std::string bytes(100, 'b');
    // A repeating alphabet makes a shifted or wrongly cut body visible: byte 0 is 'A', and byte
    // 39, the last one sent, is 'N' (39 % 26 = 13).
    for (int i = 0; i < 100; ++i)
        bytes[i] = static_cast<char>('A' + i % 26);
    Buffer_WriteBytes(body, reinterpret_cast<const uint8_t*>(bytes.data()), 100);
    int32_t headers = HeaderMap({{"content-length", "40"}, {"X-Game", "worms"}});
    Request("/echo", "PUT", headers, keep(Ref(REF_BUFFER, body)));
    sent = Finals(1)[0].Text("result");
    EXPECT_EQ(sent.compare(0, 10, "PUT /echo "), 0) << sent;
    EXPECT_NE(sent.find("content-length: 40\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("X-Game: worms\r\n"), std::string::npos) << sent;
    // The body starts four bytes after the start of the blank line's "\r\n\r\n".
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), bytes.substr(0, 40));

    // A string body never announces more than it holds.
    events.clear();
    // Sent as given, 4000 would leave the server waiting for 3995 bytes that never come, since it
    // reads the announced length before it answers. The line that goes out says 5.
    int32_t tooLong = HeaderMap({{"Content-Length", "4000"}});
    Request("/echo", "POST", tooLong, S("short"));
    sent = Finals(1)[0].Text("result");
    EXPECT_NE(sent.find("Content-Length: 5\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 5), "short");

    // GET with no header map and a string body; a redirect is followed.
    events.clear();
    Request("/redirect", "GET", -1, S(""));
    HttpEvent moved = Finals(1)[0];
    // The 302 brings no final event of its own: the one event carries the body and status of the
    // address it led to.
    EXPECT_EQ(moved.Text("result"), "moved");
    EXPECT_EQ(moved.Num("http_status"), 200);
    DS_DestroyMap(headers);
    DS_DestroyMap(tooLong);
}

// A refusal has four signs: the call answers -1, no connection reaches the server, no event is
// delivered, and a debug line gives the reason.
TEST_F(Http, HeaderLinesThatWouldInjectMoreLinesAreRefused) {
    // The server counts a connection before reading from it, so even one that sent nothing would
    // raise this number.
    const int before = server.Requests();
    struct Case {
        const char* method;
        std::initializer_list<std::pair<const char*, const char*>> headers;
    };
    // The first case pairs a good header with a bad one: a single bad line refuses the whole
    // request and is not merely left out. The others put line breaks, spaces or a colon into names
    // and methods, or leave the name empty.
    const Case cases[] = {
        {"GET", {{"X-Ok", "fine"}, {"X-Bad", "v\r\nInjected: yes"}}},
        {"GET", {{"X-Bad", "line\nfeed"}}},
        {"GET", {{"X-Bad\r\nInjected", "v"}}},
        {"GET", {{"Two Words", "v"}}},
        {"GET", {{"Host: evil.example", "v"}}},
        {"GET", {{"", "v"}}},
        {"GET /other HTTP/1.1\r\nX:", {}},
        {"PO ST", {}},
    };
    for (const Case& c : cases) {
        int32_t map = HeaderMap(c.headers);
        EXPECT_EQ(Request("/echo", c.method, map, S("")), -1) << c.method;
        DS_DestroyMap(map);
    }
    AsyncRequests_Dispatch();
    // Time for a transfer started by mistake to reach the server before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Requests(), before) << "nothing was sent";
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(console.Debug().find("is not allowed in a request; nothing was sent") != std::string::npos)
        << console.Debug();
}

// The buffer is both the empty request body and the place the response goes. The request holds a
// reference to it from the call until the event, and during that time buffer_delete must leave it
// alone.
TEST_F(Http, AnEmptyBufferReceivesTheResponseAndStaysUntilTheEvent) {
    int32_t buffer = Buffer_Create(0, BUFFER_GROW, 1);
    Buffer_Get(buffer)->m_position = 0;
    int32_t none = HeaderMap({});
    Request("/big/300000", "GET", none, keep(Ref(REF_BUFFER, buffer)));
    Call("buffer_delete", {keep(Ref(REF_BUFFER, buffer))});
    ASSERT_NE(Buffer_Get(buffer), nullptr) << "refused while the request holds it";
    HttpEvent e = Finals(1)[0];
    // With a buffer the result is the number of bytes stored, not the text.
    EXPECT_EQ(e.Num("result"), 300000);
    EXPECT_EQ(e.Num("contentLength"), 300000);
    EXPECT_EQ(e.Num("sizeDownloaded"), 300000);
    EXPECT_EQ(e.Num("status"), 0);
    IBuffer* b = Buffer_Get(buffer);
    // Fatal, because the next check reads the data up to byte 300000.
    ASSERT_GE(b->m_usedSize, 300000);
    // The body repeats ten digits and 299990 is a multiple of ten, so the last ten bytes are one
    // full run; a lost or shifted byte would break it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_data) + 299990, 10), "0123456789");
    // The request has let go of its reference, which is what allows the second delete to succeed.
    EXPECT_EQ(b->m_refCount.load(), 0);
    errors.messages.clear();
    Call("buffer_delete", {keep(Ref(REF_BUFFER, buffer))});
    EXPECT_EQ(Buffer_Get(buffer), nullptr);
    DS_DestroyMap(none);
}

TEST_F(Http, LongTransfersReportProgressAndFilesAreWrittenWhole) {
    // The server sends 1000 of the 2000 body bytes, pauses for 300 ms and sends the rest. Finals
    // steps every few milliseconds, so it runs many times during the pause.
    Get("/slow");
    HttpEvent done = Finals(1)[0];
    EXPECT_EQ(done.Text("result"), std::string(2000, 's'));
    bool partway = false;
    for (const HttpEvent& e : events) {
        if (e.Num("status") != 1) continue;
        EXPECT_EQ(e.Num("contentLength"), 2000);
        EXPECT_GT(e.Num("sizeDownloaded"), 0);
        EXPECT_LE(e.Num("sizeDownloaded"), 2000);
        EXPECT_EQ(e.Num("id"), done.Num("id"));
        // One event below 2000 is enough: a progress event may also report the full size before
        // the final one comes.
        partway = partway || e.Num("sizeDownloaded") < 2000;
    }
    EXPECT_TRUE(partway) << "a progress event while the body was arriving";

    events.clear();
    WriteBytes(areas.save + "/dl/keep.txt", "older copy");
    Call("http_get_file", {S(server.Url("/text/fresh")), S("dl/new.txt")});
    Call("http_get_file", {S(server.Url("/empty")), S("dl/keep.txt")});
    std::vector<HttpEvent> got = Finals(2);
    for (const HttpEvent& e : got) {
        // The two downloads may finish in either order, so the address tells them apart.
        const bool fresh = e.Text("url").find("fresh") != std::string::npos;
        // The result is the full path inside the save area, for the failed download as well.
        EXPECT_EQ(e.Text("result"), areas.save + (fresh ? "/dl/new.txt" : "/dl/keep.txt"));
        EXPECT_EQ(e.Num("status"), fresh ? 0 : -1);
    }
    EXPECT_EQ(ReadBytes(areas.save + "/dl/new.txt"), "fresh");
    EXPECT_EQ(ReadBytes(areas.save + "/dl/keep.txt"), "older copy")
        << "a transfer without bytes replaces nothing";
}

TEST_F(Http, EightTransfersRunAtOnceAndSilentServersTimeOut) {
    std::vector<double> ids;
    // Two more than may run at once, so two have to wait for a place.
    for (int i = 0; i < 10; ++i)
        ids.push_back(Get("/hold"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.Held() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Seeing eight does not yet prove a limit. The pause and one more step give a ninth transfer
    // time to start before the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    AsyncRequests_Dispatch();
    EXPECT_EQ(server.Held(), 8);
    EXPECT_EQ(HttpTransport_Running(), 8);
    server.Release();
    std::vector<HttpEvent> got = Finals(10);
    // The peak over the whole run: the two waiting requests were answered without ever making nine
    // at once.
    EXPECT_EQ(server.MaxConcurrent(), 8);
    for (const HttpEvent& e : got)
        EXPECT_EQ(e.Text("result"), "held");

    events.clear();
    // The server stays silent for 20 seconds, so an end within five comes from these shortened
    // timeouts and not from the server closing.
    HttpTransport_SetTimeouts(2000, 300);
    const auto start = std::chrono::steady_clock::now();
    Get("/silent");
    HttpEvent e = Finals(1, 10000)[0];
    EXPECT_EQ(e.Num("status"), -1);
    EXPECT_EQ(e.Num("http_status"), 0) << "no response: no status";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(console.Debug().find("HttpError:") != std::string::npos) << console.Debug();
}

// A game may ask for far more transfers than run at once: the ones waiting for a thread hold no
// body block, so a thousand of them cost little, and each still gets its one final event.
TEST_F(Http, AThousandWaitingRequestsStayCheapAndEachGetsOneEvent) {
    constexpr int kRequests = 1000;
    // Taken once the fixture and its server exist, so the difference below covers the requests
    // alone.
    const uint64_t before = MemGetLiveBytes();
    std::set<double> ids;
    for (int i = 0; i < kRequests; ++i)
        ids.insert(Get("/hold"));
    // The ids go into a set, so a full size also shows that no two requests share one.
    ASSERT_EQ(ids.size(), static_cast<size_t>(kRequests));
    const uint64_t grown = MemGetLiveBytes() - before;
    // 8 MiB over 1000 requests is about 8 KiB each, the running ones included, so a body block of
    // any real size for every waiting request would break the bound.
    EXPECT_LT(grown, 8u << 20) << "bytes held by " << kRequests << " requests, " << HTTP_MAX_TRANSFERS
                               << " of them running";
    server.Release();
    std::vector<HttpEvent> got = Finals(kRequests, 60000);
    std::set<double> answered;
    for (const HttpEvent& e : got) {
        // insert answers false for an id already in the set, which is how a second final event for
        // one request is caught.
        EXPECT_TRUE(answered.insert(e.Num("id")).second) << "a second event for " << e.Num("id");
        EXPECT_EQ(e.Num("status"), 0);
        EXPECT_EQ(e.Text("result"), "held");
    }
    // Equal sets mean that no request went unanswered and no event carried an unknown id.
    EXPECT_EQ(answered, ids);
}

// A response cut short is a failure, whatever arrived: no "status" 0, no file replaced, no part
// file left behind; a whole response still reaches its file.
TEST_F(Http, TransfersCutShortFailAndReplaceNothing) {
    WriteBytes(areas.save + "/dl/keep.txt", "older copy");
    // Nine bytes arrive of the 100,000 announced, once for a text result and once for a file that
    // already exists.
    Get("/cut/9");
    Call("http_get_file", {S(server.Url("/cut/9")), S("dl/keep.txt")});
    Call("http_get_file", {S(server.Url("/big/100000")), S("dl/big.txt")});
    std::vector<HttpEvent> got = Finals(3);
    for (const HttpEvent& e : got) {
        const bool whole = e.Text("url").find("big") != std::string::npos;
        EXPECT_EQ(e.Num("status"), whole ? 0 : -1) << e.Text("url");
        EXPECT_EQ(e.Num("http_status"), 200) << "the status line did arrive";
    }
    EXPECT_EQ(ReadBytes(areas.save + "/dl/keep.txt"), "older copy");
    // A missing file counts as empty, so the size check fails plainly instead of throwing.
    EXPECT_EQ(ReadBytes(areas.save + "/dl/big.txt").value_or("").size(), 100000u);
    // Lists the folder rather than looking for one name, so a leftover part file is found whatever
    // it is called.
    DIR* folder = opendir((areas.save + "/dl").c_str());
    ASSERT_NE(folder, nullptr);
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        EXPECT_TRUE(name == "." || name == ".." || name == "keep.txt" || name == "big.txt")
            << "left behind: " << name;
    }
    closedir(folder);
    EXPECT_NE(console.Debug().find("HttpError:"), std::string::npos) << console.Debug();
}

// A response announced longer than a text or a file may hold fails at once, whether it would come
// whole or be cut short; a length past 2^63 - 1 is no exception (curl reads it as no length, and the
// five bytes sent before the end of the stream were a whole response). No file is written.
TEST_F(Http, ResponsesAnnouncedPastTheCapFailAtOnce) {
    WriteBytes(areas.save + "/dl/keep.txt", "older copy");
    const auto start = std::chrono::steady_clock::now();
    // In order: 2^63, a number past 2^64, 2^63 - 1, and 64 MiB plus one byte (67108864 + 1), the
    // smallest length over the cap for text.
    const char* const lengths[] = {"9223372036854775808", "99999999999999999999", "9223372036854775807",
                                   "67108865"};
    for (const char* length : lengths)
        Get(std::string("/overlong/") + length);
    for (const char* length : {"9223372036854775808", "2147483647"})
        Call("http_get_file", {S(server.Url(std::string("/overlong/") + length)), S("dl/keep.txt")});
    // Four text requests and two file requests, all different in length or target but alike in
    // outcome.
    for (const HttpEvent& e : Finals(6)) {
        EXPECT_EQ(e.Num("status"), -1) << e.Text("url") << " " << e.Text("result");
        // The status line came before the failure, so it is still reported.
        EXPECT_EQ(e.Num("http_status"), 200) << e.Text("url");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ReadBytes(areas.save + "/dl/keep.txt"), "older copy");
    EXPECT_NE(console.Debug().find("the response is longer than 64 MiB"), std::string::npos)
        << console.Debug();
    // A length the cap allows, with the bytes it announces, still arrives whole.
    events.clear();
    Get("/overlong/5");
    HttpEvent e = Finals(1)[0];
    EXPECT_EQ(e.Num("status"), 0);
    EXPECT_EQ(e.Text("result"), "hello");
}

// A body that never ends is held in memory only up to the cap, then the transfer fails.
TEST_F(Http, AnEndlessBodyStopsAtTheMemoryCap) {
    // The server announces no length and writes until the client goes away, so the check on an
    // announced length cannot act here: the end has to come from counting the bytes received.
    const auto start = std::chrono::steady_clock::now();
    Get("/endless");
    HttpEvent e = Finals(1, 30000)[0];
    EXPECT_EQ(e.Num("status"), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(console.Debug().find("the response is longer than 64 MiB"), std::string::npos)
        << console.Debug();
}

// Cookies a server sets go with later requests; a request with a cookie of the game's own sends
// only that one and keeps none the server sets.
TEST_F(Http, CookiesServersSetAreKeptForLaterRequests) {
    Get("/setcookie/kiln_session=abc");
    // The first response has to be complete before the next request starts, or its cookie might
    // not be stored yet.
    Finals(1);
    events.clear();
    Get("/echo");
    EXPECT_NE(Finals(1)[0].Text("result").find("Cookie: kiln_session=abc\r\n"), std::string::npos);

    // Both requests bring their own Cookie header. One is offered a new cookie by the server, the
    // other shows what was sent.
    events.clear();
    Request("/setcookie/kiln_own=1", "GET", HeaderMap({{"Cookie", "mine=1"}}), S(""));
    Request("/echo", "GET", HeaderMap({{"Cookie", "mine=2"}}), S(""));
    std::vector<HttpEvent> got = Finals(2);
    for (const HttpEvent& e : got)
        if (e.Text("url").find("echo") != std::string::npos) {
            EXPECT_NE(e.Text("result").find("Cookie: mine=2\r\n"), std::string::npos) << e.Text("result");
            // The stored cookie is not added beside the game's own.
            EXPECT_EQ(e.Text("result").find("kiln_session"), std::string::npos) << e.Text("result");
        }
    // A plain request afterwards shows both halves: the cookie stored earlier is still there, and
    // the one offered to the request with its own cookie was not kept.
    events.clear();
    Get("/echo");
    const std::string echoed = Finals(1)[0].Text("result");
    EXPECT_NE(echoed.find("kiln_session=abc"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("kiln_own"), std::string::npos)
        << "kept from a request with its own cookie: " << echoed;
}

} // namespace

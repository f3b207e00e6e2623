// HTTP transfers behind the request records: each request is a record of the asynchronous request
// list whose transfer runs on a thread of its own, at most eight at once (later ones wait in
// order). The transfer fills the record (HTTP status, response headers, received bytes, content
// length); the dispatcher's pass that finds the thread ended marks the record complete, and its
// completion routine then builds the async_load map on the main thread.
//
// Requests go out through libcurl with certificate checks on, follow redirects between http and
// https addresses only, and send the user agent "Kilnworks HTTP". A transfer that makes no
// progress for the idle timeout, or cannot connect within the connect timeout, ends as a failure,
// and so does one cut short (fewer bytes than announced, a broken connection) or longer than its
// cap: HTTP_MAX_MEMORY_BODY for a response held in memory; a file download goes to disk as it
// arrives. Cookies that servers set are kept for the run and sent with later requests, as a
// browser does, except by requests that carry a cookie of the game's own.
#pragma once
#include <cstdint>
#include "Files/IO/AsyncRequest.h"

// Data block of a transfer held in memory, made when the transfer starts: grown to the announced content
// length (up to 1 MiB at once), else by half as bytes arrive.
constexpr int32_t HTTP_DATA_CAPACITY = 131072;
constexpr int32_t HTTP_MAX_TRANSFERS = 8;
constexpr int32_t HTTP_MAX_MEMORY_BODY = 64 << 20;
// States of a record waiting for a free transfer thread: form post, plain get, full request.
constexpr int32_t ASYNC_STATE_REQUEST_SENT = 5;
constexpr int32_t ASYNC_STATE_WAITING_POST = 8;
constexpr int32_t ASYNC_STATE_WAITING_GET = 9;
constexpr int32_t ASYNC_STATE_WAITING_FULL = 10;

// Each makes the record, starts (or queues) its transfer and returns the record's id. The
// completion routine runs on the main thread once the transfer has ended; the cleanup routine
// after the event.
int32_t HttpGet(const char* url, AsyncCompletionRoutine completion, AsyncCleanupRoutine cleanup, void* user);
// A GET whose body is written to a new file beside `path` as it arrives; that file replaces `path`
// only when the whole response arrived and was not empty (HttpTransport_FileWritten).
int32_t HttpGetFile(const char* url, const char* path, AsyncCompletionRoutine completion,
                    AsyncCleanupRoutine cleanup, void* user);
// POST of the text with "Content-Type: application/x-www-form-urlencoded".
int32_t HttpPost(const char* url, const char* body, AsyncCompletionRoutine completion,
                 AsyncCleanupRoutine cleanup, void* user);
// Any method with a header block ("Name: value" lines ended by CR LF) and a body of bodyLength
// bytes (none when body is null). The body is copied. The cookie flag says the headers carry a
// cookie of the game's own: that request leaves the cookie store alone.
int32_t HttpRequest(const char* url, const char* method, const char* headers, const uint8_t* body,
                    AsyncCompletionRoutine completion, AsyncCleanupRoutine cleanup, void* user,
                    int32_t bodyLength, bool cookies);

// For a completed record (main thread): whether its transfer failed, whatever arrived before; and
// whether an HttpGetFile record's file was written.
bool HttpTransport_Failed(const HTTP_REQ_CONTEXT* record);
bool HttpTransport_FileWritten(const HTTP_REQ_CONTEXT* record);
// Failed transfers are logged ("HttpError:%s\n") once a request builtin has switched this on.
void HttpTransport_EnableErrorLog();
// Timeouts in milliseconds (connect 30000 and idle 30000 unless changed).
void HttpTransport_SetTimeouts(int32_t connectMs, int32_t idleMs);
// Transfers running now (main thread).
int32_t HttpTransport_Running();

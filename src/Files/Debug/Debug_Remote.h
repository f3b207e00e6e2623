// The remote debugger link: a development tool connects over TCP (greeting and handshake of our stream
// server), then sends packets of {magic, 44, total length, command, data}; the link pauses, resumes and
// steps the game, keeps the breakpoint table, evaluates watches and answers with the game's state.
// Nothing starts it unless the command line asks ("-debugger <port>"); it listens on loopback unless
// "-debuggeraddress" names another address. A connected tool can run script code in the game (a watch
// may call any builtin), so an address beyond the loopback is served only with a token: the link
// refuses to listen there without one, warns at start-up, and serves a peer only once it has proved it
// holds the token (command 22, below). Every request is read through a bounded reader: a packet
// shorter than its command needs is answered as far as it goes and never read past; addresses the
// tool sends back are taken only when they name an instruction of a live code unit, or a struct or
// array the link itself sent on this connection that is still alive.
//
// Command 22, the token: a request without data asks for a challenge; the reply's data is u32 n and
// n bytes, n being 0 when this peer is served already (no token is set, or it proved it). With a
// token the challenge is 32 random bytes, and the peer answers with a request of 22 whose data is the
// 32-byte HMAC-SHA256 of the challenge keyed by the token; the reply is then u32 1. Any other request
// before that, or a wrong answer, closes the connection; so does a peer that has not proved itself
// within five seconds.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>
#include "Files/Networking/zpSocket.h"

constexpr uint32_t kDebugPacketMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugPacketSecond = 44;

// Reads little-endian words of one request; every read past the end fails and leaves `ok` false (the
// value read is then 0 and nothing after it is taken).
class DebugRequestReader {
  public:
    DebugRequestReader(const uint8_t* bytes, uint32_t length, uint32_t position = 0)
        : m_bytes(bytes), m_length(length), m_position(position <= length ? position : length) {}
    uint32_t U32();
    int32_t S32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    double F64();
    bool Bytes(void* out, uint32_t n) { return Take(out, n); }
    // A blob: u32 n, then n bytes (n may not exceed what is left, nor `limit`).
    bool Blob(std::string* out, uint32_t limit = 1u << 20);
    bool ok() const { return m_ok; }
    uint32_t Remaining() const { return m_ok ? m_length - m_position : 0; }

  private:
    bool Take(void* out, uint32_t n);
    const uint8_t* m_bytes;
    uint32_t m_length;
    uint32_t m_position;
    bool m_ok = true;
};

// A reply is never larger than what a socket may hold waiting to be sent (one network message of the
// largest size and a little more: a whole 2048 x 2048 texture and what goes beside it): a request
// asking for more is answered with the cap's error, `DebugReplyHeader` for its command, u32 0xFFFFFFFF
// and a text record saying so.
constexpr size_t kDebugReplyLimit = kNetSendQueueLimit;
// The secret of an exposed link: at least this many characters.
constexpr size_t kDebugTokenMinLength = 16;

// The reply under construction. Bytes that would take it past its limit are not taken: it is then
// overflowed, and stays so.
class DebugReplyWriter {
  public:
    explicit DebugReplyWriter(size_t limit = kDebugReplyLimit) : m_limit(limit) {}
    // Whether n more bytes fit under the limit.
    bool Fits(uint64_t n) const { return !m_overflow && n <= m_limit - m_bytes.size(); }
    bool Overflowed() const { return m_overflow; }
    void Overflow() { m_overflow = true; }
    size_t Limit() const { return m_limit; }
    void U16(uint16_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }
    void S32(int32_t v) { Put(&v, 4); }
    void U64(uint64_t v) { Put(&v, 8); }
    void F32(float v) { Put(&v, 4); }
    void F64(double v) { Put(&v, 8); }
    // u32 byte count with the NUL, the bytes, the NUL; null is written as "<null>".
    void Text(const char* text);
    void Bytes(const void* p, size_t n) { Put(p, n); }
    size_t Size() const { return m_bytes.size(); }
    void PatchU32(size_t at, uint32_t v);
    std::vector<uint8_t>& bytes() { return m_bytes; }

  private:
    void Put(const void* p, size_t n);
    std::vector<uint8_t> m_bytes;
    size_t m_limit;
    bool m_overflow = false;
};

// Handles one request (the whole packet, header included). The reply (nothing for commands without one)
// is left in `reply`.
void ProcessDebugPacket(const uint8_t* packet, uint32_t length, std::vector<uint8_t>* reply);

// Whether a numeric address is on the loopback (127.0.0.0/8, ::1, or IPv4-mapped 127.x.x.x). Null or
// empty counts as the loopback (the link's default); a name that is not numeric does not.
bool Debug_IsLoopbackAddress(const char* address);
// Whether the link may listen on the address with this token (null or empty: none): the loopback
// always, any other address only with a token; a token given must have kDebugTokenMinLength
// characters. False with the reason in `why`.
bool Debug_MayListen(const char* address, const char* token, std::string* why);
// The debug server: listens on the address and port (loopback when the address is null or empty),
// serving a peer only once it proves it holds the token when one is given. False when it may not
// listen there (above) or cannot. Stopping closes the server and every connection.
bool Debug_StartServer(int port, const char* address, const char* token = nullptr);
// Announces the game ("KWS:Ping" in a framed datagram every half second) to host:port until a tool
// connects; false when the target is not host:port or no socket is left.
bool Debug_StartPinging(const char* target);
// Stops announcing and frees the announcing socket.
void DebuggerDestroyIPSocket();
void Debug_StopServer();
bool Debug_HasServer();
int Debug_ServerPort(); // the port it listens on (the one given, or the one the system chose for 0)

void Debug_SetConnected(bool connected);
void Debug_SetPaused(bool paused);
bool Debug_IsPaused();
bool Debug_QuitRequested();
void Debug_ClearBreakpoints();
void Debug_RearmAfterRestart();

// Console output copied for the tool while forwarding is on (dropped past 32766 bytes).
void Debug_AddConsoleText(const char* text);
// A marker for the tool's timeline; texts are formatted into at most 511 characters.
void Debug_AddMarker(int32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// While a modal dialog blocks the main thread, a thread of its own ("Debugger Thread") serves the
// connected tool; both do nothing without a debug server.
void Debug_StartBackgroundThread();
void Debug_StopBackgroundThread();
int32_t Debug_MarkerCount();
bool Debug_MarkersOverflowed();

// Evaluates an expression record (name, code, variable and function fixups, strings, patches; `watch`
// selects where function indices go) in the current frame. False when it cannot be read or a variable
// does not resolve; `result` then holds nothing. The text "Unable to evaluate" is the caller's.
struct RValue;
struct DebugExpression {
    std::vector<uint8_t> code;
    std::vector<std::string> strings;
    bool resolved = true;
};
bool Debug_ReadExpression(DebugRequestReader& in, bool watch, DebugExpression* out);

// Replaces an entry of a data structure of a kind (0 list, 1 map, 2 stack, 3 queue, 4 priority,
// 5 grid): list item, map value at an iteration position, stack item below the top, queue item
// after the head, priority value, grid cell (item, row). False when the structure or the position
// does not exist.
bool Debug_SetDsEntry(uint32_t kind, int32_t index, int32_t item, int32_t row, const RValue* value);

// Start-up: the link's routines for the interpreter, the frame loop's paused test and service, the
// error path's debugger hooks and the console's sink; then the server when the command line asks.
void DebugRemote_Install();
// With "-debuggerwait": after the game is prepared and before its first event, services the link
// until a tool has connected and sent its breakpoints.
void Debug_WaitForTool();
// Shutdown: the server and its connections go before the socket layer.
void DebugRemote_Shutdown();

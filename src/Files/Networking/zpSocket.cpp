// The protocol half of zpSocket: connecting with the handshake, framing, receiving and delivery.
#include "Files/Networking/zpSocket.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Functions.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/zpServer.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/Timing.h"

using namespace netwire;

zpSocket::zpSocket() = default;

// Close also takes this socket's share out of s_heldBytes. A socket destroyed without that would
// shrink the room left for the other peers for as long as the process runs.
zpSocket::~zpSocket() {
    Close();
}

void zpSocket::Init(uint32_t type) {
    m_type = type;
    m_handle = -1;
    m_receiveTimeout = m_sendTimeout = 120;
}

// withBuffer decides whether the accepted socket is read at all, because ProcessStream returns at
// once while m_receive is empty. A WebSocket peer's reads enlarge the buffer as needed; other
// streams read straight into the splitter. Init has to run before the handle is stored, since it
// sets m_handle to -1.
void zpSocket::InitAccepted(int handle, uint32_t type, bool withBuffer) {
    Init(type);
    m_handle = handle;
    m_family = Network_HasIPv6() ? AF_INET6 : AF_INET;
    if (withBuffer) AllocReceiveBuffer(4096);
}

void zpSocket::AllocReceiveBuffer(int32_t size) {
    m_receive.assign(static_cast<size_t>(size), 0);
}

// A full row needs 12 characters for the offset, 48 for the hex column, 1 for the tab and 32 for
// the text column, 93 in all. The 160 bytes therefore hold it, and the size left that is passed to
// snprintf stays positive. A wider row needs this sum done again.
void Network_HexDump(const uint8_t* data, int32_t length) {
    for (int32_t row = 0; row < length; row += 16) {
        char line[160];
        int n = snprintf(line, sizeof line, "%08x :: ", row);
        int end = row + 16 < length ? row + 16 : length;
        for (int i = row; i < end; ++i)
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x", data[i]);
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "\t");
        for (int i = row; i < end; ++i)
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %c",
                          isalnum(data[i]) ? data[i] : '.');
        DebugConsolePrintf("%s\n", line);
    }
}

// ---------------------------------------------------------------------------------------------
// Connecting

int zpSocket::ConnectWrap(const char* address, int port, bool handshake) {
    if (IsWebSocketKind(m_type)) {
        auto url = std::make_unique<WebSocketURL>();
        std::string error;
        if (!WebSocketURL_Parse(address ? address : "", m_type == eSocketType_wss, url.get(), &error)) {
            DebugConsolePrintf("Unable to parse WebSocket URL '%s'\n", address ? address : "");
            return -1;
        }
        if (m_type == eSocketType_wss && !url->secure) {
            DebugConsolePrintf(
                "Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", address);
            url->secure = true;
            // Only port 80 moves to 443, so a URL that names port 8080 keeps it.
            if (url->port == 80) url->port = 443;
        }
        // A port given by the caller wins over the one in the URL, and 0 keeps the URL's. This
        // comes after the change from 80 to 443, so a caller who asks for port 80 gets it even on
        // a secure connection.
        if (port != 0) url->port = static_cast<uint16_t>(port);
        m_wsUrl = std::move(url);
        snprintf(m_address, sizeof m_address, "%s", m_wsUrl->host.c_str());
        m_port = m_wsUrl->port;
    }
    m_handshakeWanted = handshake;
    m_connectStart = GetTimeMicros();
    // The socket object may have been connected before. Bytes of an unfinished message would
    // otherwise be joined to the first ones of the new connection and shift its framing, and a
    // stale m_peerClosed would stop ProcessStream from reading.
    m_splitter.Clear();
    m_backlog = m_peerClosed = false;
    if (IsWebSocketKind(m_type)) {
        StartWebSocket();
    } else {
        int r = Connect(address, port);
        if (r != 0) {
            DebugConsolePrintf("Socket ConnectWrap failed error:%d\n", r);
            return r > 0 ? -1 : r;
        }
    }
    if (g_network_async_connect) {
        DebugConsolePrintf("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                           handshake ? 1 : 0, m_id);
        return 0;
    }
    if (IsWebSocketKind(m_type)) {
        DebugConsolePrintf("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_id,
                           m_wsUrl->host.c_str());
        int state = WebSocketClient::kConnecting;
        // Waits in slices of 50 ms and runs the servers between them. A client that connects to a
        // server in this same process depends on that, because the server has to answer the
        // upgrade while this loop blocks the caller.
        while ((GetTimeMicros() - m_connectStart) / 1000 < g_network_connect_timeout) {
            state = m_wsClient->WaitForConnection(50);
            Network_ProcessServers();
            if (state != WebSocketClient::kConnecting) break;
            if (Network_QuitRequested()) {
                DebugConsolePrintf("Socket(%d): connection abandoned, the runner is quitting\n", m_id);
                break;
            }
        }
        // Cleared whatever the outcome, or the next ProcessConnect would take this finished
        // attempt for an asynchronous one and act on it a second time.
        m_wsConnectPending = false;
        if (state != WebSocketClient::kOpen) {
            m_wsClient.reset();
            return -1;
        }
    }
    if (handshake) {
        m_handshakeStep = 0;
        int r;
        // The result 1 means the handshake is still waiting, 2 that it is done and 0 that it
        // failed. Quitting is turned into 0 so that it shares the clean-up below.
        // m_handshakeActive stays untouched here, which keeps ProcessConnect from driving the same
        // handshake.
        while ((r = ProcessKWSHandshakeData2()) == 1) {
            if (Network_QuitRequested()) {
                DebugConsolePrintf("Socket(%d): handshake abandoned, the runner is quitting\n", m_id);
                r = 0;
                break;
            }
            Network_ProcessServers();
            if (!IsWebSocketKind(m_type) && m_handle >= 0 && BytesAvailable() == 0) {
                // Waits a little for the server's bytes instead of spinning.
                SleepMicros(1000, false);
            } else if (IsWebSocketKind(m_type)) {
                m_wsClient->WaitForConnection(0);
                SleepMicros(1000, false);
            }
        }
        if (r == 0) {
            m_wsClient.reset();
            m_wsConnectPending = false;
            CloseHandle();
            return -1;
        }
    }
    DebugConsolePrintf("Socket(%d): Synchronous connection completed\n", m_id);
    return 0;
}

// Needs m_wsUrl, which ConnectWrap fills in first. The pending mark stays set until either
// ConnectWrap's own wait or ProcessConnect has seen how the attempt ended.
void zpSocket::StartWebSocket() {
    m_wsClient = std::make_unique<WebSocketClient>(m_id, *m_wsUrl, m_wsProtocol);
    m_wsConnectPending = true;
}

// Moves an asynchronous connect forward without waiting: name lookup, then the connection, then
// the handshake. The stages stand in that order so that one which finishes can lead into the next
// within the same call. A stage that fails posts false; true is posted once nothing more is
// awaited.
void zpSocket::ProcessConnect() {
    int64_t now = GetTimeMicros();
    bool timedOut = now - m_connectStart > int64_t(g_network_connect_timeout) * 1000;
    // With a handshake wanted, the connection alone is no success yet. The result is held back
    // until the handshake block at the end of this function has its answer, so the game does not
    // start sending in the middle of the handshake.
    auto connected = [&]() {
        if (m_handshakeWanted) {
            m_handshakeStep = 0;
            m_handshakeActive = true;
        } else {
            Network_PostConnectResult(m_id, true);
        }
    };
    if (m_lookup) {
        // The host name was still being looked up when the connect returned.
        sockaddr_storage address{};
        const int state = LookupState(&address);
        if (state != 0 || timedOut) m_lookup.reset();
        if (state == 0 && timedOut) {
            DebugConsolePrintf("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_id,
                               static_cast<long long>(m_connectStart), static_cast<long long>(now));
            Network_PostConnectResult(m_id, false);
        } else if (state < 0) {
            DebugConsolePrintf("Socket ConnectWrap failed error:%d\n", -1);
            Network_PostConnectResult(m_id, false);
        } else if (state > 0) {
            const int64_t start = m_connectStart; // the time-out counts from the connect call
            const bool old = g_network_async_connect;
            // Forced on for this one call, whatever the setting is by now, and put back right
            // after. This runs inside a network step, where a connect that waits would hold up
            // every other socket.
            g_network_async_connect = true;
            const int r = ConnectTo(address, m_lookupPort);
            g_network_async_connect = old;
            m_connectStart = start;
            if (r != 0) {
                DebugConsolePrintf("Socket ConnectWrap failed error:%d\n", r);
                Network_PostConnectResult(m_id, false);
            }
        }
    }
    if (m_connectPending) {
        // 0 means still connecting, a negative number failed and a positive one connected. The
        // time-out is looked at only for 0, so a connection that completes just as the time runs
        // out still counts.
        int r = PollConnect();
        if (r == 0 && timedOut) {
            DebugConsolePrintf("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_id,
                               static_cast<long long>(m_connectStart), static_cast<long long>(now));
            m_connectPending = false;
            CloseHandle();
            Network_PostConnectResult(m_id, false);
        } else if (r < 0) {
            m_connectPending = false;
            CloseHandle();
            Network_PostConnectResult(m_id, false);
        } else if (r > 0) {
            m_connectPending = false;
            connected();
        }
    }
    if (m_wsConnectPending && m_wsClient) {
        int state = m_wsClient->GetState();
        if (state == WebSocketClient::kConnecting && timedOut) {
            DebugConsolePrintf("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_id,
                               static_cast<long long>(m_connectStart), static_cast<long long>(now));
            // Treating the time-out as a failure lets both share the clean-up below. A client that
            // is already open is not affected by the clock.
            state = WebSocketClient::kFailed;
        }
        if (state == WebSocketClient::kFailed) {
            m_wsClient.reset();
            m_wsConnectPending = false;
            Network_PostConnectResult(m_id, false);
        } else if (state == WebSocketClient::kOpen) {
            m_wsConnectPending = false;
            connected();
        }
    }
    // connected() may have set this mark a few lines above, in which case the handshake's first
    // step runs in the same call. On failure the handle is closed before the result is posted.
    if (m_handshakeActive) {
        int r = ProcessKWSHandshakeData2();
        if (r == 0) {
            m_wsClient.reset();
            m_wsConnectPending = false;
            CloseHandle();
            m_handshakeActive = false;
            Network_PostConnectResult(m_id, false);
        } else if (r == 2) {
            m_handshakeActive = false;
            Network_PostConnectResult(m_id, true);
        }
    }
}

// Returns 2 when all n bytes were read, 1 when they are not there yet and 0 on failure. A stream
// is left untouched until n bytes have arrived: with 7 of the 12 reply bytes present the answer is
// 1 and the 7 stay in the system's buffer. Nothing beyond n is taken either, so messages right
// behind the handshake remain for the splitter.
int zpSocket::ReadExact(void* destination, int n) {
    if (IsWebSocketKind(m_type)) {
        const uint8_t* data = nullptr;
        size_t length = 0;
        bool text = false;
        if (!m_wsClient || !m_wsClient->Receive(&data, &length, &text)) return 1;
        // A WebSocket message arrives whole, so one of the wrong length will not be completed by
        // waiting and counts as a failure.
        if (length != static_cast<size_t>(n)) return 0;
        memcpy(destination, data, length);
        return 2;
    }
    if (BytesAvailable() < n) return 1;
    return Read(destination, static_cast<size_t>(n), 0) == n ? 2 : 0;
}

// The client's side of the handshake, advanced by at most one step per call; the results are 1 for
// waiting, 2 for done and 0 for failed. Step 0 starts the clock, step 1 awaits the greeting and
// answers it, step 3 awaits the server's reply. Closing the socket on 0 is left to the callers,
// ConnectWrap and ProcessConnect.
int zpSocket::ProcessKWSHandshakeData2() {
    int64_t now = GetTimeMicros();
    auto timedOut = [&]() { return (now - m_handshakeStepStart) / 1000 > g_network_connect_timeout; };
    switch (m_handshakeStep) {
    case 0:
        m_handshakeStepStart = now;
        DebugConsolePrintf("Starting KWS handshake for socket(%d) at t=%lld\n", m_id,
                           static_cast<long long>(now));
        m_handshakeStep = 1;
        return 1;
    case 1: {
        char greeting[kGreetingSize];
        int r = ReadExact(greeting, kGreetingSize);
        if (r == 2 && memcmp(greeting, kGreeting, kGreetingSize) == 0) {
            uint8_t request[16];
            WriteU32(request, kClientSigA);
            WriteU32(request + 4, kClientSigB);
            // The third word is the length of the request itself, 16 bytes, just as the reply
            // checked in step 3 must carry its own length, 12.
            WriteU32(request + 8, 16);
            WriteU32(request + 12, 0);
            bool sent = IsWebSocketKind(m_type) ? (m_wsClient && m_wsClient->Send(request, 16, false))
                                                : Write(request, 16) == 16;
            if (!sent) return 0;
            DebugConsolePrintf("Socket(%d): Handshake step 1 completed.\n", m_id);
            // The clock starts again for the reply. With a time-out of 4000 ms the two waits
            // together may therefore take about 8000 ms.
            m_handshakeStepStart = now;
            m_handshakeStep = 3;
            return 1;
        }
        // Reached with 2 as well as 0: a greeting that was read in full but differs from the
        // expected one ends the handshake at once instead of waiting for the time-out.
        if (r != 1) {
            DebugConsolePrintf("Socket(%d): Handshake step 1 failed (format mismatch).\n", m_id);
            return 0;
        }
        if (timedOut()) {
            DebugConsolePrintf("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", m_id,
                               static_cast<long long>(m_handshakeStepStart), static_cast<long long>(now));
            return 0;
        }
        return 1;
    }
    case 3: {
        uint8_t reply[12];
        int r = ReadExact(reply, 12);
        if (r == 2) {
            uint32_t a = ReadU32(reply), b = ReadU32(reply + 4), size = ReadU32(reply + 8);
            if (a == kServerSigA && b == kServerSigB && size == 12) {
                DebugConsolePrintf("ProcessKWSHandshakeData2 returning true %d\n", m_id);
                DebugConsolePrintf("Socket(%d): Handshake completed.\n", m_id);
                return 2;
            }
            DebugConsolePrintf("ProcessKWSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int(a), int(b),
                               int(size));
            DebugConsolePrintf("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_id);
            return 0;
        }
        if (r == 0) {
            DebugConsolePrintf("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_id);
            return 0;
        }
        if (timedOut()) {
            DebugConsolePrintf("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", m_id,
                               static_cast<long long>(m_handshakeStepStart), static_cast<long long>(now));
            return 0;
        }
        return 1;
    }
    default:
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

int zpSocket::SendFramed(const void* data, int n) {
    if (n < 0 || static_cast<uint32_t>(n) > kMaxMessage) return -1;
    if (g_RunnerOptions.networkDebug) {
        DebugConsolePrintf("WRI : ");
        Network_HexDump(static_cast<const uint8_t*>(data), n);
    }
    uint8_t header[kHeaderSize];
    WriteHeader(header, static_cast<uint32_t>(n));
    return static_cast<int>(WriteParts(header, kHeaderSize, data, static_cast<size_t>(n)));
}

int zpSocket::SendTo(const char* host, int port, const void* data, int n, bool framed) {
    if (n < 0 || static_cast<uint32_t>(n) > 65507) return -1; // no datagram is larger
    size_t total = static_cast<size_t>(n) + (framed ? kHeaderSize : 0);
    m_send.resize(total);
    if (framed) WriteHeader(m_send.data(), static_cast<uint32_t>(n));
    if (n) memcpy(m_send.data() + (framed ? kHeaderSize : 0), data, static_cast<size_t>(n));
    int r = SendToAddress(host, port, m_send.data(), total);
    // Success is reported as the whole datagram's size, header included, whereas SendWebSocket
    // reports the caller's n without the header.
    return r < 0 ? r : static_cast<int>(total);
}

// An accepted client (m_server set) writes its frame to the socket itself; a connecting one hands
// the bytes to m_wsClient. With neither there is nowhere to send, and the result is -1.
int zpSocket::SendWebSocket(const void* data, int n, bool framed, bool text) {
    if (!m_server && !m_wsClient) return -1;
    if (n < 0 || static_cast<uint32_t>(n) > kMaxMessage) return -1;
    std::vector<uint8_t> withHeader;
    const void* bytes = data;
    size_t length = static_cast<size_t>(n);
    if (framed) {
        withHeader.resize(length + kHeaderSize);
        WriteHeader(withHeader.data(), static_cast<uint32_t>(n));
        if (n) memcpy(withHeader.data() + kHeaderSize, data, length);
        bytes = withHeader.data();
        length = withHeader.size();
    }
    if (m_server) {
        m_send.clear();
        WebSocket_WriteFrame(m_send, static_cast<const uint8_t*>(bytes), length, false,
                             text ? kOpText : kOpBinary);
        // Anything short of the whole frame is reported as -1, since a count of frame bytes would
        // mean nothing to a caller who knows only n.
        return Write(m_send.data(), m_send.size()) == static_cast<long>(m_send.size()) ? n : -1;
    }
    return m_wsClient->Send(bytes, length, text) ? n : -1;
}

// ---------------------------------------------------------------------------------------------
// Receiving

KwsSplitter::Mode zpSocket::SplitMode() const {
    if (m_server && m_serverClientState == kClientGreeted) return KwsSplitter::Mode::HandshakeAnswer;
    if (m_raw) return KwsSplitter::Mode::Raw;
    return KwsSplitter::Mode::Framed;
}

namespace {
// How many NetworkStepBudget objects are alive. Above 0 a step is running and s_stepLeft is what
// all its sockets share.
int32_t s_stepDepth = 0;
int32_t s_stepLeft = kNetMessagesPerStep;
// The sum of every socket's m_held. It changes only in UpdateHeld and Close, together with m_held,
// and must stay that way for the limit to mean anything.
int64_t s_heldBytes = 0;

// Runs the splitter over what it holds and hands on at most `budget` messages (lowered by what was
// handed on); false on a violation.
bool DrainSplitter(zpSocket* s, KwsSplitter& splitter, zpServer* server, int32_t messageType,
                   int32_t& budget) {
    for (;;) {
        // Handshake answers are no events: only connected streams spend the budget.
        const bool counted = !server || s->m_serverClientState == kClientConnected;
        // Tested before Next, so a message that no longer fits the budget stays in the splitter.
        // m_backlog then makes ProcessStream hand it on before it reads anything new.
        if (counted && budget <= 0) {
            s->m_backlog = splitter.Pending() > 0;
            return true;
        }
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        KwsSplitter::Result r = splitter.Next(s->SplitMode(), &data, &length);
        if (r == KwsSplitter::Result::None) {
            // What the splitter still holds here is the start of an unfinished message. That is no
            // backlog: more bytes have to be read before it can go on.
            s->m_backlog = false;
            splitter.Trim();
            return true;
        }
        if (r == KwsSplitter::Result::Malformed) {
            DebugConsolePrintf("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw "
                               "network APIs?\n",
                               s->m_id);
            // Malformed data costs the peer only that data and the connection stays open, unlike a
            // violation below, where false makes ProcessStream mark the peer for dropping.
            s->m_backlog = false;
            return true;
        }
        if (r == KwsSplitter::Result::Violation) {
            DebugConsolePrintf("Socket(%d): message length outside the limits, closing the connection\n",
                               s->m_id);
            splitter.Clear();
            s->m_backlog = false;
            return false;
        }
        if (counted) {
            // Two limits go down together: this socket's own, kept by the caller, and the one
            // shared by all sockets of the step.
            --budget;
            NetworkStepBudget::Take(1);
        }
        if (server)
            server->HandleMessage(s, data, static_cast<int32_t>(length), messageType);
        else
            s->DeliverData(static_cast<int32_t>(length), data, messageType);
        // Handling the message may have marked the peer for dropping, and then the messages behind
        // it must not be delivered.
        if (s->m_dropPeer) return false;
    }
}

// The messages one socket may hand on now.
int32_t SocketBudget() {
    return std::min(kNetMessagesPerSocket, NetworkStepBudget::Left());
}
} // namespace

// Only the outermost object fills the budget. A step started from within another one, as can
// happen when servers are processed during a wait, uses up the same allowance instead of getting a
// fresh one.
NetworkStepBudget::NetworkStepBudget() {
    if (s_stepDepth++ == 0) s_stepLeft = kNetMessagesPerStep;
}
NetworkStepBudget::~NetworkStepBudget() {
    --s_stepDepth;
}
// Outside a step there is nothing to share, so the full amount is reported and Take changes
// nothing.
int32_t NetworkStepBudget::Left() {
    return s_stepDepth > 0 ? s_stepLeft : kNetMessagesPerStep;
}
void NetworkStepBudget::Take(int32_t n) {
    if (s_stepDepth > 0) s_stepLeft = std::max(0, s_stepLeft - n);
}

// Brings this socket's share of s_heldBytes up to date. Capacities are counted, not sizes, as they
// are the memory really taken. If 100 bytes were free of charge, a socket holding 250 would count
// 150; had it counted 120 before, the total would grow by 30. Shrinking always succeeds. On false
// neither number has changed, so Close still gives back the right amount.
bool zpSocket::UpdateHeld() {
    int64_t now = static_cast<int64_t>(m_splitter.Capacity() + m_outQueue.capacity() +
                                       m_upgradeRequest.capacity() + (m_frames ? m_frames->Capacity() : 0));
    // What every peer may hold (ordinary messages) does not count: a peer holding much cannot keep
    // the others from being read.
    now = std::max<int64_t>(0, now - kNetFreeHeldBytes);
    const int64_t grows = now - m_held;
    if (grows > 0 && s_heldBytes + grows > kNetHeldBytesLimit) {
        DebugConsolePrintf("Socket(%d): the peers hold %lld bytes of unfinished data, the most allowed; "
                           "closing the connection\n",
                           m_id, static_cast<long long>(s_heldBytes));
        return false;
    }
    s_heldBytes += grows;
    m_held = now;
    return true;
}

// Delivers what one stream has, within the budgets. A peer to be dropped is marked in m_dropPeer
// while the result stays true. For accepted and plain streams false means there is nothing to read
// from or the peer has closed and its messages are handed on; for a WebSocket client it means that
// nothing arrived this time.
bool zpSocket::ProcessStream(zpServer* server) {
    if (IsWebSocketKind(m_type) && !m_server) {
        if (!m_wsClient) return false;
        const uint8_t* data = nullptr;
        size_t length = 0;
        bool text = false, any = false;
        int32_t budget = SocketBudget();
        m_backlog = false;
        while (m_wsClient) {
            if (budget <= 0) {
                m_backlog = true; // the client keeps the rest of what arrived
                break;
            }
            if (!m_wsClient->Receive(&data, &length, &text)) break;
            any = true;
            --budget;
            NetworkStepBudget::Take(1);
            if (m_raw) {
                DeliverData(static_cast<int32_t>(length), data, text ? 2 : 1);
                continue;
            }
            // A new splitter for each WebSocket message, since a framed message has to fit inside
            // one. A cut-off message is then dropped alone and cannot spoil the framing of the
            // next.
            KwsSplitter one;
            one.Append(data, length);
            const uint8_t* message = nullptr;
            uint32_t messageLength = 0;
            if (one.Next(KwsSplitter::Mode::Framed, &message, &messageLength) == KwsSplitter::Result::Message)
                DeliverData(static_cast<int32_t>(messageLength), message, text ? 2 : 1);
            else
                DebugConsolePrintf("Got a WebSocket message, but UnpackKWS() didn't like it, dropping!\n");
        }
        return any;
    }
    if (m_handle < 0 || m_receive.empty()) return false;
    int32_t budget = SocketBudget();
    const bool webSocketPeer = m_server && IsWebSocketKind(m_type);
    bool any = false;
    // Messages left from the last step go first; nothing more is read while some still wait, so
    // what a fast peer sends waits in the system's buffer, not in ours.
    if (m_backlog) {
        any = true;
        bool ok = webSocketPeer ? m_server->ReceiveWebSocketBytes(this, nullptr, 0, budget)
                                : DrainSplitter(this, m_splitter, server, -1, budget);
        if (!ok) m_dropPeer = true;
        if (m_backlog || m_dropPeer) return true;
    }
    // Tested after the backlog, so messages that arrived before the peer closed are still
    // delivered, over several steps if need be.
    if (m_peerClosed) return false;
    // With the step's budget spent the bytes stay in the system's buffer until the next step.
    if (budget <= 0) return true;
    size_t got = 0;
    bool ok = true;
    if (webSocketPeer) {
        // Reads what is there, up to the step's limit (at least one read even when none is
        // announced: that read sees the end). A WebSocket peer's bytes go to its frame reader a read
        // at a time, so its receive buffer stays at one read's size.
        for (;;) {
            const size_t want = std::min<size_t>(kNetReadPerStep - got, 65536);
            if (m_receive.size() < want) m_receive.resize(want);
            long r = Read(m_receive.data(), want, 0);
            // A read of 0 is the peer's orderly end. The excepted error codes only say that
            // nothing can be read right now, and taking them for the end would cut off healthy
            // peers.
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_peerClosed = true;
                break;
            }
            if (r < 0) break;
            got += static_cast<size_t>(r);
            ok = m_server->ReceiveWebSocketBytes(this, m_receive.data(), static_cast<size_t>(r), budget);
            if (!ok || m_backlog) break; // the rest stays in the system's buffer
            if (static_cast<size_t>(r) < want || got >= kNetReadPerStep) break;
        }
    } else {
        got = ReadIntoSplitter(kNetReadPerStep);
    }
    // Nothing new came. An open connection is simply idle and stays true; a closed one gives true
    // only if its backlog was handed on in this call.
    if (got == 0) return any || !m_peerClosed;
    if (!webSocketPeer) {
        // Checked before draining, while the splitter is at its largest after the read. A peer
        // refused here is dropped without having these bytes delivered.
        if (!UpdateHeld()) {
            m_dropPeer = true;
            return true;
        }
        ok = DrainSplitter(this, m_splitter, server, -1, budget);
    }
    if (!ok) m_dropPeer = true;
    UpdateHeld(); // what was handed on is given back (never more than before)
    return true;
}

size_t zpSocket::ReadIntoSplitter(size_t limit) {
    size_t got = 0;
    // At least one read even when none is announced: that read sees the end.
    while (got < limit) {
        // Into the room the splitter has, however large (a message whose header is in has room for
        // all of it); it grows only when less than 16 KiB are left.
        size_t room = 0;
        uint8_t* into = m_splitter.Space(std::min<size_t>(limit - got, 16384), &room);
        // The splitter may offer more room than was asked for. With 100000 bytes left to the
        // limit, 16384 are asked for; if 50000 are free, 50000 are read. Near the limit the
        // smaller remainder wins, so the total never passes it.
        const size_t want = std::min(limit - got, room);
        long r = Read(into, want, 0);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            m_peerClosed = true;
            break;
        }
        if (r < 0) break;
        m_splitter.Commit(static_cast<size_t>(r));
        got += static_cast<size_t>(r);
        // A short read means the system's buffer is empty for now, which saves a further call that
        // would find nothing.
        if (static_cast<size_t>(r) < want) break;
    }
    return got;
}

// Takes one datagram per turn. One that Rely_Receive holds back still uses up budget, so a flood
// of those cannot prolong the step.
void zpSocket::ProcessDatagrams() {
    if (m_handle < 0) return;
    for (int32_t budget = SocketBudget(); budget > 0; --budget) {
        int available = BytesAvailable();
        if (available <= 0) {
            // FIONREAD counts the next datagram; an empty one still waits: peek for it.
            uint8_t probe;
            if (recv(m_handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT) < 0) return;
        }
        // The spare 32768 bytes keep slightly larger datagrams from causing a resize each time.
        // With 1500 bytes announced and a smaller buffer it grows to 34268, enough for anything up
        // to 34267. The added 1 gives an empty datagram a buffer too.
        if (m_receive.size() < static_cast<size_t>(available) + 1)
            m_receive.resize(static_cast<size_t>(available) + 32768);
        std::string sender;
        int senderPort = 0;
        long r = ReceiveFrom(m_receive.data(), m_receive.size(), 0, &sender, &senderPort);
        if (r < 0) return;
        NetworkStepBudget::Take(1);
        // These name the sender of the latest datagram and are overwritten by the next. They are
        // set before DeliverData, which passes on the socket's id but no address.
        snprintf(m_address, sizeof m_address, "%s", sender.c_str());
        m_port = senderPort;
        const uint8_t* payload = m_receive.data();
        uint32_t length = static_cast<uint32_t>(r);
        if (m_reliable &&
            !Rely_Receive(m_id, m_receive.data(), length, sender.c_str(), senderPort, &payload, &length))
            continue;
        const uint8_t* data = nullptr;
        uint32_t dataLength = 0;
        UnpackDatagram(payload, length, &data, &dataLength);
        DeliverData(static_cast<int32_t>(dataLength), data, -1);
    }
}

// Copies the bytes into a buffer of their own, because the memory behind data is used again by the
// next read. The buffer is not freed here: its number goes out with the posted event. A length of
// 0 still posts an event, with an empty buffer.
void zpSocket::DeliverData(int32_t length, const uint8_t* data, int32_t messageType) {
    if (g_RunnerOptions.networkDebug) {
        DebugConsolePrintf("RCV : ");
        Network_HexDump(data, length);
    }
    int32_t buffer = Buffer_Create(length, 0, 1);
    IBuffer* b = Buffer_Get(buffer);
    if (!b) return;
    if (length > 0) memcpy(b->m_data, data, static_cast<size_t>(length));
    b->m_usedSize = length;
    Network_PostData(m_id, buffer, length, messageType);
}

void zpSocket::FreeBuffers() {
    m_wsClient.reset();
    m_receive.clear();
    m_receive.shrink_to_fit();
    m_wsProtocol.clear();
}

// May run twice, as the destructor calls it again. Queued bytes are flushed first; if some remain
// and Network_Linger accepts the handle, m_handle becomes -1 so that CloseHandle cannot close it
// under the lingering send. The queue is released only after that, since the call reads from it. A
// peer marked for dropping gets none of this.
void zpSocket::Close() {
    FreeBuffers();
    m_lookup.reset();
    // Bytes the game sent before it closed the socket still go out (a last message, then the end).
    if (m_handle >= 0 && QueuedBytes() > 0 && !m_dropPeer && FlushWrites() && QueuedBytes() > 0 &&
        Network_Linger(m_handle, m_outQueue.data() + m_outSent, QueuedBytes()))
        m_handle = -1;
    CloseHandle();
    m_wsUrl.reset();
    m_splitter = KwsSplitter();
    m_frames.reset();
    m_joined.clear();
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(m_outQueue);
    std::vector<uint8_t>().swap(m_upgradeRequest);
    m_outSent = 0;
    // Returns this socket's share to the common total. Setting m_held to 0 makes a second Close
    // subtract nothing.
    s_heldBytes -= m_held;
    m_held = 0;
}

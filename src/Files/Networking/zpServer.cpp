/*
 * Runs the listening side for stream, WebSocket and datagram sockets; each call of Process does
 * one bounded step. For datagrams the listening socket itself stands for the sender. For streams
 * the step accepts newcomers, polls and reads the clients, and drops those that end, stall or
 * break the protocol. A framed client must answer a greeting before HandleMessage lets its
 * messages through to delivery. m_members holds the listener at index 0 and the clients after it,
 * and the loops depend on that. Message handling sets m_dropPeer instead of freeing the client it
 * is working on, and the step then calls Drop.
 */
#include "Files/Networking/zpServer.h"
#include <algorithm>
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Functions.h"
#include "Files/Networking/zpSocket.h"
#include "Platform/Timing.h"

using namespace netwire;

DebugLinkEvents g_DebugLinkEvents;

namespace {
// Binds to one numeric address (IPv4 or IPv6); on an IPv6 socket an IPv4 address is bound mapped.
int BindAddress(zpSocket* s, const std::string& address, int port) {
    // Takes a numeric address, not a host name. Text that parses as neither kind, or a port that
    // Network_CheckPort refuses, gives -1 before the socket is touched.
    in_addr v4{};
    in6_addr v6{};
    bool isV4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
    bool isV6 = !isV4 && inet_pton(AF_INET6, address.c_str(), &v6) == 1;
    if ((!isV4 && !isV6) || !Network_CheckPort(port)) return -1;
    if (s->m_family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        if (isV4) {
            // The mapped form ::ffff:a.b.c.d has ten zero bytes, 0xFF at 10 and 11, then the four
            // IPv4 bytes from 12 on.
            a.sin6_addr.s6_addr[10] = a.sin6_addr.s6_addr[11] = 0xFF;
            memcpy(&a.sin6_addr.s6_addr[12], &v4, 4);
        } else {
            a.sin6_addr = v6;
        }
        return s->Bind(reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (!isV4) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = v4;
    a.sin_port = htons(static_cast<uint16_t>(port));
    return s->Bind(reinterpret_cast<sockaddr*>(&a), sizeof a);
}
} // namespace

zpServer::zpServer(bool raw) : m_receive(65536), m_raw(raw) {
    Network_EnsureStarted();
}

zpServer::~zpServer() {
    Close();
}

// Returns 0 or a negative code. A failure after the socket object is made deletes it and clears
// m_listen, which the other methods test to see whether the server is open.
int zpServer::Open(uint32_t type, int port, int maximumClients, bool debuggerLink) {
    m_maxClients = maximumClients;
    m_type = type;
    if (type >= 8 || type == eSocketType_bluetooth) return -1;
    delete m_listen;
    m_listen = new zpSocket();
    m_listen->Init(type);
    m_listen->m_debuggerLink = debuggerLink;
    if (m_listen->Create() < 0 || m_listen->m_handle < 0) {
        DebugConsolePrintf("Error: Can't open main server socket\n");
        delete m_listen;
        m_listen = nullptr;
        return -1;
    }
    int r = m_bindAddress.empty() ? m_listen->BindAny(port) : BindAddress(m_listen, m_bindAddress, port);
    if (r != 0) {
        DebugConsolePrintf("cannot bind port ");
        delete m_listen;
        m_listen = nullptr;
        return r < 0 ? r : -1;
    }
    if (IsStreamKind(type)) {
        r = m_listen->Listen(128);
        if (r != 0) {
            DebugConsolePrintf("cannot listen on selected port");
            delete m_listen;
            m_listen = nullptr;
            return r < 0 ? r : -1;
        }
    }
    m_listen->m_port = port;
    // Puts the listener at index 0. ProcessStream counts clients from index 1, and RemoveClient
    // refuses to take the listener out.
    m_members.assign(1, m_listen);
    return 0;
}

// Asks the system for the port, so a server opened on port 0 learns which one it was given. The
// result is -1 when nothing is open.
int zpServer::BoundPort() const {
    if (!m_listen || m_listen->m_handle < 0) return -1;
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(m_listen->m_handle, reinterpret_cast<sockaddr*>(&a), &n) != 0) return -1;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

void zpServer::SetId(int32_t id) {
    m_id = id;
    if (m_listen) m_listen->m_id = id;
}

// Fills the gap with the last member instead of shifting the rest: from listener, A, B, C,
// removing A leaves listener, C, B. The socket is neither closed nor freed here, and the client
// order is not kept.
bool zpServer::RemoveClient(zpSocket* socket) {
    auto it = std::find(m_members.begin(), m_members.end(), socket);
    if (it == m_members.end() || socket == m_listen) return false;
    *it = m_members.back();
    m_members.pop_back();
    --m_clientCount;
    return true;
}

void zpServer::Close() {
    // A debugger link's clients are its own (they have no table slot).
    if (m_listen && m_listen->m_debuggerLink)
        for (zpSocket* s : m_members)
            if (s != m_listen) {
                if (g_DebugLinkEvents.disconnected) g_DebugLinkEvents.disconnected(s);
                delete s;
            }
    delete m_listen;
    m_listen = nullptr;
    m_members.clear();
    m_receive.clear();
}

void zpServer::Process() {
    if (!m_listen) return;
    NetworkStepBudget step;
    if (IsStreamKind(m_type)) {
        ProcessStream();
        return;
    }
    // Reads one socket's share or what is left of the step's budget, whichever is less, so a flood
    // of datagrams cannot hold the step.
    for (int32_t budget = std::min(kNetMessagesPerSocket, NetworkStepBudget::Left()); budget > 0; --budget) {
        int available = m_listen->BytesAvailable();
        // A datagram that does not fit would be cut short, so the buffer grows first, with room to
        // spare so that it need not grow again soon. After Close has emptied it, 100 waiting bytes
        // bring it to 32868.
        if (m_receive.size() < static_cast<size_t>(available) + 1)
            m_receive.resize(static_cast<size_t>(available) + 32768);
        std::string sender;
        int port = 0;
        long r = m_listen->ReceiveFrom(m_receive.data(), m_receive.size(), 0, &sender, &port);
        if (r < 0) break;
        NetworkStepBudget::Take(1);
        // There is no client object for a datagram, so the sender's address and port are written
        // on the listener, where they stand until the next datagram overwrites them.
        snprintf(m_listen->m_address, sizeof m_listen->m_address, "%s", sender.c_str());
        m_listen->m_port = m_listen->m_otherPort = port;
        HandleMessage(m_listen, m_receive.data(), static_cast<int32_t>(r), -1);
    }
}

void zpServer::ProcessStream() {
    // Held until the method returns, so accepting, reading and dropping happen under one lock.
    MutexGuard guard(SocketMutex());
    // poll, not a fixed-size select set: every client is read however many there are.
    std::vector<pollfd> fds;
    std::vector<zpSocket*> polled;
    polled.reserve(m_members.size());
    // The listening socket, then the clients; when the last step's budget ran out, from the
    // client it stopped at, so the clients after a flooding one are not always the ones that wait.
    const size_t count = m_members.size();
    // The test of count avoids a remainder by zero when there are no clients. With clients A, B, C
    // and first at 1, the order below is B, C, A.
    const size_t first = count > 1 ? m_rotate % (count - 1) : 0;
    m_rotate = 0;
    bool rotated = false; // the first client left unread by the budget starts the next step
    polled.push_back(m_listen);
    for (size_t k = 0; k + 1 < count; ++k)
        polled.push_back(m_members[1 + (first + k) % (count - 1)]);
    // POLLOUT is asked for only with bytes queued, since an idle connection is nearly always
    // writable.
    for (zpSocket* s : polled)
        fds.push_back(pollfd{s->m_handle, static_cast<short>(POLLIN | (s->QueuedBytes() ? POLLOUT : 0)), 0});
    int r = poll(fds.data(), fds.size(), 0);
    if (r < 0) Network_LogLastError();
    const int64_t now = GetTimeMicros();
    m_dropped.clear();
    for (size_t i = 0; i < polled.size(); ++i) {
        zpSocket* s = polled[i];
        const short events = r > 0 ? fds[i].revents : 0;
        if (s == m_listen) {
            // Clients accepted now are not in polled, so they are first read in the next step.
            // Accept may also evict a client that comes later in this loop.
            if (events & POLLIN) Accept();
            continue;
        }
        // Compares the pointer only: the object may be gone already, so this must come before any
        // use of s.
        if (std::find(m_dropped.begin(), m_dropped.end(), s) != m_dropped.end()) continue; // gone
        if (s->m_dropPeer) { // a write it never read, or a violation found outside this step
            Drop(s, s->m_serverClientState >= kClientConnected);
            continue;
        }
        if (s->QueuedBytes() && !s->FlushWrites()) {
            Drop(s, true);
            continue;
        }
        const bool handshaking =
            s->m_serverClientState == kClientGreeted || s->m_serverClientState == kClientUpgradeAwaited;
        if (handshaking && now - s->m_acceptedAt > kServerHandshakeMicros) {
            DebugConsolePrintf("Client(%d) did not finish its handshake in time: %s\n", s->m_id,
                               s->m_address);
            Drop(s, false);
            continue;
        }
        // A hang-up or an error leads to a read too, because the read is what notices the end.
        // m_backlog marks input already held in memory, which poll cannot report.
        if (!(events & (POLLIN | POLLHUP | POLLERR)) && !s->m_backlog) continue;
        if (!rotated && NetworkStepBudget::Left() == 0) {
            // Turns the place in polled back into a client's place in m_members. With four
            // clients, first at 1 and i at 3, the result is 3, and the next step begins with that
            // same client if the list has not changed.
            m_rotate = (first + i - 1) % (count - 1);
            rotated = true;
        }
        bool received = s->ProcessStream(this);
        // A connection that simply ended asks for an event; one dropped for a violation does so
        // only if it was connected. Drop still withholds the event from a client that was no
        // further than the greeting.
        if (!received || s->m_dropPeer) Drop(s, !s->m_dropPeer || s->m_serverClientState >= kClientConnected);
    }
}

// Considers clients still in the handshake and, on a debugger link, connected ones that the
// unproven hook reports. The one accepted longest ago is dropped; when none qualifies the result
// is false and the newcomer is refused.
bool zpServer::EvictOldestHandshake() {
    zpSocket* oldest = nullptr;
    const bool debugger = m_listen && m_listen->m_debuggerLink && g_DebugLinkEvents.unproven;
    auto unproven = [&](zpSocket* s) {
        return debugger && s->m_serverClientState == kClientConnected && g_DebugLinkEvents.unproven(s);
    };
    for (zpSocket* s : m_members)
        if (s != m_listen &&
            (s->m_serverClientState == kClientGreeted || s->m_serverClientState == kClientUpgradeAwaited ||
             unproven(s)) &&
            (!oldest || s->m_acceptedAt < oldest->m_acceptedAt))
            oldest = s;
    if (!oldest) return false;
    // Logged before Drop, after which the client must not be used.
    DebugConsolePrintf("Client(%d) dropped before its %s, to make room: %s\n", oldest->m_id,
                       unproven(oldest) ? "proof of the token" : "handshake ended", oldest->m_address);
    Drop(oldest, false);
    return true;
}

void zpServer::Accept() {
    for (;;) { // everything waiting in the backlog
        int handle = m_listen->Accept();
        if (handle < 0) return;
        zpSocket* client = new zpSocket();
        client->InitAccepted(handle, m_type, true);
        client->m_server = this;
        client->m_raw = m_raw;
        client->m_acceptedAt = GetTimeMicros();
        // Runs before the client has a slot or a place in m_members, so it deletes the object
        // itself instead of going through Drop.
        auto refuse = [&]() {
            client->ReadPeerName();
            DebugConsolePrintf("Client Refused: %s\n", client->m_address);
            if (client->Write(kRefusal, 6) != 6) DebugConsolePrintf("send error");
            client->CloseHandle();
            delete client;
        };
        // A full server makes room by dropping a client that never finished its handshake, so
        // connections left half-open cannot keep everyone else out.
        if (m_clientCount >= m_maxClients && !EvictOldestHandshake()) {
            refuse();
            continue;
        }
        bool debugger = m_listen->m_debuggerLink;
        // A debugger client takes no table slot and keeps -1 as its id; for the others the slot
        // number becomes the id.
        int32_t slot = debugger ? -1 : Network_AllocSlot();
        if (slot < 0 && !debugger) {
            refuse();
            continue;
        }
        if (!debugger) {
            SocketTableEntry* e = Network_Entry(slot);
            e->socket = client;
            e->acceptedClient = true;
        }
        client->m_debuggerLink = debugger;
        client->m_id = slot;
        // The count and the list grow together here and shrink together in RemoveClient. Both must
        // be done before the greeting is sent, because a failed greeting goes through Drop.
        ++m_clientCount;
        m_members.push_back(client);
        client->ReadPeerName();
        DebugConsolePrintf("Client(%d) Connected: %s\n", slot, client->m_address);
        client->m_port = m_listen->m_port;
        // A WebSocket client speaks first with its HTTP request, so nothing is sent to it yet and
        // any greeting follows the upgrade. A raw stream client has no greeting to answer and
        // counts as connected at once.
        if (IsWebSocketKind(m_type)) {
            client->m_serverClientState = kClientUpgradeAwaited;
        } else if (m_raw) {
            client->m_serverClientState = kClientConnected;
            Network_PostConnection(m_id, slot, client->m_port, client->m_otherPort, client->m_address, true);
        } else {
            client->m_serverClientState = kClientGreeted;
            if (client->Write(kGreeting, kGreetingSize) != kGreetingSize) {
                // Reset before it could be greeted: it goes at once, with its slot and its count.
                DebugConsolePrintf("send error");
                Drop(client, false);
            }
        }
    }
}

// Callers must not touch the client afterwards. Its state, ports and address are copied first,
// since the event goes out after the state is overwritten and the client released. m_dropped keeps
// the pointer so that ProcessStream can skip it for the rest of the step.
void zpServer::Drop(zpSocket* client, bool postEvent) {
    int32_t state = client->m_serverClientState;
    int32_t port = client->m_port, otherPort = client->m_otherPort;
    std::string address = client->m_address;
    m_dropped.push_back(client);
    DebugConsolePrintf("Client(%d) Disconnected: %s\n", client->m_id, client->m_address);
    RemoveClient(client);
    client->CloseHandle();
    client->m_serverClientState = kClientClosed;
    if (m_listen && m_listen->m_debuggerLink) {
        // The hook runs before the delete, so it can still use the client, and only for one that
        // had become connected.
        if (state >= kClientConnected && g_DebugLinkEvents.disconnected)
            g_DebugLinkEvents.disconnected(client);
        delete client;
        return;
    }
    int32_t slot = FreeSocket(client);
    if (postEvent && state > kClientGreeted)
        Network_PostConnection(m_id, slot, port, otherPort, address.c_str(), false);
}

// Adds the bytes to the upgrade request or to the frame reader, depending on the client's state.
// False means that the client must be dropped. budget is shared by reference with the caller, so
// nested calls spend from the same amount.
bool zpServer::ReceiveWebSocketBytes(zpSocket* client, const uint8_t* data, size_t n, int32_t& budget) {
    if (client->m_serverClientState == kClientUpgradeAwaited) {
        client->m_upgradeRequest.insert(client->m_upgradeRequest.end(), data, data + n);
        if (!client->UpdateHeld()) return false;
        HandleWebSocketUpgrade(client, budget);
        return !client->m_dropPeer;
    }
    if (!client->m_frames) client->m_frames = std::make_unique<WsFrameReader>();
    if (n) client->m_frames->Append(data, n);
    if (!client->UpdateHeld()) return false;
    // Set again below if the budget runs out, so that the next step comes back to this client even
    // without new input.
    client->m_backlog = false;
    for (;;) {
        if (budget <= 0) { // pings count too: answering them is work of this step
            client->m_backlog = true;
            return true;
        }
        WsFrameReader::Event e = client->m_frames->Next();
        std::vector<uint8_t> out;
        // Every frame is work of this step, each fragment of a message too: a client that sends
        // endless empty fragments is read no faster than one that sends messages.
        const auto frames = static_cast<int32_t>(client->m_frames->TakeFramesRead());
        // Taken from this call's budget and from the step's shared one, so the frames of one
        // client also reduce what is left for the others.
        budget -= frames;
        NetworkStepBudget::Take(frames);
        switch (e.kind) {
        case WsFrameReader::Kind::NeedMore:
            if (budget <= 0) client->m_backlog = true; // nothing more is read in this step
            return true;
        case WsFrameReader::Kind::Ping:
            WebSocket_WriteFrame(out, e.data, e.length, false, kOpPong);
            client->Write(out.data(), out.size());
            continue;
        case WsFrameReader::Kind::Pong:
            continue;
        case WsFrameReader::Kind::Close: {
            if (e.length >= 2) // the status the peer gave, 0 included
                DebugConsolePrintf("Socket(%d): Connection closed, error code %d.\n", client->m_id, e.code);
            else
                DebugConsolePrintf("Socket(%d): Connection closed, no error.\n", client->m_id);
            uint8_t code[2] = {uint8_t(kCloseNormal >> 8), uint8_t(kCloseNormal & 0xFF)};
            WebSocket_WriteFrame(out, code, 2, false, kOpClose); // a Close is answered with a Close
            client->Write(out.data(), out.size());
            client->m_dropPeer = true; // and the server ends the connection (RFC 6455 7.1.1)
            return false;
        }
        case WsFrameReader::Kind::Error: {
            // Separates the two kinds of protocol error for the log: an opcode that is not known,
            // and a known one in a malformed frame.
            const bool known =
                e.opcode <= kOpBinary || e.opcode == kOpClose || e.opcode == kOpPing || e.opcode == kOpPong;
            if (e.code == kCloseProtocol && !known)
                DebugConsolePrintf("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                                   client->m_id, e.opcode, e.header, static_cast<int>(e.left));
            else if (e.code == kCloseProtocol) // a control frame over 125 bytes, or in fragments
                DebugConsolePrintf("Socket(%d): Malformed WebSocket control frame (opcode %d), closing\n",
                                   client->m_id, e.opcode);
            else
                DebugConsolePrintf("Socket(%d): WebSocket message too large, closing (%d)\n", client->m_id,
                                   e.code);
            // The code goes high byte first: 1009 becomes 0x03 0xF1.
            uint8_t code[2] = {uint8_t(e.code >> 8), uint8_t(e.code & 0xFF)};
            WebSocket_WriteFrame(out, code, 2, false, kOpClose);
            client->Write(out.data(), out.size());
            client->m_dropPeer = true;
            return false;
        }
        case WsFrameReader::Kind::Message: {
            int32_t type = e.text ? 2 : 1;
            if (client->m_raw && client->m_serverClientState == kClientConnected) {
                HandleMessage(client, e.data, static_cast<int32_t>(e.length), type);
            } else {
                // The framed protocol runs through the WebSocket messages as through a stream: what
                // a client splits over several messages is taken once its last byte arrives.
                KwsSplitter& framed = client->m_splitter;
                framed.Append(e.data, e.length);
                if (!client->UpdateHeld()) return false;
                for (;;) {
                    const uint8_t* m = nullptr;
                    uint32_t ml = 0;
                    const KwsSplitter::Result r = framed.Next(client->SplitMode(), &m, &ml);
                    if (r == KwsSplitter::Result::Message) {
                        HandleMessage(client, m, static_cast<int32_t>(ml), type);
                        // A refused login sets m_dropPeer, and the messages behind it are then not
                        // looked at.
                        if (client->m_dropPeer) return false;
                        continue;
                    }
                    if (r == KwsSplitter::Result::Violation) {
                        DebugConsolePrintf(
                            "Socket(%d): message length outside the limits, closing the connection\n",
                            client->m_id);
                        framed.Clear();
                        client->m_dropPeer = true;
                        return false;
                    }
                    if (r == KwsSplitter::Result::Malformed)
                        DebugConsolePrintf("WARNING: Discarding malformed data on socket %d - are you mixing "
                                           "raw/non-raw network APIs?\n",
                                           client->m_id);
                    break;
                }
                framed.Trim();
            }
            if (client->m_dropPeer) return false;
            continue;
        }
        }
    }
}

// Sees all the bytes gathered so far; an incomplete request stays held for the next arrival. The
// outcome is told through m_dropPeer and the client's state, since there is no return value.
void zpServer::HandleWebSocketUpgrade(zpSocket* client, int32_t& budget) {
    std::string key;
    const char* reason = nullptr;
    const std::vector<uint8_t>& request = client->m_upgradeRequest;
    HeadResult r =
        ParseUpgradeRequest(reinterpret_cast<const char*>(request.data()), request.size(), &key, &reason);
    if (r == HeadResult::Incomplete) return; // the rest of the request is still on its way
    if (r != HeadResult::Complete) {
        DebugConsolePrintf("Socket(%d): WS handshake failed (%s).\n", client->m_id, reason ? reason : "?");
        std::string dump = "Request data:";
        size_t shown = request.size() < 256 ? request.size() : 256;
        for (size_t i = 0; i < shown; ++i) {
            char b[8];
            // Printable bytes are shown as they are and the rest in hex: a "G" and a carriage
            // return come out as " G 0d".
            snprintf(b, sizeof b, request[i] >= 32 && request[i] < 127 ? " %c" : " %02x", request[i]);
            dump += b;
        }
        DebugConsolePrintf("%s\n", dump.c_str());
        client->m_dropPeer = true;
        client->m_serverClientState = kClientGreeted; // a failed upgrade posts no event
        return;
    }
    HttpHead head;
    ParseHttpHead(reinterpret_cast<const char*>(request.data()), request.size(), &head);
    // Copied before the request is cleared, because request refers to that same buffer. These are
    // bytes the client sent right behind its head.
    std::vector<uint8_t> rest(request.begin() + static_cast<std::ptrdiff_t>(head.length), request.end());
    client->m_upgradeRequest.clear();
    client->m_upgradeRequest.shrink_to_fit();
    std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        WebSocketAcceptKey(key) + "\r\n\r\n";
    client->Write(reply.data(), reply.size());
    DebugConsolePrintf("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n",
                       client->m_id);
    // A raw client is announced now; a framed one must still answer the greeting, sent here as a
    // WebSocket message.
    if (m_raw) {
        client->m_serverClientState = kClientConnected;
        Network_PostConnection(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_address,
                               true);
    } else {
        client->m_serverClientState = kClientGreeted;
        client->SendWebSocket(kGreeting, kGreetingSize, false, false);
    }
    client->UpdateHeld();
    // The state is no longer kClientUpgradeAwaited, so this call goes to the frame reader and
    // cannot come back here.
    if (!rest.empty() && !ReceiveWebSocketBytes(client, rest.data(), rest.size(), budget))
        client->m_dropPeer = true;
}

void zpServer::HandleMessage(zpSocket* client, const uint8_t* data, int32_t n, int32_t messageType) {
    if (client->m_serverClientState == kClientGreeted) {
        // The length is tested first, so the three words are read only when all twelve bytes are
        // there.
        if (n >= 12 && ReadU32(data) == kClientSigA && ReadU32(data + 4) == kClientSigB &&
            ReadU32(data + 8) == 16) {
            uint8_t reply[12];
            WriteU32(reply, kServerSigA);
            WriteU32(reply + 4, kServerSigB);
            WriteU32(reply + 8, 12);
            if (IsWebSocketKind(m_type))
                client->SendWebSocket(reply, 12, false, false);
            else
                client->Write(reply, 12);
            // Set before the hook or the event, so code reached from there sees a connected
            // client. The login itself is not delivered as data, as the method returns below.
            client->m_serverClientState = kClientConnected;
            if (m_listen && m_listen->m_debuggerLink) {
                if (g_DebugLinkEvents.connected) g_DebugLinkEvents.connected(client);
            } else {
                Network_PostConnection(m_id, client->m_id, client->m_port, client->m_otherPort,
                                       client->m_address, true);
            }
        } else {
            DebugConsolePrintf("ERROR: login failed\n");
            client->m_dropPeer = true; // freed by the server's step, without an event
        }
        return;
    }
    // For datagrams the client is the listener, which goes through no login, so its state is not
    // asked for.
    if (client->m_serverClientState != kClientConnected && !IsDatagramKind(m_type)) return;
    if (m_listen && m_listen->m_debuggerLink) {
        // Only the tool's packets: the splitter cut each by its own length (16 bytes at least).
        if (n >= 16 && ReadU32(data) == kDebugMagic && g_DebugLinkEvents.packet)
            g_DebugLinkEvents.packet(client, data, n);
        return;
    }
    const uint8_t* payload = data;
    uint32_t length = static_cast<uint32_t>(n);
    // Datagrams are unpacked first, which sets where the payload starts and how long it is; other
    // kinds deliver the data as it came.
    if (IsDatagramKind(m_type)) UnpackDatagram(data, static_cast<uint32_t>(n), &payload, &length);
    client->DeliverData(static_cast<int32_t>(length), payload, messageType);
}

/*
 * Gives scripts numbered sockets and servers, services them every frame and reports what happens
 * as asynchronous networking events. The table index is the id that scripts hold; the builtins
 * turn it into an entry and pass the work to its zpSocket or zpServer. Network_Process is the
 * frame hook that finishes connects, flushes queued writes and reads what has come in. The
 * Network_Post functions pack results into ds maps for the event queue. The table is shared state
 * guarded by SocketMutex, and Network_EnsureStarted has to run before sockets are made.
 */
#include "Files/Networking/Network_Functions.h"
#include <algorithm>
#include <cstring>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File_Builtin.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/zpServer.h"
#include "Files/Networking/zpSocket.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/DS_Registry.h"
#include "Kilnworks.h"

// Changed by network_set_config option 0, which stores negative values as 0.
int32_t g_network_connect_timeout = 50000;
// Changed by network_set_config option 1; the async connect builtins also turn it on for the
// length of one call.
bool g_network_async_connect = false;
bool g_network_started = false;

namespace {
// An entry in use owns either a socket or a server, and holds neither for the moment between
// Network_AllocSlot and the assignment. Entries flagged acceptedClient own a socket too, but the
// server that accepted it does the reading.
SocketTableEntry s_table[kSocketTableSize];

// Null for a server's id as well, since such an entry has no socket of its own; that is how the
// connect and packet builtins refuse servers.
zpSocket* SocketOf(int32_t id) {
    SocketTableEntry* e = Network_Entry(id);
    return e && e->inUse ? e->socket : nullptr;
}
// The entry's socket, or a server's listening socket.
zpSocket* SocketOrListener(int32_t id) {
    SocketTableEntry* e = Network_Entry(id);
    if (!e || !e->inUse) return nullptr;
    if (e->socket) return e->socket;
    return e->server ? e->server->m_listen : nullptr;
}

int RelySendRaw(int32_t socket, const char* address, int port, const uint8_t* data, size_t n);
} // namespace

// The lock has to allow re-entry by its own thread: FreeSocket holds it while calling
// Network_FreeSlot, and CreateServer while calling Network_AllocSlot, and both of those take it
// again. Being a local static, it is built on first use whatever the order of other globals.
Mutex& SocketMutex() {
    static Mutex m("SocketMutex");
    return m;
}
bool Network_QuitRequested() {
    Runner_ApplyQuitSignal();
    return g_QuitReceived;
}

void Network_Lock() {
    SocketMutex().Lock();
}
void Network_Unlock() {
    SocketMutex().Unlock();
}

void Network_EnsureStarted() {
    if (g_network_started) return;
    Network_Startup();
    // Rely sends its datagrams through RelySendRaw, which finds the socket by id, so it needs no
    // access to the table.
    Rely_SetSendRoutine(&RelySendRaw);
    g_network_started = true;
}

// Takes any number a script may pass and gives null when it is out of range. An entry that is not
// in use is still returned, so callers must test inUse themselves.
SocketTableEntry* Network_Entry(int32_t index) {
    return index >= 0 && index < kSocketTableSize ? &s_table[index] : nullptr;
}

// Hands out the lowest free index, so an id can come back straight after it was freed. The entry
// is wiped first, so nothing of its last owner remains, and is marked in use before the lock goes,
// so no second caller gets it. Gives -1 when the table is full.
int32_t Network_AllocSlot() {
    MutexGuard guard(SocketMutex());
    for (int32_t i = 0; i < kSocketTableSize; ++i)
        if (!s_table[i].inUse) {
            s_table[i] = SocketTableEntry{};
            s_table[i].inUse = true;
            return i;
        }
    return -1;
}

// Frees the entry that owns this socket and returns its index, or -1 when no entry does. The
// pointer must not be null: a server's entry has a null socket and would match.
int32_t FreeSocket(zpSocket* socket) {
    MutexGuard guard(SocketMutex());
    for (int32_t i = 0; i < kSocketTableSize; ++i)
        if (s_table[i].inUse && s_table[i].socket == socket) {
            Network_FreeSlot(i);
            return i;
        }
    return -1;
}

void Network_FreeSlot(int32_t index) {
    if (index < 0 || index >= kSocketTableSize) {
        DebugConsolePrintf("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    MutexGuard guard(SocketMutex());
    SocketTableEntry& e = s_table[index];
    if (!e.inUse) return;
    // Cleared before anything is torn down, so the loops below skip this entry and a nested call
    // for the same index returns at once.
    e.inUse = false;
    if (e.server) {
        // The server's accepted clients are deleted with it. RemoveClient answers true only for
        // sockets this server held, so clients of other servers stay. With a server at 2 and its
        // clients at 3 and 4, freeing 2 empties all three entries.
        for (SocketTableEntry& c : s_table)
            if (c.inUse && c.acceptedClient && c.socket && e.server->RemoveClient(c.socket)) {
                c.acceptedClient = false;
                delete c.socket;
                c.socket = nullptr;
                c.inUse = false;
            }
        // Clients it no longer reads (a greeting that could not be sent) still point at it.
        for (SocketTableEntry& c : s_table)
            if (c.inUse && c.socket && c.socket->m_server == e.server) c.socket->m_server = nullptr;
        // Comes after the loops above, which call into the server and compare its address.
        delete e.server;
    }
    if (e.socket) {
        Rely_ForgetSocket(index);
        // A server may still list this socket as a client; each one is told to drop it before the
        // delete, or it would keep a dangling pointer.
        for (SocketTableEntry& s : s_table)
            if (s.inUse && s.server) s.server->RemoveClient(e.socket);
        e.socket->m_serverClientState = kClientClosed;
        delete e.socket;
    }
    e.socket = nullptr;
    e.server = nullptr;
    e.acceptedClient = false;
}

void Network_Shutdown() {
    // Unused entries return at once, and so do clients whose server had a lower index, because
    // freeing the server already emptied their entries.
    for (int32_t i = 0; i < kSocketTableSize; ++i)
        Network_FreeSlot(i);
    Network_CloseLingering();
    Rely_Reset();
}

void Network_ProcessServers() {
    MutexGuard guard(SocketMutex());
    NetworkStepBudget step;
    for (SocketTableEntry& e : s_table)
        if (e.inUse && e.server) e.server->Process();
}

// One frame of network work. The interfaces are refreshed before the lock is taken, and not at all
// until networking has started. Servers read their own clients; the other sockets go through
// connect, flush and read in that order, and a socket that fails is closed but keeps its table
// entry.
void Network_Process() {
    bool changed = g_network_started && Network_RefreshInterfaces();
    MutexGuard guard(SocketMutex());
    NetworkStepBudget step;
    // In table order; when the last step's budget ran out, from the first entry it left waiting,
    // so the entries after a flooding one are not always the ones that wait.
    static int32_t s_start = 0;
    const int32_t start = s_start;
    // -1 means that no entry has been left waiting yet in this pass.
    s_start = -1;
    for (int32_t k = 0; k < kSocketTableSize; ++k) {
        const int32_t index = (start + k) % kSocketTableSize;
        SocketTableEntry& e = s_table[index];
        // Remembers the first entry reached with no budget left. If that is entry 5, the next
        // frame visits 5, 6 and so on to the end of the table, then 0 to 4. The pass itself goes
        // on, so later entries still get their connects and flushes handled.
        if (s_start < 0 && NetworkStepBudget::Left() == 0) s_start = index;
        if (!e.inUse) continue;
        if (e.server) {
            // A multicast listener has to be told of the new interface list, as does a multicast
            // socket further down.
            if (changed && e.server->m_listen && e.server->m_listen->m_multicast)
                e.server->m_listen->UpdateMulticast(Network_Interfaces());
            e.server->Process();
            continue;
        }
        zpSocket* s = e.socket;
        if (!s) continue;
        if (changed && s->m_multicast) s->UpdateMulticast(Network_Interfaces());
        if (e.acceptedClient) continue; // its server reads it
        s->ProcessConnect();
        // A failed flush only marks the socket here; the block below closes it, so nothing more is
        // read from it in this step.
        if (s->QueuedBytes() && !s->FlushWrites()) s->m_dropPeer = true;
        // Not ready for data: the name lookup, the connect or a handshake is still under way, and
        // ProcessConnect gets another turn next frame.
        if (s->m_lookup || s->m_connectPending || s->m_wsConnectPending || s->m_handshakeActive) continue;
        // An empty m_receive means there is no buffer to read into. The mark is cleared after
        // closing so that the handle is not closed again next frame; the id stays taken until it
        // is freed.
        if (s->m_receive.empty() || s->m_dropPeer) {
            if (s->m_dropPeer) {
                s->CloseHandle();
                s->m_dropPeer = false;
            }
            continue;
        }
        if (IsStreamKind(s->m_type))
            s->ProcessStream(nullptr);
        else if (IsDatagramKind(s->m_type))
            s->ProcessDatagrams();
        if (s->m_dropPeer) { // the peer broke the framing: its connection ends here
            s->CloseHandle();
            s->m_dropPeer = false;
        }
    }
    // The budget lasted for the whole table, so the next pass starts at the first entry again.
    if (s_start < 0) s_start = 0;
    Network_SendLingering();
    Rely_Update();
}

// ---------------------------------------------------------------------------------------------
// Events

void Network_PostConnection(int32_t server, int32_t client, int32_t port, int32_t otherPort, const char* ip,
                            bool connected) {
    DsLockGuard ds;
    int32_t map = DS_CreateMapFromPairs(0);
    // The type tells the script what happened: 1 for a client that connected, 2 for one that left,
    // 3 for data and 4 for the outcome of a connect.
    DS_MapAddReal(map, "type", connected ? 1 : 2);
    DS_MapAddReal(map, "id", server);
    DS_MapAddReal(map, "socket", client);
    DS_MapAddReal(map, "port", port);
    DS_MapAddReal(map, "other_port", otherPort);
    DS_MapAddString(map, "ip", ip ? ip : "");
    AsyncRequest_PostOwned(map, -1, ASYNC_EVENT_NETWORKING, server, client);
}

void Network_PostData(int32_t socket, int32_t buffer, int32_t size, int32_t messageType) {
    // The socket lock is taken before the ds lock, here and in Network_PostConnectResult. Keep
    // that order: a thread taking them the other way round could deadlock with this one.
    MutexGuard guard(SocketMutex());
    zpSocket* s = SocketOrListener(socket);
    DsLockGuard ds;
    int32_t map = DS_CreateMapFromPairs(0);
    DS_MapAddReal(map, "type", 3);
    DS_MapAddReal(map, "id", socket);
    DS_MapAddReal(map, "size", size);
    RValue ref;
    InitRefValue(&ref, REF_BUFFER, buffer);
    DS_MapAddValueByName(map, "buffer", &ref);
    // The socket may have gone by the time its data is reported; the event is still posted, with
    // an empty ip and port 0.
    DS_MapAddString(map, "ip", s ? s->m_address : "");
    DS_MapAddReal(map, "port", s ? s->m_port : 0);
    // The key is left out unless the type is above 0, so a script has to check that it exists.
    if (messageType > 0) DS_MapAddReal(map, "message_type", messageType);
    // The buffer index goes along with the request, where the events without data pass -1.
    AsyncRequest_PostOwned(map, buffer, ASYNC_EVENT_NETWORKING, socket, -1);
}

void Network_PostConnectResult(int32_t socket, bool succeeded) {
    MutexGuard guard(SocketMutex());
    zpSocket* s = SocketOf(socket);
    DsLockGuard ds;
    int32_t map = DS_CreateMapFromPairs(0);
    DS_MapAddReal(map, "type", 4);
    DS_MapAddReal(map, "socket", socket);
    // The same number under both keys: for a connect result the socket is also the subject of the
    // event.
    DS_MapAddReal(map, "id", socket);
    DS_MapAddReal(map, "succeeded", succeeded ? 1 : 0);
    DS_MapAddString(map, "ip", s ? s->m_address : "");
    DS_MapAddReal(map, "port", s ? s->m_port : 0);
    AsyncRequest_PostOwned(map, -1, ASYNC_EVENT_NETWORKING, socket, -1);
}

// ---------------------------------------------------------------------------------------------
// Builtins

namespace {

void WallpaperNotice(const char* builtin) {
    if (g_RunnerOptions.wallpaper) RaiseScriptError("Error :: %s invalid in a Live Wallpaper\n", builtin);
}

// A buffer argument and a size that must lie within its bytes; null (with the error) otherwise.
IBuffer* SendBuffer(RValue* args, int bufferArg, int32_t size) {
    int32_t index = ArgRefIndex(args, bufferArg, REF_BUFFER, nullptr, true, true);
    IBuffer* b = Buffer_Get(index);
    if (!b) return nullptr;
    // The size may equal the buffer's: for 64 bytes, 0 to 64 pass while 65 and -1 raise the error.
    if (size < 0 || size > b->m_size) {
        RaiseScriptError("Illegal size %d for a buffer of %d bytes", size, b->m_size);
        return nullptr;
    }
    return b;
}

// Reserves a slot, then fills it with a new socket whose m_id is that slot. No Create call is made
// here: callers make it for datagram sockets, while stream sockets are left for the connect
// builtins. The receive buffer matters, because Network_Process does not read a socket without
// one.
int32_t CreateSocket(int32_t type) {
    if (type == eSocketType_bluetooth) {
        RaiseScriptError("Error: Bluetooth not yet implemented");
        return -1;
    }
    int32_t slot = Network_AllocSlot();
    if (slot < 0) {
        RaiseScriptError("Cannot allocate any more sockets");
        return -1;
    }
    zpSocket* s = new zpSocket();
    s->Init(static_cast<uint32_t>(type));
    s->PostInit();
    s->m_id = slot;
    s->AllocReceiveBuffer(65536);
    s_table[slot].socket = s;
    return slot;
}

} // namespace

int32_t Network_CreateDatagramSocket() {
    MutexGuard guard(SocketMutex());
    Network_EnsureStarted();
    // Made as network_create_socket makes one, receive buffer included.
    const int32_t slot = CreateSocket(eSocketType_udp);
    // A datagram socket has no connect step to wait for, so Create is called at once.
    if (slot >= 0) s_table[slot].socket->Create();
    return slot;
}

namespace {

FILE_BUILTIN(F_NetworkCreateSocket, 1) {
    WallpaperNotice("network_create_socket");
    MutexGuard guard(SocketMutex());
    Network_EnsureStarted();
    int32_t slot = CreateSocket(ArgInt32(args, 0));
    if (slot >= 0 && IsDatagramKind(s_table[slot].socket->m_type)) s_table[slot].socket->Create();
    InitReal(&result, slot);
}

FILE_BUILTIN(F_NetworkCreateSocketExt, 2) {
    WallpaperNotice("network_create_socket_ext");
    Network_EnsureStarted();
    int32_t type = ArgInt32(args, 0), port = ArgInt32(args, 1);
    int32_t slot = CreateSocket(type);
    InitReal(&result, -1);
    if (slot < 0) return;
    zpSocket* s = s_table[slot].socket;
    s->Create();
    // For types other than 3, a missing handle or a failed bind gives the slot back and leaves the
    // result at -1. Type 3 is not bound here and keeps its id whatever Create did.
    if (type != 3 && (s->m_handle < 0 || s->BindAny(port) != 0)) {
        Network_FreeSlot(slot);
        return;
    }
    InitReal(&result, slot);
}

void CreateServer(RValue& result, RValue* args, bool raw, const char* name) {
    WallpaperNotice(name);
    // Set first, so that each early return below answers -1.
    InitReal(&result, -1);
    MutexGuard guard(SocketMutex());
    Network_EnsureStarted();
    int32_t type = ArgInt32(args, 0), port = ArgInt32(args, 1), maximum = ArgInt32(args, 2);
    // Both ends are included: 1 and 1014 clients are accepted, 0 and 1015 are refused.
    if (maximum > 1014) {
        RaiseScriptError("Maximum number of clients for server must be less than %d on this platform", 1014);
        return;
    }
    if (maximum < 1) {
        RaiseScriptError("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (type == eSocketType_bluetooth) {
        RaiseScriptError("Error: Bluetooth not yet implemented");
        return;
    }
    if (type == eSocketType_wss) {
        RaiseScriptError("Error: WSS not yet implemented");
        return;
    }
    int32_t slot = Network_AllocSlot();
    if (slot < 0) {
        RaiseScriptError("Cannot allocate anymore sockets");
        return;
    }
    zpServer* server = new zpServer(raw);
    s_table[slot].server = server;
    // The entry already points at the server while it opens. On failure the server is deleted and
    // the entry wiped, which also marks the slot free again.
    if (server->Open(static_cast<uint32_t>(type), port, maximum, false) < 0) {
        delete server;
        s_table[slot] = SocketTableEntry{};
        return;
    }
    server->SetId(slot);
    InitReal(&result, slot);
}

FILE_BUILTIN(F_NetworkCreateServer, 3) {
    CreateServer(result, args, false, "network_create_server");
}
FILE_BUILTIN(F_NetworkCreateServerRaw, 3) {
    CreateServer(result, args, true, "network_create_server_raw");
}

// The socket a connect builtin names: its id must be a socket of the table (not a server).
zpSocket* ConnectTarget(RValue* args) {
    int32_t id = ArgInt32(args, 0);
    zpSocket* s = SocketOf(id);
    if (!s) RaiseScriptError("Illegal socket index");
    return s;
}

// Shared by the four connect builtins. The async flag decides whether the outcome is returned as
// the socket's id; raw decides whether ConnectWrap is asked for the non-raw form. checkCount is
// set for the two non-raw builtins only.
void Connect(RValue& result, RValue* args, int argc, const char* name, bool raw, bool async,
             bool checkCount) {
    WallpaperNotice(name);
    // What the script gets on a wrong argument count: -1 for async, 0 for the plain connect. An
    // unknown socket gives -1 in every form.
    InitReal(&result, async || raw ? -1 : 0);
    if (checkCount && argc != 3) {
        RaiseScriptError("Illegal argument count");
        return;
    }
    MutexGuard guard(SocketMutex());
    Network_EnsureStarted();
    zpSocket* s = ConnectTarget(args);
    if (!s) {
        InitReal(&result, -1);
        return;
    }
    const char* address = ArgString(args, 1);
    int32_t port = ArgInt32(args, 2);
    // Kept on the socket so that the send builtins can warn when raw and non-raw calls are mixed.
    s->m_raw = raw;
    bool old = g_network_async_connect;
    // The shared setting is switched on for this one call and put back right after, all under the
    // lock, so an async connect does not change how later plain connects behave.
    if (async) g_network_async_connect = true;
    int r;
    // Only a plain raw connect on a non-WebSocket socket goes straight to Connect. Raw WebSocket
    // and raw async connects use ConnectWrap too, with its last argument false.
    if (raw && !IsWebSocketKind(s->m_type) && !async) {
        r = s->Connect(address, port);
    } else {
        r = s->ConnectWrap(address, port, !raw);
    }
    g_network_async_connect = old;
    // Async callers get the socket's id, or -1 when the attempt could not begin; the others get
    // the connect's own return value.
    if (async)
        InitReal(&result, r >= 0 ? s->m_id : -1);
    else
        InitReal(&result, r);
}

void F_NetworkConnect(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Padding lets Connect read three arguments whatever the script passed, while the true argc
    // goes along for the count check.
    PaddedArgs padded(argc, args, 3);
    Connect(result, padded, argc, "network_connect", false, false, true);
}
void F_NetworkConnectAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PaddedArgs padded(argc, args, 3);
    Connect(result, padded, argc, "network_connect_async", false, true, true);
}
void F_NetworkConnectRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PaddedArgs padded(argc, args, 3);
    Connect(result, padded, argc, "network_connect_raw", true, false, false);
}
void F_NetworkConnectRawAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PaddedArgs padded(argc, args, 3);
    Connect(result, padded, argc, "network_connect_raw_async", true, true, false);
}

FILE_BUILTIN(F_NetworkSendPacket, 3) {
    WallpaperNotice("network_send_packet");
    InitReal(&result, -1);
    MutexGuard guard(SocketMutex());
    zpSocket* s = SocketOf(ArgInt32(args, 0));
    if (!s) {
        RaiseScriptError("Illegal socket index");
        return;
    }
    if (s->m_raw && IsStreamKind(s->m_type))
        DebugConsolePrintf("WARNING: network_send_packet() called on RAW socket - you appear to be mixing "
                           "raw/non-raw APIs.\n");
    int32_t size = ArgInt32(args, 2);
    IBuffer* b = SendBuffer(args, 1, size);
    if (!b) return;
    // A WebSocket carries the packet as a message of its own kind; other sockets send it through
    // SendFramed. Their return value is the script's result.
    if (IsWebSocketKind(s->m_type))
        InitReal(&result, s->SendWebSocket(b->m_data, size, true, false));
    else
        InitReal(&result, s->SendFramed(b->m_data, size));
}

void F_NetworkSendRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* argsIn) {
    PaddedArgs padded(argc, argsIn, 4);
    RValue* args = padded;
    WallpaperNotice("network_send_raw");
    InitReal(&result, -1);
    // Bit 1 asks for binary and bit 2 for text. 3 asks for both and is an error, and so is a
    // higher bit: 4 & ~3 leaves 4. Without a fourth argument the options are 0.
    int32_t options = argc > 3 ? ArgInt32(args, 3) : 0;
    if ((options & 3) == 3)
        RaiseScriptError(
            "network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    if (options & ~3) RaiseScriptError("network_send_raw() - Invalid 'options' parameter");
    MutexGuard guard(SocketMutex());
    zpSocket* s = SocketOf(ArgInt32(args, 0));
    if (!s) {
        RaiseScriptError("Illegal socket index");
        return;
    }
    // Sockets that belong to a server are spared the warning, since it is the connect builtins
    // here that set m_raw.
    if (!s->m_raw && IsStreamKind(s->m_type) && !s->m_server)
        DebugConsolePrintf("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing "
                           "raw/non-raw APIs.\n");
    int32_t size = ArgInt32(args, 2);
    IBuffer* b = SendBuffer(args, 1, size);
    if (!b) return;
    if (IsWebSocketKind(s->m_type)) {
        InitReal(&result, s->SendWebSocket(b->m_data, size, false, options & 2));
        return;
    }
    // Either option has a meaning only on a WebSocket; on other sockets just 0 passes without an
    // error.
    if (options & 1)
        RaiseScriptError(
            "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    if (options & 2)
        RaiseScriptError(
            "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    InitReal(&result, static_cast<double>(s->Write(b->m_data, static_cast<size_t>(size))));
}

void F_NetworkSendBroadcast(RValue& result, CInstance*, CInstance*, int argc, RValue* argsIn) {
    PaddedArgs padded(argc, argsIn, 4);
    RValue* args = padded;
    WallpaperNotice("network_send_broadcast");
    InitReal(&result, -1);
    MutexGuard guard(SocketMutex());
    Network_EnsureStarted();
    int32_t id = ArgInt32(args, 0), port = ArgInt32(args, 1), size = ArgInt32(args, 3);
    // Checked ahead of SendBuffer so that a bad buffer id raises this message.
    if (!Buffer_Get(ArgRefIndex(args, 2, REF_BUFFER, nullptr, true, true))) {
        RaiseScriptError("Illegal Buffer ID");
        return;
    }
    IBuffer* b = SendBuffer(args, 2, size);
    if (!b) return;
    zpSocket* s = SocketOrListener(id);
    if (!s) {
        DebugConsolePrintf("network_send_broadcast - invalid socket ID specified (%d)\n", id);
        return;
    }
    if (IsStreamKind(s->m_type)) {
        DebugConsolePrintf("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    int r = s->SendBroadcast(port, b->m_data, static_cast<size_t>(size));
    // On success the script gets the size it asked to send, not the call's own value; a negative
    // value is passed on as it is.
    InitReal(&result, r >= 0 ? size : r);
}

void SendUdp(RValue& result, RValue* args, bool framed, const char* name) {
    WallpaperNotice(name);
    InitReal(&result, -1);
    MutexGuard guard(SocketMutex());
    int32_t id = ArgInt32(args, 0);
    SocketTableEntry* e = Network_Entry(id);
    if (!e || !e->inUse) return;
    int32_t size = ArgInt32(args, 4);
    IBuffer* b = SendBuffer(args, 3, size);
    if (!b) return;
    const char* address = ArgString(args, 1);
    int32_t port = ArgInt32(args, 2);
    // Only network_send_udp on a socket switched to reliable goes through Rely. The raw builtin
    // bypasses it, and a server's entry has no socket of its own, so it sends from its listener.
    if (framed && e->socket && e->socket->m_reliable) {
        InitReal(&result, Rely_Send(id, address, port, b->m_data, size));
        return;
    }
    zpSocket* s = SocketOrListener(id);
    if (s) InitReal(&result, s->SendTo(address, port, b->m_data, size, framed));
}

FILE_BUILTIN(F_NetworkSendUdp, 5) {
    SendUdp(result, args, true, "network_send_udp");
}
FILE_BUILTIN(F_NetworkSendUdpRaw, 5) {
    SendUdp(result, args, false, "network_send_udp_raw");
}

FILE_BUILTIN(F_NetworkResolve, 1) {
    WallpaperNotice("network_resolve");
    std::string text;
    {
        // The scope ends the lock before the result string is set; the text is already a local by
        // then.
        MutexGuard guard(SocketMutex());
        Network_EnsureStarted();
        text = Network_ResolveToText(ArgString(args, 0));
    }
    SetStringValue(&result, text.c_str());
}

FILE_BUILTIN(F_NetworkDestroy, 1) {
    WallpaperNotice("network_destroy");
    // The ids this frees (a server's clients go with it): events about them that have not run yet
    // are taken back, so the game hears nothing of a socket after it destroyed it, nor of an old
    // socket under the id's next owner.
    bool used[kSocketTableSize];
    {
        // A snapshot of the ids in use, to be compared after the free. With a server at 2 and
        // clients at 3 and 4, all three were used before and are not after, so all three count as
        // freed.
        MutexGuard guard(SocketMutex());
        for (int32_t i = 0; i < kSocketTableSize; ++i)
            used[i] = s_table[i].inUse;
    }
    Network_FreeSlot(ArgInt32(args, 0));
    bool freed[kSocketTableSize];
    bool any = false;
    {
        MutexGuard guard(SocketMutex());
        for (int32_t i = 0; i < kSocketTableSize; ++i)
            any |= freed[i] = used[i] && !s_table[i].inUse;
    }
    // Nothing was freed, as with an id out of range or already free, so there are no events to
    // take back.
    if (!any) return;
    // Called with the lock released. The callback receives the freed array as its user pointer and
    // answers true for events whose owner is among the freed ids.
    AsyncRequests_DropPosted(
        ASYNC_EVENT_NETWORKING,
        [](int32_t owner, void* user) {
            return owner < kSocketTableSize && static_cast<const bool*>(user)[owner];
        },
        freed);
}

FILE_BUILTIN(F_NetworkSetTimeout, 3) {
    WallpaperNotice("network_set_timeout");
    InitReal(&result, 0);
    MutexGuard guard(SocketMutex());
    zpSocket* s = SocketOrListener(ArgInt32(args, 0));
    if (s) InitReal(&result, s->SetTimeouts(ArgInt32(args, 1), ArgInt32(args, 2)));
}

void F_NetworkSetConfig(RValue& result, CInstance*, CInstance*, int argc, RValue* argsIn) {
    PaddedArgs padded(argc, argsIn, 3);
    RValue* args = padded;
    WallpaperNotice("network_set_config");
    InitReal(&result, 0);
    MutexGuard guard(SocketMutex());
    // Options 0 and 1 change settings for all sockets and read argument 1 as the value. Options 2
    // to 7 read it as a socket id: 2 and 3 switch reliable UDP on and off, 4 calls AvoidTimeWait,
    // 5 sets the WebSocket protocol, 6 and 7 switch multicast on and off.
    int32_t option = ArgInt32(args, 0);
    if (option == 0) {
        // A negative time-out would make every wait unbounded: it counts as no waiting at all.
        g_network_connect_timeout = std::max(0, ArgInt32(args, 1));
        return;
    }
    if (option == 1) {
        g_network_async_connect = ArgBool(args, 1);
        return;
    }
    if (option < 0 || option > 7) {
        RaiseScriptError("network_set_config : unknown parameter");
        InitReal(&result, -1);
        return;
    }
    SocketTableEntry* e = Network_Entry(ArgInt32(args, 1));
    // An id that is not in use changes nothing, and the result stays 0.
    if (!e || !e->inUse) return;
    switch (option) {
    case 2:
    case 3:
        if (e->server) {
            RaiseScriptError(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                         : "unable to disable reliable UDP on a server it must be a socket");
        } else if (e->socket) {
            e->socket->m_reliable = option == 2;
        }
        break;
    case 4: {
        zpSocket* s = e->socket ? e->socket : (e->server ? e->server->m_listen : nullptr);
        if (s) InitReal(&result, s->AvoidTimeWait());
        break;
    }
    case 5:
        if (e->server)
            RaiseScriptError("unable to set WS Protocol on a server it must be a socket");
        else if (e->socket)
            e->socket->m_wsProtocol = ArgString(args, 2);
        break;
    default: {
        // For a server the setting goes to its listening socket, the one Network_Process refreshes
        // when the interfaces change.
        zpSocket* s = e->server ? e->server->m_listen : e->socket;
        if (s) s->SetMulticast(option == 6);
        break;
    }
    }
}

// The id is looked up on each send, so a socket freed in the meantime gives -1 and no stale
// pointer is used. The data goes out unframed.
int RelySendRaw(int32_t socket, const char* address, int port, const uint8_t* data, size_t n) {
    MutexGuard guard(SocketMutex());
    zpSocket* s = SocketOrListener(socket);
    if (!s) return -1;
    return s->SendTo(address, port, data, static_cast<int>(n), false);
}

// For the functions declared with FILE_BUILTIN, the count in the row has to match the one in the
// macro. Those that pad their arguments deal with the count themselves: network_send_raw is listed
// with 3 but reads an optional fourth.
const FileBuiltinRow kNetworkBuiltins[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 3},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, -1},
};

} // namespace

void RegisterNetworkFunctions() {
    {
        MutexGuard guard(SocketMutex());
        // Entries are overwritten, not freed, so this belongs before the first socket is made or
        // after Network_Shutdown.
        for (SocketTableEntry& e : s_table)
            e = SocketTableEntry{};
    }
    RegisterFileBuiltinRows(kNetworkBuiltins);
    AsyncRequests_Install(); // events arrive through the asynchronous step
}

void Network_Install() {
    g_FrameBodyHooks.networkStep = &Network_Process;
}

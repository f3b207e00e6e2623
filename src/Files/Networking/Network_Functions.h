// The socket table, its lock "SocketMutex", the networking Async events (subtype 68), the frame's
// network step and the network builtins.
#pragma once
#include <cstdint>
#include "Platform/Mutex.h"

class zpSocket;
class zpServer;

constexpr int32_t kSocketTableSize = 1024;
constexpr int32_t ASYNC_EVENT_NETWORKING = 68;

struct SocketTableEntry {
    bool inUse = false;
    bool acceptedClient = false;
    zpSocket* socket = nullptr;
    zpServer* server = nullptr;
};

extern int32_t g_network_connect_timeout; // milliseconds
extern bool g_network_async_connect;
extern bool g_network_started;

Mutex& SocketMutex();
void Network_Lock();
void Network_Unlock();
void Network_EnsureStarted();
SocketTableEntry* Network_Entry(int32_t index); // null outside the table
int32_t Network_AllocSlot();
// A datagram socket of the table for the runner's own use (under the lock); -1 when the table is full.
int32_t Network_CreateDatagramSocket();
int32_t FreeSocket(zpSocket* socket);
void Network_FreeSlot(int32_t index);
void Network_Shutdown();
void Network_ProcessServers();
void Network_Process();
void Network_PostConnection(int32_t server, int32_t client, int32_t port, int32_t otherPort, const char* ip,
                            bool connected);
void Network_PostData(int32_t socket, int32_t buffer, int32_t size, int32_t messageType);
void Network_PostConnectResult(int32_t socket, bool succeeded);
// Whether the runner was asked to quit (SIGTERM, SIGINT): a synchronous connect stops waiting for
// its peer then, so that a peer that never answers cannot hold the runner's exit for the time-out.
bool Network_QuitRequested();

// Registers the builtins and clears the table (builtin registration).
void RegisterNetworkFunctions();
// Installs the network step into the frame and the release of every socket into the game's end.
void Network_Install();

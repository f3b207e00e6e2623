// Reliable UDP: datagrams with a checksum and a sequence number, duplicates dropped, received
// numbers acknowledged once a second, unacknowledged packets resent every 3 seconds. Peers that
// have been silent for a minute are forgotten (and at most kRelyMaxPeers are kept) and a packet is
// given up after 10 resends, so neither list grows without end; an acknowledgement is never itself
// acknowledged (two peers would otherwise keep acknowledging each other's acknowledgements for ever).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kRelyUnreliable = 0, kRelyData = 1, kRelyAck = 2;
constexpr int kRelyRingSize = 255;
constexpr int kRelyMaxResends = 10;
constexpr int64_t kRelyPeerExpiry = 60000000; // microseconds without a packet
// Peers remembered at once; beyond it the one heard from longest ago is forgotten.
constexpr size_t kRelyMaxPeers = 1024;

// A whole datagram: the header (checksum, type, three zero bytes, sequence) and the body.
std::vector<uint8_t> Rely_BuildPacket(uint8_t type, uint32_t sequence, const uint8_t* body, size_t n);
bool Rely_ChecksumOk(const uint8_t* datagram, size_t n);

// Sends datagrams for the layer (the routine of network_send_udp_raw); replaceable by tests.
using RelySendRoutine = int (*)(int32_t socket, const char* address, int port, const uint8_t* data, size_t n);
void Rely_SetSendRoutine(RelySendRoutine routine);

int Rely_Send(int32_t socket, const char* address, int port, const uint8_t* data, int32_t size);
// True with the payload to deliver; false when the datagram carries nothing for the script.
bool Rely_Receive(int32_t socket, const uint8_t* datagram, uint32_t length, const char* address, int port,
                  const uint8_t** payload, uint32_t* payloadLength);
// The network step's timers (acknowledgements, resends, expiry).
void Rely_Update();
// A socket that goes takes its packets and peers with it (its id may soon name another socket).
void Rely_ForgetSocket(int32_t socket);
// Counts for tests and the shutdown.
size_t Rely_PendingCount();
size_t Rely_PeerCount();
void Rely_Reset();

/*
 * Adds a reliable layer on top of a send routine supplied by the caller: each datagram carries a
 * checksum, and data packets also carry a sequence number. Sent data packets wait in a pending
 * list until an acknowledgement names their number, while received numbers are kept per peer, both
 * to recognise duplicates and to be acknowledged in batches. Rely_Update drives everything that
 * depends on time, so it has to be called regularly for resends, late acknowledgements and peer
 * expiry to happen. All state is shared by the functions here without a lock, so calls must not
 * overlap.
 */
#include "Files/Networking/Rely.h"
#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <unordered_map>
#include "Files/Code/Code_CRC.h"
#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Wire.h"
#include "Platform/Timing.h"

using netwire::ReadU32;
using netwire::WriteU32;

namespace {
struct RelyPeer {
    std::string address;
    int port = 0;
    int32_t socket = -1;
    std::deque<uint32_t> recent; // the last numbers received (duplicates are recognised here)
    std::vector<uint32_t> toAck; // received and not yet acknowledged
    int64_t lastAck = 0;
    int64_t lastHeard = 0;
};
struct RelyPending {
    uint32_t sequence = 0;
    std::vector<uint8_t> datagram;
    std::string address;
    int port = 0;
    int32_t socket = -1;
    int64_t sent = 0;
    int resends = 0;
};
uint32_t s_sequence = 1;
// Peers in the order they were last heard from, found by their key without a walk; the list is
// bounded: a new peer beyond kRelyMaxPeers takes the place of the one heard from longest ago.
std::list<RelyPeer> s_peers;
// Holds list iterators, which stay valid while other entries are added, erased or spliced. List
// and index must change together, or a lookup would yield a dangling iterator.
std::unordered_map<std::string, std::list<RelyPeer>::iterator> s_peerIndex;
// Pending packets in the order they were (re)sent, found by sequence number.
std::list<RelyPending> s_pending;
std::unordered_map<uint32_t, std::list<RelyPending>::iterator> s_pendingIndex;
RelySendRoutine s_send = nullptr;

// The free-form address comes last, after two numbers, so a separator inside it cannot make two
// different peers share a key: socket 3, port 80 and "host" give "3|80|host".
std::string PeerKey(int32_t socket, int port, const std::string& address) {
    return std::to_string(socket) + "|" + std::to_string(port) + "|" + address;
}

// The index entry goes first because its key is built from the node that the second line destroys.
void ErasePeer(std::list<RelyPeer>::iterator it) {
    s_peerIndex.erase(PeerKey(it->socket, it->port, it->address));
    s_peers.erase(it);
}

void ErasePending(std::list<RelyPending>::iterator it) {
    auto found = s_pendingIndex.find(it->sequence);
    // The index entry is removed only if it refers to this very packet; should a number be used
    // again, the newer packet keeps its entry.
    if (found != s_pendingIndex.end() && found->second == it) s_pendingIndex.erase(found);
    s_pending.erase(it);
}

void AddPending(RelyPending&& p) {
    s_pending.push_back(std::move(p));
    s_pendingIndex[s_pending.back().sequence] = std::prev(s_pending.end());
}

int SendRaw(int32_t socket, const std::string& address, int port, const std::vector<uint8_t>& d) {
    return s_send ? s_send(socket, address.c_str(), port, d.data(), d.size()) : -1;
}

// The time is noted even when nothing is owed, so the one-second wait in Rely_Update starts
// afresh. Acknowledgements take a sequence number but are not put in the pending list: if one is
// lost, the peer's resend queues the number again.
void SendAcknowledgements(RelyPeer& peer, int64_t now) {
    peer.lastAck = now;
    if (peer.toAck.empty()) return;
    // At most what one datagram carries comfortably; the rest goes with the next one.
    size_t n = std::min<size_t>(peer.toAck.size(), 254);
    std::vector<uint8_t> body(n * 4);
    for (size_t i = 0; i < n; ++i)
        WriteU32(body.data() + i * 4, peer.toAck[i]);
    peer.toAck.erase(peer.toAck.begin(), peer.toAck.begin() + static_cast<std::ptrdiff_t>(n));
    SendRaw(peer.socket, peer.address, peer.port,
            Rely_BuildPacket(kRelyAck, s_sequence++, body.data(), body.size()));
}
} // namespace

// Layout: checksum in bytes 0-3, type in byte 4, three zero bytes, then the sequence number in
// bytes 8-11 unless the packet is unreliable. The checksum is written last because it covers
// everything from byte 4 on. A 5-byte data body makes 17 bytes, 13 of them under the checksum.
std::vector<uint8_t> Rely_BuildPacket(uint8_t type, uint32_t sequence, const uint8_t* body, size_t n) {
    size_t header = type == kRelyUnreliable ? 8 : 12;
    std::vector<uint8_t> d(header + n, 0);
    d[4] = type;
    if (type != kRelyUnreliable) WriteU32(d.data() + 8, sequence);
    if (n) memcpy(d.data() + header, body, n);
    WriteU32(d.data(), CRC32_Buffer(d.data() + 4, d.size() - 4));
    return d;
}

bool Rely_ChecksumOk(const uint8_t* datagram, size_t n) {
    return n >= 8 && ReadU32(datagram) == CRC32_Buffer(datagram + 4, n - 4);
}

void Rely_SetSendRoutine(RelySendRoutine routine) {
    s_send = routine;
}

// The packet becomes pending whatever the send routine returns, so Rely_Update tries again even
// after a failure here. The result leaves out the 12-byte header: 112 bytes sent are reported as
// 100, 0 to 12 become -4, and negative results pass through unchanged.
int Rely_Send(int32_t socket, const char* address, int port, const uint8_t* data, int32_t size) {
    if (size < 0) return -1;
    uint32_t sequence = s_sequence++;
    RelyPending p;
    p.sequence = sequence;
    p.datagram = Rely_BuildPacket(kRelyData, sequence, data, static_cast<size_t>(size));
    p.address = address ? address : "";
    p.port = port;
    p.socket = socket;
    p.sent = GetTimeMicros();
    int r = SendRaw(socket, p.address, port, p.datagram);
    AddPending(std::move(p));
    if (r > 12) return r - 12;
    if (r >= 0) return -4;
    return r;
}

// Returns true only when there is a payload for the caller: an unreliable packet or data not seen
// before. The payload points into the datagram, so it lasts only as long as that buffer; on false
// the outputs are left untouched.
bool Rely_Receive(int32_t socket, const uint8_t* datagram, uint32_t length, const char* address, int port,
                  const uint8_t** payload, uint32_t* payloadLength) {
    if (!Rely_ChecksumOk(datagram, length)) {
        DebugConsolePrintf("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address,
                           port);
        return false;
    }
    uint8_t type = datagram[4];
    // Unreliable packets skip the peer bookkeeping altogether. The checksum test has already
    // ensured at least 8 bytes, so the subtraction cannot wrap.
    if (type == kRelyUnreliable) {
        *payload = datagram + 8;
        *payloadLength = length - 8;
        return true;
    }
    if ((type != kRelyData && type != kRelyAck) || length < 12) {
        DebugConsolePrintf("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return false;
    }
    uint32_t sequence = ReadU32(datagram + 8);
    if (type == kRelyAck) {
        // Unknown numbers, such as those acknowledged twice, are ignored, and so is an incomplete
        // tail: with a length of 22, the numbers at 12 and 16 are read and the last 2 bytes
        // skipped.
        for (uint32_t at = 12; at + 4 <= length; at += 4) {
            auto it = s_pendingIndex.find(ReadU32(datagram + at));
            if (it != s_pendingIndex.end()) ErasePending(it->second);
        }
        return false;
    }
    int64_t now = GetTimeMicros();
    const std::string key = PeerKey(socket, port, address);
    auto indexed = s_peerIndex.find(key);
    std::list<RelyPeer>::iterator peer;
    if (indexed != s_peerIndex.end()) {
        peer = indexed->second;
        s_peers.splice(s_peers.end(), s_peers, peer); // heard from now: the last to be replaced
    } else {
        // Room is made before the new peer is added, and the front of the list is the peer silent
        // for longest.
        if (s_peers.size() >= kRelyMaxPeers) ErasePeer(s_peers.begin());
        RelyPeer p;
        p.address = address;
        p.port = port;
        p.socket = socket;
        p.lastAck = now;
        s_peers.push_back(std::move(p));
        peer = std::prev(s_peers.end());
        s_peerIndex.emplace(key, peer);
    }
    peer->lastHeard = now;
    bool duplicate = std::find(peer->recent.begin(), peer->recent.end(), sequence) != peer->recent.end();
    // Acknowledged again even when it is a duplicate: the first acknowledgement may have been lost.
    if (std::find(peer->toAck.begin(), peer->toAck.end(), sequence) == peer->toAck.end())
        peer->toAck.push_back(sequence);
    // A full batch goes out at once instead of waiting for Rely_Update.
    if (peer->toAck.size() >= kRelyRingSize - 1) SendAcknowledgements(*peer, now);
    if (duplicate) {
        DebugConsolePrintf("Already received packet %d from %s:%d\n", int(sequence), address, port);
        return false;
    }
    peer->recent.push_back(sequence);
    // Only the latest kRelyRingSize numbers are remembered, which bounds both the memory and the
    // search above.
    if (peer->recent.size() > kRelyRingSize) peer->recent.pop_front();
    *payload = datagram + 12;
    *payloadLength = length - 12;
    return true;
}

void Rely_Update() {
    int64_t now = GetTimeMicros();
    for (auto it = s_peers.begin(); it != s_peers.end();) {
        if (static_cast<float>(now - it->lastAck) / 1000000.0f > 1.0f) SendAcknowledgements(*it, now);
        auto next = std::next(it);
        // A peer that is still owed acknowledgements is kept, however long it has been silent.
        if (it->toAck.empty() && now - it->lastHeard > kRelyPeerExpiry) ErasePeer(it);
        it = next;
    }
    // The list is in the order of sending: only its head can be due.
    std::list<RelyPending> due;
    // Overdue packets move to a list of their own. The head test suffices because both a first
    // send and a resend append at the tail with the current time.
    while (!s_pending.empty() && static_cast<float>(now - s_pending.front().sent) / 1000000.0f > 3.0f)
        due.splice(due.end(), s_pending, s_pending.begin());
    for (auto it = due.begin(); it != due.end();) {
        auto next = std::next(it);
        if (it->resends >= kRelyMaxResends || SendRaw(it->socket, it->address, it->port, it->datagram) < 0) {
            // ErasePending would not do here: the node now belongs to the due list, not to
            // s_pending.
            s_pendingIndex.erase(it->sequence); // given up, or its socket is gone
            due.erase(it);
        } else {
            ++it->resends;
            it->sent = now;
            s_pending.splice(s_pending.end(), due, it); // the index's iterator stays valid
        }
        it = next;
    }
}

// Drops both the packets waiting on the socket and its peers, so nothing more is resent or
// acknowledged through that number.
void Rely_ForgetSocket(int32_t socket) {
    for (auto it = s_pending.begin(); it != s_pending.end();) {
        auto next = std::next(it);
        if (it->socket == socket) ErasePending(it);
        it = next;
    }
    for (auto it = s_peers.begin(); it != s_peers.end();) {
        auto next = std::next(it);
        if (it->socket == socket) ErasePeer(it);
        it = next;
    }
}

size_t Rely_PendingCount() {
    return s_pending.size();
}

size_t Rely_PeerCount() {
    return s_peers.size();
}

// The sequence counter and the send routine are kept, so numbering continues and packets sent
// afterwards do not repeat numbers that a peer may still remember.
void Rely_Reset() {
    s_peers.clear();
    s_peerIndex.clear();
    s_pending.clear();
    s_pendingIndex.clear();
}

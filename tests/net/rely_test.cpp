// Reliable UDP on an injected clock: checksums, duplicates, acknowledgements, resend timing and
// the limits that keep its lists from growing for ever.
#include <set>
#include <gtest/gtest.h>
#include "Files/Code/Code_CRC.h"
#include "Files/Networking/Network_Wire.h"
#include "Files/Networking/Rely.h"
#include "Platform/Timing.h"

namespace {

struct Sent {
    int32_t socket;
    std::string address;
    int port;
    std::vector<uint8_t> bytes;
};
std::vector<Sent> g_sent;
int g_sendResult = 0; // 0: the datagram's length

int Capture(int32_t socket, const char* address, int port, const uint8_t* data, size_t n) {
    g_sent.push_back({socket, address, port, std::vector<uint8_t>(data, data + n)});
    return g_sendResult ? g_sendResult : static_cast<int>(n);
}

class RelyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CRC32_InitTable();
        SetClockSource(&clock);
        Rely_Reset();
        Rely_SetSendRoutine(&Capture);
        g_sent.clear();
        g_sendResult = 0;
    }
    void TearDown() override {
        Rely_Reset();
        Rely_SetSendRoutine(nullptr);
        SetClockSource(nullptr);
    }
    void Advance(double seconds) { clock.Advance(static_cast<int64_t>(seconds * 1000000)); }
    bool Receive(const std::vector<uint8_t>& d, std::string* payload = nullptr) {
        const uint8_t* p = nullptr;
        uint32_t n = 0;
        bool r = Rely_Receive(3, d.data(), static_cast<uint32_t>(d.size()), "10.0.0.2", 7000, &p, &n);
        if (r && payload) payload->assign(reinterpret_cast<const char*>(p), n);
        return r;
    }
    ManualClock clock{0};
};

TEST_F(RelyTest, SendFramesWithChecksumAndEveryCorruptByteIsRefused) {
    std::vector<uint8_t> payload(100, 0x5A);
    EXPECT_EQ(Rely_Send(1, "10.0.0.2", 7000, payload.data(), 100), 100);
    ASSERT_EQ(g_sent.size(), 1u);
    const std::vector<uint8_t>& d = g_sent[0].bytes;
    ASSERT_EQ(d.size(), 112u);
    EXPECT_EQ(d[4], kRelyData);
    EXPECT_TRUE(Rely_ChecksumOk(d.data(), d.size()));
    std::string got;
    ASSERT_TRUE(Receive(d, &got));
    EXPECT_EQ(got, std::string(100, 0x5A));
    for (size_t i = 4; i < d.size(); i += 7) {
        std::vector<uint8_t> bad = d;
        bad[i] ^= 0x01;
        EXPECT_FALSE(Receive(bad)) << i;
    }
    // Too short to hold a header: refused without reading past the bytes.
    for (size_t n : {0, 3, 7}) {
        std::vector<uint8_t> tiny(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(Receive(tiny)) << n;
    }
    // A checksum-valid data packet without its sequence number.
    const uint8_t two[2] = {9, 9};
    std::vector<uint8_t> headless = Rely_BuildPacket(kRelyUnreliable, 0, two, 2);
    headless[4] = kRelyData;
    netwire::WriteU32(headless.data(), CRC32_Buffer(headless.data() + 4, headless.size() - 4));
    EXPECT_FALSE(Receive(headless));
    // Sends that fail or that carry only the header are reported as such.
    g_sendResult = -2;
    EXPECT_EQ(Rely_Send(1, "10.0.0.2", 7000, payload.data(), 10), -2);
    g_sendResult = 12;
    EXPECT_EQ(Rely_Send(1, "10.0.0.2", 7000, payload.data(), 10), -4);
}

TEST_F(RelyTest, DuplicatesDeliverOnceAndAreAcknowledgedAgain) {
    std::vector<uint8_t> a = Rely_BuildPacket(kRelyData, 41, reinterpret_cast<const uint8_t*>("a"), 1);
    EXPECT_TRUE(Receive(a));
    Advance(1.1);
    Rely_Update();
    ASSERT_EQ(g_sent.size(), 1u); // the acknowledgement of 41
    EXPECT_EQ(g_sent[0].bytes[4], kRelyAck);
    ASSERT_EQ(g_sent[0].bytes.size(), 16u);
    EXPECT_EQ(netwire::ReadU32(g_sent[0].bytes.data() + 12), 41u);
    EXPECT_EQ(g_sent[0].port, 7000);
    // The acknowledgement was lost: the resent copy is not delivered but acknowledged again.
    EXPECT_FALSE(Receive(a));
    Advance(1.1);
    Rely_Update();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(netwire::ReadU32(g_sent[1].bytes.data() + 12), 41u);
    // An acknowledgement is not acknowledged (no endless exchange between two peers).
    EXPECT_EQ(Rely_PendingCount(), 0u);
}

TEST_F(RelyTest, UnacknowledgedPacketsAreResentEveryThreeSecondsUntilGivenUp) {
    uint8_t byte = 1;
    Rely_Send(1, "10.0.0.9", 9000, &byte, 1);
    Rely_Send(1, "10.0.0.9", 9000, &byte, 1);
    g_sent.clear();
    Advance(3.0);
    Rely_Update();
    EXPECT_TRUE(g_sent.empty()); // not more than 3 seconds yet
    Advance(0.01);
    Rely_Update();
    EXPECT_EQ(g_sent.size(), 2u); // each due packet once per pass
    for (int i = 1; i < kRelyMaxResends; ++i) {
        Advance(3.01);
        Rely_Update();
    }
    EXPECT_EQ(g_sent.size(), static_cast<size_t>(2 * kRelyMaxResends));
    Advance(3.01);
    Rely_Update();
    EXPECT_EQ(Rely_PendingCount(), 0u);
    EXPECT_EQ(g_sent.size(), static_cast<size_t>(2 * kRelyMaxResends));
    // An acknowledgement ends the resends; a send that fails (the socket is gone) frees the packet.
    Rely_Send(1, "10.0.0.9", 9000, &byte, 1);
    uint32_t sequence = netwire::ReadU32(g_sent.back().bytes.data() + 8);
    uint8_t list[4];
    netwire::WriteU32(list, sequence);
    EXPECT_FALSE(Receive(Rely_BuildPacket(kRelyAck, 5, list, 4)));
    EXPECT_EQ(Rely_PendingCount(), 0u);
    Rely_Send(1, "10.0.0.9", 9000, &byte, 1);
    Rely_Send(2, "10.0.0.9", 9000, &byte, 1);
    Rely_ForgetSocket(2); // a destroyed socket's packets never go out through the id's next owner
    EXPECT_EQ(Rely_PendingCount(), 1u);
    g_sendResult = -1;
    Advance(3.5);
    Rely_Update();
    EXPECT_EQ(Rely_PendingCount(), 0u);
}

// A flood from ever new source ports keeps at most kRelyMaxPeers; the one heard from longest ago
// goes first, a peer that keeps talking stays, and a dropped peer is a new peer when it returns.
TEST_F(RelyTest, PeersAreBoundedAndTheLeastRecentlyHeardGoesFirst) {
    auto from = [&](int port, uint32_t sequence) {
        std::vector<uint8_t> d = Rely_BuildPacket(kRelyData, sequence, nullptr, 0);
        const uint8_t* p = nullptr;
        uint32_t n = 0;
        return Rely_Receive(3, d.data(), static_cast<uint32_t>(d.size()), "10.0.0.2", port, &p, &n);
    };
    EXPECT_TRUE(from(1, 100));
    for (int port = 2; port < 3 + static_cast<int>(kRelyMaxPeers) * 4; ++port) {
        ASSERT_TRUE(from(port, 1));
        if (port % 64 == 0) {
            EXPECT_FALSE(from(1, 100)); // port 1 keeps talking: a duplicate, still known
        }
        EXPECT_LE(Rely_PeerCount(), kRelyMaxPeers);
    }
    EXPECT_EQ(Rely_PeerCount(), kRelyMaxPeers);
    EXPECT_FALSE(from(1, 100)); // still remembered: its copy is refused
    EXPECT_TRUE(from(2, 1));    // long forgotten: its number is new again
    // Acknowledgements reach the peers that are kept, each its own numbers.
    Advance(1.1);
    g_sent.clear();
    Rely_Update();
    EXPECT_EQ(g_sent.size(), kRelyMaxPeers);
}

// An acknowledgement naming many numbers finds each pending packet by its number.
TEST_F(RelyTest, AcknowledgementsRemoveTheirPacketsWhereverTheyAre) {
    uint8_t byte = 1;
    std::vector<uint8_t> list;
    std::set<uint32_t> acknowledged;
    for (int i = 0; i < 5000; ++i) {
        Rely_Send(1, "10.0.0.9", 9000, &byte, 1);
        if (i % 2 == 0) {
            const uint32_t sequence = netwire::ReadU32(g_sent.back().bytes.data() + 8);
            acknowledged.insert(sequence);
            list.resize(list.size() + 4);
            netwire::WriteU32(list.data() + list.size() - 4, sequence);
        }
    }
    EXPECT_FALSE(Receive(Rely_BuildPacket(kRelyAck, 5, list.data(), list.size())));
    EXPECT_EQ(Rely_PendingCount(), 2500u);
    g_sent.clear();
    Advance(3.5);
    Rely_Update();
    ASSERT_EQ(g_sent.size(), 2500u); // the other half, each resent once
    for (const Sent& sent : g_sent)
        EXPECT_EQ(acknowledged.count(netwire::ReadU32(sent.bytes.data() + 8)), 0u);
}

TEST_F(RelyTest, SilentPeersExpire) {
    EXPECT_TRUE(Receive(Rely_BuildPacket(kRelyData, 7, nullptr, 0)));
    EXPECT_EQ(Rely_PeerCount(), 1u);
    Advance(30);
    Rely_Update();
    EXPECT_EQ(Rely_PeerCount(), 1u);
    Advance(31);
    Rely_Update();
    EXPECT_EQ(Rely_PeerCount(), 0u);
}

} // namespace

// Byte streams: growth, the binary encodings and hex form, reads that never pass the capacity
// or trust a stored length, and zlib inflation.
#include <zlib.h>
#include <cstring>
#include <string>
#include "Files/Support/Support_Stream.h"
#include "files/files_support.h"
#include "Platform/MemoryManager.h"

using namespace files_test;

namespace {

std::string Hex(const CStream& s) {
    char* t = s.ToHexString();
    std::string out = t ? t : "<none>";
    MemFree(t);
    return out;
}

TEST(Stream, GrowthAndTheHexForm) {
    CStream s(0);
    s.WriteInteger(1);
    EXPECT_EQ(s.GetSize(), 4);
    EXPECT_EQ(s.Position(), 4u);
    EXPECT_EQ(Hex(s), "01000000");
    CStream t(4);
    t.Seek(2, 0);
    EXPECT_EQ(t.WriteBytes("abc", 3), 3u);
    EXPECT_EQ(t.GetSize(), 8);
    EXPECT_EQ(t.WriteBytes(nullptr, 3), 0u);
    CStream h;
    h.FromHexString("0A1B2");
    EXPECT_EQ(h.GetSize(), 2);
    EXPECT_EQ(h.ReadBytes(nullptr, 2), 0u);
    uint8_t two[2];
    EXPECT_EQ(h.ReadBytes(two, 2), 2u);
    EXPECT_EQ(two[0], 0x0A);
    EXPECT_EQ(two[1], 0x1B);
    CStream lower;
    lower.FromHexString("ff0a");
    CStream upper;
    upper.FromHexString("FF0A");
    EXPECT_EQ(memcmp(lower.Data(), upper.Data(), 2), 0);
    h.FromHexString(""); // changes nothing
    EXPECT_EQ(h.GetSize(), 2);
    EXPECT_EQ(Hex(CStream(0)), "<none>");
}

TEST(Stream, ValuesAndStringsRoundTrip) {
    CStream s;
    s.WriteInteger(-7);
    s.WriteInt64(INT64_MAX);
    s.WriteReal(2.5);
    s.WriteString("worm");
    s.WriteString(nullptr);
    s.Seek(0, 0);
    EXPECT_EQ(s.ReadInteger(), -7);
    EXPECT_EQ(s.ReadInt64(), INT64_MAX);
    EXPECT_EQ(s.ReadReal(), 2.5);
    char* text = s.ReadString();
    EXPECT_STREQ(text, "worm");
    MemFree(text);
    EXPECT_EQ(s.ReadString(), nullptr);
    EXPECT_FALSE(s.Overrun());
    s.Seek(0, 2);
    EXPECT_EQ(s.ReadInteger(), 0) << "at the capacity";
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_TRUE(s.Overrun());
    EXPECT_EQ(s.Seek(-100, 1), 0) << "never below 0";
}

TEST(Stream, ReadsNeverPassTheCapacityNorTrustStoredLengths) {
    // A value that starts before the end and runs past it: the bytes present, the rest 0.
    CStream a;
    a.FromHexString("0102");
    EXPECT_EQ(a.ReadInteger(), 0x0201);
    EXPECT_TRUE(a.Overrun());
    CStream b;
    b.FromHexString("0102030405");
    b.Seek(1, 0);
    EXPECT_EQ(b.ReadInt64(), 0x05040302);
    // A string whose length claims 2^31 - 1 bytes: the bytes present, no huge block.
    CStream c;
    c.FromHexString("FFFFFF7F414243");
    char* t = c.ReadString();
    EXPECT_STREQ(t, "ABC");
    MemFree(t);
    EXPECT_TRUE(c.Overrun());
    CStream d;
    d.FromHexString("FEFFFFFF41"); // a negative length
    EXPECT_EQ(d.ReadString(), nullptr);
    EXPECT_TRUE(d.Overrun());
    // Past a seek beyond the end: nothing is read, and a write grows to reach it.
    CStream e;
    e.FromHexString("01");
    e.Seek(10, 0);
    EXPECT_EQ(e.ReadInteger(), 0);
    e.WriteInteger(5);
    EXPECT_EQ(e.GetSize(), 14);
    EXPECT_EQ(e.Data()[0], 1);
    EXPECT_EQ(e.Data()[5], 0);
}

std::string Deflate(const std::string& text) {
    uLongf n = compressBound(text.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
             text.size());
    out.resize(n);
    return out;
}

TEST(Stream, DecompressesLengthPrefixedBlocks) {
    ConsoleCapture console;
    const std::string text(70000, 'w'); // more than one 16 KB piece each way
    const std::string z = Deflate(text);
    CStream s;
    s.WriteInteger((int32_t)z.size());
    s.WriteBytes(z.data(), z.size());
    s.WriteInteger(0x12345678); // what follows the block
    s.Seek(0, 0);
    CStream* out = ZDecompressStream(&s);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Position(), 0u);
    ASSERT_GE(out->Size(), text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->Data()), text.size()), text);
    delete out;
    EXPECT_EQ(s.ReadInteger(), 0x12345678) << "the source moved past the block";
    EXPECT_NE(console.Debug().find("ZDecompressStream " + std::to_string(z.size()) + "\n"),
              std::string::npos);
    EXPECT_NE(console.Debug().find("Done ZDecompressStream\n"), std::string::npos);

    // A length that claims more than follows is cut to what follows; a cut stream fails.
    CStream cut;
    cut.WriteInteger(1 << 30);
    cut.WriteBytes(z.data(), z.size() / 2);
    cut.Seek(0, 0);
    EXPECT_EQ(ZDecompressStream(&cut), nullptr);
    CStream junk;
    junk.WriteInteger(4);
    junk.WriteBytes("nope", 4);
    junk.Seek(0, 0);
    EXPECT_EQ(ZDecompressStream(&junk), nullptr);
    CStream in(reinterpret_cast<const uint8_t*>(z.data()), (int64_t)z.size());
    CStream inflated;
    EXPECT_EQ(in.Inflate(&inflated), 0);
    EXPECT_EQ(inflated.Position(), text.size());
}

} // namespace

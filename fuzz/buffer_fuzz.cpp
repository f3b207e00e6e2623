// Fuzz target: a file loaded into a buffer, then the buffer operations with offsets, sizes and
// kinds taken from the input, and the byte streams over the same bytes. Every offset and size a
// script can pass must stay inside the block; inflation and decoding of any bytes must end cleanly.
//
// Input: 16 bytes of settings, then the file's bytes. The operations walk the settings again and
// again, so every byte of them steers something.
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "fuzz_files.h"

namespace {
struct Settings {
    const uint8_t* p;
    size_t n, at = 0;
    // The largest value: a grow buffer grows to what it is asked for, so its offsets stay where
    // growing costs no more than the fuzzer's memory limit allows.
    int32_t top = INT32_MAX;
    int32_t Next() {
        // Small values mostly, with the limits now and then.
        uint8_t b = n ? p[at++ % n] : 0;
        switch (b & 7) {
        case 0:
            return top - (b >> 3);
        case 1:
            return -(int32_t)(b >> 3) - 1;
        default:
            return b >> 2;
        }
    }
    int32_t Type() { return (n ? p[at++ % n] : 0) % 15; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string save = fuzz_files::SaveFolder();
    if (size < 16) return 0;
    Settings s{data, 16};
    if (data[0] % 5 == BUFFER_GROW) s.top = 1 << 16;
    const uint8_t* file = data + 16;
    const size_t length = size - 16;
    fuzz_files::WriteInput(save + "/in.bin", file, length);

    const int32_t kind = data[0] % 5;
    IBuffer* b = kind == BUFFER_FAST ? static_cast<IBuffer*>(new Buffer_Fast(data[1], kind, data[2]))
                                     : new Buffer_Standard(data[1], kind, data[2]);
    b->LoadFromFile("in.bin", s.Next(), s.Next(), s.Next());
    RValue v{};
    v.kind = KIND_UNDEFINED;
    uint8_t raw[64];
    for (int step = 0; step < 48; ++step) {
        RValue number{};
        InitReal(&number, s.Next());
        switch (s.Next() % 16) {
        case 0:
            b->Read(s.Type(), &v);
            break;
        case 1:
            b->Write(s.Type(), &number);
            break;
        case 2:
            b->Seek(s.Next() % 4, s.Next());
            break;
        case 3:
            b->Peek(s.Next(), s.Type(), &v);
            break;
        case 4:
            b->Poke(s.Next(), s.Type(), &number);
            break;
        case 5:
            b->Fill(s.Next() % 4096, s.Next() % 4096, s.Type(), &number, s.Next() % 9 - 1, s.Next() & 1);
            break;
        case 6:
            b->ReadRaw(raw, 1, s.Next() % 65);
            break;
        case 7:
            b->WriteRaw(raw, 1, s.Next() % 65);
            break;
        case 8:
            b->Resize(s.Next() % 4096);
            break;
        case 9:
            b->MD5(&v, s.Next(), s.Next() % 4096);
            b->CRC32(&v, s.Next(), s.Next() % 4096);
            break;
        case 10:
            b->Base64Encode(&v, s.Next(), s.Next());
            break;
        case 11: {
            IBuffer other(s.Next() % 64, (s.Next() & 1) ? BUFFER_WRAP : BUFFER_FIXED, 1);
            b->CopyTo(s.Next(), s.Next(), &other, s.Next());
            other.CopyTo(s.Next(), s.Next(), b, s.Next());
            break;
        }
        case 12: {
            int32_t n = 0;
            MemFree(b->Decompress(&n));
            MemFree(b->Compress(s.Next(), s.Next(), &n));
            break;
        }
        case 13: {
            std::string text(reinterpret_cast<const char*>(file), length);
            b->Base64Decode(text.c_str(), s.Next(), s.Next());
            break;
        }
        case 14:
            b->WriteArray(s.Type() % 2 ? BUFFER_U8 : BUFFER_S8, file, (int32_t)(length % 256));
            break;
        default:
            b->Save("out.bin", s.Next(), s.Next());
            break;
        }
        if (IsCountedValue(v)) FreeValue(&v);
        v.kind = KIND_UNDEFINED;
    }
    delete b;

    // The streams over the same bytes: values, strings, hex text and inflation.
    CStream in(file, (int64_t)length);
    for (int i = 0; i < 8; ++i) {
        MemFree(in.ReadString());
        in.ReadInt64();
    }
    in.Seek(0, 0);
    delete ZDecompressStream(&in);
    CStream hex;
    std::string text(reinterpret_cast<const char*>(file), length);
    hex.FromHexString(text.c_str());
    MemFree(hex.ToHexString());
    ScriptError_Reset();
    return 0;
}

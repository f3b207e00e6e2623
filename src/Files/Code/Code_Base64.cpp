/*
 * Converts bytes to base64 text and back using buffers that the caller supplies, and keeps no
 * state between calls. The encoder checks the full size first, so it writes either a complete
 * terminated text or nothing, while the decoder writes what fits and drops the rest. Both work on
 * 24-bit groups, three bytes against four characters of six bits.
 */
#include "Files/Code/Code_Base64.h"

#include <cstring>

#include "Files/Code/Code_Error.h"

static const char s_Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character, or -1 for anything else (including "=").
static int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int base64_encode(const void* source, size_t length, char* destination, size_t destinationSize) {
    // Each started group of three bytes costs four characters: 3 bytes give 4 * (5 / 3) = 4, 4
    // bytes give 4 * (6 / 3) = 8.
    size_t encodedSize = 4 * ((length + 2) / 3);
    if (destination == nullptr || destinationSize < encodedSize + 1) {
        RaiseScriptError(
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, "
            "buffer size %d\n",
            (int)encodedSize, (int)destinationSize);
        return -1;
    }
    const unsigned char* in = static_cast<const unsigned char*>(source);
    char* out = destination;
    size_t i = 0;
    // Adding on the left matters: length - 3 would wrap for sources shorter than 3 bytes, because
    // size_t is unsigned.
    for (; i + 3 <= length; i += 3) {
        unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8 | in[i + 2];
        *out++ = s_Alphabet[(v >> 18) & 63];
        *out++ = s_Alphabet[(v >> 12) & 63];
        *out++ = s_Alphabet[(v >> 6) & 63];
        *out++ = s_Alphabet[v & 63];
    }
    size_t rest = length - i;
    if (rest > 0) {
        // The second byte is read just when it exists. A single byte 0x4D gives v = 0x4D0000,
        // indices 19 and 16, hence "TQ==".
        unsigned v = (unsigned)in[i] << 16 | (rest == 2 ? (unsigned)in[i + 1] << 8 : 0u);
        *out++ = s_Alphabet[(v >> 18) & 63];
        *out++ = s_Alphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? s_Alphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return (int)(out - destination);
}

size_t base64_decode(const char* text, size_t destinationSize, void* destination, bool terminate) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    if (out == nullptr || destinationSize == 0) return 0;
    size_t capacity = terminate ? destinationSize - 1 : destinationSize;
    size_t written = 0;
    auto emit = [&](unsigned char b) {
        if (written < capacity) out[written++] = b;
    };
    if (text != nullptr) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        unsigned group = 0;
        int have = 0;
        // The terminating zero is outside the alphabet too, so it ends the loop without a length.
        for (int v; (v = Base64Value(*p)) >= 0; ++p) {
            group = group << 6 | (unsigned)v;
            if (++have == 4) {
                emit((unsigned char)(group >> 16));
                emit((unsigned char)(group >> 8));
                emit((unsigned char)group);
                group = 0;
                have = 0;
            }
        }
        // A trailing group of 2 or 3 characters carries 1 or 2 bytes; a lone character carries none.
        if (have >= 2) {
            // Moves the bits to where a full group has them: "TQ" holds 0x4D0, shifted by 12 it is
            // 0x4D0000, and its top byte is 0x4D.
            group <<= 6 * (4 - have);
            emit((unsigned char)(group >> 16));
            if (have == 3) emit((unsigned char)(group >> 8));
        }
    }
    // Runs for a null text as well, which leaves an empty string.
    if (terminate && written < destinationSize) out[written] = '\0';
    return written;
}

size_t base64_decoded_size(const char* text) {
    if (text == nullptr) return 0;
    size_t length = strlen(text);
    // Rounding up lets an unpadded last group count: "TQ" is treated as length 4, and the loop
    // below then adds 1 for the "Q".
    size_t length4 = (length + 3) & ~(size_t)3;
    if (length4 < 4) return 0;
    size_t size = 3 * (length4 - 4) / 4;
    // The last group: its characters up to the first "=" or foreign character (never past the end).
    for (size_t i = length4 - 3; i < length && Base64Value((unsigned char)text[i]) >= 0; ++i)
        ++size;
    return size;
}

// Stepping through, decoding, encoding, counting, comparing and searching NUL-terminated UTF-8.
//
// Sequence lengths follow the lead byte only and continuation bytes are not validated: overlong,
// surrogate and out-of-range forms decode arithmetically. A sequence cut short by the terminating
// NUL is never stepped past: the walkers stop on the NUL and decode the missing bytes as zero.
#pragma once
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// 1 for b < 0x80, 4 for 0xF0..0xF7, else 3 when bit 0x20 is set, else 2.
inline int Utf8_SequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xF8) == 0xF0) return 4;
    return (lead & 0x20) ? 3 : 2;
}

// Bytes the character at p really occupies: its sequence length, cut at the NUL. 0 at the NUL.
inline int Utf8_StepLength(const char* p) {
    if (*p == 0) return 0;
    int n = Utf8_SequenceLength((uint8_t)*p);
    for (int i = 1; i < n; ++i)
        if (p[i] == 0) return i;
    return n;
}

// The code point at p; nothing moves. 0 at the NUL.
uint32_t Utf8_PeekChar(const char* p);

// The code point at the cursor; the cursor moves past it (never past the NUL).
inline uint32_t Utf8_GetChar(const char*& cursor) {
    uint32_t c = Utf8_PeekChar(cursor);
    cursor += Utf8_StepLength(cursor);
    return c;
}
inline uint32_t Utf8_GetChar(char*& cursor) {
    const char* p = cursor;
    uint32_t c = Utf8_GetChar(p);
    cursor += p - cursor;
    return c;
}

// Writes 1-4 bytes (the caller leaves room for 4) and moves the cursor past them; no NUL written.
void Utf8_PutChar(char*& cursor, uint32_t c);
// Bytes Utf8_PutChar writes for c.
inline int Utf8_EncodedLength(uint32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Code points before the NUL: the bytes that are not continuation bytes (0x80-0xBF).
int Utf8_Length(const char* text);
// The same over the first n bytes (which hold no NUL).
int Utf8_LengthN(const char* text, size_t n);
// Utf8_LengthN for a text whose block stays readable up to n rounded up to a multiple of 16 (the
// bytes past n may hold anything): it is read 16 bytes at a time with nothing left over, and a step
// of ASCII only (no top bit set) counts its bytes with nothing more to look at.
inline int Utf8_LengthPadded(const char* text, size_t n) {
#if defined(__SSE2__)
    size_t cont = 0;
    for (size_t i = 0; i < n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const uint32_t own = n - i < 16 ? (1u << (n - i)) - 1 : 0xFFFFu;
        if ((static_cast<uint32_t>(_mm_movemask_epi8(bytes)) & own) == 0) continue;
        // A continuation byte (0x80-0xBF) is below -64 read as a signed byte; their mask's bits counted.
        uint32_t m =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64)))) & own;
        m = m - ((m >> 1) & 0x5555u);
        m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
        m = (m + (m >> 4)) & 0x0F0Fu;
        cont += (m + (m >> 8)) & 0x1Fu;
    }
    return static_cast<int>(n - cont);
#else
    return Utf8_LengthN(text, n);
#endif
}

// The code point at p is white space (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+180E, U+2000-U+200D, U+2028, U+2029, U+202F, U+205F, U+2060, U+3000, U+FEFF).
bool Utf8_IsWhitespace(const char* p);
bool Utf8_IsWhitespaceCode(uint32_t c);

// 0 when the texts are equal ignoring case (ASCII and the C library's 16-bit mapping); else
// the difference of the first unequal code points.
int Utf8_CompareNoCase(const char* a, const char* b);
// 0 when the first n code points are equal (at least one is compared).
int Utf8_CompareN(const char* a, const char* b, int n);

// The last code point equal to c1 or c2 (ASCII; 0 matches the NUL itself), or null.
const char* Utf8_FindLastOf(const char* text, char c1, char c2);
inline char* Utf8_FindLastOf(char* text, char c1, char c2) {
    return const_cast<char*>(Utf8_FindLastOf(static_cast<const char*>(text), c1, c2));
}

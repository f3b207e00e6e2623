#include "Files/Support/Support_Utf8.h"
#include <cstring>
#include <cwctype>

uint32_t Utf8_PeekChar(const char* p) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(p);
    uint8_t b0 = s[0];
    if (b0 < 0x80) return b0;
    // Continuation bytes past a NUL are never read: they count as zero.
    int n = Utf8_StepLength(p);
    uint32_t b1 = n > 1 ? s[1] : 0, b2 = n > 2 ? s[2] : 0, b3 = n > 3 ? s[3] : 0;
    if ((b0 & 0xF8) == 0xF0)
        return (uint32_t)(b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F);
    if (b0 & 0x20) return (uint32_t)(b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
    return (uint32_t)(b0 & 0x1F) << 6 | (b1 & 0x3F);
}

void Utf8_PutChar(char*& cursor, uint32_t c) {
    uint8_t* o = reinterpret_cast<uint8_t*>(cursor);
    if (c < 0x80) {
        o[0] = (uint8_t)c;
        cursor += 1;
    } else if (c < 0x800) {
        o[0] = (uint8_t)(0xC0 | ((c >> 6) & 0x1F));
        o[1] = (uint8_t)(0x80 | (c & 0x3F));
        cursor += 2;
    } else if (c < 0x10000) {
        o[0] = (uint8_t)(0xE0 | ((c >> 12) & 0x0F));
        o[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        o[2] = (uint8_t)(0x80 | (c & 0x3F));
        cursor += 3;
    } else {
        o[0] = (uint8_t)(0xF0 | ((c >> 18) & 0x07));
        o[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
        o[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        o[3] = (uint8_t)(0x80 | (c & 0x3F));
        cursor += 4;
    }
}

int Utf8_LengthN(const char* text, size_t n) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0, cont = 0;
    // Eight bytes per step: a continuation byte has top bits 10, i.e. bit 7 set and bit 6 clear.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        uint64_t m = (w & ~(w << 1)) & 0x8080808080808080ull;
        cont += (size_t)(((m >> 7) * 0x0101010101010101ull) >> 56);
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The last 1 to 7 bytes of a text of 8 or more: its last eight bytes, those already counted
    // (the lowest) shifted out.
    if (i < n && n >= 8) {
        uint64_t w;
        memcpy(&w, s + n - 8, 8);
        w >>= 8 * (8 - (n - i));
        uint64_t m = (w & ~(w << 1)) & 0x8080808080808080ull;
        return (int)(n - cont - (size_t)(((m >> 7) * 0x0101010101010101ull) >> 56));
    }
#endif
    // A text of 1 to 7 bytes gathered into one word by 4, 2 and 1 (each byte whole in a lane of its
    // own, the rest zero, which counts as no continuation).
    if (n < 8 && n > 0) {
        uint64_t w = 0;
        unsigned at = 0;
        if (n & 4) {
            uint32_t x;
            memcpy(&x, s, 4);
            w = x;
            at = 4;
        }
        if (n & 2) {
            uint16_t x;
            memcpy(&x, s + at, 2);
            w |= (uint64_t)x << (8 * at);
            at += 2;
        }
        if (n & 1) w |= (uint64_t)s[at] << (8 * at);
        uint64_t m = (w & ~(w << 1)) & 0x8080808080808080ull;
        return (int)(n - (size_t)(((m >> 7) * 0x0101010101010101ull) >> 56));
    }
    for (; i < n; ++i)
        cont += (s[i] & 0xC0) == 0x80;
    return (int)(n - cont);
}

int Utf8_Length(const char* text) {
    if (!text) return 0;
    // strlen never reads past the word that holds the NUL; the count then runs over known bytes.
    return Utf8_LengthN(text, strlen(text));
}

bool Utf8_IsWhitespaceCode(uint32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200D;
    }
}

bool Utf8_IsWhitespace(const char* p) {
    return Utf8_IsWhitespaceCode(Utf8_PeekChar(p));
}

static uint32_t LowerCode(uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c > 0xFFFF) return c;
    return (uint32_t)towlower((wint_t)c);
}

int Utf8_CompareNoCase(const char* a, const char* b) {
    for (;;) {
        uint32_t ca = Utf8_GetChar(a), cb = Utf8_GetChar(b);
        if (ca == 0 || LowerCode(ca) != LowerCode(cb)) return (int)(ca - cb);
    }
}

int Utf8_CompareN(const char* a, const char* b, int n) {
    int i = 0;
    do {
        uint32_t ca = Utf8_GetChar(a), cb = Utf8_GetChar(b);
        if (ca != cb || ca == 0) return (int)(ca - cb);
    } while (++i < n);
    return 0;
}

const char* Utf8_FindLastOf(const char* text, char c1, char c2) {
    if (!text) return nullptr;
    const char* p = text + strlen(text);
    for (;;) {
        uint32_t c = Utf8_PeekChar(p);
        if (c == (uint8_t)c1 || c == (uint8_t)c2) return p;
        if (p == text) return nullptr;
        --p;
        while (p > text && ((uint8_t)*p & 0xC0) == 0x80)
            --p;
    }
}

#include "Files/Support/Support_Format.h"
#include "Files/Support/Support_Utf8.h"
#include <cstring>

// When the text at p is the placeholder of an index below argCount, that index and the token's
// length; else -1. Tokens are exact for every index (no width limit on the number).
static int MatchPlaceholder(const char* p, int argCount, int* tokenLength) {
    if (p[0] != '{') return -1;
    const char* d = p + 1;
    if (*d < '0' || *d > '9') return -1;
    if (*d == '0' && d[1] != '}') return -1; // "{0}" only; "{01}" is not a token
    long long k = 0;
    while (*d >= '0' && *d <= '9') {
        k = k * 10 + (*d - '0');
        if (k >= argCount) return -1;
        ++d;
    }
    if (*d != '}') return -1;
    *tokenLength = (int)(d + 1 - p);
    return (int)k;
}

std::string FormatPlaceholders(const char* format, const char* const* args, int argCount) {
    if (!format) return std::string();
    if (argCount <= 0 || !args) return std::string(format);
    std::string out;
    out.reserve(128 + strlen(format));
    const char* copy = format;
    const char* q = format;
    while (*q) {
        int len = 0;
        int k = MatchPlaceholder(q, argCount, &len);
        if (k >= 0) {
            out.append(copy, (size_t)(q - copy));
            if (args[k]) out.append(args[k]);
            q += len;
            copy = q;
            continue;
        }
        q += Utf8_StepLength(q);
    }
    out.append(copy, (size_t)(q - copy));
    return out;
}

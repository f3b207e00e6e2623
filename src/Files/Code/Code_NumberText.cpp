// The digits come from the standard library's shortest round-trip conversion (correctly rounded,
// closest to the value among the shortest candidates), so no digit is printed and trimmed away; the
// layout below is the runner's own and differs from the usual "%g" rules.
#include "Files/Code/Code_NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Appends characters while keeping the last byte for the terminator; any overflow sticks.
struct TextWriter {
    char* buffer;
    size_t size;
    size_t pos = 0;
    bool failed = false;

    void Put(char c) {
        if (failed || pos + 1 >= size) {
            failed = true;
            return;
        }
        buffer[pos++] = c;
    }
    void Put(const char* text, size_t n) {
        for (size_t i = 0; i < n; ++i)
            Put(text[i]);
    }
    void Repeat(char c, long count) {
        for (long i = 0; i < count && !failed; ++i)
            Put(c);
    }
    char* Finish() {
        if (failed) return nullptr;
        buffer[pos] = '\0';
        return buffer + pos;
    }
};

// Decimal digits d1..dn (no trailing zeros) and point position k: |value| = 0.d1..dn x 10^k.
struct DecimalDigits {
    char digits[800];
    int count = 0;
    int pointPos = 0;
};

bool ToDigits(double magnitude, int precision, DecimalDigits& out) {
    // Digits past the 767th of a double are zeros that get trimmed anyway.
    if (precision > 780) precision = 780;
    char sci[800];
    std::to_chars_result r =
        precision > 0
            ? std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, precision - 1)
            : std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
    if (r.ec != std::errc()) return false;
    *r.ptr = '\0';
    const char* e = strchr(sci, 'e');
    if (e == nullptr) return false;
    int n = 0;
    for (const char* p = sci; p < e; ++p) {
        if (*p >= '0' && *p <= '9') out.digits[n++] = *p;
    }
    while (n > 1 && out.digits[n - 1] == '0')
        --n;
    out.count = n;
    out.pointPos = atoi(e + 1) + 1;
    return true;
}

} // namespace

char* DoubleToShortestText(char* buffer, double value, int precision, size_t bufferSize) {
    if (precision < 0) precision = 0;
    if (buffer == nullptr || bufferSize < (size_t)precision + 10) return nullptr;

    TextWriter out{buffer, bufferSize};
    if (std::isnan(value)) {
        out.Put("NaN", 3);
        return out.Finish();
    }
    bool negative = std::signbit(value);
    if (std::isinf(value)) {
        if (negative) out.Put('-');
        out.Put("Infinity", 8);
        return out.Finish();
    }
    if (value == 0.0) {
        if (negative) out.Put('-');
        out.Put('0');
        return out.Finish();
    }

    DecimalDigits d;
    if (!ToDigits(std::fabs(value), precision, d)) return nullptr;
    const int n = d.count;
    const int k = d.pointPos;
    if (bufferSize < (size_t)n + 6) return nullptr;

    if (negative) out.Put('-');
    if (k <= -6 || k > n + 20) {
        out.Put(d.digits[0]);
        if (n > 1) {
            out.Put('.');
            out.Put(d.digits + 1, (size_t)n - 1);
        }
        out.Put('e');
        int e = k - 1;
        out.Put(e >= 0 ? '+' : '-');
        char exp[16];
        std::to_chars_result r = std::to_chars(exp, exp + sizeof exp, std::abs(e));
        out.Put(exp, (size_t)(r.ptr - exp));
    } else if (k > 0) {
        if (k >= n) {
            out.Put(d.digits, (size_t)n);
            out.Repeat('0', k - n);
        } else {
            out.Put(d.digits, (size_t)k);
            out.Put('.');
            out.Put(d.digits + k, (size_t)(n - k));
        }
    } else {
        out.Put("0.", 2);
        out.Repeat('0', -k);
        out.Put(d.digits, (size_t)n);
    }
    return out.Finish();
}

// Throughput of the digest builtins md5_string_utf8 and sha1_string_utf8 on a 1 MiB text, against
// the core digest routines looped over the same bytes in the same run: the difference is what the
// builtin adds (argument fetch, hexadecimal text, result string).
#include <benchmark/benchmark.h>
#include <string>
#include "Files/Function/Zeph_Functions.h"
#include "Files/Function/Zeph_SHA1.h"
#include "Files/Support/Support_MD5.h"
#include "bench_support.h"

namespace {

const std::string& Text() {
    static const std::string text = [] {
        std::string t;
        size_t size = bench_support::Smoke() ? 64 * 1024 : 1024 * 1024;
        // Whole 60-byte sentences overshoot the size and are then cut back to it. Both sizes leave
        // 16 bytes over (1048576 = 17476 * 60 + 16), so the text ends after "brown " and the
        // two-byte é is never split.
        while (t.size() < size)
            t += "The quick brown fox jumps over the lazy dog, caf\xC3\xA9 au lait. ";
        t.resize(size);
        return t;
    }();
    return text;
}

void RunBuiltin(benchmark::State& state, const char* name) {
    TRoutine routine = bench_support::BuiltinRoutine<RegisterPlatformFunctions>(name);
    RValue arg{};
    // Built once ahead of the loop, so neither making the text nor wrapping it in a value is
    // timed.
    NewStringValue(&arg, Text().c_str());
    for (auto _ : state) {
        RValue result{};
        result.kind = KIND_UNDEFINED;
        routine(result, nullptr, nullptr, 1, &arg);
        benchmark::DoNotOptimize(result.pString);
        // Each pass frees its own result, or the digest strings would pile up; the release
        // therefore counts towards the builtin's time.
        FreeValue(&result);
    }
    FreeValue(&arg);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

void BM_MD5StringUtf8Builtin(benchmark::State& state) {
    RunBuiltin(state, "md5_string_utf8");
}
void BM_SHA1StringUtf8Builtin(benchmark::State& state) {
    RunBuiltin(state, "sha1_string_utf8");
}

void BM_MD5CoreLoop(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        // Finishing a digest uses up the context, so every pass starts a new one.
        MD5Context c;
        MD5_Init(&c);
        MD5_Update(&c, text.data(), text.size());
        uint8_t digest[16];
        MD5_Final(&c, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SHA1CoreLoop(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        SHA1Context c;
        SHA1_Init(&c);
        // The length goes in as an int, which 1 MiB fits easily.
        SHA1_Update(&c, text.data(), static_cast<int>(text.size()));
        SHA1_Final(&c);
        // SHA-1 leaves its digest in the context, where MD5 fills a separate array.
        benchmark::DoNotOptimize(c.messageDigest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(BM_MD5StringUtf8Builtin);
BENCHMARK(BM_MD5CoreLoop);
BENCHMARK(BM_SHA1StringUtf8Builtin);
BENCHMARK(BM_SHA1CoreLoop);

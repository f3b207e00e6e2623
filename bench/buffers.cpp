// Buffer costs through the builtins, as scripts call them: buffer_write and buffer_read of
// 10,000,000 u32 values, and buffer_compress of 64 MB, each in MB/s beside the plain operation on
// the same bytes in the same run: memcpy for the writes and reads, zlib's own compress2 (default
// level) for the compression. Times are thread CPU time.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Platform/Thread.h"
#include "bench_support.h"

// Times buffer builtins by calling their routines directly, with a plain library call over the
// same bytes as the yardstick in each iteration. Routines are looked up by name, and the first
// look-up registers the builtins. A buffer travels between calls as an RValue handle, which is
// passed to the delete routine once it is no longer needed. The clock is read just around the work
// being compared and the spans are summed, so the counters hold the result, while the framework's
// own time also includes creating, seeking and deleting.
void RegisterBufferFunctions();

namespace {
using bench_support::Number;
using bench_support::Smoke;

double Now() {
    // Counts the CPU time of the calling thread alone, so time spent waiting or preempted is left
    // out.
    return bench_support::ThreadSeconds();
}

void RegisterBuffers() {
    MarkMainThread();
    RegisterBufferFunctions();
}
TRoutine Routine(const char* name) {
    // RegisterBuffers is a template argument, so the helper's static flag belongs to it and
    // registration runs on the first look-up only.
    return bench_support::BuiltinRoutine<RegisterBuffers>(name);
}

double MBps(double bytes, double seconds) {
    // Zero elapsed time gives 0 instead of a division by zero. 40,000,000 bytes in 0.1 s give
    // about 381.5, as a megabyte here is 1,048,576 bytes.
    return seconds > 0 ? bytes / seconds / (1024.0 * 1024.0) : 0;
}

// Writes every value into a new buffer of `initialSize` bytes (grow kind), then reads them back.
void WriteRead(benchmark::State& state, int32_t initialSize) {
    const int64_t count = Smoke() ? 10000 : 10000000;
    const double bytes = (double)count * 4;
    TRoutine create = Routine("buffer_create"), write = Routine("buffer_write"),
             read = Routine("buffer_read"), seek = Routine("buffer_seek"), del = Routine("buffer_delete");
    std::vector<uint32_t> source((size_t)count), dest((size_t)count);
    // The product is cut to its low 32 bits, which spreads the values over the whole u32 range: i
    // = 1 gives 2654435761, i = 2 gives 1013904226.
    for (int64_t i = 0; i < count; ++i)
        source[(size_t)i] = (uint32_t)(i * 2654435761u);
    double writeTime = 0, readTime = 0, copyTime = 0;
    for (auto _ : state) {
        RValue result{};
        // The alignment of 4 equals the size of a u32, so the values lie without padding and fill
        // count * 4 bytes.
        RValue createArgs[3] = {Number(initialSize), Number(BUFFER_GROW), Number(4)};
        create(result, nullptr, nullptr, 3, createArgs);
        // The handle is copied out because the calls below reuse result for their own answers.
        RValue buffer = result;
        RValue args[3] = {buffer, Number(BUFFER_U32), Number(0)};
        double t0 = Now();
        for (int64_t i = 0; i < count; ++i) {
            // A double holds every u32 exactly, so no value changes on the way in. This conversion
            // is part of the measured write time.
            args[2].val = (double)source[(size_t)i];
            write(result, nullptr, nullptr, 3, args);
        }
        double t1 = Now();
        // Goes back to the start, since the writes left the position behind the last value. It
        // sits between the two timed spans and counts in neither.
        RValue seekArgs[3] = {buffer, Number(0), Number(0)};
        seek(result, nullptr, nullptr, 3, seekArgs);
        uint64_t sum = 0;
        double t2 = Now();
        for (int64_t i = 0; i < count; ++i) {
            // Passes two arguments, the buffer and the type; the value slot left over from the
            // writes is not used.
            read(result, nullptr, nullptr, 2, args);
            // Adds up the raw 64 bits of each result, just to give the reads a use that the
            // compiler must keep.
            sum += (uint64_t)result.v64;
        }
        double t3 = Now();
        benchmark::DoNotOptimize(sum);
        double t4 = Now();
        memcpy(dest.data(), source.data(), (size_t)bytes); // into fresh memory, as the writes go
        benchmark::ClobberMemory();
        double t5 = Now();
        del(result, nullptr, nullptr, 1, &buffer);
        writeTime += t1 - t0;
        readTime += t3 - t2;
        copyTime += t5 - t4;
    }
    // The times are totals over all iterations, so the bytes are multiplied by the same number.
    const double n = (double)state.iterations();
    state.counters["values"] = (double)count;
    state.counters["write_MBps"] = MBps(bytes * n, writeTime);
    state.counters["read_MBps"] = MBps(bytes * n, readTime);
    state.counters["memcpy_MBps"] = MBps(bytes * n, copyTime);
}

// A buffer made at the values' size, and one that grows from empty (its doublings included).
void BM_BufferWriteReadU32(benchmark::State& state) {
    // Has to match the count in WriteRead: 10,000,000 values of 4 bytes are 40,000,000 bytes, so
    // the writes fit exactly.
    WriteRead(state, (Smoke() ? 10000 : 10000000) * 4);
}
void BM_BufferWriteReadU32Growing(benchmark::State& state) {
    WriteRead(state, 0);
}

void BM_BufferCompress(benchmark::State& state) {
    const int64_t size = Smoke() ? (1 << 16) : (64 << 20);
    TRoutine create = Routine("buffer_create"), compress = Routine("buffer_compress"),
             del = Routine("buffer_delete");
    // Text-like bytes: words from a small vocabulary in a pseudo-random order.
    static const char* words[] = {"worm ", "slug ", "dig ", "rope ", "jump ", "12 ", "0.5 ", "level\n"};
    std::vector<uint8_t> data;
    data.reserve((size_t)size);
    uint32_t x = 12345;
    // The last word may run up to 5 bytes past the size, as the longest has 6; the resize below
    // cuts that off.
    while ((int64_t)data.size() < size) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 18, because the low bits of such a generator repeat after a short
        // period. The first step gives x = 3554416254, so index 4, "jump ".
        const char* w = words[(x >> 16) & 7];
        data.insert(data.end(), w, w + strlen(w));
    }
    data.resize((size_t)size);
    RValue result{};
    RValue createArgs[3] = {Number((double)size), Number(BUFFER_FIXED), Number(1)};
    create(result, nullptr, nullptr, 3, createArgs);
    RValue buffer = result;
    IBuffer* b = Buffer_Get(RefValueIndex(&buffer));
    memcpy(b->m_data, data.data(), data.size());
    // The direct copy bypasses buffer_write, so the used size is set by hand to cover all the
    // bytes.
    b->m_usedSize = b->m_size;
    // Room for zlib's worst case, so compress2 cannot run out of output space.
    std::vector<uint8_t> out(compressBound((uLong)size));
    double ourTime = 0, zlibTime = 0, ourBytes = 0, zlibBytes = 0;
    for (auto _ : state) {
        RValue args[3] = {buffer, Number(0), Number(-1)};
        double t0 = Now();
        compress(result, nullptr, nullptr, 3, args);
        double t1 = Now();
        // The result is a new buffer, so its size is read before it is deleted; deleting it each
        // pass keeps memory from piling up.
        ourBytes = (double)Buffer_Get(RefValueIndex(&result))->m_size;
        del(result, nullptr, nullptr, 1, &result);
        // compress2 reads n as the room available and overwrites it with the compressed length, so
        // it is set anew each pass.
        uLongf n = (uLongf)out.size();
        double t2 = Now();
        compress2(out.data(), &n, data.data(), (uLong)size, Z_DEFAULT_COMPRESSION);
        double t3 = Now();
        zlibBytes = (double)n;
        ourTime += t1 - t0;
        zlibTime += t3 - t2;
    }
    del(result, nullptr, nullptr, 1, &buffer);
    const double n = (double)state.iterations();
    state.counters["MB"] = (double)size / (1024.0 * 1024.0);
    state.counters["compress_MBps"] = MBps((double)size * n, ourTime);
    state.counters["compress2_MBps"] = MBps((double)size * n, zlibTime);
    state.counters["ratio"] = ourBytes / (double)size;
    // Compares the two lengths from the last pass, not the bytes themselves.
    state.counters["same_size"] = ourBytes == zlibBytes ? 1 : 0;
}

// A single pass already covers the whole data, so the framework is kept from choosing its own
// number of iterations.
BENCHMARK(BM_BufferWriteReadU32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferWriteReadU32Growing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferCompress)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

// Settings and save texts: an ini file of 20 sections x 100 keys parsed and written back, and a
// JSON text of 5,000 records read into script values and written again (json_parse and
// json_stringify's paths) beside json-c's own parse and write of the same text, the floor the
// conversion sits on.
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <cstdlib>
#include <memory>
#include <string>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Support/Support_Ini.h"
#include "Platform/Thread.h"

namespace {
// Only the presence of the variable counts, not its value.
bool Smoke() {
    return std::getenv("BENCH_SMOKE") != nullptr;
}

// Values come out with six decimals, so key 3 reads "key3 = 0.750000 ; note". The key names repeat
// in every section, and each line has a trailing comment and a CRLF for the parser to deal with.
std::string IniText() {
    std::string text;
    for (int s = 0; s < 20; ++s) {
        text += "[Section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 100; ++k)
            text += "key" + std::to_string(k) + " = " + std::to_string(k * 0.25) + " ; note\r\n";
    }
    return text;
}

std::string JsonText() {
    std::string text = "{\"records\":[";
    const int n = Smoke() ? 50 : 5000;
    for (int i = 0; i < n; ++i) {
        // The comma goes before every record but the first, which leaves none trailing before the
        // closing bracket.
        if (i) text += ",";
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"worm" + std::to_string(i) +
                "\",\"pos\":[1.5,2.5],\"alive\":true}";
    }
    return text + "]}";
}

void BM_IniParseAndWrite(benchmark::State& state) {
    const std::string text = IniText();
    for (auto _ : state) {
        // A new IniFile per iteration, so nothing parsed earlier is reused; its destruction is
        // timed too.
        std::unique_ptr<IniFile> ini(IniFile::OpenFromText(text.c_str(), text.size()));
        benchmark::DoNotOptimize(ini->Serialise(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_JsonValuesReadAndWritten(benchmark::State& state) {
    // The library may enter this function several times while it settles the iteration count, so
    // the static initialiser keeps the thread mark and the global object to a single setup, before
    // the first script value is made.
    static bool once = [] {
        MarkMainThread();
        g_GlobalObject = GCCreateGlobalObject(8, false);
        return true;
    }();
    (void)once;
    const std::string text = JsonText();
    for (auto _ : state) {
        RValue value;
        Value_FromJsonText(&value, text.c_str());
        json_object* back = Value_ToJson("", &value);
        benchmark::DoNotOptimize(json_object_to_json_string_ext(back, JSON_C_TO_STRING_PLAIN));
        // The text returned above belongs to the json-c object, so the object is released only
        // after the text has been used.
        json_object_put(back);
        FreeValue(&value);
        // The collection runs with the clock stopped: garbage from one iteration does not pile up
        // into the next, and its cost stays out of the result.
        state.PauseTiming();
        GCCollectNow();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Uses the same text and the same plain output flag as the benchmark above but makes no script
// values, so the gap between the two times is the cost of the conversion.
void BM_JsonCParseAndWriteAlone(benchmark::State& state) {
    const std::string text = JsonText();
    for (auto _ : state) {
        json_object* o = json_tokener_parse(text.c_str());
        benchmark::DoNotOptimize(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN));
        json_object_put(o);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
} // namespace

BENCHMARK(BM_IniParseAndWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonValuesReadAndWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCParseAndWriteAlone)->Unit(benchmark::kMillisecond);

// Runner classes with their own operator new: when the memory manager refuses a block (after its
// report), the new-expression throws instead of running the constructor on null.
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Object.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Stack.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_reports;
void CatchReport(const char* text) {
    g_reports.push_back(text);
}

TEST(ClassNew, ThrowsWhenTheMemoryManagerRefuses) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"buffer", [] { delete new Buffer_Standard(16, BUFFER_GROW, 1); }},
        {"list", [] { delete new CDS_List(); }},
        {"map", [] { delete new CDS_Map(); }},
        {"grid", [] { delete new CDS_Grid(2, 2); }},
        {"stack", [] { delete new CDS_Stack(); }},
        {"queue", [] { delete new CDS_Queue(); }},
        {"priority", [] { delete new CDS_Priority(); }},
        {"object", [] { delete new ZPObjectBase(0, 0); }},
        {"stream", [] { delete new CStream(0); }},
        {"async entry", [] { delete new AsyncEntry(); }},
        {"request", [] { delete new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false); }},
    };
    g_reports.clear();
    MemSetErrorReporter(&CatchReport);
    MemSetRequestLimit(1); // every block is larger
    for (const auto& [name, make] : cases)
        EXPECT_THROW(make(), MemAllocFailed) << name;
    MemSetRequestLimit(0);
    MemSetErrorReporter(nullptr);
    ASSERT_EQ(g_reports.size(), std::size(cases)) << "one report per refusal";
    EXPECT_EQ(g_reports[0].rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << g_reports[0];
    // With memory back, the same classes are made as before.
    for (const auto& [name, make] : cases)
        EXPECT_NO_THROW(make()) << name;
}

} // namespace

// The debugger link's request handling in-process: requests cut short or claiming more than they
// hold, batches, expression fixups pointing outside their code, buffer pages, the marker and console
// limits, and the server's loopback-only listening socket.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Remote.h"
#include "Platform/MemoryManager.h"
#include "kilndbg/DebugClient.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "graphics/graphics_fixture.h"
#include "support/call_builtin.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_Form.h"
#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The two checks are nested because a preprocessor without __has_feature cannot parse its call,
// even behind && in the same condition. Compilers that define __SANITIZE_ADDRESS__ instead are
// covered by the condition below.
#define KILN_TEST_ASAN 1
#endif
#endif

namespace devtools_debugger_test {

#if defined(__SANITIZE_ADDRESS__) || defined(KILN_TEST_ASAN)
// Read by the program-state test, which checks the heap word only where the allocator reports
// figures.
constexpr bool kHeapFiguresKnown = false;
#else
constexpr bool kHeapFiguresKnown = true;
#endif

using debug_client::Reply;
using debug_client::Request;

// Feeds whole request packets to the handler in this process, with no socket between. The variable
// registry, the global object and the paused flag are process-wide, so tests run after one another
// see what earlier ones left there.
class DebuggerRequests : public ::testing::Test {
  protected:
    // Runs before each test, so the registry and the global object are made only when missing.
    // Making them again would replace state that earlier tests and their variable ids already rely
    // on.
    void SetUp() override {
        g_ConsoleStdoutOff = true;
        g_GCHeadless = true;
        if (Variable_NameCapacity() == 0) Variable_InitRegistry(0, 0);
        if (!g_GlobalObject) {
            g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
            CreateGlobalContainer();
        }
        VM_Init();
    }
    // The paused flag outlives a test, so it is cleared here for the next one.
    void TearDown() override { Debug_SetPaused(false); }
    // Returns the reply as the handler built it, header included. An empty vector means the
    // handler gave no answer.
    static std::vector<uint8_t> Process(const std::vector<uint8_t>& packet) {
        std::vector<uint8_t> reply;
        ProcessDebugPacket(packet.data(), static_cast<uint32_t>(packet.size()), &reply);
        return reply;
    }
    static std::vector<uint8_t> Process(Request& r) { return Process(r.Finish()); }
};

// Every command, its data cut at every length up to 40 bytes and its header claiming 2^31 bytes:
// nothing is read past what arrived (the sanitizer build checks), and a reply's length is its size.
TEST_F(DebuggerRequests, ShortRequestsAreNotReadPastTheirEnd) {
    const uint32_t commands[] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 21, 22, 99};
    std::vector<uint8_t> data(40);
    // Every third byte is 0xFF, so any four bytes in a row hold at least one. The data starts FF
    // 01 02 FF, which reads as 0xFF0201FF, and goes on 04 05 FF 07, which reads as 0x07FF0504.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xFF : i); // large counts and sizes
    for (uint32_t command : commands)
        for (size_t cut = 0; cut <= data.size(); ++cut) {
            // Put adds the first cut bytes after the header, from none to all 40, so a field can
            // end in the middle as well as on a word boundary.
            Request r(command);
            r.Put(data.data(), cut);
            std::vector<uint8_t> packet = r.Finish();
            // The size field sits at byte 8 of the request header. Overwriting it after Finish
            // makes the header claim far more than the packet holds, so the handler has to go by
            // the length it was passed.
            uint32_t claimed = 0x80000000u;
            memcpy(packet.data() + 8, &claimed, 4);
            // Spare capacity in the packet's own vector could hide a read past the end. In a fresh
            // copy the first byte beyond the data lies outside the allocation, where the sanitizer
            // reports it.
            std::vector<uint8_t> heap(packet); // exactly its size on the heap
            std::vector<uint8_t> reply = Process(heap);
            // No answer at all is an accepted outcome for a cut request. When there is one, it
            // must at least hold the 12-byte header of magic, size and command.
            if (reply.empty()) continue;
            ASSERT_GE(reply.size(), 12u) << command << " cut " << cut;
            Reply h(reply);
            EXPECT_EQ(h.U32(), debug_client::kMagic);
            EXPECT_EQ(h.U32(), reply.size()) << command << " cut " << cut;
        }
    // A packet too short for its own header gets nothing.
    uint8_t three[3] = {0xDE, 0xC0, 0x11};
    // Three bytes end before the size field at byte 8, so there is nothing to answer to.
    std::vector<uint8_t> reply;
    ProcessDebugPacket(three, 3, &reply);
    EXPECT_TRUE(reply.empty());
}

// Command 19 carries a count and then the sub-commands. Its reply starts with the number actually
// answered, followed by each sub-command's number and its own answer. With a count of 0x7FFFFFFF
// but two commands present, the reply says 2. A batch within a batch gets its number back with no
// body, so batches do not nest.
TEST_F(DebuggerRequests, BatchesAnswerEachSubCommandAndStopWhereTheRequestEnds) {
    struct Case {
        const char* name;
        // Signed so that a negative count can be written in the table; it goes out as the same 32
        // bits.
        int32_t count;
        std::vector<uint32_t> subs;
        std::vector<uint32_t> expected; // the reply after its 12-byte header
    };
    const Case cases[] = {
        {"two picks", 2, {15, 15}, {2, 15, 0xFFFFFFFFu, 15, 0xFFFFFFFFu}},
        {"a batch inside a batch", 1, {19}, {1, 19}},
        {"a count beyond the request", 0x7FFFFFFF, {15, 15}, {2, 15, 0xFFFFFFFFu, 15, 0xFFFFFFFFu}},
        {"a negative count", -3, {15}, {0}},
    };
    for (const Case& c : cases) {
        Request r(19);
        r.U32(static_cast<uint32_t>(c.count));
        for (uint32_t s : c.subs)
            r.U32(s);
        std::vector<uint8_t> reply = Process(r);
        Reply out(reply);
        EXPECT_EQ(out.U32(), debug_client::kMagic) << c.name;
        EXPECT_EQ(out.U32(), reply.size()) << c.name;
        EXPECT_EQ(out.U32(), 19u) << c.name;
        // Reads to the end of the reply instead of a set number of words, so anything extra after
        // the expected answer fails the comparison too.
        std::vector<uint32_t> rest;
        while (out.pos < reply.size())
            rest.push_back(out.U32());
        EXPECT_EQ(rest, c.expected) << c.name;
    }
}

// The tool's fixups are written into a copy of its code only where they fit inside it.
TEST_F(DebuggerRequests, ExpressionFixupsOutsideTheCodeAreRefused) {
    // Adding the variable first gives the id that the reader must later write into the code for
    // the same name.
    int32_t id = Variable_FindOrAdd("dbg_fixup_var");
    // Builds an expression the way the reader takes it: a name, the code size, that many zero
    // bytes, then counted lists of variable fixups, function fixups, one list left empty here, and
    // patches. A negative offset leaves its list empty, so a case can test one kind of fixup
    // alone.
    auto expression = [](uint32_t codeSize, int32_t varOffset, int32_t fnOffset, int32_t patchOffset) {
        Request r(0);
        r.Blob("e").U32(codeSize);
        for (uint32_t i = 0; i < codeSize; ++i)
            r.Put("\x00", 1);
        r.U32(varOffset < 0 ? 0 : 1);
        if (varOffset >= 0) r.Blob("dbg_fixup_var").U32(1).U32(1).U32(static_cast<uint32_t>(varOffset));
        r.U32(fnOffset < 0 ? 0 : 1);
        if (fnOffset >= 0) r.Blob("show_debug_message").U32(1).U32(static_cast<uint32_t>(fnOffset));
        r.U32(0);
        r.U32(patchOffset < 0 ? 0 : 1);
        if (patchOffset >= 0) r.U32(static_cast<uint32_t>(patchOffset));
        return r.Finish();
    };
    struct Case {
        const char* name;
        uint32_t size;
        int32_t var, fn, patch;
        bool ok;
    };
    // Each kind of fixup touches a different word. A variable at offset 4 writes bytes 8 to 11,
    // the word after its offset, so offset 12 in 16 bytes would write 16 to 19. A function at 12
    // writes 12 to 15, and one at 14 would run to 17. A patch writes the word before its offset: 4
    // writes bytes 0 to 3, 2 and 0 would start before the code, and 20 would write 16 to 19.
    const Case cases[] = {
        {"all inside", 16, 4, 12, 4, true},
        {"variable word at the end", 16, 12, -1, -1, false},
        {"no fixups at all", 16, -1, -1, -1, true},
        {"function word past the end", 16, -1, 14, -1, false},
        {"patch before the code", 16, -1, -1, 2, false},
        {"patch at offset 0", 16, -1, -1, 0, false},
        {"patch one past", 16, -1, -1, 20, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = expression(c.size, c.var, c.fn, c.patch);
        // The reader starts at byte 16, just behind the request header.
        DebugRequestReader in(bytes.data(), static_cast<uint32_t>(bytes.size()), 16);
        DebugExpression e;
        EXPECT_EQ(Debug_ReadExpression(in, true, &e), c.ok) << c.name;
    }
    // A huge offset whose +4 would wrap in 32 bits.
    {
        // Here 0xFFFFFFFE + 4 comes to 2 in 32 bits, which would look like a place inside the 8
        // bytes of code. The bounds check must hold without that sum wrapping.
        Request r(0);
        r.Blob("e")
            .U32(8)
            .U64(0)
            .U32(1)
            .Blob("dbg_fixup_var")
            .U32(1)
            .U32(1)
            .U32(0xFFFFFFFEu)
            .U32(0)
            .U32(0)
            .U32(0);
        std::vector<uint8_t> bytes = r.Finish();
        DebugRequestReader in(bytes.data(), static_cast<uint32_t>(bytes.size()), 16);
        DebugExpression e;
        EXPECT_FALSE(Debug_ReadExpression(in, true, &e));
    }
    // The good case writes the id under the kept top bits, the function index and the patch word.
    std::vector<uint8_t> bytes = expression(16, 4, 12, 4);
    // The index adds up the 16-byte header, the name's length word (4), "e" with its terminator
    // (2), the code size (4), the operand word at code offset 8, and 3 for its highest byte in
    // little-endian order: byte 37 of the packet.
    bytes[16 + 4 + 2 + 4 + 8 + 3] = 0xF8; // top five bits of the variable's operand word
    DebugRequestReader in(bytes.data(), static_cast<uint32_t>(bytes.size()), 16);
    DebugExpression e;
    ASSERT_TRUE(Debug_ReadExpression(in, true, &e));
    // The code is 16 bytes, so it fills these four words exactly. Word 0 is the patch, word 2 the
    // variable's operand and word 3 the function index.
    uint32_t words[4];
    memcpy(words, e.code.data(), 16);
    int32_t fn = -1;
    FindFunctionIndex("show_debug_message", &fn);
    EXPECT_EQ(words[0], 0xC0070000u);
    // The id replaces the low bits only; the five bits set above must come through unchanged.
    EXPECT_EQ(words[2], 0xF8000000u | static_cast<uint32_t>(id));
    EXPECT_EQ(words[3], static_cast<uint32_t>(fn));
}

// Command 16 answers with one page of 1024 bytes. Block 2 of a 2500-byte buffer starts at 2048 and
// holds the remaining 452 bytes. Blocks past the end, such as 3 or 0xFFFFFFFF, give that last page
// again instead of an offset outside the buffer.
TEST_F(DebuggerRequests, BufferPagesStayInsideTheBuffer) {
    int32_t index = Buffer_Create(2500, 0, 1);
    ASSERT_GE(index, 0);
    IBuffer* b = Buffer_Get(index);
    // Multiplying by 7 gives neighbouring bytes different values, with the pattern repeating every
    // 256 bytes, so a page that is off by a few bytes does not match.
    for (int32_t i = 0; i < 2500; ++i)
        b->m_data[i] = static_cast<uint8_t>(i * 7);
    struct Case {
        uint32_t block;
        uint32_t start, count;
    };
    const Case cases[] = {{0, 0, 1024}, {2, 2048, 452}, {3, 2048, 452}, {0xFFFFFFFFu, 2048, 452}};
    for (const Case& c : cases) {
        Request r(16);
        // One buffer is asked for, by index and block. The reply repeats the count and the index,
        // then gives the size, three words not checked here, the page's start and length, and its
        // bytes.
        r.U32(1).U32(static_cast<uint32_t>(index)).U32(c.block);
        Reply out(Process(r));
        out.pos = 12;
        EXPECT_EQ(out.U32(), 1u);
        EXPECT_EQ(out.U32(), static_cast<uint32_t>(index));
        EXPECT_EQ(out.U32(), 2500u);
        out.U32();
        out.U32();
        out.U32();
        EXPECT_EQ(out.U32(), c.start) << c.block;
        ASSERT_EQ(out.U32(), c.count) << c.block;
        // Asserted, not merely expected, because the memcmp below reads count bytes from the reply
        // and would run past a shorter one.
        ASSERT_EQ(out.bytes.size() - out.pos, c.count);
        EXPECT_EQ(memcmp(out.bytes.data() + out.pos, b->m_data + c.start, c.count), 0);
    }
    // A grow buffer of size 0 exists: its header, then no bytes.
    int32_t empty = Buffer_Create(0, 1, 1);
    ASSERT_GE(empty, 0);
    Request none(16);
    // Block 5 of an empty buffer has no last page to fall back to, so start and count both come
    // back as 0 and the reply ends there.
    none.U32(1).U32(static_cast<uint32_t>(empty)).U32(5);
    Reply e(Process(none));
    e.pos = 12;
    EXPECT_EQ(e.U32(), 1u);
    EXPECT_EQ(e.U32(), static_cast<uint32_t>(empty));
    EXPECT_EQ(e.U32(), 0u);
    e.U32();
    e.U32();
    e.U32();
    EXPECT_EQ(e.U32(), 0u); // start
    EXPECT_EQ(e.U32(), 0u); // count
    EXPECT_EQ(e.pos, e.bytes.size());
    Buffer_Free(empty);
    Request missing(16);
    // An index with no buffer still gets its entry, with 0xFFFFFFFF in place of the size, so the
    // tool can tell it from an empty buffer, whose size is 0.
    missing.U32(1).U32(987654).U32(0);
    Reply out(Process(missing));
    out.pos = 12;
    EXPECT_EQ(out.U32(), 1u);
    EXPECT_EQ(out.U32(), 987654u);
    EXPECT_EQ(out.U32(), 0xFFFFFFFFu);
    Buffer_Free(index);
}

// Builtins called as a script would: the structures the windows read are made the game's way.
double CallBuiltin(const char* name, std::vector<double> args) {
    // Looks the builtin up by name and calls its routine directly with numeric arguments. The
    // result is narrowed to a double: a number as it is, a reference as its index, an int32
    // widened, and any other kind as -1. Text results are lost this way, so tests that need them
    // call the routine themselves.
    int32_t index = -1;
    EXPECT_TRUE(FindFunctionIndex(name, &index)) << name;
    const char* n = nullptr;
    TRoutine routine = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(index, &n, &routine, &argc);
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        InitReal(&values[i], args[i]);
    // The result starts as undefined, so a builtin that sets nothing yields -1 here.
    RValue result{};
    result.kind = KIND_UNDEFINED;
    routine(result, nullptr, nullptr, static_cast<int>(values.size()), values.data());
    // Structures come back as references: their index is the low word.
    double d = result.Kind() == KIND_NUMBER  ? result.val
               : result.Kind() == KIND_REF   ? static_cast<int32_t>(result.v64 & 0xFFFFFFFF)
               : result.Kind() == KIND_INT32 ? result.v32
                                             : -1;
    // Released only after the number has been copied out of it.
    FreeValue(&result);
    return d;
}

// Command 13 names a structure by kind and index and gives a start. The reply repeats them, then
// gives the structure's size and how much follows, then the values. What start means depends on
// the kind: an item position for a list, a distance from the top for a stack, a column for a grid.
TEST_F(DebuggerRequests, DataStructureWindowsPageAndStayInsideTheStructure) {
    RegisterAllBuiltins();
    // The two lengths fall on either side of the limit for sending a whole list when the start is
    // negative: 30 items come back at once, while 120 give only the size and a count of 0.
    double list120 = CallBuiltin("ds_list_create", {}), list30 = CallBuiltin("ds_list_create", {});
    for (int i = 0; i < 120; ++i)
        CallBuiltin("ds_list_add", {list120, static_cast<double>(i)});
    for (int i = 0; i < 30; ++i)
        CallBuiltin("ds_list_add", {list30, static_cast<double>(i)});
    double stack = CallBuiltin("ds_stack_create", {});
    for (double v : {1.0, 2.0, 3.0})
        CallBuiltin("ds_stack_push", {stack, v});
    // One column more makes the difference: 20x20 is 400 cells and is sent whole, 21x20 is 420 and
    // is answered with its dimensions and 0 columns.
    double grid20 = CallBuiltin("ds_grid_create", {20, 20}), grid21 = CallBuiltin("ds_grid_create", {21, 20});
    // Marks column 5, row 3, so that asking for column 5 must put 77 fourth among its 20 values.
    CallBuiltin("ds_grid_set", {grid20, 5, 3, 77});
    struct Case {
        const char* name;
        uint32_t kind;
        double index;
        int32_t start;
        std::vector<uint32_t> head; // the words after kind, index and start
        // Left empty where the values are not compared as a list; some of those cases are checked
        // by name further down.
        std::vector<double> items;  // then the numbers of the value records
    };
    const Case cases[] = {
        {"list page", 0, list120, 100, {120, 20}, {}},
        {"list, negative start, long", 0, list120, -1, {120, 0}, {}},
        {"list, negative start, short", 0, list30, -1, {30, 30}, {}},
        {"stack from the top", 2, stack, 0, {3, 3}, {3, 2, 1}},
        {"grid 20x20 whole", 5, grid20, -1, {20, 20, 20}, {}},
        {"grid 21x20 too large", 5, grid21, -1, {21, 20, 0}, {}},
        {"grid column 5", 5, grid20, 5, {20, 20, 1}, {}},
        {"grid column past the width", 5, grid20, 25, {20, 20, 0}, {}},
        {"no such list", 0, 9999, 0, {0xFFFFFFFFu}, {}},
        {"kind 6", 6, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        Request r(13);
        r.U32(1).U32(c.kind).U32(static_cast<uint32_t>(c.index)).U32(static_cast<uint32_t>(c.start));
        std::vector<uint8_t> bytes = Process(r);
        Reply out(bytes);
        out.pos = 12;
        EXPECT_EQ(out.U32(), 1u) << c.name;
        EXPECT_EQ(out.U32(), c.kind) << c.name;
        EXPECT_EQ(out.U32(), static_cast<uint32_t>(c.index)) << c.name;
        // A negative start is echoed as 0, while one past the end, such as column 25, comes back
        // as it was sent.
        EXPECT_EQ(out.U32(), c.start < 0 ? 0u : static_cast<uint32_t>(c.start)) << c.name;
        std::vector<uint32_t> head;
        for (size_t i = 0; i < c.head.size(); ++i)
            head.push_back(out.U32());
        EXPECT_EQ(head, c.head) << c.name;
        std::vector<double> numbers;
        // Reads value records until the reply is used up. The ok flag ends the loop if a record is
        // cut short, and the check at the end of the case then reports it.
        while (out.ok && out.pos < bytes.size())
            numbers.push_back(out.ReadValue().number);
        if (!c.items.empty()) {
            EXPECT_EQ(numbers, c.items) << c.name;
        }
        // The name is a plain char pointer, so it is wrapped in a string to compare the text and
        // not the address. From start 100 the page holds the 20 items up to the list's end.
        if (c.name == std::string("list page")) {
            ASSERT_EQ(numbers.size(), 20u);
            EXPECT_EQ(numbers.front(), 100);
            EXPECT_EQ(numbers.back(), 119);
        }
        if (c.name == std::string("grid column 5")) {
            ASSERT_EQ(numbers.size(), 20u);
            EXPECT_EQ(numbers[3], 77);
        }
        if (c.name == std::string("grid 20x20 whole")) {
            EXPECT_EQ(numbers.size(), 400u);
        }
        EXPECT_TRUE(out.ok) << c.name;
    }
}

// Command 17: one entry replaced at its place in each kind of structure; positions outside the
// structure, missing structures and unknown kinds change nothing and answer 0.
TEST_F(DebuggerRequests, SetEntryReplacesOnlyPositionsInsideTheStructure) {
    RegisterAllBuiltins();
    double list = CallBuiltin("ds_list_create", {}), stack = CallBuiltin("ds_stack_create", {});
    double queue = CallBuiltin("ds_queue_create", {}), priority = CallBuiltin("ds_priority_create", {});
    double map = CallBuiltin("ds_map_create", {}), grid = CallBuiltin("ds_grid_create", {3, 2});
    // Each value is also its own priority, so the queue's item 2 is value 3 at priority 3.
    // Replacing that value with 42 must leave 42 at priority 3.
    for (double v : {1.0, 2.0, 3.0}) {
        CallBuiltin("ds_list_add", {list, v});
        CallBuiltin("ds_stack_push", {stack, v});
        CallBuiltin("ds_queue_enqueue", {queue, v});
        CallBuiltin("ds_priority_add", {priority, v, v});
    }
    CallBuiltin("ds_map_add", {map, 1, 10});
    // The cases share one set of structures and run in order, so a write that should have been
    // refused can also show up in a later case. Refused cases read back a size, or the item next
    // to the bad position, which would differ had something been written.
    struct Case {
        const char* name;
        uint32_t kind;
        double index;
        // For a grid, item is the column and row the row; the other kinds are given row 0.
        int32_t item, row;
        uint32_t replaced;
        const char* reader; // then the value it must read, from these arguments
        std::vector<double> args;
        double expected;
    };
    const Case cases[] = {
        {"list item 1", 0, list, 1, 0, 1, "ds_list_find_value", {list, 1}, 42},
        {"list one past the end", 0, list, 3, 0, 0, "ds_list_size", {list}, 3},
        {"list item -1", 0, list, -1, 0, 0, "ds_list_find_value", {list, 0}, 1},
        {"stack item 0 is the top", 2, stack, 0, 0, 1, "ds_stack_top", {stack}, 42},
        {"stack below its bottom", 2, stack, 3, 0, 0, "ds_stack_size", {stack}, 3},
        {"queue's last item", 3, queue, 2, 0, 1, "ds_queue_tail", {queue}, 42},
        {"queue one past the last", 3, queue, 3, 0, 0, "ds_queue_size", {queue}, 3},
        {"priority value, priority kept",
         4,
         priority,
         2,
         0,
         1,
         "ds_priority_find_priority",
         {priority, 42},
         3},
        {"map value", 1, map, 0, 0, 1, "ds_map_find_value", {map, 1}, 42},
        {"map past its size", 1, map, 1, 0, 0, "ds_map_size", {map}, 1},
        {"grid cell", 5, grid, 2, 1, 1, "ds_grid_get", {grid, 2, 1}, 42},
        {"grid row outside", 5, grid, 0, 2, 0, "ds_grid_width", {grid}, 3},
        {"no such list", 0, 9999, 0, 0, 0, "ds_list_size", {list}, 3},
        {"kind 6", 6, list, 0, 0, 0, "ds_list_find_value", {list, 0}, 1},
    };
    for (const Case& c : cases) {
        Request r(17);
        // The request holds kind, index, item and row, then the new value as a type word and its
        // data. Type 0 is a number in 64 bits.
        r.U32(c.kind).U32(static_cast<uint32_t>(c.index)).U32(static_cast<uint32_t>(c.item));
        r.U32(static_cast<uint32_t>(c.row)).U32(0).F64(42);
        std::vector<uint8_t> bytes = Process(r);
        Reply out(bytes);
        out.pos = 12;
        // The reply to this command has no count or index in front: the word after the header is
        // the outcome itself.
        EXPECT_EQ(out.U32(), c.replaced) << c.name;
        EXPECT_EQ(CallBuiltin(c.reader, c.args), c.expected) << c.name;
    }
    // A text value (type 1) replaces a number with the text.
    Request r(17);
    r.U32(0).U32(static_cast<uint32_t>(list)).U32(0).U32(0).U32(1).Blob("fast");
    std::vector<uint8_t> bytes = Process(r);
    Reply out(bytes);
    out.pos = 12;
    EXPECT_EQ(out.U32(), 1u);
    // CallBuiltin would turn a text result into -1, so the routine is called here by hand and its
    // result kept as a value.
    int32_t index = -1;
    ASSERT_TRUE(FindFunctionIndex("ds_list_find_value", &index));
    const char* n = nullptr;
    TRoutine routine = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(index, &n, &routine, &argc);
    RValue args[2], result{};
    InitReal(&args[0], list);
    InitReal(&args[1], 0);
    result.kind = KIND_UNDEFINED;
    routine(result, nullptr, nullptr, 2, args);
    // The kind is asserted first, since turning a number into text could also give a string to
    // compare.
    ASSERT_EQ(result.Kind(), static_cast<uint32_t>(KIND_STRING));
    char* text = ValueToTextAlloc(&result);
    EXPECT_STREQ(text, "fast");
    // The text is a separate allocation of its own, so it is freed in addition to the value it was
    // made from.
    MemFree(text);
    FreeValue(&result);
}

TEST_F(DebuggerRequests, MarkersAndConsoleTextStopAtTheirLimitsAndFrameDataEmptiesThem) {
    // One more than the list holds: the last marker is dropped and sets the overflow flag, while
    // the 4096 before it stay.
    for (int i = 0; i < 4097; ++i)
        Debug_AddMarker(2, "Room switch from %s to %s", "a", "b");
    EXPECT_EQ(Debug_MarkerCount(), 4096);
    EXPECT_TRUE(Debug_MarkersOverflowed());
    // Each line is 1000 bytes with its newline. 32 of them make 32000 and one more would make
    // 33000, over the limit; a line that does not fit is left out whole instead of being cut.
    std::string line(1000, 'x');
    line.back() = '\n';
    for (int i = 0; i < 40; ++i)
        Debug_AddConsoleText(line.c_str());
    Request r(1);
    r.U32(5).U32(0);
    Reply out(Process(r));
    out.pos = 12;
    out.U32();
    EXPECT_EQ(out.U32(), 5u);
    // The frame data carries a counted list of floats ahead of the markers. Its length varies, so
    // it has to be read through to reach the fields behind it.
    for (uint32_t k = out.U32(); out.ok && k > 0; --k)
        out.Get<float>();
    out.S32();
    out.U32();
    out.U64();
    EXPECT_EQ(out.Get<uint16_t>(), 4096);
    EXPECT_EQ(out.Get<uint16_t>(), 2);
    EXPECT_EQ(out.Text(), "Room switch from a to b");
    // Building the reply took the markers out and reset the overflow flag, so the next request
    // starts with an empty list.
    EXPECT_EQ(Debug_MarkerCount(), 0);
    EXPECT_FALSE(Debug_MarkersOverflowed());
    // Starts at 1 because the first marker was read above. The rest must be stepped over to get to
    // the console text, which follows them.
    for (int i = 1; i < 4096; ++i) {
        out.Get<uint16_t>();
        out.Text();
    }
    std::string console = out.Text();
    EXPECT_EQ(console.size(), 32000u); // the 33rd line would pass 32766 bytes
    EXPECT_TRUE(out.ok);
}

// Calls debug_event with a string, which CallBuiltin cannot pass because it takes numbers only.
// The argument and the result are both released here.
void DebugEvent(const char* text) {
    std::vector<RValue> args(1);
    SetStringValue(&args[0], text);
    RValue r = CallBuiltinByName("debug_event", args, nullptr);
    FreeValue(&r);
    FreeValue(&args[0]);
}

// Builtins leave markers for the tool's timeline, in the order they ran, with their categories; a data
// file that disables the debugger leaves none.
TEST_F(DebuggerRequests, BuiltinsLeaveMarkersForTheToolsTimeline) {
    RegisterAllBuiltins();
    // Asks for frame data and returns its markers as "category text". As that request empties the
    // list, each call shows only what was added since the one before.
    auto markers = [&] {
        Request r(1);
        r.U32(2).U32(0);
        Reply out(Process(r));
        out.pos = 12;
        out.U32();
        out.U32();
        for (uint32_t k = out.U32(); out.ok && k > 0; --k)
            out.Get<float>();
        out.S32();
        out.U32();
        out.U64();
        std::vector<std::string> list;
        for (uint16_t m = out.Get<uint16_t>(); out.ok && m > 0; --m) {
            // Read in a statement of its own because the operands of + may be evaluated in any
            // order, and the category comes before the text in the reply.
            const uint16_t category = out.Get<uint16_t>();
            list.push_back(std::to_string(category) + " " + out.Text());
        }
        return list;
    };
    markers(); // empties the list
    CallBuiltin("draw_texture_flush", {});
    const double surface = CallBuiltin("surface_create", {8, 4});
    DebugEvent("the worm reached the sun");
    CallBuiltin("game_restart", {});
    // Puts the global room request back, so the restart does not carry over into later tests.
    g_NewRoomRequest = -1;
    const int id = static_cast<int>(surface);
    // The surface's id in the expected text comes from the builtin's own result, since it depends
    // on what was created before.
    EXPECT_EQ(markers(), (std::vector<std::string>{"4 Flushed all textures",
                                                   "4 Create 8x4 surface (id " + std::to_string(id) + ")",
                                                   "1 the worm reached the sun", "2 Game restarted"}));
    g_GameHeader.firstByte = 1;
    DebugEvent("not seen");
    // Restored before the list is read, so an empty list shows that the marker was not stored, and
    // not merely that the reply held it back.
    g_GameHeader.firstByte = 0;
    EXPECT_TRUE(markers().empty());
}

// The server listens on loopback unless told otherwise.
TEST_F(DebuggerRequests, TheServerListensOnLoopbackOnly) {
    // Port 0 lets the system pick a free one, so the test cannot clash with a port in use; the
    // chosen port is asked for afterwards.
    ASSERT_TRUE(Debug_StartServer(0, nullptr));
    int port = Debug_ServerPort();
    ASSERT_GT(port, 0);
    // The kernel's tables end an address with a colon and the port as four uppercase hex digits,
    // so port 8080 is looked for as ":1F90".
    char hexPort[8];
    snprintf(hexPort, sizeof hexPort, ":%04X", port);
    // Stays empty if no row has the port, which fails the comparison at the end instead of passing
    // unnoticed.
    std::string local;
    // An IPv6 socket that also takes IPv4 connections is listed only in the second table, so both
    // are searched.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream f(table);
        std::string row;
        while (std::getline(f, row)) {
            std::istringstream s(row);
            std::string slot, address;
            s >> slot >> address;
            // The second column is the local address. The title row has a word there too, but it
            // does not end in a port and is passed over.
            if (address.size() > 5 && address.compare(address.size() - 5, 5, hexPort) == 0) local = address;
        }
    }
    // Stopped only after the tables have been read, as the listening entry goes away with the
    // socket.
    Debug_StopServer();
    EXPECT_FALSE(Debug_HasServer());
    // 127.0.0.1 as an IPv4 address, or mapped into IPv6.
    EXPECT_TRUE(local == std::string("0100007F") + hexPort ||
                local == std::string("0000000000000000FFFF00000100007F") + hexPort)
        << local;
}

// The loopback is served without a token; any other address only with one of 16 characters or more,
// and the server refuses to start there otherwise (nothing is bound).
TEST_F(DebuggerRequests, AnAddressBeyondTheLoopbackNeedsAToken) {
    const char* token = "sixteen chars ok";
    const struct {
        const char* address;
        const char* token;
        bool allowed;
    } cases[] = {
        {nullptr, nullptr, true},
        {"", nullptr, true},
        {"127.0.0.1", nullptr, true},
        {"127.0.0.2", nullptr, true},
        {"::1", nullptr, true},
        {"::ffff:127.0.0.1", nullptr, true},
        {"0.0.0.0", nullptr, false},
        {"192.0.2.7", "", false},
        {"::", nullptr, false},
        {"::ffff:10.0.0.1", nullptr, false},
        {"localhost", nullptr, false},
        {"128.0.0.1", nullptr, false},
        {"0.0.0.0", token, true},
        {"192.0.2.7", token, true},
        {"0.0.0.0", "fifteen chars!!", false},
        {"127.0.0.1", "short", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(Debug_MayListen(c.address, c.token, &why), c.allowed)
            << (c.address ? c.address : "(none)") << " " << (c.token ? c.token : "(none)");
        // A reason is given exactly when the address is refused.
        EXPECT_EQ(why.empty(), c.allowed) << why;
    }
    // The same rule has to hold when a server is really started, not just in the check on its own:
    // no server may be left behind after a refusal.
    EXPECT_FALSE(Debug_StartServer(0, "0.0.0.0"));
    EXPECT_FALSE(Debug_HasServer());
    EXPECT_FALSE(Debug_StartServer(0, nullptr, "short"));
    EXPECT_FALSE(Debug_HasServer());
}

// A reply takes bytes up to its limit and none past it; once it has refused some it stays refused.
TEST_F(DebuggerRequests, ARepliesBytesStopAtItsLimit) {
    // Eight bytes and then four fill the limit exactly, which does not yet count as overflow. The
    // two-byte write that follows is refused whole, leaving the size at 12.
    DebugReplyWriter w(12);
    w.U64(1);
    w.U32(2);
    EXPECT_EQ(w.Size(), 12u);
    EXPECT_FALSE(w.Overflowed());
    EXPECT_FALSE(w.Fits(1));
    w.U16(3);
    EXPECT_TRUE(w.Overflowed());
    EXPECT_EQ(w.Size(), 12u);
    // Even zero bytes no longer fit, because the refusal is remembered and the remaining room no
    // longer matters.
    EXPECT_FALSE(w.Fits(0));
    // The limit also bounds the memory set aside, so the buffer does not grow past what it may
    // hold.
    EXPECT_LE(w.bytes().capacity(), 12u);
    // Made without a limit, a writer uses kDebugReplyLimit. Fits only asks and writes nothing, so
    // the three questions do not affect each other.
    DebugReplyWriter big;
    EXPECT_TRUE(big.Fits(kDebugReplyLimit));
    EXPECT_FALSE(big.Fits(kDebugReplyLimit + 1));
    EXPECT_FALSE(big.Fits(UINT64_MAX));
}

} // namespace devtools_debugger_test

namespace devtools_debugger_test {

// Command 18 on the recording device: a texture's and a surface's whole pixels, -1 for anything
// that is missing or not 8-bit RGBA.
class DebuggerPixels : public graphics_test::GraphicsTest {};

TEST_F(DebuggerPixels, TexturesAndSurfacesOfRgbaAnswerTheirPixels) {
    // 3x2 pixels of four bytes make these 24. All of them differ, so a swapped channel, row or
    // pixel shows up in the comparison.
    const std::vector<uint8_t> rgba = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                       13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const int32_t texture = GR_Texture_CreateFromData(3, 2, rgba.data(), rgba.size(), SURFACE_RGBA8UNORM);
    ASSERT_GE(texture, 0);
    const int32_t other = GR_Surface_Create(4, 4, -1, SURFACE_R8UNORM);
    ASSERT_GE(other, 0);
    const int32_t surface = GR_Surface_Create(4, 2, -1, SURFACE_RGBA8UNORM);
    ASSERT_GE(surface, 0);
    Request r(18);
    // Each of the five entries is an id and a flag: 1 for a texture, 0 for a surface. The id 9999
    // is asked for both ways, to get a missing one of each kind.
    r.U32(5).U32(static_cast<uint32_t>(texture)).U32(1).U32(static_cast<uint32_t>(surface)).U32(0);
    r.U32(static_cast<uint32_t>(other)).U32(0).U32(9999).U32(1).U32(9999).U32(0);
    std::vector<uint8_t> reply;
    std::vector<uint8_t> packet = r.Finish();
    ProcessDebugPacket(packet.data(), static_cast<uint32_t>(packet.size()), &reply);
    Reply out(reply);
    out.pos = 12;
    ASSERT_EQ(out.U32(), 5u);
    EXPECT_EQ(static_cast<int32_t>(out.U32()), texture);
    // For a plain texture the surface word is -1. A surface's entry instead gives the texture
    // behind it first and then its own id.
    EXPECT_EQ(static_cast<int32_t>(out.U32()), -1);
    EXPECT_EQ(out.U32(), 3u);
    EXPECT_EQ(out.U32(), 2u);
    ASSERT_EQ(out.U32(), 24u);
    // Checked before the iterators below are made, since a range past the end of the reply would
    // be invalid.
    ASSERT_LE(out.pos + 24, reply.size());
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(out.pos),
                                   reply.begin() + static_cast<std::ptrdiff_t>(out.pos + 24)),
              rgba);
    out.pos += 24;
    const SurfaceRecord* s = GR_Surface_Get(surface);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(static_cast<int32_t>(out.U32()), s->texture);
    EXPECT_EQ(static_cast<int32_t>(out.U32()), surface);
    EXPECT_EQ(out.U32(), 4u);
    EXPECT_EQ(out.U32(), 2u);
    ASSERT_EQ(out.U32(), 32u);
    // The surface's 4x2x4 bytes are stepped over; what they contain is not compared.
    out.pos += 32;
    // An entry that cannot be sent is a single -1 with no size or pixels after it. The check on
    // the final position fails if anything more follows.
    for (const char* what : {"8-bit red surface", "missing texture", "missing surface"})
        EXPECT_EQ(static_cast<int32_t>(out.U32()), -1) << what;
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.pos, reply.size());
}

} // namespace devtools_debugger_test

namespace devtools_debugger_test {

// Program state while stopped without a running frame: the heap figures, the render-state words
// with the draw colour and alpha, and the texture and surface lists, each only when asked for.
TEST_F(DebuggerPixels, ProgramStateSendsRenderStateTexturesAndSurfaces) {
    const std::vector<uint8_t> rgba(16, 255);
    const int32_t texture = GR_Texture_CreateFromData(2, 2, rgba.data(), rgba.size(), SURFACE_RGBA8UNORM);
    const int32_t surface = GR_Surface_Create(4, 2, -1, SURFACE_RGBA8UNORM);
    ASSERT_GE(texture, 0);
    ASSERT_GE(surface, 0);
    g_RenderStateManager.SetState(RS_CULLMODE, 3);
    Debug_SetPaused(true);
    // With 0 the three optional parts come back as zero counts. With 6, two bits are set and the
    // render state and the texture and surface lists are filled in.
    for (uint32_t flags : {0u, 6u}) {
        Request r(11);
        r.U32(flags);
        std::vector<uint8_t> reply;
        std::vector<uint8_t> packet = r.Finish();
        ProcessDebugPacket(packet.data(), static_cast<uint32_t>(packet.size()), &reply);
        Reply out(reply);
        out.pos = 12;
        ASSERT_EQ(out.U32(), 1u); // paused
        const uint32_t heap = out.U32();
        if (kHeapFiguresKnown) {
            EXPECT_GT(heap, 0u); // heap in use (AddressSanitizer's allocator keeps no figures)
        }
        out.U64();
        EXPECT_EQ(out.U64(), ~uint64_t{0}); // no frame runs
        out.U32();                          // globals: not asked for
        out.Text();                         // console
        // These six words are present in both replies and have to be stepped over to reach the
        // fields checked below.
        for (int i = 0; i < 6; ++i)
            out.U32();
        out.U32(); // instance list: not asked for
        if (flags == 0) {
            EXPECT_EQ(out.U32(), 0u);
            EXPECT_EQ(out.U32(), 0u);
            EXPECT_EQ(out.U32(), 0u);
        } else {
            // The 40 words are 37 render states, the draw colour, the alpha as 0 to 255, and a
            // closing 0.
            ASSERT_EQ(out.U32(), 40u);
            std::vector<uint32_t> words;
            for (int i = 0; i < 37; ++i)
                words.push_back(out.U32());
            // States are sent starting from number 1, so state n is found at index n - 1.
            EXPECT_EQ(words[RS_CULLMODE - 1], 3u);
            EXPECT_EQ(words[RS_ZTESTENABLE - 1], g_RenderStateManager.GetState(RS_ZTESTENABLE));
            EXPECT_EQ(out.U32(), Draw_GetColour());
            EXPECT_EQ(out.U32(), 255u); // draw alpha 1
            EXPECT_EQ(out.U32(), 0u);
            // Both counts come before either list, so they are read together here.
            const uint32_t textures = out.U32(), surfaces = out.U32();
            std::vector<int32_t> ids;
            for (uint32_t i = 0; i < textures; ++i)
                ids.push_back(out.S32());
            // Looks for the id instead of comparing the whole list, because other textures can
            // exist, such as the one behind the surface.
            EXPECT_NE(std::find(ids.begin(), ids.end(), texture), ids.end());
            EXPECT_EQ(surfaces, static_cast<uint32_t>(GR_Surface_Count()));
            bool listed = false;
            for (uint32_t i = 0; i < surfaces; ++i) {
                // Each surface is sent as a pair, its id and then its texture, and both must match
                // in the same pair.
                const int32_t id = out.S32(), its = out.S32();
                listed = listed || (id == surface && its == GR_Surface_GetTexture(surface));
            }
            EXPECT_TRUE(listed);
        }
        out.Text(); // pending error
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.pos, reply.size()) << flags;
    }
    // This fixture does not derive from DebuggerRequests, whose TearDown clears the flag, so the
    // test does it itself.
    Debug_SetPaused(false);
}

} // namespace devtools_debugger_test

#undef KILN_TEST_ASAN

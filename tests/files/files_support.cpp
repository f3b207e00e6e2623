/*
 * Gives file tests two services: a complete bytecode game written to disk, and the asynchronous
 * results of queued work. DrainAsync points g_Delivered at its own vector and installs Observe as
 * the global observer. Each dispatched event then passes through Observe, which copies three
 * numbers out of the event's map.
 */
#include "files/files_support.h"
#include "builder/Builder_Assembler.h"
#include "startup/fixture.h"

namespace files_test {

namespace {
std::vector<AsyncResult>* g_Delivered = nullptr;
// Answers -99 for a missing map as well as a missing key, so neither can pass for a status of 0 or
// -1.
double MapNumber(int32_t map, const char* key) {
    CDS_Map* m = DS_GetMap(map);
    if (!m) return -99;
    RValue k;
    NewStringValue(&k, key);
    const DsMapEntry* e = m->Find(&k);
    FreeValue(&k);
    return e ? NumericValue(&e->value) : -99;
}
void Observe(int32_t kind, int32_t map) {
    if (g_Delivered)
        g_Delivered->push_back(
            {kind, MapNumber(map, "id"), MapNumber(map, "status"), MapNumber(map, "error")});
}
} // namespace

void WriteBytecodeGame(const std::string& path, const char* source, const char* gameName,
                       const char* objectName, std::vector<kiln::EventDesc> events) {
    kiln::AsmProgram program;
    std::string error;
    // A fatal assertion returns from the enclosing function, which therefore has to be void.
    ASSERT_TRUE(kiln::Assemble(source, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = gameName;
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = objectName;
    object.events = std::move(events);
    kiln::RoomDesc room;
    room.name = "rMain";
    room.instances = {{8, 8, 0, 100001}};
    world.objects = {object};
    world.rooms = {room};
    std::vector<uint8_t> bytes = kiln::BuildAssembledDataFile(game, world, strings);
    WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<AsyncResult> DrainAsync(int rounds) {
    std::vector<AsyncResult> delivered;
    g_Delivered = &delivered;
    void (*saved)(int32_t, int32_t) = g_AsyncEventObserver;
    g_AsyncEventObserver = &Observe;
    for (int i = 0; i < rounds; ++i) {
        Job_WaitIdle();
        AsyncRequests_Dispatch();
    }
    // Puts back the caller's observer, then drops the pointer to a vector that is about to leave
    // this scope.
    g_AsyncEventObserver = saved;
    g_Delivered = nullptr;
    return delivered;
}

} // namespace files_test

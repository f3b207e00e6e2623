// Rooms: a room start (the template's layers copied, a 256 x 256 tilemap decoded from its run-length
// data, 2,000 instances built from their records and put on their layers), and a save and a load of
// the running game with that room; that tilemap drawn as tile quads, whole and through a 640 x 480
// view.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Room/Room_GameSave.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Tilemap/Tilemap_Draw.h"
#include "Files/Tilemap/Tilemap_Element.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "builder/Builder_Objects.h"

namespace {

// The variable only has to exist: an empty BENCH_SMOKE also gives 100. It is read afresh at each
// call, by the file builder and by the counter of BM_RoomStart, so it must not change during a
// run.
int32_t InstanceCount() {
    return std::getenv("BENCH_SMOKE") ? 100 : 2000;
}
constexpr int32_t kMapSide = 256;

// Builds the data file in memory with two rooms: room 0 is the big one that is measured, room 1
// has no layers or instances and serves as the place to switch away to. BM_TilemapDraw looks the
// tilemap layer up by its name "Ground", so the two must agree.
std::vector<uint8_t> GameFile() {
    using K = kiln::LayerKind;
    kiln::GameDescription g;
    g.name = "BenchRooms";
    g.roomOrder = {0, 1};
    kiln::WorldDescription w;
    kiln::ObjectDesc o;
    o.name = "oThing";
    w.objects = {o};
    kiln::BackgroundDesc ts;
    ts.name = "ts";
    ts.tileWidth = ts.tileHeight = 16;
    ts.columns = 4;
    ts.tileCount = 8;
    ts.frames = {0, 1, 2, 3, 4, 5, 6, 7};
    w.backgrounds = {ts};
    kiln::RoomDesc big, small;
    big.name = "rBig";
    big.version = 2;
    small.name = "rSmall";
    kiln::LayerDesc inst, map, assets;
    inst.id = 1, inst.name = "Instances", inst.kind = K::Instances;
    map.id = 2, map.name = "Ground", map.kind = K::Tilemap, map.depth = 100;
    map.tilemap.tileset = 0;
    // Every 37th cell takes a value from 1 to 7, within the tileset's 8 tiles: cell 37 gets 37 % 7
    // + 1 = 3. The others are 0 in rows 0 to 128 and 1 from row 129 (cell 33024) down.
    map.tilemap.width = map.tilemap.height = kMapSide;
    // Runs of ground with scattered single tiles: both kinds of run in the stream.
    for (int32_t i = 0; i < kMapSide * kMapSide; ++i)
        map.tilemap.cells.push_back(i % 37 == 0 ? static_cast<uint32_t>(i % 7 + 1)
                                                : (i / kMapSide > 128 ? 1u : 0u));
    assets.id = 3, assets.name = "Assets", assets.kind = K::Assets, assets.depth = 50;
    for (int32_t k = 0; k < 64; ++k)
        assets.sprites.push_back(kiln::PlacedAssetDesc{"s", 0, k, k});
    // The room's record and the layer's list must name the same id, which is how an instance finds
    // its layer. Positions fill rows of 640: k = 1999 lands at x = 79, y = 3.
    for (int32_t k = 0; k < InstanceCount(); ++k) {
        big.instances.push_back({k % 640, k / 640, 0, 100001 + k});
        inst.instances.push_back(100001 + k);
    }
    big.layers = {inst, map, assets};
    w.rooms = {big, small};
    return kiln::BuildDataFile(g, w);
}

// Each benchmark calls this first, so any one of them can run alone under a filter; the static
// flag makes later calls return at once.
void StartGame() {
    static bool started = false;
    if (started) return;
    started = true;
    MarkMainThread();
    g_ConsoleStdoutOff = true;
    g_ErrorDialogOff = true;
    g_GCHeadless = true;
    std::vector<uint8_t> bytes = GameFile();
    // The image gets 128 bytes beyond the file, but the sizes passed on are the file's own. It is
    // not freed here, since the game goes on running from it after this function returns.
    auto* image = static_cast<uint8_t*>(MemAlloc(bytes.size() + 128, __FILE__, __LINE__, true));
    memcpy(image, bytes.data(), bytes.size());
    GameData_SetImage(image, bytes.size());
    if (!GameData_PreScan(image, bytes.size()) || !GameData_ProcessChunks(image, bytes.size())) abort();
    Run_InstallFrameHooks();
    Run_InitSystems();
}

void BM_RoomStart(benchmark::State& state) {
    StartGame();
    for (auto _ : state) {
        // Leaving for the small room first means the big one is entered from another room each
        // time. Both switches are inside the measured time.
        Run_RoomSwitch(1);
        Run_RoomSwitch(0); // the big room, copied from its template
    }
    state.counters["instances"] = InstanceCount();
    state.counters["cells"] = kMapSide * kMapSide;
}
BENCHMARK(BM_RoomStart)->Unit(benchmark::kMillisecond);

void BM_SaveAndLoad(benchmark::State& state) {
    StartGame();
    Run_RoomSwitch(0);
    IBuffer buffer(0, BUFFER_GROW, 1);
    int64_t bytes = 0;
    for (auto _ : state) {
        // One buffer serves all iterations: going back to the start makes each save overwrite the
        // last one, so the buffer stops growing after the first.
        buffer.Seek(0, 0);
        if (!GameSave_Write(&buffer)) abort();
        bytes = buffer.m_position;
        if (!GameLoad_Read(&buffer)) abort();
    }
    state.counters["save_bytes"] = static_cast<double>(bytes);
    // Twice the size, as each iteration writes the save and reads it back.
    state.SetBytesProcessed(state.iterations() * bytes * 2);
}
BENCHMARK(BM_SaveAndLoad)->Unit(benchmark::kMillisecond);

} // namespace

// Counts the tiles it is given, as a draw batch would take them.
class CountingTarget : public TileDrawTarget {
  public:
    void Quad(const TileQuad& q) override {
        ++tiles;
        benchmark::DoNotOptimize(q.s[0]);
    }
    void Part(const TilePart&) override { ++tiles; }
    bool ViewRect(float* l, float* t, float* r, float* b) const override {
        // Without a view the four outputs stay unset, so the caller may use them only after true.
        // The view is 640 x 480 and lies inside the 4096-pixel map; its top is at row 125, so it
        // takes in both the sparse rows and the filled ones from y = 2064.
        if (!view) return false;
        *l = 1000, *t = 2000, *r = 1640, *b = 2480;
        return true;
    }
    bool view = false;
    int64_t tiles = 0;
};

void BM_TilemapDraw(benchmark::State& state) {
    StartGame();
    Run_RoomSwitch(0);
    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindByName(Run_CurrentRoom, "Ground")->firstElement);
    CountingTarget target;
    target.view = state.range(0) != 0;
    for (auto _ : state)
        Tilemap_Draw(map, 0, 0, 100, &target);
    // The target's count runs on over all iterations, so it is divided here for one draw, while
    // the items processed take the whole sum.
    state.counters["tiles_per_draw"] =
        static_cast<double>(target.tiles) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(target.tiles);
}
BENCHMARK(BM_TilemapDraw)->Arg(0)->Arg(1)->ArgName("view")->Unit(benchmark::kMicrosecond);

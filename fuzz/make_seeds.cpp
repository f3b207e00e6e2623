// Writes seeds for the fuzz targets into <folder>/<target>/: builder-made data files for fuzz_load,
// the text the data structures write for fuzz_ds_read, saved values for fuzz_value_read and
// RIFF/WAVE images for fuzz_wav, sprite tables for fuzz_sprt.
#include "audio/wave_image.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Code/Code_Value.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Stack.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "builder/Builder_Timelines.h"
#include "builder/GameData.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

void Write(const std::string& path, const void* bytes, size_t n) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes, 1, n, f);
        fclose(f);
    }
}
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    Write(path, bytes.data(), bytes.size());
}

void LoaderSeeds(const std::string& dir) {
    kiln::GameDescription g;
    g.name = "Seed";
    g.roomOrder = {0, 1, 2};
    g.code.push_back({"kwl_Script_a", {0x11000000, 0, 0x22000000, 0, 0x3300FFF5, 0}, 1, 2});
    g.code.push_back({"kwl_Script_b", {0x44000000, 0}, 0, 0});
    g.functions.push_back({"parameter_count", {{0, 0}, {0, 4}, {1, 0}}});
    g.variables.push_back({"v", -1, -6, {{0, 2}}});
    g.globalVariables = 1;
    g.globalScripts = {1};
    g.gameEndScripts = {0};
    g.features = {"f"};
    g.chunks.push_back({"SPRT", {1, 0, 0, 0, 0, 0, 0, 0}});
    g.options.write = true;
    g.options.constants = {{"@@SleepMargin", "4"}, {"k", "v"}};
    Write(dir + "/bytecode15.win", kiln::BuildDataFile(g));
    // Objects, a room and timelines whose moments run code: the code units are owned by the moments.
    kiln::WorldDescription world;
    kiln::ObjectDesc o;
    o.name = "oSeed";
    o.events = {{0, 0, 0}, {3, 0, 1}};
    kiln::RoomDesc room;
    room.name = "rSeed";
    room.instances = {{8, 8, 0, 100001}};
    world.objects = {o};
    world.rooms = {room};
    std::vector<kiln::TimelineDesc> timelines = {{"tlA", {{0, 0}, {5, 1}, {9, -1}}},
                                                 {"tlB", {{2, kiln::MomentDesc::kNoEvents}}}};
    Write(dir + "/timelines.win", kiln::BuildDataFile(g, world, timelines));
    g.version = 14;
    g.functions.clear();
    Write(dir + "/bytecode14.win", kiln::BuildDataFile(g));
    kiln::GameDescription plain;
    Write(dir + "/header_only.win", kiln::BuildDataFile(plain));
}

RValue Number(double d) {
    RValue v{};
    v.kind = KIND_NUMBER;
    v.val = d;
    return v;
}

// The text a structure writes, behind the selector byte the fuzz target reads.
template <typename T> void Text(const std::string& path, uint8_t selector, const T& ds) {
    char* text = ds.WriteToString();
    std::string bytes(1, static_cast<char>(selector));
    bytes += text ? text : "";
    MemFree(text);
    Write(path, bytes.data(), bytes.size());
}

void DataStructureSeeds(const std::string& dir) {
    RValue s{};
    SetStringValue(&s, "text");
    RValue n = Number(2.5), m = Number(-7);
    CDS_List l;
    l.Add(&n);
    l.Add(&s);
    Text(dir + "/list", 0, l);
    CDS_Map map;
    map.Add(&s, &n);
    map.Add(&m, &s);
    Text(dir + "/map", 1, map);
    CDS_Grid grid(2, 3);
    grid.ApplyOpAt(DS_GRID_SET, 1, 2, &s);
    Text(dir + "/grid", 2, grid);
    CDS_Queue q;
    q.Enqueue(&n);
    Text(dir + "/queue", 3, q);
    CDS_Stack st;
    st.Push(&s);
    Text(dir + "/stack", 4, st);
    CDS_Priority p;
    p.Add(&s, &n);
    Text(dir + "/priority", 5, p);
    FreeValue(&s);
}

void ValueSeeds(const std::string& dir) {
    RValue s{};
    SetStringValue(&s, "saved");
    RValue i{};
    i.kind = KIND_INT32;
    i.v32 = 9;
    RValue values[] = {Number(1.5), s, i};
    for (int alignment : {1, 4, 8}) {
        IBuffer b(0, BUFFER_GROW, alignment);
        for (const RValue& v : values)
            WriteValueToBuffer(&v, &b);
        std::vector<uint8_t> bytes{static_cast<uint8_t>(alignment == 1 ? 0 : alignment == 4 ? 2 : 3)};
        bytes.insert(bytes.end(), b.m_data, b.m_data + b.m_usedSize);
        Write(dir + "/values" + std::to_string(alignment), bytes);
    }
    FreeValue(&s);
}

void WaveSeeds(const std::string& wav) {
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 64; ++i)
        ramp.push_back(static_cast<uint8_t>(i * 4));
    Write(wav + "/mono8.wav", MakeWave(1, 8, 8000, ramp));
    Write(wav + "/mono16.wav", MakeWave(1, 16, 22050, ramp));
    Write(wav + "/stereo16.wav", MakeWave(2, 16, 44100, ramp));
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    Write(wav + "/stereo8_list.wav", MakeWave(2, 8, 48000, ramp, list));
}

// Data files whose SPRT chunk holds a sprite of every layout, masks per frame and shared, and a
// nine-slice record.
void SpriteSeeds(const std::string& dir) {
    kiln::GameDescription g;
    std::vector<uint8_t> frame(8 * 8 * 4, 0);
    for (size_t i = 3; i < frame.size(); i += 12)
        frame[i] = 255;
    for (int32_t layout = -1; layout <= 3; ++layout) {
        kiln::SpriteDesc s;
        s.name = "spr" + std::to_string(layout + 1);
        s.width = s.height = 8;
        s.layout = layout;
        s.separateMasks = layout != 1;
        s.hasNineSlice = layout == 3;
        s.nineSlice = {1, 2, 3, 4, true, {0, 1, 2, 3, 4}};
        kiln::MakeMasks(s, {frame, frame});
        g.sprites.push_back(s);
    }
    Write(dir + "/layouts.win", kiln::BuildDataFile(g));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    MarkMainThread();
    std::string dir = argv[1];
    for (const char* sub : {"load", "ds_read", "value_read", "wav", "sprt"})
        mkdir((dir + "/" + sub).c_str(), 0755);
    LoaderSeeds(dir + "/load");
    DataStructureSeeds(dir + "/ds_read");
    ValueSeeds(dir + "/value_read");
    WaveSeeds(dir + "/wav");
    SpriteSeeds(dir + "/sprt");
    return 0;
}

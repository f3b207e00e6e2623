// Asynchronous buffer saves and loads: done and reported in the asynchronous-events step, one
// "Save-Load" result per request, groups named by folders, and the buffers they hold; results
// posted ready-made, delivered in order with the buffer they hand over.
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include <sys/wait.h>
#include "files/files_support.h"
#include "Platform/MemoryManager.h"

using namespace files_test;

namespace {

// Requests go through the script builtins, as a game would make them, and nothing is written or
// read until DrainAsync runs the asynchronous-events step and hands back the results. SaveAsync
// and LoadAsync return the request's id, or -1 while a group is open or the request is refused, so
// a test can match ids to results.
class AsyncBuffers : public FilesTest {
  protected:
    // A grow buffer starts at size 0 and takes its length from the write; any other kind is
    // created exactly as long as the text, since it could not grow to hold it.
    int32_t Buffer(const std::string& text, int32_t kind = BUFFER_GROW) {
        int32_t b = Buffer_Create(kind == BUFFER_GROW ? 0 : (int32_t)text.size(), kind, 1);
        Buffer_Get(b)->WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>(text.data()),
                                  (int32_t)text.size());
        return b;
    }
    // With the defaults, offset 0 and size -1, the whole used contents are saved.
    double SaveAsync(int32_t b, const char* name, int32_t offset = 0, int32_t size = -1) {
        return NumOf(Call("buffer_save_async", {Num(b), keep(Str(name)), Num(offset), Num(size)}));
    }
    // Here the offset is a place in the buffer, not in the file, and size -1 asks for as much of
    // the file as there is.
    double LoadAsync(int32_t b, const char* name, int32_t offset = 0, int32_t size = -1) {
        return NumOf(Call("buffer_load_async", {Num(b), keep(Str(name)), Num(offset), Num(size)}));
    }
    // Compares up to the used size, not the allocated size, so spare room in a grow buffer does
    // not count. The buffer must still exist, as the pointer is used unchecked.
    std::string Contents(int32_t b) {
        IBuffer* buffer = Buffer_Get(b);
        return std::string(reinterpret_cast<char*>(buffer->m_data), (size_t)buffer->m_usedSize);
    }
};

TEST_F(AsyncBuffers, SavesAreWrittenAndReportedInTheNextStep) {
    const int32_t b = Buffer("slot contents");
    const double id = SaveAsync(b, "slot.dat");
    const double part = SaveAsync(b, "part.dat", 5, 1000); // beyond the used size: the used bytes only
    EXPECT_GE(id, 0);
    EXPECT_EQ(part, id + 1) << "each request takes the next id";
    Buffer_Free(b); // the bytes were copied when queued
    // Outside a group the file goes into the folder "default" of the save area, and making the
    // request alone does not create it.
    EXPECT_FALSE(Exists(areas.save + "/default/slot.dat"));
    std::vector<AsyncResult> r = DrainAsync();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(ReadBytes(areas.save + "/default/slot.dat"), "slot contents");
    // Offset 5 skips "slot ", which leaves 8 of the 13 used bytes; the asked size of 1000 is cut
    // down to those.
    EXPECT_EQ(ReadBytes(areas.save + "/default/part.dat"), "contents");
    for (const AsyncResult& x : r) {
        EXPECT_EQ(x.kind, ASYNC_EVENT_SAVE_LOAD);
        EXPECT_EQ(x.status, 1);
        EXPECT_EQ(x.error, 0);
    }
    // The sum is compared because the two results may come in either order.
    EXPECT_EQ(r[0].id + r[1].id, id + part);
    const int32_t empty = Buffer("");
    SaveAsync(empty, "empty.dat");
    // A name that climbs out of the save area is still queued; the refusal shows in its result's
    // status, and nothing appears outside.
    SaveAsync(empty, "../../../outside/escape.dat");
    r = DrainAsync();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(ReadBytes(areas.save + "/default/empty.dat"), "");
    EXPECT_TRUE(ListTree(areas.outside).empty());
    EXPECT_EQ(r[0].status + r[1].status, 1) << "the refused name fails";
}

TEST_F(AsyncBuffers, LoadsHoldTheirBufferUntilDelivered) {
    WriteBytes(areas.save + "/default/slot.dat", "from save");
    WriteBytes(areas.game + "/shipped.dat", "from bundle");
    const int32_t b = Buffer("", BUFFER_GROW), f = Buffer("....", BUFFER_FIXED);
    const double id = LoadAsync(b, "slot.dat");
    LoadAsync(f, "shipped.dat", 1, -1); // no default/ copy: the bare name is tried
    // The queued load holds a reference to b, so the script's delete is refused with a message and
    // the buffer stays for the load to fill.
    Call("buffer_delete", {Num(b)});
    EXPECT_EQ(errors.Take(), "Cannot delete buffer, it's in use by 1 others");
    LoadAsync(b, "missing.dat");
    std::vector<AsyncResult> r = DrainAsync();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(Contents(b), "from save");
    // The load starts at offset 1 of a fixed buffer of 4 bytes, so three bytes fit: the first dot
    // stays and "fro" of "from bundle" follows.
    EXPECT_EQ(Contents(f), ".fro");
    int found = 0;
    for (const AsyncResult& x : r) {
        found += x.id == id;
        // The three loads took consecutive ids, so id + 2 is the missing file: the one with status
        // 0, which also leaves b's contents alone.
        EXPECT_EQ(x.status, x.id == id + 2 ? 0 : 1) << x.id;
    }
    EXPECT_EQ(found, 1);
    // Delivery gave back the references of both loads into b, so the same delete now succeeds
    // without a message.
    Call("buffer_delete", {Num(b)});
    EXPECT_EQ(Buffer_Get(b), nullptr);
    EXPECT_TRUE(errors.messages.empty());
    // A load whose buffer went meanwhile is passed over.
    const int32_t gone = Buffer("");
    LoadAsync(gone, "slot.dat");
    // Buffer_Free does not stop at the reference the load holds, unlike buffer_delete, so the
    // buffer is gone before the step runs. The request still reports status 1, and giving the
    // reference back merely logs a line.
    Buffer_Free(gone);
    r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 1);
    EXPECT_NE(console.Debug().find("Attempting to dec buffer ref count on buffer that doesn't exist index"),
              std::string::npos);
}

// As a load at once does, a load later refuses a file longer than a buffer can hold before reading
// it, from either area: a file of gigabytes is not read whole first only to be refused.
TEST_F(AsyncBuffers, FilesLongerThanABufferAreRefusedUnread) {
    // The lengths sit just past two limits: 2^31 is one more than a signed 32-bit size can hold,
    // and 2^32 + 16 would look like a harmless 16 bytes if it were cut to 32 bits before the
    // check.
    const struct {
        std::string path;
        const char* name;
        off_t length;
    } files[] = {
        {areas.save + "/default/two_gib.dat", "two_gib.dat", off_t{1} << 31},
        {areas.game + "/four_gib.dat", "four_gib.dat", (off_t{1} << 32) + 16}, // 16 in 32 bits
    };
    // The baseline covers memory used before this test, so that earlier peaks do not count against
    // the limit checked at the end.
    const uint64_t peak = std::max<uint64_t>(MemGetPeakUsage(), static_cast<uint64_t>(MemGetTotalInUse()));
    for (const auto& f : files) {
        WriteBytes(f.path, "");
        // Extending the empty file with truncate gives it its length without writing gigabytes of
        // data from here.
        ASSERT_EQ(truncate(f.path.c_str(), f.length), 0);
        const int32_t b = Buffer("kept");
        EXPECT_GE(LoadAsync(b, f.name), 0);
        std::vector<AsyncResult> r = DrainAsync();
        ASSERT_EQ(r.size(), 1u) << f.name;
        EXPECT_EQ(r[0].status, 0) << f.name;
        EXPECT_EQ(Contents(b), "kept") << f.name;
        Buffer_Free(b);
    }
    // The allowance of 64 MiB is far below the smaller file's 2 GiB, so reading either one whole
    // would break it.
    EXPECT_LT(MemGetPeakUsage(), peak + (64u << 20));
}

TEST_F(AsyncBuffers, GroupsGatherSavesIntoTheirFolder) {
    const int32_t a = Buffer("first"), b = Buffer("second");
    Call("buffer_async_group_begin", {keep(Str("saves"))});
    Call("buffer_async_group_begin", {keep(Str("again"))});
    EXPECT_EQ(errors.Take(), "only one buffer group at a time");
    // Inside a group a request has no id of its own and returns -1; buffer_async_group_end gives
    // the one id for them all. Both saves name the same file on purpose, to show the order in
    // which the group writes them.
    EXPECT_EQ(SaveAsync(a, "same.dat"), -1);
    EXPECT_EQ(SaveAsync(b, "same.dat"), -1);
    // The first request settles whether the group saves or loads, and a load into a group of saves
    // is refused with a message without ending the group.
    EXPECT_EQ(LoadAsync(a, "x.dat"), -1);
    EXPECT_EQ(errors.Take(), "mixing async save and loads in the same group");
    const double id = NumOf(Call("buffer_async_group_end"));
    EXPECT_GE(id, 0);
    std::vector<AsyncResult> r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    EXPECT_EQ(ReadBytes(areas.save + "/saves/same.dat"), "first") << "the save queued first is written last";

    // A refused name must not open a group: otherwise the next pass would report a second group
    // instead of the bad name, and the end after the loop would find one to close.
    for (const char* bad : {"has space", "tab\tname", "a/b", "a\\b"}) {
        Call("buffer_async_group_begin", {keep(Str(bad))});
        EXPECT_EQ(errors.Take(), "Group name should not contain whitespace or slash characters.") << bad;
    }
    Call("buffer_async_group_end");
    EXPECT_EQ(errors.Take(), "no matching buffer_group_begin");
    Call("buffer_async_group_begin", {keep(Str("empty"))});
    // Ending a group with nothing in it fails but does not close it. The group has to be given a
    // request and ended again before another can begin.
    EXPECT_EQ(NumOf(Call("buffer_async_group_end")), -1);
    EXPECT_EQ(errors.Take(), "no content in group to save");
    Call("buffer_async_group_begin", {keep(Str("other"))});
    EXPECT_EQ(errors.Take(), "only one buffer group at a time") << "the empty group is still open";
    SaveAsync(a, "z.dat");
    EXPECT_GE(NumOf(Call("buffer_async_group_end")), 0);
    DrainAsync();
    // The file lands in "empty", the group left open, and not in "other", whose begin was refused.
    EXPECT_EQ(ReadBytes(areas.save + "/empty/z.dat"), "first");
}

// A group of many saves into one folder that holds what writers killed mid-save left: the group reads
// the folder once for all its files, and still removes the temporaries of its own files whose writer
// is gone, keeping a live writer's and other files'.
TEST_F(AsyncBuffers, AGroupOfManyFilesRemovesWhatDeadWritersOfItsFilesLeft) {
    // The child exits at once and is reaped by waitpid, which leaves a process id that no longer
    // belongs to a running process. The parent of the test serves as the live writer.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string d = std::to_string(dead), live = std::to_string(getppid());
    // Temporaries are named after the file, then ".tmp", the writer's process id, an underscore
    // and a number. The last three must stay: one has a live writer, one belongs to a file the
    // group does not save, and one lacks the underscore and number.
    const struct {
        std::string name;
        bool removed;
    } left[] = {{"f7.dat.tmp" + d + "_0", true},     {"f7.dat.tmp" + d + "_3", true},
                {"f299.dat.tmp" + d + "_1", true},   {"f8.dat.tmp" + live + "_0", false},
                {"other.dat.tmp" + d + "_0", false}, {"f9.dat.tmp" + d, false}};
    for (const auto& l : left)
        WriteBytes(areas.save + "/many/" + l.name, "partial");
    const int32_t b = Buffer("body");
    Call("buffer_async_group_begin", {keep(Str("many"))});
    // The files run from f0.dat to f299.dat, so the leftovers of f7 and f299 test both an early
    // and the last member of the group.
    for (int i = 0; i < 300; ++i)
        SaveAsync(b, ("f" + std::to_string(i) + ".dat").c_str());
    EXPECT_GE(NumOf(Call("buffer_async_group_end")), 0);
    std::vector<AsyncResult> r = DrainAsync();
    // The 300 saves are reported as one result, that of the group.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 1);
    for (int i : {0, 7, 299})
        EXPECT_EQ(ReadBytes(areas.save + "/many/f" + std::to_string(i) + ".dat"), "body") << i;
    for (const auto& l : left)
        EXPECT_EQ(Exists(areas.save + "/many/" + l.name), !l.removed) << l.name;
}

TEST_F(AsyncBuffers, ALoadGroupMayNotMixTheBundleAndTheSaveArea) {
    WriteBytes(areas.save + "/pair/a.dat", "a");
    WriteBytes(areas.game + "/b.dat", "b");
    const int32_t x = Buffer(""), y = Buffer("");
    Call("buffer_async_group_begin", {keep(Str("pair"))});
    // Both loads are accepted when queued; the mix is found when the group ends. a.dat is in the
    // group's folder of the save area, while b.dat has no copy there and so counts as a bundle
    // file.
    LoadAsync(x, "a.dat");
    LoadAsync(y, "b.dat");
    EXPECT_EQ(NumOf(Call("buffer_async_group_end")), -1);
    EXPECT_EQ(errors.Take(), "Do not mix buffer loads from bundle and savedata in one group.");
    EXPECT_NE(console.Debug().find("LOAD: numFiles 2, numBundleFiles 1\n"), std::string::npos);
    // The group is closed and the refused loads gave their buffers back.
    Call("buffer_delete", {Num(x)});
    Call("buffer_delete", {Num(y)});
    EXPECT_EQ(Buffer_Get(x), nullptr);
    EXPECT_EQ(Buffer_Get(y), nullptr);
    EXPECT_TRUE(errors.messages.empty());
    // A refused group leaves no request behind, so the step has no result to report.
    EXPECT_TRUE(DrainAsync().empty());
    // One load from the bundle alone is fine.
    const int32_t z = Buffer("");
    Call("buffer_async_group_begin", {keep(Str("pair"))});
    LoadAsync(z, "b.dat");
    Call("buffer_async_group_end");
    std::vector<AsyncResult> r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 1);
    EXPECT_EQ(Contents(z), "b");
}

TEST_F(AsyncBuffers, GroupOptions) {
    // Options can be set with no group open. The return value is 1 for an option that is taken and
    // 0 for one that is not, which holds for "saveslotsize" as well as for an unknown name.
    EXPECT_EQ(NumOf(Call("buffer_async_group_option", {keep(Str("subtitle")), keep(Str("Slot 1"))})), 1);
    EXPECT_EQ(NumOf(Call("buffer_async_group_option", {keep(Str("showdialog")), Num(1)})), 1);
    EXPECT_EQ(NumOf(Call("buffer_async_group_option", {keep(Str("saveslotsize")), Num(4096)})), 0);
    EXPECT_EQ(NumOf(Call("buffer_async_group_option", {keep(Str("nonsense")), Num(1)})), 0);
    EXPECT_NE(console.Debug().find("unknown option nonsense passed to F_BUFFER_Async_Group_Option\n"),
              std::string::npos);
    // A temporary location never widens what may be written.
    Call("buffer_async_group_option", {keep(Str("temprloc")), keep(Str(areas.outside.c_str()))});
    std::string out;
    EXPECT_FALSE(Sandbox_ResolveSave((areas.outside + "/x").c_str(), &out));
}

TEST_F(AsyncBuffers, WorkQueuedByADeliveryWaitsForTheNextStep) {
    // The observer is a plain function pointer, so its lambda cannot capture locals and reaches
    // these through statics. They are set anew below because statics outlive one run of the test.
    static int32_t s_buffer;
    static int s_calls;
    s_buffer = Buffer("again");
    s_calls = 0;
    void (*saved)(int32_t, int32_t) = g_AsyncEventObserver;
    g_AsyncEventObserver = [](int32_t, int32_t) {
        ++s_calls;
        // Each delivery queues another save, so a dispatch that went on until its queue was empty
        // would never return. One delivery per step shows that it takes just the work queued
        // before it began.
        Buffer_AsyncSaveLoad(s_buffer, "loop.dat", 0, -1, nullptr, nullptr, nullptr, false, nullptr);
    };
    Buffer_AsyncSaveLoad(s_buffer, "loop.dat", 0, -1, nullptr, nullptr, nullptr, false, nullptr);
    AsyncRequests_Dispatch();
    EXPECT_EQ(s_calls, 1);
    AsyncRequests_Dispatch();
    EXPECT_EQ(s_calls, 2);
    // The observer is global: left in place, it would go on queueing saves during later tests.
    g_AsyncEventObserver = saved;
}

TEST_F(AsyncBuffers, PostedResultsArriveInOrderAndTakeTheirBufferAlong) {
    const int32_t buffer = Buffer("handed over");
    // The ids 100 to 102 tell the results apart and show that they arrive in the order of posting.
    int32_t maps[3];
    for (int32_t i = 0; i < 3; ++i) {
        maps[i] = DS_CreateMapFromPairs(0);
        DS_MapAddReal(maps[i], "id", 100 + i);
    }
    AsyncRequest_PostWithBuffer(maps[0], buffer, ASYNC_EVENT_SAVE_LOAD);
    AsyncRequest_Post(maps[1], ASYNC_EVENT_HTTP);
    AsyncRequest_Post(maps[2], 59); // below the Async kinds: delivered without an event
    EXPECT_NE(Buffer_Get(buffer), nullptr) << "nothing happens before the step";
    std::vector<AsyncResult> r = DrainAsync();
    // Three results were posted but two are seen, as kind 59 raises no event. Its map is still
    // destroyed along with the others, which the loop below checks.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, ASYNC_EVENT_SAVE_LOAD);
    EXPECT_EQ(r[0].id, 100);
    EXPECT_EQ(r[1].kind, ASYNC_EVENT_HTTP);
    EXPECT_EQ(r[1].id, 101);
    EXPECT_EQ(Buffer_Get(buffer), nullptr) << "freed after its event";
    for (int32_t map : maps)
        EXPECT_EQ(DS_GetMap(map), nullptr) << "every posted map is destroyed";
    EXPECT_EQ(AsyncRequests_Pending(), 0);
}

} // namespace

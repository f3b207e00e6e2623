// Zip archives: extraction at once and in the background (entry names checked, sizes taken from
// the data, never from the archive's claims, exactly one result per request), and archives built
// by zip_save.
#include <zip.h>
#include <cstring>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Support/Support_Zip.h"
#include "Files/Support/Support_ZipSave.h"
#include "Platform/MemoryManager.h"
#include "files/files_support.h"
#include "files/zip_bytes.h"

using namespace files_test;

namespace {

// The names and contents of an archive's entries.
std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
    // An archive that cannot be opened gives an empty list, just as one without entries does, so a
    // caller that indexes the result asserts its size first.
    std::vector<std::pair<std::string, std::string>> out;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, (zip_uint64_t)i, 0, &st);
        // The buffer takes its length from the archive's own size field. That suits the archives
        // zip_save builds here; one that went through ClaimSizes would ask for about 4 GB per
        // entry.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, (zip_uint64_t)i, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out.emplace_back(st.name, data);
    }
    // The archive was only read, so zip_discard drops the handle without writing anything back.
    zip_discard(z);
    return out;
}

// Every size field an archive's local and central headers carry, set to the claim.
std::string ClaimSizes(std::string zip, uint32_t claim) {
    // The headers are found by their signatures at any byte offset, not by parsing. A central
    // header has 46 fixed bytes, so the bound keeps both 4-byte writes inside the string and still
    // reaches the last central header. Offsets 22 (local) and 24 (central) hold the uncompressed
    // size. The compressed size just before each stays true, so the data of an entry can still be
    // located.
    for (size_t i = 0; i + 46 <= zip.size(); ++i) {
        if (memcmp(&zip[i], "PK\x03\x04", 4) == 0) memcpy(&zip[i + 22], &claim, 4);
        if (memcmp(&zip[i], "PK\x01\x02", 4) == 0) memcpy(&zip[i + 24], &claim, 4);
    }
    return zip;
}

void EnsureObjectWorld() {
    // The initializer of a static local runs once per process, so each test that needs structs can
    // call this and later calls do nothing. The variable registry is set up only if its capacity
    // is still 0, because an earlier test may already have done it.
    static bool made = [] {
        MarkMainThread();
        if (Variable_NameCapacity() == 0) Variable_InitRegistry(0, 0);
        g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        CreateGlobalContainer();
        return true;
    }();
    (void)made;
}

using Zip = FilesTest;

// The check takes the folder and the whole joined path. Letter case may differ, both slashes
// separate, and dots inside a name such as "a..b" or "c.." are fine. A ".." component is refused
// even where the result would stay inside: "save/out/sub/..\a.txt" resolves to save/out/a.txt and
// still fails. An empty component, a drive letter, the folder itself and a sibling that merely
// shares the prefix ("save/outside") are refused too.
TEST(ZipPathCheck, RefusesEverythingThatLeavesTheFolder) {
    struct Case {
        const char* path;
        bool safe;
    } cases[] = {
        {"save/out/a.txt", true},
        {"save/out/sub/a.txt", true},
        {"SAVE/OUT/a..b/c..", true},
        {"save/out\\sub\\a.txt", true},
        {"save/out/../a.txt", false},
        {"save/out/sub/../../a.txt", false},
        {"save/out/sub\\..\\..\\a.txt", false},
        {"save/out/sub/..\\a.txt", false},
        {"save/out/sub/..", false},
        {"save/out/..", false},
        {"save/out//etc/passwd", false},
        {"save/out/\\windows\\x", false},
        {"save/out/C:\\x.txt", false},
        {"save/out", false},
        {"save/outside/a.txt", false},
        {"other/out/a.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Zip_IsEntryPathSafe("save/out", c.path), c.safe) << c.path;
}

// Of these eight entries only the first two leave a file behind: the folder and the empty entry
// write nothing, and the last four have names that lead out of the target folder. Tests that add
// to this list count on those two files.
const std::vector<ZipItem> kItems = {{"top.txt", "top"},
                                     {"sub/inner.txt", "inner"},
                                     {"dir/", "", true},
                                     {"empty.txt", ""},
                                     {"../escape1.txt", "x"},
                                     {"sub/../../escape2.txt", "x"},
                                     {"sub\\..\\..\\escape3.txt", "x"},
                                     {"/abs.txt", "x"}};

TEST_F(Zip, UnzipWritesSafeEntriesIntoTheSaveArea) {
    WriteBytes(areas.game + "/pack.zip", ZipBytes(kItems));
    // The result counts the entries of the archive, not the files written: 8 here, although only
    // two files appear. A return above 0 therefore does not mean that each entry was extracted.
    EXPECT_EQ(NumOf(Call("zip_unzip", {S("pack.zip"), S("out")})), 8);
    EXPECT_EQ(ListTree(areas.save), (std::vector<std::string>{"out/sub/inner.txt", "out/top.txt"}));
    EXPECT_EQ(ReadBytes(areas.save + "/out/top.txt"), "top");
    EXPECT_TRUE(ListTree(areas.outside).empty());
    EXPECT_TRUE(ListTree(areas.work).empty());
    EXPECT_NE(console.Debug().find("UNZIP: Suspicious zip entry file will be ignored: "), std::string::npos);
    EXPECT_EQ(NumOf(Call("zip_unzip", {S("missing.zip"), S("out")})), 0);
    EXPECT_NE(console.Debug().find("Unable to open "), std::string::npos);
    // Here the destination folder itself leaves the save area, so the whole call is refused with
    // 0, unlike a bad entry name, which costs only that entry.
    EXPECT_EQ(NumOf(Call("zip_unzip", {S("pack.zip"), S("../../outside")})), 0);
    EXPECT_TRUE(ListTree(areas.outside).empty());
}

TEST_F(Zip, ClaimedSizesAreNeverTrusted) {
    std::vector<ZipItem> items;
    for (int i = 0; i < 8; ++i)
        items.push_back({"f" + std::to_string(i), "small"});
    // The claim stays just below 0xFFFFFFFF, which the zip format reserves to say that the real
    // size is in a Zip64 field. This value is read as a plain size.
    const std::string lying = ClaimSizes(ZipBytes(items), 0xFFFFFFF0u); // 8 x 4 GB claimed
    ASSERT_LT(lying.size(), 2000u);
    WriteBytes(areas.save + "/lying.zip", lying);
    Call("zip_unzip", {S("lying.zip"), S("sync")});
    const double id = NumOf(Call("zip_unzip_async", {S("lying.zip"), S("async")}));
    std::vector<AsyncResult> r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    // Neither the return value nor the status is checked, since an entry with a false size may be
    // refused or extracted. What must hold is that any file left behind has exactly the five bytes
    // of "small", with no padding up to the claim.
    for (const std::string& f : ListTree(areas.save)) {
        if (f != "lying.zip") {
            EXPECT_EQ(ReadBytes(areas.save + "/" + f), "small") << f;
        }
    }
}

TEST_F(Zip, AsyncUnzipReportsOnceWithBoundedBytesInFlight) {
    std::vector<ZipItem> items = kItems;
    // Length and letter change with i, so swapped or cut contents show up. Entry 19 has 1000 + 19
    // = 1019 bytes of 'a' + 19 = 't', which is the file compared below.
    for (int i = 0; i < 20; ++i)
        items.push_back({"many/" + std::to_string(i) + ".bin", std::string(1000 + i, (char)('a' + i % 26))});
    WriteBytes(areas.save + "/pack.zip", ZipBytes(items));
    const size_t budget = g_ZipUnzipBudget;
    g_ZipUnzipBudget = 1; // one entry in flight at a time
    const double id = NumOf(Call("zip_unzip_async", {S("pack.zip"), S("out")}));
    std::vector<AsyncResult> r = DrainAsync(200);
    // The budget is a global, so it is restored before the first ASSERT: a failing ASSERT returns
    // from the test at once and would leave the budget of 1 to the tests that follow.
    g_ZipUnzipBudget = budget;
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    // Four entries were refused for their names, yet the status is 0: skipping such an entry does
    // not fail the request.
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(ReadBytes(areas.save + "/out/many/19.bin"), std::string(1019, 't'));
    EXPECT_EQ(ReadBytes(areas.save + "/out/sub/inner.txt"), "inner");
    // The 20 files under many/ plus top.txt and sub/inner.txt make 22.
    EXPECT_EQ(ListTree(areas.save + "/out").size(), 22u);
    EXPECT_TRUE(ListTree(areas.outside).empty());
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 0) << "the archive's buffer is gone";

    // An archive of empty entries reports success; one that is no archive, or is missing, fails.
    WriteBytes(areas.save + "/empty.zip", ZipBytes({{"a.txt", ""}, {"d/", "", true}}));
    WriteBytes(areas.save + "/junk.zip", "this is not an archive");
    // All three requests are started before any result is drained, so they overlap and their
    // results are matched by id, not by order.
    const double e = NumOf(Call("zip_unzip_async", {S("empty.zip"), S("e")}));
    const double j = NumOf(Call("zip_unzip_async", {S("junk.zip"), S("j")}));
    const double m = NumOf(Call("zip_unzip_async", {S("missing.zip"), S("m")}));
    r = DrainAsync();
    ASSERT_EQ(r.size(), 3u);
    for (const AsyncResult& x : r)
        EXPECT_EQ(x.status, x.id == e ? 0 : -1) << x.id;
    // The sum compares the ids without relying on their order. With ids 1, 2 and 3, for instance,
    // a result for 1 delivered twice in place of 2 would give 5 instead of 6.
    EXPECT_EQ(r[0].id + r[1].id + r[2].id, e + j + m);
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 0);

    Call("buffer_async_group_begin", {S("g")});
    EXPECT_EQ(NumOf(Call("zip_unzip_async", {S("pack.zip"), S("out")})), -1);
    EXPECT_EQ(
        errors.Take(),
        "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
}

// Each written file costs the frame that delivers it a disk sync, however small it is: an archive of
// many tiny files is written a few files a frame, not all in the first frame.
TEST_F(Zip, AsyncUnzipOfManySmallFilesSpreadsTheWritesOverFrames) {
    std::vector<ZipItem> items;
    // With six times the per-frame entry budget, the writes need at least six frames, so a version
    // that wrote everything in one frame would break the limit checked in the loop.
    const size_t total = 6 * g_ZipUnzipEntryBudget;
    for (size_t i = 0; i < total; ++i)
        items.push_back({"tiny/" + std::to_string(i), "x"});
    WriteBytes(areas.save + "/tiny.zip", ZipBytes(items));
    const double id = NumOf(Call("zip_unzip_async", {S("tiny.zip"), S("out")}));
    std::vector<AsyncResult> r;
    size_t written = 0, frames = 0;
    // The frame limit ends the loop when no result ever comes; the size assertion after it then
    // reports the failure instead of the test hanging.
    while (r.empty() && frames < 10 * total) {
        std::vector<AsyncResult> one = DrainAsync(1);
        r.insert(r.end(), one.begin(), one.end());
        const size_t now = ListTree(areas.save + "/out").size();
        // The difference is the number of files this frame added. Both counts are unsigned, so a
        // count that went down would wrap to a huge value and fail here as well.
        EXPECT_LE(now - written, g_ZipUnzipEntryBudget) << "frame " << frames;
        written = now;
        ++frames;
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(written, total);
    EXPECT_EQ(ReadBytes(areas.save + "/out/tiny/" + std::to_string(total - 1)), "x");
    // The request has already reported, so draining again must bring nothing: a second result for
    // the same id would show here.
    EXPECT_TRUE(DrainAsync().empty());
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 0);
}

// An entry is held once while it waits for its save: a block grows only when more data follows,
// so an entry whose size a block already has (here a power of two, claimed honestly) is never
// copied into a block twice its size.
TEST_F(Zip, AsyncUnzipHoldsALargeEntryWithoutASpareCopy) {
    // This is 64 MiB, an exact power of two, so a block that grows by doubling can hold the entry
    // with no room left over.
    const size_t size = 64u << 20;
    WriteBytes(areas.save + "/zeros.zip",
               ZipBytes({{"zeros.bin", std::string(size, '\0')}, {"tail.txt", "t"}}));
    // The peak starts from here: an earlier test in this process may have left a higher one.
    MemResetPeakUsage();
    const int64_t base = MemGetTotalInUse();
    const uint64_t peakBefore = MemGetPeakUsage();
    const double id = NumOf(Call("zip_unzip_async", {S("zeros.zip"), S("out")}));
    std::vector<AsyncResult> r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    EXPECT_EQ(r[0].status, 0);
    std::optional<std::string> bytes = ReadBytes(areas.save + "/out/zeros.bin");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), size);
    EXPECT_EQ(bytes->find_first_not_of('\0'), std::string::npos);
    bytes.reset();
    EXPECT_EQ(ReadBytes(areas.save + "/out/tail.txt"), "t");
    const uint64_t peak = MemGetPeakUsage();
    // Without a new peak the limit below would prove nothing, since it would be measuring a high
    // mark that the extraction did not set.
    ASSERT_GT(peak, peakBefore) << "the extraction sets the process's highest use";
    // The limit is 128 MiB above the starting use. One 64 MiB block with its overhead stays below
    // it, while growing that block to twice its size would take the 128 MiB alone and fail.
    EXPECT_LT(static_cast<int64_t>(peak) - base, static_cast<int64_t>(2 * size));
}

// Entries that share a name (an archive libzip reads as it stands): the last one that has data is
// the file that stays, at once and in the background alike.
TEST_F(Zip, DuplicatedNamesKeepTheLastEntryEitherWay) {
    // Built with distinct names of one length, then renamed in both headers of each entry.
    std::string bytes =
        ZipBytes({{"d.txt", "first"}, {"e.txt", "second"}, {"k.txt", "kept"}, {"m.txt", ""}, {"n.txt", "n"}});
    // Names of equal length keep the offsets and name lengths in the headers true. The position
    // need not move on after a replacement, because the new text no longer matches. The entries
    // end up as d.txt "first", d.txt "second", k.txt "kept", k.txt empty and n.txt "n".
    for (const char* other : {"e.txt", "m.txt"})
        for (size_t at = 0; (at = bytes.find(other, at)) != std::string::npos;)
            bytes.replace(at, 5, other[0] == 'e' ? "d.txt" : "k.txt");
    WriteBytes(areas.save + "/dup.zip", bytes);
    // Five entries are counted although they share three names, and three files are what remains
    // in either folder.
    EXPECT_EQ(NumOf(Call("zip_unzip", {S("dup.zip"), S("sync")})), 5);
    const double id = NumOf(Call("zip_unzip_async", {S("dup.zip"), S("async")}));
    std::vector<AsyncResult> r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    EXPECT_EQ(r[0].status, 0);
    for (const char* folder : {"sync", "async"}) {
        SCOPED_TRACE(folder);
        const std::string at = areas.save + "/" + folder;
        EXPECT_EQ(ReadBytes(at + "/d.txt"), "second");
        EXPECT_EQ(ReadBytes(at + "/k.txt"), "kept") << "an empty entry of the same name writes nothing";
        EXPECT_EQ(ReadBytes(at + "/n.txt"), "n");
        EXPECT_EQ(ListTree(at).size(), 3u);
    }
}

TEST_F(Zip, SaveBuildsAnArchiveFromFiles) {
    EnsureObjectWorld();
    WriteBytes(areas.game + "/a.txt", "alpha");
    WriteBytes(areas.save + "/b.bin", std::string("\0\1\2", 3));
    // A level outside 0 to 9 is reported but is not fatal: the call still returns a struct that
    // the rest of the test uses.
    RValue z = keep(Call("zip_create", {Num(12)}));
    EXPECT_NE(console.Debug().find("compression level must be between 0 and 9 but specified value was 12"),
              std::string::npos);
    ASSERT_EQ(z.Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_EQ(NumOf(Call("zip_save", {z, S("empty.zip")})), -1) << "nothing to save: no event";
    EXPECT_EQ(NumOf(Call("zip_add_file", {z, S("docs/a.txt"), S("a.txt")})), 0);
    EXPECT_EQ(NumOf(Call("zip_add_file", {z, S("b.bin"), S("b.bin")})), 0);
    // A repeated destination also returns 0, so the return value does not tell whether the file
    // was added. The archive read back below shows it: two entries, with docs/a.txt still holding
    // "alpha".
    EXPECT_EQ(NumOf(Call("zip_add_file", {z, S("docs/a.txt"), S("b.bin")})), 0); // the first one stays
    // The save stays in progress until the events are drained. In between, adding a file and
    // starting another save are both refused, which keeps the list of files fixed while it is
    // being read.
    const double id = NumOf(Call("zip_save", {z, S("out/made.zip")}));
    ASSERT_GE(id, 0);
    Call("zip_add_file", {z, S("late"), S("a.txt")});
    EXPECT_EQ(errors.Take(),
              "zip_add_file() - can't add new file as specified zip file is currently being saved");
    Call("zip_save", {z, S("again.zip")});
    EXPECT_EQ(errors.Take(),
              "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    std::vector<AsyncResult> r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    EXPECT_EQ(r[0].status, 0);
    auto entries = ReadZip(areas.save + "/out/made.zip");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], std::make_pair(std::string("docs/a.txt"), std::string("alpha")));
    EXPECT_EQ(entries[1], std::make_pair(std::string("b.bin"), std::string("\0\1\2", 3)));
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 0) << "the pipeline's buffers are gone";

    // A missing source fails the archive and writes nothing; the next save starts afresh.
    Call("zip_add_file", {z, S("gone"), S("missing.txt")});
    const double failed = NumOf(Call("zip_save", {z, S("failed.zip")}));
    r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, failed);
    EXPECT_EQ(r[0].status, -1);
    EXPECT_FALSE(Exists(areas.save + "/failed.zip"));
    WriteBytes(areas.save + "/missing.txt", "here now");
    Call("zip_save", {z, S("second.zip")});
    r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 0);
    // The struct keeps its files after a save, whether it succeeded or failed: docs/a.txt, b.bin
    // and "gone", whose source now exists, make three.
    EXPECT_EQ(ReadZip(areas.save + "/second.zip").size(), 3u);
    // An output path outside the save area fails at the write.
    const double outside = NumOf(Call("zip_save", {z, S(areas.outside + "/x.zip")}));
    r = DrainAsync();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, outside);
    EXPECT_EQ(r[0].status, -1);
    EXPECT_TRUE(ListTree(areas.outside).empty());
}

TEST_F(Zip, ArgumentErrors) {
    EnsureObjectWorld();
    RValue z = keep(Call("zip_create"));
    // Each row has a single wrong argument or a wrong count, with the others valid, so the message
    // can only come from the check it names. Each of these calls returns -1.
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {"zip_add_file", {z, S("a")}, "zip_add_file() - wrong number of arguments passed to function"},
        {"zip_add_file",
         {Num(1), S("a"), S("b")},
         "zip_add_file() - first argument should be zip file object"},
        {"zip_add_file",
         {z, Num(1), S("b")},
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {"zip_add_file",
         {z, S("a"), Num(1)},
         "zip_add_file() - third argument should be path to source file"},
        {"zip_save", {z}, "zip_save() - wrong number of arguments passed to function"},
        {"zip_save", {Num(3), S("x")}, "zip_save() - first argument should be zip file object"},
        {"zip_save", {z, Num(3)}, "zip_save() - second argument should be output path"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(NumOf(CallBuiltinByName(c.builtin, c.args)), -1) << c.error;
        EXPECT_EQ(errors.Take(), c.error);
    }
    Call("buffer_async_group_begin", {S("g")});
    Call("zip_save", {z, S("x.zip")});
    EXPECT_EQ(errors.Take(),
              "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
}

} // namespace

// Zip extraction: the entry-name check (climbing, absolute names, both separators), synchronous
// extraction into a folder, and exactly one result for every asynchronous request.
#include <gtest/gtest.h>
#include <zip.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Support/Support_Zip.h"

namespace fs = std::filesystem;

namespace {

// One entry of a test archive. The content is measured with strlen, so "" makes a file entry of
// zero bytes, while null makes a folder entry.
struct ZipItem {
    const char* name;
    const char* content; // null: a folder entry
};

// Writes an archive of the given entries (names stored as given).
void MakeZip(const std::string& path, const std::vector<ZipItem>& items) {
    // An ASSERT here ends this helper, not the test that called it. A failed archive is still
    // recorded as a failure, but the test body goes on.
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const ZipItem& item : items) {
        if (!item.content) {
            ASSERT_GE(zip_dir_add(z, item.name, ZIP_FL_ENC_RAW), 0) << item.name;
            continue;
        }
        // The final 0 leaves the text with the caller. libzip reads it when the archive is closed,
        // so the content must outlive zip_close; string literals do.
        zip_source_t* s = zip_source_buffer(z, item.content, std::strlen(item.content), 0);
        ASSERT_GE(zip_file_add(z, item.name, s, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE), 0) << item.name;
    }
    ASSERT_EQ(zip_close(z), 0);
}

class ZipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs apart. Only out is created below
        // root, so a file that climbs one level out of it shows up directly in root.
        root = fs::temp_directory_path() / ("kiln_zip_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "out");
        // The messages are checked as text, so DebugConsole points at a member of the fixture.
        // TearDown has to put the old console back before that member is destroyed.
        saved = DebugConsole;
        DebugConsole = &debug;
    }
    void TearDown() override {
        // Waiting comes first: a job still running could write below root during remove_all, or
        // leave its result for the next test to take. The loop then empties the result list.
        Zip_WaitForJobs();
        ZipAsyncResult r;
        while (Zip_TakeResult(&r)) {
        }
        DebugConsole = saved;
        fs::remove_all(root);
    }
    // Waits for the jobs and then takes results until there are none left. Tests match them to
    // requests by id and do not rely on their order.
    std::vector<ZipAsyncResult> Results() {
        Zip_WaitForJobs();
        std::vector<ZipAsyncResult> all;
        ZipAsyncResult r;
        while (Zip_TakeResult(&r))
            all.push_back(r);
        return all;
    }
    fs::path root;
    TErrStreamConsole debug;
    tagIConsole* saved = nullptr;
};

TEST(ZipPathCheck, RefusesEverythingThatLeavesTheFolder) {
    // Each path is tried against the folder "save/out", given without a trailing separator.
    // "save/outside/a.txt" matches its eight characters, but the next one is "s" and not a
    // separator.
    struct Case {
        const char* path;
        bool safe;
    } cases[] = {
        {"save/out/a.txt", true},
        {"save/out/sub/a.txt", true},
        {"SAVE/OUT/a..b/c..", true}, // dots inside names are fine, case is ignored for the prefix
        {"save/out\\sub\\a.txt", true},
        {"save/out/../a.txt", false},
        {"save/out/sub/../../a.txt", false},
        {"save/out/sub\\..\\..\\a.txt", false},
        {"save/out/sub/..\\a.txt", false}, // mixed separators
        {"save/out/sub\\../a.txt", false},
        {"save/out/sub/..", false}, // trailing ".."
        {"save/out/..", false},
        {"save/out//etc/passwd", false}, // absolute entry name
        {"save/out/\\windows\\x", false},
        {"save/out/C:\\x.txt", false}, // drive letter
        {"save/out", false},           // not longer than the folder
        {"save/outside/a.txt", false}, // no separator right after the folder
        {"other/out/a.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Zip_IsEntryPathSafe("save/out", c.path), c.safe) << c.path;
}

TEST_F(ZipTest, ExtractsSafeEntriesAndCountsAll) {
    std::string zip = (root / "a.zip").string();
    MakeZip(zip, {{"top.txt", "top"},
                  {"sub/inner.txt", "inner"},
                  {"dir/", nullptr},
                  {"empty.txt", ""},
                  {"../escape1.txt", "x"},
                  {"sub/../../escape2.txt", "x"},
                  {"sub\\..\\..\\escape3.txt", "x"},
                  {"/abs.txt", "x"}});
    std::string out = (root / "out").string();
    // Refused entries count too: two files with text, one folder, one empty file and four refused
    // names make 8.
    EXPECT_EQ(Zip_UnzipToFolder(zip.c_str(), out.c_str()), 8);
    // Reads at most 64 bytes and gives "" for a file that can't be opened. A missing file and an
    // empty one look alike here, so empty.txt is checked with exists instead.
    auto read = [](const fs::path& p) {
        std::string s;
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            char b[64];
            size_t n = std::fread(b, 1, sizeof b, f);
            s.assign(b, n);
            std::fclose(f);
        }
        return s;
    };
    EXPECT_EQ(read(root / "out/top.txt"), "top");
    EXPECT_EQ(read(root / "out/sub/inner.txt"), "inner");
    EXPECT_FALSE(fs::exists(root / "out/empty.txt"));
    for (const char* f : {"escape1.txt", "escape2.txt", "escape3.txt", "abs.txt"})
        EXPECT_FALSE(fs::exists(root / f)) << f;
    EXPECT_FALSE(fs::exists("/abs.txt"));
    std::string log = debug.Text();
    size_t suspicious = 0;
    // Stepping one past the match keeps find from returning the same message again. One message is
    // expected for each of the four refused names.
    for (size_t at = 0;
         (at = log.find("UNZIP: Suspicious zip entry file will be ignored", at)) != std::string::npos; ++at)
        ++suspicious;
    EXPECT_EQ(suspicious, 4u);

    EXPECT_EQ(Zip_UnzipToFolder((root / "missing.zip").c_str(), out.c_str()), 0);
    // The search starts where the earlier log ended, so only text added by the second call can
    // satisfy it.
    EXPECT_NE(std::string(debug.Text()).find("Unable to open", log.size()), std::string::npos);
}

TEST_F(ZipTest, EveryAsyncRequestReportsExactlyOnce) {
    std::string good = (root / "good.zip").string();
    std::string dirsOnly = (root / "dirs.zip").string();
    std::string bad = (root / "bad.zip").string();
    MakeZip(good, {{"a.txt", "a"}, {"b/c.txt", "c"}});
    MakeZip(dirsOnly, {{"d/", nullptr}, {"../evil.txt", "x"}}); // nothing to write
    MakeZip(bad, {{"a.txt", "a"}, {"blocked/x.txt", "x"}});
    FILE* junk = std::fopen((root / "out3").c_str(), "w"); // not an archive
    std::fputs("this is not a zip archive", junk);
    std::fclose(junk);
    fs::create_directories(root / "out3dir");
    {
        // An ordinary file takes the name that "blocked/x.txt" needs for its folder, so that write
        // fails while a.txt beside it can still be written.
        FILE* f = std::fopen((root / "out3dir/blocked").c_str(), "w");
        std::fclose(f);
    }

    struct Request {
        std::string archive, dest;
        int32_t expectedStatus;
    } requests[] = {
        {good, (root / "out").string(), 0},
        {dirsOnly, (root / "out2").string(), 0},
        {(root / "missing.zip").string(), (root / "out").string(), -1},
        {(root / "out3").string(), (root / "out").string(), -1}, // not an archive
        {bad, (root / "out3dir").string(), -1},                  // one write fails
    };
    // ids[i] belongs to requests[i], which lets results be matched whatever order the jobs finish
    // in.
    std::vector<int32_t> ids;
    for (const Request& r : requests)
        ids.push_back(Zip_UnzipAsync(r.archive.c_str(), r.dest.c_str()));
    std::vector<ZipAsyncResult> results = Results();
    // The total matters as well as the count for each id below: five results with each of the five
    // ids found once leave no room for a stray result.
    ASSERT_EQ(results.size(), std::size(requests));
    for (size_t i = 0; i < std::size(requests); ++i) {
        int found = 0;
        for (const ZipAsyncResult& r : results)
            if (r.id == ids[i]) {
                ++found;
                EXPECT_EQ(r.status, requests[i].expectedStatus) << requests[i].archive;
            }
        EXPECT_EQ(found, 1) << requests[i].archive;
    }
    EXPECT_TRUE(fs::exists(root / "out/b/c.txt"));
    EXPECT_TRUE(fs::exists(root / "out3dir/a.txt")); // the other files of a failing request are written
    // The destination was root/out2, so "../evil.txt" would have landed in root.
    EXPECT_FALSE(fs::exists(root / "evil.txt"));
}

} // namespace

// The file sandbox: names resolved for the save area and the bundle area in real temporary
// folders. Traversal, links, folders that share the start of a name, over-long names and drive
// names never lead outside the folders an area admits.
#include "files/files_support.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformLog.h"

using namespace files_test;

namespace {

struct Case {
    std::string name;
    std::string expected; // "" refused
};

std::string ResolveSave(const std::string& name) {
    std::string out;
    Sandbox_ResolveSave(name.c_str(), &out);
    return out;
}
std::string ResolveBundle(const std::string& name) {
    std::string out;
    Sandbox_ResolveBundle(name.c_str(), &out);
    return out;
}

TEST(Sandbox, SaveAreaResolutionCaseTable) {
    FileAreas a;
    ASSERT_EQ(symlink(a.outside.c_str(), (a.save + "/link").c_str()), 0);
    ASSERT_EQ(symlink((a.outside + "/f.txt").c_str(), (a.save + "/filelink").c_str()), 0);
    const std::string longName(5000, 'x');
    const Case cases[] = {
        {"settings.ini", a.save + "/settings.ini"},
        {"slot/one.dat", a.save + "/slot/one.dat"},
        {"slot\\two.dat", a.save + "/slot/two.dat"}, // "\" separates
        {"./a/../b.dat", a.save + "/b.dat"},         // folded lexically
        {"../Game/c.dat", a.save + "/c.dat"},        // climbs out and back in
        {"../../outside/d.dat", ""},                 // climbs out for good
        {"..\\..\\outside\\d.dat", ""},
        {"../Game2/e.dat", ""},                         // a sibling that shares the folder's start
        {a.work + "/f.dat", a.save + "/f.dat"},         // the working folder is redirected
        {a.game + "/sub/g.dat", a.save + "/sub/g.dat"}, // so is the game folder
        {a.work + "2/h.dat", ""},                       // not their siblings
        {a.game + "x/h.dat", ""},
        {a.outside + "/i.dat", ""},
        {"/etc/passwd", ""},
        {"C:\\Windows\\j.dat", ""}, // drive names lie outside
        {"c:k.dat", ""},
        {"link/l.dat", ""}, // a link inside the save area
        {"link", ""},
        {"filelink", ""},
        {longName, ""}, // longer than any path
        {std::string(200, 'y') + "/" + std::string(200, 'z'),
         a.save + "/" + std::string(200, 'y') + "/" + std::string(200, 'z')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveSave(c.name), c.expected) << c.name;

    char out[64] = "junk";
    EXPECT_EQ(ResolveSavePath(out, sizeof out, ""), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(ResolveSavePath(out, sizeof out, nullptr), -1);
    ConsoleCapture console;
    EXPECT_EQ(ResolveSavePath(out, 16, "settings.ini"), 0); // does not fit: refused, never cut
    EXPECT_STREQ(out, "");
    EXPECT_EQ(ResolveSavePath(out, sizeof out, "/etc/passwd"), 0);
    EXPECT_STREQ(out, "");
}

TEST(Sandbox, RefusalsAndRedirectionsAreReported) {
    FileAreas a;
    std::vector<std::string> lines;
    static std::vector<std::string>* sink;
    sink = &lines;
    PlatformLogSink saved = SetPlatformLogSink([](PlatformLogChannel channel, const char* text) {
        if (channel == PlatformLogChannel::Debug) sink->push_back(text);
    });
    ResolveSave("/etc/passwd");
    AllowedPath_Add(ALLOWED_WRITE, a.work.c_str(), true);
    ResolveSave(a.work + "/m.dat");
    SetPlatformLogSink(saved);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error! not allowing file operation with filename '/etc/passwd'.\n");
    EXPECT_EQ(lines[1], "Warning! Save location - redirected to: '" + a.save + "/m.dat'\n");
}

TEST(Sandbox, AllowListsAdmitWholePathParts) {
    FileAreas a;
    const std::string data = a.outside + "/Data";
    AllowedPath_Add(ALLOWED_WRITE, data.c_str(), true);
    AllowedPath_Add(ALLOWED_WRITE, (a.outside + "/chosen.txt").c_str(), false);
    const Case writes[] = {
        {data + "/a.txt", data + "/a.txt"},
        {data, data},
        {a.outside + "/Database/b.txt", ""}, // shares the start of the entry's name only
        {a.outside + "/data/a.txt", ""},     // another name on this system
        {a.outside + "/chosen.txt", a.outside + "/chosen.txt"},
        {a.outside + "/CHOSEN.TXT", ""},
        {a.outside + "/chosen.txt/x", ""}, // a file entry admits exactly its path
        {data + "/../escape.txt", ""},
    };
    for (const Case& c : writes)
        EXPECT_EQ(ResolveSave(c.name), c.expected) << c.name;
    // A link below an allowed folder is refused like one in the save area.
    ASSERT_TRUE(CreateDirectoryTree(data.c_str()));
    ASSERT_EQ(symlink("/etc", (data + "/etc").c_str()), 0);
    EXPECT_EQ(ResolveSave(data + "/etc/passwd"), "");
    EXPECT_TRUE(AllowedPath_InDirectory(ALLOWED_WRITE, (data + "/q").c_str()));
    EXPECT_FALSE(AllowedPath_InDirectory(ALLOWED_WRITE, (a.outside + "/chosen.txt").c_str()));
    // The read list is separate.
    EXPECT_EQ(ResolveBundle(data + "/a.txt"), "");
    AllowedPath_Add(ALLOWED_READ, data.c_str(), true);
    EXPECT_EQ(ResolveBundle(data + "/a.txt"), data + "/a.txt");
}

TEST(Sandbox, BundleAreaResolutionCaseTable) {
    FileAreas a;
    ASSERT_EQ(symlink(a.outside.c_str(), (a.game + "/link").c_str()), 0);
    const Case cases[] = {
        {"sprites/a.png", a.game + "/sprites/a.png"}, // relative names are taken in the game folder
        {"sprites\\b.png", a.game + "/sprites/b.png"},
        {a.game + "/c.png", a.game + "/c.png"},
        {a.work + "/d.png", a.game + "/d.png"},
        {"../outside/e.png", ""},
        {a.outside + "/e.png", ""},
        {a.game + "2/f.png", ""},
        {"link/g.png", ""},
        {a.save + "/h.png", ""}, // the save area is not the bundle
        {"C:\\i.png", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveBundle(c.name), c.expected) << c.name;
    char out[32] = "junk";
    EXPECT_EQ(ResolveBundlePath(out, sizeof out, ""), -1);
    EXPECT_STREQ(out, "");
}

TEST(Sandbox, SwitchedOffNamesStandAsGivenExceptInLiveWallpaperMode) {
    FileAreas a;
    Sandbox_SetOff(true);
    EXPECT_EQ(ResolveSave(a.outside + "/x.dat"), a.outside + "/x.dat");
    EXPECT_EQ(ResolveBundle(a.outside + "/x.dat"), a.outside + "/x.dat");
    EXPECT_EQ(ResolveSave("rel.dat"), a.save + "/rel.dat");
    Sandbox_SetLiveWallpaper(true);
    EXPECT_EQ(ResolveSave(a.outside + "/x.dat"), "");
    EXPECT_EQ(ResolveBundle(a.outside + "/x.dat"), "");
}

TEST(Sandbox, ReadersLookInTheSaveAreaFirst) {
    FileAreas a;
    WriteBytes(a.game + "/both.txt", "bundle");
    WriteBytes(a.save + "/both.txt", "save");
    WriteBytes(a.game + "/only.txt", "shipped");
    WriteBytes(a.outside + "/secret.txt", "secret");
    size_t n = 0;
    auto read = [&](const char* name) {
        uint8_t* b = ReadGameFile(name, &n);
        std::string s = b ? std::string(reinterpret_cast<char*>(b), n) : "<none>";
        MemFree(b);
        return s;
    };
    EXPECT_EQ(read("both.txt"), "save");
    EXPECT_EQ(read("only.txt"), "shipped");
    EXPECT_EQ(read("../outside/secret.txt"), "<none>");
    EXPECT_EQ(read((a.outside + "/secret.txt").c_str()), "<none>");
    EXPECT_TRUE(FileExistsInBundle("only.txt"));
    EXPECT_FALSE(FileExistsInSaveArea("only.txt"));
    EXPECT_FALSE(FileExistsInBundle("."));
}

// A whole-file read holds one block of the file's size, not a second one made at its end, and a file
// past the reader's limit is refused before any of it is read.
TEST(Sandbox, WholeFileReadsHoldOneBlockAndRefuseFilesPastTheLimit) {
    FileAreas a;
    // Larger than anything held before, so the peak shows what the read itself held.
    const uint64_t before = static_cast<uint64_t>(std::max<int64_t>(MemGetTotalInUse(), 0));
    const size_t n = std::max<uint64_t>(16u << 20, MemGetPeakUsage() - before) + (16u << 20);
    const std::string big = a.save + "/big.bin";
    WriteBytes(big, "head");
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(n)), 0);
    size_t got = 0;
    uint8_t* bytes = ReadWholeFile(big.c_str(), &got);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(got, n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "head");
    EXPECT_EQ(bytes[n], 0);
    MemFree(bytes);
    EXPECT_LT(MemGetPeakUsage(), before + n + n / 2) << "bytes held for a file of " << n;

    struct Case {
        const char* text;
        size_t limit;
        const char* expected; // null: refused
    } cases[] = {
        {"12345", 5, "12345"}, {"123456", 5, nullptr},   {"", 0, ""},
        {"x", 0, nullptr},     {"abc", SIZE_MAX, "abc"},
    };
    for (const Case& c : cases) {
        WriteBytes(a.save + "/limited.txt", c.text);
        uint8_t* b = ReadWholeFile((a.save + "/limited.txt").c_str(), &got, c.limit);
        EXPECT_EQ(b != nullptr, c.expected != nullptr) << c.text << " limit " << c.limit;
        if (b && c.expected) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b), got), c.expected);
        }
        MemFree(b);
    }
    // A file whose size is not known ahead (the system's own files say 0) is read whole all the same.
    bytes = ReadWholeFile("/proc/self/maps", &got);
    ASSERT_NE(bytes, nullptr);
    EXPECT_GT(got, 0u);
    EXPECT_EQ(strlen(reinterpret_cast<char*>(bytes)), got);
    EXPECT_EQ(bytes[got - 1], '\n');
    MemFree(bytes);
}

TEST(Sandbox, WholeFileWritesAreAtomicAndReportFailure) {
    FileAreas a;
    ASSERT_TRUE(WriteSaveFile("deep/er/file.bin", "one", 3));
    EXPECT_EQ(ReadBytes(a.save + "/deep/er/file.bin"), "one");
    ASSERT_TRUE(WriteSaveFile("deep/er/file.bin", "second", 6));
    EXPECT_EQ(ReadBytes(a.save + "/deep/er/file.bin"), "second");
    ASSERT_TRUE(WriteSaveFile("empty.bin", nullptr, 0));
    EXPECT_EQ(ReadBytes(a.save + "/empty.bin"), "");
    // A target that cannot be replaced (a folder of that name): false, nothing left behind.
    CreateDirectoryTree((a.save + "/taken/inner").c_str());
    EXPECT_FALSE(WriteSaveFile("taken", "x", 1));
    EXPECT_FALSE(WriteSaveFile("/etc/kiln_refused", "x", 1));
    EXPECT_FALSE(WriteSaveFile("empty.bin/below", "x", 1)); // a file where a folder must be
    EXPECT_EQ(ListTree(a.save), (std::vector<std::string>{"deep/er/file.bin", "empty.bin"}));
    EXPECT_TRUE(DirectoryExists((a.save + "/taken/inner").c_str()));
    EXPECT_TRUE(ListTree(a.outside).empty());
    EXPECT_TRUE(DeleteSaveFile("empty.bin"));
    EXPECT_FALSE(DeleteSaveFile("empty.bin"));
    EXPECT_FALSE(DeleteSaveFile("taken")); // folders are not files
}

TEST(Sandbox, RecursiveDeletesNeverFollowLinks) {
    FileAreas a;
    WriteBytes(a.outside + "/keep.txt", "keep");
    WriteBytes(a.save + "/tree/sub/file.txt", "x");
    ASSERT_EQ(symlink(a.outside.c_str(), (a.save + "/tree/sub/out").c_str()), 0);
    ASSERT_EQ(symlink((a.outside + "/keep.txt").c_str(), (a.save + "/tree/keep").c_str()), 0);
    EXPECT_TRUE(DeleteDirectoryTree((a.save + "/tree").c_str()));
    EXPECT_FALSE(Exists(a.save + "/tree"));
    EXPECT_EQ(ReadBytes(a.outside + "/keep.txt"), "keep");
    // A link in the folder's own place goes as a link.
    ASSERT_EQ(symlink(a.outside.c_str(), (a.save + "/dirlink").c_str()), 0);
    EXPECT_TRUE(DeleteDirectoryTree((a.save + "/dirlink").c_str()));
    EXPECT_EQ(ReadBytes(a.outside + "/keep.txt"), "keep");
}

TEST(Sandbox, TemporaryAndCacheFoldersArePrivateAndAdmitted) {
    FileAreas a;
    std::optional<std::string> savedCache = GetEnvironmentVariableUtf8("XDG_CACHE_HOME");
    setenv("XDG_CACHE_HOME", (a.root + "/cache").c_str(), 1);
    const std::string cache = CreateCacheDirectory();
    EXPECT_EQ(cache, a.root + "/cache/Game/");
    struct stat st {};
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(CreateCacheDirectory(), cache) << "made once";
    EXPECT_EQ(ResolveSave(cache + "x.bin"), cache + "x.bin");
    EXPECT_EQ(ResolveBundle(cache + "x.bin"), cache + "x.bin");
    const std::string temp = GetTempDirectory();
    ASSERT_FALSE(temp.empty());
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ResolveSave(temp + "y.bin"), temp + "y.bin");
    Paths_RemoveTempDirectory();
    savedCache ? setenv("XDG_CACHE_HOME", savedCache->c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    Paths_ResetForGameChange();
    Paths_SetGameName("");
    EXPECT_EQ(CreateCacheDirectory(), "") << "a game without a name has no cache folder";
}

} // namespace

/*
 * Checks how folders are derived from the game file, the game name and the environment: the game's
 * own folder, the save and cache prefixes and the temp folder. The fixture saves the variables
 * that the tests change and resets the path state before and after each test, because prefixes are
 * computed once and then kept. Tests set the environment first, then the game name, and only then
 * ask for a path. Two of them also create real folders to see that the results work on disk.
 */
#include "Platform/Paths.h"
#include "log_capture.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

class PathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Save("XDG_DATA_HOME");
        Save("XDG_CACHE_HOME");
        Save("HOME");
        Paths_ResetForGameChange();
    }
    void TearDown() override {
        // An unset variable was saved as nullopt and is unset again. Restoring it as an empty
        // string would be a different state.
        for (auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // Drops prefixes computed from the test's environment, so the next user of these calls
        // starts from the restored one.
        Paths_ResetForGameChange();
    }
    void Save(const char* name) { m_saved.emplace_back(name, GetEnvironmentVariableUtf8(name)); }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(PathsTest, GameDirectory) {
    // Both slash and backslash count as separators. The folder ends at the last of them, which is
    // written as a slash, while earlier ones stay as they are. A bare file name gives "./".
    struct Case {
        const char* file;
        const char* folder;
    } cases[] = {{"data.win", "./"},
                 {"/games/worm/data.win", "/games/worm/"},
                 {"games/data.win", "games/"},
                 {"C:\\games\\data.win", "C:\\games/"},
                 {"a\\b/c.win", "a\\b/"}};
    for (const Case& c : cases) {
        Paths_SetGameFile(c.file);
        EXPECT_EQ(GetGameDirectory(), c.folder) << c.file;
    }
}

TEST_F(PathsTest, SaveAndCachePrefixes) {
    setenv("HOME", "/home/player", 1);
    // A relative or empty variable counts as unset and falls back to HOME. Slashes in the name
    // become underscores, so "../../etc" stays one folder, ".._.._etc", and the name ".." becomes
    // "__". A base that ends in a slash gets no second one, and an empty name gives empty
    // prefixes.
    struct Case {
        const char* data;  // XDG_DATA_HOME, null for unset
        const char* cache; // XDG_CACHE_HOME
        const char* name;
        const char* save;
        const char* cached;
    } cases[] = {
        {"/xdg/data", "/xdg/cache", "Worm", "/xdg/data/Worm/", "/xdg/cache/Worm/"},
        {nullptr, nullptr, "Worm", "/home/player/.local/share/Worm/", "/home/player/.cache/Worm/"},
        {"relative/ignored", "", "Worm", "/home/player/.local/share/Worm/", "/home/player/.cache/Worm/"},
        {"/d/", "/c", "../../etc", "/d/.._.._etc/", "/c/.._.._etc/"},
        {"/d", "/c", "..", "/d/__/", "/c/__/"},
        {"/d", "/c", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.data ? setenv("XDG_DATA_HOME", c.data, 1) : unsetenv("XDG_DATA_HOME");
        c.cache ? setenv("XDG_CACHE_HOME", c.cache, 1) : unsetenv("XDG_CACHE_HOME");
        // Setting the name must also drop the kept prefixes, even when the name is the same: the
        // first three rows all use "Worm" and the loop does no reset between them.
        Paths_SetGameName(c.name);
        LogCapture log;
        EXPECT_EQ(GetSavePrefix(), c.save);
        EXPECT_EQ(GetCachePrefix(), c.cached);
        setenv("XDG_DATA_HOME", "/elsewhere", 1);
        EXPECT_EQ(GetSavePrefix(), c.save) << "computed once";
        const std::vector<std::string> lines = log.Take();
        if (*c.save) {
            // One line for three calls: the second GetSavePrefix uses the kept value, and
            // GetCachePrefix logs nothing.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], std::string("[start]SavePrePend = ") + c.save + "\n");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    Paths_ResetForGameChange();
    EXPECT_EQ(Paths_GetGameName(), "");
    EXPECT_EQ(GetSavePrefix(), "");
}

// A project name longer than one folder name may be (255 bytes) still gives folders that can be
// made: cut at a character boundary, the same on every run, and apart for two names that share
// their first 255 bytes. Names that fit are kept whole.
TEST_F(PathsTest, ProjectNamesTooLongForAFolderNameAreCutStably) {
    char root[] = "/tmp/kiln_paths_XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    setenv("XDG_DATA_HOME", root, 1);
    setenv("XDG_CACHE_HOME", root, 1);
    const std::string fits(255, 'F');
    std::string accented; // two-byte characters straddle the cut
    for (int i = 0; i < 200; ++i)
        accented += "\xc3\xa9";
    // The names differ only in byte 301, well past the cut, so the folder must depend on the whole
    // name and not just on the part that is kept.
    const std::string longA = std::string(300, 'N') + "A", longB = std::string(300, 'N') + "B";
    auto component = [&](const std::string& name) {
        Paths_SetGameName(name);
        std::string prefix = GetSavePrefix();
        EXPECT_EQ(prefix.compare(0, strlen(root) + 1, std::string(root) + "/"), 0) << prefix;
        prefix = prefix.substr(strlen(root) + 1);
        EXPECT_EQ(prefix.back(), '/');
        return prefix.substr(0, prefix.size() - 1);
    };
    LogCapture log;
    EXPECT_EQ(component(fits), fits);
    for (const std::string& name : {longA, longB, accented, std::string(400, '.')}) {
        SCOPED_TRACE(name.substr(0, 8));
        const std::string folder = component(name);
        EXPECT_LE(folder.size(), 255u);
        EXPECT_EQ(folder.find('/'), std::string::npos);
        // A folder name made only of dots could mean the current or parent folder, so the row of
        // 400 dots must gain some other character.
        EXPECT_NE(folder.find_first_not_of('.'), std::string::npos);
        // Forgets the name and the prefixes, which stands in for a new start of the program.
        Paths_ResetForGameChange();
        EXPECT_EQ(component(name), folder) << "the same folder on the next run";
        EXPECT_EQ(GetCachePrefix(), std::string(root) + "/" + folder + "/");
        EXPECT_EQ(mkdir((std::string(root) + "/" + folder).c_str(), 0700), 0) << folder;
        const std::string temp = GetTempDirectory();
        EXPECT_FALSE(temp.empty()) << "the temp folder is made under the cut name too";
        Paths_RemoveTempDirectory();
    }
    EXPECT_NE(component(longA), component(longB));
    const std::string cut = component(accented);
    // What precedes the last hyphen is the kept part of the name. Each character here takes two
    // bytes, so an even length means that none was split.
    const size_t lead = cut.rfind('-');
    ASSERT_NE(lead, std::string::npos);
    EXPECT_EQ(lead % 2, 0u) << "cut between characters";
    EXPECT_EQ(cut.compare(0, lead, accented, 0, lead), 0);
    std::string cleanup = std::string("rm -rf ") + root;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

TEST_F(PathsTest, EnvironmentExecutableAndTempFolder) {
    setenv("KILN_TEST_VALUE", "h\xc3\xa9llo", 1);
    EXPECT_EQ(GetEnvironmentVariableUtf8("KILN_TEST_VALUE"), "h\xc3\xa9llo");
    unsetenv("KILN_TEST_VALUE");
    EXPECT_EQ(GetEnvironmentVariableUtf8("KILN_TEST_VALUE"), std::nullopt);
    EXPECT_NE(GetExecutablePath().find("test_platform"), std::string::npos);

    // SetUp has cleared the game name, so this also shows that a temp folder is available without
    // one.
    const std::string temp = GetTempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(GetTempDirectory(), temp) << "made once";
    struct stat st {};
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Puts a file in the folder, because removing a folder that still has contents takes more than
    // a plain rmdir.
    FILE* f = fopen((temp + "scratch.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    Paths_RemoveTempDirectory();
    EXPECT_NE(stat(temp.c_str(), &st), 0) << "removed with its contents";
}

} // namespace

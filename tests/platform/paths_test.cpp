#include "Platform/Paths.h"
#include "log_capture.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
        for (auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        Paths_ResetForGameChange();
    }
    void Save(const char* name) { m_saved.emplace_back(name, GetEnvironmentVariableUtf8(name)); }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(PathsTest, GameDirectory) {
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
        Paths_SetGameName(c.name);
        LogCapture log;
        EXPECT_EQ(GetSavePrefix(), c.save);
        EXPECT_EQ(GetCachePrefix(), c.cached);
        setenv("XDG_DATA_HOME", "/elsewhere", 1);
        EXPECT_EQ(GetSavePrefix(), c.save) << "computed once";
        const std::vector<std::string> lines = log.Take();
        if (*c.save) {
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

TEST_F(PathsTest, EnvironmentExecutableAndTempFolder) {
    setenv("KILN_TEST_VALUE", "h\xc3\xa9llo", 1);
    EXPECT_EQ(GetEnvironmentVariableUtf8("KILN_TEST_VALUE"), "h\xc3\xa9llo");
    unsetenv("KILN_TEST_VALUE");
    EXPECT_EQ(GetEnvironmentVariableUtf8("KILN_TEST_VALUE"), std::nullopt);
    EXPECT_NE(GetExecutablePath().find("test_platform"), std::string::npos);

    const std::string temp = GetTempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(GetTempDirectory(), temp) << "made once";
    struct stat st {};
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    FILE* f = fopen((temp + "scratch.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    Paths_RemoveTempDirectory();
    EXPECT_NE(stat(temp.c_str(), &st), 0) << "removed with its contents";
}

} // namespace

// The example game of tools/README.md, taken from the text as it stands, built by the builder's
// front end and run by the real runner.
#include <gtest/gtest.h>
#include "game_support.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include <regex>
#include <sstream>

namespace game_test {
namespace game_readme_example_test {

// Each stage feeds the next: the README's code blocks become files in a temporary folder, zpbuild
// turns them into data.win and a header, and the runner plays that data.win. The ASSERTs stop the
// test where a later stage would have nothing to work on.
TEST(ReadmeExample, BuildsAndRunsAsWritten) {
    std::ifstream in(KILN_SOURCE_DIR "/tools/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    Folder root;
    // Group 1 is the path below example/, group 2 the block's body. [\s\S] also matches newlines,
    // which a dot does not, and the lazy *? stops at the first closing fence instead of running on
    // into later blocks.
    const std::regex block("File `example/([^`]+)`:\\n\\n```[a-z]*\\n([\\s\\S]*?)```");
    int files = 0;
    for (std::sregex_iterator it(readme.begin(), readme.end(), block), end; it != end; ++it, ++files)
        root.Write("example/" + (*it)[1].str(), (*it)[2].str());
    // An unreadable README gives empty text and no matches, so it fails here with 0.
    ASSERT_EQ(files, 3) << "the example's files in tools/README.md";
    const std::string folder = (root.path / "example").string(), data = folder + "/data.win";
    test_support::ProcessResult built =
        test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild",
                                 {folder, "-o", data, "--generated", KILN_BINARY_DIR "/game/generated",
                                  "--header", folder + "/Example_Assets.h"});
    ASSERT_EQ(built.code, 0) << built.out;
    std::ifstream header(folder + "/Example_Assets.h");
    std::stringstream h;
    h << header.rdbuf();
    EXPECT_NE(h.str().find("inline constexpr int32_t oHello = 0;"), std::string::npos) << h.str();
    // The frame limit makes the runner end by itself, and the dummy drivers spare it a display and
    // sound device.
    test_support::ProcessResult run = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", data},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=5"});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("hello from the example"), std::string::npos) << run.out;
}

} // namespace game_readme_example_test
} // namespace game_test

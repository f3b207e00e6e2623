// The builder's game-folder input for pictures and shaders: "textures" and "shaders" in game.json
// with PNG and GLSL files of the folder become TPAG, TGIN, TXTR, EMBI and SHDR chunks; bad keys and
// files outside the folder are refused with a message.
#include "builder/GameData.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the path from a game folder to the built data file. The fixture makes a new temporary
// folder with a red PNG and a shader pair before each test; JSON text is then parsed with that
// folder as the base for its file names. One test follows good input through to the chunks of the
// finished file, and others check that bad input fails with a telling message. The rules for
// merging uniforms are mostly tested by handing shader sources straight to the stage builder,
// which needs no files.
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void WriteText(const std::string& path, const std::string& text) {
    Write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Chunk tag -> the count word at the start of its payload (after a version word for TGIN and EMBI).
std::vector<std::pair<std::string, uint32_t>> Chunks(const std::vector<uint8_t>& file) {
    std::vector<std::pair<std::string, uint32_t>> out;
    // The first 8 bytes are the header of the outer chunk that wraps the file, so the walk starts
    // behind them. Each step needs a full 8-byte header, a tag and a length, to be left.
    for (size_t at = 8; at + 8 <= file.size();) {
        uint32_t length;
        memcpy(&length, &file[at + 4], 4);
        std::string tag(reinterpret_cast<const char*>(&file[at]), 4);
        uint32_t count = 0;
        // For TGIN and EMBI the count sits 4 bytes into the payload, at file offset at + 12; for
        // the others it is at at + 8.
        size_t word = tag == "TGIN" || tag == "EMBI" ? 4 : 0;
        // A payload too short to hold the count word is listed with count 0 instead of being read
        // past its end.
        if (length >= word + 4) memcpy(&count, &file[at + 8 + word], 4);
        out.push_back({tag, count});
        // The length covers the payload alone, so the 8 header bytes are added to reach the next
        // tag.
        at += 8 + length;
    }
    return out;
}

class BuilderJson : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal. The result points into it and is copied into folder before the array
        // goes away.
        char dir[] = "/tmp/kiln_json_XXXXXX";
        folder = mkdtemp(dir);
        kiln::Image red;
        red.width = red.height = 4;
        // 4 x 4 pixels of 4 bytes make 64. The loop then raises only bytes 0 and 3 of each pixel,
        // giving opaque red.
        red.rgba.assign(64, 0);
        for (int i = 0; i < 16; ++i)
            red.rgba[i * 4] = red.rgba[i * 4 + 3] = 255;
        Write(folder + "/red.png", kiln::EncodePNG(red));
        WriteText(folder + "/tint.vsh",
                  "#version 330 core\nuniform mat4 kw_Matrices[5];\nin vec3 in_Position;\n"
                  "void main() { gl_Position = kw_Matrices[4] * vec4(in_Position, 1.0); }\n");
        WriteText(folder + "/tint.fsh",
                  "#version 330 core\nuniform vec4 u_tint;\nout vec4 c;\nvoid main() { c = "
                  "u_tint; }\n");
    }
    bool Parse(const std::string& json, kiln::GameDescription& g, std::string& error) {
        return kiln::ParseGameDescription(json, folder, g, error);
    }
    std::string folder;
};

TEST_F(BuilderJson, TexturesAndShadersBecomeTheirChunks) {
    // Page 0 is packed from images while page 1 is external and carries no pixels. The same 4 x 4
    // picture is placed twice on page 0, once at full size and once halved, and the two groups
    // split the pages between them.
    const std::string json = R"({
      "textures": {
        "pages": [{"width": 16, "height": 16, "format": "qoif-bz2", "scalable": true},
                  {"width": 8, "height": 8, "external": true, "file_number": 0}],
        "entries": [{"page": 0, "image": "red.png", "x": 2, "y": 2},
                    {"page": 0, "image": "red.png", "x": 8, "y": 8, "half": true}],
        "groups": [{"name": "__ZP__default", "pages": [0]},
                   {"name": "extra", "directory": "pages", "extension": ".png", "load_type": 1, "pages": [1]}],
        "embedded": [{"name": "fallbacktexture", "entry": 0}]
      },
      "shaders": [{"name": "tint", "vertex": "tint.vsh", "fragment": "tint.fsh"}]
    })";
    kiln::GameDescription g;
    std::string error;
    ASSERT_TRUE(Parse(json, g, error)) << error;
    ASSERT_EQ(g.graphics.pages.size(), 2u);
    // Only "scalable" is set on this page, and it shows up as bit 0 of the flags.
    EXPECT_EQ(g.graphics.pages[0].flags, 1u);
    EXPECT_EQ(memcmp(g.graphics.pages[0].data.data(), "2zoq", 4), 0);
    EXPECT_TRUE(g.graphics.pages[1].data.empty());
    ASSERT_EQ(g.graphics.entries.size(), 2u);
    // The halved entry takes 4 / 2 = 2 pixels on the page but keeps 4 as its drawn width, so the
    // size in the game does not change with the packing.
    EXPECT_EQ(g.graphics.entries[1].w, 2) << "half size on the page";
    EXPECT_EQ(g.graphics.entries[1].cropWidth, 4) << "full size when drawn";
    std::vector<uint8_t> file = kiln::BuildDataFile(g);
    auto chunks = Chunks(file);
    // A missing chunk gives -1, which differs from a chunk that is present with a count of 0. The
    // signed 64-bit result holds both -1 and any 32-bit count.
    auto count = [&](const char* tag) -> int64_t {
        for (const auto& [t, n] : chunks)
            if (t == tag) return n;
        return -1;
    };
    EXPECT_EQ(count("TPAG"), 2);
    EXPECT_EQ(count("TGIN"), 2);
    EXPECT_EQ(count("TXTR"), 2);
    EXPECT_EQ(count("EMBI"), 1);
    EXPECT_EQ(count("SHDR"), 1);
    // The graphics chunks come in the order the runner's texture reader needs.
    std::vector<std::string> order;
    for (const auto& [t, n] : chunks)
        if (t == "TPAG" || t == "TGIN" || t == "TXTR") order.push_back(t);
    // Comparing whole lists also proves that each of the three chunks occurs exactly once.
    EXPECT_EQ(order, (std::vector<std::string>{"TPAG", "TGIN", "TXTR"}));
}

TEST_F(BuilderJson, BadInputIsRefusedWithAMessage) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Each case breaks one rule and names a part of the message it must give. For "does not fit",
    // the 4-pixel image at x 2 would end at 2 + 4 = 6 on a page 4 wide; for "page out of range",
    // page 3 is asked for when only page 0 exists. In the last case the fragment file exists, so
    // the vertex file alone causes the failure.
    const Case cases[] = {
        {R"({"textures": {"pages": [{"file": "../red.png"}]}})", "stay inside"},
        {R"({"textures": {"pages": [{"width": 4, "height": 4, "format": "bmp"}]}})", "format is"},
        {R"({"textures": {"pages": [{"width": 4, "height": 4}], "entries": [{"page": 3, "image": "red.png"}]}})",
         "page out of range"},
        {R"({"textures": {"pages": [{"width": 4, "height": 4}], "entries": [{"page": 0, "image": "red.png", "x": 2}]}})",
         "does not fit"},
        {R"({"textures": {"pages": [{"width": 99999, "height": 4}]}})", "out of range"},
        {R"({"shaders": [{"name": "s", "vertex": "missing.vsh", "fragment": "tint.fsh"}]})",
         "cannot be read"},
    };
    for (const Case& c : cases) {
        // A fresh description and message for each case keep one refusal from hiding or helping
        // the next.
        kiln::GameDescription g;
        std::string error;
        EXPECT_FALSE(Parse(c.json, g, error)) << c.json;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // A shader uniform declared differently in the two stages cannot share one block.
    kiln::ShaderAsset clash{"clash",
                            3,
                            "#version 330 core\nuniform vec4 u;\nvoid main() {}\n",
                            "#version 330 core\nuniform vec3 u;\nvoid main() {}\n",
                            "",
                            ""};
    kiln::ShaderStages stages;
    std::string error;
    EXPECT_FALSE(kiln::BuildShaderStages(clash, stages, error));
    EXPECT_NE(error.find("declared differently"), std::string::npos) << error;
}

// Declarations that share a line are each taken: every uniform into the shared block, every vertex
// input into the attribute list. Before, only a line's first one was, and a shader so written drew
// nothing (its colour and coordinates unbound) and named its uniform -1.
TEST_F(BuilderJson, ShaderDeclarationsSharingALineAreEachTaken) {
    kiln::ShaderAsset sh{
        "oneline",
        3,
        "#version 330 core\nin vec3 in_Position; in vec4 in_Colour; in vec2 in_TextureCoord;\n"
        "uniform mat4 kw_Matrices[5]; uniform float u_a;\n"
        "void main() { gl_Position = kw_Matrices[4] * vec4(in_Position, u_a); }\n",
        "#version 330 core\nuniform sampler2D kw_BaseTexture; uniform float u_time; "
        "// uniform float not_declared;\nout vec4 o;\n"
        "void main() { o = texture(kw_BaseTexture, vec2(u_time)); }\n",
        "",
        ""};
    kiln::ShaderStages stages;
    std::string error;
    ASSERT_TRUE(kiln::BuildShaderStages(sh, stages, error)) << error;
    // The names are listed in the order in which the vertex stage declares them.
    EXPECT_EQ(stages.attributes, (std::vector<std::string>{"in_Position", "in_Colour", "in_TextureCoord"}));
    const std::string pixel(stages.pixel.begin(), stages.pixel.end());
    // kw_Matrices and u_a are declared by the vertex stage alone, yet they must appear in the
    // pixel text too, because both stages carry the same block. The indent and the newline in the
    // search match a block member on a line of its own.
    for (const char* member : {"mat4 kw_Matrices[5];", "float u_a;", "float u_time;"})
        EXPECT_NE(pixel.find(std::string("    ") + member + "\n"), std::string::npos) << member << "\n"
                                                                                      << pixel;
    EXPECT_EQ(pixel.find("uniform float u_time"), std::string::npos) << "no loose uniform is left:\n"
                                                                     << pixel;
    EXPECT_EQ(pixel.find("    float not_declared;"), std::string::npos) << "a comment stays a comment";
}

// A uniform of a form the block cannot take would stay where nothing sets it: it is refused,
// naming the stage and the declaration.
TEST_F(BuilderJson, UniformsTheBlockCannotTakeAreRefused) {
    // The forms are a list of names, an initial value, a precision qualifier, a named block and a
    // list of samplers. Each follows another declaration on its line, so it also has to be found
    // in mid-line.
    for (const char* decl : {"uniform float a, b;", "uniform vec4 c = vec4(1.0);", "uniform highp float h;",
                             "uniform Blk { float q; } blk;", "uniform sampler2D s1, s2;"}) {
        kiln::ShaderAsset sh{"s",
                             3,
                             "#version 330 core\nvoid main() {}\n",
                             std::string("#version 330 core\nout vec4 o; ") + decl + "\nvoid main() {}\n",
                             "",
                             ""};
        kiln::ShaderStages stages;
        std::string error;
        EXPECT_FALSE(kiln::BuildShaderStages(sh, stages, error)) << decl;
        // rfind with position 0 matches only at the start, so the message must open with the stage
        // and the quoted declaration.
        EXPECT_EQ(error.rfind("fragment: \"uniform", 0), 0u) << error;
        EXPECT_NE(error.find("declare each uniform on its own"), std::string::npos) << error;
    }
    // Through a game folder the refusal names the shader's entry.
    WriteText(folder + "/list.fsh", "#version 330 core\nuniform float a, b;\nout vec4 o;\nvoid main() {}\n");
    kiln::GameDescription g;
    std::string error;
    EXPECT_FALSE(
        Parse(R"({"shaders": [{"name": "s", "vertex": "tint.vsh", "fragment": "list.fsh"}]})", g, error));
    // The parser puts the entry's index and name in front of the same stage message, so an author
    // can find the shader in game.json.
    EXPECT_NE(error.find("shaders[0] s: fragment: \"uniform float a, b;\""), std::string::npos) << error;
}

} // namespace

// Extension packages, native binding and calls, against the fixture library built beside the tests.
#include <cmath>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "extension/extension_support.h"

namespace extension_extension_test {
using namespace ext_test;
using kiln::ExtensionFileDesc;
using kiln::ExtensionFunctionDesc;
using kiln::ExtensionOptionDesc;
using kiln::ExtensionPackageDesc;

class Extensions : public GameFolder {};

ExtensionFunctionDesc Fn(const char* name, uint32_t id, uint32_t result = 0,
                         std::vector<uint32_t> args = {}) {
    ExtensionFunctionDesc f;
    f.name = name;
    f.id = id;
    f.resultType = result;
    f.argTypes = std::move(args);
    return f;
}

TEST_F(Extensions, ChunkWrittenByTheBuilderReadsBack) {
    ExtensionPackageDesc a;
    a.label = "labelA";
    a.name = "PackA";
    a.version = "1.2.3";
    ExtensionFileDesc script;
    script.fileName = "helpers.kwl";
    script.functions = {Fn("shared", 7), Fn("negative_first", static_cast<uint32_t>(-5))};
    ExtensionFileDesc lib;
    lib.fileName = "libfixture.so";
    lib.initName = "start";
    lib.functions = {Fn("wide", 9, 1, std::vector<uint32_t>(20, 1))};
    a.files = {script, lib};
    a.options = {{"flag", "True", 0}, {"lower", "true", 0}, {"spaced", "True ", 0},
                 {"ratio", "0.1", 1}, {"title", "Worm", 2}, {"odd", "x", 7}};
    ExtensionPackageDesc b;
    b.name = "PackB";
    b.files = {script};
    b.files[0].functions = {Fn("shared", 11), Fn("negative_first", 12)};
    BuildExtensions({a, b}).Load();

    ASSERT_EQ(g_ExtensionPackages.size(), 2u);
    const CExtensionPackage* p = g_ExtensionPackages[0];
    EXPECT_EQ(p->label, "labelA");
    EXPECT_EQ(p->version, "1.2.3");
    ASSERT_EQ(p->files.size(), 2u);
    EXPECT_EQ(p->files[1]->initName, "start");
    const CExtensionFunction* wide = p->files[1]->functions[0];
    EXPECT_EQ(wide->argCount, 20); // the count as given; only 16 types are kept
    EXPECT_EQ(wide->ArgType(15), 1);
    EXPECT_EQ(wide->ArgType(16), 2);
    EXPECT_EQ(wide->resultType, 1);

    // The first package's function wins; a negative id gives way to a later package's.
    EXPECT_EQ(Extension_FindFunction("shared"), 7);
    EXPECT_EQ(Extension_FindFunction("negative_first"), 12);
    EXPECT_LT(Extension_FindFunction("absent"), 0);
    EXPECT_EQ(Extension_FindPackage("PackB"), 1);
    EXPECT_EQ(Extension_FindPackage("labelA"), -1); // the label is not the name

    struct OptionCase {
        const char* name;
        uint32_t kind;
        double number;
        const char* text;
    } cases[] = {
        {"flag", KIND_BOOL, 1, nullptr},         {"lower", KIND_BOOL, 0, nullptr},
        {"spaced", KIND_BOOL, 0, nullptr},       {"ratio", KIND_NUMBER, static_cast<double>(0.1f), nullptr},
        {"title", KIND_STRING, 0, "Worm"},       {"odd", KIND_UNDEFINED, 0, nullptr},
        {"missing", KIND_UNDEFINED, 0, nullptr},
    };
    for (const OptionCase& c : cases) {
        RValue v = Undefined();
        Extension_GetOptionValue(0, c.name, &v);
        EXPECT_EQ(v.Kind(), c.kind) << c.name;
        if (c.kind == KIND_BOOL || c.kind == KIND_NUMBER) {
            EXPECT_EQ(ValueToRealFast(&v), c.number) << c.name;
        }
        if (c.text) {
            EXPECT_EQ(TextOf(v), c.text);
        }
        FreeValue(&v);
    }
    RValue v = Undefined();
    Extension_GetOptionValue(5, "flag", &v); // no such package
    EXPECT_EQ(v.Kind(), KIND_UNDEFINED);
    Extension_GetOptionCount(0, &v);
    EXPECT_EQ(v.val, 6);
}

// Damaged chunks: counts larger than the data, offsets past the end, an empty package slot.
TEST_F(Extensions, DamagedChunksAreReadOnlyAsFarAsTheyAreSound) {
    ExtensionPackageDesc a;
    a.name = "PackA";
    ExtensionFileDesc f;
    f.fileName = "helpers.kwl";
    f.functions = {Fn("one", 1)};
    a.files = {f};
    BuiltChunk good = BuildExtensions({a, a});
    ASSERT_GT(good.length, 0u);

    BuiltChunk empty = good;
    memset(&empty.image[empty.payload + 4], 0, 4); // package 0's offset: an empty slot
    empty.Load();
    ASSERT_EQ(g_ExtensionPackages.size(), 2u);
    EXPECT_EQ(g_ExtensionPackages[0], nullptr);
    EXPECT_EQ(Extension_FindPackage("PackA"), 1);
    EXPECT_EQ(Extension_FindFunction("one"), 1);

    for (uint32_t count : {0xFFFFFFFFu, 0x40000000u}) {
        BuiltChunk bad = good;
        memcpy(&bad.image[bad.payload], &count, 4);
        bad.Load();
        EXPECT_TRUE(g_ExtensionPackages.empty()) << count;
    }
    // One package more than listed: the next word is read as a package offset, within the image.
    BuiltChunk extra = good;
    const uint32_t three = 3;
    memcpy(&extra.image[extra.payload], &three, 4);
    extra.Load();
    EXPECT_LE(g_ExtensionPackages.size(), 3u);
    // A function count past the end of the image leaves the file without functions.
    const uint32_t packageAt = [&] {
        uint32_t at;
        memcpy(&at, &good.image[good.payload + 4], 4);
        return at;
    }();
    uint32_t fileList, fileAt;
    memcpy(&fileList, &good.image[packageAt + 16], 4);
    memcpy(&fileAt, &good.image[fileList + 4], 4);
    BuiltChunk huge = good;
    const uint32_t many = 0x7FFFFFFF;
    memcpy(&huge.image[fileAt + 16], &many, 4);
    huge.Load();
    ASSERT_NE(g_ExtensionPackages[0], nullptr);
    EXPECT_TRUE(g_ExtensionPackages[0]->files[0]->functions.empty());
}

// Every call shape: results of both kinds, each argument a number or a text up to 4, numbers only
// up to 16.
TEST_F(Extensions, EveryCallShapeReachesTheLibrary) {
    for (int32_t n = 0; n <= 16; ++n) {
        const unsigned masks = n <= 4 ? 1u << n : 1u;
        for (unsigned mask = 0; mask < masks; ++mask) {
            int32_t kinds[16] = {};
            std::vector<RValue> args;
            double expectNumber = n == 0 ? 42.0 : 0.0;
            std::string expectText;
            for (int32_t i = 0; i < n; ++i) {
                kinds[i] = (mask >> i) & 1u;
                if (!expectText.empty()) expectText += ",";
                if (kinds[i]) {
                    const std::string t(1, static_cast<char>('a' + i));
                    args.push_back(Text(t.c_str()));
                    expectNumber += (i + 1) * static_cast<double>('a' + i);
                    expectText += "'" + t + "'";
                } else {
                    args.push_back(Number(i + 0.5));
                    expectNumber += (i + 1) * (i + 0.5);
                    char num[32];
                    snprintf(num, sizeof num, "%g", i + 0.5);
                    expectText += num;
                }
            }
            for (int result = 0; result <= 1; ++result) {
                char name[64];
                if (n <= 4)
                    snprintf(name, sizeof name, "shape_%c_%d_%u", result ? 's' : 'd', n, mask);
                else
                    snprintf(name, sizeof name, "numbers_%c_%d", result ? 's' : 'd', n);
                const int32_t index = External_Define("libfixture.so", name, 0, n, kinds, result);
                ASSERT_GE(index, 0) << name << "\n" << Captured();
                RValue r = Undefined();
                CallDllFunction(nullptr, nullptr, index, n, args.data(), &r);
                if (result)
                    EXPECT_EQ(TextOf(r), expectText) << name;
                else
                    EXPECT_DOUBLE_EQ(r.val, expectNumber) << name;
                FreeValue(&r);
            }
            for (RValue& a : args)
                FreeValue(&a);
        }
    }
}

TEST_F(Extensions, CallsThatCannotBeMadeReturnZero) {
    int32_t kinds[16] = {};
    const int32_t two = External_Define("libfixture.so", "shape_d_2_0", 0, 2, kinds, 0);
    ASSERT_GE(two, 0);
    RValue one[1] = {Number(1)};
    RValue r = Text("old");
    CallDllFunction(nullptr, nullptr, two, 1, one, &r); // wrong argument count
    EXPECT_EQ(r.Kind(), KIND_NUMBER);
    EXPECT_EQ(r.val, 0);
    for (int32_t bad : {-1, 100000})
        CallDllFunction(nullptr, nullptr, bad, 0, nullptr, &r);
    EXPECT_EQ(r.val, 0);
    const int32_t nullText = External_Define("libfixture.so", "null_text", 0, 0, kinds, 1);
    CallDllFunction(nullptr, nullptr, nullText, 0, nullptr, &r);
    EXPECT_EQ(TextOf(r), "");
    FreeValue(&r);
}

// Libraries load only from the game folder; refusals and failures say why on the console.
TEST_F(Extensions, RefusalsAndFailuresExplainThemselves) {
    // A library outside the game folder, reached by an absolute name or through a link.
    const std::string outside = folder + "_outside.so";
    CopyFile(KILN_EXTENSION_FIXTURE, outside);
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/liblinked.so").c_str()), 0);
    mkdir((folder + "/sub").c_str(), 0755);
    struct Case {
        std::string name;
        const char* message;
    } cases[] = {
        {outside, "Refusing to load native library"},
        {"../" + folder.substr(folder.rfind('/') + 1) + "/libfixture.so", "names with \"..\" are not loaded"},
        {"sub/../libfixture.so", "names with \"..\" are not loaded"},
        {"liblinked.so", "failed"},
        {"libabsent.so", "File doesn't exist."},
    };
    int32_t kinds[16] = {};
    for (const Case& c : cases) {
        Captured().clear();
        EXPECT_EQ(External_Define(c.name.c_str(), "counter", 0, 0, kinds, 0), -1) << c.name;
        EXPECT_NE(Captured().find(c.message), std::string::npos) << c.name << "\n" << Captured();
    }
    unlink(outside.c_str());

    Captured().clear();
    kinds[1] = 1;
    EXPECT_EQ(External_Define("libfixture.so", "no_such_symbol", 0, 2, kinds, 0), -1);
    EXPECT_NE(Captured().find("Could not find function \"no_such_symbol\" in \"" + folder +
                              "/libfixture.so\" with argument types [0, 1]."),
              std::string::npos)
        << Captured();
    // A missing library named after a failed look-up: the reason given is the library's own, not
    // the look-up's left over.
    Captured().clear();
    EXPECT_EQ(External_Define("libabsent.so", "counter", 0, 0, kinds, 0), -1);
    EXPECT_NE(Captured().find("File doesn't exist."), std::string::npos) << Captured();
    EXPECT_EQ(Captured().find("no_such_symbol"), std::string::npos) << Captured();
    EXPECT_EQ(Captured().find("undefined symbol"), std::string::npos) << Captured();
    Captured().clear();
    EXPECT_EQ(External_Define("libfixture.so", "numbers_d_5", 0, 5, kinds, 0), -1);
    EXPECT_NE(Captured().find("has more than 4 parameters and they are not all numbers"), std::string::npos);
    EXPECT_EQ(External_Define("libfixture.so", "numbers_d_16", 0, 17, kinds, 0), -1);
    EXPECT_NE(Captured().find("has too many parameters (limit 16) - has 17"), std::string::npos);

    // Names the library only reaches through its dependencies (the C library): the loader finds
    // them through the library's handle, and the binding refuses them.
    for (const char* name : {"system", "snprintf", "getenv"}) {
        Captured().clear();
        kinds[0] = 1;
        EXPECT_EQ(External_Define("libfixture.so", name, 0, 1, kinds, 0), -1) << name;
        EXPECT_NE(Captured().find(std::string("Refusing to bind function \"") + name + "\": \"" + folder +
                                  "/libfixture.so\" does not define it (\""),
                  std::string::npos)
            << name << "\n"
            << Captured();
    }
    Captured().clear();
    kinds[0] = 0;
    EXPECT_GE(External_Define("libfixture.so", "counter", 0, 0, kinds, 0), 0)
        << "its own functions still bind";
}

// A freed library's functions return 0; defining them again loads the library afresh.
TEST_F(Extensions, RebindingAfterFreeLoadsTheLibraryAfresh) {
    int32_t kinds[16] = {};
    const int32_t index = External_Define("libfixture.so", "counter", 0, 0, kinds, 0);
    RValue r = Undefined();
    CallDllFunction(nullptr, nullptr, index, 0, nullptr, &r);
    CallDllFunction(nullptr, nullptr, index, 0, nullptr, &r);
    EXPECT_EQ(r.val, 2);
    External_Free("libfixture.so");
    CallDllFunction(nullptr, nullptr, index, 0, nullptr, &r);
    EXPECT_EQ(r.val, 0);
    EXPECT_EQ(External_Define("libfixture.so", "counter", 0, 0, kinds, 0), index); // the same record
    CallDllFunction(nullptr, nullptr, index, 0, nullptr, &r);
    EXPECT_EQ(r.val, 1);
}

double CallCounter(int32_t index) {
    RValue r = Undefined();
    CallDllFunction(nullptr, nullptr, index, 0, nullptr, &r);
    return r.val;
}

// A define of a function the library lacks keeps nothing loaded: freeing the library afterwards
// still unloads it, and its counter starts afresh.
TEST_F(Extensions, AFailedDefineKeepsNoLibraryLoaded) {
    int32_t kinds[16] = {};
    EXPECT_EQ(External_Define("libfixture.so", "no_such_symbol", 0, 0, kinds, 0), -1);
    const int32_t index = External_Define("libfixture.so", "counter", 0, 0, kinds, 0);
    ASSERT_GE(index, 0);
    CallCounter(index);
    EXPECT_EQ(CallCounter(index), 2);
    External_Free("libfixture.so");
    EXPECT_EQ(External_Define("libfixture.so", "counter", 0, 0, kinds, 0), index);
    EXPECT_EQ(CallCounter(index), 1) << "the library was unloaded";
}

// The same file bound under two names (here as the variant of "fixture.so"): freeing one name
// leaves the library loaded for the other, whose calls keep working; it is unloaded once no name
// binds it.
TEST_F(Extensions, FreeingOneNameKeepsTheLibraryForTheOther) {
    int32_t kinds[16] = {};
    const int32_t plain = External_Define("libfixture.so", "counter", 0, 0, kinds, 0);
    const int32_t variant = External_Define("fixture.so", "counter", 0, 0, kinds, 0);
    ASSERT_GE(plain, 0);
    ASSERT_GE(variant, 0) << Captured();
    EXPECT_NE(variant, plain);
    CallCounter(plain);
    EXPECT_EQ(CallCounter(variant), 2) << "one library under both names";
    External_Free("fixture.so");
    EXPECT_EQ(CallCounter(variant), 0);
    EXPECT_EQ(CallCounter(plain), 3) << "still loaded for the name that binds it";
    External_Free("libfixture.so");
    EXPECT_EQ(CallCounter(plain), 0);
    EXPECT_EQ(External_Define("fixture.so", "counter", 0, 0, kinds, 0), variant);
    EXPECT_EQ(CallCounter(variant), 1) << "unloaded once no name bound it";
}

// The package's library is loaded at chunk time: its initialise entry gets the interface table,
// its "RegisterCallbacks" runs once, and its functions answer in the extension index space.
TEST_F(Extensions, PackageLibraryIsInitialisedAndCalledByIndex) {
    ExtensionPackageDesc p;
    p.name = "Fixture";
    ExtensionFileDesc f;
    f.fileName = "libfixture.so";
    f.functions = {Fn("init_report", 0, 1),
                   Fn("callbacks_count", 1),
                   Fn("RegisterCallbacks", 2, 0, {0, 0, 0, 0}),
                   Fn("MyRegisterCallbacksHelper", 3),
                   Fn("helper_count", 4),
                   Fn("fixture_sum", 5, 0, {0, 1})};
    f.functions[5].externalName = "shape_d_2_2";
    p.files = {f};
    BuildExtensions({p}).Load();
    LoadExtensions();

    RValue r = Undefined();
    ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 0, 0, nullptr, &r));
    EXPECT_EQ(TextOf(r), "size=800 slot31=1 b64_short=0 b64_fits=1 b64=YWJj bundle_small=0 small='' "
                         "bundle_room=1 map_bad=0 length=3 undefined_length=-1 dup=1");
    EXPECT_NE(Captured().find("fixture initialised with 100 slots"), std::string::npos) << Captured();
    // Binding the registration again (a script's external_define) does not call it again.
    int32_t kinds[16] = {};
    External_Define("libfixture.so", "RegisterCallbacks", 0, 4, kinds, 0);
    External_Define("libfixture.so", "MyRegisterCallbacksHelper", 0, 0, kinds, 0);
    Extension_CallFunction(nullptr, nullptr, 1, 0, nullptr, &r);
    EXPECT_EQ(r.val, 1);
    Extension_CallFunction(nullptr, nullptr, 4, 0, nullptr, &r);
    EXPECT_EQ(r.val, 0);
    FreeValue(&r);

    // By name and index, as compiled code calls it (copies of the arguments).
    int32_t index = -1;
    ASSERT_TRUE(FindFunctionIndex("fixture_sum", &index));
    EXPECT_EQ(index, 500005);
    RValue a0 = Number(2), a1 = Text("A");
    RValue* args[] = {&a0, &a1};
    CallExtensionFunction(nullptr, nullptr, r, 2, index, args);
    EXPECT_EQ(r.val, 2 + 2 * 'A');
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 99, 0, nullptr, &r));
    FreeValue(&a1);
}

} // namespace extension_extension_test

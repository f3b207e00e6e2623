#include "Files/Code/Code_Struct.h"
#include "builtins_support.h"
#include <chrono>
#include <cmath>
#include <clocale>
#include <functional>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include "Files/Support/Support_Utf8.h"

namespace {

// Values made for one test and released with it.
struct Pool {
    std::vector<RValue> values;
    ~Pool() {
        for (RValue& v : values)
            FreeValue(&v);
    }
    RValue S(const char* t) { return Keep(Str(t)); }
    RValue A(std::initializer_list<RValue> items) { return Keep(Arr(items)); }
    RValue Keep(RValue v) {
        values.push_back(v);
        return v;
    }
};

// Calls a builtin with arguments made for the call, released after it.
RValue CallOnOwn(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, args);
    for (RValue& a : args)
        FreeValue(&a);
    return r;
}

struct TextCase {
    const char* name;
    std::vector<RValue> args;
    const char* want;
};

TEST(StringBuiltins, TextResults) {
    EnsureBuiltinWorld();
    Pool p;
    std::vector<TextCase> cases = {
        {"string_char_at", {p.S("h\xC3\xA9llo"), Num(2)}, "\xC3\xA9"},
        {"string_char_at", {p.S("abc"), Num(0)}, "a"},
        {"string_char_at", {p.S("abc"), Num(4)}, ""},
        {"string_char_at", {p.S("abc"), Num(9)}, ""},
        {"string_copy", {p.S("abcdef"), Num(2), Num(3)}, "bcd"},
        {"string_copy", {p.S("abc"), Num(5), Num(1)}, ""},
        {"string_copy", {p.S("abc"), Num(2), Num(-1)}, ""},
        {"string_copy", {p.S("h\xC3\xA9llo"), Num(2), Num(2)}, "\xC3\xA9l"},
        {"string_copy", {p.S("abc"), Num(2), Num(99)}, "bc"},
        {"string_delete", {p.S("abcdef"), Num(2), Num(2)}, "adef"},
        {"string_delete", {p.S("abcdef"), Num(-1), Num(1)}, "abcde"},
        {"string_delete", {p.S("abcdef"), Num(3), Num(-2)}, "adef"},
        {"string_delete", {p.S("abc"), Num(9), Num(1)}, "abc"},
        {"string_delete", {p.S("h\xC3\xA9llo"), Num(2), Num(1)}, "hllo"},
        {"string_insert", {p.S("XY"), p.S("abc"), Num(2)}, "aXYbc"},
        {"string_insert", {p.S("XY"), p.S("abc"), Num(0)}, "XYabc"},
        {"string_insert", {p.S("XY"), p.S("abc"), Num(99)}, "abcXY"},
        {"string_format", {Num(3.14159), Num(4), Num(2)}, "   3.14"},
        {"string_format", {p.S("x"), Num(3), Num(3)}, "x"},
        {"string_format", {Num(-2), Num(3), Num(0)}, " -2"},
        {"string_replace", {p.S("aaa"), p.S("a"), p.S("b")}, "baa"},
        {"string_replace_all", {p.S("aaa"), p.S("a"), p.S("bb")}, "bbbbbb"},
        {"string_replace_all", {p.S("abc"), p.S(""), p.S("x")}, "abc"},
        {"string_replace_all", {p.S("h\xC3\xA9llo \xC3\xA9"), p.S("\xC3\xA9"), p.S("e")}, "hello e"},
        {"string_replace_all", {p.S("aaaa"), p.S("aa"), p.S("b")}, "bb"},
        {"string_repeat", {p.S("ab"), Num(3)}, "ababab"},
        {"string_repeat", {p.S("abc"), Num(7)}, "abcabcabcabcabcabcabc"},
        {"string_repeat", {p.S("ab"), Num(0)}, ""},
        {"string_repeat", {p.S("ab"), Num(-1)}, ""},
        {"string_lower",
         {p.S("\xC3\x80"
              "B")},
         "\xC3\xA0"
         "b"},
        {"string_upper",
         {p.S("stra\xC3\x9F"
              "e")},
         "STRA\xC3\x9F"
         "E"},
        {"string_upper", {p.S("h\xC3\xA9llo \xF0\x9F\x98\x80")}, "H\xC3\x89LLO \xF0\x9F\x98\x80"},
        {"string_letters", {p.S("a1-\xC3\xA9")}, "a"},
        {"string_digits", {p.S("a1-\xC3\xA9")}, "1"},
        {"string_lettersdigits", {p.S("a1-\xC3\xA9Z9")}, "a1Z9"},
        {"string_hash_to_newline", {p.S("a#b\\#c\\d")}, "a\r\nb#c\\d"},
        {"string_trim", {p.S("  x  ")}, "x"},
        {"string_trim", {p.S(" \t\r\n ")}, ""},
        {"string_trim_start", {p.S(" \xC2\xA0x ")}, "x "},
        {"string_trim_end", {p.S(" x\xE3\x80\x80")}, " x"},
        {"string_trim", {p.S("--x--"), p.A({p.S("-")})}, "x"},
        {"string_trim_start", {p.S("abab-x"), p.A({p.S("ab")})}, "-x"},
        {"string_trim_end", {p.S("x-ab-"), p.A({p.S("-"), p.S("ab")})}, "x"},
        {"string_trim", {p.S("-x-"), p.A({p.S(""), p.S("-")})}, "x"}, // an empty text in the set is harmless
        {"string_trim", {p.S("aaa"), p.A({p.S("a")})}, ""},
        {"string_join", {p.S(", "), Num(1), p.S("a"), Num(2.5)}, "1, a, 2.50"},
        {"string_join", {p.S(",")}, ""},
        {"string_join_ext", {p.S(","), Nums({1, 2, 3}), Num(1)}, "2,3"},
        {"string_join_ext", {p.S(","), Nums({1, 2, 3}), Num(-1), Num(-2)}, "3,2"},
        {"string_join_ext", {p.S(","), Nums({}), Num(0)}, ""},
        {"string_concat", {p.S("a"), Num(1), p.S("b")}, "a1b"},
        {"string_concat_ext", {p.A({p.S("a"), p.S("b"), p.S("c")}), Num(1), Num(1)}, "b"},
        {"string_concat_ext", {p.A({p.S("a"), p.S("b")})}, "ab"},
        {"string", {p.S("{1}-{0}"), p.S("a"), p.S("b")}, "b-a"},
        {"string", {p.S("{0}{2}"), Num(1)}, "1{2}"},
        {"string", {Num(5)}, "5"},
        {"string", {Num(2.5)}, "2.50"},
        {"string", {p.S("{0}")}, "{0}"},
        {"string", {}, ""},
        {"string_ext", {p.S("{0}+{1}={2}"), Nums({1, 2, 3})}, "1+2=3"},
        {"chr", {Num(0x20AC)}, "\xE2\x82\xAC"},
        {"chr", {Num(0x41)}, "A"},
        {"chr", {Num(0x1F600)}, "\xF0\x9F\x98\x80"},
        {"chr", {Num(0)}, ""},
        {"ansi_char", {Num(321)}, "A"},
        {"ansi_char", {Num(0)}, ""},
        {"string_set_byte_at", {p.S("abc"), Num(2), Num(66)}, "aBc"},
        {"string_set_byte_at", {p.S("abc"), Num(2), Num(0)}, "a"},
    };
    ErrorCapture errors;
    for (const TextCase& c : cases) {
        RValue r = Call(c.name, c.args);
        EXPECT_EQ(TextOf(r), c.want) << c.name << " #" << (&c - cases.data());
        EXPECT_EQ(errors.Take(), "") << c.name;
        FreeValue(&r);
    }
    // Case mapping never touches the process-wide locale.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

struct NumberCase {
    const char* name;
    std::vector<RValue> args;
    double want;
};

// string_length, string_byte_length and a join's lengths of texts however made: a literal, a constant,
// a join, a text grown in place and the results of the builtins that build strings. ASCII, multi-byte
// (2, 3 and 4 bytes), empty, and long texts each side of a record's inline room; the characters and
// bytes are the text's, as a byte-by-byte count finds them.
TEST(StringBuiltins, LengthsOfTextsHoweverMade) {
    EnsureBuiltinWorld();
    auto chars = [](const std::string& t) {
        double n = 0;
        for (unsigned char b : t)
            n += (b & 0xC0) != 0x80;
        return n;
    };
    auto repeat = [](const std::string& piece, size_t n) {
        std::string t;
        while (t.size() < n)
            t += piece;
        return t;
    };
    const std::string texts[] = {"",
                                 "width=320px",
                                 "h\xC3\xA9llo w\xC3\xB6rld",
                                 repeat("\xE2\x82\xAC", 16),
                                 repeat("\xF0\x9F\x98\x80", 15),
                                 repeat("abc\xC3\xA9", 109),
                                 repeat("x", 110),
                                 repeat("x", 111),
                                 repeat("\xC3\xA9", 4000)};
    // Each maker answers a new string value holding the text.
    using Maker = std::function<RValue(const std::string&)>;
    const std::pair<const char*, Maker> makers[] = {
        {"literal", [](const std::string& t) { return Str(t.c_str()); }},
        {"constant",
         [](const std::string& t) {
             RValue v{};
             MakeConstStringValue(&v, t.c_str());
             return v;
         }},
        {"join",
         [](const std::string& t) {
             RValue a = Str(t.substr(0, t.size() / 3).c_str()), b = Str(t.substr(t.size() / 3).c_str()), v{};
             v.kind = KIND_STRING;
             v.pString = JoinStringRecords(a.pString, b.pString);
             FreeValue(&a);
             FreeValue(&b);
             return v;
         }},
        {"grown",
         [](const std::string& t) {
             const size_t cut = t.empty() ? 0 : 1;
             RValue a = Str(t.substr(0, cut).c_str()), b = Str(t.substr(cut).c_str());
             EXPECT_TRUE(AppendToOwnedStringRecord(a.pString, b.pString));
             FreeValue(&b);
             return a;
         }},
        {"string_copy",
         [](const std::string& t) {
             return CallOnOwn("string_copy", {Str(("<" + t).c_str()), Num(2), Num(1e6)});
         }},
        {"string", [](const std::string& t) { return CallOnOwn("string", {Str(t.c_str())}); }},
        {"string_insert",
         [](const std::string& t) {
             return CallOnOwn("string_insert", {Str(t.c_str()), Str(""), Num(1)});
         }},
        {"string_delete",
         [](const std::string& t) {
             return CallOnOwn("string_delete", {Str(("!" + t).c_str()), Num(1), Num(1)});
         }},
        {"string_replace_all",
         [](const std::string& t) {
             return CallOnOwn("string_replace_all", {Str(t.c_str()), Str("#"), Str("")});
         }},
        {"string_repeat",
         [](const std::string& t) {
             return CallOnOwn("string_repeat", {Str(t.c_str()), Num(1)});
         }},
        {"string_lower", [](const std::string& t) { return CallOnOwn("string_lower", {Str(t.c_str())}); }},
    };
    for (const std::string& text : texts) {
        for (const auto& [how, make] : makers) {
            RValue v = make(text);
            ASSERT_EQ(v.Kind(), (uint32_t)KIND_STRING) << how;
            ASSERT_EQ(TextOf(v), text) << how << " of " << text.size() << " bytes";
            RValue n = Call("string_length", {v}), bytes = Call("string_byte_length", {v});
            EXPECT_EQ(NumOf(n), chars(text)) << how << " of " << text.size() << " bytes";
            EXPECT_EQ(NumOf(bytes), (double)text.size()) << how;
            // Joined with itself and with a multi-byte text: the lengths add up.
            RValue tail = Str("\xC3\xA9!"), twice{}, more{};
            twice.kind = more.kind = KIND_STRING;
            twice.pString = JoinStringRecords(v.pString, v.pString);
            more.pString = JoinStringRecords(v.pString, tail.pString);
            RValue n2 = Call("string_length", {twice}), n3 = Call("string_length", {more});
            EXPECT_EQ(NumOf(n2), 2 * chars(text)) << how;
            EXPECT_EQ(NumOf(n3), chars(text) + 2) << how;
            for (RValue* r : {&v, &n, &bytes, &tail, &twice, &more, &n2, &n3})
                FreeValue(r);
        }
    }
}

TEST(StringBuiltins, NumberResults) {
    EnsureBuiltinWorld();
    Pool p;
    std::vector<NumberCase> cases = {
        {"string_length", {p.S("h\xC3\xA9llo")}, 5},
        {"string_length", {Num(12.5)}, 5}, // "12.50"
        {"string_byte_length", {p.S("h\xC3\xA9llo")}, 6},
        {"string_ord_at", {p.S("h\xC3\xA9llo"), Num(2)}, 233},
        {"string_ord_at", {p.S("abc"), Num(4)}, 0},
        {"string_ord_at", {p.S("abc"), Num(5)}, -1},
        {"string_byte_at", {p.S("abc"), Num(0)}, 97},
        {"string_byte_at", {p.S("abc"), Num(10)}, 99},
        {"string_byte_at", {p.S("\xC3\xA9"), Num(2)}, 0xA9},
        {"string_byte_at", {p.S(""), Num(1)}, 0}, // no byte: reads nothing before the text
        {"string_pos", {p.S(""), p.S("abc")}, 1},
        {"string_pos", {p.S("c"), p.S("abc")}, 3},
        {"string_pos", {p.S("abcd"), p.S("abc")}, 0},
        {"string_pos",
         {p.S("\xC3\xA9"), p.S("a\xC3\xA9"
                               "b")},
         2},
        {"string_pos",
         {p.S("b"), p.S("\xC3\xA9"
                        "b")},
         2},
        {"string_pos_ext", {p.S("a"), p.S("aXa"), Num(2)}, 3},
        {"string_pos_ext", {p.S("a"), p.S("abc"), Num(1)}, 1},
        {"string_pos_ext", {p.S("a"), p.S("abc"), Num(-1)}, 0},
        {"string_pos_ext", {p.S("a"), p.S("abc"), Num(50)}, 0},
        {"string_pos", {p.S("x"), p.S("\x80\x80x")}, 2}, // the stray bytes are one character
        {"string_pos_ext", {p.S("x"), p.S("\x80\x80xx"), Num(3)}, 3},
        {"string_last_pos", {p.S("a"), p.S("abca")}, 4},
        {"string_last_pos", {p.S("a"), p.S("")}, 0},
        {"string_last_pos", {p.S("\xC3\xA9"), p.S("\xC3\xA9x\xC3\xA9y")}, 3},
        {"string_last_pos_ext", {p.S("a"), p.S("abca"), Num(3)}, 1},
        {"string_last_pos_ext", {p.S("c"), p.S("abc"), Num(10)}, 3},
        {"string_last_pos_ext", {p.S("a"), p.S("abc"), Num(0)}, 0},
        {"string_last_pos_ext", {p.S("a"), p.S("abc"), Num(-2)}, 0},
        {"string_count", {p.S("aa"), p.S("aaaa")}, 3},
        {"string_count", {p.S(""), p.S("h\xC3\xA9llo")}, 5},
        {"string_count", {p.S("x"), p.S("abc")}, 0},
        {"ord", {p.S("\xE2\x82\xAC")}, 0x20AC},
        {"ord", {p.S("")}, 0},
        {"string_starts_with", {p.S("abc"), p.S("ab")}, 1},
        {"string_starts_with", {p.S("ab"), p.S("abc")}, 0},
        {"string_starts_with", {p.S("abc"), p.S("")}, 1},
        {"string_ends_with", {p.S("abc"), p.S("bc")}, 1},
        {"string_ends_with", {p.S("abc"), p.S("ab")}, 0},
    };
    ErrorCapture errors;
    for (const NumberCase& c : cases) {
        RValue r = Call(c.name, c.args);
        EXPECT_EQ(NumOf(r), c.want) << c.name << " #" << (&c - cases.data());
        EXPECT_EQ(errors.Take(), "") << c.name;
    }
}

TEST(StringBuiltins, Errors) {
    EnsureBuiltinWorld();
    Pool p;
    struct {
        const char* name;
        std::vector<RValue> args;
        const char* error;
        bool undefinedResult;
    } cases[] = {
        {"string_set_byte_at",
         {p.S("abc"), Num(4), Num(65)},
         "string_set_byte_at : index beyond end of string",
         false},
        {"string_set_byte_at",
         {p.S("abc"), Num(0), Num(65)},
         "string_set_byte_at : index beyond end of string",
         false},
        {"string_concat", {}, "string_concat :: needs at least 1 argument to operate on", true},
        {"string_ext", {Num(5), Nums({})}, "string_ext :: argument 0 is not a string", true},
        {"string_ext", {p.S("x"), Num(5)}, "string_ext :: argument 1 is not an array", true},
        {"string_trim",
         {p.S("x"), Nums({}), Num(1)},
         "string_trim :: function expects either 1 or 2 arguments",
         true},
        {"string_trim_start", {}, "string_trim_start:: function expects either 1 or 2 arguments", true},
        {"string_trim_end",
         {p.S("x"), Nums({1})},
         "string_trim_end :: argument1 should be an array of strings",
         true},
        {"string_trim",
         {p.S("x"), Nums({1})},
         "string_trim :: argument1 should be an array of strings",
         true},
        {"string_join_ext", {p.S(","), Num(5)}, "string_build_ext :: argument 1 is not an array", true},
        {"string_concat_ext", {Num(5)}, "string_build_ext :: argument 0 is not an array", true},
        // A result longer than a string holds (2^32 - 2 bytes) is refused before it is built.
        {"string_repeat",
         {p.S("ab"), Num(2147483647)},
         "Memory allocation failed: Attempting to allocate 4294967295 bytes\n",
         true},
    };
    ErrorCapture errors;
    for (auto& c : cases) {
        RValue r = Call(c.name, c.args);
        EXPECT_EQ(errors.Take(), c.error) << c.name;
        EXPECT_EQ(r.Kind() == KIND_UNDEFINED, c.undefinedResult) << c.name;
        if (!c.undefinedResult) {
            EXPECT_EQ(TextOf(r), "abc");
        }
        FreeValue(&r);
    }
    RValue r = Call("string_split_ext", {p.S("a-b"), Num(5)});
    EXPECT_EQ(errors.Take(), "string_split_ext :: argument 1 is not an array");
    EXPECT_EQ(Items(r), Texts{});
    FreeValue(&r);
}

TEST(StringBuiltins, Split) {
    EnsureBuiltinWorld();
    Pool p;
    struct {
        const char* name;
        std::vector<RValue> args;
        Texts want;
    } cases[] = {
        {"string_split", {p.S("a,,b"), p.S(",")}, {"a", "", "b"}},
        {"string_split", {p.S("a,,b"), p.S(","), Bool(1)}, {"a", "b"}},
        {"string_split", {p.S(",a,"), p.S(","), Bool(1)}, {"a"}},
        {"string_split", {p.S("a,b,c"), p.S(","), Bool(0), Num(1)}, {"a", "b,c"}},
        {"string_split", {p.S("a,b,c"), p.S(","), Bool(0), Num(0)}, {"a,b,c"}},
        {"string_split", {p.S("abc"), p.S("")}, {"abc"}},
        {"string_split", {p.S(""), p.S(",")}, {""}},
        {"string_split",
         {p.S("a\xC3\xA9"
              "b\xC3\xA9"),
          p.S("\xC3\xA9")},
         {"a", "b", ""}},
        {"string_split", {p.S("a<>b<>"), p.S("<>"), Bool(1)}, {"a", "b"}},
        {"string_split_ext", {p.S("a-b_c"), p.A({p.S("-"), p.S("_")})}, {"a", "b", "c"}},
        {"string_split_ext", {p.S("a--b"), p.A({p.S("--"), p.S("-")})}, {"a", "b"}},
        {"string_split_ext", {p.S("a--b"), p.A({p.S("-"), p.S("--")})}, {"a", "", "b"}},
        {"string_split_ext", {p.S("a-b"), p.A({p.S("")})}, {"a-b"}},
        {"string_split_ext", {p.S("a-b-c"), p.A({p.S("-")}), Bool(0), Num(1)}, {"a", "b-c"}},
        // A limit the count of splits never reaches: no limit.
        {"string_split", {p.S("a,b,c"), p.S(","), Bool(0), Num(NAN)}, {"a", "b", "c"}},
        {"string_split_ext", {p.S("a-b-c"), p.A({p.S("-")}), Bool(0), Num(NAN)}, {"a", "b", "c"}},
        {"string_split", {p.S("a,b,c"), p.S(","), Bool(0), Num(1.5)}, {"a", "b", "c"}},
    };
    for (auto& c : cases) {
        RValue r = Call(c.name, c.args);
        EXPECT_EQ(Items(r), c.want) << c.name << " #" << (&c - cases);
        FreeValue(&r);
    }
    // Nothing to split on: the array holds the argument itself, whatever its kind.
    RValue r = Call("string_split", {Num(12), p.S("")});
    ASSERT_EQ(r.pArray->length, 1);
    EXPECT_EQ(r.pArray->pItems[0].Kind(), (uint32_t)KIND_NUMBER);
    FreeValue(&r);
}

// The callback of string_foreach: records (character, position).
std::vector<std::pair<std::string, double>> g_visits;
void RecordVisit(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 2)
        g_visits.push_back({ValueStringText(&args[0]) ? ValueStringText(&args[0]) : "", args[1].val});
}

TEST(StringBuiltins, ForEach) {
    EnsureBuiltinWorld();
    Pool p;
    RValue fn = Kind(KIND_STRUCT);
    fn.pObj = NewNativeFunctionObject(RecordVisit, 2, false);
    using Visits = std::vector<std::pair<std::string, double>>;
    struct {
        std::vector<RValue> args;
        Visits want;
    } cases[] = {
        {{p.S("abc"), fn}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {{p.S("abc"), fn, Num(-1), Num(-2)}, {{"c", 3}, {"b", 2}}},
        {{p.S("h\xC3\xA9llo"), fn, Num(2), Num(2)}, {{"\xC3\xA9", 2}, {"l", 3}}},
        {{p.S("h\xC3\xA9llo"), fn, Num(3), Num(-5)}, {{"l", 3}, {"\xC3\xA9", 2}, {"h", 1}}},
        {{p.S("ab"), fn, Num(5), Num(-2)}, {{"", 3}, {"b", 2}}},
        {{p.S("abc"), fn, Num(9)}, {}},
        {{p.S("\x80\x80x"), fn, Num(-1), Num(-2)}, {{"x", 2}, {"\x80\x80", 1}}}, // a stray pair is one
        {{p.S("a\xF0"), fn}, {{"a", 1}, {"\xF0", 2}}},                           // cut at the NUL
    };
    for (auto& c : cases) {
        g_visits.clear();
        Call("string_foreach", c.args);
        EXPECT_EQ(g_visits, c.want) << "#" << (&c - cases);
    }
    ErrorCapture errors;
    Call("string_foreach", {p.S("abc"), Num(-7)});
    EXPECT_NE(errors.Take().find("is neither a method or a function"), std::string::npos);
}

TEST(StringBuiltins, LongFormatResults) {
    EnsureBuiltinWorld();
    RValue r = Call("string_format", {Num(1e300), Num(400), Num(2)});
    std::string t = TextOf(r);
    EXPECT_GE(t.size(), 400u);
    EXPECT_EQ(t.substr(t.size() - 3), ".00");
    EXPECT_EQ(t[0], ' ');
    FreeValue(&r);
}

// Malformed UTF-8 in every walking builtin: the walks stop on the NUL (the sanitizer build checks).
TEST(StringBuiltins, MalformedTextStaysInBounds) {
    EnsureBuiltinWorld();
    const char* texts[] = {"\xF0", "a\xE2\x82", "\xC3", "\x80\x80", "ab\xF7\xBF", "\xFF\xFE"};
    const char* names[] = {"string_length", "string_upper",           "string_lower", "string_letters",
                           "string_trim",   "string_hash_to_newline", "ord"};
    for (const char* t : texts) {
        Pool p;
        for (const char* n : names) {
            RValue r = Call(n, {p.S(t)});
            FreeValue(&r);
        }
        for (int pos = -2; pos < 6; ++pos) {
            for (const char* n : {"string_char_at", "string_ord_at", "string_byte_at"}) {
                RValue r = Call(n, {p.S(t), Num(pos)});
                FreeValue(&r);
            }
            RValue r = Call("string_copy", {p.S(t), Num(pos), Num(3)});
            FreeValue(&r);
            r = Call("string_delete", {p.S(t), Num(pos), Num(-2)});
            FreeValue(&r);
            r = Call("string_last_pos_ext", {p.S("\x80"), p.S(t), Num(pos)});
            FreeValue(&r);
        }
        RValue r = Call("string_replace_all", {p.S(t), p.S("\x82"), p.S("x")});
        FreeValue(&r);
        r = Call("string_split", {p.S(t), p.S("\x80")});
        FreeValue(&r);
        r = Call("string_count", {p.S("\xBF"), p.S(t)});
        FreeValue(&r);
    }
    // A search text that begins inside another character never matches there.
    Pool p;
    EXPECT_EQ(NumOf(Call("string_pos", {p.S("\xA9"), p.S("\xC3\xA9")})), 0);
    RValue r = Call("string_replace_all", {p.S("\xC3\xA9\xA9"), p.S("\xA9"), p.S("x")});
    EXPECT_EQ(TextOf(r), "\xC3\xA9x"); // only the stray byte that stands as a character of its own
    FreeValue(&r);
}

// Case mapping rewrites only the characters whose case it changes: the bytes of every other character,
// well-formed or not (a Latin-1 byte, an overlong or cut sequence, a surrogate, a stray continuation
// byte, a five-byte form), come through as they were, and nothing after them is lost.
TEST(StringBuiltins, CaseMappingKeepsTheBytesOfCharactersItLeaves) {
    EnsureBuiltinWorld();
    struct {
        const char* name;
        std::string text, want;
    } cases[] = {
        {"string_upper", "caf\xE9", "CAF\xE9"},
        {"string_upper", "caf\xE9s", "CAF\xE9s"}, // the lead byte takes the "s" as its own
        {"string_lower",
         "\xC0\xAF"
         "AB",
         "\xC0\xAF"
         "ab"},
        {"string_upper",
         "\x80"
         "ab",
         "\x80"
         "aB"}, // the stray byte's sequence takes the "a" with it
        {"string_lower",
         "\x80\x80"
         "X",
         "\x80\x80"
         "x"},
        {"string_upper",
         "\xED\xA0\x80"
         "z",
         "\xED\xA0\x80"
         "Z"},
        {"string_lower",
         "\xF8\x88\x80\x80\x80"
         "Q",
         "\xF8\x88\x80\x80\x80"
         "q"},
        {"string_upper", "x\xF0\x9F", "X\xF0\x9F"},
        {"string_upper", "\xC1\xA1", "A"}, // an overlong "a" that does change case is written anew
    };
    for (const auto& c : cases) {
        RValue r = CallOnOwn(c.name, {Str(c.text.c_str())});
        EXPECT_EQ(TextOf(r), c.want) << c.name << " #" << (&c - cases);
        FreeValue(&r);
    }
}

// The position searches against a plain model: the table of character starts (stepping by each lead
// byte's length, cut at the NUL, as every walk of a text steps), tried from the start position on, or
// back from it. Texts and needles of ASCII, multi-byte and stray bytes, at every start from before the
// text to past its end: a position found is one that string_char_at reads the match at.
TEST(StringBuiltins, SearchPositionsAreTheModelsOnAnyText) {
    EnsureBuiltinWorld();
    auto starts = [](const std::string& text) {
        std::vector<size_t> at;
        for (const char* p = text.c_str(); *p; p += Utf8_StepLength(p))
            at.push_back((size_t)(p - text.c_str()));
        at.push_back(text.size()); // one past the last character
        return at;
    };
    auto forward = [&](const std::string& sub, const std::string& text, int64_t from) -> double {
        if (sub.size() > text.size() || from < 0) return 0;
        const std::vector<size_t> at = starts(text);
        // A start beyond the end counts as one past the last character.
        for (int64_t k = std::clamp<int64_t>(from, 1, (int64_t)at.size()); k <= (int64_t)at.size(); ++k)
            if (text.compare(at[(size_t)k - 1], sub.size(), sub) == 0) return (double)k;
        return 0;
    };
    auto backward = [&](const std::string& sub, const std::string& text, int64_t from) -> double {
        if (sub.size() > text.size() || from < 1) return 0;
        const std::vector<size_t> at = starts(text);
        for (int64_t k = std::min<int64_t>(from, (int64_t)at.size()); k >= 1; --k)
            if (text.compare(at[(size_t)k - 1], sub.size(), sub) == 0) return (double)k;
        return 0;
    };
    const char* pieces[] = {"a", "b", "ab", "\xC3\xA9", "\xC3", "\xA9", "\x80", "\xE2\x82\xAC", "\xF0"};
    std::mt19937 rng(7);
    auto make = [&](int most) {
        std::string t;
        for (int k = (int)(rng() % (unsigned)most); k > 0; --k)
            t += pieces[rng() % std::size(pieces)];
        return t;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string text = make(12), sub = make(3);
        const int64_t from = (int64_t)(rng() % 20) - 2;
        SCOPED_TRACE(testing::PrintToString(text) + " " + testing::PrintToString(sub) + " " +
                     std::to_string(from));
        RValue t = Str(text.c_str()), n = Str(sub.c_str());
        EXPECT_EQ(NumOf(Call("string_pos", {n, t})), forward(sub, text, 1));
        EXPECT_EQ(NumOf(Call("string_pos_ext", {n, t, Num((double)from)})), forward(sub, text, from));
        EXPECT_EQ(NumOf(Call("string_last_pos_ext", {n, t, Num((double)from)})), backward(sub, text, from));
        EXPECT_EQ(NumOf(Call("string_last_pos", {n, t})),
                  text.empty() ? 0 : backward(sub, text, Utf8_Length(text.c_str())));
        FreeValue(&t);
        FreeValue(&n);
    }
}

// A last-position search over a long text keeps no table of its characters (eight bytes a character,
// 512 MB for this text). Run in a fresh copy of this program, whose peak size starts small.
int SearchLongTextFromTheEnd() {
    EnsureBuiltinWorld();
    RValue text = Str(std::string(64u << 20, 'b').c_str());
    RValue sub = Str("a");
    struct rusage before {};
    struct rusage after {};
    getrusage(RUSAGE_SELF, &before);
    RValue r = Call("string_last_pos", {sub, text});
    RValue e = Call("string_last_pos_ext", {sub, text, Num(1e9)});
    getrusage(RUSAGE_SELF, &after);
    const long grownKB = after.ru_maxrss - before.ru_maxrss;
    fprintf(stderr, "grown by %ld KB\n", grownKB);
    const bool found = r.val == 0 && e.val == 0;
    FreeValue(&text);
    FreeValue(&sub);
    return found && grownKB < (64 << 10) ? 0 : 1;
}
TEST(StringBuiltinsDeathTest, ALastPositionSearchOfALongTextTakesNoMemoryOfItsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(SearchLongTextFromTheEnd()), testing::ExitedWithCode(0), "");
}

// A walk over one character of a long text, forward from its start and backward from its end: the
// forward walk keeps no table of the text's characters, the backward one a byte for each before its start
// (it kept eight bytes for each of the text's characters, 512 MB here). In a fresh copy of this program.
int WalkOneCharacterOfALongText() {
    EnsureBuiltinWorld();
    RValue text = Str(std::string(64u << 20, 'b').c_str());
    RValue fn = Kind(KIND_STRUCT);
    fn.pObj = NewNativeFunctionObject(RecordVisit, 2, false);
    struct rusage before {};
    struct rusage forward {};
    struct rusage backward {};
    getrusage(RUSAGE_SELF, &before);
    g_visits.clear();
    Call("string_foreach", {text, fn, Num(1), Num(1)});
    getrusage(RUSAGE_SELF, &forward);
    Call("string_foreach", {text, fn, Num(-1), Num(-1)});
    getrusage(RUSAGE_SELF, &backward);
    const long forwardKB = forward.ru_maxrss - before.ru_maxrss,
               backwardKB = backward.ru_maxrss - before.ru_maxrss;
    fprintf(stderr, "grown by %ld KB forward, %ld KB backward\n", forwardKB, backwardKB);
    const bool visited = g_visits == std::vector<std::pair<std::string, double>>{{"b", 1}, {"b", 64 << 20}};
    FreeValue(&text);
    // Each walk holds its own copy of the text (the callback may release the argument's string): 64 MB;
    // a backward walk 64 MB more for the lengths of the characters before its start.
    return visited && forwardKB < (128 << 10) && backwardKB < (256 << 10) ? 0 : 1;
}
TEST(StringBuiltinsDeathTest, AWalkOverALongTextKeepsNoTableOfItsCharacters) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(WalkOneCharacterOfALongText()), testing::ExitedWithCode(0), "");
}

// A replacement whose result would be longer than a string holds (2^31 - 1 bytes) is refused with the
// exhaustion report as soon as the matches make it so: the answer is the empty string, at once, where
// the whole result was built first (seconds, and gigabytes held twice).
TEST(StringBuiltins, ReplacementsPastTheLengthLimitAreRefusedBeforeTheyAreBuilt) {
    EnsureBuiltinWorld();
    struct {
        std::string text, search, replacement;
    } cases[] = {
        {std::string(1u << 20, 'a'), "a", std::string(4096, 'b')},                   // 4 GiB
        {"x" + std::string(1u << 20, '\xC3') + "y", "\xC3", std::string(2049, 'b')}, // each byte a character
    };
    ErrorCapture errors;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        Pool p;
        for (const char* name : {"string_replace_all", "string_replace"}) {
            const bool overLimit = std::string(name) == "string_replace_all"; // one match fits
            const auto start = std::chrono::steady_clock::now();
            RValue r = Call(name, {p.S(c.text.c_str()), p.S(c.search.c_str()), p.S(c.replacement.c_str())});
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string error = errors.Take();
            ASSERT_EQ(r.Kind(), (uint32_t)KIND_STRING) << name;
            if (overLimit) {
                const std::string prefix = "Memory allocation failed: Attempting to allocate ";
                ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << name << ": " << error;
                EXPECT_GT(strtoull(error.c_str() + prefix.size(), nullptr, 10), (1ull << 31)) << error;
                EXPECT_EQ(TextOf(r), "") << name;
                EXPECT_LT(seconds, 5.0) << name;
            } else {
                EXPECT_EQ(error, "") << name;
                EXPECT_EQ(TextOf(r).size(), c.text.size() - c.search.size() + c.replacement.size());
            }
            FreeValue(&r);
        }
    }
}

// Joins whose pieces make a text longer than a string holds (2^31 - 1 bytes) are refused with the
// exhaustion report and an undefined result before the text is built: each built 2 GiB first and gave
// a string whose length string_length counted as a negative number.
TEST(StringBuiltins, JoinsPastTheLengthLimitAreRefusedBeforeTheyAreBuilt) {
    EnsureBuiltinWorld();
    Pool p;
    const RValue piece = p.S(std::string(1u << 20, 'a').c_str());
    const int copies = 2049;                         // 2049 MiB, one MiB past the limit
    const std::vector<RValue> pieces(copies, piece); // one record, shared
    RValue array{};
    array.kind = KIND_ARRAY;
    array.pArray = NewArrayRecord();
    for (int i = 0; i < copies; ++i)
        SetArrayElement(&array, &piece, nullptr, i);
    p.Keep(array);
    std::vector<RValue> joined = {p.S("")};
    joined.insert(joined.end(), pieces.begin(), pieces.end());
    const struct {
        const char* name;
        std::vector<RValue> args;
    } cases[] = {{"string_concat", pieces},
                 {"string_join", joined},
                 {"string_concat_ext", {array}},
                 {"string_join_ext", {p.S(""), array}}};
    ErrorCapture errors;
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        RValue r = Call(c.name, c.args);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string error = errors.Take();
        EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED) << c.name;
        const std::string prefix = "Memory allocation failed: Attempting to allocate ";
        ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << c.name << ": " << error;
        EXPECT_GT(strtoull(error.c_str() + prefix.size(), nullptr, 10), (1ull << 31)) << error;
        EXPECT_LT(seconds, 5.0) << c.name;
        FreeValue(&r);
    }
    // Below the limit the same pieces still join.
    RValue r = Call("string_concat_ext", {array, Num(0), Num(3)});
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(TextOf(r).size(), 3u << 20);
    FreeValue(&r);
}

// The text of a value longer than a string holds (an array of 2049 references to one 1 MiB text) is
// refused with the exhaustion report and gives the empty text: the print buffer's capacity doubled
// past 31 bits, wrapped negative, and the appends after it wrote past the end of the buffer.
TEST(StringBuiltins, TheTextOfAValueLongerThanAStringIsRefused) {
    EnsureBuiltinWorld();
    Pool p;
    const RValue piece = p.S(std::string(1u << 20, 'a').c_str());
    RValue array{};
    array.kind = KIND_ARRAY;
    array.pArray = NewArrayRecord();
    for (int i = 0; i < 2049; ++i)
        SetArrayElement(&array, &piece, nullptr, i);
    p.Keep(array);
    ErrorCapture errors;
    RValue r = Call("string", {array});
    const std::string error = errors.Take();
    const std::string prefix = "Memory allocation failed: Attempting to allocate ";
    ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    EXPECT_GT(strtoull(error.c_str() + prefix.size(), nullptr, 10), (1ull << 31)) << error;
    EXPECT_EQ(TextOf(r), "");
    FreeValue(&r);
    // Below the limit the text is whole: 3 quoted pieces, 2 commas and the brackets.
    RValue three = Call("string", {p.A({piece, piece, piece})});
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(TextOf(three).size(), (3u << 20) + 3 * 2 + 2 + 4);
    FreeValue(&three);
}

} // namespace

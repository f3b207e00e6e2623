// JSON: script values to text and back with the marker strings, int64 limits, references, cycles,
// the replacer's and the reviver's order, and the map conversions of json_encode / json_decode.
#include <json-c/json.h>
#include <cmath>
#include <cstring>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Path/Path_Main.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Registry.h"
#include "files/files_support.h"

using namespace files_test;

namespace {

class Json : public FilesTest {
  protected:
    Json() { Path_Init(); }
    ~Json() override { Path_Shutdown(); }

    std::string Stringify(const RValue& v, bool pretty = false) {
        return TextOf(keep(Call("json_stringify", {v, keep(Bool(pretty ? 1 : 0))})));
    }
    RValue Parse(const std::string& text, bool inhibit = false) {
        return keep(Call("json_parse", {S(text), keep(Kind(KIND_UNDEFINED)), keep(Bool(inhibit ? 1 : 0))}));
    }
    // A plain struct with the members given in order.
    RValue Struct(std::initializer_list<std::pair<const char*, RValue>> members) {
        RValue v{};
        NewObjectValue(&v);
        ConstructPlainStruct(&v);
        for (const auto& [name, value] : members)
            AddStructMemberValue(v.pObj, name, &value, PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE);
        return keep(v);
    }
    RValue Member(const RValue& s, const char* name) {
        RValue* cell = FindStructMemberRef(s.pObj, name);
        return cell ? *cell : Kind(KIND_UNSET);
    }
    RValue Method(TRoutine routine) {
        RValue v{};
        InitObjectValue(&v, NewNativeFunctionObject(routine, 2, false));
        return keep(v);
    }
};

TEST_F(Json, ValuesStringifyWithTheirMarkers) {
    const int64_t big = (1ll << 53) + 1;
    int32_t map = DS_CreateMapFromPairs(0);
    int32_t path = Path_Add();
    int dummy = 0;
    struct Case {
        RValue value;
        std::string json;
    };
    const Case cases[] = {
        {Num(NAN), "\"@@nan$$\""},
        {Num(INFINITY), "\"@@infinity$$\""},
        {Num(-INFINITY), "\"@@-infinity$$\""},
        {Num(0.5), "0.5"},
        {I64(big), "\"@i64@20000000000001$i64$\""},
        {I64(-1), "-1"},
        {I64(INT64_MIN), "-9.2233720368547758e+18"}, // exact as a double
        {I64(INT64_MAX), "\"@i64@7fffffffffffffff$i64$\""},
        {I64(-big), "\"@i64@ffdfffffffffffff$i64$\""},
        {I64(5), "5"},
        {I64(2147483646), "2147483646"},
        {I64(2147483647), "2147483647.0"},
        {I64(-2147483648ll), "-2147483648.0"},
        {I32(-7), "-7"},
        {Bool(1), "true"},
        {Bool(0), "false"},
        {Kind(KIND_UNDEFINED), "null"},
        {Kind(KIND_VEC3), "null"},
        {Ptr(nullptr), "null"},
        {S("say \"hi\"/"), "\"say \\\"hi\\\"\\/\""},
        {keep(Arr({Num(1), S("x"), Kind(KIND_UNDEFINED)})), "[1.0,\"x\",null]"},
        {Ref(REF_DS_MAP, map), "\"@ref ds_map(" + std::to_string(map) + ")\""},
        {Ref(0x1000004, path), "\"@ref path(__newpath" + std::to_string(path) + ")\""},
        {Ref(0x1000004, 999), "\"@ref path()\""},
        {Ref(0x4000001, 100007), "\"@ref instance(100007)\""},
        {Ref(0x7000001, 3), "\"@ref unknown\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stringify(c.value), c.json) << c.json;
    std::string p = Stringify(Ptr(&dummy));
    EXPECT_TRUE(p.size() > 4 && p[1] == '0' && p[2] == 'x') << p;
    EXPECT_TRUE(errors.messages.empty());
    Call("json_stringify");
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_NE(errors.messages[0].find("json_stringify expects a parameter"), std::string::npos);
    DS_DestroyMap(map);
}

void NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(Json, StructsLeaveOutMethodsAndBreakCycles) {
    RValue s = Struct({{"a", Num(1)}, {"b", S("text")}, {"m", Method(&NoOp)}});
    EXPECT_EQ(Stringify(s), "{\"a\":1.0,\"b\":\"text\"}");
    std::string pretty = Stringify(s, true);
    EXPECT_NE(pretty.find("\n  \"a\""), std::string::npos) << pretty;

    // A struct that holds itself, and an array that holds itself: the inner occurrence is null.
    RValue self = Struct({{"n", Num(2)}});
    AddStructMemberValue(self.pObj, "me", &self, PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE);
    EXPECT_EQ(Stringify(self), "{\"n\":2.0,\"me\":null}");
    RValue arr = keep(Arr({Num(1)}));
    SetArrayElement(&arr, &arr, nullptr, 1);
    EXPECT_EQ(Stringify(arr), "[1.0,null]");
    // The same struct twice side by side is not a cycle.
    RValue inner = Struct({{"v", Num(3)}});
    EXPECT_EQ(Stringify(keep(Arr({inner, inner}))), "[{\"v\":3.0},{\"v\":3.0}]");
    // Nesting deeper than the converter goes is cut with null instead of running out of stack.
    RValue deep = keep(Arr({}));
    RValue* level = &deep;
    for (int i = 0; i < 5000; ++i) {
        RValue next = Arr({});
        SetArrayElement(level, &next, nullptr, 0);
        FreeValue(&next);
        level = ArrayElementOrNull(level, 0);
    }
    std::string text = Stringify(deep);
    EXPECT_NE(text.find("[null]"), std::string::npos);
}

// What the writer writes, 1000 levels at most, reads back, as values and as maps (json-c's default
// depth of 32 refused it: a save of nested data could not be loaded); deeper text is an error.
TEST_F(Json, NestingAsDeepAsTheWriterWritesReadsBack) {
    for (int levels : {33, 1000}) {
        SCOPED_TRACE(levels);
        const std::string text =
            std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
        RValue v = Parse(text);
        ASSERT_EQ(v.Kind(), (uint32_t)KIND_ARRAY);
        EXPECT_EQ(Stringify(v), text);
        std::string maps = "1";
        for (int i = 0; i < levels; ++i)
            maps = "{\"k\":" + maps + "}";
        RValue m = keep(Call("json_decode", {S(maps)}));
        ASSERT_EQ(m.Kind(), (uint32_t)KIND_REF);
        EXPECT_EQ(TextOf(keep(Call("json_encode", {m}))), maps.replace(maps.find('1'), 1, "1.0"));
        DS_DestroyMap(RefValueIndex(&m)); // with the maps it holds
    }
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(Parse(std::string(1002, '[') + std::string(1002, ']')).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(errors.Take(), "JSON parse error : nesting too deep");
}

// The length counted before writing is the length json-c's writer gives, in each layout the builtins
// use (escapes, empty and nested structures, nulls, numbers), and the bound that reads no string's
// bytes is never below it.
TEST_F(Json, TheCountedLengthIsTheWrittenLength) {
    const char* texts[] = {
        "[]",
        "{}",
        "null",
        "\"\"",
        "1.5",
        "-2147483648",
        "true",
        R"({"k\/\n":[1,"x\/\"\\\b\f\n\r\t\u0001\u007f\u00e9",{},[],null],"n":1.5e300,"e":{"z":true}})",
        R"([[[[]]],{"a":{"b":{"c":[null,false,-0.0,123456789012]}}},"\u001f"])"};
    for (const char* text : texts) {
        json_object* obj = json_tokener_parse(text);
        ASSERT_TRUE(obj || strcmp(text, "null") == 0) << text;
        for (int flags : {JSON_C_TO_STRING_PLAIN, JSON_C_TO_STRING_SPACED, JSON_C_TO_STRING_PRETTY}) {
            const size_t written = strlen(json_object_to_json_string_ext(obj, flags));
            EXPECT_EQ(JsonTextLength(obj, flags), written) << text << " flags " << flags;
            EXPECT_GE(JsonTextLengthAtMost(obj, flags), written) << text << " flags " << flags;
        }
        json_object_put(obj);
    }
}

// A text longer than a string holds is refused with the exhaustion report and an undefined result:
// json-c's print buffer counts in 32 bits, and the writer left out the string that did not fit and
// gave the rest (2^31 bytes less a piece) as the whole text. 400 MiB of control characters write
// 2.4 GB; as many plain letters, whose bound is as high, still write.
TEST_F(Json, ATextPastTheLongestStringIsRefusedNotCut) {
    const size_t n = size_t{400} << 20;
    const struct {
        char fill;
        uint64_t written; // 0: refused
    } cases[] = {{'\x01', 0}, {'a', n + 4}};
    for (const auto& c : cases) {
        const RValue text = S(std::string(n, c.fill));
        RValue array{};
        array.kind = KIND_ARRAY;
        array.pArray = NewArrayRecord();
        SetArrayElement(&array, &text, nullptr, 0);
        keep(array);
        RValue r = Call("json_stringify", {array});
        if (c.written == 0) {
            EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED);
            const std::string error = errors.Take(),
                              prefix = "Memory allocation failed: Attempting to allocate ";
            ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
            EXPECT_EQ(strtoull(error.c_str() + prefix.size(), nullptr, 10), 6 * uint64_t{n} + 5) << error;
        } else {
            EXPECT_EQ(errors.Take(), "");
            ASSERT_EQ(r.Kind(), (uint32_t)KIND_STRING);
            EXPECT_EQ(TextOf(r).size(), c.written);
        }
        FreeValue(&r);
    }
}

TEST_F(Json, ParsedValuesDecodeTheMarkersUnlessInhibited) {
    const int64_t big = (1ll << 53) + 1;
    RValue v = Parse("\"@@nan$$\"");
    EXPECT_TRUE(v.Kind() == KIND_NUMBER && std::isnan(v.val));
    EXPECT_EQ(TextOf(Parse("\"@@nan$$\"", true)), "@@nan$$");
    EXPECT_EQ(Parse("\"@@-infinity$$\"").val, -INFINITY);
    struct Int {
        const char* text;
        uint32_t kind;
        int64_t value;
    } ints[] = {{"5", KIND_NUMBER, 5},
                {"-2147483647", KIND_NUMBER, -2147483647},
                {"2147483647", KIND_NUMBER, 2147483647},
                {"3000000000", KIND_INT64, 3000000000ll},
                {"-2147483648", KIND_INT64, -2147483648ll},
                {"\"@i64@20000000000001$i64$\"", KIND_INT64, big},
                {"\"@i64@ffffffffffffffff$i64$\"", KIND_INT64, -1}};
    for (const Int& c : ints) {
        RValue r = Parse(c.text);
        ASSERT_EQ(r.Kind(), c.kind) << c.text;
        EXPECT_EQ(c.kind == KIND_INT64 ? r.v64 : static_cast<int64_t>(r.val), c.value) << c.text;
    }
    // An int64 written and read again is the same int64; 5 comes back as a real.
    EXPECT_EQ(Parse(Stringify(I64(big))).v64, big);
    EXPECT_EQ(Parse(Stringify(I64(5))).Kind(), (uint32_t)KIND_NUMBER);
    for (const char* text : {"\"@i64@123\"", "\"@i64@$i64$\"", "\"@i64@zz$i64$x\"", "\"@@nan\""})
        EXPECT_EQ(Parse(text).Kind(), (uint32_t)KIND_STRING) << text;
    EXPECT_EQ(Parse("true").Kind(), (uint32_t)KIND_BOOL);
    EXPECT_EQ(Parse("null").Kind(), (uint32_t)KIND_UNDEFINED);

    RValue s = Parse("{\"a\":[1,{\"b\":true}],\"c\":\"x\"}");
    ASSERT_EQ(s.Kind(), (uint32_t)KIND_STRUCT);
    RValue a = Member(s, "a");
    ASSERT_EQ(a.Kind(), (uint32_t)KIND_ARRAY);
    ASSERT_EQ(a.pArray->length, 2);
    EXPECT_EQ(a.pArray->pItems[0].val, 1);
    EXPECT_EQ(Member(a.pArray->pItems[1], "b").Kind(), (uint32_t)KIND_BOOL);
    EXPECT_EQ(TextOf(Member(s, "c")), "x");
    // Written back in the order of the struct's member slots.
    std::string again = Stringify(s);
    EXPECT_NE(again.find("\"a\":[1.0,{\"b\":true}]"), std::string::npos) << again;
    EXPECT_NE(again.find("\"c\":\"x\""), std::string::npos) << again;
    EXPECT_TRUE(errors.messages.empty());

    EXPECT_EQ(Parse("{bad").Kind(), (uint32_t)KIND_UNDEFINED);
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_NE(errors.messages[0].find("JSON parse error : quoted object property name expected"),
              std::string::npos)
        << errors.messages[0];
    errors.messages.clear();
    keep(Call("json_parse", {keep(Num(3))}));
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_NE(errors.messages[0].find("json_parse : expects a string argument"), std::string::npos);
}

TEST_F(Json, ReferencesReadBackOnlyWhileTheyExist) {
    int32_t map = DS_CreateMapFromPairs(0);
    int32_t path = Path_Add();
    RValue mapRef = keep(Parse(Stringify(Ref(REF_DS_MAP, map))));
    ASSERT_EQ(mapRef.Kind(), (uint32_t)KIND_REF);
    EXPECT_EQ(RefValueType(&mapRef), REF_DS_MAP);
    EXPECT_EQ(RefValueIndex(&mapRef), map);
    RValue pathRef = Parse(Stringify(Ref(0x1000004, path)));
    ASSERT_EQ(pathRef.Kind(), (uint32_t)KIND_REF);
    EXPECT_EQ(RefValueIndex(&pathRef), path);
    std::string text = Stringify(Ref(REF_DS_MAP, map));
    DS_DestroyMap(map);
    EXPECT_EQ(Parse(text).Kind(), (uint32_t)KIND_UNDEFINED) << "the map is gone";
    std::string pathText = Stringify(Ref(0x1000004, path));
    Path_Delete(path);
    EXPECT_EQ(Parse(pathText).Kind(), (uint32_t)KIND_UNDEFINED) << "the path is gone";
    // With a map 0 there, an index that is no number names none (it was read as 0).
    const int32_t made = DS_GetMap(0) ? -1 : DS_CreateMapFromPairs(0);
    ASSERT_NE(DS_GetMap(0), nullptr);
    for (const char* bad :
         {"\"@ref ds_map\"", "\"@ref nothing(1)\"", "\"@ref room(nowhere)\"", "\"@ref ds_map(x)\"",
          "\"@ref ds_map()\"", "\"@ref ds_map(0x)\"", "\"@ref buffer(99999999999)\""})
        EXPECT_EQ(Parse(bad).Kind(), (uint32_t)KIND_UNDEFINED) << bad;
    if (made >= 0) DS_DestroyMap(made);
    EXPECT_EQ(TextOf(Parse(text, true)), text.substr(1, text.size() - 2)) << "inhibited: the text itself";
}

std::vector<std::string> g_Keys;
// Records each key; numbers come back doubled, everything else as it was.
void Doubler(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_Keys.push_back(ValueStringText(&args[0]));
    if (args[1].Kind() == KIND_NUMBER)
        InitReal(&result, args[1].val * 2);
    else
        CopyValue(&result, &args[1]);
}

TEST_F(Json, TheReviverSeesChildrenFirstAndArrayItemsBackwards) {
    RValue reviver = Method(&Doubler);
    g_Keys.clear();
    RValue arr = keep(Call("json_parse", {S("[10,20]"), reviver}));
    EXPECT_EQ(g_Keys, (std::vector<std::string>{"1", "0", ""}));
    ASSERT_EQ(arr.Kind(), (uint32_t)KIND_ARRAY);
    EXPECT_EQ(arr.pArray->pItems[0].val, 20);
    EXPECT_EQ(arr.pArray->pItems[1].val, 40);
    g_Keys.clear();
    RValue s = keep(Call("json_parse", {S("{\"a\":{\"b\":1},\"c\":[5,6],\"d\":2}"), reviver}));
    EXPECT_EQ(g_Keys, (std::vector<std::string>{"b", "a", "1", "0", "c", "d", ""}));
    EXPECT_EQ(Member(Member(s, "a"), "b").val, 2);
    EXPECT_EQ(Member(s, "d").val, 4);
}

TEST_F(Json, TheReplacerSeesEveryKeyOnceAndItsResultIsWritten) {
    RValue replacer = Method(&Doubler);
    g_Keys.clear();
    RValue s = Struct({{"x", Num(1)}, {"list", keep(Arr({Num(2), S("t")}))}});
    std::string text = TextOf(keep(Call("json_stringify", {s, keep(Bool(0)), replacer})));
    EXPECT_EQ(text, "{\"x\":2.0,\"list\":[4.0,\"t\"]}");
    EXPECT_EQ(g_Keys, (std::vector<std::string>{"", "x", "list", "0", "1"}));
    // The slots are put back: a later call without a replacer writes plain values.
    EXPECT_EQ(Stringify(Num(1)), "1.0");
}

// A replacer that destroys the structure being written, and with it the entries still to come.
int32_t g_DestroyedMap = -1, g_DestroyedList = -1;
void Destroyer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string key = ValueStringText(&args[0]);
    if (key == "a" && g_DestroyedMap >= 0) DS_DestroyMap(g_DestroyedMap);
    if (key == "0" && g_DestroyedList >= 0) DS_DestroyList(g_DestroyedList);
    CopyValue(&result, &args[1]);
}

// A marked structure (a previous value that ds_list_set_post hands back keeps its mark) walked with a
// replacer that destroys it on the first entry: the walk goes over the entries it began with (it went
// on through freed entries).
TEST_F(Json, AReplacerThatDestroysTheStructureBeingWrittenEndsNoWalk) {
    RValue replacer = Method(&Destroyer);
    g_DestroyedMap = DS_CreateMapFromPairs(3, "a", 1.0, nullptr, "b", 2.0, nullptr, "c", 0.0, "three");
    g_DestroyedList = DS_ExtListCreate();
    for (int i = 1; i <= 3; ++i)
        DS_ExtListAddInt64(g_DestroyedList, i);
    RValue map = Num(g_DestroyedMap), list = Num(g_DestroyedList);
    map.kind |= DS_MARK_MAP;
    list.kind |= DS_MARK_LIST;
    const std::string mapText = TextOf(keep(Call("json_stringify", {map, keep(Bool(0)), replacer})));
    const std::string listText = TextOf(keep(Call("json_stringify", {list, keep(Bool(0)), replacer})));
    EXPECT_FALSE(DS_GetMap(g_DestroyedMap));
    EXPECT_EQ(g_DsLists.Get(g_DestroyedList), nullptr);
    json_object* m = json_tokener_parse(mapText.c_str());
    ASSERT_TRUE(m) << mapText;
    EXPECT_EQ(json_object_object_length(m), 3) << mapText;
    json_object* c = nullptr;
    EXPECT_TRUE(json_object_object_get_ex(m, "c", &c) && !strcmp(json_object_get_string(c), "three"))
        << mapText;
    json_object_put(m);
    EXPECT_EQ(listText, "[1,2,3]");
    g_DestroyedMap = g_DestroyedList = -1;
}

TEST_F(Json, MapsDecodeAndEncodeWithNestedStructures) {
    auto decode = [&](const RValue& arg) {
        RValue r = keep(Call("json_decode", {arg}));
        EXPECT_EQ(r.Kind(), (uint32_t)KIND_REF);
        return RefValueIndex(&r);
    };
    auto entry = [&](int32_t map, const char* key) -> RValue {
        RValue k = Str(key);
        DsMapEntry* e = DS_GetMap(map)->Find(&k);
        FreeValue(&k);
        return e ? e->value : Kind(KIND_UNSET);
    };
    EXPECT_EQ(entry(decode(S("5")), "default").val, 5);
    EXPECT_EQ(entry(decode(S("hello")), "default").Kind(), (uint32_t)KIND_STRING);
    EXPECT_EQ(entry(decode(keep(Num(7))), "default").val, 7);
    EXPECT_EQ(entry(decode(S("null")), "default").Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(entry(decode(S("{\"n\":3000000000}")), "n").val, 2147483647) << "clamped to 32 bits";
    EXPECT_EQ(entry(decode(S("{\"t\":true}")), "t").val, 1);
    EXPECT_EQ(entry(decode(S("{\"s\":\"@i64@12\"}")), "s").Kind(), (uint32_t)KIND_STRING);
    EXPECT_TRUE(std::isnan(entry(decode(S("{\"s\":\"@@nan$$\"}")), "s").val));

    const std::string nested = "{\"inner\":{\"k\":\"v\"},\"items\":[1,{\"x\":2},[3]]}";
    int32_t map = decode(S(nested));
    RValue inner = entry(map, "inner");
    EXPECT_TRUE(inner.kind & DS_MARK_MAP);
    RValue items = entry(map, "items");
    ASSERT_TRUE(items.kind & DS_MARK_LIST);
    CDS_List* list = DS_GetList(DS_MarkedIndex(&items));
    ASSERT_EQ(list->Size(), 3);
    EXPECT_TRUE(list->GetItem(1)->kind & DS_MARK_MAP);
    EXPECT_TRUE(list->GetItem(2)->kind & DS_MARK_LIST);
    EXPECT_EQ(TextOf(keep(Call("json_encode", {Ref(REF_DS_MAP, map)}))),
              "{\"inner\":{\"k\":\"v\"},\"items\":[1.0,{\"x\":2.0},[3.0]]}");
    EXPECT_NE(TextOf(keep(Call("json_encode", {Ref(REF_DS_MAP, map), keep(Bool(1))}))).find("\n"),
              std::string::npos);
    EXPECT_EQ(TextOf(keep(Call("json_encode", {keep(Num(99999))}))), "");
    // The map text the secure save uses round-trips through a new map.
    char* text = nullptr;
    DsMapToJsonText(map, &text);
    int32_t copy = JsonTextToDsMap(text, -1);
    MemFree(text);
    EXPECT_EQ(TextOf(keep(Call("json_encode", {Ref(REF_DS_MAP, copy)}))),
              "{\"inner\":{\"k\":\"v\"},\"items\":[1.0,{\"x\":2.0},[3.0]]}");
    EXPECT_EQ(JsonTextToDsMap("[1]", -1), -1);
    EXPECT_TRUE(errors.messages.empty());
}

} // namespace

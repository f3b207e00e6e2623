#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include "ds/ds_support.h"
#include "support/sanitizer.h"
#include "Files/Support/DS_Map.h"
#include "Files/Code/Code_CRC.h"
#include <atomic>
#include <thread>
#include <vector>

namespace {
using Map = DsTest;

// Threads that hash their first keys at the same moment (each test runs in its own process, so this
// is the first use): under ThreadSanitizer nothing they read may be written meanwhile.
TEST(MapKeys, StringHashesFromSeveralThreadsAtOnce) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    uint32_t results[4] = {};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < 4) {
            }
            results[t] = CRC32_String("hello");
        });
    for (std::thread& t : threads)
        t.join();
    for (uint32_t r : results)
        EXPECT_EQ(r, ~0x3610a686u); // zlib's crc32("hello"), complemented
}

TEST_F(Map, AddSetAndReplace) {
    RValue m = Call("ds_map_create"), a = Str("a");
    EXPECT_EQ(NumOf(Call("ds_map_add", {m, a, Num(1)})), 1);
    EXPECT_EQ(NumOf(Call("ds_map_add", {m, a, Num(2)})), 0);
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {m, a})), 1);
    Call("ds_map_set", {m, a, Num(3)});
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {m, a})), 3);
    RValue b = Str("b");
    EXPECT_EQ(NumOf(Call("ds_map_replace", {m, b, Num(4)})), 0); // absent: added
    EXPECT_EQ(NumOf(Call("ds_map_replace", {m, b, Num(5)})), 1);
    RValue c = Str("c");
    EXPECT_EQ(NumOf(Call("ds_map_set_post", {m, c, Num(6)})), 6); // absent: the value just set
    EXPECT_EQ(NumOf(Call("ds_map_set_post", {m, b, Num(7)})), 5);
    EXPECT_EQ(NumOf(Call("ds_map_set_pre", {m, b, Num(8)})), 8);
    Call("ds_map_delete", {m, b});
    EXPECT_EQ(NumOf(Call("ds_map_exists", {m, b})), 0);
    EXPECT_EQ(NumOf(Call("ds_map_size", {m})), 2);
    FreeValue(&a);
    FreeValue(&b);
    FreeValue(&c);
}

TEST_F(Map, WhichKeysAreTheSameKey) {
    RValue m = Call("ds_map_create");
    RValue one = Str("1");
    Call("ds_map_add", {m, Num(1), Num(10)});
    const struct {
        RValue key;
        bool same;
    } cases[] = {{I32(1), true}, {I64(1), true}, {Bool(1), true}, {one, false}, {Num(1.5), false}};
    for (const auto& c : cases)
        EXPECT_EQ(NumOf(Call("ds_map_exists", {m, c.key})) != 0, c.same) << c.key.Kind();
    Call("ds_map_add", {m, Num(0), Num(1)});
    EXPECT_EQ(NumOf(Call("ds_map_add", {m, Num(-0.0), Num(2)})), 1); // 0 and -0 hash apart
    EXPECT_EQ(NumOf(Call("ds_map_add", {m, Num(NAN), Num(1)})), 1);
    EXPECT_EQ(NumOf(Call("ds_map_add", {m, Num(NAN), Num(1)})), 1); // a NaN key is never found again
    FreeValue(&one);
}

TEST_F(Map, IterationFollowsBucketsThenInsertionOrder) {
    RValue m = Call("ds_map_create", {Num(16)});
    CDS_Map* map = g_DsMaps.Get(RefValueIndex(&m));
    ASSERT_EQ(map->m_hash.BucketCount(), 16);
    // Keys in one bucket, in insertion order, and a key of a lower bucket added last.
    std::vector<double> sameBucket;
    double lowKey = -1;
    uint32_t target = 7;
    for (double k = 0; sameBucket.size() < 3 || lowKey < 0; ++k) {
        RValue key = Num(k);
        uint32_t b = CDS_Map::HashKey(&key) & 15;
        if (b == target && sameBucket.size() < 3) sameBucket.push_back(k);
        if (b < target && lowKey < 0) lowKey = k;
    }
    for (double k : sameBucket)
        Call("ds_map_add", {m, Num(k), Num(0)});
    Call("ds_map_add", {m, Num(lowKey), Num(0)});
    EXPECT_EQ(NumOf(Call("ds_map_find_first", {m})), lowKey);
    EXPECT_EQ(NumOf(Call("ds_map_find_next", {m, Num(lowKey)})), sameBucket[0]);
    EXPECT_EQ(NumOf(Call("ds_map_find_next", {m, Num(sameBucket[0])})), sameBucket[1]);
    EXPECT_EQ(NumOf(Call("ds_map_find_last", {m})), sameBucket[2]);
    EXPECT_EQ(NumOf(Call("ds_map_find_previous", {m, Num(sameBucket[2])})), sameBucket[1]);
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_previous", {m, Num(lowKey)})));
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_next", {m, Num(sameBucket[2])})));
    RValue keys = Call("ds_map_keys_to_array", {m});
    ASSERT_EQ(keys.Kind(), (uint32_t)KIND_ARRAY);
    ASSERT_EQ(keys.pArray->length, 4);
    EXPECT_EQ(keys.pArray->pItems[3].val, sameBucket[2]);
    FreeValue(&keys);
}

TEST_F(Map, BucketCountsBelowOneStillWork) {
    for (double n : {0.0, -5.0, 3.0}) {
        RValue m = Call("ds_map_create", {Num(n)});
        for (int k = 0; k < 50; ++k)
            Call("ds_map_add", {m, Num(k), Num(k * 2)});
        for (int k = 0; k < 50; ++k)
            ASSERT_EQ(NumOf(Call("ds_map_find_value", {m, Num(k)})), k * 2) << n;
        Call("ds_map_destroy", {m});
    }
}

// A bucket count whose array the allocator refuses: its message, then a map of the default count that
// holds what is added (the refused count left a map without buckets, and the first add crashed).
TEST_F(Map, BucketCountsTheAllocatorRefusesGiveTheDefaultCount) {
    MemSetRequestLimit(64u << 20);
    for (double n : {2147483647.0, 1073741824.0, 4194305.0}) {
        RValue m = Call("ds_map_create", {Num(n)});
        EXPECT_NE(errors.Take().find("Memory allocation failed"), std::string::npos) << n;
        for (int k = 0; k < 300; ++k)
            Call("ds_map_add", {m, Num(k), Num(k * 2)});
        EXPECT_EQ(NumOf(Call("ds_map_size", {m})), 300) << n;
        EXPECT_EQ(NumOf(Call("ds_map_find_value", {m, Num(299)})), 598) << n;
        EXPECT_EQ(g_DsMaps.Get(RefValueIndex(&m))->m_hash.BucketCount(), CDS_Map::DefaultBuckets) << n;
        Call("ds_map_destroy", {m});
    }
    MemSetRequestLimit(0);
    EXPECT_EQ(errors.Take(), "");
}

// A map made with 2^27 buckets (2 GB of them, untouched until used) holding a few keys: clearing and
// destroying it visits the buckets that may hold entries, not all of them (which committed the 2 GB
// and took seconds).
TEST_F(Map, ClearingAHugeSparseMapLeavesItsUnusedBucketsUntouched) {
    RValue m = Call("ds_map_create", {Num(134217728)});
    ASSERT_EQ(errors.Take(), "");
    Call("ds_map_add", {m, keep(Str("a")), Num(1)});
    Call("ds_map_add", {m, keep(Str("b")), Num(2)});
    [[maybe_unused]] const int64_t before = OwnMemoryBytes("VmRSS");
    Call("ds_map_clear", {m});
    EXPECT_EQ(NumOf(Call("ds_map_size", {m})), 0);
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_first", {m})));
    Call("ds_map_add", {m, keep(Str("c")), Num(3)});
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {m, keep(Str("c"))})), 3);
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_value", {m, keep(Str("a"))})));
    Call("ds_map_clear", {m});
#ifndef TEST_HAVE_TSAN
    EXPECT_LT(OwnMemoryBytes("VmRSS") - before, int64_t(256) << 20);
#endif
    Call("ds_map_destroy", {m});
}

TEST_F(Map, KeyTypeAndMarkErrors) {
    RValue m = Call("ds_map_create");
    const RValue badKeys[] = {Kind(KIND_VEC3), Kind(KIND_NULL), Kind(KIND_UNSET)};
    for (const RValue& k : badKeys) {
        Call("ds_map_set", {m, k, Num(1)});
        EXPECT_EQ(errors.messages.empty() ? "" : errors.messages.front(), "Illegal key type for ds_map");
        errors.messages.clear();
    }
    RValue k = Str("k"), self = Str("self");
    Call("ds_map_replace_map", {m, k, m});
    EXPECT_EQ(errors.Take(), "Unable to use same map for replace");
    Call("ds_map_replace_map", {m, k, Num(9)});
    EXPECT_EQ(errors.Take(), "Invalid map index for value");
    Call("ds_map_replace_list", {m, k, Num(0)});
    EXPECT_EQ(errors.Take(), "Invalid list index for value");
    Call("ds_map_add_map", {m, self, m}); // allowed; destroying it must still be safe
    EXPECT_EQ(errors.Take(), "");
    Call("ds_map_keys_to_array", {m, Num(5)});
    EXPECT_EQ(errors.Take(), "expected array got number\n");
    Call("ds_map_destroy", {m});
    EXPECT_EQ(NumOf(Call("ds_exists", {m, Num(DS_KIND_MAP)})), 0);
    FreeValue(&k);
    FreeValue(&self);
}

TEST_F(Map, NestedStructuresSurviveDeleteButNotClear) {
    RValue m = Call("ds_map_create"), inner = Call("ds_map_create"), list = Call("ds_list_create");
    RValue k1 = Str("inner"), k2 = Str("list");
    Call("ds_map_add_map", {m, k1, inner});
    Call("ds_map_add_list", {m, k2, list});
    EXPECT_TRUE(NumOf(Call("ds_map_is_map", {m, k1})));
    EXPECT_FALSE(NumOf(Call("ds_map_is_map", {m, k2})));
    EXPECT_EQ(Call("ds_map_find_value", {m, k1}).kind, (uint32_t)KIND_REF); // marks cleared
    Call("ds_map_delete", {m, k1});
    EXPECT_EQ(NumOf(Call("ds_exists", {inner, Num(DS_KIND_MAP)})), 1);
    Call("ds_map_clear", {m});
    EXPECT_EQ(NumOf(Call("ds_exists", {list, Num(DS_KIND_LIST)})), 0);
    FreeValue(&k1);
    FreeValue(&k2);
}

TEST_F(Map, ArraysReceiveKeysAfterTheirItems) {
    RValue m = Call("ds_map_create"), k = Str("k");
    RValue arr = Arr({Num(7), Num(8), Num(9)});
    RValue same = Call("ds_map_keys_to_array", {m, arr});
    EXPECT_EQ(same.pArray->length, 3);
    FreeValue(&same);
    Call("ds_map_add", {m, k, Num(1)});
    RValue got = Call("ds_map_values_to_array", {m, arr});
    ASSERT_EQ(got.pArray->length, 4);
    EXPECT_EQ(got.pArray->pItems[0].val, 7);
    EXPECT_EQ(got.pArray->pItems[3].val, 1);
    FreeValue(&got);
    FreeValue(&arr);
    FreeValue(&k);
}

TEST_F(Map, CopyOntoItselfKeepsTheMapAndCopyKeepsBucketCount) {
    RValue m = Call("ds_map_create"), other = Call("ds_map_create", {Num(4)});
    for (int i = 0; i < 10; ++i)
        Call("ds_map_add", {m, Num(i), Num(i)});
    Call("ds_map_copy", {m, m});
    EXPECT_EQ(NumOf(Call("ds_map_size", {m})), 10);
    Call("ds_map_copy", {other, m});
    EXPECT_EQ(g_DsMaps.Get(RefValueIndex(&other))->m_hash.BucketCount(), 4);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(NumOf(Call("ds_map_find_value", {other, Num(i)})), i);
}
// Two different strings of the same CRC-32, so one hash holds several keys in the lookup index.
std::pair<std::string, std::string> CollidingStrings() {
    return {"cfswd4dyg3i", "cyc3ktahsjd"};
}

// The lookup index must find exactly what a bucket walk finds, and the buckets alone must decide
// the order: after thousands of mixed adds, sets, replaces, deletes and re-adds, every key's
// presence and value match a reference map, and iteration (first/next too) follows bucket, then
// insertion order. Copies, text round trips and clears must keep the index in step as well.
TEST_F(Map, LookupIndexAgreesWithReferenceAndKeepsBucketOrder) {
    auto [collideA, collideB] = CollidingStrings();
    std::vector<RValue> keys;
    keys.push_back(Str(collideA.c_str()));
    keys.push_back(Str(collideB.c_str()));
    for (int i = 0; i < 1500; ++i) {
        keys.push_back(Str(("k" + std::to_string(i)).c_str()));
        keys.push_back(Num(i * 0.25 - 100));
    }
    ASSERT_EQ(CDS_Map::HashKey(&keys[0]), CDS_Map::HashKey(&keys[1]));

    struct Live {
        double value;
        uint64_t seq; // when the key was (re)added: its place within its bucket
    };
    // Every key entry of the map in iteration order, checked against the reference.
    auto check = [&](const CDS_Map& map, const std::map<size_t, Live>& ref, const char* stage) {
        SCOPED_TRACE(stage);
        ASSERT_EQ(map.Size(), (int32_t)ref.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            auto it = ref.find(i);
            DsMapEntry* e = map.Find(&keys[i]);
            ASSERT_EQ(e != nullptr, it != ref.end()) << i;
            ASSERT_EQ(map.Exists(&keys[i]), it != ref.end()) << i;
            if (e) {
                ASSERT_EQ(e->value.val, it->second.value) << i;
            }
        }
        std::vector<std::pair<std::pair<uint32_t, uint64_t>, size_t>> order;
        uint32_t mask = (uint32_t)map.m_hash.BucketCount() - 1;
        for (const auto& [i, live] : ref)
            order.push_back({{CDS_Map::HashKey(&keys[i]) & mask, live.seq}, i});
        std::sort(order.begin(), order.end());
        size_t at = 0;
        map.ForEachEntry([&](DsMapEntry* e) {
            ASSERT_LT(at, order.size());
            EXPECT_EQ(DS_Compare(&e->key, &keys[order[at].second]), 0) << "position " << at;
            ++at;
        });
        EXPECT_EQ(at, order.size());
        DsMapEntry* e = map.FindFirst();
        for (size_t k = 0; k < order.size(); ++k) {
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(DS_Compare(&e->key, &keys[order[k].second]), 0) << "find_next at " << k;
            e = map.FindNext(&keys[order[k].second]);
        }
        EXPECT_EQ(e, nullptr);
    };

    for (int32_t buckets : {256, 16}) {
        SCOPED_TRACE(buckets);
        CDS_Map map(buckets);
        std::map<size_t, Live> ref;
        uint64_t seq = 0, rng = 12345;
        auto next = [&rng] {
            rng = rng * 6364136223846793005ull + 1442695040888963407ull;
            return (uint32_t)(rng >> 33);
        };
        for (int step = 1; step <= 20000; ++step) {
            // The colliding pair is picked often so its shared hash sees every kind of change.
            size_t i = next() % 8 == 0 ? next() % 2 : next() % keys.size();
            RValue v = Num(step);
            auto it = ref.find(i);
            switch (next() % 10) {
            case 0:
            case 1:
            case 2:
            case 3:
                EXPECT_EQ(map.Add(&keys[i], &v), it == ref.end());
                if (it == ref.end()) ref[i] = {(double)step, ++seq};
                break;
            case 4:
                map.Set(&keys[i], &v, nullptr);
                if (it == ref.end())
                    ref[i] = {(double)step, ++seq};
                else
                    it->second.value = step;
                break;
            case 5:
                EXPECT_EQ(map.Replace(&keys[i], &v), it != ref.end());
                if (it == ref.end())
                    ref[i] = {(double)step, ++seq};
                else
                    it->second.value = step;
                break;
            default:
                map.Delete(&keys[i]);
                if (it != ref.end()) ref.erase(it);
                break;
            }
            if (step % 5000 == 0) check(map, ref, "mixed changes");
        }

        // A copy appends in the source's iteration order: same relative order within a bucket.
        CDS_Map copy(buckets == 256 ? 16 : 256);
        copy.CopyFrom(&map);
        std::map<size_t, Live> copied = ref;
        {
            uint64_t s = 0;
            map.ForEachEntry([&](DsMapEntry* e) {
                for (auto& [i, live] : copied)
                    if (DS_Compare(&e->key, &keys[i]) == 0) live.seq = ++s;
            });
        }
        check(copy, copied, "copy");

        char* text = map.WriteToString();
        CDS_Map read(buckets);
        ASSERT_TRUE(read.ReadFromString(text));
        MemFree(text);
        check(read, ref, "text round trip");

        map.Clear();
        ref.clear();
        check(map, ref, "cleared");
        RValue v = Num(1);
        EXPECT_TRUE(map.Add(&keys[0], &v));
        EXPECT_TRUE(map.Add(&keys[1], &v));
        ref[0] = {1, 1};
        ref[1] = {1, 2};
        check(map, ref, "refilled");
    }
    for (RValue& k : keys)
        FreeValue(&k);
}

// A few keys in many buckets: the walks for the first, last, next and previous entries must skip the
// empty buckets and still see every change, as entries at either end come and go.
TEST_F(Map, SparseMapsFindTheirEndsThroughAddsDeletesAndClears) {
    CDS_Map map(256);
    std::vector<RValue> keys;
    for (int i = 0; i < 12; ++i)
        keys.push_back(Num(i * 37.5));
    std::map<size_t, uint64_t> ref; // key index -> when it was added
    uint64_t seq = 0, rng = 99;
    auto next = [&rng] {
        rng = rng * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(rng >> 33);
    };
    for (int step = 0; step < 3000; ++step) {
        size_t i = next() % keys.size();
        RValue v = Num(step);
        if (step % 500 == 499) {
            map.Clear();
            ref.clear();
        } else if (next() % 2 == 0) {
            if (map.Add(&keys[i], &v)) ref[i] = ++seq;
        } else {
            map.Delete(&keys[i]);
            ref.erase(i);
        }
        std::vector<std::pair<std::pair<uint32_t, uint64_t>, size_t>> order;
        for (const auto& [k, added] : ref)
            order.push_back({{CDS_Map::HashKey(&keys[k]) & 255u, added}, k});
        std::sort(order.begin(), order.end());
        if (order.empty()) {
            ASSERT_EQ(map.FindFirst(), nullptr) << step;
            ASSERT_EQ(map.FindLast(), nullptr) << step;
            continue;
        }
        ASSERT_NE(map.FindFirst(), nullptr) << step;
        ASSERT_EQ(DS_Compare(&map.FindFirst()->key, &keys[order.front().second]), 0) << step;
        ASSERT_EQ(DS_Compare(&map.FindLast()->key, &keys[order.back().second]), 0) << step;
        for (size_t k = 0; k + 1 < order.size(); ++k) {
            DsMapEntry* after = map.FindNext(&keys[order[k].second]);
            DsMapEntry* before = map.FindPrevious(&keys[order[k + 1].second]);
            ASSERT_TRUE(after && before) << step;
            ASSERT_EQ(DS_Compare(&after->key, &keys[order[k + 1].second]), 0) << step;
            ASSERT_EQ(DS_Compare(&before->key, &keys[order[k].second]), 0) << step;
        }
        ASSERT_EQ(map.FindNext(&keys[order.back().second]), nullptr) << step;
    }
}

// Entries appended without a duplicate test (the older text form) share a key: lookups take the
// first in bucket order, and deleting it uncovers the next one.
TEST_F(Map, RepeatedKeysResolveToTheEarliestEntry) {
    auto [collideA, collideB] = CollidingStrings();
    RValue a = Str(collideA.c_str()), b = Str(collideB.c_str());
    CDS_Map map;
    const std::pair<RValue*, double> appends[] = {{&a, 1}, {&b, 2}, {&a, 3}, {&b, 4}, {&a, 5}};
    for (auto [key, n] : appends) {
        RValue v = Num(n);
        map.AppendUnchecked(key, &v);
    }
    const struct {
        RValue* remove;
        double a, b; // values found afterwards; 0 for none
    } steps[] = {{nullptr, 1, 2}, {&a, 3, 2}, {&b, 3, 4}, {&a, 5, 4}, {&b, 5, 0}, {&a, 0, 0}};
    for (const auto& s : steps) {
        if (s.remove) map.Delete(s.remove);
        DsMapEntry* ea = map.Find(&a);
        DsMapEntry* eb = map.Find(&b);
        EXPECT_EQ(ea ? ea->value.val : 0, s.a);
        EXPECT_EQ(eb ? eb->value.val : 0, s.b);
    }
    EXPECT_TRUE(map.Empty());
    FreeValue(&a);
    FreeValue(&b);
}
} // namespace

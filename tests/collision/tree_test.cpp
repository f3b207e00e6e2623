// The R-tree against a brute-force scan on randomised scenes (fixed seed), plus the structural
// rules: splits, touching rectangles, removal by data with a stale rectangle, re-insertion.
#include <gtest/gtest.h>
#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <vector>
#include "Files/Object/Object_Tree.h"

namespace {

using Tree = RTree<intptr_t>;

void Insert(Tree& t, const TreeRect& r, intptr_t id) {
    float mn[2] = {r.minX, r.minY}, mx[2] = {r.maxX, r.maxY};
    t.Insert(mn, mx, id);
}

std::vector<intptr_t> Query(const Tree& t, const TreeRect& q) {
    std::vector<intptr_t> found;
    float mn[2] = {q.minX, q.minY}, mx[2] = {q.maxX, q.maxY};
    int n = t.SearchBox(
        mn, mx,
        [](intptr_t d, void* ctx) {
            static_cast<std::vector<intptr_t>*>(ctx)->push_back(d);
            return true;
        },
        &found);
    EXPECT_EQ(n, (int)found.size());
    std::sort(found.begin(), found.end());
    return found;
}

// Every child lies inside its branch rectangle, leaves share level 0, non-root nodes hold 2..6.
int CheckNode(const Tree& t, const Tree::Node* node, bool isRoot, int* entries) {
    EXPECT_LE(node->count, Tree::MAX_NODES);
    if (!isRoot) {
        EXPECT_GE(node->count, Tree::MIN_NODES);
    }
    if (node->IsLeaf()) {
        *entries += node->count;
        return 0;
    }
    int depth = -1;
    for (int i = 0; i < node->count; ++i) {
        const Tree::Node* child = node->branches[i].child;
        EXPECT_EQ(child->level, node->level - 1);
        TreeRect cover = t.NodeCover(child), r = node->branches[i].rect;
        EXPECT_TRUE(r.minX <= cover.minX && r.minY <= cover.minY && r.maxX >= cover.maxX &&
                    r.maxY >= cover.maxY);
        int d = CheckNode(t, child, false, entries);
        if (depth >= 0) {
            EXPECT_EQ(d, depth);
        }
        depth = d;
    }
    return depth + 1;
}

TEST(RTree, MatchesBruteForceOnRandomisedScenes) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> pos(0, 1000), size(0, 40);
    Tree tree(16); // small blocks: the pool grows and reuses freed nodes
    std::map<intptr_t, TreeRect> live;
    auto randomRect = [&] {
        float x = pos(rng), y = pos(rng);
        return TreeRect{x, y, x + size(rng), y + size(rng)};
    };
    intptr_t nextId = 1;
    for (int round = 0; round < 4000; ++round) {
        int op = (int)(rng() % 10);
        if (op < 5 || live.empty()) {
            TreeRect r = randomRect();
            Insert(tree, r, nextId);
            live[nextId++] = r;
        } else if (op < 8) { // move: remove with the old rectangle, insert the new one
            auto it = std::next(live.begin(), (long)(rng() % live.size()));
            EXPECT_FALSE(tree.Remove(it->second, it->first));
            it->second = randomRect();
            Insert(tree, it->second, it->first);
        } else {
            auto it = std::next(live.begin(), (long)(rng() % live.size()));
            EXPECT_FALSE(tree.Remove(it->second, it->first));
            live.erase(it);
        }
        if (round % 50 == 0) {
            for (int q = 0; q < 20; ++q) {
                TreeRect qr = randomRect();
                qr.maxX += size(rng) * 3;
                std::vector<intptr_t> expected;
                for (auto& [id, r] : live)
                    if (TreeRectOverlap(qr, r)) expected.push_back(id);
                ASSERT_EQ(Query(tree, qr), expected) << "round " << round;
            }
            int entries = 0;
            CheckNode(tree, tree.Root(), true, &entries);
            ASSERT_EQ(entries, (int)live.size());
        }
    }
    // Emptying the tree leaves a leaf root and returns every node but the root to the pool.
    for (auto& [id, r] : live)
        EXPECT_FALSE(tree.Remove(r, id));
    EXPECT_TRUE(tree.Root()->IsLeaf());
    EXPECT_EQ(tree.Root()->count, 0);
    EXPECT_EQ(tree.NodesInUse(), 1);
}

// Entries at both ends of the float range (instances sent far away) among ordinary ones: the covers
// of nodes that hold both ends are wider than the largest float, so their float areas are infinite and
// their growths NaN; at both infinities they are so in any precision. Splits must still share every
// branch out between the two nodes with at least two in each, and searches find what a scan finds.
TEST(RTree, EntriesAtTheEndsOfTheFloatRangeSplitSoundly) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Scene {
        const char* name;
        int every; // one entry in `every` goes far away
        float far;
    };
    for (const Scene& s :
         {Scene{"a few far", 7, 3e38f}, Scene{"many far", 2, 3e38f}, Scene{"all far", 1, 3e38f},
          Scene{"a few at infinity", 7, inf}, Scene{"all at infinity", 1, inf}}) {
        const float far = s.far;
        Tree tree(16, true);
        std::map<intptr_t, TreeRect> live;
        for (intptr_t id = 1; id <= 400; ++id) {
            float x = (float)(id * 7 % 100), y = (float)(id * 13 % 100);
            if (id % s.every == 0) x = id % 2 ? far : -far;
            if (id % (s.every * 3) == 0) y = id % 4 < 2 ? far : -far;
            const TreeRect r{x, y, x + (id % 3), y + 2};
            Insert(tree, r, id);
            live[id] = r;
        }
        int entries = 0;
        CheckNode(tree, tree.Root(), true, &entries);
        EXPECT_EQ(entries, (int)live.size()) << s.name;
        for (const TreeRect& q : {TreeRect{0, 0, 50, 50}, TreeRect{far, -far, far, far},
                                  TreeRect{-far, -far, far, far}, TreeRect{-far, 0, 0, 100}}) {
            std::vector<intptr_t> expected;
            for (auto& [id, r] : live)
                if (TreeRectOverlap(q, r)) expected.push_back(id);
            EXPECT_EQ(Query(tree, q), expected) << s.name;
        }
        for (auto& [id, r] : live)
            EXPECT_TRUE(tree.RemoveData(id)) << s.name;
        EXPECT_EQ(tree.NodesInUse(), 1) << s.name;
    }
}

// The nodes a search for the rectangle descends into.
int NodesVisited(const Tree::Node* node, const TreeRect& q) {
    int visited = 1;
    if (!node->IsLeaf())
        for (int i = 0; i < node->count; ++i)
            if (TreeRectOverlap(q, node->branches[i].rect))
                visited += NodesVisited(node->branches[i].child, q);
    return visited;
}

// A few instances sent to the ends of the float range among thousands in a room: their entries must
// not make every search of the room walk most of the tree (a fault seen as a collision pass many
// times slower): the float areas of the covers holding them overflow, and the choices there are
// made on exact areas.
TEST(RTree, AFewEntriesAtTheEndsOfTheFloatRangeKeepSearchesNarrow) {
    auto averageVisits = [](bool far) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> pos(0, 2000);
        Tree tree(1024, true);
        for (int k = 0; k < 3000; ++k) {
            float x = pos(rng), y = pos(rng);
            if (far && k % 300 == 7) x = (k / 300) % 2 ? 3e38f : -3e38f;
            if (far && k % 300 == 8) y = (k / 300) % 2 ? 3e38f : -3e38f;
            Insert(tree, {x, y, x + 16, y + 16}, k + 1);
        }
        long visited = 0;
        for (int q = 0; q < 1000; ++q) {
            float x = pos(rng), y = pos(rng);
            visited += NodesVisited(tree.Root(), {x, y, x + 16, y + 16});
        }
        return visited / 1000.0;
    };
    const double calm = averageVisits(false), wild = averageVisits(true);
    EXPECT_LT(wild, calm * 5) << "calm " << calm << ", with 20 far entries " << wild;
}

// Two trees must have the same nodes in the same order: same levels, counts, rectangles, entries.
void ExpectSameShape(const Tree::Node* a, const Tree::Node* b) {
    ASSERT_EQ(a->level, b->level);
    ASSERT_EQ(a->count, b->count);
    for (int i = 0; i < a->count; ++i) {
        const TreeRect &ra = a->branches[i].rect, &rb = b->branches[i].rect;
        ASSERT_TRUE(ra.minX == rb.minX && ra.minY == rb.minY && ra.maxX == rb.maxX && ra.maxY == rb.maxY);
        if (a->IsLeaf())
            ASSERT_EQ(a->branches[i].data, b->branches[i].data);
        else
            ExpectSameShape(a->branches[i].child, b->branches[i].child);
    }
}

// Removal through the kept leaves is the removal the search makes (with the stale rectangle and then
// the root's cover): the two trees stay node for node the same through splits, under-full nodes
// going back in at their level, and the root shrinking to its one child.
TEST(RTree, RemovalByKeptLeafMatchesRemovalBySearch) {
    std::mt19937 rng(777);
    std::uniform_real_distribution<float> pos(0, 600), size(0, 60);
    Tree searched(8), located(8, true);
    std::map<intptr_t, TreeRect> live;
    auto randomRect = [&] {
        float x = pos(rng), y = pos(rng);
        return TreeRect{x, y, x + size(rng), y + size(rng)};
    };
    auto removeBoth = [&](intptr_t id, const TreeRect& stale) {
        if (searched.Remove(stale, id) && searched.Root()->count > 0)
            searched.Remove(searched.NodeCover(searched.Root()), id);
        EXPECT_TRUE(located.RemoveData(id));
    };
    intptr_t nextId = 1;
    for (int round = 0; round < 3000; ++round) {
        int op = (int)(rng() % 10);
        if (op < 5 || live.empty()) {
            TreeRect r = randomRect();
            Insert(searched, r, nextId);
            Insert(located, r, nextId);
            live[nextId++] = r;
        } else {
            auto it = std::next(live.begin(), (long)(rng() % live.size()));
            removeBoth(it->first, randomRect()); // a rectangle that usually misses the entry
            if (op < 8) {
                it->second = randomRect();
                Insert(searched, it->second, it->first);
                Insert(located, it->second, it->first);
            } else {
                live.erase(it);
            }
        }
        ExpectSameShape(searched.Root(), located.Root());
        if (HasFatalFailure()) FAIL() << "round " << round;
    }
    EXPECT_TRUE(located.Locating());
    EXPECT_FALSE(located.RemoveData(nextId)); // never inserted
    for (auto& [id, r] : live)
        removeBoth(id, r);
    ExpectSameShape(searched.Root(), located.Root());
    EXPECT_EQ(located.NodesInUse(), 1);
}

// The same data entered twice: which entry goes depends on the search, so the tree stops keeping
// leaves and removes as the search with the root's cover does.
TEST(RTree, DuplicateDataFallsBackToTheSearch) {
    Tree located(16, true);
    for (int i = 1; i <= 20; ++i)
        Insert(located, {float(i * 10), 0, float(i * 10 + 5), 5}, i);
    Insert(located, {500, 500, 505, 505}, 3);
    EXPECT_FALSE(located.Locating());
    EXPECT_TRUE(located.RemoveData(3));
    EXPECT_TRUE(located.RemoveData(3));
    EXPECT_FALSE(located.RemoveData(3));
    EXPECT_EQ(Query(located, {0, 0, 1000, 1000}).size(), 19u);
}

TEST(RTree, SeventhEntrySplitsTheRoot) {
    Tree tree;
    for (int i = 0; i < 7; ++i)
        Insert(tree, {float(i * 10), 0, float(i * 10 + 5), 5}, i + 1);
    const Tree::Node* root = tree.Root();
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(root->branches[i].child->count, 2);
        EXPECT_LE(root->branches[i].child->count, 5);
    }
}

TEST(RTree, EdgesThatTouchOverlapAndRemovalFindsByData) {
    Tree tree;
    Insert(tree, {0, 0, 10, 10}, 1);
    EXPECT_EQ(Query(tree, {10, 10, 20, 20}), std::vector<intptr_t>{1}); // corner touch
    EXPECT_TRUE(Query(tree, {10.01f, 0, 20, 20}).empty());
    // In a leaf root the entry is found by its data alone; below the root only overlapping branches
    // are descended, so a stale rectangle misses and the caller retries with the root's cover.
    for (int i = 2; i <= 20; ++i)
        Insert(tree, {float(i * 50), 0, float(i * 50 + 5), 5}, i);
    EXPECT_TRUE(tree.Remove({500, 500, 501, 501}, 1));
    EXPECT_FALSE(tree.Remove(tree.NodeCover(tree.Root()), 1));
    EXPECT_TRUE(Query(tree, {0, 0, 10, 10}).empty());
    EXPECT_TRUE(tree.Remove({0, 0, 2000, 2000}, 99)); // absent data: nothing changes
    EXPECT_EQ(Query(tree, {0, 0, 2000, 2000}).size(), 19u);
}

// The branch an insertion descends into: the four-wide choice against the plain loop, on nodes of
// every size, with ties in growth and area, infinities, signed zeros, NaNs on either side, and on
// randomised nodes whose coordinates snap to a coarse grid (so ties are common).
TEST(RTree, PickBranchMatchesThePlainChoice) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        TreeRect rect;
        std::vector<TreeRect> branches;
    };
    const std::vector<Case> cases = {
        {"one branch", {0, 0, 1, 1}, {{5, 5, 6, 6}}},
        {"inside the second", {1, 1, 2, 2}, {{10, 10, 20, 20}, {0, 0, 3, 3}, {0, 0, 4, 4}}},
        {"same growth: smaller area wins", {0, 0, 1, 1}, {{0, 0, 4, 1}, {0, 0, 2, 2}, {0, 0, 1, 4}}},
        {"same growth and area: the earlier", {0, 0, 1, 1}, {{2, 0, 3, 1}, {0, 2, 1, 3}, {2, 0, 3, 1}}},
        {"six, the last fits",
         {50, 50, 51, 51},
         {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}, {8, 8, 9, 9}, {49, 49, 52, 52}}},
        {"five, the fifth fits",
         {8, 8, 9, 9},
         {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}, {7, 7, 10, 10}}},
        {"infinite branch", {0, 0, 1, 1}, {{-inf, -inf, inf, inf}, {0, 0, 2, 2}}},
        {"infinite rectangle", {-inf, 0, inf, 1}, {{0, 0, 2, 2}, {0, 0, 1, 1}}},
        {"signed zeros",
         {-0.0f, -0.0f, 0.0f, 0.0f},
         {{0.0f, 0.0f, -0.0f, -0.0f}, {-0.0f, 0.0f, 0.0f, -0.0f}}},
        {"NaN in the rectangle", {nan, 0, 1, 1}, {{0, 0, 1, 1}, {5, 5, 6, 6}, {0, 0, 9, 9}}},
        {"NaN in a branch", {0, 0, 1, 1}, {{nan, 0, 1, 1}, {5, 5, 6, 6}, {0, nan, 9, 9}, {2, 2, 3, 3}}},
        {"all NaN", {nan, nan, nan, nan}, {{nan, nan, nan, nan}, {0, 0, 1, 1}}},
        {"empty and inverted", {3, 3, 3, 3}, {{5, 5, 4, 4}, {3, 3, 3, 3}, {1, 1, 2, 2}}},
        {"a cover wider than the largest float", {0, 5, 1, 6}, {{-3e38f, 0, 3e38f, 1}, {0, 10, 1, 11}}},
        {"an area past the largest float", {0, 0, 1, 1}, {{0, 0, 2, 2}, {0, -2e38f, 2, 2e38f}, {5, 5, 6, 6}}},
    };
    Tree::Node node{};
    auto fill = [&](const std::vector<TreeRect>& rects) {
        node.count = (int32_t)rects.size();
        node.level = 1;
        for (size_t k = 0; k < rects.size(); ++k)
            node.branches[k].rect = rects[k];
    };
    for (const Case& c : cases) {
        fill(c.branches);
        EXPECT_EQ(Tree::PickBranch(c.rect, &node), Tree::PickBranchPlain(c.rect, &node)) << c.name;
    }
    // Where float areas overflow the growths are compared in double: the branch across the whole
    // float range would grow by far more than the small one, which float sees as infinity less
    // infinity (NaN) and so would never pass over.
    fill(cases[13].branches);
    EXPECT_EQ(Tree::PickBranch(cases[13].rect, &node), 1) << cases[13].name;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grid(-4, 4), size(1, Tree::MAX_NODES);
    auto rect = [&] {
        float x = grid(rng) * 0.5f, y = grid(rng) * 0.5f;
        return TreeRect{x, y, x + std::abs(grid(rng)) * 0.5f, y + std::abs(grid(rng)) * 0.5f};
    };
    for (int trial = 0; trial < 20000; ++trial) {
        std::vector<TreeRect> rects(size(rng));
        for (TreeRect& r : rects)
            r = rect();
        fill(rects);
        const TreeRect r = rect();
        ASSERT_EQ(Tree::PickBranch(r, &node), Tree::PickBranchPlain(r, &node)) << "trial " << trial;
    }
}

} // namespace

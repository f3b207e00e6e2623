// The R-tree against a brute-force scan on randomised scenes (fixed seed), plus the structural
// rules: splits, touching rectangles, removal by data with a stale rectangle, re-insertion.
#include <gtest/gtest.h>
#include <algorithm>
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

} // namespace

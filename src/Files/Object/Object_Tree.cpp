#include "Files/Object/Object_Tree.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <type_traits>
#include <utility>

template <typename DATA>
RTree<DATA>::RTree(int nodesPerBlock, bool locate)
    : m_nodesPerBlock(nodesPerBlock < 1 ? 1 : nodesPerBlock), m_locate(locate) {
    m_blocks.push_back(new Node[m_nodesPerBlock]);
    m_usedInNewest = 0;
    m_root = AllocNode();
    m_root->level = 0;
}

template <typename DATA> RTree<DATA>::~RTree() {
    for (Node* block : m_blocks)
        delete[] block;
}

template <typename DATA> typename RTree<DATA>::Node* RTree<DATA>::AllocNode() {
    Node* node;
    if (m_freeList) {
        node = m_freeList;
        std::memcpy(&m_freeList, static_cast<const void*>(node), sizeof m_freeList);
    } else {
        if (m_usedInNewest == m_nodesPerBlock) {
            m_blocks.push_back(new Node[m_nodesPerBlock]);
            m_usedInNewest = 0;
        }
        node = &m_blocks.back()[m_usedInNewest++];
    }
    node->count = 0;
    node->level = -1;
    node->parent = nullptr;
    ++m_nodesInUse;
    return node;
}

// Freed nodes are linked through their first word.
template <typename DATA> void RTree<DATA>::FreeNode(Node* node) {
    std::memcpy(static_cast<void*>(node), &m_freeList, sizeof m_freeList);
    m_freeList = node;
    --m_nodesInUse;
}

template <typename DATA> TreeRect RTree<DATA>::NodeCover(const Node* node) const {
#ifdef __SSE2__
    // TreeRectCombine lane by lane: minps and maxps keep the first operand exactly when the
    // comparison holds, as the combine's own a < b ? a : b does.
    __m128 lo = _mm_loadu_ps(&node->branches[0].rect.minX), hi = lo;
    for (int i = 1; i < node->count; ++i) {
        __m128 v = _mm_loadu_ps(&node->branches[i].rect.minX);
        lo = _mm_min_ps(lo, v);
        hi = _mm_max_ps(hi, v);
    }
    TreeRect r;
    _mm_storeu_ps(&r.minX, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 1, 0)));
    return r;
#else
    TreeRect r = node->branches[0].rect;
    for (int i = 1; i < node->count; ++i)
        r = TreeRectCombine(r, node->branches[i].rect);
    return r;
#endif
}

template <typename DATA> void RTree<DATA>::Insert(const float min[2], const float max[2], DATA data) {
    Branch b{};
    b.rect = {min[0], min[1], max[0], max[1]};
    b.child = nullptr;
    b.data = data;
    // A second entry with the same data: which one a removal takes depends on the search, so the
    // leaves are no longer kept.
    if (m_locate && FindSlot(data)) StopLocating();
    InsertAtLevel(b, 0);
}

// Down: the branch each level picks for the rectangle. Back up: each level's branch grows to take it,
// or (below a split) shrinks to its child's cover, with the split's new node added beside it.
template <typename DATA> void RTree<DATA>::InsertAtLevel(const Branch& branch, int level) {
    Node* path[64]; // nodes hold at least two entries: far deeper than any tree that fits in memory
    int picked[64];
    int depth = 0;
    Node* node = m_root;
    while (node->level > level) {
        int i = PickBranch(branch.rect, node);
        path[depth] = node;
        picked[depth++] = i;
        node = node->branches[i].child;
    }
    Node* newNode = nullptr;
    bool split = AddBranch(branch, node, &newNode);
    while (depth > 0) {
        Node* parent = path[--depth];
        Branch& taken = parent->branches[picked[depth]];
        if (!split) {
            taken.rect = TreeRectCombine(branch.rect, taken.rect);
            continue;
        }
        taken.rect = NodeCover(taken.child);
        Branch b{};
        b.rect = NodeCover(newNode);
        b.child = newNode;
        Node* above = nullptr;
        split = AddBranch(b, parent, &above);
        newNode = above;
    }
    if (!split) return;
    Node* newRoot = AllocNode();
    newRoot->level = m_root->level + 1;
    Branch b{};
    b.rect = NodeCover(m_root);
    b.child = m_root;
    AddBranch(b, newRoot, nullptr);
    b.rect = NodeCover(newNode);
    b.child = newNode;
    AddBranch(b, newRoot, nullptr);
    m_root = newRoot;
}

template <typename DATA> bool RTree<DATA>::AddBranch(const Branch& branch, Node* node, Node** newNode) {
    if (node->count < MAX_NODES) {
        node->branches[node->count++] = branch;
        Place(node, node->count - 1);
        return false;
    }
    SplitNode(node, branch, newNode);
    return true;
}

namespace {
// A rectangle's area in double: exact for float edges, and finite for any finite ones, where the float
// area of a cover reaching both ends of the float range is infinite (and its growths NaN).
inline double WideArea(const TreeRect& r) {
    return ((double)r.maxX - (double)r.minX) * ((double)r.maxY - (double)r.minY);
}
template <typename A> A AreaOf(const TreeRect& r) {
    if constexpr (std::is_same_v<A, float>)
        return TreeRectArea(r);
    else
        return WideArea(r);
}
} // namespace

template <typename DATA> int RTree<DATA>::PickBranchPlain(const TreeRect& rect, const Node* node) {
    int best = 0;
    float bestIncrease = 0, bestArea = 0;
    bool finite = true;
    for (int i = 0; i < node->count; ++i) {
        float area = TreeRectArea(node->branches[i].rect);
        float increase = TreeRectArea(TreeRectCombine(rect, node->branches[i].rect)) - area;
        finite = finite && std::isfinite(area) && std::isfinite(increase);
        if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
            best = i;
            bestIncrease = increase;
            bestArea = area;
        }
    }
    return finite ? best : PickBranchWide(rect, node);
}

// The same choice in double, for nodes whose float areas overflow: infinite growths all tie and NaN
// ones never win, which would send every later entry down one branch whose cover spans everything.
template <typename DATA> int RTree<DATA>::PickBranchWide(const TreeRect& rect, const Node* node) {
    int best = 0;
    double bestIncrease = 0, bestArea = 0;
    for (int i = 0; i < node->count; ++i) {
        double area = WideArea(node->branches[i].rect);
        double increase = WideArea(TreeRectCombine(rect, node->branches[i].rect)) - area;
        if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
            best = i;
            bestIncrease = increase;
            bestArea = area;
        }
    }
    return best;
}

template <typename DATA> int RTree<DATA>::PickBranch(const TreeRect& rect, const Node* node) {
#ifdef __SSE2__
    // Every insertion asks each node on its way down: four branches at a time, their rectangles
    // turned into columns. The arithmetic is the plain loop's, operation for operation (minps and
    // maxps keep the first operand exactly when the combine's comparison holds; nothing is fused),
    // so areas, growths and hence the choice are the same bits, NaNs included.
    // Room for whole groups of four: the last group's columns past the node's count are stored too.
    constexpr int kColumns = (MAX_NODES + 3) / 4 * 4;
    float area[kColumns], increase[kColumns];
    const __m128 lowX = _mm_set1_ps(rect.minX), lowY = _mm_set1_ps(rect.minY);
    const __m128 highX = _mm_set1_ps(rect.maxX), highY = _mm_set1_ps(rect.maxY);
    const int last = node->count - 1;
    __m128 overflow = _mm_setzero_ps(); // lanes whose area or growth is not finite (x - x is NaN)
    for (int base = 0; base <= last; base += 4) {
        // Columns past the last branch repeat it; their answers are not read.
        __m128 r0 = _mm_loadu_ps(&node->branches[base].rect.minX);
        __m128 r1 = _mm_loadu_ps(&node->branches[std::min(base + 1, last)].rect.minX);
        __m128 r2 = _mm_loadu_ps(&node->branches[std::min(base + 2, last)].rect.minX);
        __m128 r3 = _mm_loadu_ps(&node->branches[std::min(base + 3, last)].rect.minX);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3); // minX, minY, maxX, maxY of the four
        const __m128 a = _mm_mul_ps(_mm_sub_ps(r2, r0), _mm_sub_ps(r3, r1));
        const __m128 width = _mm_sub_ps(_mm_max_ps(highX, r2), _mm_min_ps(lowX, r0));
        const __m128 height = _mm_sub_ps(_mm_max_ps(highY, r3), _mm_min_ps(lowY, r1));
        const __m128 grown = _mm_sub_ps(_mm_mul_ps(width, height), a);
        const __m128 da = _mm_sub_ps(a, a), dg = _mm_sub_ps(grown, grown);
        overflow = _mm_or_ps(overflow, _mm_or_ps(_mm_cmpunord_ps(da, da), _mm_cmpunord_ps(dg, dg)));
        _mm_storeu_ps(area + base, a);
        _mm_storeu_ps(increase + base, grown);
    }
    if (_mm_movemask_ps(overflow)) return PickBranchWide(rect, node);
    int best = 0;
    for (int i = 1; i <= last; ++i)
        if (increase[i] < increase[best] || (increase[i] == increase[best] && area[i] < area[best])) best = i;
    return best;
#else
    return PickBranchPlain(rect, node);
#endif
}

// The quadratic split's grouping of the node's branches and the new one: group[i] is 0 (stays) or 1
// (goes to the new node). Areas in A: float, or double where float areas overflow.
template <typename DATA>
template <typename A>
void RTree<DATA>::Distribute(const Branch* all, const TreeRect& cover, int* group) {
    constexpr int TOTAL = MAX_NODES + 1;
    A area[TOTAL];
    for (int i = 0; i < TOTAL; ++i)
        area[i] = AreaOf<A>(all[i].rect);

    for (int i = 0; i < TOTAL; ++i)
        group[i] = -1;
    int count[2] = {0, 0};
    TreeRect groupCover[2];
    A groupArea[2];
    auto assign = [&](int i, int g) {
        group[i] = g;
        groupCover[g] = count[g] == 0 ? all[i].rect : TreeRectCombine(all[i].rect, groupCover[g]);
        groupArea[g] = AreaOf<A>(groupCover[g]);
        ++count[g];
    };

    // Seeds: the pair that would waste the most area together.
    int seed0 = 0, seed1 = 1;
    A worst = -AreaOf<A>(cover) - 1;
    for (int i = 0; i < TOTAL - 1; ++i)
        for (int j = i + 1; j < TOTAL; ++j) {
            A waste = AreaOf<A>(TreeRectCombine(all[i].rect, all[j].rect)) - area[i] - area[j];
            if (waste > worst) {
                worst = waste;
                seed0 = i;
                seed1 = j;
            }
        }
    assign(seed0, 0);
    assign(seed1, 1);

    while (count[0] + count[1] < TOTAL && count[0] < TOTAL - MIN_NODES && count[1] < TOTAL - MIN_NODES) {
        A biggest = -1;
        int chosen = -1, chosenGroup = 0;
        for (int i = 0; i < TOTAL; ++i) {
            if (group[i] >= 0) continue;
            A g0 = AreaOf<A>(TreeRectCombine(all[i].rect, groupCover[0])) - groupArea[0];
            A g1 = AreaOf<A>(TreeRectCombine(all[i].rect, groupCover[1])) - groupArea[1];
            A diff = g1 - g0;
            int g = diff >= 0 ? 0 : 1;
            if (diff < 0) diff = -diff;
            if (diff > biggest || (diff == biggest && chosen >= 0 && count[g] < count[chosenGroup])) {
                biggest = diff;
                chosen = i;
                chosenGroup = g;
            }
        }
        if (chosen < 0) {
            // Every growth left was NaN (edges at both infinities): nothing to compare, so the first
            // branch left goes to the smaller group.
            while (group[++chosen] >= 0) {
            }
            chosenGroup = count[1] < count[0] ? 1 : 0;
        }
        assign(chosen, chosenGroup);
    }
    if (count[0] + count[1] < TOTAL) {
        int rest = count[0] >= TOTAL - MIN_NODES ? 1 : 0;
        for (int i = 0; i < TOTAL; ++i)
            if (group[i] < 0) assign(i, rest);
    }
}

template <typename DATA> void RTree<DATA>::SplitNode(Node* node, const Branch& branch, Node** newNode) {
    constexpr int TOTAL = MAX_NODES + 1;
    Branch all[TOTAL];
    for (int i = 0; i < MAX_NODES; ++i)
        all[i] = node->branches[i];
    all[MAX_NODES] = branch;
    node->count = 0;
    TreeRect cover = all[0].rect;
    for (int i = 1; i < TOTAL; ++i)
        cover = TreeRectCombine(cover, all[i].rect);
    int group[TOTAL];
    // Every rectangle here lies inside the cover: when its float area is finite, so are all the others.
    if (std::isfinite(TreeRectArea(cover)))
        Distribute<float>(all, cover, group);
    else
        Distribute<double>(all, cover, group);

    Node* other = AllocNode();
    other->level = node->level;
    for (int i = 0; i < TOTAL; ++i) {
        Node* target = group[i] == 0 ? node : other;
        target->branches[target->count++] = all[i];
        Place(target, target->count - 1);
    }
    if (newNode) *newNode = other;
}

template <typename DATA> void RTree<DATA>::DisconnectBranch(Node* node, int index) {
    node->branches[index] = node->branches[node->count - 1];
    --node->count;
}

template <typename DATA>
bool RTree<DATA>::RemoveRec(const TreeRect& rect, DATA data, Node* node, std::vector<Node*>* reinsert) {
    if (node->IsLeaf()) {
        for (int i = 0; i < node->count; ++i)
            if (node->branches[i].data == data) {
                if (m_locate) ForgetLeaf(data);
                DisconnectBranch(node, i);
                return true;
            }
        return false;
    }
    for (int i = 0; i < node->count; ++i) {
        if (!TreeRectOverlap(rect, node->branches[i].rect)) continue;
        Node* child = node->branches[i].child;
        if (!RemoveRec(rect, data, child, reinsert)) continue;
        if (child->count >= MIN_NODES) {
            node->branches[i].rect = NodeCover(child);
        } else {
            reinsert->insert(reinsert->begin(), child);
            DisconnectBranch(node, i);
        }
        return true;
    }
    return false;
}

// The nodes left under-full by a removal, outermost first: their entries go back in at their own
// level, then a root left with one child gives way to it.
template <typename DATA> void RTree<DATA>::ReinsertAll(Node* const* nodes, int count) {
    for (int k = 0; k < count; ++k) {
        Node* node = nodes[k];
        for (int i = 0; i < node->count; ++i)
            InsertAtLevel(node->branches[i], node->level);
        FreeNode(node);
    }
    if (m_root->count == 1 && !m_root->IsLeaf()) {
        Node* child = m_root->branches[0].child;
        FreeNode(m_root);
        m_root = child;
        m_root->parent = nullptr;
    }
}

template <typename DATA> bool RTree<DATA>::Remove(const TreeRect& rect, DATA data) {
    std::vector<Node*> reinsert;
    if (!RemoveRec(rect, data, m_root, &reinsert)) return true;
    ReinsertAll(reinsert.data(), (int)reinsert.size());
    return false;
}

// The same steps as the search's way back up from the leaf: each ancestor's branch shrinks to its
// child's cover, or lets go of a child left under-full.
template <typename DATA> bool RTree<DATA>::RemoveData(DATA data) {
    LeafSlot* slot = m_locate ? FindSlot(data) : nullptr;
    if (!slot) {
        if (m_locate || m_root->count == 0) return false;
        return !Remove(NodeCover(m_root), data);
    }
    Node* leaf = slot->leaf;
    int at = 0;
    while (leaf->branches[at].data != data)
        ++at;
    ForgetSlot(slot);
    DisconnectBranch(leaf, at);
    // Nodes hold at least two entries, so the depth stays far below the count of a 64-bit size.
    Node* underFull[64];
    int count = 0;
    for (Node *child = leaf, *parent; (parent = child->parent) != nullptr; child = parent) {
        int k = 0;
        while (parent->branches[k].child != child)
            ++k;
        if (child->count >= MIN_NODES) {
            parent->branches[k].rect = NodeCover(child);
        } else {
            underFull[count++] = child;
            DisconnectBranch(parent, k);
        }
    }
    for (int a = 0, b = count - 1; a < b; ++a, --b)
        std::swap(underFull[a], underFull[b]);
    ReinsertAll(underFull, count);
    return true;
}

// A branch was put at `index`: its child (or its entry) now hangs from `node`.
template <typename DATA> void RTree<DATA>::Place(Node* node, int index) {
    if (node->level > 0)
        node->branches[index].child->parent = node;
    else if (m_locate)
        SetLeaf(node->branches[index].data, node);
}

namespace {
template <typename DATA> size_t LeafHash(DATA data) {
    uint64_t v;
    if constexpr (std::is_pointer_v<DATA>)
        v = (uint64_t) reinterpret_cast<uintptr_t>(data);
    else
        v = (uint64_t)data;
    return (size_t)((v * 0x9E3779B97F4A7C15ull) >> 32);
}
} // namespace

template <typename DATA> typename RTree<DATA>::LeafSlot* RTree<DATA>::FindSlot(DATA data) const {
    if (m_leaves.empty()) return nullptr;
    size_t mask = m_leaves.size() - 1;
    for (size_t k = LeafHash(data) & mask;; k = (k + 1) & mask) {
        const LeafSlot& s = m_leaves[k];
        if (!s.leaf) return nullptr;
        if (s.data == data) return const_cast<LeafSlot*>(&s);
    }
}

template <typename DATA> void RTree<DATA>::SetLeaf(DATA data, Node* leaf) {
    if ((m_leafCount + 1) * 2 > m_leaves.size()) {
        std::vector<LeafSlot> old;
        old.swap(m_leaves);
        m_leaves.assign(old.empty() ? 64 : old.size() * 2, LeafSlot{DATA{}, nullptr});
        m_leafCount = 0;
        for (const LeafSlot& s : old)
            if (s.leaf) SetLeaf(s.data, s.leaf);
    }
    size_t mask = m_leaves.size() - 1;
    for (size_t k = LeafHash(data) & mask;; k = (k + 1) & mask) {
        LeafSlot& s = m_leaves[k];
        if (!s.leaf) {
            s = {data, leaf};
            ++m_leafCount;
            return;
        }
        if (s.data == data) {
            s.leaf = leaf;
            return;
        }
    }
}

// Backward-shift deletion keeps every probe run unbroken.
template <typename DATA> void RTree<DATA>::ForgetLeaf(DATA data) {
    if (LeafSlot* s = FindSlot(data)) ForgetSlot(s);
}

template <typename DATA> void RTree<DATA>::ForgetSlot(LeafSlot* s) {
    size_t mask = m_leaves.size() - 1, hole = (size_t)(s - m_leaves.data());
    for (size_t k = (hole + 1) & mask; m_leaves[k].leaf; k = (k + 1) & mask) {
        size_t home = LeafHash(m_leaves[k].data) & mask;
        // The entry at k may fill the hole when its home is not cyclically within (hole, k].
        if (((k - home) & mask) >= ((k - hole) & mask)) {
            m_leaves[hole] = m_leaves[k];
            hole = k;
        }
    }
    m_leaves[hole] = {DATA{}, nullptr};
    --m_leafCount;
}

template <typename DATA> void RTree<DATA>::StopLocating() {
    m_locate = false;
    std::vector<LeafSlot>().swap(m_leaves);
    m_leafCount = 0;
}

template <typename DATA>
bool RTree<DATA>::Search(Node* node, const TreeRect& rect, int* counter, Callback callback,
                         void* context) const {
    if (node->IsLeaf()) {
        for (int i = 0; i < node->count; ++i) {
            if (!TreeRectOverlap(rect, node->branches[i].rect)) continue;
            ++*counter;
            if (callback && !callback(node->branches[i].data, context)) return false;
        }
        return true;
    }
    for (int i = 0; i < node->count; ++i)
        if (TreeRectOverlap(rect, node->branches[i].rect) &&
            !Search(node->branches[i].child, rect, counter, callback, context))
            return false;
    return true;
}

template <typename DATA>
int RTree<DATA>::SearchBox(const float min[2], const float max[2], Callback callback, void* context) const {
    int counter = 0;
    TreeRect r{min[0], min[1], max[0], max[1]};
    Search(m_root, r, &counter, callback, context);
    return counter;
}

template class RTree<CInstance*>;
template class RTree<intptr_t>;

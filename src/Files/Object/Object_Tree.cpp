#include "Files/Object/Object_Tree.h"
#include <cstring>

template <typename DATA>
RTree<DATA>::RTree(int nodesPerBlock) : m_nodesPerBlock(nodesPerBlock < 1 ? 1 : nodesPerBlock) {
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
    TreeRect r = node->branches[0].rect;
    for (int i = 1; i < node->count; ++i)
        r = TreeRectCombine(r, node->branches[i].rect);
    return r;
}

template <typename DATA> void RTree<DATA>::Insert(const float min[2], const float max[2], DATA data) {
    Branch b{};
    b.rect = {min[0], min[1], max[0], max[1]};
    b.child = nullptr;
    b.data = data;
    InsertAtLevel(b, 0);
}

template <typename DATA> void RTree<DATA>::InsertAtLevel(const Branch& branch, int level) {
    Node* newNode = nullptr;
    if (!InsertRec(branch, m_root, &newNode, level)) return;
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

template <typename DATA>
bool RTree<DATA>::InsertRec(const Branch& branch, Node* node, Node** newNode, int level) {
    if (node->level > level) {
        int i = PickBranch(branch.rect, node);
        Node* other = nullptr;
        if (!InsertRec(branch, node->branches[i].child, &other, level)) {
            node->branches[i].rect = TreeRectCombine(branch.rect, node->branches[i].rect);
            return false;
        }
        node->branches[i].rect = NodeCover(node->branches[i].child);
        Branch b{};
        b.rect = NodeCover(other);
        b.child = other;
        return AddBranch(b, node, newNode);
    }
    return AddBranch(branch, node, newNode);
}

template <typename DATA> bool RTree<DATA>::AddBranch(const Branch& branch, Node* node, Node** newNode) {
    if (node->count < MAX_NODES) {
        node->branches[node->count++] = branch;
        return false;
    }
    SplitNode(node, branch, newNode);
    return true;
}

template <typename DATA> int RTree<DATA>::PickBranch(const TreeRect& rect, const Node* node) const {
    int best = 0;
    float bestIncrease = 0, bestArea = 0;
    for (int i = 0; i < node->count; ++i) {
        float area = TreeRectArea(node->branches[i].rect);
        float increase = TreeRectArea(TreeRectCombine(rect, node->branches[i].rect)) - area;
        if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
            best = i;
            bestIncrease = increase;
            bestArea = area;
        }
    }
    return best;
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
    float area[TOTAL];
    for (int i = 0; i < TOTAL; ++i)
        area[i] = TreeRectArea(all[i].rect);

    int group[TOTAL];
    for (int& g : group)
        g = -1;
    int count[2] = {0, 0};
    TreeRect groupCover[2];
    float groupArea[2];
    auto assign = [&](int i, int g) {
        group[i] = g;
        groupCover[g] = count[g] == 0 ? all[i].rect : TreeRectCombine(all[i].rect, groupCover[g]);
        groupArea[g] = TreeRectArea(groupCover[g]);
        ++count[g];
    };

    // Seeds: the pair that would waste the most area together.
    int seed0 = 0, seed1 = 1;
    float worst = -TreeRectArea(cover) - 1;
    for (int i = 0; i < TOTAL - 1; ++i)
        for (int j = i + 1; j < TOTAL; ++j) {
            float waste = TreeRectArea(TreeRectCombine(all[i].rect, all[j].rect)) - area[i] - area[j];
            if (waste > worst) {
                worst = waste;
                seed0 = i;
                seed1 = j;
            }
        }
    assign(seed0, 0);
    assign(seed1, 1);

    while (count[0] + count[1] < TOTAL && count[0] < TOTAL - MIN_NODES && count[1] < TOTAL - MIN_NODES) {
        float biggest = -1;
        int chosen = -1, chosenGroup = 0;
        for (int i = 0; i < TOTAL; ++i) {
            if (group[i] >= 0) continue;
            float g0 = TreeRectArea(TreeRectCombine(all[i].rect, groupCover[0])) - groupArea[0];
            float g1 = TreeRectArea(TreeRectCombine(all[i].rect, groupCover[1])) - groupArea[1];
            float diff = g1 - g0;
            int g = diff >= 0 ? 0 : 1;
            if (diff < 0) diff = -diff;
            if (diff > biggest || (diff == biggest && chosen >= 0 && count[g] < count[chosenGroup])) {
                biggest = diff;
                chosen = i;
                chosenGroup = g;
            }
        }
        assign(chosen, chosenGroup);
    }
    if (count[0] + count[1] < TOTAL) {
        int rest = count[0] >= TOTAL - MIN_NODES ? 1 : 0;
        for (int i = 0; i < TOTAL; ++i)
            if (group[i] < 0) assign(i, rest);
    }

    Node* other = AllocNode();
    other->level = node->level;
    for (int i = 0; i < TOTAL; ++i) {
        Node* target = group[i] == 0 ? node : other;
        target->branches[target->count++] = all[i];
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

template <typename DATA> bool RTree<DATA>::Remove(const TreeRect& rect, DATA data) {
    std::vector<Node*> reinsert;
    if (!RemoveRec(rect, data, m_root, &reinsert)) return true;
    for (Node* node : reinsert) {
        for (int i = 0; i < node->count; ++i)
            InsertAtLevel(node->branches[i], node->level);
        FreeNode(node);
    }
    if (m_root->count == 1 && !m_root->IsLeaf()) {
        Node* child = m_root->branches[0].child;
        FreeNode(m_root);
        m_root = child;
    }
    return false;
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

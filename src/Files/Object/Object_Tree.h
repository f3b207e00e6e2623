// An R-tree of axis-aligned rectangles (quadratic split, at most 6 and at least 2 entries a node):
// the spatial index of the room's instances. Nodes come from blocks with a free list, so insertions
// and removals do not allocate per node once the pool has grown. A tree made with `locate` also keeps
// each entry's leaf, so an entry whose data is unique is removed without a search.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct TreeRect {
    float minX, minY, maxX, maxY;
};

template <typename DATA> class RTree {
  public:
    static constexpr int MAX_NODES = 6;
    static constexpr int MIN_NODES = 2;

    struct Node;
    struct Branch {
        TreeRect rect;
        Node* child; // internal nodes
        DATA data;   // leaves
    };
    struct Node {
        int32_t count;
        int32_t level; // 0 leaf, -1 fresh from the pool
        Node* parent;  // null at the root
        Branch branches[MAX_NODES];
        bool IsLeaf() const { return level == 0; }
    };
    using Callback = bool (*)(DATA data, void* context);

    explicit RTree(int nodesPerBlock = 1024, bool locate = false);
    virtual ~RTree();
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    void Insert(const float min[2], const float max[2], DATA data);
    // False when an entry with this data was found and removed, true when none was found. Only
    // branches overlapping the rectangle are descended; in a leaf the entry is found by its data.
    bool Remove(const TreeRect& rect, DATA data);
    // Removes the entry with this data wherever it lies: what Remove gives with the root's cover when
    // the data is in the tree once. False when no entry has this data. Searches (as Remove with the
    // root's cover does) when the tree keeps no leaves or has held the same data twice.
    bool RemoveData(DATA data);
    // Counts the leaf entries overlapping the rectangle (touching counts), calling the callback on
    // each; a false answer stops the search, which then returns false.
    bool Search(Node* node, const TreeRect& rect, int* counter, Callback callback, void* context) const;
    // The number of overlapping leaf entries visited, searching from the root.
    int SearchBox(const float min[2], const float max[2], Callback callback, void* context) const;
    TreeRect NodeCover(const Node* node) const;
    // The branch of a node that takes `rect` with the least growth of its area; ties go to the
    // smaller area, then to the earlier branch. PickBranchPlain makes the same choice one branch at
    // a time, with the rectangle helpers below.
    static int PickBranch(const TreeRect& rect, const Node* node);
    static int PickBranchPlain(const TreeRect& rect, const Node* node);

    Node* Root() const { return m_root; }
    int NodesInUse() const { return m_nodesInUse; }
    bool Locating() const { return m_locate; }

  private:
    Node* AllocNode();
    void FreeNode(Node* node);
    void InsertAtLevel(const Branch& branch, int level);
    bool AddBranch(const Branch& branch, Node* node, Node** newNode);
    void SplitNode(Node* node, const Branch& branch, Node** newNode);
    template <typename A> static void Distribute(const Branch* all, const TreeRect& cover, int* group);
    static int PickBranchWide(const TreeRect& rect, const Node* node);
    bool RemoveRec(const TreeRect& rect, DATA data, Node* node, std::vector<Node*>* reinsert);
    void DisconnectBranch(Node* node, int index);
    void Place(Node* node, int index);
    void ReinsertAll(Node* const* nodes, int count);

    // Entry data -> its leaf (open addressing, linear probing; a null leaf marks a free slot).
    struct LeafSlot {
        DATA data;
        Node* leaf;
    };
    LeafSlot* FindSlot(DATA data) const;
    void SetLeaf(DATA data, Node* leaf);
    void ForgetLeaf(DATA data);
    void ForgetSlot(LeafSlot* slot); // a slot FindSlot gave
    void StopLocating();

    int m_nodesPerBlock;
    std::vector<Node*> m_blocks;
    int m_usedInNewest;
    Node* m_freeList = nullptr;
    Node* m_root;
    int m_nodesInUse = 0;
    float m_unitSphereVolume = 3.1415927f; // kept for the record layout; unused
    bool m_locate;
    std::vector<LeafSlot> m_leaves; // empty, or a power of two at most half full
    size_t m_leafCount = 0;
};

inline bool TreeRectOverlap(const TreeRect& a, const TreeRect& b) {
    return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}
inline float TreeRectArea(const TreeRect& r) {
    return (r.maxX - r.minX) * (r.maxY - r.minY);
}
inline TreeRect TreeRectCombine(const TreeRect& a, const TreeRect& b) {
    return {a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY,
            a.maxX > b.maxX ? a.maxX : b.maxX, a.maxY > b.maxY ? a.maxY : b.maxY};
}

class CInstance;
extern template class RTree<CInstance*>;
extern template class RTree<intptr_t>;

// CHash: the chained hash table of the script maps. The bucket count is fixed when the table is
// made and never changes (no rehashing), and each bucket keeps its nodes in insertion order, so
// the iteration order (buckets ascending, then insertion order) is stable and visible to scripts.
#pragma once
#include <cstdint>
#include <cstring>
#include "Platform/MemoryManager.h"

template <typename T> struct CHashNode {
    CHashNode* prev;
    CHashNode* next;
    uint32_t hash;
    T* entry; // lives in the same block, right after the node
};

template <typename T> struct CHashBucket {
    CHashNode<T>* first;
    CHashNode<T>* last;
};

template <typename T> struct CHash {
    using Node = CHashNode<T>;
    CHashBucket<T>* buckets = nullptr;
    int32_t mask = 0; // bucket count - 1
    int32_t count = 0;

    struct Block {
        Node node;
        T entry;
    };

    // bucketCount must be at least 1.
    void Init(int32_t bucketCount) {
        buckets = static_cast<CHashBucket<T>*>(
            MemAlloc(sizeof(CHashBucket<T>) * (uint64_t)bucketCount, __FILE__, __LINE__, true));
        mask = bucketCount - 1;
        count = 0;
    }
    // The bucket of a hash: hash AND mask, which stays below the bucket count for any count.
    CHashBucket<T>& BucketOf(uint32_t hash) const { return buckets[hash & (uint32_t)mask]; }
    int32_t BucketCount() const { return mask + 1; }

    // A new node with a zeroed entry at the tail of its bucket.
    T* Append(uint32_t hash) {
        Block* b = static_cast<Block*>(MemAlloc(sizeof(Block), __FILE__, __LINE__, true));
        Node* n = &b->node;
        n->hash = hash;
        n->entry = &b->entry;
        CHashBucket<T>& bucket = BucketOf(hash);
        n->prev = bucket.last;
        n->next = nullptr;
        if (bucket.last)
            bucket.last->next = n;
        else
            bucket.first = n;
        bucket.last = n;
        ++count;
        return n->entry;
    }
    // Unlinks and frees a node; the caller has released its entry.
    void Remove(Node* n) {
        CHashBucket<T>& bucket = BucketOf(n->hash);
        if (n->prev)
            n->prev->next = n->next;
        else
            bucket.first = n->next;
        if (n->next)
            n->next->prev = n->prev;
        else
            bucket.last = n->prev;
        --count;
        MemFree(reinterpret_cast<Block*>(n));
    }

    Node* First() const { return FirstFromBucket(0); }
    Node* FirstFromBucket(int64_t b) const {
        for (; b <= mask; ++b)
            if (buckets[b].first) return buckets[b].first;
        return nullptr;
    }
    Node* Next(const Node* n) const {
        return n->next ? n->next : FirstFromBucket((int64_t)(n->hash & (uint32_t)mask) + 1);
    }
    Node* Last() const {
        for (int64_t b = mask; b >= 0; --b)
            if (buckets[b].last) return buckets[b].last;
        return nullptr;
    }
    Node* Prev(const Node* n) const {
        if (n->prev) return n->prev;
        for (int64_t b = (int64_t)(n->hash & (uint32_t)mask) - 1; b >= 0; --b)
            if (buckets[b].last) return buckets[b].last;
        return nullptr;
    }

    // Frees every node, bucket by bucket from the last to the first; entries must be released first.
    void FreeNodes() {
        if (!buckets) return;
        for (int64_t b = mask; b >= 0; --b) {
            Node* n = buckets[b].first;
            while (n) {
                Node* next = n->next;
                MemFree(reinterpret_cast<Block*>(n));
                n = next;
            }
            buckets[b].first = buckets[b].last = nullptr;
        }
        count = 0;
    }
    void Destroy() {
        FreeNodes();
        MemFree(buckets);
        buckets = nullptr;
        mask = 0;
    }
};

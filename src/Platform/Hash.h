// CHash: the chained hash table of the script maps. The bucket count is fixed when the table is
// made and never changes (no rehashing), and each bucket keeps its nodes in insertion order, so
// the iteration order (buckets ascending, then insertion order) is stable and visible to scripts.
//
// With few buckets and many entries the chains grow long, so beside the buckets the table keeps a
// lookup index that grows with the entry count: an open-addressing table (linear probing) with one
// slot per distinct hash. Nodes of the same hash form a circular list through `sameNext` in bucket
// order (every node of a hash sits in one bucket, so that is insertion order); the slot holds the
// tail, whose `sameNext` is the head. The index only speeds up finding the nodes of a hash: the
// buckets alone decide the iteration order.
#pragma once
#include <cstdint>
#include <cstring>
#include "Platform/MemoryManager.h"

template <typename T> struct CHashNode {
    CHashNode* prev;
    CHashNode* next;
    uint32_t hash;
    T* entry;            // lives in the same block, right after the node
    CHashNode* sameNext; // next node of the same hash in bucket order; the last one points to the first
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
    // Every bucket below lowUsed and above highUsed is empty, so a walk for the first or last node
    // of a large, sparse table skips them. Appends widen the range; walks that find a node narrow it.
    mutable int32_t lowUsed = 0;
    mutable int32_t highUsed = -1;

    struct IndexSlot {
        Node* tail; // null: empty slot
        uint32_t hash;
    };
    IndexSlot* index = nullptr;
    uint32_t indexMask = 0; // slot count - 1 (slot count is a power of two)
    uint32_t indexUsed = 0; // distinct hashes held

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
        lowUsed = bucketCount;
        highUsed = -1;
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
        const int32_t at = (int32_t)(hash & (uint32_t)mask);
        if (at < lowUsed) lowUsed = at;
        if (at > highUsed) highUsed = at;
        CHashBucket<T>& bucket = buckets[at];
        n->prev = bucket.last;
        n->next = nullptr;
        if (bucket.last)
            bucket.last->next = n;
        else
            bucket.first = n;
        bucket.last = n;
        ++count;
        IndexAdd(n);
        return n->entry;
    }
    // Unlinks and frees a node; the caller has released its entry.
    void Remove(Node* n) {
        IndexRemove(n);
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

    // The first node of that hash, in bucket order, for which match(node) holds; null when none.
    // The nodes are tried in the order a walk of the hash's bucket would meet them.
    template <typename F> Node* FindHash(uint32_t hash, F&& match) const {
        const IndexSlot* s = SlotOf(hash);
        if (!s) return nullptr;
        Node* n = s->tail;
        do {
            n = n->sameNext;
            if (match(n)) return n;
        } while (n != s->tail);
        return nullptr;
    }

    Node* First() const {
        if (count == 0) return nullptr;
        for (int64_t b = lowUsed; b <= highUsed; ++b)
            if (buckets[b].first) {
                lowUsed = (int32_t)b;
                return buckets[b].first;
            }
        return nullptr;
    }
    Node* FirstFromBucket(int64_t b) const {
        for (b = b > lowUsed ? b : lowUsed; b <= highUsed; ++b)
            if (buckets[b].first) return buckets[b].first;
        return nullptr;
    }
    Node* Next(const Node* n) const {
        return n->next ? n->next : FirstFromBucket((int64_t)(n->hash & (uint32_t)mask) + 1);
    }
    Node* Last() const {
        if (count == 0) return nullptr;
        for (int64_t b = highUsed; b >= lowUsed; --b)
            if (buckets[b].last) {
                highUsed = (int32_t)b;
                return buckets[b].last;
            }
        return nullptr;
    }
    Node* Prev(const Node* n) const {
        if (n->prev) return n->prev;
        for (int64_t b = (int64_t)(n->hash & (uint32_t)mask) - 1; b >= lowUsed; --b)
            if (buckets[b].last) return buckets[b].last;
        return nullptr;
    }

    // Frees every node, bucket by bucket from the last to the first; entries must be released first.
    // Only the buckets that may hold nodes are visited: a huge, sparse table is cleared without
    // touching (and so without committing the memory of) the rest of its bucket array.
    void FreeNodes() {
        if (!buckets) return;
        for (int64_t b = highUsed; b >= lowUsed; --b) {
            Node* n = buckets[b].first;
            if (!n) continue; // an empty bucket is only read: its page may never have been written
            while (n) {
                Node* next = n->next;
                MemFree(reinterpret_cast<Block*>(n));
                n = next;
            }
            buckets[b].first = buckets[b].last = nullptr;
        }
        count = 0;
        lowUsed = mask + 1;
        highUsed = -1;
        IndexFree();
    }
    void Destroy() {
        FreeNodes();
        MemFree(buckets);
        buckets = nullptr;
        mask = 0;
    }

  private:
    static constexpr uint32_t IndexMinSlots = 16;

    // CRC-style hashes carry their variety unevenly over the bits; a multiplicative mix spreads
    // them over the slots and keeps the index from copying the bucket pattern.
    uint32_t HomeOf(uint32_t hash) const {
        return (uint32_t)(((uint64_t)hash * 0x9E3779B97F4A7C15ull) >> 32) & indexMask;
    }

    IndexSlot* SlotOf(uint32_t hash) const {
        if (!index) return nullptr;
        for (uint32_t i = HomeOf(hash);; i = (i + 1) & indexMask) {
            IndexSlot* s = &index[i];
            if (!s->tail) return nullptr;
            if (s->hash == hash) return s;
        }
    }

    void IndexAdd(Node* n) {
        // Keep the load at or below three quarters so probes stay short.
        if (!index || (uint64_t)(indexUsed + 1) * 4 > (uint64_t)(indexMask + 1) * 3)
            IndexGrow(index ? (indexMask + 1) * 2 : IndexMinSlots);
        uint32_t i = HomeOf(n->hash);
        for (;; i = (i + 1) & indexMask) {
            IndexSlot* s = &index[i];
            if (!s->tail) {
                s->tail = n;
                s->hash = n->hash;
                n->sameNext = n;
                ++indexUsed;
                return;
            }
            if (s->hash == n->hash) {
                // The new node is the last of its hash in bucket order: it becomes the tail.
                n->sameNext = s->tail->sameNext;
                s->tail->sameNext = n;
                s->tail = n;
                return;
            }
        }
    }

    void IndexRemove(Node* n) {
        IndexSlot* s = SlotOf(n->hash);
        if (n->sameNext == n) { // the only node of its hash: the slot goes
            IndexEraseSlot((uint32_t)(s - index));
            return;
        }
        Node* before = s->tail;
        while (before->sameNext != n)
            before = before->sameNext;
        before->sameNext = n->sameNext;
        if (s->tail == n) s->tail = before;
    }

    // Empties slot i and shifts later slots of the same probe run back so no lookup stops early.
    void IndexEraseSlot(uint32_t i) {
        for (uint32_t j = (i + 1) & indexMask;; j = (j + 1) & indexMask) {
            if (!index[j].tail) break;
            uint32_t home = HomeOf(index[j].hash);
            // Slot j may move to i when its home is not in the cyclic range (i, j].
            bool homeInRange = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (!homeInRange) {
                index[i] = index[j];
                i = j;
            }
        }
        index[i].tail = nullptr;
        index[i].hash = 0;
        --indexUsed;
    }

    void IndexGrow(uint32_t slots) {
        IndexSlot* old = index;
        uint32_t oldSlots = old ? indexMask + 1 : 0;
        index =
            static_cast<IndexSlot*>(MemAlloc(sizeof(IndexSlot) * (uint64_t)slots, __FILE__, __LINE__, true));
        indexMask = slots - 1;
        for (uint32_t k = 0; k < oldSlots; ++k) {
            if (!old[k].tail) continue;
            uint32_t i = HomeOf(old[k].hash);
            while (index[i].tail)
                i = (i + 1) & indexMask;
            index[i] = old[k];
        }
        if (old) MemFree(old);
    }

    void IndexFree() {
        if (index) MemFree(index);
        index = nullptr;
        indexMask = 0;
        indexUsed = 0;
    }
};

// Open-addressing hash map from a 32-bit integer key to a value (usually a pointer), with Robin Hood
// probing, early-stop lookups and backward-shift removal (no tombstones). Rooms key their layers
// and elements by id with it; other areas key their records the same way.
//
// A slot whose stored hash is 0 is empty. Lookups compare the key itself, not only the stored hash,
// so two keys whose hashes coincide never answer for one another, and a key whose hash would be 0
// is stored under a substitute hash instead of vanishing into an "empty" slot.
#pragma once
#include <cstdint>
#include <cstring>
#include "Platform/MemoryManager.h"

// 1 - key * 0x61C8864F (mod 2^32): a bijection on 32 bits.
inline uint32_t IntMap_HashInt(uint32_t key) {
    return 1u - key * 0x61C8864Fu;
}

// The stored hash of a key: IntMap_HashInt with bit 31 cleared, never 0 (0 marks an empty slot).
inline int32_t IntMapHash(uint32_t key) {
    int32_t h = (int32_t)(IntMap_HashInt(key) & 0x7FFFFFFFu);
    return h != 0 ? h : 0x7FFFFFFF;
}

template <typename V> struct IntMapSlot {
    V value;
    uint32_t key;
    int32_t hash; // 0: empty
};

template <typename V> struct IntMap {
    using Slot = IntMapSlot<V>;
    using RemoveCallback = void (*)(uint32_t key, Slot* slot);

    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    Slot* slots = nullptr;
    // Called with an entry's key and slot whenever the entry is replaced or removed.
    RemoveCallback onRemove = nullptr;
};

// (int)(capacity * 0.6), the product in single precision: 8 -> 4, 16 -> 9, 32 -> 19.
inline int32_t IntMapGrowThreshold(int32_t capacity) {
    return (int32_t)((float)capacity * 0.6f);
}

// Allocates `capacity` empty slots (a power of two; anything else is rounded up). Does not free an
// existing slot array: callers release it first.
template <typename V> void IntMap_Init(IntMap<V>* map, int32_t capacity) {
    int32_t cap = 1;
    while (cap < capacity && cap < (1 << 30))
        cap <<= 1;
    map->capacity = cap;
    map->count = 0;
    map->mask = cap - 1;
    map->growThreshold = IntMapGrowThreshold(cap);
    map->slots = static_cast<typename IntMap<V>::Slot*>(
        MemAlloc(sizeof(typename IntMap<V>::Slot) * (uint64_t)cap, __FILE__, __LINE__, true));
}

// How far the entry in slot i sits from its home slot.
template <typename V> inline int32_t IntMap_ProbeDistance(const IntMap<V>* map, int32_t i) {
    return (map->capacity + i - (map->slots[i].hash & map->mask)) & map->mask;
}

template <typename V> typename IntMap<V>::Slot* IntMap_Find(const IntMap<V>* map, uint32_t key) {
    if (!map->slots || map->capacity == 0) return nullptr;
    int32_t h = IntMapHash(key);
    int32_t i = h & map->mask;
    for (int32_t d = 0; d <= map->capacity; ++d) {
        typename IntMap<V>::Slot* s = &map->slots[i];
        if (s->hash == 0) return nullptr;
        if (s->hash == h && s->key == key) return s;
        if (d > IntMap_ProbeDistance(map, i)) return nullptr;
        i = (i + 1) & map->mask;
    }
    return nullptr;
}

template <typename V> V* IntMap_FindValue(const IntMap<V>* map, uint32_t key) {
    typename IntMap<V>::Slot* s = IntMap_Find(map, key);
    return s ? &s->value : nullptr;
}

template <typename V> void IntMap_Insert(IntMap<V>* map, uint32_t key, V value);

template <typename V> void IntMap_Grow(IntMap<V>* map) {
    typename IntMap<V>::Slot* old = map->slots;
    int32_t oldCap = map->capacity;
    IntMap_Init(map, oldCap > 0 ? oldCap * 2 : 8);
    for (int32_t i = 0; i < oldCap; ++i)
        if (old[i].hash != 0) IntMap_Insert(map, old[i].key, old[i].value);
    MemFree(old);
}

template <typename V> void IntMap_Insert(IntMap<V>* map, uint32_t key, V value) {
    if (!map->slots || map->capacity == 0) IntMap_Init(map, 8);
    if (map->count > map->growThreshold) IntMap_Grow(map);
    map->count++;
    typename IntMap<V>::Slot carried{value, key, IntMapHash(key)};
    int32_t i = carried.hash & map->mask;
    int32_t d = 0;
    while (map->slots[i].hash != 0) {
        typename IntMap<V>::Slot* s = &map->slots[i];
        int32_t e = IntMap_ProbeDistance(map, i);
        if (e < d) {
            typename IntMap<V>::Slot tmp = *s;
            *s = carried;
            carried = tmp;
            d = e;
        } else if (e == d && s->hash == carried.hash && s->key == carried.key) {
            if (map->onRemove) map->onRemove(s->key, s);
            *s = carried;
            map->count--;
            return;
        }
        i = (i + 1) & map->mask;
        d++;
    }
    map->slots[i] = carried;
}

template <typename V> void IntMap_Remove(IntMap<V>* map, uint32_t key) {
    typename IntMap<V>::Slot* s = IntMap_Find(map, key);
    if (!s) return;
    if (map->onRemove) map->onRemove(s->key, s);
    int32_t i = (int32_t)(s - map->slots);
    int32_t j = (i + 1) & map->mask;
    for (int32_t n = 1; n < map->capacity && map->slots[j].hash != 0 && IntMap_ProbeDistance(map, j) != 0;
         ++n) {
        map->slots[i] = map->slots[j];
        i = j;
        j = (j + 1) & map->mask;
    }
    memset(&map->slots[i], 0, sizeof map->slots[i]);
    map->count--;
}

// Calls the removal callback for every entry, then frees the slot array.
template <typename V> void IntMap_ReleaseAll(IntMap<V>* map) {
    if (map->slots) {
        if (map->onRemove)
            for (int32_t i = 0; i < map->capacity; ++i)
                if (map->slots[i].hash != 0) map->onRemove(map->slots[i].key, &map->slots[i]);
        MemFree(map->slots);
    }
    map->slots = nullptr;
    map->capacity = map->count = map->mask = map->growThreshold = 0;
}

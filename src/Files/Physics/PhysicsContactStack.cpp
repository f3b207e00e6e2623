/*
 * Groups reported contact manifolds by fixture pair, in entries kept on a growable stack and
 * looked up through an open-addressed hash index. Report stores a manifold, Merge later files its
 * number under the entry of its pair, and Pop takes entries off the top. An index slot holds an
 * entry number, a hash tag and a generation stamp but no fixtures, so a match is confirmed against
 * the entry itself. Pointers to entries hold only until the entry array grows.
 */
#include "Files/Physics/PhysicsContactStack.h"
#include <algorithm>
#include <cstring>

int32_t PhysicsContactStack::PointCount(const PhysicsContactEntry& e) const {
    int32_t n = 0;
    for (int32_t k = 0; k < e.manifoldCount; ++k)
        n += ManifoldOf(e, k).manifold.pointCount;
    return n;
}

// Turns a point number counted across the entry's manifolds into a manifold slot and a point
// within it. With manifolds of 2 and 1 points, index 2 passes the first (2 < 2 fails) and gives
// slot 1, point 0. On false the outputs are left unwritten.
bool PhysicsContactStack::FindPoint(const PhysicsContactEntry& e, int32_t index, int32_t* slot,
                                    int32_t* point) const {
    if (index < 0) return false;
    int32_t before = 0;
    for (int32_t k = 0; k < e.manifoldCount; ++k) {
        int32_t n = ManifoldOf(e, k).manifold.pointCount;
        if (index < before + n) {
            *slot = k;
            *point = index - before;
            return true;
        }
        before += n;
    }
    return false;
}

PhysicsContactStack::PhysicsContactStack() : entries(new PhysicsContactEntry[10]), count(0), capacity(10) {}

PhysicsContactStack::~PhysicsContactStack() {
    delete[] entries;
}

namespace {
// Ordering the two addresses makes (a, b) and (b, a) the same key.
void SortedKey(const b2Fixture* a, const b2Fixture* b, uintptr_t* low, uintptr_t* high) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    *low = x < y ? x : y;
    *high = x < y ? y : x;
}

// The tag comes from the hash's top bits, the slot from its low ones.
uint16_t PairTag(uint64_t hash) {
    return static_cast<uint16_t>(hash >> 48);
}
} // namespace

PhysicsContactStack::Key PhysicsContactStack::MakeKey(const b2Fixture* a, const b2Fixture* b) {
    Key k;
    SortedKey(a, b, &k.low, &k.high);
    uint64_t h = static_cast<uint64_t>(k.low) * 0x9E3779B97F4A7C15ull ^
                 static_cast<uint64_t>(k.high) * 0xC2B2AE3D27D4EB4Full;
    // Folds high bits into the low ones, since the low bits alone choose the slot.
    k.hash = h ^ (h >> 29);
    return k;
}

void PhysicsContactStack::NewGeneration() {
    m_used = 0;
    // The manifolds go with the entries that named them (any still waiting for a merge stay).
    if (m_mergedCount == m_reportedCount) m_reportedCount = m_mergedCount = 0;
    // Raising the stamp empties the whole index at once, as slots from older generations count as
    // free.
    if (++m_generation != 0) return;
    // After 2^16 generations the oldest stamps would come back: every slot is emptied once.
    for (IndexSlot& s : m_slots)
        s.generation = 0;
    // Zero is the stamp of a slot that was never filled, so the live generation must skip it.
    m_generation = 1;
}

// Recording runs thousands of times a step: the look-up and the append are inlined, the growth of
// either store kept out of line.
inline bool PhysicsContactStack::Holds(int32_t entry, const Key& key) const {
    // Pop leaves the index slot in place, so a slot may name an entry at or beyond count.
    if (entry < 0 || entry >= count) return false;
    const PhysicsContactEntry& e = entries[entry];
    // A forgotten fixture leaves a null side, and such an entry no longer matches any pair.
    if (!e.fixtureA || !e.fixtureB) return false;
    uintptr_t l, h;
    SortedKey(e.fixtureA, e.fixtureB, &l, &h);
    return l == key.low && h == key.high;
}

inline PhysicsContactStack::IndexSlot* PhysicsContactStack::Probe(const Key& key) {
    // The mask needs a table size that is a power of two and not zero; GrowIndex starts at 64 and
    // doubles.
    const size_t mask = m_slots.size() - 1;
    const uint16_t tag = PairTag(key.hash);
    for (size_t i = static_cast<size_t>(key.hash) & mask;; i = (i + 1) & mask) {
        IndexSlot& s = m_slots[i];
        // Stops at the pair's slot or at the first free one, where the pair would go. The tag
        // spares most reads of the entry for other pairs.
        if (s.generation != m_generation || (s.tag == tag && Holds(s.entry, key))) return &s;
    }
}

void PhysicsContactStack::GrowIndex() {
    // The slots hold no keys: the table is made again from the listed entries, oldest first, so a
    // pair listed twice is found at its newest entry as before.
    m_slots.assign(m_slots.empty() ? 64 : m_slots.size() * 2, IndexSlot{-1, 0, 0});
    // Counted afresh, so slots left by popped or forgotten entries stop taking up room.
    m_used = 0;
    for (int32_t i = 0; i < count; ++i) {
        const PhysicsContactEntry& e = entries[i];
        if (!e.fixtureA || !e.fixtureB) continue;
        const Key key = MakeKey(e.fixtureA, e.fixtureB);
        IndexSlot* s = Probe(key);
        if (s->generation != m_generation) ++m_used;
        *s = IndexSlot{i, PairTag(key.hash), m_generation};
    }
}

void PhysicsContactStack::GrowEntries() {
    // A capacity of 10 grows to 20, then 40; the second form serves capacities below 10.
    const int32_t grown = capacity * 2 > capacity + 10 ? capacity * 2 : capacity + 10;
    auto* bigger = new PhysicsContactEntry[grown];
    memcpy(static_cast<void*>(bigger), entries, sizeof(PhysicsContactEntry) * static_cast<size_t>(count));
    delete[] entries;
    entries = bigger;
    capacity = grown;
}

inline PhysicsContactStack::IndexSlot* PhysicsContactStack::SlotFor(const Key& key) {
    // Room for one more key first: the table stays at most half full, so a probe always ends.
    if (2 * (static_cast<size_t>(m_used) + 1) > m_slots.size()) GrowIndex();
    // Probed only after any growth, which would leave an earlier slot pointer dangling.
    return Probe(key);
}

inline PhysicsContactEntry* PhysicsContactStack::Push(b2Fixture* a, b2Fixture* b, IndexSlot* slot,
                                                      const Key& key) {
    if (count == capacity) GrowEntries();
    PhysicsContactEntry* e = &entries[count];
    // The entry's storage may be reused after a Pop, so its fields are reset; old manifold numbers
    // beyond manifoldCount are not read.
    e->manifoldCount = 0;
    e->radiusA = e->radiusB = 0;
    e->fixtureA = a;
    e->fixtureB = b;
    if (slot) {
        if (slot->generation != m_generation) {
            *slot = IndexSlot{count, PairTag(key.hash), m_generation};
            ++m_used;
        } else {
            // The pair was already listed: its slot moves on to the newer entry and no further
            // slot is used.
            slot->entry = count;
        }
    }
    ++count;
    return e;
}

inline PhysicsContactEntry* PhysicsContactStack::FindOrAppend(b2Fixture* a, b2Fixture* b, const Key& key) {
    IndexSlot* s = SlotFor(key);
    if (s->generation == m_generation && Holds(s->entry, key)) return &entries[s->entry];
    return Push(a, b, s, key);
}

PhysicsContactEntry* PhysicsContactStack::Find(const b2Fixture* a, const b2Fixture* b) {
    // With no slot used the table may still have no storage, and Probe would have nothing to
    // search.
    if (!a || !b || m_used == 0) return nullptr;
    const Key key = MakeKey(a, b);
    const IndexSlot* s = Probe(key);
    return s->generation == m_generation && Holds(s->entry, key) ? &entries[s->entry] : nullptr;
}

PhysicsContactEntry* PhysicsContactStack::Append(b2Fixture* a, b2Fixture* b) {
    // An entry lacking a fixture has no key, so it is stacked without being indexed.
    if (!a || !b) return Push(a, b, nullptr, Key{});
    const Key key = MakeKey(a, b);
    return Push(a, b, SlotFor(key), key);
}

PhysicsContactEntry* PhysicsContactStack::FindOrAppend(b2Fixture* a, b2Fixture* b) {
    if (!a || !b) return Push(a, b, nullptr, Key{});
    return FindOrAppend(a, b, MakeKey(a, b));
}

PhysicsContactManifold& PhysicsContactStack::Report(b2Fixture* a, b2Fixture* b) {
    // Resizing moves the manifolds, so a reference returned earlier does not outlive it; entries
    // hold numbers instead.
    if (m_reportedCount == m_reported.size()) m_reported.resize(std::max<size_t>(64, 2 * m_reported.size()));
    PhysicsContactManifold& m = m_reported[m_reportedCount++];
    m.fixtureA = a;
    m.fixtureB = b;
    return m;
}

int32_t PhysicsContactStack::Merge() {
    // The index slots lie far apart, and an entry appended is a line new to the cache: both are
    // fetched some manifolds ahead, the keys worked out then kept for the look-up.
    constexpr size_t kAhead = 8;
    // A ring of eight keys: manifold i uses place i % 8.
    Key keys[kAhead];
    auto keyAhead = [&](size_t i) {
        const PhysicsContactManifold& m = m_reported[i];
        Key& key = keys[i % kAhead];
        if (!m.fixtureA || !m.fixtureB) return;
        key = MakeKey(m.fixtureA, m.fixtureB);
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[static_cast<size_t>(key.hash) & (m_slots.size() - 1)]);
    };
    for (size_t i = m_mergedCount; i < m_reportedCount && i < m_mergedCount + kAhead; ++i)
        keyAhead(i);
    int32_t dropped = 0;
    for (size_t i = m_mergedCount; i < m_reportedCount; ++i) {
        PhysicsContactManifold& m = m_reported[i];
        // Copied before keyAhead runs, because manifold i + 8 shares this place: 3 and 11 both use
        // place 3.
        const Key key = keys[i % kAhead];
        if (i + kAhead < m_reportedCount) keyAhead(i + kAhead);
        if (count + static_cast<int32_t>(kAhead) < capacity) __builtin_prefetch(&entries[count + kAhead], 1);
        PhysicsContactEntry* e = m.fixtureA && m.fixtureB ? FindOrAppend(m.fixtureA, m.fixtureB, key)
                                                          : FindOrAppend(m.fixtureA, m.fixtureB);
        // A full entry takes no more; the manifold stays stored but unlisted, and is counted in
        // the result.
        if (e->manifoldCount >= PHYSICS_MAX_MANIFOLDS) {
            ++dropped;
            continue;
        }
        // Tells that the manifold was reported with its fixtures in the opposite order to the
        // entry's.
        m.swapped = e->fixtureA != m.fixtureA;
        e->manifolds[e->manifoldCount++] = static_cast<int32_t>(i);
    }
    m_mergedCount = m_reportedCount;
    return dropped;
}

PhysicsContactEntry* PhysicsContactStack::Pop() {
    if (count == 0) return nullptr;
    PhysicsContactEntry* e = &entries[--count];
    // Emptying the stack also resets the index. The returned entry stays readable until a later
    // push reuses its place.
    if (count == 0) NewGeneration();
    return e;
}

// The radius is kept in place of the fixture, so it can still be read once the pointer is cleared.
void PhysicsContactStack::ForgetSide(PhysicsContactEntry& e, const b2Fixture* fixture, float radius) {
    if (e.fixtureA == fixture) {
        e.fixtureA = nullptr;
        e.radiusA = radius;
    }
    if (e.fixtureB == fixture) {
        e.fixtureB = nullptr;
        e.radiusB = radius;
    }
}

void PhysicsContactStack::ForgetFixture(const b2Fixture* fixture, float radius) {
    for (int32_t i = 0; i < count; ++i)
        ForgetSide(entries[i], fixture, radius);
}

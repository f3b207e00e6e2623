// A structure-aware mutator for data files: it keeps the container sound (every chunk header where
// the walk expects it, every chunk length and the FORM length true) and changes what lies inside the
// chunks: counts, offsets into the image, indices and small fields, set to values at and past their
// limits or pointed at other records, so that inputs get past the container and the size checks and
// reach the readers' cross-references. Bytes inserted or removed inside a chunk move every word that
// looks like an offset past the cut, so the file's other references keep pointing where they did.
// Inputs that are no data file are left to libFuzzer's own mutations.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace form_mutator {

struct Chunk {
    size_t head;   // of the 8-byte chunk header
    size_t offset; // of the payload
    size_t length;
};

inline uint32_t Get(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void Put(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}

// The chunks of a sound container, or none.
inline std::vector<Chunk> Walk(const uint8_t* data, size_t size) {
    std::vector<Chunk> chunks;
    if (size < 16 || memcmp(data, "FORM", 4) != 0) return chunks;
    size_t pos = 8;
    while (pos + 8 <= size) {
        size_t length = Get(data + pos + 4);
        if (length > size - pos - 8) break;
        chunks.push_back({pos, pos + 8, length});
        pos += 8 + length;
    }
    return chunks;
}

// Rewrites the FORM length and every chunk's from the walk after a chunk grew or shrank.
inline void FixLengths(uint8_t* data, size_t size, const std::vector<Chunk>& chunks) {
    Put(data + 4, static_cast<uint32_t>(size - 8));
    for (const Chunk& c : chunks)
        Put(data + c.head + 4, static_cast<uint32_t>(c.length));
}

class Mutator {
  public:
    Mutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed)
        : m_data(data), m_size(size), m_max(maxSize), m_rng(seed) {}

    size_t Run() {
        m_chunks = Walk(m_data, m_size);
        if (m_chunks.empty() || Pick(8) == 0) return LLVMFuzzerMutate(m_data, m_size, m_max);
        CollectOffsets();
        int steps = 1 + static_cast<int>(Pick(4));
        for (int i = 0; i < steps; ++i)
            Step();
        return m_size;
    }

  private:
    uint32_t Pick(uint32_t n) { return n ? static_cast<uint32_t>(m_rng() % n) : 0; }

    // Aligned words of the payloads whose value lands inside the image past the header: the
    // references of the file's tables and records (and a few counts that happen to look like them).
    void CollectOffsets() {
        m_offsetWords.clear();
        m_targets.clear();
        for (const Chunk& c : m_chunks)
            for (size_t at = c.offset; at + 4 <= c.offset + c.length; at += 4) {
                uint32_t v = Get(m_data + at);
                if (v >= 16 && v < m_size) {
                    m_offsetWords.push_back(at);
                    m_targets.push_back(v);
                }
            }
        for (const Chunk& c : m_chunks) {
            m_targets.push_back(static_cast<uint32_t>(c.offset));
            m_targets.push_back(static_cast<uint32_t>(c.offset + c.length));
        }
    }

    size_t AnyIndex() {
        // The bigger chunks hold most of the records: half the picks by size, half evenly.
        if (Pick(2)) return Pick(static_cast<uint32_t>(m_chunks.size()));
        uint64_t total = 0;
        for (const Chunk& c : m_chunks)
            total += c.length;
        uint64_t at = total ? m_rng() % total : 0;
        for (size_t i = 0; i < m_chunks.size(); ++i) {
            if (at < m_chunks[i].length) return i;
            at -= m_chunks[i].length;
        }
        return m_chunks.size() - 1;
    }
    const Chunk& AnyChunk() { return m_chunks[AnyIndex()]; }

    // A word's position inside a chunk (the first words, which hold counts, twice as often), or 0.
    size_t WordIn(const Chunk& c) {
        if (c.length < 4) return 0;
        size_t words = c.length / 4;
        size_t index = Pick(3) == 0 ? Pick(static_cast<uint32_t>(std::min<size_t>(words, 4)))
                                    : Pick(static_cast<uint32_t>(words));
        return c.offset + index * 4;
    }

    uint32_t Limit(uint32_t old, const Chunk& c) {
        const uint32_t size = static_cast<uint32_t>(m_size);
        const uint32_t first = c.length >= 4 ? Get(m_data + c.offset) : 0; // a list chunk's count
        switch (Pick(22)) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 0xFFFFFFFFu;
        case 3:
            return 0x7FFFFFFFu;
        case 4:
            return 0x80000000u;
        case 5:
            return 0xFFFFu;
        case 6:
            return 0x8000u;
        case 7:
            return 0x7FFFu;
        case 8:
            return old + 1;
        case 9:
            return old - 1;
        case 10:
            return old * 2 + 1;
        case 11:
            return old + size;
        case 12:
            return static_cast<uint32_t>(c.length);
        case 13:
            return static_cast<uint32_t>(c.length / 4 + Pick(3) - 1);
        case 14:
            return size - Pick(8);
        case 15:
            return size + Pick(8);
        case 16:
            return first + Pick(3) - 1;
        case 17:
            return static_cast<uint32_t>(c.offset + c.length - Pick(8));
        case 18:
            return 0x1000000u;
        case 19:
            return 0xFEu + Pick(4); // a byte's limit
        case 20:
            return old ^ (1u << Pick(32));
        default:
            return Pick(64);
        }
    }

    void Step() {
        switch (Pick(10)) {
        case 0:
        case 1: { // a word at a limit
            const Chunk& c = AnyChunk();
            size_t at = WordIn(c);
            if (at) Put(m_data + at, Limit(Get(m_data + at), c));
            break;
        }
        case 2:
        case 3: { // a reference pointed at another record, or just beside it
            if (m_offsetWords.empty() || m_targets.empty()) break;
            size_t at = m_offsetWords[Pick(static_cast<uint32_t>(m_offsetWords.size()))];
            uint32_t to = m_targets[Pick(static_cast<uint32_t>(m_targets.size()))];
            static const int32_t kNudge[] = {0, 0, 0, 4, -4, 1, -1, 8};
            Put(m_data + at, to + static_cast<uint32_t>(kNudge[Pick(8)]));
            break;
        }
        case 4: { // two references of one table swapped, or one copied over another (a shared record)
            if (m_offsetWords.size() < 2) break;
            size_t i = Pick(static_cast<uint32_t>(m_offsetWords.size()));
            size_t j = std::min(m_offsetWords.size() - 1, i + 1 + Pick(4));
            uint32_t a = Get(m_data + m_offsetWords[i]), b = Get(m_data + m_offsetWords[j]);
            Put(m_data + m_offsetWords[i], b);
            if (Pick(2)) Put(m_data + m_offsetWords[j], a);
            break;
        }
        case 5: { // a small field (an index, a kind, a flag) moved by one or to a neighbour's value
            const Chunk& c = AnyChunk();
            size_t at = WordIn(c);
            if (!at) break;
            uint32_t v = Get(m_data + at);
            if (v >= 0x10000u && Pick(4)) break;
            static const int32_t kDelta[] = {1, -1, 2, -2, 16, -16};
            size_t next = at + 4 * (1 + Pick(3));
            if (Pick(3) == 0 && next + 4 <= c.offset + c.length)
                Put(m_data + at, Get(m_data + next));
            else
                Put(m_data + at, v + static_cast<uint32_t>(kDelta[Pick(6)]));
            break;
        }
        case 6: { // 16-bit and 8-bit fields at their limits
            const Chunk& c = AnyChunk();
            if (c.length < 2) break;
            size_t at = c.offset + Pick(static_cast<uint32_t>(c.length - 1));
            static const uint16_t k16[] = {0, 0xFFFF, 0x7FFF, 0x8000, 1, 0xFF, 0x100};
            if (Pick(2)) {
                at &= ~static_cast<size_t>(1);
                uint16_t v = k16[Pick(7)];
                memcpy(m_data + at, &v, 2);
            } else {
                static const uint8_t k8[] = {0, 0xFF, 0x7F, 0x80, 1};
                m_data[at] = k8[Pick(5)];
            }
            break;
        }
        case 7: { // libFuzzer's own mutations, inside one payload
            const Chunk& c = AnyChunk();
            if (c.length == 0) break;
            size_t from = c.offset + (Pick(2) ? 0 : Pick(static_cast<uint32_t>(c.length)));
            size_t span = std::min<size_t>(c.offset + c.length - from, 64);
            if (span) LLVMFuzzerMutate(m_data + from, span, span); // in place: what grows is cut back
            break;
        }
        case 8: // words inserted into or removed from a chunk
            Resize(AnyIndex(), (Pick(2) ? 4 : -4) * (1 + static_cast<int64_t>(Pick(4))));
            break;
        default: { // a whole chunk removed, or its payload emptied: its users find nothing
            if (m_chunks.size() < 2) break;
            size_t index = Pick(static_cast<uint32_t>(m_chunks.size()));
            Chunk c = m_chunks[index];
            if (Pick(2)) {
                Cut(c.head, c.length + 8);
                m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(index));
                ShiftChunks(index, -static_cast<int64_t>(c.length + 8));
            } else {
                Resize(index, -static_cast<int64_t>(c.length));
            }
            FixLengths(m_data, m_size, m_chunks);
            CollectOffsets();
            break;
        }
        }
    }

    // Removes n bytes at `at`, moving the references past it.
    void Cut(size_t at, size_t n) {
        memmove(m_data + at, m_data + at + n, m_size - at - n);
        m_size -= n;
        Relocate(at, -static_cast<int64_t>(n));
    }

    // Every word that looked like an offset past `at` moves by delta.
    void Relocate(size_t at, int64_t delta) {
        size_t oldSize = static_cast<size_t>(static_cast<int64_t>(m_size) - delta);
        for (const Chunk& c : Walk(m_data, m_size))
            for (size_t w = c.offset; w + 4 <= c.offset + c.length; w += 4) {
                uint32_t v = Get(m_data + w);
                if (v > at && v >= 64 && v <= oldSize) Put(m_data + w, static_cast<uint32_t>(v + delta));
            }
    }

    // The chunks from `first` on moved by delta.
    void ShiftChunks(size_t first, int64_t delta) {
        for (size_t i = first; i < m_chunks.size(); ++i) {
            m_chunks[i].head = static_cast<size_t>(static_cast<int64_t>(m_chunks[i].head) + delta);
            m_chunks[i].offset = static_cast<size_t>(static_cast<int64_t>(m_chunks[i].offset) + delta);
        }
    }

    void Resize(size_t index, int64_t delta) {
        Chunk& c = m_chunks[index];
        if (delta < 0 && static_cast<size_t>(-delta) > c.length) delta = -static_cast<int64_t>(c.length);
        if (delta > 0 && m_size + static_cast<size_t>(delta) > m_max) return;
        if (delta == 0) return;
        size_t at = c.offset + (c.length ? Pick(static_cast<uint32_t>(c.length / 4 + 1)) * 4 : 0);
        if (at > c.offset + c.length) at = c.offset + c.length;
        if (delta < 0 && at + static_cast<size_t>(-delta) > c.offset + c.length)
            at = c.offset + c.length - static_cast<size_t>(-delta);
        c.length = static_cast<size_t>(static_cast<int64_t>(c.length) + delta);
        ShiftChunks(index + 1, delta);
        if (delta < 0) {
            size_t n = static_cast<size_t>(-delta);
            memmove(m_data + at, m_data + at + n, m_size - at - n);
            m_size -= n;
        } else {
            size_t n = static_cast<size_t>(delta);
            memmove(m_data + at + n, m_data + at, m_size - at);
            for (size_t k = 0; k < n; k += 4)
                Put(m_data + at + k, Limit(0, c));
            m_size += n;
        }
        FixLengths(m_data, m_size, m_chunks);
        Relocate(at, delta);
        CollectOffsets();
    }

    uint8_t* m_data;
    size_t m_size;
    size_t m_max;
    std::minstd_rand m_rng;
    std::vector<Chunk> m_chunks;
    std::vector<size_t> m_offsetWords;
    std::vector<uint32_t> m_targets;
};

} // namespace form_mutator

// Mutates a data file in place, keeping its container sound; the new size.
inline size_t FormMutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    return form_mutator::Mutator(data, size, maxSize, seed).Run();
}

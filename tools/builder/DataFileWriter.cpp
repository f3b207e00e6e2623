/*
 * Output grows in one buffer, and a value not known yet goes in as a zero word that is patched
 * later. A label is an index into a table of positions, and a reference records where its word
 * sits and which label it wants, so either may come first. Finish lays out the string table, which
 * binds the string labels, then fills in the references, runs the deferred work and sets the file
 * length. It moves the buffer out, so one writer builds one file.
 */
#include "builder/DataFileWriter.h"
#include <cstring>
#include <stdexcept>

namespace kiln {

DataFileWriter::DataFileWriter() {
    Bytes("FORM", 4);
    U32(0); // FORM length, set by Finish
}

void DataFileWriter::U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
}

void DataFileWriter::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
        U8(static_cast<uint8_t>(v >> (8 * i)));
}

void DataFileWriter::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}

void DataFileWriter::F32(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    U32(bits);
}

void DataFileWriter::Bytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), p, p + n);
}

// Pads relative to the start of the file, not of the chunk; `n` must not be zero.
void DataFileWriter::Align(uint32_t n) {
    while (m_data.size() % n)
        U8(0);
}

void DataFileWriter::PatchU32(uint32_t at, uint32_t v) {
    // The sum is taken in 64 bits because a position near the top of the 32-bit range would wrap
    // and pass the check.
    if (static_cast<uint64_t>(at) + 4 > m_data.size()) throw std::runtime_error("patch outside the file");
    for (int i = 0; i < 4; ++i)
        m_data[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t DataFileWriter::ReadU32(uint32_t at) const {
    if (static_cast<uint64_t>(at) + 4 > m_data.size()) throw std::runtime_error("read outside the file");
    return m_data[at] | (m_data[at + 1] << 8) | (m_data[at + 2] << 16) |
           (static_cast<uint32_t>(m_data[at + 3]) << 24);
}

DataFileWriter::Label DataFileWriter::NewLabel() {
    m_labels.push_back(-1);
    return static_cast<Label>(m_labels.size() - 1);
}

void DataFileWriter::Bind(Label label) {
    m_labels.at(label) = Pos();
}

// With kNoLabel no reference is recorded, so the zero word stays as it is.
void DataFileWriter::LabelRef(Label label) {
    if (label != kNoLabel) m_refs.push_back({Pos(), label, false});
    U32(0);
}

void DataFileWriter::RelRef(Label label) {
    m_refs.push_back({Pos(), label, true});
    U32(0);
}

uint32_t DataFileWriter::LabelOffset(Label label) const {
    int64_t v = m_labels.at(label);
    if (v < 0) throw std::runtime_error("label used but never bound");
    return static_cast<uint32_t>(v);
}

int32_t DataFileWriter::StringIndex(const std::string& text) {
    auto it = m_stringIndex.find(text);
    if (it != m_stringIndex.end()) return it->second;
    int32_t index = static_cast<int32_t>(m_strings.size());
    m_strings.push_back(text);
    // The label stays unbound until Finish writes the text; m_strings and m_stringLabels share the
    // same index.
    m_stringLabels.push_back(NewLabel());
    m_stringIndex.emplace(text, index);
    return index;
}

void DataFileWriter::StringRef(const std::string& text) {
    LabelRef(m_stringLabels[StringIndex(text)]);
}

void DataFileWriter::BeginChunk(const char* tag) {
    if (m_chunkStart >= 0) throw std::runtime_error("chunk inside a chunk");
    if (strlen(tag) != 4) throw std::runtime_error("a chunk tag has four characters");
    m_tags.insert(tag);
    Bytes(tag, 4);
    m_chunkStart = Pos();
    U32(0);
}

void DataFileWriter::EndChunk() {
    if (m_chunkStart < 0) throw std::runtime_error("EndChunk without BeginChunk");
    uint32_t start = static_cast<uint32_t>(m_chunkStart);
    // The length leaves out its own word: with the word at 12 and the end at 24, it is 8.
    PatchU32(start, Pos() - start - 4);
    m_chunkStart = -1;
}

void DataFileWriter::Chunk(const char* tag, const std::function<void(DataFileWriter&)>& body) {
    BeginChunk(tag);
    body(*this);
    EndChunk();
}

void DataFileWriter::ResourceList(size_t count, const std::function<bool(size_t)>& present,
                                  const std::function<void(DataFileWriter&, size_t)>& entry) {
    U32(static_cast<uint32_t>(count));
    std::vector<Label> labels(count, kNoLabel);
    // All offsets come before the first entry, so labels are made in one pass and bound in the
    // next.
    for (size_t i = 0; i < count; ++i) {
        if (present(i)) labels[i] = NewLabel();
        LabelRef(labels[i]);
    }
    for (size_t i = 0; i < count; ++i) {
        if (labels[i] == kNoLabel) continue;
        // Padding comes before Bind, or the offset would point at the padding.
        Align(4);
        Bind(labels[i]);
        entry(*this, i);
    }
}

std::vector<uint8_t> DataFileWriter::Finish() {
    if (m_chunkStart >= 0) throw std::runtime_error("unfinished chunk");
    // The string table: u32 count, the offsets of the records, then records {u32 length, text, 0}.
    BeginChunk("STRG");
    U32(static_cast<uint32_t>(m_strings.size()));
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < m_strings.size(); ++i) {
        slots.push_back(Pos());
        U32(0);
    }
    for (size_t i = 0; i < m_strings.size(); ++i) {
        Align(4);
        // The slot gets the record's start but the label gets the text: for a record at 100, the
        // slot holds 100 and string references 104.
        PatchU32(slots[i], Pos());
        U32(static_cast<uint32_t>(m_strings[i].size()));
        Bind(m_stringLabels[i]);
        Bytes(m_strings[i].data(), m_strings[i].size());
        U8(0);
    }
    Align(4);
    EndChunk();

    for (const Ref& r : m_refs) {
        uint32_t target = LabelOffset(r.label);
        // A target of 80 seen from a word at 100 gives -20, stored in two's complement.
        PatchU32(r.at, r.relative ? static_cast<uint32_t>(static_cast<int64_t>(target) - r.at) : target);
    }
    for (auto& fn : m_after)
        fn(*this);
    PatchU32(4, static_cast<uint32_t>(m_data.size() - 8));
    return std::move(m_data);
}

} // namespace kiln

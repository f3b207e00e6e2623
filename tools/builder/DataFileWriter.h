// Low-level writer of the runner's data-file container: "FORM", a u32 length (file size - 8), then
// chunks of a four-character tag, a u32 payload length and the payload. Offsets inside payloads are
// absolute file offsets; they are written as placeholders and resolved when the file is finished,
// so a chunk may refer to positions (labels) and strings that are laid out later.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiln {

class DataFileWriter {
  public:
    using Label = int32_t;
    static constexpr Label kNoLabel = -1;

    DataFileWriter();

    // Raw output at the current position.
    uint32_t Pos() const { return static_cast<uint32_t>(m_data.size()); }
    void U8(uint8_t v) { m_data.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void S32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v);
    void F32(float v);
    void Bytes(const void* data, size_t n);
    void Zeros(size_t n) { m_data.insert(m_data.end(), n, 0); }
    void Align(uint32_t n);
    void PatchU32(uint32_t at, uint32_t v);
    uint32_t ReadU32(uint32_t at) const;

    // Labels: positions known later. Refs write a u32 placeholder resolved at Finish.
    Label NewLabel();
    void Bind(Label label);                  // the label means the current position
    void LabelRef(Label label);              // absolute offset of the label (kNoLabel writes 0)
    void RelRef(Label label);                // s32: label - position of this word
    uint32_t LabelOffset(Label label) const; // valid after Finish (or once bound)

    // Strings go into the STRG chunk written by Finish: each a u32 length, the text and a zero.
    // A reference is the absolute offset of the text (the length word lies just before it).
    void StringRef(const std::string& text);
    int32_t StringIndex(const std::string& text); // index in the string table (added if new)

    // Chunks.
    void BeginChunk(const char* tag);
    void EndChunk();
    void Chunk(const char* tag, const std::function<void(DataFileWriter&)>& body);
    bool HasChunk(const std::string& tag) const { return m_tags.count(tag) != 0; } // written so far
    // A resource chunk's list: u32 count, then one u32 offset per entry (0 for an empty slot),
    // then the entries written by `entry` (called for present slots only, each 4-byte aligned).
    void ResourceList(size_t count, const std::function<bool(size_t)>& present,
                      const std::function<void(DataFileWriter&, size_t)>& entry);

    // Work that needs final offsets (reference chains): runs in Finish after labels resolve.
    void AfterLayout(std::function<void(DataFileWriter&)> fn) { m_after.push_back(std::move(fn)); }

    // Writes the STRG chunk, resolves every reference, sets the FORM length and returns the file.
    std::vector<uint8_t> Finish();

  private:
    struct Ref {
        uint32_t at;
        Label label;
        bool relative;
    };
    std::vector<uint8_t> m_data;
    std::vector<int64_t> m_labels; // -1 unbound
    std::vector<Ref> m_refs;
    std::vector<std::string> m_strings;
    std::vector<Label> m_stringLabels;
    std::unordered_map<std::string, int32_t> m_stringIndex;
    std::vector<std::function<void(DataFileWriter&)>> m_after;
    int64_t m_chunkStart = -1;
    std::set<std::string> m_tags; // of the chunks begun
};

} // namespace kiln

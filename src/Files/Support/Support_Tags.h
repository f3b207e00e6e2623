// Asset tags: short texts that assets carry, from the data file's TAGS chunk or added at run time.
// Tags are interned: one stored text per distinct tag, and two tags are the same tag when their
// texts are equal byte for byte. An asset's tags are filed under its key, the asset type in the top
// 8 bits and the index in the low 24 (types as the asset lookups number them).
#pragma once
#include <cstdint>
#include <vector>

using TagList = std::vector<const char*>;

namespace TagManager {
// Forgets every tag and every asset's list.
void Reset();
// Rewrites the texts in place into interned tags, keeping the known ones in order and dropping the
// others; with create every non-empty unknown text becomes a new tag. Returns the new count.
int32_t ResolveTags(TagList& tags, bool create);
// False for a negative index. Makes the asset's list when missing; true when a tag was appended.
bool AddTags(int32_t index, int32_t type, TagList tags);
// False for an asset without a list; with all, a text that is no tag gives false; no tag at all
// gives `all`; else every tag (all) or one of them (any) on the asset.
bool HasTags(int32_t index, int32_t type, TagList tags, bool all);
// The asset's list, or null.
const TagList* GetTags(int32_t index, int32_t type);
// False for a negative index or a missing list, else empties the list.
bool ClearTags(int32_t index, int32_t type);
// Removes each tag found (the last tag takes its place); true when one was removed.
bool RemoveTags(int32_t index, int32_t type, TagList tags);
// The assets of a type (-1: every type) with at least one of the tags, each once, in the order
// their lists were made: index and type.
struct TaggedAsset {
    int32_t index, type;
};
std::vector<TaggedAsset> GetAssetIds(TagList tags, int32_t type);
// Names (Asset_GetName) of the existing assets with at least one of the tags, each once.
std::vector<const char*> GetAssetNames(TagList tags);
} // namespace TagManager

// The TAGS reader (chunk reader signature). A chunk of another version than 1 leaves no tags.
bool Tag_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);

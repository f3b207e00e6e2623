/*
 * Keeps one stored text per distinct tag and a list of such tags per asset. Public calls first
 * turn the caller's texts into stored pointers through ResolveTags; after that, tags are compared
 * by address alone. Asset entries sit in a vector found through a key map, so lookups by asset are
 * direct while searches by tag walk the vector. The chunk loader resets everything, fills the tag
 * table and then the asset lists. All state is shared by the file's functions, with no locking.
 */
#include "Files/Support/Support_Tags.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_AssetLookup.h"
#include "Files/Runner/Runner_Form.h"

namespace {

// Interned tag texts by their text. Texts from the data file are pointed at; texts scripts add are
// copies kept here until the next reset.
std::unordered_map<std::string_view, const char*> s_Names;
// Each text has its own heap block, so growth of this vector leaves the pointers in s_Names and
// the asset lists valid.
std::vector<std::unique_ptr<char[]>> s_OwnTexts;

struct AssetEntry {
    uint32_t key;
    TagList tags;
};
// Asset lists in the order they were made, and their positions by key.
std::vector<AssetEntry> s_Assets;
// Positions, not pointers, because s_Assets may move when it grows. Entries are never erased
// singly, so a position holds until Reset.
std::unordered_map<uint32_t, size_t> s_AssetByKey;

// Type 2 and index 5 give 0x02000005. The mask keeps the index out of the type byte.
uint32_t KeyOf(int32_t index, int32_t type) {
    return (static_cast<uint32_t>(type) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

// The pointer holds only until FindOrMake next appends an entry.
AssetEntry* Find(int32_t index, int32_t type) {
    auto it = s_AssetByKey.find(KeyOf(index, type));
    return it == s_AssetByKey.end() ? nullptr : &s_Assets[it->second];
}

AssetEntry& FindOrMake(uint32_t key) {
    auto it = s_AssetByKey.find(key);
    if (it != s_AssetByKey.end()) return s_Assets[it->second];
    // The size before the append is the position the new entry gets.
    s_AssetByKey.emplace(key, s_Assets.size());
    s_Assets.push_back({key, {}});
    return s_Assets.back();
}

// Compares addresses, not characters, so the tag must have come through ResolveTags.
bool Holds(const TagList& list, const char* tag) {
    return std::find(list.begin(), list.end(), tag) != list.end();
}

bool HoldsAny(const TagList& list, const TagList& tags) {
    for (const char* t : tags)
        if (Holds(list, t)) return true;
    return false;
}

} // namespace

void TagManager::Reset() {
    s_Names.clear();
    s_OwnTexts.clear();
    s_Assets.clear();
    s_AssetByKey.clear();
}

// Compacts the list as it reads: kept never passes the read position, so no unread text is
// overwritten. With only "b" known, {"a", null, "b"} becomes {"b"} and 1 is returned. Repeated
// texts stay repeated.
int32_t TagManager::ResolveTags(TagList& tags, bool create) {
    size_t kept = 0;
    for (const char* text : tags) {
        if (!text) continue;
        auto it = s_Names.find(text);
        if (it != s_Names.end()) {
            tags[kept++] = it->second;
        } else if (create && text[0] != '\0') {
            size_t n = strlen(text) + 1;
            s_OwnTexts.emplace_back(new char[n]);
            char* copy = s_OwnTexts.back().get();
            memcpy(copy, text, n);
            // The key must view the copy, since the caller's text may be gone by the next lookup.
            s_Names.emplace(copy, copy);
            tags[kept++] = copy;
        }
    }
    tags.resize(kept);
    return static_cast<int32_t>(kept);
}

bool TagManager::AddTags(int32_t index, int32_t type, TagList tags) {
    if (index < 0) return false;
    AssetEntry& entry = FindOrMake(KeyOf(index, type));
    // Interning leaves s_Assets alone, so the entry reference stays valid. The entry exists by now
    // even if no tag survives.
    ResolveTags(tags, true);
    bool added = false;
    for (const char* t : tags) {
        // Checked against the growing list, so a tag given twice in one call is appended once.
        if (Holds(entry.tags, t)) continue;
        entry.tags.push_back(t);
        added = true;
    }
    return added;
}

bool TagManager::HasTags(int32_t index, int32_t type, TagList tags, bool all) {
    AssetEntry* entry = Find(index, type);
    if (!entry) return false;
    // Taken before resolving, which drops unknown texts: {"a", "x"} with "x" unknown shrinks from
    // 2 to 1, so an `all` query fails at once.
    size_t given = tags.size();
    ResolveTags(tags, false);
    if (all && tags.size() < given) return false;
    if (tags.empty()) return all;
    for (const char* t : tags) {
        bool on = Holds(entry->tags, t);
        if (all && !on) return false;
        if (!all && on) return true;
    }
    // No tag decided the answer: with `all` each was found, otherwise none was.
    return all;
}

const TagList* TagManager::GetTags(int32_t index, int32_t type) {
    AssetEntry* entry = Find(index, type);
    return entry ? &entry->tags : nullptr;
}

bool TagManager::ClearTags(int32_t index, int32_t type) {
    if (index < 0) return false;
    AssetEntry* entry = Find(index, type);
    if (!entry) return false;
    // The entry stays, so the asset still counts as having a list and keeps its place in search
    // order.
    entry->tags.clear();
    return true;
}

bool TagManager::RemoveTags(int32_t index, int32_t type, TagList tags) {
    if (index < 0) return false;
    AssetEntry* entry = Find(index, type);
    if (!entry) return false;
    ResolveTags(tags, false);
    bool removed = false;
    for (const char* t : tags) {
        auto it = std::find(entry->tags.begin(), entry->tags.end(), t);
        if (it == entry->tags.end()) continue;
        *it = entry->tags.back();
        // Removing "a" from {"a", "b", "c"} leaves {"c", "b"}: cheap, but the order changes.
        entry->tags.pop_back();
        removed = true;
    }
    return removed;
}

std::vector<TagManager::TaggedAsset> TagManager::GetAssetIds(TagList tags, int32_t type) {
    std::vector<TaggedAsset> ids;
    if (ResolveTags(tags, false) == 0) return ids;
    for (const AssetEntry& e : s_Assets) {
        if (type != -1 && static_cast<int32_t>(e.key >> 24) != type) continue;
        if (HoldsAny(e.tags, tags))
            ids.push_back({static_cast<int32_t>(e.key & 0xFFFFFFu), static_cast<int32_t>(e.key >> 24)});
    }
    return ids;
}

std::vector<const char*> TagManager::GetAssetNames(TagList tags) {
    std::vector<const char*> names;
    if (ResolveTags(tags, false) == 0) return names;
    for (const AssetEntry& e : s_Assets) {
        if (!HoldsAny(e.tags, tags)) continue;
        const char* name =
            Asset_GetName(static_cast<int32_t>(e.key & 0xFFFFFFu), static_cast<int32_t>(e.key >> 24));
        // Entries outlive any check that their asset exists, so a null name is skipped.
        if (name) names.push_back(name);
    }
    return names;
}

// Loaded tags point into the image, which must stay in place until the next Reset.
bool Tag_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    TagManager::Reset();
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    uint64_t end = base + length;
    uint32_t version = length >= 4 ? r.U32(base, "tags version") : 0;
    if (version != 1) {
        OutputConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int>(version), 1);
        return true; // the game runs without tags
    }
    // Counts are checked against the chunk before anything is read through them; a damaged chunk
    // leaves no tags rather than half of them.
    auto list = [&](uint64_t at, uint32_t* count, const char* what) {
        *count = at + 4 <= end ? r.U32(at, what) : 0;
        // The first test keeps the subtraction from wrapping, and dividing avoids multiplying an
        // unchecked count. With 12 bytes left from `at`, 8 follow the count, so at most 2 offsets
        // fit.
        if (at + 4 > end || static_cast<uint64_t>(*count) > (end - at - 4) / 4) {
            r.Fail("%s runs past the end of the chunk", what);
            return false;
        }
        return r.ok();
    };
    uint32_t tagCount = 0, assetCount = 0;
    uint64_t at = base + 4;
    bool ok = list(at, &tagCount, "tag list");
    for (uint32_t i = 0; ok && i < tagCount; ++i) {
        uint32_t textAt = r.U32(at + 4 + 4ull * i, "tag");
        if (textAt == 0) r.Fail("tag %u has no text", i); // the file's header is no tag
        const char* text = r.ok() ? r.Text(textAt, "tag text") : nullptr;
        if (!text) break;
        // Asset lists are read after this loop, so a text listed twice has settled on one pointer
        // before any asset stores it.
        s_Names[text] = text;
    }
    // Skips the count and its offsets: 3 tags put the asset list 16 bytes further on.
    at += 4 + 4ull * tagCount;
    ok = ok && r.ok() && list(at, &assetCount, "asset list");
    for (uint32_t i = 0; ok && r.ok() && i < assetCount; ++i) {
        uint32_t entryAt = r.U32(at + 4 + 4ull * i, "asset entry");
        if (entryAt == 0) r.Fail("asset entry %u is missing", i);
        if (!r.ok()) break;
        uint32_t key = r.U32(entryAt, "asset key");
        uint32_t count = r.U32(entryAt + 4ull, "asset tag count");
        // The whole span is checked before the loop trusts count. The 64-bit product matters:
        // 0x40000000 * 4 would be 0 in 32 bits.
        if (!r.ok() || !r.Span(entryAt + 8ull, 4ull * count, "asset tags")) break;
        TagList tags;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t textAt = r.U32(entryAt + 8ull + 4ull * k, "asset tag");
            tags.push_back(textAt ? r.Text(textAt, "asset tag text") : nullptr);
        }
        // Entries name tags by the texts of the tag list: a text the list lacks matches no tag.
        for (const char*& t : tags) {
            auto it = t ? s_Names.find(t) : s_Names.end();
            // An unmatched tag stays in the list as null. Queries never match it, because
            // ResolveTags drops nulls, but readers of GetTags can meet it.
            t = it != s_Names.end() ? it->second : nullptr;
        }
        // A key that occurs again replaces the earlier list and keeps its first position.
        FindOrMake(key).tags = std::move(tags);
    }
    if (!ok || !r.ok()) {
        // Tags are not needed to run the game: a damaged chunk is reported and the game has none.
        OutputConsole->Output("TAGS: %s\n", r.error());
        TagManager::Reset();
    }
    return true;
}

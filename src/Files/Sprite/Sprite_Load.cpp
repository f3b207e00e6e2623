// Filling a sprite: from its SPRT entry in the data file, from an image file, from decoded pixels;
// the frame textures and page entries every run-time bitmap sprite gets; frame copies for saving;
// alpha taken from another sprite.
#include <algorithm>
#include <memory>
#include <cstring>
#include <strings.h>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Load.h"
#include <vector>
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/MemoryManager.h"

// Fills sprites from data-file records, image pixels or vector data. A bitmap sprite from the data
// file borrows: its page entries and masks point into the loaded file image, which must outlive
// it. A run-time bitmap sprite owns a bitmap, a texture and a page entry per frame, made in that
// order and followed by its box and masks. Image files pass from LoadFromFile through
// LoadFromImageData and LoadFromPixels to LoadStrip, which cuts the frames. Page offsets are
// looked up in a sorted list kept between calls, so Sprite_ResetPageLookup must be called when the
// data file changes.
bool (*g_SpriteSkeletonReader)(CSprite* sprite, FormReader& reader, uint64_t block, uint64_t end) = nullptr;
// While this hook is null, a sprite with a sequence still loads and keeps the pointer to its
// record. A reader that returns false makes the whole load fail.
bool (*g_SpriteSequenceReader)(CSprite* sprite, FormReader& reader, uint64_t at) = nullptr;

namespace {

// Page entry sizes are 16-bit, so a bitmap 40000 wide is recorded as 32767 instead of wrapping to
// a negative number.
int16_t LoadShort(int32_t v) {
    return (int16_t)std::clamp(v, -32768, 32767);
}

// The banner of a skeleton that could not be made from the data file.
void SkeletonBanner(const CSprite* s) {
    static const char kRule[] =
        "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
    OutputConsole->Output("%s\n%s\n", kRule, kRule);
    OutputConsole->Output("Spine Error Detected: %s - %s\n", s->name ? s->name : "",
                          SkeletonLoadErrors.last.c_str());
    OutputConsole->Output("%s\n%s\n", kRule, kRule);
}

// The TPAG chunk of the loaded data file: the one the chunk pass met, else found by walking the
// file's chunks (the sprites that name page entries may come before it).
bool FindPageChunk(const uint8_t** payload, uint32_t* length) {
    if (g_GameData.tpag) {
        *payload = g_GameData.tpag;
        *length = g_GameData.tpagLength;
        return true;
    }
    const uint8_t* image = g_GameData.image;
    uint64_t size = g_GameData.size;
    // The file must open with FORM and a 4-byte length, which is why the walk below starts at 8.
    if (!image || size < 8 || memcmp(image, "FORM", 4) != 0) return false;
    // Each chunk is a 4-byte name, a 4-byte length and the payload. A chunk at 8 with length 100
    // is followed by the next at 116. Every step moves at least 8 bytes, so the walk ends even on
    // empty chunks.
    for (uint64_t at = 8; at + 8 <= size;) {
        uint32_t chunkLength;
        memcpy(&chunkLength, image + at + 4, 4);
        // The loop condition keeps size - at - 8 from going below zero. A length that runs past
        // the file ends the search, since no later chunk could be found from it.
        if (chunkLength > size - at - 8) return false;
        if (memcmp(image + at, "TPAG", 4) == 0) {
            *payload = image + at + 8;
            *length = chunkLength;
            return true;
        }
        at += 8 + (uint64_t)chunkLength;
    }
    return false;
}

// The sorted file offsets of the TPAG chunk's entries, made once per loaded data file.
std::vector<uint32_t> s_PageOffsets;
// Kept apart from the list being empty, so a TPAG chunk without entries is not searched for again.
// It is set only once the chunk is found, so a failed search is repeated on the next call.
bool s_PageOffsetsMade = false;

const std::vector<uint32_t>& PageOffsets() {
    std::vector<uint32_t>& offsets = s_PageOffsets;
    const uint8_t* p = nullptr;
    uint32_t length = 0;
    if (!s_PageOffsetsMade && FindPageChunk(&p, &length)) {
        s_PageOffsetsMade = true;
        offsets.clear();
        if (length >= 4) {
            uint32_t count;
            memcpy(&count, p, 4);
            // The stored count is cut to the offsets the chunk can hold: a length of 20 leaves 16
            // bytes after the count, so at most 4 are read.
            count = std::min<uint32_t>(count, (length - 4) / 4);
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t o;
                memcpy(&o, p + 4 + 4 * (size_t)i, 4);
                offsets.push_back(o);
            }
            // PageEntryAt uses a binary search, which needs sorted offsets.
            std::sort(offsets.begin(), offsets.end());
        }
    }
    return offsets;
}

// The page entry a frame reference names: the entry at that file offset when it is one of the
// TPAG chunk's entries, else null (so no number from the file is ever read as a pointer).
TPAGEntry* PageEntryAt(uint32_t offset) {
    // Entries are int16 records: an odd offset or one whose record leaves the file is no entry.
    if (offset == 0 || (offset & 1) || !g_GameData.image ||
        (uint64_t)offset + sizeof(TPAGEntry) > g_GameData.size)
        return nullptr;
    const std::vector<uint32_t>& offsets = PageOffsets();
    // An offset inside the file is not enough; it must be one the chunk lists, or the reference
    // becomes a null entry.
    if (!std::binary_search(offsets.begin(), offsets.end(), offset)) return nullptr;
    // The entry is a view into the file image, not a copy, so the sprite must neither free nor
    // edit it.
    return reinterpret_cast<TPAGEntry*>(g_GameData.image + offset);
}

// Reads the frame list of a bitmap sprite: count offsets of page entries (0: none).
bool ReadPageEntries(FormReader& r, uint64_t at, uint32_t count, std::vector<TPAGEntry*>* out) {
    // The span is checked before the vector is sized, so a huge count fails here instead of asking
    // for memory. The 64-bit product cannot wrap.
    if (!r.Span(at, 4ull * count, "sprite frame list")) return false;
    out->assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i)
        (*out)[i] = PageEntryAt(r.U32(at + 4ull * i, "sprite frame"));
    return true;
}

bool IsJsonName(const char* name) {
    size_t n = strlen(name);
    // The length test keeps name + n - 5 inside the string. Letter case is ignored, and the bare
    // name .json counts as a match.
    return n > 4 && strcasecmp(name + n - 5, ".json") == 0;
}

} // namespace

// Both must be cleared together: with the flag left set, the emptied list would stay empty and
// each page reference would become null.
void Sprite_ResetPageLookup() {
    s_PageOffsets.clear();
    s_PageOffsetsMade = false;
}

bool CSprite::LoadFromChunk(FormReader& r, uint64_t at) {
    Reset();
    width = r.S32(at + 4, "sprite width");
    height = r.S32(at + 8, "sprite height");
    // The box is stored as left, right, bottom, top, so the offsets do not follow the usual left,
    // top, right, bottom order.
    bboxLeft = (float)r.S32(at + 12, "sprite box");
    bboxRight = (float)r.S32(at + 16, "sprite box");
    bboxBottom = (float)r.S32(at + 20, "sprite box");
    bboxTop = (float)r.S32(at + 24, "sprite box");
    transparent = r.U32(at + 28, "sprite flags") != 0;
    smooth = r.U32(at + 32, "sprite flags") != 0;
    preload = r.U32(at + 36, "sprite flags") != 0;
    bboxMode = r.S32(at + 40, "sprite box mode");
    collisionKind = r.S32(at + 44, "sprite collision kind");
    originX = r.S32(at + 48, "sprite origin");
    originY = r.S32(at + 52, "sprite origin");
    fromGameData = true;
    // This word has three meanings: -1 marks the longer record with version and kind, 0 means the
    // frame count follows at 60, and another value is the count itself.
    const int32_t word56 = r.S32(at + 56, "sprite frame count");
    // The fields above are read without separate checks; one test here covers them, before the
    // word chooses a layout.
    if (!r.ok()) return false;
    uint64_t data;
    uint32_t sequenceAt = 0, nineSliceAt = 0;
    // -1 stands for a count not yet known, to be read at the start of the bitmap data.
    int32_t frames = -1;
    if (word56 == -1) {
        int32_t version = r.S32(at + 60, "sprite version");
        kind = r.S32(at + 64, "sprite kind");
        speed = r.F32(at + 68, "sprite speed");
        speedType = r.S32(at + 72, "sprite speed type");
        if (version >= 2) sequenceAt = r.U32(at + 76, "sprite sequence");
        if (version >= 3) nineSliceAt = r.U32(at + 80, "sprite nine-slice");
        // The data follows the fixed fields, and versions 2 and 3 each add one 4-byte offset:
        // version 1 starts at 76, version 2 at 80, version 3 at 84.
        data = at + (version <= 1 ? 76 : version == 2 ? 80 : 84);
    } else {
        kind = SPRITE_KIND_BITMAP;
        frames = word56 == 0 ? r.S32(at + 60, "sprite frame count") : word56;
        data = at + (word56 == 0 ? 64 : 60);
    }
    if (!r.ok()) return false;

    if (kind == SPRITE_KIND_BITMAP) {
        // Reached by the longer record, whose count stands at the head of the data; reading it
        // moves data on to the frame list.
        if (frames < 0) {
            frames = r.S32(data, "sprite frame count");
            data += 4;
        }
        // A count still negative after the read is refused, because the cast to unsigned below
        // would turn it into billions.
        if (frames < 0) {
            r.Fail("sprite frame count %d", frames);
            return false;
        }
        if (!ReadPageEntries(r, data, (uint32_t)frames, &pageEntries)) return false;
        frameCount = frames;
        data += 4ull * (uint32_t)frames;
        int32_t maskCount = r.S32(data, "sprite mask count");
        if (!r.ok()) return false;
        if (maskCount > 0) {
            uint64_t bytes = Sprite_MaskBytes(width, height);
            // Large sizes times a large count pass the end of any image rather than wrapping round.
            const uint64_t total =
                bytes > UINT64_MAX / (uint64_t)maskCount ? UINT64_MAX : bytes * (uint64_t)maskCount;
            // Two cases meet here: masks of zero bytes are ignored and the sprite loads without
            // them, while masks that run past the file leave the reader failed and end the load.
            if (bytes == 0 || !r.Span(data + 4, total, "sprite masks")) {
                if (!r.ok()) return false;
            } else {
                // The masks stay in the file image after their 4-byte count and are not copied.
                storedMasks = r.image() + data + 4;
                storedMaskCount = maskCount;
                // With as many masks as frames, each frame has its own: 8 masks for 8 frames sets
                // this, 1 mask for 8 frames does not.
                separateMasks = maskCount == frameCount;
            }
        }
        ComputeCullRadius();
    } else if (kind == SPRITE_KIND_VECTOR) {
        pageEntries.clear();
        uint32_t version = r.U32(data, "vector format version");
        data += 4;
        // From version 8 the page references come before the vector data, so data has to step over
        // their count and 4 bytes for each.
        if (version >= 8) {
            uint32_t n = r.U32(data, "vector page count");
            if (!ReadPageEntries(r, data + 4, n, &pageEntries)) return false;
            data += 4 + 4ull * n;
        }
        // Tested before the subtraction below, which is unsigned and would give a huge length if
        // data lay past the end.
        if (!r.ok() || data > r.size()) return false;
        LoadVectorData(r.image() + data, r.size() - data, originX, originY);
    } else if (kind == SPRITE_KIND_SKELETON) {
        uint32_t n = r.U32(data, "skeleton page count");
        if (!ReadPageEntries(r, data + 4, n, &pageEntries)) return false;
        data += 4 + 4ull * n;
        // A skeleton has no frame list, so it gets a fixed count; with a count of 0 the draws
        // would skip it.
        frameCount = SPRITE_SKELETON_FRAMES;
        bool made = g_SpriteSkeletonReader && g_SpriteSkeletonReader(this, r, data, r.size());
        if (!r.ok()) return false;
        // A skeleton that could not be built is only reported and the load goes on; an error in
        // the reader itself has already returned false above.
        if (!made || !skeleton || !skeleton->IsValid()) SkeletonBanner(this);
    }

    if (sequenceAt != 0) {
        // The sequence record (4 bytes past the offset) stays in the data file for the sequence
        // reader; a sprite with one draws nothing for a negative frame.
        if (!r.Span(sequenceAt, 8, "sprite sequence")) return false;
        sequence = r.image() + sequenceAt + 4;
        if (g_SpriteSequenceReader && !g_SpriteSequenceReader(this, r, uint64_t{sequenceAt} + 4))
            return false;
    }
    if (nineSliceAt != 0) {
        // The 40 bytes are ten 4-byte words: four margins, the enabled flag and five tile modes.
        if (!r.Span(nineSliceAt, 40, "sprite nine-slice")) return false;
        auto* n = new CNineSliceData();
        n->left = r.S32(nineSliceAt, "nine-slice");
        n->top = r.S32(nineSliceAt + 4, "nine-slice");
        n->right = r.S32(nineSliceAt + 8, "nine-slice");
        n->bottom = r.S32(nineSliceAt + 12, "nine-slice");
        n->enabled = r.U32(nineSliceAt + 16, "nine-slice") != 0;
        for (int i = 0; i < 5; ++i)
            n->tileModes[i] = r.S32(nineSliceAt + 20 + 4ull * (uint64_t)i, "nine-slice");
        n->cache.dirty = true;
        // The sprite takes the object over here, so it is not deleted in this function.
        SetNineSlice(n);
    }
    return r.ok();
}

// ---- Run-time frames -----------------------------------------------------------------------------

void CSprite::FreeFrameTextures() {
    // Freed ids become -1 while the list keeps its length, so a second call frees nothing twice.
    for (int32_t& id : textures)
        if (id >= 0) {
            GR_Texture_Free(id);
            id = -1;
        }
}

void CSprite::MakeFrameTextures(bool fromRawPixels) {
    FreeFrameTextures();
    // A sprite with borrowed entries draws from the pages they name and needs no frame textures.
    if (HasPageEntries() && !ownsPageEntries) return;
    // The list gets one slot per frame. Frames without a valid bitmap keep -1, so the index of a
    // texture is still its frame number.
    textures.assign((size_t)std::max(frameCount, 0), -1);
    for (int32_t f = 0; f < frameCount; ++f) {
        const CBitmap32* b = Bitmap(f);
        if (!b || !b->IsValid()) continue;
        // The raw route hands over the bitmap's bytes as they stand, labelled RGBA8; LoadFromFile
        // uses it for its compressed-texture form. The other route lets the texture table build
        // from the bitmap.
        int32_t id = fromRawPixels ? GR_Texture_CreateFromData(b->GetWidth(), b->GetHeight(),
                                                               reinterpret_cast<const uint8_t*>(b->m_pixels),
                                                               (uint64_t)b->m_size, SURFACE_RGBA8UNORM)
                                   : GR_Texture_CreateFromBitmap(b);
        textures[(size_t)f] = id;
        if (preload && id >= 0) GR_Texture_Preload(id);
    }
}

void CSprite::MakeFramePageEntries() {
    // Borrowed entries must survive, so this returns before the list is cleared.
    if (HasPageEntries() && !ownsPageEntries) return;
    FreePageEntries();
    for (size_t f = 0; f < bitmaps.size(); ++f) {
        const CBitmap32* b = bitmaps[f];
        auto* e = new TPAGEntry{};
        int16_t w = LoadShort(b ? b->GetWidth() : 0), h = LoadShort(b ? b->GetHeight() : 0);
        // A run-time frame fills its whole texture, so the three widths are equal and the offsets
        // stay 0 from the value-initialised entry.
        e->w = e->cropWidth = e->originalWidth = w;
        e->h = e->cropHeight = e->originalHeight = h;
        // Copies the texture id into the entry, so MakeFrameTextures has to run first and this
        // must be repeated whenever the textures are remade.
        TPAGEntry_SetTexture(e, f < textures.size() ? textures[f] : -1);
        pageEntries.push_back(e);
    }
    ownsPageEntries = !pageEntries.empty();
}

// Gives the caller its own copy to delete, or null for another kind, a frame out of range or a
// sprite without bitmaps. The frame number is not wrapped here, unlike in drawing.
CBitmap32* CSprite::GetFrameBitmap(int32_t frame) const {
    if (kind != SPRITE_KIND_BITMAP || frame < 0 || frame >= frameCount || bitmaps.empty()) return nullptr;
    const CBitmap32* b = Bitmap(frame);
    if (!b) return nullptr;
    auto* copy = new CBitmap32();
    copy->InitCopy(*b);
    return copy;
}

bool CSprite::SetAlphaFromSprite(CSprite* source) {
    // With no source frames there is nothing to apply, so this counts as success. It also keeps
    // the remainder below from dividing by zero.
    if (!source || source->frameCount <= 0) return true;
    if (HasPageEntries() && !ownsPageEntries) {
        RaiseScriptError(
            "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return false;
    }
    if (source->HasPageEntries() && !source->ownsPageEntries) {
        RaiseScriptError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return false;
    }
    // A sprite held only as textures (one loaded in the background) has its frames read back first:
    // remade from bitmaps it lacks, its textures would lose their pictures.
    if (bitmaps.empty() && frameCount > 0 && !GenerateFrameBitmaps()) {
        // Frames read back before the failure are dropped, so the sprite goes on as one held only
        // by its textures.
        FreeBitmaps();
        return false;
    }
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        // The source's frames repeat when it has fewer: 5 frames here against 2 there use 0, 1, 0,
        // 1, 0.
        const int32_t j = (int32_t)(i % (size_t)source->frameCount);
        const CBitmap32* other = source->Bitmap(j);
        // Owns a frame read back for this step only and frees it at the end of the loop body; a
        // bitmap of the source itself is used in place.
        std::unique_ptr<CBitmap32> read;
        if (!other && source->bitmaps.empty()) {
            read.reset(source->GenerateBitmapDataForFrame(j));
            other = read.get();
        }
        if (bitmaps[i] && other) bitmaps[i]->ApplyAlphaFromLuminance(*other);
    }
    // The pixels changed in memory only, so the textures are made again, and then the entries that
    // store their ids.
    MakeFrameTextures(false);
    MakeFramePageEntries();
    return true;
}

// ---- Images --------------------------------------------------------------------------------------

void CSprite::LoadStrip(const IBitmapLoader* loader, bool removeBackground, bool smoothEdges, int32_t frames,
                        bool keepAlpha) {
    // Comes first, so a load that finds no image leaves an empty sprite. Callers must set origin,
    // collision kind and the like after this method, and make the textures and entries themselves.
    Reset();
    transparent = removeBackground;
    smooth = smoothEdges;
    TBitmap* image = loader ? loader->GetFrame(0) : nullptr;
    if (!image) {
        DebugConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return;
    }
    if (frames <= 0) frames = 1;
    CBitmap32 whole;
    if (keepAlpha)
        whole.InitFromRGBABitmap(image, false, false);
    else
        whole.InitFromBitmap(image, removeBackground, smoothEdges);
    // The image from the loader is this method's to delete, and whole now holds the converted
    // pixels.
    delete image;
    // Whole-number division: a strip 100 wide cut into 3 frames gives 33 each, and the last column
    // is left out.
    const int32_t frameWidth = whole.GetWidth() / frames, frameHeight = whole.GetHeight();
    frameCount = frames;
    width = frameWidth;
    height = frameHeight;
    for (int32_t i = 0; i < frames; ++i) {
        auto* b = new CBitmap32();
        b->InitSubRect(whole, i * frameWidth, 0, frameWidth, frameHeight);
        bitmaps.push_back(b);
    }
}

bool CSprite::LoadFromPixels(const uint32_t* pixels, int32_t w, int32_t h, int32_t frames, int32_t collision,
                             bool removeBackground, bool smoothEdges, int32_t xorigin, int32_t yorigin,
                             bool keepAlpha) {
    BitmapLoader* loader = BitmapLoader_CreateFromRGBA(reinterpret_cast<const uint8_t*>(pixels), w, h);
    LoadStrip(loader, removeBackground, smoothEdges, frames, keepAlpha);
    delete loader;
    // These fields are set after LoadStrip because its Reset would wipe them.
    bboxMode = SPRITE_BBOX_AUTOMATIC;
    preload = true;
    collisionKind = collision;
    originX = xorigin;
    originY = yorigin;
    MakeFrameTextures(false);
    MakeFramePageEntries();
    ComputeBBox();
    BuildPreciseMasks();
    return true;
}

bool CSprite::LoadFromImageData(const uint8_t* bytes, uint64_t length, int32_t frames, int32_t collision,
                                bool removeBackground, bool smoothEdges, int32_t xorigin, int32_t yorigin,
                                bool keepAlpha) {
    // The kind is judged from the bytes, not from a file name. The kinds without a usable decoder
    // are refused, as is a length that would be cut when passed as 32 bits.
    ImageKind k = Sprite_ImageKind(bytes, length);
    if (k == IMAGE_UNKNOWN || k == IMAGE_RAW || k == IMAGE_DDS || length > 0xFFFFFFFFu ||
        !g_ImageReaders[k].decode)
        return false;
    int32_t w = 0, h = 0;
    uint8_t* pixels = g_ImageReaders[k].decode(bytes, (uint32_t)length, &w, &h, false);
    if (!pixels) return false;
    // More frames than columns would make that many empty frames (billions for a large count).
    bool ok = w >= 0 && h >= 0 && std::max(frames, 1) <= std::max(w, 1) &&
              LoadFromPixels(reinterpret_cast<const uint32_t*>(pixels), w, h, frames, collision,
                             removeBackground, smoothEdges, xorigin, yorigin, keepAlpha);
    // The decoder's buffer is released on both outcomes; the sprite's frames are bitmaps of their
    // own.
    MemFree(pixels);
    return ok;
}

bool CSprite::LoadFromFile(const char* fileName, int32_t frames, int32_t collision, bool removeBackground,
                           bool smoothEdges, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
    if (!fileName) return false;
    // When the skeleton reader is missing or refuses the file, the load falls through to the image
    // route below.
    if (IsJsonName(fileName) && g_SpriteSkeletonFileReader && g_SpriteSkeletonFileReader(this, fileName))
        return true;
    size_t size = 0;
    uint8_t* bytes = nullptr;
    // A file too long for the image decoders is refused unread.
    if (FileExistsInSaveArea(fileName))
        bytes = ReadSaveFile(fileName, &size, kImageFileMaxBytes);
    else if (FileExistsInBundle(fileName))
        bytes = ReadBundleFile(fileName, &size, kImageFileMaxBytes);
    if (!bytes) return false;
    bool ok = false;
    // The header is 13 bytes: 4 of signature, 3 not read here, then 3 each for width and height.
    if (size >= 13 && bytes[0] == 0x13 && bytes[1] == 0xAB && bytes[2] == 0xA1 && bytes[3] == 0x5C) {
        // A compressed-texture blob: one frame whose texture is made from the file's bytes as they are.
        int32_t w = bytes[7] | (bytes[8] << 8) | (bytes[9] << 16);
        // Both sizes are 24-bit, low byte first: the bytes 0x2C 0x01 0x00 give 300.
        int32_t h = bytes[10] | (bytes[11] << 8) | (bytes[12] << 16);
        // The file must be at least as long as w by h pixels of 4 bytes, so 64 by 64 needs 16384.
        // The product is 64-bit so large sizes cannot wrap, and the test precedes Reset so a
        // refused file leaves the sprite as it was.
        if ((uint64_t)size >= (uint64_t)w * (uint64_t)h * 4) {
            Reset();
            frameCount = 1;
            width = w;
            height = h;
            auto* b = new CBitmap32();
            b->InitFromPixels(bytes, w, h);
            bitmaps.push_back(b);
            bboxMode = SPRITE_BBOX_AUTOMATIC;
            preload = true;
            collisionKind = collision;
            originX = xorigin;
            originY = yorigin;
            MakeFrameTextures(true);
            MakeFramePageEntries();
            ComputeBBox();
            BuildPreciseMasks();
            ok = b->IsValid();
        }
    } else {
        ImageKind k = Sprite_ImageKind(bytes, size);
        // Only PNG, JPEG and GIF go on from here; another recognised kind leaves ok false.
        if (k == IMAGE_PNG || k == IMAGE_JPEG || k == IMAGE_GIF)
            ok = LoadFromImageData(bytes, size, frames, collision, removeBackground, smoothEdges, xorigin,
                                   yorigin, keepAlpha);
    }
    // Reached by both routes, so the file's bytes are freed whether or not the sprite was filled.
    MemFree(bytes);
    return ok;
}

int32_t CSprite::LoadVectorFile(const char* fileName, int32_t xorigin, int32_t yorigin) {
    if (!fileName) return 0;
    size_t size = 0;
    uint8_t* bytes = ReadGameFile(fileName, &size);
    if (!bytes) return 0;
    bool ok = LoadVectorData(bytes, size, xorigin, yorigin);
    // The kind changes only after the data has loaded, so a failed load does not turn the sprite
    // into a vector one.
    if (ok) kind = SPRITE_KIND_VECTOR;
    MemFree(bytes);
    return ok ? 1 : 0;
}

// While null, names ending in .json are treated like other files and judged by their first bytes.
bool (*g_SpriteSkeletonFileReader)(CSprite* sprite, const char* fileName) = nullptr;

// Looks at the leading bytes alone, testing the length before each comparison so short data is not
// read past its end. A match says nothing about the rest of the file; the decoder has to find
// damage there.
ImageKind Sprite_ImageKind(const uint8_t* bytes, uint64_t length) {
    if (!bytes) return IMAGE_UNKNOWN;
    if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return IMAGE_JPEG;
    // The four shared characters cover both GIF87a and GIF89a.
    if (length >= 4 && memcmp(bytes, "GIF8", 4) == 0) return IMAGE_GIF;
    if (length >= 4 && bytes[0] == 0x89 && memcmp(bytes + 1, "PNG", 3) == 0) return IMAGE_PNG;
    if (length >= 4 && (memcmp(bytes, "fioq", 4) == 0 || memcmp(bytes, "2zoq", 4) == 0)) return IMAGE_QOIF;
    return IMAGE_UNKNOWN;
}

// Making and changing sprites at run time: one frame from a bitmap, one more frame, the frames of
// another sprite appended, a whole copy. All keep the run-time form of a bitmap sprite: one bitmap,
// one texture and one owned page entry per frame, then a fresh box and fresh masks.
#include <algorithm>
#include <cmath>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace {

// Builds or changes a sprite's frames while the program runs, giving each sprite its own pixels
// wherever it can. Frames that have bitmaps are edited as bitmaps, and the textures and then the
// page entries are rebuilt from them, because an entry stores its frame's texture id. Frames that
// exist only on the device are copied texture by texture, and each copied entry is pointed at the
// matching copy. Sprites that borrow page entries may share them in Assign but are not extended by
// AddFromSprite. Masks are rebuilt after the frames, so they match what is drawn.
CBitmap32* FrameFromBitmap(const TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha) {
    auto* b = new CBitmap32();
    if (keepAlpha)
        b->InitFromRGBABitmap(bitmap, removeBackground, smooth);
    else
        b->InitFromBitmap(bitmap, removeBackground, smooth);
    return b;
}

// A new texture holding the pixels of another (read back from its device texture), or -1.
int32_t CopyTexture(int32_t id) {
    TextureEntry* e = GR_Texture_Get(id, false, true, true, true);
    if (!e || !e->texture) return -1;
    GPUTexture* t = e->texture;
    uint8_t* pixels = ReadBackTextureRect(t, 0, 0, t->width, t->height);
    if (!pixels) return -1;
    // Each factor is widened first, so the product cannot overflow 32 bits on a large texture.
    uint64_t bytes =
        (uint64_t)t->width * (uint64_t)t->height * (uint64_t)SurfaceFormat_BytesPerPixel(t->format);
    int32_t copy = GR_Texture_CreateFromData(t->width, t->height, pixels, bytes, t->format);
    // The read-back buffer belongs to this function and is released whether or not the new texture
    // was made.
    MemFree(pixels);
    return copy;
}

// The texture id that replaces `id`: the copy at the position of `id` in the source's list.
int32_t MappedTexture(int32_t id, const std::vector<int32_t>& sourceTextures,
                      const std::vector<int32_t>& copies) {
    // Ids match on their low 16 bits, so 65535 and -1 count as the same id. When an id is listed
    // twice, the first position wins.
    for (size_t i = 0; i < sourceTextures.size() && i < copies.size(); ++i)
        if ((sourceTextures[i] & 0xFFFF) == (id & 0xFFFF)) return copies[i];
    // -2 means the id is not in the list, kept apart from -1, which is a listed texture whose copy
    // failed.
    return -2;
}

// Clamps instead of wrapping, so 40000 becomes 32767 and not a negative size. NaN is caught first
// because clamp would let it through to an undefined cast.
int16_t EditShort(double v) {
    if (std::isnan(v)) return 0;
    return (int16_t)std::clamp(v, -32768.0, 32767.0);
}

} // namespace

void CSprite::CreateFromBitmap(const TBitmap* bitmap, int32_t collision, bool transparentFlag,
                               bool smoothFlag, bool preloadFlag, int32_t xorigin, int32_t yorigin,
                               bool keepAlpha) {
    // The identity is saved across Reset, so the sprite keeps its slot and name while everything
    // else is replaced.
    const char* keptName = name;
    const int32_t keptIndex = index;
    Reset();
    name = keptName;
    index = keptIndex;
    frameCount = 1;
    width = bitmap ? bitmap->GetWidth() : 0;
    height = bitmap ? bitmap->GetHeight() : 0;
    bboxMode = SPRITE_BBOX_AUTOMATIC;
    transparent = transparentFlag;
    smooth = smoothFlag;
    preload = preloadFlag;
    collisionKind = collision;
    originX = xorigin;
    originY = yorigin;
    bitmaps.push_back(FrameFromBitmap(bitmap, transparent, smooth, keepAlpha));
    // The order matters from here: textures need the bitmaps and frameCount, page entries need the
    // texture ids, and the box and masks come from the finished frames.
    MakeFrameTextures(false);
    MakeFramePageEntries();
    ComputeBBox();
    BuildPreciseMasks();
}

void CSprite::AddFrameFromBitmap(const TBitmap* bitmap, bool removeBackground, bool smoothFlag,
                                 bool keepAlpha) {
    // The first frame sets the sprite's size; later ones are resized to it, so all bitmaps share
    // one width and height.
    if (frameCount <= 0 && bitmap) {
        width = bitmap->GetWidth();
        height = bitmap->GetHeight();
    }
    CBitmap32* b = FrameFromBitmap(bitmap, removeBackground, smoothFlag, keepAlpha);
    CBitmap32_Resize(b, width, height);
    // Brings the list to exactly frameCount entries, so the new bitmap lands at the index of the
    // next frame.
    bitmaps.resize((size_t)std::max(frameCount, 0), nullptr);
    bitmaps.push_back(b);
    frameCount = (int32_t)bitmaps.size();
    // The entries go first, because MakeFramePageEntries leaves a sprite with borrowed entries
    // alone.
    FreePageEntries();
    FreeFrameTextures();
    // Textures are remade for all frames, not just the new one, since the old ones were freed
    // above.
    textures.assign(bitmaps.size(), -1);
    for (size_t f = 0; f < bitmaps.size(); ++f) {
        textures[f] = GR_Texture_CreateFromBitmap(bitmaps[f]);
        if (preload && textures[f] >= 0) GR_Texture_Preload(textures[f]);
    }
    MakeFramePageEntries();
    ComputeBBox();
    BuildPreciseMasks();
}

bool CSprite::AddFromSprite(CSprite* source) {
    if (!source) return false;
    if (frameCount <= 0) {
        width = source->width;
        height = source->height;
    }
    // Such a sprite's page entries lie in the loaded data file, so frames cannot be appended to
    // them.
    if (fromGameData) {
        RaiseScriptError(
            "sprite_merge() requires the destination sprite to have been either duplicated or loaded "
            "dynamically");
        return false;
    }
    // Taken once before anything is appended, so a sprite merged into itself gains its original
    // frames and no more: 3 frames become 6.
    const int32_t added = std::max(source->frameCount, 0);
    if (!bitmaps.empty()) {
        bitmaps.resize((size_t)std::max(frameCount, 0), nullptr);
        for (int32_t j = 0; j < added; ++j) {
            CBitmap32* b;
            if ((size_t)j < source->bitmaps.size() && source->bitmaps[(size_t)j]) {
                b = new CBitmap32();
                b->InitCopy(*source->bitmaps[(size_t)j]);
            } else {
                // A frame without a bitmap is read back from the source. If that fails, an empty
                // bitmap holds its place so later frames keep their numbers.
                b = source->GenerateBitmapDataForFrame(j);
                if (!b) b = new CBitmap32();
            }
            if (b->IsValid() && (b->GetWidth() != width || b->GetHeight() != height))
                CBitmap32_Resize(b, width, height);
            bitmaps.push_back(b);
        }
        frameCount = (int32_t)bitmaps.size();
        MakeFrameTextures(false);
        MakeFramePageEntries();
        ComputeBBox();
    } else {
        // Frames held only as textures and owned page entries. Entries this sprite shares with
        // another, or entries the source does not own, cannot be extended: such a merge is refused
        // and neither sprite changes.
        if ((HasPageEntries() && !ownsPageEntries) || !source->ownsPageEntries) {
            DebugConsole->Output("sprite_merge() - the frames of sprite %d cannot be appended to sprite %d\n",
                                 source->index, index);
            return false;
        }
        // Appended frames are scaled to this sprite's size: width 64 over a source width of 32
        // gives 2, so a cropWidth of 30 becomes 60. A source size of 0 gives 1 and avoids dividing
        // by zero.
        const float fx = source->width ? (float)width / (float)source->width : 1.0f;
        const float fy = source->height ? (float)height / (float)source->height : 1.0f;
        // The source's lists as they stand: a sprite merged into itself grows them while they are read.
        const std::vector<int32_t> sourceTextures = source->textures;
        const std::vector<TPAGEntry*> sourceEntries = source->pageEntries;
        std::vector<int32_t> copies;
        for (int32_t id : sourceTextures)
            copies.push_back(CopyTexture(id));
        // Failed copies stay in the list as -1, because MappedTexture pairs the two lists by
        // position.
        textures.insert(textures.end(), copies.begin(), copies.end());
        for (TPAGEntry* s : sourceEntries) {
            // A null source entry becomes a zeroed one rather than being skipped, so entries and
            // frames stay in step.
            auto* e = new TPAGEntry(s ? *s : TPAGEntry{});
            e->cropWidth = EditShort(std::trunc((float)e->cropWidth * fx));
            e->xOffset = EditShort(std::trunc((float)e->xOffset * fx));
            e->cropHeight = EditShort(std::trunc((float)e->cropHeight * fy));
            e->yOffset = EditShort(std::trunc((float)e->yOffset * fy));
            int32_t id = MappedTexture(s ? TPAGEntry_GetTexture(s) : -1, sourceTextures, copies);
            if (id == -2) {
                DebugConsole->Output("CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n",
                                     source->index);
                id = -1;
            }
            TPAGEntry_SetTexture(e, id);
            pageEntries.push_back(e);
        }
        ownsPageEntries = true;
        frameCount += added;
        // The box grows to hold both: a source right edge of 31 at scale 2 is 62, which replaces
        // an own edge of 50.
        bboxLeft = std::min(bboxLeft, fx * source->bboxLeft);
        bboxRight = std::max(bboxRight, fx * source->bboxRight);
        bboxTop = std::min(bboxTop, fy * source->bboxTop);
        bboxBottom = std::max(bboxBottom, fy * source->bboxBottom);
    }
    BuildPreciseMasks();
    return true;
}

void CSprite::Assign(CSprite* source) {
    // Assigning a sprite to itself must stop here, as Reset would destroy the data about to be
    // copied. Vector and skeleton sources are ignored without a message.
    if (!source || source == this || source->kind != SPRITE_KIND_BITMAP) return;
    Reset();
    width = source->width;
    height = source->height;
    bboxLeft = source->bboxLeft;
    bboxTop = source->bboxTop;
    bboxRight = source->bboxRight;
    bboxBottom = source->bboxBottom;
    transparent = source->transparent;
    smooth = source->smooth;
    preload = source->preload;
    bboxMode = source->bboxMode;
    collisionKind = source->collisionKind;
    originX = source->originX;
    originY = source->originY;
    frameCount = source->frameCount;
    cullRadius = source->cullRadius;
    // Masks inside the data file are shared like its page entries.
    storedMasks = source->storedMasks;
    storedMaskCount = source->storedMaskCount;
    separateMasks = source->separateMasks;
    // Owned entries with no bitmaps mean the pictures exist only as textures, so those are
    // duplicated on the device.
    if (source->ownsPageEntries && source->bitmaps.empty()) {
        std::vector<int32_t> copies;
        for (int32_t id : source->textures)
            copies.push_back(CopyTexture(id));
        textures = copies;
        for (TPAGEntry* s : source->pageEntries) {
            auto* e = new TPAGEntry(s ? *s : TPAGEntry{});
            int32_t id = MappedTexture(s ? TPAGEntry_GetTexture(s) : -1, source->textures, copies);
            if (id == -2) {
                DebugConsole->Output("CSprite::Assign() Error duplicating TPE data for sprite %d\n",
                                     source->index);
                id = -1;
            }
            TPAGEntry_SetTexture(e, id);
            pageEntries.push_back(e);
        }
        ownsPageEntries = true;
    } else {
        if (!source->ownsPageEntries) pageEntries = source->pageEntries; // shared, not owned
        for (const CBitmap32* b : source->bitmaps) {
            auto* copy = new CBitmap32();
            copy->InitCopy(*b);
            bitmaps.push_back(copy);
        }
        FreeFrameTextures();
        // With borrowed entries the frames are drawn from the pages they name, so no textures of
        // its own are made.
        if (!HasPageEntries() || ownsPageEntries) {
            textures.assign((size_t)std::max(frameCount, 0), -1);
            for (int32_t f = 0; f < frameCount; ++f) {
                textures[(size_t)f] = GR_Texture_CreateFromBitmap(Bitmap(f));
                if (preload && textures[(size_t)f] >= 0) GR_Texture_Preload(textures[(size_t)f]);
            }
        }
        // Owned entries are never shared; they are built anew after the textures, whose ids they
        // store.
        if (!source->HasPageEntries() || source->ownsPageEntries) MakeFramePageEntries();
    }
    BuildPreciseMasks();
    if (source->nineSlice) {
        // The settings are copied one by one into a new object, so the two sprites can be changed
        // apart. The cache is not taken over but marked dirty.
        auto* n = new CNineSliceData();
        const CNineSliceData& s = *source->nineSlice;
        n->left = s.left;
        n->top = s.top;
        n->right = s.right;
        n->bottom = s.bottom;
        n->enabled = s.enabled;
        std::copy(s.tileModes, s.tileModes + 5, n->tileModes);
        n->cache.dirty = true;
        SetNineSlice(n);
    }
}

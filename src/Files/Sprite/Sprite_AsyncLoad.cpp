// Sprites loaded in the background (sprite_add_ext, and web addresses given to sprite_add): a
// request of the texture load manager carries the image bytes from the file or the web to a decode
// job, the job's completion cuts the strip into frame rectangles, and the manager's per-frame step
// builds the sprite on the main thread and posts the "Image Loaded" event (async subtype 60).
// Worker-side steps find their request by id under "TextureLoadMutex" and never keep its pointer
// across an unlock.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/HttpTransport.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/Sprite_AsyncLoad.h"
#include "Files/Sprite/Sprite_Load.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kEventImageLoaded = 60;

// The frame rectangles cut from a decoded strip and the union of their boxes.
struct CutFrames {
    int32_t count;
    TPAGEntry* entries;
    float left, right, top, bottom;
};

void* IdValue(int32_t id) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

int32_t IdOf(void* user) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
}

bool IsWebAddress(const char* name) {
    return strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0;
}

bool HasExtension(const char* name, const char* extension) {
    const char* dot = strrchr(name, '.');
    return dot && strcasecmp(dot, extension) == 0;
}

void PostImageLoaded(const char* name, int32_t id, int32_t httpStatus, int32_t status) {
    int32_t map = DS_CreateMapFromPairs(0);
    DS_MapAddString(map, "filename", name);
    DS_MapAddReal(map, "id", id);
    DS_MapAddReal(map, "http_status", httpStatus);
    DS_MapAddReal(map, "status", status);
    AsyncRequest_Post(map, kEventImageLoaded);
}

void FreeCutFrames(SpriteLoadRequest* r) {
    if (auto* cut = static_cast<CutFrames*>(r->frames)) {
        delete[] cut->entries;
        delete cut;
    }
    r->frames = nullptr;
}

// What a request leaves behind when its sprite never takes it: cut frames or a skeleton.
void FreeRequestImages(SpriteLoadRequest* r) {
    FreeCutFrames(r);
    delete static_cast<CSkeletonSprite*>(r->skeleton);
    r->skeleton = nullptr;
}

int16_t Short(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Frame k covers columns [k * c, (k + 1) * c) of the strip; its page entry is the box of its
// pixels with alpha above 0. A frame without such pixels draws one transparent texel of its corner.
// Null when there are more frames than columns (no frame could be a pixel wide).
CutFrames* CutStrip(const uint8_t* pixels, int32_t w, int32_t h, int32_t frames) {
    const int32_t n = std::max(frames, 1), c = w / n;
    if (c < 1) return nullptr;
    auto* cut = new CutFrames{n, new TPAGEntry[(size_t)n](), 1e30f, -1e30f, 1e30f, -1e30f};
    for (int32_t k = 0; k < n; ++k) {
        int32_t left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = pixels + ((size_t)y * (size_t)w + (size_t)k * (size_t)c) * 4;
            for (int32_t x = 0; x < c; ++x)
                if (row[(size_t)x * 4 + 3]) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        }
        TPAGEntry& e = cut->entries[k];
        e.originalWidth = Short(c);
        e.originalHeight = Short(h);
        e.texture = -1;
        if (right < 0) {
            e.x = Short(k * c);
            e.w = e.h = e.cropWidth = e.cropHeight = 1;
            continue;
        }
        e.x = Short(k * c + left);
        e.y = Short(top);
        e.w = e.cropWidth = Short(right - left + 1);
        e.h = e.cropHeight = Short(bottom - top + 1);
        e.xOffset = Short(left);
        e.yOffset = Short(top);
        cut->left = std::min(cut->left, (float)left);
        cut->right = std::max(cut->right, (float)right);
        cut->top = std::min(cut->top, (float)top);
        cut->bottom = std::max(cut->bottom, (float)bottom);
    }
    if (cut->right < 0) cut->left = cut->right = cut->top = cut->bottom = 0;
    return cut;
}

// ---- The asynchronous steps ----------------------------------------------------------------------

void OnDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    // The cutting runs outside the lock: the request is looked up again to store the result.
    CutFrames* cut = nullptr;
    int32_t frames = 0;
    bool prefetch = false;
    TextureLoadManager::Lock();
    if (SpriteLoadRequest* r = TextureLoadManager::FindSpriteRequest(IdOf(user))) {
        frames = r->frameCount;
        prefetch = r->options[2] != 0;
    } else {
        MemFree(pixels);
        pixels = nullptr;
    }
    TextureLoadManager::Unlock();
    if (pixels && width > 0 && height > 0) cut = CutStrip(pixels, width, height, frames);
    TextureLoadManager::Lock();
    SpriteLoadRequest* r = TextureLoadManager::FindSpriteRequest(IdOf(user));
    if (!r || !cut) {
        if (r) r->state = pixels ? 15 : 14; // decoded, but no frame can be cut from it
        MemFree(pixels);
        if (cut) {
            delete[] cut->entries;
            delete cut;
        }
    } else {
        FreeCutFrames(r);
        r->frames = cut;
        r->width = width;
        r->height = height;
        if (prefetch) {
            MemFree(r->pixels);
            r->pixels = pixels;
        } else {
            MemFree(pixels);
        }
        r->state = 6;
    }
    TextureLoadManager::Unlock();
}

// Submits the decode job of the request's bytes (under the lock); false sets state 14.
void StartDecode(SpriteLoadRequest* r) {
    const ImageKind kind = Sprite_ImageKind(r->data, r->size);
    using Submit = bool (*)(const uint8_t*, uint32_t, ImageDecodeCompletion, void*, int64_t, bool);
    Submit submit = nullptr;
    const char* what = nullptr;
    switch (kind) {
    case IMAGE_GIF:
        submit = GIF_SubmitDecodeJob, what = "GIF";
        break;
    case IMAGE_PNG:
        submit = PNG_SubmitDecodeJob, what = "PNG";
        break;
    case IMAGE_QOIF:
        submit = QOIF_SubmitDecodeJob, what = "QIOF";
        break;
    case IMAGE_JPEG:
        submit = JPEG_SubmitDecodeJob, what = "JPEG";
        break;
    default:
        r->state = 14;
        return;
    }
    r->state = 1; // the completion sets the next state, possibly before the submission returns
    if (!submit(r->data, r->size, OnDecoded, IdValue(r->id), -1, false)) {
        DebugConsole->Output("sprite_add_ext() - couldn't decompress %s\n", what);
        r->state = 14;
    }
}

void OnData(uint8_t* bytes, size_t size, int32_t id, int32_t httpStatus, bool owned) {
    TextureLoadManager::Lock();
    SpriteLoadRequest* r = TextureLoadManager::FindSpriteRequest(id);
    if (!r) {
        if (owned) MemFree(bytes);
    } else if (httpStatus != 200 || !bytes || size == 0 || size > UINT32_MAX || !Sprite_Exists(r->sprite)) {
        if (owned) MemFree(bytes);
        r->httpStatus = httpStatus;
        r->state = 13;
    } else {
        uint8_t* copy = bytes;
        if (!owned) {
            copy = static_cast<uint8_t*>(MemAlloc(size, __FILE__, __LINE__, false));
            memcpy(copy, bytes, size);
        }
        MemFree(r->data);
        r->data = copy;
        r->size = static_cast<uint32_t>(size);
        StartDecode(r);
    }
    TextureLoadManager::Unlock();
}

void OnBundleFile(uint8_t* block, size_t size, void* user) {
    OnData(block, size, IdOf(user), 200, true);
}

int32_t OnWebData(HTTP_REQ_CONTEXT* request, void* user, int32_t*) {
    // A transfer cut short brings no image, whatever part of one arrived.
    const bool whole = request->m_data && !HttpTransport_Failed(request);
    OnData(request->m_data, whole ? (size_t)std::max(request->m_received, 0) : 0, IdOf(user),
           request->m_httpStatus, false);
    return -1;
}

// State 6 of a skeleton request: its pages become textures and the skeleton becomes the sprite's.
bool FinishSkeleton(SpriteLoadRequest* r) {
    CSprite* s = Sprite_Get(r->sprite);
    auto* k = static_cast<CSkeletonSprite*>(r->skeleton);
    if (!s || !k->IsValid() || !k->CreatePageTextures(r->id)) return false;
    const char* name = s->name;
    const int32_t index = s->index;
    s->Reset();
    s->name = name;
    s->index = index;
    r->skeleton = nullptr; // the sprite owns it now
    Skeleton_GiveToSprite(s, k);
    Sprite_RefreshInstanceBoxes(r->sprite);
    return true;
}

// Main thread, state 6: the sprite is made from the request.
bool FinishAsyncLoad(SpriteLoadRequest* r) {
    if (r->skeleton) return FinishSkeleton(r);
    CSprite* s = Sprite_Get(r->sprite);
    auto* cut = static_cast<CutFrames*>(r->frames);
    if (!s || !cut || !r->data) return false;
    const char* name = s->name;
    const int32_t index = s->index;
    s->Reset();
    s->name = name;
    s->index = index;
    s->transparent = s->smooth = false;
    s->frameCount = cut->count;
    s->width = r->width / cut->count;
    s->height = r->height;
    s->bboxMode = SPRITE_BBOX_AUTOMATIC;
    s->preload = true;
    s->collisionKind = SPRITE_COLLISION_BOX;
    s->originX = r->options[0];
    s->originY = r->options[1];
    const int32_t texture = GR_Texture_CreateFromFileData(r->data, r->size);
    if (texture < 0) return false;
    r->data = nullptr; // the texture keeps the bytes and decodes them when it is first needed
    r->size = 0;
    if (r->pixels) {
        if (TextureEntry* e = GR_Texture_GetIfValid(texture); e && e->texture)
            GPUTexture_Upload(e->texture, r->pixels, r->width, r->height);
        MemFree(r->pixels);
        r->pixels = nullptr;
    }
    s->textures.push_back(texture);
    for (int32_t k = 0; k < cut->count; ++k) {
        auto* e = new TPAGEntry(cut->entries[k]);
        TPAGEntry_SetTexture(e, texture);
        s->pageEntries.push_back(e);
    }
    s->ownsPageEntries = true;
    s->ComputeCullRadius();
    s->bboxLeft = cut->left;
    s->bboxRight = cut->right;
    s->bboxTop = cut->top;
    s->bboxBottom = cut->bottom;
    FreeCutFrames(r); // the sprite made its own entries from them
    Sprite_RefreshInstanceBoxes(r->sprite);
    return true;
}

bool SpriteExists(int32_t index) {
    return Sprite_Exists(index);
}

// The texture drawn in place of pages still loading: the fallback sprite's first frame (its page
// entry's texture, else its own first texture).
int32_t FirstFrameTexture(int32_t index) {
    const CSprite* s = Sprite_Get(index);
    if (!s || s->frameCount <= 0) return -1;
    if (s->HasPageEntries() && s->pageEntries[0]) return TPAGEntry_GetTexture(s->pageEntries[0]);
    return s->textures.empty() ? -1 : s->textures[0];
}

void DeleteHook(int32_t index) {
    TextureLoadManager::AbortSpriteRequests(index);
}

// ---- sprite_add's web loads ----------------------------------------------------------------------

struct WebAddContext {
    int32_t sprite, frames, xorigin, yorigin, flags; // flags: 1 precise, 2 remove background, 4 smooth
};

int32_t OnWebAddData(HTTP_REQ_CONTEXT* request, void* user, int32_t* map) {
    const auto* c = static_cast<const WebAddContext*>(user);
    const bool received = request->m_data && request->m_received > 0 && !HttpTransport_Failed(request);
    *map = DS_CreateMapFromPairs(0);
    DS_MapAddString(*map, "filename", request->m_url ? request->m_url : "");
    DS_MapAddReal(*map, "id", c->sprite);
    DS_MapAddReal(*map, "http_status", request->m_httpStatus);
    DS_MapAddReal(*map, "status", received ? 0 : -1);
    CSprite* s = Sprite_Get(c->sprite);
    if (request->m_httpStatus != 200 || !received || !s) return kEventImageLoaded;
    const char* name = s->name;
    const bool removeBackground = (c->flags & 2) != 0;
    if (!s->LoadFromImageData(request->m_data, (uint64_t)request->m_received, c->frames,
                              (c->flags & 1) ? SPRITE_COLLISION_PRECISE : SPRITE_COLLISION_BOX,
                              removeBackground, (c->flags & 4) != 0, c->xorigin, c->yorigin,
                              !removeBackground))
        DebugConsole->Output("Failed to decode data in Sprite_Add %s\n",
                             request->m_url ? request->m_url : "");
    s->name = name;
    Sprite_Rebind(c->sprite);
    Sprite_RefreshInstanceBoxes(c->sprite);
    return kEventImageLoaded;
}

void FreeWebAddContext(HTTP_REQ_CONTEXT* request) {
    delete static_cast<WebAddContext*>(request->m_userData);
    request->m_userData = nullptr;
}

} // namespace

void Sprite_InstallLoadHooks() {
    g_SpriteRequestHooks.spriteExists = SpriteExists;
    g_SpriteRequestHooks.finishAsyncLoad = FinishAsyncLoad;
    g_SpriteRequestHooks.freeImages = FreeRequestImages;
    g_SpriteRequestHooks.postEvent = nullptr;
    g_SpriteDeleteHook = DeleteHook;
    g_TextureServices.spriteFirstTexture = FirstFrameTexture;
}

bool Sprite_IsWebAddress(const char* name) {
    return name && IsWebAddress(name);
}

void Sprite_LoadFromWeb(int32_t index, const char* url, int32_t frames, bool precise, bool removeBackground,
                        bool smooth, int32_t xorigin, int32_t yorigin) {
    auto* c = new WebAddContext{index, frames, xorigin, yorigin,
                                (precise ? 1 : 0) | (removeBackground ? 2 : 0) | (smooth ? 4 : 0)};
    HttpGet(url, OnWebAddData, FreeWebAddContext, c);
}

int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch) {
    if (!name) return -1;
    const bool web = IsWebAddress(name);
    const bool inSave = !web && FileExistsInSaveArea(name);
    if (!web && !inSave && !FileExistsInBundle(name)) {
        PostImageLoaded(name, -1, 0, -3);
        return -1;
    }
    int32_t index = Sprite_AppendSlot();
    if (!web && HasExtension(name, ".zps")) {
        if (!Sprite_Get(index)->LoadVectorFile(name, xorigin, yorigin)) {
            Sprite_GiveBackSlot(index);
            PostImageLoaded(name, -1, 0, -4);
            return -1;
        }
        Sprite_EnterName(index);
        return index;
    }
    Sprite_EnterName(index);
    SpriteLoadRequest* r = SpriteLoadRequest_Init(name, index, frames, xorigin, yorigin, prefetch ? 1 : 0);
    TextureLoadManager::StepSpriteRequest(r, true); // listed, waiting for its bytes
    const int32_t id = r->id;
    if (!web && HasExtension(name, ".json")) {
        // A skeleton: its atlas and JSON are read and parsed in the background and its pages read
        // by the request's later steps. Once attached the request owns it, also when it fails.
        auto* skeleton = new CSkeletonSprite();
        skeleton->LoadFromFile(name, id);
        TextureLoadManager::Lock();
        const SpriteLoadRequest* listed = TextureLoadManager::FindSpriteRequest(id);
        const bool attached = listed && listed->skeleton == skeleton;
        TextureLoadManager::Unlock();
        if (!attached) delete skeleton;
    } else if (web) {
        HttpGet(name, OnWebData, nullptr, IdValue(id));
    } else if (inSave) {
        size_t size = 0;
        uint8_t* bytes = ReadSaveFile(name, &size, kImageFileMaxBytes);
        OnData(bytes, size, id, 200, true);
    } else if (!LoadBundleFileAsync(name, OnBundleFile, IdValue(id), kImageFileMaxBytes)) {
        OnData(nullptr, 0, id, 200, true);
    }
    return index;
}

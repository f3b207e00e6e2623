// The texture load manager: page, group and sprite-image requests stepped through their states,
// file reads and decodes on job workers, their completions under "TextureLoadMutex".
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/FileOps.h"
#include "Platform/Job.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Sandbox.h"
#include <cstring>
#include <string>

// Loads texture pages, texture groups and sprite images by stepping state machines, either to the
// end in one call or one state per Update. Asynchronous requests sit in three linked lists guarded
// by one mutex; file and decode jobs find their page request by id and move its state on. A group
// request creates page requests for its textures and then watches the group's flags. Sprite
// requests wait for their creator to advance them and report through a hook or an async event. A
// page request must be listed before its first job starts, or the result is dropped.
bool TextureLoadManager::s_OnDemand = true;
bool TextureLoadManager::s_Debug = false;
bool TextureLoadManager::s_Asynchronous = true;
int32_t TextureLoadManager::s_FallbackSprite = -1;
// Hooks start as null and are tested before use. Without spriteExists, a sprite request that
// reaches state 6 goes to state 12 and so reports status -3.
SpriteRequestHooks g_SpriteRequestHooks = {};

namespace {
// Guards the three lists below. Update holds it while stepping requests that take it again, so its
// owner must be able to lock it more than once.
Mutex* s_Lock = nullptr;
TextureLoadRequest* s_Pages = nullptr;
TextureGroupRequest* s_GroupRequests = nullptr;
SpriteLoadRequest* s_Sprites = nullptr;
int32_t s_PageCount = 0, s_GroupCount = 0, s_SpriteCount = 0;
int32_t s_NextPage = 0, s_NextGroup = 0, s_NextSprite = 0;

// Starting again at 0 after INT32_MAX avoids signed overflow and keeps -1 free as the "not found"
// answer of FindGroupRequest.
int32_t NextId(int32_t& counter) {
    int32_t id = counter;
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

// New requests go to the head, so a walk already under way over that list does not meet them, and
// the find methods return the newest match first.
template <typename T> void Append(T*& head, int32_t& count, T* r) {
    r->prev = nullptr;
    r->next = head;
    if (head) head->prev = r;
    head = r;
    ++count;
}

// A request without a predecessor that is not the head counts as unlisted and is left alone.
// Update can therefore unlink a request that FreePageRequest unlinks again, and unlisted
// synchronous requests can use the same free path.
template <typename T> void Unlink(T*& head, int32_t& count, T* r) {
    if (r->prev)
        r->prev->next = r->next;
    else if (head == r)
        head = r->next;
    else
        return; // not listed
    if (r->next) r->next->prev = r->prev;
    r->next = r->prev = nullptr;
    --count;
}

template <typename T> bool Listed(T* head, const T* r) {
    for (T* p = head; p; p = p->next)
        if (p == r) return true;
    return false;
}

char* Duplicate(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    memcpy(copy, text, n);
    return copy;
}

// Looks the entry up by id on each step instead of keeping a pointer, because GR_Texture_Free may
// have released the texture between two steps. The loading states go to 11 when it is gone.
TextureEntry* EntryOf(const TextureLoadRequest* r) {
    return GR_Texture_GetIfValid(r->texture);
}

// A borrowed texture does not count as the entry's own, so a page showing one is still loaded;
// MakeTexture then replaces it and clears the flag.
bool OwnsDevice(const TextureEntry* e) {
    return e->texture && !e->borrowed;
}

void FreeData(TextureLoadRequest* r) {
    MemFree(r->data.exchange(nullptr));
    r->size = 0;
}

void FreePixels(TextureLoadRequest* r) {
    MemFree(r->pixels.exchange(nullptr));
}

void MarkFailed(TextureLoadRequest* r) {
    if (TextureEntry* e = EntryOf(r)) e->loadError = -1;
}

// A page file: the save area's copy wins over the bundle's. One too long for a decoder is not read.
uint8_t* ReadSaveFile(const char* name, size_t* size) {
    std::string path;
    if (!Sandbox_ResolveSave(name, &path)) return nullptr;
    return ReadWholeFile(path.c_str(), size, kImageFileMaxBytes);
}

uint8_t* ReadBundleFile(const char* name, size_t* size) {
    std::string path;
    if (!Sandbox_ResolveBundle(name, &path)) return nullptr;
    return ReadWholeFile(path.c_str(), size, kImageFileMaxBytes);
}

// The job carries the request's id instead of its address, so a request freed meanwhile is simply
// not found. A size above UINT32_MAX is passed as 0, which OnPageFileLoaded treats as a failed
// read and frees the block.
void PageFileRead(uint8_t* block, size_t size, void* user) {
    int32_t id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
    TextureLoadManager::OnPageFileLoaded(block, static_cast<uint32_t>(size > UINT32_MAX ? 0 : size), id);
}

void PageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    TextureLoadManager::OnPageDecoded(pixels, width, height,
                                      static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
}

void* IdValue(int32_t id) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

// Makes the entry's device texture from the request's data (state 5 and 6); false when the data
// names no image.
bool MakeTexture(TextureLoadRequest* r, TextureEntry* e) {
    // Takes the block out of the request. On success the new texture keeps it, so it is freed here
    // only when decoding fails.
    uint8_t* data = r->data.exchange(nullptr);
    uint32_t size = r->size;
    if (g_TextureDebugMessages)
        DebugConsole->Output("Loaded texture - %s - %d(%08x)\n", r->fileName ? r->fileName : "",
                             static_cast<int>(size), size);
    TextureSizeRecord record;
    GPUTexture* t = Image_DecodeToTexture(data, size, &record, true);
    if (!t) {
        MemFree(data);
        return false;
    }
    t->ownerId = r->texture;
    if (e->mipLevels > 0) {
        t->flags |= GPUTEX_MIPS_WANTED;
        t->mipLimit = e->mipLevels;
    }
    e->texture = t;
    e->borrowed = false;
    e->loadError = 0;
    e->width = e->originalWidth = record.width;
    e->height = e->originalHeight = record.height;
    e->texelWidth = record.width > 0 ? 1.0f / static_cast<float>(record.width) : 1.0f;
    e->texelHeight = record.height > 0 ? 1.0f / static_cast<float>(record.height) : 1.0f;
    return true;
}

// One state change of a page request; true when it finished (state 10), result in *ok.
bool StepPageOnce(TextureLoadRequest* r, bool asynchronous, bool* ok) {
    TextureEntry* e = EntryOf(r);
    int32_t state = r->state.load();
    auto loadedState = [&] { return r->prefetch ? 7 : 8; };
    // A plain asynchronous load from the bundle runs 0, 1, 2, 5, 8, 10; a prefetching one runs 0,
    // 1, 2, 3, 4, 6, 8, 10. A synchronous prefetch skips the jobs: 0, 1, 5, 7, 8, 10. Failures
    // pass through 11 to 13 and also end in 10.
    switch (state) {
    case 0:
        r->state = e ? 1 : 11;
        if (asynchronous) {
            // Listed before state 1 can start a read: OnPageFileLoaded finds requests through this
            // list and frees the data of one it cannot find.
            TextureLoadManager::Lock();
            if (!Listed(s_Pages, r)) Append(s_Pages, s_PageCount, r);
            TextureLoadManager::Unlock();
        }
        return false;
    case 1: {
        if (r->cancelled) return r->state = 9, false;
        if (!e) return r->state = 11, false;
        if (OwnsDevice(e)) return r->state = loadedState(), false;
        char name[260];
        if (!TextureGroup_PageFileName(r->texture, name, sizeof name)) {
            MarkFailed(r);
            return r->state = 12, false;
        }
        MemFree(r->fileName);
        r->fileName = Duplicate(name);
        size_t size = 0;
        uint8_t* data = ReadSaveFile(name, &size);
        if (!data && asynchronous) {
            // Set before the call, as the completion may store state 3, 5 or 12 at once; writing 2
            // afterwards would overwrite that and leave the request waiting for good.
            r->state = 2;
            if (!LoadBundleFileAsync(name, PageFileRead, IdValue(r->id), kImageFileMaxBytes)) {
                MarkFailed(r);
                r->state = 12;
            }
            return false;
        }
        if (!data) data = ReadBundleFile(name, &size);
        if (!data || size == 0 || size > UINT32_MAX) {
            MemFree(data);
            MarkFailed(r);
            return r->state = 12, false;
        }
        r->data = data;
        r->size = static_cast<uint32_t>(size);
        // Only an asynchronous prefetch decodes on a worker. The other cases let MakeTexture
        // handle the encoded bytes in state 5.
        r->state = !asynchronous || !r->prefetch ? 5 : 3;
        return false;
    }
    // Cancellation is not looked at here: the request stays listed with its data until the job has
    // answered, and the following state then acts on it.
    case 2:
    case 4:
        return false; // a completion moves it on
    case 3: {
        if (r->cancelled) return FreeData(r), r->state = 9, false;
        if (!e) return r->state = 11, false;
        if (OwnsDevice(e)) return FreeData(r), r->state = loadedState(), false;
        if (!r->data.load()) return MarkFailed(r), r->state = 12, false;
        bool queued = false;
        r->state = 4; // before the job: its completion may come at once
        int32_t decoder =
            Image_SubmitDecodeJob(r->data.load(), r->size, PageDecoded, IdValue(r->id), -1, true, &queued);
        // No job was queued, so no completion will come; the texture is made on this thread in
        // state 5 instead.
        if (decoder < 0 || !queued) {
            r->decoder = -1;
            r->state = 5;
        } else {
            r->decoder = decoder;
        }
        return false;
    }
    case 5:
        if (r->cancelled) return FreeData(r), r->state = 9, false;
        if (!e) return r->state = 11, false;
        if (OwnsDevice(e)) return FreeData(r), r->state = loadedState(), false;
        if (!r->data.load()) return MarkFailed(r), r->state = 12, false;
        if (!MakeTexture(r, e)) return MarkFailed(r), r->state = 12, false;
        r->state = loadedState();
        return false;
    case 6: {
        if (r->cancelled) return FreeData(r), FreePixels(r), r->state = 9, false;
        if (!e) return FreeData(r), FreePixels(r), r->state = 11, false;
        // The texture is built from the encoded data first, then receives the pixels the worker
        // decoded. If the entry gained its own texture meanwhile, both blocks are surplus and are
        // freed.
        if (!OwnsDevice(e)) {
            if (!MakeTexture(r, e)) {
                FreePixels(r);
                MarkFailed(r);
                return r->state = 12, false;
            }
            if (uint8_t* pixels = r->pixels.exchange(nullptr)) {
                GPUTexture_Upload(e->texture, pixels, r->width, r->height);
                MemFree(pixels);
            }
        } else {
            FreeData(r);
            FreePixels(r);
        }
        // Goes past state 7, since the pixels have already been uploaded.
        r->state = 8;
        return false;
    }
    case 7:
        if (r->cancelled) return r->state = 9, false;
        if (e && OwnsDevice(e)) GPUTexture_Prefetch(e->texture);
        r->state = 8;
        return false;
    case 8:
    case 9:
        GR_Texture_UpdateGroupState(r->texture);
        *ok = e != nullptr;
        r->state = 10;
        return true;
    case 10:
        *ok = true;
        return true;
    default: // 11-14
        GR_Texture_UpdateGroupState(r->texture);
        *ok = false;
        r->state = 10;
        return true;
    }
}

// State 0 starts the pages, 1 waits for the group, 2 and 3 end as loaded or cancelled, 5 and 6 as
// missing or failed, and 4 is final. The group is fetched by index on each step, so one that
// disappears while waiting leads to state 5.
bool StepGroupOnce(TextureGroupRequest* r, bool asynchronous, bool* ok) {
    TextureGroup* g = TextureGroup_Get(r->group);
    switch (r->state) {
    case 0:
        if (!g) return r->state = 5, false;
        if (asynchronous) {
            TextureLoadManager::Lock();
            if (!Listed(s_GroupRequests, r)) Append(s_GroupRequests, s_GroupCount, r);
            TextureLoadManager::Unlock();
        }
        // Asynchronous page requests enter the page list at their first step and are freed by
        // Update. Synchronous ones have already run as far as they can here and are freed at once.
        for (int32_t i = 0; i < g->textureCount; ++i) {
            int32_t id = g->textures[i];
            if (id < 0 || id >= GR_Texture_Count()) continue;
            TextureLoadRequest* p = TextureLoadManager::NewPageRequest(id, r->prefetch);
            TextureLoadManager::StepPageRequest(p, asynchronous);
            if (!asynchronous) TextureLoadManager::FreePageRequest(p);
        }
        r->state = 1;
        return false;
    case 1:
        if (r->cancelled) return r->state = 3, false;
        if (!g) return r->state = 5, false;
        TextureGroup_UpdateState(r->group);
        if (g->failed) return r->state = 6, false;
        // A plain load is done when the group is loaded, a prefetch only when it is also fetched.
        if (g->loaded && (!r->prefetch || g->fetched)) return r->state = 2, false;
        // Synchronous requests end even when a page neither loads nor fails.
        if (!asynchronous) return r->state = 6, false;
        return false;
    case 2:
    case 3:
        r->state = 4;
        *ok = true;
        return true;
    case 4:
        *ok = true;
        return true;
    default:
        r->state = 4;
        *ok = false;
        return true;
    }
}

void PostSpriteEvent(SpriteLoadRequest* r, int32_t status) {
    if (g_SpriteRequestHooks.postEvent) {
        g_SpriteRequestHooks.postEvent(r, status);
        return;
    }
    int32_t map = DS_CreateMapFromPairs(0);
    DS_MapAddString(map, "filename", r->fileName ? r->fileName : "");
    DS_MapAddReal(map, "id", r->sprite);
    DS_MapAddReal(map, "http_status", r->httpStatus);
    DS_MapAddReal(map, "status", status);
    AsyncRequest_Post(map, 60);
}

// The skeleton pages of a sprite request: read, then decoded (states 2 and 4, done here at once).
void ReadAndDecodePages(SpriteLoadRequest* r) {
    for (int32_t i = 0; i < r->pageCount; ++i) {
        const char* name = r->pageNames ? r->pageNames[i] : nullptr;
        if (!name) continue;
        size_t size = 0;
        uint8_t* data = ReadSaveFile(name, &size);
        if (!data) data = ReadBundleFile(name, &size);
        r->pageData[i] = data;
        r->pageSizes[i] = static_cast<uint32_t>(size > UINT32_MAX ? 0 : size);
        if (data && r->pageSizes[i])
            r->pagePixels[i] =
                Image_DecodeRGBA(data, r->pageSizes[i], &r->pageWidths[i], &r->pageHeights[i], true);
    }
}

// States 1, 3 and 5 wait for the creator of the request to move it on; 2 and 4 both load the
// skeleton pages, 6 builds the sprite, and 7 to 9 end as done, sprite gone or cancelled. Failures
// 12 to 15 post their event, pass through 10 and finish in 11.
bool StepSpriteOnce(SpriteLoadRequest* r, bool asynchronous, bool* ok) {
    auto exists = [&] {
        return g_SpriteRequestHooks.spriteExists && g_SpriteRequestHooks.spriteExists(r->sprite);
    };
    switch (r->state.load()) {
    case 0:
        r->state = 1;
        if (asynchronous) {
            TextureLoadManager::Lock();
            if (!Listed(s_Sprites, r)) Append(s_Sprites, s_SpriteCount, r);
            TextureLoadManager::Unlock();
        }
        return false;
    case 1:
    case 3:
    case 5:
        // Waiting for the creator's work; a synchronous step cannot wait.
        if (!asynchronous) r->state = 13;
        return false;
    case 2:
    case 4: {
        if (r->cancelled) return r->state = 9, false;
        if (r->spriteGone) return r->state = 8, false;
        if (!r->skeleton || r->pageCount <= 0) return r->state = 12, false;
        size_t n = static_cast<size_t>(r->pageCount);
        if (!r->pageData) {
            r->pageData = static_cast<uint8_t**>(MemAlloc(n * sizeof(uint8_t*), __FILE__, __LINE__, true));
            r->pageSizes = static_cast<uint32_t*>(MemAlloc(n * sizeof(uint32_t), __FILE__, __LINE__, true));
            r->pagePixels = static_cast<uint8_t**>(MemAlloc(n * sizeof(uint8_t*), __FILE__, __LINE__, true));
            r->pageWidths = static_cast<int32_t*>(MemAlloc(n * sizeof(int32_t), __FILE__, __LINE__, true));
            r->pageHeights = static_cast<int32_t*>(MemAlloc(n * sizeof(int32_t), __FILE__, __LINE__, true));
        }
        ReadAndDecodePages(r);
        r->state = 6;
        return false;
    }
    case 6:
        if (r->cancelled) return r->state = 9, false;
        if (r->spriteGone) return r->state = 8, false;
        if (!exists()) return r->state = 12, false;
        r->state = g_SpriteRequestHooks.finishAsyncLoad && g_SpriteRequestHooks.finishAsyncLoad(r) ? 7 : 15;
        return false;
    case 7:
        PostSpriteEvent(r, 0);
        // The sprite now owns the decoded images, so SpriteLoadRequest_Free must leave them alone.
        r->imagesTaken = true;
        r->state = 11;
        *ok = true;
        return true;
    case 8:
        PostSpriteEvent(r, -2);
        r->state = 11;
        *ok = true;
        return true;
    case 9:
        r->state = 11;
        *ok = true;
        return true;
    case 10:
        r->state = 11;
        *ok = false;
        return true;
    case 11:
        *ok = true;
        return true;
    default: { // 12-15
        static const int32_t kStatus[] = {-3, -4, -5, -6};
        int32_t s = r->state.load();
        // The status follows from the state: 13 gives kStatus[1], which is -4, and that is what a
        // synchronous request reports when it reaches a waiting state.
        PostSpriteEvent(r, s >= 12 && s <= 15 ? kStatus[s - 12] : -3);
        r->state = 10;
        return false;
    }
    }
}

// An asynchronous call makes one step and returns true only if that step finished with success. A
// synchronous call repeats until the request finishes, at most 64 times, so a request stuck in a
// waiting state ends in false instead of hanging.
template <typename T, typename F> bool Run(T* r, bool asynchronous, F once) {
    bool ok = false;
    if (asynchronous) {
        once(r, true, &ok);
        return ok;
    }
    for (int guard = 0; guard < 64; ++guard)
        if (once(r, false, &ok)) return ok;
    return false;
}
} // namespace

void TextureLoadManager::Init() {
    Reset();
    s_OnDemand = true;
    s_Debug = false;
    s_Asynchronous = true;
    s_FallbackSprite = -1;
}

void TextureLoadManager::CreateMutex() {
    if (!s_Lock) s_Lock = new Mutex("TextureLoadMutex");
}

void TextureLoadManager::Lock() {
    CreateMutex();
    s_Lock->Lock();
}

void TextureLoadManager::Unlock() {
    s_Lock->Unlock();
}

bool TextureLoadManager::StepPageRequest(TextureLoadRequest* r, bool asynchronous) {
    return r && Run(r, asynchronous, StepPageOnce);
}

bool TextureLoadManager::StepGroupRequest(TextureGroupRequest* r, bool asynchronous) {
    return r && Run(r, asynchronous, StepGroupOnce);
}

bool TextureLoadManager::StepSpriteRequest(SpriteLoadRequest* r, bool asynchronous) {
    return r && Run(r, asynchronous, StepSpriteOnce);
}

// Advances the listed requests by one step under the mutex. The next pointer is read before the
// step, because a finished request is freed within the loop. Pages go before groups, so a group
// sees the page results of the same call.
void TextureLoadManager::Update() {
    Lock();
    for (TextureLoadRequest* r = s_Pages; r;) {
        TextureLoadRequest* next = r->next;
        StepPageRequest(r, true);
        if (r->state == 10) {
            Unlink(s_Pages, s_PageCount, r);
            FreePageRequest(r);
        }
        r = next;
    }
    for (SpriteLoadRequest* r = s_Sprites; r;) {
        SpriteLoadRequest* next = r->next;
        StepSpriteRequest(r, true);
        if (r->state == 11) SpriteLoadRequest_Free(r);
        r = next;
    }
    for (TextureGroupRequest* r = s_GroupRequests; r;) {
        TextureGroupRequest* next = r->next;
        StepGroupRequest(r, true);
        if (r->state == 4) {
            Unlink(s_GroupRequests, s_GroupCount, r);
            FreeGroupRequest(r);
        }
        r = next;
    }
    Unlock();
}

// The new request is in no list yet. The first asynchronous step adds it, while a synchronous
// caller keeps it and must free it.
TextureLoadRequest* TextureLoadManager::NewPageRequest(int32_t texture, bool prefetch) {
    TextureLoadRequest* r = new TextureLoadRequest();
    r->id = NextId(s_NextPage);
    r->texture = texture;
    r->prefetch = prefetch;
    r->fileName = nullptr;
    r->data = nullptr;
    r->size = 0;
    r->pixels = nullptr;
    r->width = r->height = 0;
    r->decoder = -1;
    r->state = 0;
    r->cancelled = false;
    r->next = r->prev = nullptr;
    return r;
}

TextureGroupRequest* TextureLoadManager::NewGroupRequest(int32_t group, bool prefetch) {
    TextureGroupRequest* r = new TextureGroupRequest{};
    r->id = NextId(s_NextGroup);
    r->group = group;
    r->prefetch = prefetch;
    return r;
}

// Works for listed and unlisted requests. Unlinking comes first, so a completion that arrives
// afterwards finds no request and frees its own block.
void TextureLoadManager::FreePageRequest(TextureLoadRequest* r) {
    if (!r) return;
    Lock();
    Unlink(s_Pages, s_PageCount, r);
    Unlock();
    FreeData(r);
    FreePixels(r);
    MemFree(r->fileName);
    delete r;
}

void TextureLoadManager::FreeGroupRequest(TextureGroupRequest* r) {
    if (!r) return;
    Lock();
    Unlink(s_GroupRequests, s_GroupCount, r);
    Unlock();
    delete r;
}

// Takes no lock: the caller must hold the mutex for as long as the result is used, since Update
// may free the request.
TextureLoadRequest* TextureLoadManager::FindPageRequest(int32_t id) {
    for (TextureLoadRequest* r = s_Pages; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

TextureLoadRequest* TextureLoadManager::FindPageRequestFor(int32_t texture, bool prefetch) {
    for (TextureLoadRequest* r = s_Pages; r; r = r->next)
        if (r->texture == texture && r->prefetch == prefetch && r->state != 10) return r;
    return nullptr;
}

SpriteLoadRequest* TextureLoadManager::FindSpriteRequest(int32_t id) {
    for (SpriteLoadRequest* r = s_Sprites; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Kind 0 accepts either sort of request, 1 only prefetching ones, and other values only plain
// loads. The result is an id or -1.
int32_t TextureLoadManager::FindGroupRequest(int32_t group, int32_t kind) {
    for (TextureGroupRequest* r = s_GroupRequests; r; r = r->next)
        if (r->group == group && r->state != 4 && (kind == 0 || r->prefetch == (kind == 1))) return r->id;
    return -1;
}

// Only sets flags. The requests see them at a later step and clean up there, so nothing is freed
// while a job may still be using it.
void TextureLoadManager::CancelTexture(int32_t texture, bool alsoGroup) {
    Lock();
    for (TextureLoadRequest* r = s_Pages; r; r = r->next)
        if (r->texture == texture) r->cancelled = true;
    if (alsoGroup)
        if (TextureEntry* e = GR_Texture_GetIfValid(texture))
            for (TextureGroupRequest* g = s_GroupRequests; g; g = g->next)
                if (g->group == e->group) g->cancelled = true;
    Unlock();
}

void TextureLoadManager::CancelGroup(int32_t group, bool alsoPages) {
    Lock();
    for (TextureGroupRequest* g = s_GroupRequests; g; g = g->next)
        if (g->group == group) g->cancelled = true;
    if (alsoPages)
        if (TextureGroup* tg = TextureGroup_Get(group))
            for (int32_t i = 0; i < tg->textureCount; ++i)
                for (TextureLoadRequest* r = s_Pages; r; r = r->next)
                    if (r->texture == tg->textures[i]) r->cancelled = true;
    Unlock();
}

// The requests go on to state 8 at their next loading or finishing step and report status -2,
// unlike cancelled ones, which end without an event.
void TextureLoadManager::AbortSpriteRequests(int32_t sprite) {
    Lock();
    for (SpriteLoadRequest* r = s_Sprites; r; r = r->next)
        if (r->sprite == sprite) r->spriteGone = true;
    Unlock();
}

// Takes ownership of the block in each case: it is stored in the request or freed. Prefetching
// requests go on to a decode job in state 3, plain ones make the texture in state 5.
void TextureLoadManager::OnPageFileLoaded(uint8_t* data, uint32_t size, int32_t requestId) {
    Lock();
    TextureLoadRequest* r = FindPageRequest(requestId);
    if (!r) {
        MemFree(data);
    } else if (data && size) {
        MemFree(r->data.exchange(data));
        r->size = size;
        r->state = r->prefetch ? 3 : 5;
    } else {
        MemFree(data);
        if (TextureEntry* e = EntryOf(r)) e->loadError = -1;
        r->state = 12;
    }
    Unlock();
}

void TextureLoadManager::OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId) {
    Lock();
    TextureLoadRequest* r = FindPageRequest(requestId);
    if (!r) {
        MemFree(pixels);
    } else if (pixels) {
        MemFree(r->pixels.exchange(pixels));
        r->width = width;
        r->height = height;
        // Written after the pixels and their size, so a step that sees state 6 finds them in
        // place.
        r->state = 6;
    } else {
        r->state = 13;
    }
    Unlock();
}

bool TextureLoadManager::LoadGroup(int32_t group, bool prefetch, bool asynchronous) {
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        DebugConsole->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n",
                             group);
        return false;
    }
    if (g->loadType == 0) {
        DebugConsole->Output("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with "
                             "texturegroup_load() - \"%s\" is of type Default\n",
                             g->name ? g->name : "");
        return true;
    }
    if (g->loaded && (!prefetch || g->fetched)) return true;
    Lock();
    // A plain load is satisfied by a pending request of either sort, while a prefetch only counts
    // another prefetch, since a plain one would not fetch the group.
    bool pending = FindGroupRequest(group, prefetch ? 1 : 0) >= 0;
    Unlock();
    if (pending) return false;
    TextureGroupRequest* r = NewGroupRequest(group, prefetch);
    bool result = StepGroupRequest(r, asynchronous);
    // False at this point, as the first asynchronous step only starts the pages. Update carries
    // the request on and frees it.
    if (asynchronous) return result;
    g = TextureGroup_Get(group);
    result = g && g->loaded && (!prefetch || g->fetched);
    FreeGroupRequest(r);
    return result;
}

bool TextureLoadManager::UnloadGroup(int32_t group) {
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        DebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n",
                             group);
        return false;
    }
    if (g->loadType == 0) {
        DebugConsole->Output(
            "TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
            g->name ? g->name : "");
        return false;
    }
    // Cancelled first, so pages still in flight do not bring back what is freed below. The flush
    // draws what is batched while its textures still exist.
    CancelGroup(group, true);
    Batch_Flush();
    for (int32_t i = 0; i < g->textureCount; ++i)
        if (GR_Texture_GetIfValid(g->textures[i])) GR_Texture_Free(g->textures[i]);
    TextureGroup_UpdateState(group);
    return true;
}

int32_t TextureLoadManager::PageRequestCount() {
    return s_PageCount;
}

int32_t TextureLoadManager::GroupRequestCount() {
    return s_GroupCount;
}

int32_t TextureLoadManager::SpriteRequestCount() {
    return s_SpriteCount;
}

void TextureLoadManager::SetDebug(bool on) {
    s_Debug = on;
    if (on)
        g_DebugFlags |= (1u << 7) | (1u << 30);
    else
        g_DebugFlags &= ~(1u << 7);
}

void TextureLoadManager::Reset() {
    // Jobs still running hand their results to requests by id: let them finish first.
    Job_WaitIdle();
    // Locked only after the wait: completions take the same mutex, and waiting with it held could
    // block them and this call for good.
    Lock();
    while (s_Pages) {
        TextureLoadRequest* r = s_Pages;
        Unlink(s_Pages, s_PageCount, r);
        FreeData(r);
        FreePixels(r);
        MemFree(r->fileName);
        delete r;
    }
    while (s_GroupRequests) {
        TextureGroupRequest* r = s_GroupRequests;
        Unlink(s_GroupRequests, s_GroupCount, r);
        delete r;
    }
    while (s_Sprites)
        SpriteLoadRequest_Free(s_Sprites);
    Unlock();
}

// Copies the file name and turns a negative frame count into 0. What the creator later stores in
// data, pixels and the page arrays must come from MemAlloc, as SpriteLoadRequest_Free releases it
// with MemFree.
SpriteLoadRequest* SpriteLoadRequest_Init(const char* fileName, int32_t sprite, int32_t frameCount,
                                          int32_t option0, int32_t option1, int32_t option2) {
    SpriteLoadRequest* r = new SpriteLoadRequest();
    r->id = NextId(s_NextSprite);
    r->sprite = sprite;
    r->frameCount = frameCount < 0 ? 0 : frameCount;
    r->options[0] = option0;
    r->options[1] = option1;
    r->options[2] = option2;
    r->fileName = Duplicate(fileName);
    r->data = nullptr;
    r->size = 0;
    r->httpStatus = 200;
    r->frames = nullptr;
    r->pixels = nullptr;
    r->width = r->height = 0;
    r->skeleton = nullptr;
    r->pageCount = 0;
    r->pageNames = nullptr;
    r->pageData = nullptr;
    r->pageSizes = nullptr;
    r->pagePixels = nullptr;
    r->pageWidths = r->pageHeights = nullptr;
    r->pending = 0;
    r->state = 0;
    r->cancelled = r->spriteGone = r->imagesTaken = false;
    r->next = r->prev = nullptr;
    return r;
}

void SpriteLoadRequest_Free(SpriteLoadRequest* r) {
    if (!r) return;
    TextureLoadManager::Lock();
    Unlink(s_Sprites, s_SpriteCount, r);
    TextureLoadManager::Unlock();
    if (!r->imagesTaken && g_SpriteRequestHooks.freeImages) g_SpriteRequestHooks.freeImages(r);
    MemFree(r->fileName);
    MemFree(r->data);
    if (!r->imagesTaken) MemFree(r->pixels);
    for (int32_t i = 0; i < r->pageCount; ++i) {
        if (r->pageNames) MemFree(r->pageNames[i]);
        if (r->pageData) MemFree(r->pageData[i]);
        // Decoded pixels follow imagesTaken, but the encoded page data and the arrays themselves
        // are freed in either case.
        if (r->pagePixels && !r->imagesTaken) MemFree(r->pagePixels[i]);
    }
    MemFree(r->pageNames);
    MemFree(r->pageData);
    MemFree(r->pageSizes);
    MemFree(r->pagePixels);
    MemFree(r->pageWidths);
    MemFree(r->pageHeights);
    delete r;
}

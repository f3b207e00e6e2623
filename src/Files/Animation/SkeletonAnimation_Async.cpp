// Skeleton sprites loaded in the background for a sprite request: the ".atlas" and ".json" files
// are read (bundle files on workers), a job parses them once both reads are done, and the atlas's
// page files are read by the request's later steps and made textures on the main thread.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

SkeletonJobService g_SkeletonJobs;

namespace {

// One load in flight, shared by the parse job and the file reads still running (whichever ends
// last frees it, with any text the parse never took).
struct AsyncLoad {
    int32_t request = -1;
    std::string folder;
    struct Text {
        std::atomic<uint8_t*> bytes{nullptr};
        std::atomic<size_t> size{0};
    } texts[2]; // the atlas, then the JSON
    // Reads not yet finished. A file found nowhere counts as finished at once: the parse then
    // sees it missing and fails, where waiting for it would never end.
    std::atomic<int32_t> pending{2};
    ~AsyncLoad() {
        for (Text& t : texts)
            MemFree(t.bytes.exchange(nullptr));
    }
};
using LoadRef = std::shared_ptr<AsyncLoad>;

struct BundleRead {
    LoadRef load;
    int32_t which;
};

void Store(AsyncLoad& load, int32_t which, uint8_t* bytes, size_t size) {
    if (bytes && size > 0) {
        load.texts[which].size = size;
        MemFree(load.texts[which].bytes.exchange(bytes));
    } else {
        MemFree(bytes);
    }
    load.pending.fetch_sub(1);
}

void BundleReadDone(uint8_t* block, size_t size, void* user) {
    auto* read = static_cast<BundleRead*>(user);
    Store(*read->load, read->which, block, size);
    delete read;
}

// Sets the state of the request when it is still there.
void SetRequestState(int32_t id, int32_t state) {
    TextureLoadManager::Lock();
    if (SpriteLoadRequest* r = TextureLoadManager::FindSpriteRequest(id)) r->state = state;
    TextureLoadManager::Unlock();
}

bool Submit(LoadRef* holder, void (*job)(void*)) {
    return g_SkeletonJobs.submit && g_SkeletonJobs.submit(job, holder) >= 0;
}

} // namespace

bool CSkeletonSprite::LoadFromFile(const char* path, int32_t requestId) {
    if (requestId == -1) return LoadFromFile(path);
    Clear();
    if (!path) return false;
    auto load = std::make_shared<AsyncLoad>();
    load->request = requestId;
    std::string name;
    Skeleton_SplitPath(path, &load->folder, &name);
    TextureLoadManager::Lock();
    SpriteLoadRequest* r = TextureLoadManager::FindSpriteRequest(requestId);
    // The parse job may run before the caller goes on: the request names its skeleton sprite now.
    if (r && !r->skeleton) r->skeleton = this;
    TextureLoadManager::Unlock();
    if (!r) return false;
    const std::string files[2] = {load->folder + name + ".atlas", load->folder + name + ".json"};
    for (int32_t i = 0; i < 2; ++i) {
        const char* file = files[i].c_str();
        if (FileExistsInSaveArea(file)) {
            size_t size = 0;
            uint8_t* bytes = ReadSaveFile(file, &size, kSkeletonTextMaxBytes[i]);
            Store(*load, i, bytes, size);
        } else if (FileExistsInBundle(file) && g_SkeletonJobs.readBundle) {
            auto* read = new BundleRead{load, i};
            if (!g_SkeletonJobs.readBundle(file, BundleReadDone, read, kSkeletonTextMaxBytes[i])) {
                delete read;
                load->pending.fetch_sub(1);
            }
        } else {
            load->pending.fetch_sub(1);
        }
    }
    auto* holder = new LoadRef(load);
    if (!Submit(holder, ParseJob)) {
        delete holder;
        SetRequestState(requestId, 13);
        return false;
    }
    return true;
}

void CSkeletonSprite::ParseJob(void* data) {
    auto* holder = static_cast<LoadRef*>(data);
    AsyncLoad& load = **holder;
    if (load.pending.load() > 0) {
        // Files still being read: look again later.
        if (!Submit(holder, ParseJob)) {
            SetRequestState(load.request, 13);
            delete holder;
        }
        return;
    }
    // The request stays put while the lock is held (the manager frees requests under it).
    TextureLoadManager::Lock();
    SpriteLoadRequest* r = TextureLoadManager::FindSpriteRequest(load.request);
    uint8_t* atlasText = load.texts[0].bytes.load();
    uint8_t* jsonText = load.texts[1].bytes.load();
    if (!r) {
        // Gone: the texts go with the load.
    } else if (!atlasText || !jsonText) {
        r->state = 13;
    } else if (!r->skeleton) {
        r->state = 12;
    } else {
        auto* k = static_cast<CSkeletonSprite*>(r->skeleton);
        k->Clear();
        std::string error;
        // The request owns the atlas until its pages are textures: page files are listed on it.
        k->atlas = SkeletonAtlas::Create(reinterpret_cast<const char*>(atlasText), load.texts[0].size,
                                         load.folder.c_str(), r, &error);
        if (k->atlas) {
            k->reader = new SkeletonJsonReader(k->atlas);
            k->data =
                k->reader->ReadSkeletonData(reinterpret_cast<const char*>(jsonText), load.texts[1].size);
            if (!k->data) error = k->reader->Error();
        }
        if (k->data) {
            r->state = 2;
        } else {
            DebugConsole->Output("Error: %s\n", error.c_str());
            r->state = 13;
        }
    }
    TextureLoadManager::Unlock();
    delete holder;
}

// Called by the page callback for an atlas a request owns: the page file is listed on the request.
void Skeleton_ListRequestPage(void* owner, const char* path) {
    auto* r = static_cast<SpriteLoadRequest*>(owner);
    size_t n = (size_t)r->pageCount + 1;
    r->pageNames = static_cast<char**>(MemRealloc(r->pageNames, n * sizeof(char*), __FILE__, __LINE__));
    size_t length = std::strlen(path);
    auto* copy = static_cast<char*>(MemAlloc(length + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, path, length + 1);
    r->pageNames[n - 1] = copy;
    r->pageCount = (int32_t)n;
}

bool CSkeletonSprite::CreatePageTextures(int32_t requestId) {
    TextureLoadManager::Lock();
    SpriteLoadRequest* r = TextureLoadManager::FindSpriteRequest(requestId);
    bool ok = r && atlas && atlas->owner == r;
    if (ok) {
        const auto& pages = atlas->Pages();
        for (size_t i = 0; i < pages.size(); ++i) {
            SkeletonAtlasPage* page = pages[i].get();
            bool read = (int32_t)i < r->pageCount && r->pageData && r->pageData[i] && r->pageSizes &&
                        r->pageSizes[i] > 0;
            int32_t w = 0, h = 0;
            int32_t id = (read && g_SkeletonTextures.createFromFileData)
                             ? g_SkeletonTextures.createFromFileData(r->pageData[i], r->pageSizes[i], &w, &h)
                             : -1;
            if (id < 0) continue; // the page draws nothing
            // Pixels the workers decoded go to the device at once.
            if (r->pagePixels && r->pagePixels[i] && g_SkeletonTextures.get)
                if (GPUTexture* t = g_SkeletonTextures.get(id))
                    GPUTexture_Upload(t, r->pagePixels[i], r->pageWidths[i], r->pageHeights[i]);
            page->rendererObject = new SkeletonPageTexture{nullptr, id, false};
            page->width = w;
            page->height = h;
        }
        atlas->owner = nullptr;
    }
    TextureLoadManager::Unlock();
    return ok;
}

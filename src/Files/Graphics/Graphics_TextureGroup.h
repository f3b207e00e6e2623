// Texture groups (TGIN) and the texture load manager. Pages of default groups ("__ZP__" names, load
// type 0) live in the data file; pages of dynamic groups (load type 1) are files beside it, loaded
// when drawn or when a script asks. The manager owns everything that loads pictures in stages:
// page requests (read a page file, decode it on a job worker, make its device texture, optionally
// create the device objects at once), group requests (that for every page of a group) and the
// sprite-image requests of sprite_add's asynchronous forms. Requests advance one state a frame
// (TextureLoadManager::Update), or run to the end at once when loading is synchronous. Everything
// runs on the main thread except file reads and decoding, whose completions hand their results to
// requests under "TextureLoadMutex".
#pragma once
#include <atomic>
#include <cstdint>

struct TextureEntry;

struct TextureGroup {
    const char* name;      // in the data file
    const char* directory; // null or empty: none
    const char* extension; // null: none
    int32_t loadType;      // 0 in the data file, 1 dynamic
    bool loaded;           // every page has its own device texture
    bool fetched;          // and every device texture has its device objects
    bool failed;           // some page could not be read
    int32_t textureCount, spriteCount, fontCount, tilesetCount;
    int32_t* textures;      // owned: TXTR indices, texture ids once the TXTR chunk is read
    const uint8_t* sprites; // u32 lists in the data file
    const uint8_t* fonts;
    const uint8_t* tilesets;
};

int32_t TextureGroup_Count();
TextureGroup* TextureGroup_Get(int32_t index);
// The TGIN reader: false for a damaged chunk or a version above 1.
bool TextureGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// Called by the TXTR reader: texture lists from TXTR indices to texture ids; each texture learns its
// group and whether that is a default group.
void TextureGroup_RemapTextures();
void TextureGroup_MarkDefault();
// Case-insensitive; null when none (index -1).
TextureGroup* TextureGroup_Find(const char* name, int32_t* index);
// The first group whose texture list holds the texture id, or null.
TextureGroup* TextureGroup_FindBySprite(int32_t textureId, int32_t* index);
// -1 no group, 0 unloaded, 1 loading, 2 loaded, 3 fetched.
int32_t TextureGroup_GetStatus(int32_t group);
void TextureGroup_UpdateState(int32_t group);
// The information panel of the developer overlay (debug-flags bit 7).
void TextureGroup_DrawInfoPanel();
void TextureGroup_FreeAll();
// The external page file of a texture: "<directory>/<group>_<n><ext>", "<group>_<n><ext>" or
// "texture_<TXTR index>.zptex"; false when it does not fit in size bytes.
bool TextureGroup_PageFileName(int32_t textureId, char* out, int32_t size);

// The runner's debug-flags word: bit 7 shows the texture-group panel.
extern std::atomic<uint32_t> g_DebugFlags;

// ---------------------------------------------------------------------------------------------

struct TextureLoadRequest {
    int32_t id;
    int32_t texture;
    bool prefetch; // also create the device objects
    char* fileName;
    std::atomic<uint8_t*> data;
    std::atomic<uint32_t> size;
    std::atomic<uint8_t*> pixels;
    std::atomic<int32_t> width, height;
    int32_t decoder; // 1 PNG, 2 QOIF, 3 GIF, 4 JPEG, -1 none
    std::atomic<int32_t> state;
    bool cancelled;
    TextureLoadRequest *next, *prev;
};

struct TextureGroupRequest {
    int32_t id;
    int32_t group;
    bool prefetch;
    int32_t state;
    bool cancelled;
    TextureGroupRequest *next, *prev;
};

// A sprite-image request (sprite_add's asynchronous forms). Its creator sets the first state and
// does the work of states 1 (download or read and cut frames) itself; the manager reads and decodes
// the page files of skeleton sprites (states 2-5) and rebuilds the sprite (6).
struct SpriteLoadRequest {
    int32_t id;
    int32_t sprite;
    int32_t frameCount;
    int32_t options[3]; // the sprite-adding options, as given
    char* fileName;     // the file name or URL the event reports
    uint8_t* data;      // downloaded or read bytes
    uint32_t size;
    int32_t httpStatus;
    // The frames cut from the image and the image's pixels: owned by the creator's records and
    // freed through g_SpriteRequestHooks.freeFrames (they pass to the sprite on success).
    void* frames;
    uint8_t* pixels;
    int32_t width, height;
    // A skeleton sprite's record and its atlas page files, one slot per page.
    void* skeleton;
    int32_t pageCount;
    char** pageNames;
    uint8_t** pageData;
    uint32_t* pageSizes;
    uint8_t** pagePixels;
    int32_t* pageWidths;
    int32_t* pageHeights;
    std::atomic<int32_t> pending;
    std::atomic<int32_t> state;
    bool cancelled;
    bool spriteGone;
    bool imagesTaken; // the sprite took the images: not freed with the request
    SpriteLoadRequest *next, *prev;
};

// What sprite requests need of the sprite area (null: none; the request then fails as the state
// table says).
struct SpriteRequestHooks {
    bool (*spriteExists)(int32_t sprite);
    // Rebuilds the sprite from the request (CSprite::FinishAsyncLoad); false when that fails.
    bool (*finishAsyncLoad)(SpriteLoadRequest* request);
    // Frees what the creator left in frames and skeleton when the request goes without the sprite
    // taking them.
    void (*freeImages)(SpriteLoadRequest* request);
    // Posts the asynchronous event (subtype 60) with the four pairs.
    void (*postEvent)(SpriteLoadRequest* request, int32_t status); // null: the manager posts it itself
};
extern SpriteRequestHooks g_SpriteRequestHooks;

class TextureLoadManager {
  public:
    static void Init();
    static void CreateMutex();
    // Once a frame: steps every page, sprite and group request (each list under the lock) and
    // removes the finished ones.
    static void Update();
    static bool StepPageRequest(TextureLoadRequest* request, bool asynchronous);
    static bool StepGroupRequest(TextureGroupRequest* request, bool asynchronous);
    static bool StepSpriteRequest(SpriteLoadRequest* request, bool asynchronous);
    static bool LoadGroup(int32_t group, bool prefetch, bool asynchronous);
    static bool UnloadGroup(int32_t group);

    static TextureLoadRequest* FindPageRequest(int32_t id);
    static SpriteLoadRequest* FindSpriteRequest(int32_t id);
    // A pending request of the group (of that kind when kind is 1 prefetch or 2 plain; 0 any) or -1.
    static int32_t FindGroupRequest(int32_t group, int32_t kind);
    static void CancelTexture(int32_t texture, bool alsoGroup);
    static void CancelGroup(int32_t group, bool alsoPages);
    static void AbortSpriteRequests(int32_t sprite);

    // Completions (any thread).
    static void OnPageFileLoaded(uint8_t* data, uint32_t size, int32_t requestId);
    static void OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId);

    // Used by the texture table's preparation.
    static TextureLoadRequest* NewPageRequest(int32_t texture, bool prefetch);
    static TextureGroupRequest* NewGroupRequest(int32_t group, bool prefetch);
    static void FreePageRequest(TextureLoadRequest* request);
    static void FreeGroupRequest(TextureGroupRequest* request);
    // A pending page request of the texture of the kind, or null. Under the lock.
    static TextureLoadRequest* FindPageRequestFor(int32_t texture, bool prefetch);
    static void Lock();
    static void Unlock();

    // Modes (texturegroup_set_mode) and counts (tests, the overlay).
    static bool s_OnDemand;
    static bool s_Debug;
    static bool s_Asynchronous;
    static int32_t s_FallbackSprite;
    static int32_t PageRequestCount();
    static int32_t GroupRequestCount();
    static int32_t SpriteRequestCount();
    // Sets the debug flag (and debug-flags bits 7 and 30; clearing clears bit 7).
    static void SetDebug(bool on);
    // Drops every request (shutdown, game change): their data and pixels are freed.
    static void Reset();
};

// SpriteLoadRequest_Init: id from the sprite-request counter, the rest as given (negative frame
// counts become 0), a copy of the name, HTTP status 200, state 0. Free with SpriteLoadRequest_Free
// (what the sprite did not take is freed too).
SpriteLoadRequest* SpriteLoadRequest_Init(const char* fileName, int32_t sprite, int32_t frameCount,
                                          int32_t option0, int32_t option1, int32_t option2);
void SpriteLoadRequest_Free(SpriteLoadRequest* request);

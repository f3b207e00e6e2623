/*
 * Joins a bone-animation runtime to the engine's sprites, instances and scripts. CSkeletonSprite
 * owns the parsed data and atlas, read from a data-file block, from text or from files; each
 * CSkeletonInstance plays that shared data with a pose, animation state and bounding polygons of
 * its own. Advance is the centre: it turns a frame number into a time step and applies the
 * animations, and UpdateBounds then rebuilds the polygons that the collision tests read.
 * Skeleton_Install has to run before skeletons are loaded or drawn, since the sprite and runtime
 * code reach these functions through the hooks it sets.
 */
#include "Files/Animation/SkeletonAnimation_Class.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Load.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Sprite/Sprite_WrapFloat.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Job.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

SkeletonLoadErrorInfo SkeletonLoadErrors;
// The instance on whose behalf a skeleton is being advanced or drawn. Keyed events are sent to it
// and dropped while it is null. DrawSkeletonSprite and UpdateForInstance set it and put the
// previous value back, so nested calls keep their own owner.
CInstance* g_SkeletonOwner = nullptr;
SkeletonTextureService g_SkeletonTextures;
// Carries page sizes and page entries from LoadFromChunk to Skeleton_PageCreate, which the atlas
// parser calls without a way to pass them. A count of 0 means nothing is handed over and page
// images are read from files.
SkeletonPageHandoff g_SkeletonHandoff;

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr int32_t EVENT_ANIMATION_UPDATE = 58;
constexpr int32_t EVENT_ANIMATION_EVENT = 59;

// Set while a skeleton sprite disposes its atlas: only then do page textures go with it.
bool s_DestroyingSprite = false;

// The sine and cosine of a turn by `angle` degrees, counter-clockwise on a y-down screen.
void TurnSinCos(float angle, float* s, float* c) {
    // The minus sign turns a counter-clockwise angle into the direction y-down axes need. For 90
    // degrees s is -1 and c is 0, so the offset (1, 0) becomes (c*1, s*1) = (0, -1), which is up
    // on the screen.
    double a = -(double)angle * PI / 180.0;
    *s = (float)std::sin(a);
    *c = (float)std::cos(a);
}

float GameFrameRate() {
    return (float)g_FrameRateTimer.GetFrameRate();
}
// The frame rate cut to a whole number, 59.94 becoming 59. GetFrame, SetFrame and
// GetAnimationFrames count with it, while GetEventFrames and the sprite rate use the uncut value,
// so the two kinds of frame number can differ slightly.
float WholeGameFrameRate() {
    return std::trunc(GameFrameRate());
}

// Builds a little-endian number byte by byte, so p needs no alignment and the host's byte order
// does not matter: the bytes 2, 1, 0, 0 give 258.
uint32_t ReadU32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The whole file from the save area, else the bundle (free with MemFree); null when in neither or
// longer than `limit` bytes (then not read).
uint8_t* ReadEitherArea(const std::string& name, size_t* size, size_t limit) {
    // The save area wins when both places have the file. If the copy there is refused for its
    // length, the bundle's copy is not tried.
    if (FileExistsInSaveArea(name.c_str())) return ReadSaveFile(name.c_str(), size, limit);
    if (FileExistsInBundle(name.c_str())) return ReadBundleFile(name.c_str(), size, limit);
    return nullptr;
}

void AddString(CDS_List* list, const std::string& text) {
    RValue v;
    NewStringValue(&v, text.c_str());
    list->Add(&v);
    FreeValue(&v);
}
void AddNumber(CDS_List* list, double n) {
    RValue v;
    InitReal(&v, n);
    list->Add(&v);
}

// A slot's map for the slot-data lists: "name", "bone" and "attachment" ("(none)" when empty).
void AddSlotMap(CDS_List* list, const std::string& name, const std::string& bone,
                const std::string& attachment) {
    int32_t map = DS_AllocMapSlot();
    DS_MapAddString(map, "name", name.c_str());
    DS_MapAddString(map, "bone", bone.c_str());
    DS_MapAddString(map, "attachment", attachment.empty() ? "(none)" : attachment.c_str());
    AddNumber(list, map);
}

// Keyed animation events become the owner's Other event 59 with event_data holding a ds_map.
void SkeletonAnimationListener(SkeletonAnimationState*, int32_t type, SkeletonTrackEntry* entry,
                               const SkeletonEvent* event) {
    // Other notices from the animation state are ignored; just keyed events with data to report
    // and an owner to receive them go on.
    if (type != SKELETON_EVENT_EVENT || !event || !g_SkeletonOwner) return;
    CInstance* owner = g_SkeletonOwner;
    int32_t map;
    {
        DS_Lock();
        map = DS_AllocMapSlot();
        DS_Unlock();
    }
    // The text keyed on the timeline wins over the default in the event's definition; with
    // neither, scripts see an empty string.
    const char* string = event->hasString ? event->stringValue.c_str()
                         : event->data    ? event->data->stringValue.c_str()
                                          : "";
    DS_MapAddString(map, "name", event->data ? event->data->name.c_str() : "");
    DS_MapAddReal(map, "track", entry ? entry->trackIndex : 0);
    DS_MapAddReal(map, "integer", event->intValue);
    DS_MapAddReal(map, "float", event->floatValue);
    DS_MapAddString(map, "string", string);
    // The previous event_data is kept and restored because this event can fire while another one
    // is running. The map lives only for the length of the call: it is destroyed right after, so a
    // script must copy what it wants to keep.
    int32_t previous = g_GestureEventData;
    g_GestureEventData = map;
    PerformInstanceEvent(owner, owner, EVENT_OTHER, EVENT_ANIMATION_EVENT);
    g_GestureEventData = previous;
    DS_Lock();
    DS_DestroyMap(map);
    DS_Unlock();
}
} // namespace

void Skeleton_NoteLoadError(const std::string& text) {
    // The count goes up on each call, even when the text repeats the last one, so a new failure
    // can be told from an old one by comparing counts.
    ++SkeletonLoadErrors.count;
    // A fresh, capped copy: the text never grows from one error to the next.
    SkeletonLoadErrors.last.assign(text, 0, std::min(text.size(), kSkeletonErrorTextMax));
}

// The frames per second that one unit of a sprite's frame number stands for. Speed type 1, or no
// sprite at all, means frames are counted in game frames; otherwise the sprite's speed is already
// a rate per second. Advance divides by this to get seconds, and GetTrackDurationFrames multiplies
// by it.
float Skeleton_SpriteFrameRate(const CSprite* sprite) {
    if (sprite && sprite->speedType != 1) return sprite->speed;
    return GameFrameRate();
}

// ---- Scrambling and paths ------------------------------------------------------------------------

void Skeleton_Unscramble(uint8_t* bytes, size_t length) {
    uint8_t key = kSkeletonScrambleSeed;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = (uint8_t)(bytes[i] - key);
        // The next key depends on the last key alone and not on the data, so Skeleton_Scramble
        // walks the same sequence and the two undo each other. The product is cut to its low byte:
        // a key of 3 is followed by 12, then 156, then 172 (156 * 157 = 24492, whose remainder by
        // 256 is 172).
        key = (uint8_t)(key * (key + 1));
    }
}

void Skeleton_Scramble(uint8_t* bytes, size_t length) {
    uint8_t key = kSkeletonScrambleSeed;
    for (size_t i = 0; i < length; ++i) {
        // Adds the key where Skeleton_Unscramble subtracts it, both wrapping at 256. The seed and
        // the key step have to stay the same in both functions, or texts scrambled by one cannot
        // be read by the other.
        bytes[i] = (uint8_t)(bytes[i] + key);
        key = (uint8_t)(key * (key + 1));
    }
}

void Skeleton_SplitPath(const std::string& path, std::string* folder, std::string* name) {
    // Either slash ends the folder, which keeps its separator so that folder + name can be joined
    // directly.
    size_t sep = path.find_last_of("/\\");
    *folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    std::string rest = sep == std::string::npos ? path : path.substr(sep + 1);
    // The dot is looked for after the last separator, so dots in folder names do not count, and
    // just the last extension is cut: "a.d/b.c.json" gives "a.d/" and "b.c". A bare ".json" gives
    // an empty name, which LoadFromFile refuses.
    size_t dot = rest.rfind('.');
    *name = dot == std::string::npos ? rest : rest.substr(0, dot);
}

// ---- Page textures -------------------------------------------------------------------------------

int32_t SkeletonPage_TextureId(const SkeletonPageTexture* record) {
    if (!record) return -1;
    if (record->pageEntry)
        return g_SkeletonTextures.pageEntryTexture ? g_SkeletonTextures.pageEntryTexture(record->pageEntry)
                                                   : -1;
    return record->textureId;
}

// Called for a page of an atlas being built. Three sources are tried in order: a request of an
// asynchronous load, the entries handed over by LoadFromChunk, and last the image file at the
// path. When the file is missing or not an image, rendererObject is left unset, and
// SkeletonPage_TextureId answers -1 for it.
void Skeleton_PageCreate(SkeletonAtlasPage* page, const char* path) {
    if (page->atlas && page->atlas->owner) {
        // An asynchronous load: the request reads the page later.
        Skeleton_ListRequestPage(page->atlas->owner, path ? path : "");
        return;
    }
    SkeletonPageHandoff& h = g_SkeletonHandoff;
    if (h.count > 0 && !h.pages.empty()) {
        // The pages vector never shrinks, so it may hold leftovers from an earlier, larger block;
        // the position is therefore held back by count further down and not by the vector's size.
        // With count 2 the positions used are 0, 1, 1 and so on.
        size_t at = (size_t)std::clamp(h.position, 0, (int32_t)h.pages.size() - 1);
        const SkeletonPageHandoff::Page& p = h.pages[at];
        page->rendererObject = new SkeletonPageTexture{p.pageEntry, -1, false};
        page->width = p.width;
        page->height = p.height;
        // Extra pages reuse the last element.
        if (h.position < h.count - 1) ++h.position;
        return;
    }
    size_t size = 0;
    uint8_t* bytes = ReadEitherArea(path ? path : "", &size, kImageFileMaxBytes);
    if (!bytes) return;
    int32_t w = 0, h2 = 0;
    int32_t id = g_SkeletonTextures.createFromFileData
                     ? g_SkeletonTextures.createFromFileData(bytes, size, &w, &h2)
                     : -1;
    // The file bytes can go at once, since TextureFromFileData gives the texture a copy of its
    // own.
    MemFree(bytes);
    if (id < 0) return; // not an image: the page draws nothing
    page->rendererObject = new SkeletonPageTexture{nullptr, id, false};
    page->width = w;
    page->height = h2;
}

void Skeleton_PageDispose(SkeletonAtlasPage* page) {
    // Records go only while CSkeletonSprite::Clear deletes its atlas, or when the atlas is marked
    // as discarded. In other cases the record is left alone, and ReleaseCustom relies on deleting
    // the records of its small atlases itself.
    if (!s_DestroyingSprite && !(page->atlas && page->atlas->discarded)) return;
    auto* record = static_cast<SkeletonPageTexture*>(page->rendererObject);
    if (!record) return;
    // A borrowed texture belongs to someone else, and a page of the data file has textureId -1 and
    // its texture behind the page entry. Neither may be freed with the record.
    if (record->textureId != -1 && !record->borrowed && g_SkeletonTextures.free)
        g_SkeletonTextures.free(record->textureId);
    delete record;
    page->rendererObject = nullptr;
}

namespace {
int32_t TextureFromFileData(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height) {
    if (!bytes || length == 0 || length > UINT32_MAX) return -1;
    // The texture keeps the encoded image (it decodes it when first used): it gets its own copy.
    auto* copy = static_cast<uint8_t*>(MemAlloc(length, __FILE__, __LINE__, false));
    std::memcpy(copy, bytes, length);
    int32_t id = GR_Texture_CreateFromFileData(copy, (uint32_t)length);
    const TextureEntry* e = id >= 0 ? GR_Texture_GetIfValid(id) : nullptr;
    if (!e) {
        // Once an id has been given out the copy belongs to the texture, so it is freed here only
        // when the creation gave none.
        if (id < 0) MemFree(copy);
        return -1;
    }
    *width = e->width;
    *height = e->height;
    return id;
}
} // namespace

namespace {
// The skeleton block of a SPRT entry, its pages being the entry's page entries.
bool ReadSpriteEntrySkeleton(CSprite* sprite, FormReader& reader, uint64_t block, uint64_t end) {
    // block and end are offsets into the reader's image. Checking them against each other and the
    // image size first keeps the subtraction below from wrapping.
    if (!sprite || block > end || end > reader.size()) return false;
    auto* k = new CSkeletonSprite();
    std::vector<const TPAGEntry*> entries(sprite->pageEntries.begin(), sprite->pageEntries.end());
    if (!k->LoadFromChunk(reader.image() + block, (size_t)(end - block), entries.data(),
                          (int32_t)entries.size())) {
        delete k;
        return false;
    }
    // From here on the sprite holds the skeleton; on the failure path above it was never attached,
    // so it had to be deleted there.
    sprite->SetSkeleton(k);
    return true;
}

// sprite_add of a ".json" file: a skeleton sprite sized by its attachments.
bool ReadSkeletonFile(CSprite* sprite, const char* fileName) {
    auto* k = new CSkeletonSprite();
    if (!sprite || !k->LoadFromFile(fileName)) {
        delete k;
        return false;
    }
    Skeleton_GiveToSprite(sprite, k);
    return true;
}

int64_t SubmitJob(void (*routine)(void*), void* data) {
    return Job_Submit(routine, data);
}

// The kind-2 path of sprite drawing; an instance drawing its own sprite is the skeleton owner.
void DrawSkeletonSprite(CSprite* sprite, float frame, float x, float y, float xscale, float yscale,
                        float angle, uint32_t colour, float alpha, CInstance* owner) {
    if (!sprite || !sprite->skeleton) return;
    // A null owner leaves the current one in place, so drawing a skeleton sprite that is not the
    // instance's own still reports events to whoever was set before.
    CInstance* previous = g_SkeletonOwner;
    if (owner) g_SkeletonOwner = owner;
    sprite->skeleton->Draw(frame, x, y, xscale, yscale, angle, colour, alpha, sprite);
    g_SkeletonOwner = previous;
}
} // namespace

// Fills the hooks through which the atlas runtime, the sprite loader, the sprite drawing and the
// asynchronous loader call into this code. The texture functions are reached through
// g_SkeletonTextures here too; while a hook is unset, the code that tests it treats the page as
// having no texture.
void Skeleton_Install() {
    g_SkeletonPageCreate = Skeleton_PageCreate;
    g_SkeletonPageDispose = Skeleton_PageDispose;
    g_SpriteSkeletonReader = ReadSpriteEntrySkeleton;
    g_SpriteSkeletonFileReader = ReadSkeletonFile;
    g_SpriteSkeletonDraw = DrawSkeletonSprite;
    g_SkeletonJobs.submit = SubmitJob;
    g_SkeletonJobs.readBundle = LoadBundleFileAsync;
    g_SkeletonTextures.pageEntryTexture = TPAGEntry_GetTexture;
    g_SkeletonTextures.get = GR_Texture_GetGPUTexture;
    g_SkeletonTextures.createFromFileData = TextureFromFileData;
    g_SkeletonTextures.free = GR_Texture_Free;
}

// Gives the part of the texture that the page covers, as left, top, right, bottom in texture
// coordinates, so that a region's coordinates within its page can be mapped onto the real texture.
// False means no usable texture, with rect left as it was.
bool SkeletonPage_TextureRect(const SkeletonPageTexture* record, float rect[4]) {
    // CreateAttachment already stores region coordinates that refer to the whole texture, so its
    // pages map onto themselves.
    if (record && record->textureCoordinates) {
        rect[0] = rect[1] = 0;
        rect[2] = rect[3] = 1;
        return true;
    }
    int32_t id = SkeletonPage_TextureId(record);
    // Made usable first: a page of the data file may not be loaded yet.
    const TextureEntry* e = id >= 0 ? GR_Texture_Get(id, false, false, false, true) : nullptr;
    if (!e) return false;
    if (record->pageEntry) {
        const TPAGEntry* p = record->pageEntry;
        // A page entry is a rectangle within a larger texture. With x = 512, w = 256 and a texel
        // width of 1/1024, left is 0.5 and right is 0.75.
        rect[0] = p->x * e->texelWidth;
        rect[1] = p->y * e->texelHeight;
        rect[2] = (p->x + p->w) * e->texelWidth;
        rect[3] = (p->y + p->h) * e->texelHeight;
    } else {
        rect[0] = rect[1] = 0;
        rect[2] = e->width * e->texelWidth;
        rect[3] = e->height * e->texelHeight;
    }
    return true;
}

// ---- Skeleton sprite -----------------------------------------------------------------------------

CSkeletonSprite::~CSkeletonSprite() {
    Clear();
}

// Also the start of each load, so a sprite can be loaded again. Instances keep a plain pointer to
// data and must be released or given other data before this runs.
void CSkeletonSprite::Clear() {
    delete data;
    data = nullptr;
    delete reader;
    reader = nullptr;
    delete clipper;
    clipper = nullptr;
    // The flag lets Skeleton_PageDispose free the page textures, and it is set just around the
    // atlas's deletion. The old value is put back instead of false, so a nested Clear does not end
    // the state of an outer one. The atlas goes last because the data and the reader were built on
    // it.
    bool was = s_DestroyingSprite;
    s_DestroyingSprite = true;
    delete atlas;
    s_DestroyingSprite = was;
    atlas = nullptr;
}

// Builds the atlas first, because the JSON reader resolves attachments against it. A null
// atlasText gives an empty atlas. On failure data stays null, which is what the other methods
// test, while an atlas or reader already made remains until the next Clear.
bool CSkeletonSprite::Parse(const char* json, size_t jsonLength, const char* atlasText, size_t atlasLength,
                            const char* folder) {
    std::string error;
    atlas = atlasText ? SkeletonAtlas::Create(atlasText, atlasLength, folder, nullptr, &error)
                      : SkeletonAtlas::CreateEmpty(nullptr);
    if (!atlas) {
        DebugConsole->Output("Error: %s\n", error.c_str());
        Skeleton_NoteLoadError(error);
        return false;
    }
    reader = new SkeletonJsonReader(atlas);
    data = reader->ReadSkeletonData(json, jsonLength);
    if (data) return true;
    DebugConsole->Output("Error: %s\n", reader->Error().c_str());
    Skeleton_NoteLoadError(reader->Error());
    return false;
}

bool CSkeletonSprite::LoadFromJson(const char* json, size_t jsonLength, const char* atlasText,
                                   size_t atlasLength, const char* folder) {
    Clear();
    // Entries left from a block must not be used for these pages: with a count of 0,
    // Skeleton_PageCreate looks for image files instead.
    g_SkeletonHandoff.count = 0;
    return Parse(json, jsonLength, atlasText, atlasLength, folder ? folder : "");
}

bool CSkeletonSprite::LoadFromChunk(const uint8_t* block, size_t length, const TPAGEntry* const* pageEntries,
                                    int32_t pageCount) {
    Clear();
    auto fail = [](const char* why) {
        Skeleton_NoteLoadError(why);
        return false;
    };
    // The block opens with four 32-bit words: the version at 0, a word at 4 that is not read, the
    // JSON length at 8 and the atlas length at 12. Versions 0 and 1 follow with three words for a
    // single page; later versions follow with a page count and put 12 bytes per page behind the
    // two texts.
    if (!block || length < 16) return fail("skeleton block too short");
    uint32_t version = ReadU32(block);
    if (version > 3) return fail("skeleton block version not known");
    uint64_t jsonLength = ReadU32(block + 8), atlasLength = ReadU32(block + 12);
    uint64_t at = 16;
    uint32_t pages = 1;
    SkeletonPageHandoff& h = g_SkeletonHandoff;
    if (version <= 1) {
        if (length < at + 12) return fail("skeleton block too short");
        h.pages.resize(std::max<size_t>(h.pages.size(), 1));
        h.pages[0] = {(int32_t)ReadU32(block + at + 4), (int32_t)ReadU32(block + at + 8), nullptr};
        at += 12;
    } else {
        if (length < at + 4) return fail("skeleton block too short");
        pages = ReadU32(block + at);
        at += 4;
    }
    uint64_t texts = at;
    // The sums are 64 bits wide, so 32-bit lengths from the file cannot wrap round and pass the
    // check below. For version 2 with 1000 JSON bytes, 200 atlas bytes and 2 pages, texts is 20,
    // records is 1220 and end is 1244.
    uint64_t records = texts + jsonLength + atlasLength;
    uint64_t end = records + (version >= 2 ? 12ull * pages : 0);
    // This has to come before the page vector is resized: for versions 2 and up it bounds the page
    // count by the block's real length, so a damaged count cannot ask for a huge vector.
    if (end > length || pages == 0) return fail("skeleton block past its end");
    if (version >= 2) {
        if (h.pages.size() < pages) h.pages.resize(pages); // grows to the largest count, never shrinks
        for (uint32_t i = 0; i < pages; ++i) {
            // A record gives width and height; its third word is not read. Entries are matched to
            // pages by index, and a page beyond pageCount gets a null entry.
            const uint8_t* r = block + records + 12ull * i;
            h.pages[i] = {(int32_t)ReadU32(r), (int32_t)ReadU32(r + 4),
                          (pageEntries && (int32_t)i < pageCount) ? pageEntries[i] : nullptr};
        }
    }
    h.count = (int32_t)pages;
    h.position = 0;
    // The texts are unscrambled in a copy: the data file's bytes stay as they are.
    std::vector<uint8_t> json(block + texts, block + texts + jsonLength);
    std::vector<uint8_t> atlasBytes(block + texts + jsonLength, block + records);
    Skeleton_Unscramble(json.data(), json.size());
    Skeleton_Unscramble(atlasBytes.data(), atlasBytes.size());
    bool ok =
        Parse((const char*)json.data(), json.size(), (const char*)atlasBytes.data(), atlasBytes.size(), "");
    // Closes the handover, so that a later load from files does not pick up this block's entries.
    // The pages made during Parse have already stored their entry pointers.
    h.count = 0;
    return ok;
}

// Loads the pair of files that share the path's name, whatever extension the path had: "hero.json"
// reads "hero.atlas" and "hero.json". Unlike the other two loaders it clears the sprite again on
// failure.
bool CSkeletonSprite::LoadFromFile(const char* path) {
    Clear();
    if (!path) return false;
    std::string folder, name;
    Skeleton_SplitPath(path, &folder, &name);
    if (name.empty()) return false;
    g_SkeletonHandoff.count = 0;
    size_t atlasSize = 0, jsonSize = 0;
    uint8_t* atlasBytes = ReadEitherArea(folder + name + ".atlas", &atlasSize, kSkeletonTextMaxBytes[0]);
    uint8_t* jsonBytes = ReadEitherArea(folder + name + ".json", &jsonSize, kSkeletonTextMaxBytes[1]);
    bool ok = false;
    // Both files are needed. If one is missing or longer than its limit, the load just fails; an
    // error text is noted for files that were read but could not be parsed.
    if (atlasBytes && jsonBytes) {
        std::string error;
        atlas = SkeletonAtlas::Create((const char*)atlasBytes, atlasSize, folder.c_str(), nullptr, &error);
        if (atlas) {
            if (!atlas->Regions().empty()) {
                const SkeletonAtlasRegion& r = *atlas->Regions()[0];
                DebugConsole->Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
            }
            if (!atlas->Pages().empty()) {
                const SkeletonAtlasPage& p = *atlas->Pages()[0];
                DebugConsole->Output("First page name: %s, size: %d, %d\n", p.name.c_str(), p.width,
                                     p.height);
            }
            reader = new SkeletonJsonReader(atlas);
            data = reader->ReadSkeletonData((const char*)jsonBytes, jsonSize);
            // Replaces the atlas's error text, which is empty at this point, with the reader's.
            // When the atlas itself failed, this is not reached and its message is the one
            // reported.
            error = reader->Error();
        }
        if (data) {
            if (data->defaultSkin)
                DebugConsole->Output("Default skin name: %s\n", data->defaultSkin->name.c_str());
            ok = true;
        } else {
            DebugConsole->Output("Error: %s\n", error.c_str());
            Skeleton_NoteLoadError(error);
        }
    }
    MemFree(atlasBytes);
    MemFree(jsonBytes);
    if (!ok) Clear();
    return ok;
}

// Measures a temporary pose at its setup values, so no instance is needed or disturbed. Width and
// height are written only on success.
bool CSkeletonSprite::ComputeSize(int32_t* width, int32_t* height) const {
    if (!data) return false;
    SkeletonPose pose(data);
    Skeleton_SetYDown(true);
    // The extent of the region and mesh attachments shown, each bound truncated toward zero.
    auto extent = [&](float* box) {
        pose.UpdateWorldTransform();
        // The box starts inside out, so the first vertex replaces all four bounds.
        box[0] = box[1] = 2147483648.0f;
        box[2] = box[3] = -2147483648.0f;
        bool any = false;
        std::vector<float> v;
        for (const SkeletonSlot& slot : pose.slots) {
            const SkeletonAttachment* a = slot.attachment;
            if (!a) continue;
            if (a->type == SkeletonAttachmentType::Region) {
                v.resize(8);
                static_cast<const SkeletonRegionAttachment*>(a)->ComputeWorldVertices(*slot.bone, v.data(), 0,
                                                                                      2);
            } else if (a->type == SkeletonAttachmentType::Mesh) {
                auto* m = static_cast<const SkeletonMeshAttachment*>(a);
                v.resize((size_t)m->worldVerticesLength);
                m->ComputeWorldVertices(slot, 0, m->worldVerticesLength, v.data(), 0, 2);
            } else {
                continue;
            }
            for (size_t i = 0; i + 1 < v.size(); i += 2) {
                // Truncating at each step works towards zero on both sides: x values of -10.7 and
                // 20.9 give bounds of -10 and 20, and so a width of 30.
                box[0] = std::trunc(std::min(box[0], v[i]));
                box[1] = std::trunc(std::min(box[1], v[i + 1]));
                box[2] = std::trunc(std::max(box[2], v[i]));
                box[3] = std::trunc(std::max(box[3], v[i + 1]));
                any = true;
            }
        }
        return any;
    };
    float box[4];
    bool found = extent(box);
    // If the first pose shows no region or mesh, the skins are tried in their order and the first
    // that shows something decides the size. The slots have to be reset after a skin change so
    // that they take up that skin's attachments before being measured.
    for (size_t k = 0; !found && k < data->skins.size(); ++k) {
        pose.SetSkin(data->skins[k].get());
        pose.SetSlotsToSetupPose();
        found = extent(box);
    }
    // The upper limit used below is the largest float under 2^31, which keeps the conversion to a
    // 32-bit integer defined for very large skeletons.
    if (!found) return false;
    *width = (int32_t)std::clamp(box[2] - box[0] + 0.5f, 0.0f, 2147483520.0f);
    *height = (int32_t)std::clamp(box[3] - box[1] + 0.5f, 0.0f, 2147483520.0f);
    return true;
}

int32_t CSkeletonSprite::GetAtlasPageCount() const {
    return atlas ? (int32_t)atlas->Pages().size() : 0;
}

int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t index) const {
    if (!atlas || atlas->Pages().empty()) return -1;
    // An index out of range falls back to page 0; -1 from this test is reserved for an atlas
    // without pages.
    if (index <= 0 || index >= (int32_t)atlas->Pages().size()) index = 0;
    return SkeletonPage_TextureId(
        static_cast<const SkeletonPageTexture*>(atlas->Pages()[(size_t)index]->rendererObject));
}

std::vector<std::string> CSkeletonSprite::GetSlotAttachmentNames(const char* slot) const {
    // The set drops names that several skins share and returns the rest in sorted order, not in
    // skin order. An unknown slot gives an empty list.
    std::set<std::string> names;
    if (data && slot) {
        int32_t index = data->FindSlot(slot);
        if (index >= 0)
            for (const auto& skin : data->skins)
                for (const SkeletonSkin::Entry& e : skin->Entries())
                    if (e.slot == index) names.insert(e.name);
    }
    return std::vector<std::string>(names.begin(), names.end());
}

void CSkeletonSprite::ListAnimations(CDS_List* list) const {
    if (!list || !data) return;
    for (const auto& a : data->animations)
        AddString(list, a->name);
}
void CSkeletonSprite::ListBones(CDS_List* list) const {
    if (!list || !data) return;
    for (const SkeletonBoneData& b : data->bones)
        AddString(list, b.name);
}
void CSkeletonSprite::ListSkins(CDS_List* list) const {
    if (!list || !data) return;
    for (const auto& s : data->skins)
        AddString(list, s->name);
}
void CSkeletonSprite::ListSlots(CDS_List* list) const {
    if (!list || !data) return;
    for (const SkeletonSlotData& s : data->slots)
        AddString(list, s.name);
}
// Reports the setup attachment from the sprite's data, not what an instance currently shows. Each
// list item is the id of a newly made map, stored as a number.
void CSkeletonSprite::GetSlotData(CDS_List* list) const {
    if (!list || !data) return;
    for (const SkeletonSlotData& s : data->slots)
        AddSlotMap(list, s.name, data->bones[(size_t)s.bone].name, s.attachment);
}

// ---- Life ----------------------------------------------------------------------------------------

CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite) {
    if (sprite && sprite->data) Init(sprite->data);
}

CSkeletonInstance::~CSkeletonInstance() {
    Release();
}

void CSkeletonInstance::Release() {
    // Has to come first, while the pose still exists, so that the pose lets go of the held skin
    // before the skin's use count drops.
    ReleaseHeldSkin();
    // Slots may show custom attachments: the pose goes before them.
    m_pose.reset();
    for (CustomAttachment& c : m_custom)
        ReleaseCustom(c);
    m_custom.clear();
    // The state was built on m_stateData and holds a pointer to it, so it is destroyed first.
    m_state.reset();
    m_stateData.reset();
    m_pose.reset();
    m_bounds = SkeletonBounds();
    m_currentAnimation = nullptr;
}

void CSkeletonInstance::Init(const SkeletonData* data) {
    Release();
    m_data = data;
    if (!data) return;
    // The pose, the mix table and the state are made together and released together. Methods rely
    // on this: testing m_pose is enough before using m_state, m_stateData or m_data. Without data
    // all three stay null and the methods return their defaults.
    m_pose = std::make_unique<SkeletonPose>(data);
    m_stateData = std::make_unique<SkeletonAnimationStateData>(data);
    m_state = std::make_unique<SkeletonAnimationState>(m_stateData.get());
    m_state->owner = this;
    m_state->listener = SkeletonAnimationListener;
    // The data's first animation loops on track 0 until another is set, so a new instance is never
    // without a pose to show when the data has animations.
    if (!data->animations.empty()) {
        m_currentAnimation = data->animations[0].get();
        m_state->SetAnimation(0, m_currentAnimation, true);
    }
    SetSkinByName(nullptr);
}

CSkeletonInstance::CSkeletonInstance(const CSkeletonInstance& source) {
    Init(source.m_data);
    if (!m_pose || !source.m_pose) return;
    for (int32_t t = 0; t < source.m_state->TrackCount(); ++t) {
        SkeletonTrackEntry* e = source.m_state->GetCurrent(0);
        if (e && e->animation) SetAnimation(e->animation->name.c_str(), true, nullptr);
    }
    // A script-held skin is shared by both instances: SetSkin raises its use count, so it lives
    // until the last of them lets go. Skins of the data are found again by name.
    if (source.m_heldSkin) {
        SetSkin(source.m_heldSkin);
    } else {
        std::string skin = source.GetSkin();
        if (skin.empty() && m_data->defaultSkin) skin = m_data->defaultSkin->name;
        if (skin != GetSkin()) {
            m_pose->SetSkinByName(skin);
            SlotsToSetupPose();
        }
    }
    // Custom attachments are made again from the source's regions (same texture, same values).
    for (const CustomAttachment& c : source.m_custom) {
        const SkeletonRegionAttachment* a = c.attachment;
        const SkeletonAtlasRegion* r = a->region;
        const auto* record = static_cast<const SkeletonPageTexture*>(r->page->rendererObject);
        CreateAttachment(a->name.c_str(), r->page->name.c_str(), record ? record->textureId : -1, r->width,
                         r->height, r->u, r->v, r->u2, r->v2, a->x, a->y, a->scaleX, a->scaleY, a->rotation,
                         a->colour, false);
    }
    // The slots show what the source's slots show (both poses read the same data).
    for (size_t i = 0; i < m_data->slots.size(); ++i)
        if (SkeletonAttachment* a = source.m_pose->slots[i].attachment)
            SetAttachment(m_data->slots[i].name.c_str(), a->name.c_str());
    for (const auto& [pair, seconds] : source.m_stateData->Mixes())
        m_stateData->SetMix(pair.first, pair.second, seconds);
    drawCollision = source.drawCollision;
    // A position that differs from the source's makes the advance re-pose.
    m_pose->x = -source.m_pose->x;
    Advance(source.m_lastFrame, source.m_pose->x, source.m_pose->y, source.m_pose->scaleX,
            source.m_pose->scaleY, source.m_lastAngle, nullptr, nullptr);
    // Without a last direction, the copy's first step is the plain difference between frames, with
    // no lap added.
    m_lastDirection = 0;
    m_dirty = false;
}

// ---- Animations and skins ------------------------------------------------------------------------

SkeletonTrackEntry* CSkeletonInstance::Track(int32_t track) const {
    if (!m_state || track < 0) return nullptr;
    return m_state->GetCurrent(track);
}

// The result is true only when track 0 starts a crossfade. False covers failure, a hard switch and
// success on other tracks alike, so callers cannot read it as an error. A null name picks the
// data's first animation, on track 0 alone; an unknown name changes nothing.
bool CSkeletonInstance::SetAnimationExt(const char* name, int32_t track, bool loop, CInstance* instance) {
    if (!m_pose || track < 0 || track >= SkeletonAnimationState::kMaxTracks) return false;
    const SkeletonAnimation* anim = nullptr;
    if (name)
        anim = m_data->FindAnimation(name);
    else if (track == 0 && !m_data->animations.empty())
        anim = m_data->animations[0].get();
    if (!anim) return false;
    SkeletonTrackEntry* current = m_state->GetCurrent(track);
    if (current && m_stateData->GetMix(current->animation, anim) == 0) {
        // No crossfade between these two: the old entry goes at once.
        m_state->SetEmptyAnimation(track, 0);
        // An owner with image_speed 0 may bring no time of its own, so the state is stepped by a
        // millisecond between the two changes.
        if (instance && instance->image_speed == 0) m_state->Update(0.001f);
    }
    SkeletonTrackEntry* entry = m_state->SetAnimation(track, anim, loop);
    if (track != 0) return false;
    m_currentAnimation = anim;
    // During a crossfade m_lastFrame is kept. Otherwise the frame count starts again at 0, and
    // m_dirty makes the next Advance apply the new animation even if frame and position have not
    // changed.
    if (entry && entry->mixDuration != 0) return true;
    m_lastFrame = 0;
    m_dirty = true;
    return false;
}

bool CSkeletonInstance::SetAnimation(const char* name, bool loop, CInstance* instance) {
    return SetAnimationExt(name, 0, loop, instance);
}

// Mixing out swaps the entry for an empty animation that fades it away over mixDuration seconds.
// Without mixOut the track is dropped at once and mixDuration has no effect.
void CSkeletonInstance::ClearTrack(int32_t track, bool mixOut, float mixDuration) {
    if (!Track(track)) return;
    if (mixOut)
        m_state->SetEmptyAnimation(track, mixDuration);
    else
        m_state->ClearTrack(track);
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float seconds) {
    // The pair is ordered: a time set from "walk" to "run" does not apply from "run" to "walk".
    // SetAnimationExt looks it up with the current animation first, and a time of 0 there means a
    // hard switch.
    if (m_stateData && from && to) m_stateData->SetMixByName(from, to, seconds);
}

void CSkeletonInstance::SlotsToSetupPose() {
    if (m_pose) m_pose->SetSlotsToSetupPose();
}

void CSkeletonInstance::SetSkinByName(const char* name) {
    if (!m_pose) return;
    ReleaseHeldSkin();
    std::string wanted;
    if (name) {
        wanted = name;
    } else {
        // Null asks for the default skin. Where the data has none, the skin in use stays, except
        // that a script-held one has already been released above.
        if (!m_data->defaultSkin) return;
        wanted = m_data->defaultSkin->name;
    }
    // Choosing the skin already in use returns before the slots are reset, so attachments set by
    // script survive.
    if (m_pose->skin && m_pose->skin->name == wanted) return;
    // An unknown name leaves the skeleton without a skin.
    if (!m_pose->SetSkinByName(wanted)) m_pose->SetSkin(nullptr);
    SlotsToSetupPose();
}

// ---- Script-held skins ---------------------------------------------------------------------------

CSkeletonSkin::CSkeletonSkin(SkeletonSkin* runtimeSkin, const SkeletonData* skeletonData, bool owns)
    : ZPObjectBase(0, DEFAULT_MEMBER_KIND), skin(runtimeSkin), data(skeletonData), ownsSkin(owns) {
    // SkeletonSkin_FromValue relies on this kind before it casts a script object to CSkeletonSkin.
    m_kind = OBJECT_KIND_SKELETON_SKIN;
    EnterCollector();
}

CSkeletonSkin::~CSkeletonSkin() {
    // ClearWeakRefs may have deleted the runtime skin already; it sets the pointer to null, so the
    // skin is never deleted twice.
    if (ownsSkin) delete skin;
}

// The object deletes itself here and in FreeMembersToList, so it has to come from new and must not
// be touched after either call.
void CSkeletonSkin::Free() {
    ZPObjectBase::Free();
    delete this;
}

void CSkeletonSkin::FreeMembersToList(DecrefList* list) {
    ZPObjectBase::FreeMembersToList(list);
    delete this;
}

void CSkeletonSkin::ClearWeakRefs() {
    // The sweep calls this on the main thread, also when the object itself is deleted on the
    // collector's thread: the attachments shared with the data's skins are released here.
    ZPObjectBase::ClearWeakRefs();
    if (ownsSkin) delete skin;
    skin = nullptr;
}

// Gives null for anything that is not a struct value holding a skeleton skin. SetSkin accepts that
// null and does nothing.
CSkeletonSkin* SkeletonSkin_FromValue(const RValue* value) {
    if (!value || value->Kind() != KIND_STRUCT || !value->pObj) return nullptr;
    ZPObjectBase* o = value->pObj;
    return o->m_kind == OBJECT_KIND_SKELETON_SKIN ? static_cast<CSkeletonSkin*>(o) : nullptr;
}

void CSkeletonInstance::ReleaseHeldSkin() {
    if (!m_heldSkin) return;
    // The pose holds a plain pointer to the runtime skin, so it must drop it before the owner can
    // be collected. The global container keeps the skin alive while some pose uses it: with two
    // users the first release lowers the count to 1 and keeps it there, and the second reaches 0
    // and removes it.
    if (m_pose) m_pose->SetSkin(nullptr);
    // The last pose to let go hands the skin back to the collector.
    if (--m_heldSkin->useCount <= 0) {
        m_heldSkin->useCount = 0;
        RemoveFromGlobalContainer(m_heldSkin);
    }
    m_heldSkin = nullptr;
}

void CSkeletonInstance::SetSkin(CSkeletonSkin* skin) {
    // A skin refers to slots by index, so it fits only the data it was made from; one from other
    // data is refused without a message.
    if (!m_pose || !skin || !skin->skin || skin->data != m_data) return;
    if (m_pose->skin == skin->skin) return;
    ReleaseHeldSkin();
    m_pose->SetSkin(nullptr);
    // Just the first user registers the skin, matching ReleaseHeldSkin, which removes it when the
    // last one leaves. The count rises on each use, so each SetSkin that gets this far needs one
    // release.
    if (skin->useCount++ == 0) AddToGlobalContainer(skin);
    m_heldSkin = skin;
    m_pose->SetSkin(skin->skin);
    SlotsToSetupPose();
}

// Combines the named skins, in the order given, into a new one that the returned object owns. It
// is not put on: that takes a SetSkin call. Unknown names are logged and skipped, so the result
// can be empty.
CSkeletonSkin* CSkeletonInstance::CreateSkin(const char* name, const std::vector<std::string>& skins) const {
    auto* made = new SkeletonSkin(name ? name : "");
    for (const std::string& n : skins) {
        const SkeletonSkin* from = m_data ? m_data->FindSkin(n) : nullptr;
        if (from)
            made->AddSkin(*from);
        else
            DebugConsole->Output("Skin %s not found in skeleton\n", n.c_str());
    }
    return new CSkeletonSkin(made, m_data, true);
}

std::string CSkeletonInstance::GetSkin() const {
    return (m_pose && m_pose->skin) ? m_pose->skin->name : std::string();
}

std::string CSkeletonInstance::GetAnimationName(int32_t track) const {
    SkeletonTrackEntry* e = Track(track);
    return (e && e->animation) ? e->animation->name : std::string();
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const {
    const SkeletonAnimation* a = (m_data && name) ? m_data->FindAnimation(name) : nullptr;
    if (!a) {
        DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return a->duration;
}

int32_t CSkeletonInstance::GetAnimationFrames(const char* name) const {
    float d = GetAnimationDuration(name);
    // Rounds to the nearest frame: 1.51 s at 60 frames is 90.6, plus 0.5 is 91.1, giving 91. An
    // unknown animation has duration 0 and so 0 frames. The clamp keeps the conversion to an
    // integer defined.
    double frames = std::trunc((double)WholeGameFrameRate() * d + 0.5);
    return (int32_t)std::clamp(frames, -2147483648.0, 2147483647.0);
}

std::vector<float> CSkeletonInstance::GetEventFrames(const char* animation, const char* event) const {
    std::vector<float> frames;
    const char* an = animation ? animation : "";
    const char* ev = event ? event : "";
    const SkeletonAnimation* a = m_data ? m_data->FindAnimation(an) : nullptr;
    if (!a) {
        DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", an);
        return frames;
    }
    if (a->timelines.empty()) {
        DebugConsole->Output("WARNING: Animation \"%s\" has no timelines\n", an);
        return frames;
    }
    const SkeletonEventTimeline* t = nullptr;
    // The search stops at the first event timeline, and t stays null when there is none.
    for (const auto& tl : a->timelines)
        if ((t = dynamic_cast<const SkeletonEventTimeline*>(tl.get()))) break;
    if (!t) {
        DebugConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", an);
        return frames;
    }
    // Event positions use the uncut rate and are not rounded: an event at 0.26 s and 60 frames per
    // second is reported at 15.6.
    float rate = GameFrameRate();
    for (const SkeletonEvent& e : t->events)
        if (e.data && e.data->name == ev) frames.push_back(rate * e.time);
    if (frames.empty())
        DebugConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", ev, an);
    return frames;
}

float CSkeletonInstance::TrackTime(int32_t track) const {
    SkeletonTrackEntry* e = Track(track);
    return e ? e->trackTime : 0;
}

float CSkeletonInstance::GetFrame(int32_t track) const {
    SkeletonTrackEntry* e = Track(track);
    float rate = WholeGameFrameRate();
    if (!e || !e->animation || rate <= 0) return 0;
    // A looping track's time keeps growing past its duration, so it is wrapped into the current
    // lap: at 60 frames per second with a duration of 2 s, a time of 2.5 s is frame 150 of 120 and
    // shows as 30.
    return WrapFloat(rate * e->trackTime, rate * e->animation->duration);
}

void CSkeletonInstance::SetFrame(int32_t track, float frame) {
    SkeletonTrackEntry* e = Track(track);
    float rate = WholeGameFrameRate();
    if (!e || !e->animation || rate <= 0) return;
    frame = WrapFloat(frame, rate * e->animation->duration);
    // The inverse of GetFrame, using the same whole rate, so a frame set here reads back the same.
    // The new time reaches the pose at the next Advance, which m_dirty forces even when nothing
    // else has changed.
    e->trackTime = frame / rate;
    m_dirty = true;
}

float CSkeletonInstance::GetTrackDurationFrames(const CSprite* sprite, int32_t track) const {
    SkeletonTrackEntry* e = Track(track);
    if (!e || !e->animation) return 0;
    // Uses the sprite's rate, as Advance does for the length of track 0, and not the whole game
    // rate that GetFrame counts with.
    return e->animation->duration * Skeleton_SpriteFrameRate(sprite);
}

bool CSkeletonInstance::IsFinished(int32_t track) const {
    SkeletonTrackEntry* e = Track(track);
    // A looping entry never counts as finished, however far its time has run.
    return e && e->animation && !e->loop && e->trackTime >= e->animation->duration;
}

bool CSkeletonInstance::IsLooping(int32_t track) const {
    SkeletonTrackEntry* e = Track(track);
    return e && e->loop;
}

// ---- Slots ---------------------------------------------------------------------------------------

float CSkeletonInstance::GetSlotAlpha(const char* slot) const {
    SkeletonSlot* s = (m_pose && slot) ? m_pose->FindSlot(slot) : nullptr;
    return s ? s->colour.a : 1.0f;
}

int64_t CSkeletonInstance::GetSlotColour(const char* slot) const {
    SkeletonSlot* s = (m_pose && slot) ? m_pose->FindSlot(slot) : nullptr;
    if (!s) return -1;
    auto byte = [](float v) { return (uint32_t)(std::clamp(v, 0.0f, 1.0f) * 255); };
    // Packs red into the low byte under an alpha byte that is fixed at 255; the slot's own alpha
    // comes from GetSlotAlpha. Channels of 1, 0.5 and 0 give 255, 127 and 0, so 0xFF007FFF. The
    // 64-bit result keeps real colours positive and apart from the -1 for an unknown slot.
    return (int64_t)(0xFF000000u + byte(s->colour.b) * 65536u + byte(s->colour.g) * 256u + byte(s->colour.r));
}

// ---- Bones ---------------------------------------------------------------------------------------

namespace {
// The number under a text key of a map; false when the key is not there.
bool MapNumber(const CDS_Map* map, const char* key, float* out) {
    RValue k;
    NewStringValue(&k, key);
    const DsMapEntry* e = map->Find(&k);
    FreeValue(&k);
    // The output keeps its value when the key is missing. The setters rely on this: a script may
    // pass a map with just the keys it wants to change.
    if (!e) return false;
    *out = (float)ValueToReal(&e->value);
    return true;
}

// The bone's world position as scripts see it: turned by `angle` about the skeleton's position.
void ShownWorld(const SkeletonBone& bone, float angle, float* x, float* y) {
    // The pose is never turned by the instance's angle; the turn is added when values are read
    // out. With the skeleton at (100, 100), a bone at (110, 100) and an angle of 90, the bone is
    // shown at (100, 90).
    float s, c, cx = bone.skeleton->x, cy = bone.skeleton->y;
    TurnSinCos(angle, &s, &c);
    float dx = bone.worldX - cx, dy = bone.worldY - cy;
    *x = c * dx - s * dy + cx;
    *y = s * dx + c * dy + cy;
}
} // namespace

bool CSkeletonInstance::GetBoneData(const char* bone, int32_t map) const {
    int32_t index = (m_data && bone) ? m_data->FindBone(bone) : -1;
    const SkeletonBoneData* b = index >= 0 ? &m_data->bones[(size_t)index] : nullptr;
    // The lock is held from the lookup to the last write, so the map cannot be destroyed in
    // between. Either a missing bone or a missing map leaves everything unchanged and returns
    // false.
    DS_Lock();
    CDS_Map* m = DS_GetMap(map);
    if (b && m) {
        m->Clear();
        DS_MapAddReal(map, "length", b->length);
        DS_MapAddReal(map, "x", b->x);
        DS_MapAddReal(map, "y", b->y);
        DS_MapAddReal(map, "angle", b->rotation);
        DS_MapAddReal(map, "xscale", b->scaleX);
        DS_MapAddReal(map, "yscale", b->scaleY);
        DS_MapAddString(map, "parent", b->parent >= 0 ? m_data->bones[(size_t)b->parent].name.c_str() : "");
    }
    DS_Unlock();
    return b && m;
}

bool CSkeletonInstance::SetBoneData(const char* bone, int32_t map) {
    int32_t index = (m_data && bone) ? m_data->FindBone(bone) : -1;
    const SkeletonBoneData* found = index >= 0 ? &m_data->bones[(size_t)index] : nullptr;
    DS_Lock();
    const CDS_Map* m = DS_GetMap(map);
    if (found && m) {
        // Setup values belong to the sprite's data: every state of the sprite sees the change.
        auto* b = const_cast<SkeletonBoneData*>(found);
        MapNumber(m, "length", &b->length);
        MapNumber(m, "x", &b->x);
        MapNumber(m, "y", &b->y);
        MapNumber(m, "angle", &b->rotation);
        MapNumber(m, "xscale", &b->scaleX);
        MapNumber(m, "yscale", &b->scaleY);
    }
    DS_Unlock();
    return found && m;
}

bool CSkeletonInstance::GetBoneState(float angle, const char* bone, int32_t map) {
    SkeletonBone* b = (m_pose && bone) ? m_pose->FindBone(bone) : nullptr;
    if (b) {
        // The y direction is a global switch that the world transform reads, so it is set before
        // the transform is made. The update makes the world values match the bone's current local
        // ones.
        Skeleton_SetYDown(true);
        m_pose->UpdateWorldTransform();
    }
    DS_Lock();
    CDS_Map* m = DS_GetMap(map);
    if (b && m) {
        float wx, wy;
        ShownWorld(*b, angle, &wx, &wy);
        m->Clear();
        DS_MapAddReal(map, "x", b->x);
        DS_MapAddReal(map, "y", b->y);
        DS_MapAddReal(map, "angle", b->rotation);
        DS_MapAddReal(map, "xscale", b->scaleX);
        DS_MapAddReal(map, "yscale", b->scaleY);
        DS_MapAddReal(map, "worldX", wx);
        DS_MapAddReal(map, "worldY", wy);
        // The instance's angle is not part of the pose and is taken into account here. On y-down
        // axes a counter-clockwise turn lowers the angle, hence the subtraction: 30 with an
        // instance angle of 90 gives -60.
        DS_MapAddReal(map, "worldAngleX", b->WorldRotationX() - angle);
        DS_MapAddReal(map, "worldAngleY", b->WorldRotationY() - angle);
        DS_MapAddReal(map, "worldScaleX", b->WorldScaleX());
        DS_MapAddReal(map, "worldScaleY", b->WorldScaleY());
        DS_MapAddReal(map, "appliedAngle", b->arotation);
        // A root bone gets no "parent" key at all, where GetBoneData writes an empty string.
        if (b->parent) DS_MapAddString(map, "parent", b->parent->data->name.c_str());
    }
    DS_Unlock();
    return b && m;
}

bool CSkeletonInstance::SetBoneState(float angle, const char* bone, int32_t map) {
    SkeletonBone* b = (m_pose && bone) ? m_pose->FindBone(bone) : nullptr;
    if (b) {
        Skeleton_SetYDown(true);
        m_pose->UpdateWorldTransform();
    }
    DS_Lock();
    const CDS_Map* m = DS_GetMap(map);
    if (b && m) {
        MapNumber(m, "angle", &b->rotation);
        MapNumber(m, "xscale", &b->scaleX);
        MapNumber(m, "yscale", &b->scaleY);
        float wx, wy;
        // The shown position is the starting value, so a map without "worldX" and "worldY" leads
        // back to the bone's present place and counts as not moved below.
        ShownWorld(*b, angle, &wx, &wy);
        MapNumber(m, "worldX", &wx);
        MapNumber(m, "worldY", &wy);
        // Back into the skeleton's own (unturned) world space.
        float s, c, cx = m_pose->x, cy = m_pose->y;
        TurnSinCos(-angle, &s, &c);
        float dx = wx - cx, dy = wy - cy;
        float rx = c * dx - s * dy + cx, ry = s * dx + c * dy + cy;
        // A world position that differs by less than 0.01 is taken as unchanged, allowing for
        // rounding in the turn there and back; then the local "x" and "y" apply. A real move wins
        // over them, and the local position is worked out from it instead.
        if (std::fabs(rx - b->worldX) < 0.01f && std::fabs(ry - b->worldY) < 0.01f) {
            MapNumber(m, "x", &b->x);
            MapNumber(m, "y", &b->y);
        } else {
            // Into the parent's space (the skeleton's for a root bone), where local positions live.
            float pa, pb, pc, pd, px, py;
            b->ParentTransform(&pa, &pb, &pc, &pd, &px, &py);
            // Inverts the parent's 2x2 matrix. If the parent just scales by 2, det is 4 and an
            // offset of 10 becomes 10 * 2 / 4 = 5 local units. A parent flattened to zero area has
            // no inverse, and the local position becomes (0, 0) instead of a division by zero.
            float det = pa * pd - pb * pc, inv = det != 0 ? 1 / det : 0;
            float x0 = rx - px, y0 = ry - py;
            b->x = (x0 * pd - y0 * pb) * inv;
            b->y = (y0 * pa - x0 * pc) * inv;
        }
        // Brings the bone and those hanging from it up to date, so a read straight after sees the
        // change.
        m_pose->UpdateWorldTransform();
    }
    DS_Unlock();
    return b && m;
}

// ---- Slot colours --------------------------------------------------------------------------------

void CSkeletonInstance::SetSlotColour(const char* slot, int32_t colour) {
    SkeletonSlot* s = (m_pose && slot) ? m_pose->FindSlot(slot) : nullptr;
    if (!s) return;
    // Red is the low byte, as in GetSlotColour. Bits above the third byte are ignored, and alpha
    // is left to SetSlotAlpha.
    s->colour.r = std::clamp((float)(colour & 0xFF) / 255.0f, 0.0f, 1.0f);
    s->colour.g = std::clamp((float)((colour >> 8) & 0xFF) / 255.0f, 0.0f, 1.0f);
    s->colour.b = std::clamp((float)((colour >> 16) & 0xFF) / 255.0f, 0.0f, 1.0f);
}

void CSkeletonInstance::SetSlotAlpha(const char* slot, float alpha) {
    SkeletonSlot* s = (m_pose && slot) ? m_pose->FindSlot(slot) : nullptr;
    if (s) s->colour.a = std::clamp(alpha, 0.0f, 1.0f);
}

std::string CSkeletonInstance::GetAttachment(const char* slot) const {
    SkeletonSlot* s = (m_pose && slot) ? m_pose->FindSlot(slot) : nullptr;
    return (s && s->attachment) ? s->attachment->name : std::string();
}

void CSkeletonInstance::SetAttachment(const char* slot, const char* name, bool customOnly) {
    const char* shownName = name ? name : "";
    const char* slotName = slot ? slot : "";
    if (!m_pose) {
        DebugConsole->Output(
            "Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n", shownName,
            slotName);
        return;
    }
    if (!m_pose->skin) {
        DebugConsole->Output(
            "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n", shownName,
            slotName);
        return;
    }
    int32_t index = m_pose->FindSlotIndex(slotName);
    if (index < 0) return;
    SkeletonSlot& s = m_pose->slots[(size_t)index];
    // A null name empties the slot. A name that is not found is different: it leaves the slot as
    // it is.
    if (!name) {
        s.SetAttachment(nullptr);
        return;
    }
    // Names are looked up in the skin in use, then in the data's other skins in their order, and
    // last among the custom attachments, so a custom one is hidden by a skin attachment with the
    // same name in this slot. customOnly goes straight to the last step.
    SkeletonAttachment* found = customOnly ? nullptr : m_pose->skin->GetAttachment(index, name);
    for (size_t k = 0; !customOnly && !found && k < m_data->skins.size(); ++k)
        if (m_data->skins[k].get() != m_pose->skin) found = m_data->skins[k]->GetAttachment(index, name);
    if (!found) {
        int32_t c = FindCustom(name);
        if (c >= 0) found = m_custom[(size_t)c].attachment;
    }
    if (found) s.SetAttachment(found);
}

// ---- Custom attachments --------------------------------------------------------------------------

int32_t CSkeletonInstance::FindCustom(const char* name) const {
    // The first match counts. If a script went on after a duplicate-name error, the older
    // attachment is the one found.
    for (size_t i = 0; name && i < m_custom.size(); ++i)
        if (m_custom[i].attachment->name == name) return (int32_t)i;
    return -1;
}

void CSkeletonInstance::ReleaseCustom(CustomAttachment& c) {
    // Gives back the reference that CreateAttachment took. The attachment points at a region of
    // c.atlas, so it goes before the atlas; callers must have taken it out of the slots first, as
    // ReplaceAttachmentInSlots does.
    SkeletonAttachment_Release(c.attachment);
    // The page record is ours (the texture is borrowed): it goes before the atlas.
    for (const auto& page : c.atlas->Pages()) {
        delete static_cast<SkeletonPageTexture*>(page->rendererObject);
        page->rendererObject = nullptr;
    }
    delete c.atlas;
}

void CSkeletonInstance::ReplaceAttachmentInSlots(const SkeletonAttachment* from, SkeletonAttachment* to) {
    if (!m_pose) return;
    for (SkeletonSlot& s : m_pose->slots)
        if (s.attachment == from) s.SetAttachment(to);
}

bool CSkeletonInstance::CreateAttachment(const char* name, const char* pageName, int32_t texture,
                                         int32_t width, int32_t height, float u, float v, float u2, float v2,
                                         float x, float y, float xscale, float yscale, float rotation,
                                         const SkeletonColour& colour, bool replace) {
    if (!m_pose || !name) return false;
    int32_t existing = FindCustom(name);
    if (existing >= 0 && !replace) {
        RaiseScriptError("Custom attachment with name '%s' already exists", name);
        existing = -1; // when the script goes on, the new one is added beside the old
    }
    const TextureEntry* e = texture >= 0 ? GR_Texture_GetIfValid(texture) : nullptr;
    // Each custom attachment gets a small atlas of its own with one page and one region, so it can
    // be released without touching the sprite's shared atlas.
    SkeletonAtlas* atlas = SkeletonAtlas::CreateEmpty(nullptr);
    SkeletonAtlasPage* page = atlas->AddPage(pageName ? pageName : "", e ? e->width : 0, e ? e->height : 0);
    // Marked as borrowed, so the texture is not freed with the page, and as having coordinates of
    // the whole texture, so SkeletonPage_TextureRect does not map u and v a second time.
    page->rendererObject = new SkeletonPageTexture{nullptr, texture, true, true};
    SkeletonAtlasRegion* region = atlas->AddRegion(page, name, 0, 0, width, height);
    region->u = u;
    region->v = v;
    region->u2 = u2;
    region->v2 = v2;
    SkeletonAtlasAttachmentLoader loader(atlas);
    SkeletonRegionAttachment* a = loader.NewRegion(nullptr, name, name, nullptr);
    CustomAttachment made{a, atlas};
    a->x = x;
    a->y = y;
    a->scaleX = xscale;
    a->scaleY = yscale;
    a->rotation = rotation;
    a->width = (float)width;
    a->height = (float)height;
    a->colour = colour;
    // Works out the corner offsets from the position, scale, rotation and size set above, so it
    // has to follow them; a later change to those fields needs another call.
    a->UpdateOffset();
    SkeletonAttachment_Retain(a);
    if (existing >= 0) {
        CustomAttachment old = m_custom[(size_t)existing];
        // Slots are moved to the new attachment before the old one is released, so no slot of this
        // pose is left pointing at it.
        ReplaceAttachmentInSlots(old.attachment, a);
        m_custom[(size_t)existing] = made;
        ReleaseCustom(old);
    } else {
        m_custom.push_back(made);
    }
    return true;
}

bool CSkeletonInstance::CreateSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame,
                                               float x, float y, float xscale, float yscale, float rotation,
                                               uint32_t colour, float alpha, bool replace) {
    if (!sprite) return false;
    const char* spriteName = sprite->name ? sprite->name : "";
    if (!sprite->HasPageEntries() || sprite->frameCount <= 0) {
        OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return false;
    }
    int32_t count = std::min<int32_t>(sprite->frameCount, (int32_t)sprite->pageEntries.size());
    // Frames wrap in both directions. With 4 frames, 5 gives 1, and -1 gives a remainder of -1 and
    // so 3.
    int32_t k = frame % count;
    if (k < 0) k += count;
    const TPAGEntry* entry = sprite->pageEntries[(size_t)k];
    int32_t texture = entry ? TPAGEntry_GetTexture(entry) : -1;
    // The texture is made usable first because the texel sizes below come from its entry.
    const TextureEntry* t = texture >= 0 ? GR_Texture_Get(texture, false, false, false, true) : nullptr;
    if (!entry || !t) {
        OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return false;
    }
    if (entry->w != entry->originalWidth || entry->h != entry->originalHeight)
        DebugConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                             spriteName);
    const float tw = t->texelWidth, th = t->texelHeight;
    const SkeletonColour c{(float)(colour & 0xFF) / 255.0f, (float)((colour >> 8) & 0xFF) / 255.0f,
                           (float)((colour >> 16) & 0xFF) / 255.0f, alpha};
    // Turns the entry's pixel rectangle into texture coordinates: x = 64 and w = 32 with a texel
    // width of 1/256 give 0.25 to 0.375. The entry's own offset is subtracted from the position.
    return CreateAttachment(name, spriteName, texture, entry->w, entry->h, entry->x * tw, entry->y * th,
                            (entry->x + entry->w) * tw, (entry->y + entry->h) * th, x - entry->xOffset,
                            y - entry->yOffset, xscale, yscale, rotation, c, replace);
}

bool CSkeletonInstance::DestroyAttachment(const char* name) {
    int32_t i = FindCustom(name);
    if (i < 0) return false;
    // The pointers are copied out because erase removes the element while ReleaseCustom still
    // needs them. The slots are emptied before anything is freed.
    CustomAttachment c = m_custom[(size_t)i];
    ReplaceAttachmentInSlots(c.attachment, nullptr);
    m_custom.erase(m_custom.begin() + i);
    ReleaseCustom(c);
    return true;
}

// Returns the caller's own pointer as the sign for yes, so it lasts just as long as that string.
// Without a slot, or with an unknown one, all slots of each skin are searched.
const char* CSkeletonInstance::HasAttachment(const char* slot, const char* name, bool customOnly) const {
    if (!name) return nullptr;
    if (!customOnly && m_data) {
        int32_t index = (slot && m_pose) ? m_pose->FindSlotIndex(slot) : -1;
        for (const auto& skin : m_data->skins) {
            if (index >= 0) {
                if (skin->GetAttachment(index, name)) return name;
            } else {
                for (size_t k = 0; k < m_data->slots.size(); ++k)
                    if (skin->GetAttachment((int32_t)k, name)) return name;
            }
        }
    }
    return FindCustom(name) >= 0 ? name : nullptr;
}

// ---- Time ----------------------------------------------------------------------------------------

bool CSkeletonInstance::Advance(float frame, float x, float y, float xscale, float yscale, float angle,
                                CInstance* instance, CSprite* sprite) {
    // Brings the pose to the given frame and place. True means the animations were applied again.
    // Passing an instance also runs its Animation Update event, even when nothing changed, and
    // rebuilds the bounds afterwards.
    if (!m_pose) return false;
    bool changed = std::fabs((double)m_lastFrame - (double)frame) > g_CompareEpsilon;
    bool reposed = false;
    if (m_dirty || changed || x != m_pose->x || y != m_pose->y || xscale != m_pose->scaleX ||
        yscale != m_pose->scaleY || angle != m_lastAngle) {
        if (!sprite && instance) sprite = Sprite_Get(instance->sprite_index);
        float rate = Skeleton_SpriteFrameRate(sprite);
        SkeletonTrackEntry* t0 = m_state->GetCurrent(0);
        // The length of track 0 in the sprite's frames. It is the lap that frame numbers wrap at,
        // and 0 when the track has no animation.
        float L = (t0 && t0->animation) ? t0->animation->duration * rate : 0;
        if (m_dirty && L == 0) {
            m_state->Update(1.0f);
        } else if (changed && frame != m_lastFrame) {
            int32_t direction = 0;
            // A change of less than half a lap shows which way playback runs. A bigger one could
            // be a wrap or a jump, so it leaves no direction for the next call.
            if (0.5f * L > std::fabs(frame - m_lastFrame)) direction = frame > m_lastFrame ? 1 : -1;
            float target = frame, start = m_lastFrame;
            // A frame that moves against the last direction is read as a wrap. With L = 60 and
            // playback going forward, 58 to 2 becomes 58 to 62, a step of 4 frames and not -56;
            // going backward, 2 to 58 becomes 62 to 58, a step of -4.
            if (m_lastDirection > 0 && m_lastFrame > frame)
                target = frame + L;
            else if (m_lastDirection < 0 && frame > m_lastFrame)
                start = m_lastFrame + L;
            float step = rate > 0 ? (target - start) / rate : 0;
            if (step < 0) {
                // Going back: the track times are moved by hand, a looping track wrapping to its end.
                for (int32_t k = 0; k < m_state->TrackCount(); ++k) {
                    SkeletonTrackEntry* e = m_state->GetCurrent(k);
                    if (!e) continue;
                    e->trackTime += step;
                    // The entries fading out behind it go back too (oldest first).
                    std::vector<SkeletonTrackEntry*> chain;
                    for (SkeletonTrackEntry* f = e; f->mixingFrom; f = f->mixingFrom)
                        chain.push_back(f);
                    for (size_t n = chain.size(); n-- > 0;) {
                        SkeletonTrackEntry* from = chain[n]->mixingFrom;
                        // Each older entry moves back by its own time scale and stops at 0. The
                        // mix time still grows by the size of the step, so a fade goes on to its
                        // end when playback runs backward.
                        from->trackTime = std::max(0.0f, from->trackTime + step * from->timeScale);
                        chain[n]->mixTime += std::fabs(step);
                    }
                    if (e->trackTime < 0) {
                        float d = e->animation ? e->animation->duration : 0;
                        // With a duration of 2 s, a looping track at 0.1 s moved by -0.3 s reaches
                        // -0.2 and lands at 1.8. A track that does not loop, or has no length,
                        // stops at 0.
                        e->trackTime = (e->loop && d > 0) ? d - std::fmod(-e->trackTime, d) : 0;
                    }
                }
                // The times are already moved, so the Update that follows runs with no time of its
                // own.
                step = 0;
            }
            m_state->Update(step);
            m_lastFrame = WrapFloat(frame, L);
            m_lastDirection = direction;
        } else if (m_dirty && frame == m_lastFrame) {
            m_state->Update(0);
        }
        // Sets the bones' local values only. World positions are made in UpdateBounds, after the
        // event below has had its chance to move bones.
        m_state->Apply(m_pose.get());
        m_pose->x = x;
        m_pose->y = y;
        m_pose->scaleX = xscale;
        m_pose->scaleY = yscale;
        m_lastAngle = angle;
        m_dirty = false;
        reposed = true;
    } else if (!instance) {
        // With no change and no event to run, the world transform and bounds are left as last
        // computed, which keeps repeated collision tests at the same place cheap.
        return false;
    }
    // Scripts may move bones in Animation Update; it runs before the world transform is made.
    if (instance) PerformInstanceEvent(instance, instance, EVENT_OTHER, EVENT_ANIMATION_UPDATE);
    UpdateBounds();
    return reposed;
}

bool CSkeletonInstance::UpdateForInstance(CInstance* instance) {
    if (!instance) return false;
    CInstance* previous = g_SkeletonOwner;
    g_SkeletonOwner = instance;
    float frame = instance->image_index + instance->pendingImageDelta;
    // The pending delta is used up here, so it counts once.
    instance->pendingImageDelta = 0;
    // The instance argument is null, so no Animation Update event runs from this path; keyed
    // events still reach the instance through g_SkeletonOwner, which is why it is set around the
    // call.
    bool r = Advance(frame, instance->x, instance->y, instance->image_xscale, instance->image_yscale,
                     instance->image_angle, nullptr, Sprite_Get(instance->sprite_index));
    g_SkeletonOwner = previous;
    return r;
}

void CSkeletonInstance::UpdateBounds() {
    if (!m_pose) return;
    Skeleton_SetYDown(true);
    m_pose->UpdateWorldTransform();
    m_bounds.Update(*m_pose);
    float s, c, cx = m_pose->x, cy = m_pose->y;
    // The polygons come out of the pose unturned and are turned here about the skeleton's position
    // by the angle of the last Advance. After this they are in the same space as the points and
    // lines the collision tests pass in.
    TurnSinCos(m_lastAngle, &s, &c);
    for (SkeletonPolygon& p : m_bounds.polygons)
        for (size_t i = 0; i + 1 < p.vertices.size(); i += 2) {
            float dx = p.vertices[i] - cx, dy = p.vertices[i + 1] - cy;
            p.vertices[i] = c * dx - s * dy + cx;
            p.vertices[i + 1] = s * dx + c * dy + cy;
        }
    // The extent has to be taken again, since turning the vertices changes the smallest and
    // largest values.
    m_bounds.ComputeExtent();
}

bool CSkeletonInstance::GetMinMax(float out[4]) {
    UpdateBounds();
    // Without bounding polygons the extent has no meaning, so the caller gets zeros and false.
    if (m_bounds.polygons.empty()) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return false;
    }
    out[0] = m_bounds.minX;
    out[1] = m_bounds.minY;
    out[2] = m_bounds.maxX;
    out[3] = m_bounds.maxY;
    return true;
}

int32_t CSkeletonInstance::GetNumBounds() {
    UpdateBounds();
    return (int32_t)m_bounds.polygons.size();
}

bool CSkeletonInstance::GetBounds(int32_t index, std::string* name, std::vector<float>* vertices) {
    // The bounds are rebuilt on each call, so an index stays valid only while the attachments
    // shown do not change. The vertices are copied out as x, y pairs.
    UpdateBounds();
    if (index < 0 || index >= (int32_t)m_bounds.polygons.size()) return false;
    const SkeletonPolygon& p = m_bounds.polygons[(size_t)index];
    *name = p.attachment ? p.attachment->name : std::string();
    *vertices = p.vertices;
    return true;
}

// ---- Collision -----------------------------------------------------------------------------------

bool CSkeletonInstance::ComputeBBox(float box[4], float frame, float x, float y, float xscale, float yscale,
                                    float angle) {
    // Used just for the frame rate; without an owner the game's rate applies. The box is left
    // unwritten when there are no polygons.
    CSprite* sprite = g_SkeletonOwner ? Sprite_Get(g_SkeletonOwner->sprite_index) : nullptr;
    Advance(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    if (m_bounds.polygons.empty()) return false;
    box[0] = m_bounds.minX;
    box[1] = m_bounds.minY;
    box[2] = m_bounds.maxX;
    box[3] = m_bounds.maxY;
    return true;
}

bool CSkeletonInstance::CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle,
                                     float px, float py) {
    // The collision tests move the real state and not a copy: the frame, position, scale and angle
    // passed in remain the instance's current ones, and m_bounds is read straight afterwards.
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    return m_bounds.ContainsPoint(px, py) != nullptr;
}

bool CSkeletonInstance::CollideLine(float frame, float x, float y, float xscale, float yscale, float angle,
                                    float x1, float y1, float x2, float y2) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    return m_bounds.IntersectsSegment(x1, y1, x2, y2) != nullptr;
}

bool CSkeletonInstance::CollideRect(float frame, float x, float y, float xscale, float yscale, float angle,
                                    float x1, float y1, float x2, float y2) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // The diagonal, then the edges top, right, bottom, left: a polygon wholly inside the rectangle
    // that none of them crosses does not count.
    const float seg[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : seg)
        if (m_bounds.IntersectsSegment(s[0], s[1], s[2], s[3])) return true;
    return false;
}

bool CSkeletonInstance::CollideEllipse(float frame, float x, float y, float xscale, float yscale, float angle,
                                       const float box[4]) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    if (m_bounds.polygons.empty()) return false;
    const SkeletonBounds& b = m_bounds;
    float cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
    float rx = (box[2] - box[0]) / 2, ry = (box[3] - box[1]) / 2;
    // The search covers the whole-number points where the ellipse's box and the polygons' extent
    // overlap. When they do not meet, the loops usually have nothing to visit.
    int32_t i0 = (int32_t)std::max(box[0], b.minX), i1 = (int32_t)std::min(box[2], b.maxX);
    int32_t j0 = (int32_t)std::max(box[1], b.minY), j1 = (int32_t)std::min(box[3], b.maxY);
    bool plain = xscale == 1 && yscale == 1 && std::fabs(angle) < 0.0001f;
    float s, c;
    TurnSinCos(angle, &s, &c);
    float w = b.maxX - b.minX, h = b.maxY - b.minY;
    int32_t baseX = (int32_t)(b.minX - 0.5f), baseY = (int32_t)(b.minY - 0.5f);
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            // Scales the ellipse to a unit circle. For the box 0, 0, 20, 10 the centre is (10, 5)
            // with radii 10 and 5: the point (15, 5) gives 0.25 and is tested further, while (18,
            // 9) gives 1.28 and is skipped.
            float ex = ((float)i - cx) / rx, ey = ((float)j - cy) / ry;
            if (ex * ex + ey * ey > 1) continue;
            if (plain) {
                if ((float)(i - baseX) < 0 || (float)(i - baseX) >= w || (float)(j - baseY) < 0 ||
                    (float)(j - baseY) >= h)
                    continue;
            } else {
                float di = (float)i - x, dj = (float)j - y;
                float u = std::floor((dj * s + di * c) / xscale + (m_pose->x - b.minX));
                float v = std::floor((dj * c - di * s) / yscale + (m_pose->y - b.minY));
                // Written as a negated range test so that the infinities and NaN from a zero scale
                // are rejected too.
                if (!(u >= 0 && u < w && v >= 0 && v < h)) continue;
            }
            if (b.ContainsPoint((float)i, (float)j)) return true;
        }
    return false;
}

bool CSkeletonInstance::CollideInstanceBox(float frame, float x, float y, float xscale, float yscale,
                                           float angle, CSkeletonInstance* other, float otherFrame, float ox,
                                           float oy, float oxscale, float oyscale, float oangle) {
    if (!other) return false;
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    other->Advance(otherFrame, ox, oy, oxscale, oyscale, oangle, nullptr, nullptr);
    // Both skeletons have been advanced, so their polygons share one space. Each edge of the
    // other's polygons is tested against the bounds here; the remainder closes the outline, so
    // with 4 vertices the last edge runs from 3 to 0.
    for (const SkeletonPolygon& p : other->m_bounds.polygons) {
        size_t n = p.vertices.size() / 2;
        for (size_t k = 0; k < n; ++k) {
            size_t e = (k + 1) % n;
            if (m_bounds.IntersectsSegment(p.vertices[k * 2], p.vertices[k * 2 + 1], p.vertices[e * 2],
                                           p.vertices[e * 2 + 1]))
                return true;
        }
    }
    return false;
}

bool CSkeletonInstance::CollideInstancePrecise(float frame, float x, float y, float xscale, float yscale,
                                               float angle, const CSprite* other, const float otherBox[4],
                                               int32_t otherFrame, float ox, float oy, float oxscale,
                                               float oyscale, float oangle) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // A zero scale maps nothing into the mask (and would divide by zero).
    if (!other || other->frameCount <= 0 || m_bounds.polygons.empty() || oxscale == 0 || oyscale == 0)
        return false;
    const SkeletonBounds& b = m_bounds;
    // Walks the whole-number points shared by the polygons' extent and the other instance's box,
    // and reports a hit at the first one that lies in both the mask and a polygon.
    int32_t i0 = (int32_t)std::max(b.minX, otherBox[0]), i1 = (int32_t)std::min(b.maxX, otherBox[2]);
    int32_t j0 = (int32_t)std::max(b.minY, otherBox[1]), j1 = (int32_t)std::min(b.maxY, otherBox[3]);
    float s, c;
    TurnSinCos(oangle, &s, &c);
    const uint8_t* bits = other->GetMaskBits(otherFrame);
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            float di = (float)i - ox, dj = (float)j - oy;
            // Takes a room point back to a mask pixel: subtract the position, undo the turn,
            // divide by the scale and add the origin. With ox = 100, scale 2, origin 16 and no
            // turn, i = 110 gives 10 / 2 + 16 = 21.
            float mx = (dj * s + di * c) / oxscale + (float)other->originX;
            float my = (dj * c - di * s) / oyscale + (float)other->originY;
            // Far-off points cannot be in the mask; keep the conversion to integers defined.
            if (!(std::fabs(mx) < 1e9f && std::fabs(my) < 1e9f)) continue;
            if (other->MaskPointSet((int32_t)mx, (int32_t)my, bits) && b.ContainsPoint((float)i, (float)j))
                return true;
        }
    return false;
}

// Turns a plain sprite into a skeleton sprite and hands the skeleton over. If no attachment can be
// measured, the sprite keeps the width and height it had.
void Skeleton_GiveToSprite(CSprite* sprite, CSkeletonSprite* skeleton) {
    sprite->kind = SPRITE_KIND_SKELETON;
    sprite->frameCount = SPRITE_SKELETON_FRAMES;
    int32_t w = 0, h = 0;
    if (skeleton->ComputeSize(&w, &h)) {
        sprite->width = w;
        sprite->height = h;
    }
    sprite->SetSkeleton(skeleton);
}

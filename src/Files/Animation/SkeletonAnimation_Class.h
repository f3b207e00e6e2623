// Skeleton sprites and their live poses. A CSkeletonSprite holds the skeleton data, the atlas and
// the reader that made them, shared by every instance showing the sprite; a CSkeletonInstance is
// one pose of it, kept in step with an instance's frame counter, with the bounding-box polygons
// that collision tests read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "Files/Animation/Skeleton_AnimationState.h"
#include "Files/Animation/Skeleton_Atlas.h"
#include "Files/Animation/Skeleton_Bounds.h"
#include "Files/Animation/Skeleton_Clipping.h"
#include "Files/Animation/Skeleton_Data.h"
#include "Files/Animation/Skeleton_Json.h"
#include "Files/Animation/Skeleton_Pose.h"
#include "Files/Code/Code_Object.h"

class CInstance;
class CSprite;
struct TPAGEntry;
class GPUTexture;
class CDS_List;

// Skeleton errors met while loading: reported once after start-up. The text is the last error,
// cut to kSkeletonErrorTextMax bytes.
struct SkeletonLoadErrorInfo {
    int32_t count = 0;
    std::string last;
};
extern SkeletonLoadErrorInfo SkeletonLoadErrors;
constexpr size_t kSkeletonErrorTextMax = 1024;
// Records a load error (counted, the text capped).
void Skeleton_NoteLoadError(const std::string& text);

// The instance whose own sprite is being drawn, bounded or brought up to date; it receives the
// skeleton's animation events (null otherwise).
extern CInstance* g_SkeletonOwner;

// The renderer record each atlas page carries: the texture page entry of the game data, else a
// texture id; borrowed textures belong to someone else and are not freed with the page.
struct SkeletonPageTexture {
    const TPAGEntry* pageEntry = nullptr;
    int32_t textureId = -1;
    bool borrowed = false;
    // The regions' coordinates are already the texture's own (custom attachments), not the page's.
    bool textureCoordinates = false;
};

// What the skeleton glue needs of the texture table: the texture of a page entry, the device
// texture of an id, a texture made from RGBA pixels, and freeing one. Unset members mean "no
// texture" (pages then draw nothing).
struct SkeletonTextureService {
    int32_t (*pageEntryTexture)(const TPAGEntry* entry) = nullptr;
    GPUTexture* (*get)(int32_t id) = nullptr;
    // A texture from an encoded image file (PNG, JPEG, GIF, QOIF, RAW); its decoded size goes to
    // width and height. -1 when the bytes are no image.
    int32_t (*createFromFileData)(const uint8_t* bytes, size_t length, int32_t* width,
                                  int32_t* height) = nullptr;
    void (*free)(int32_t id) = nullptr;
};
extern SkeletonTextureService g_SkeletonTextures;
// The texture id of a page record (its page entry's texture when it has one); -1 for none.
int32_t SkeletonPage_TextureId(const SkeletonPageTexture* record);

// What the asynchronous file load needs of the job runner and of bundle reads (installed by
// Skeleton_Install; tests put fakes in). Unset: asynchronous loads fail.
struct SkeletonJobService {
    // Queues routine(data) on a worker; -1 when it was not accepted.
    int64_t (*submit)(void (*routine)(void* data), void* data) = nullptr;
    // Reads a bundle file on a worker and hands the block (null when unreadable or longer than
    // `limit` bytes, which is not read; the routine owns it) to the routine; false when the read
    // could not be queued.
    bool (*readBundle)(const char* name, void (*routine)(uint8_t* block, size_t size, void* user), void* user,
                       size_t limit) = nullptr;
};
// The longest atlas and JSON texts read (longer files are refused unread): the JSON parser
// measures its input in 31 bits; the atlas reader has no bound of its own and takes as much as an
// image file may hold.
constexpr size_t kSkeletonTextMaxBytes[2] = {UINT32_MAX, INT32_MAX}; // the atlas, the JSON
extern SkeletonJobService g_SkeletonJobs;

// The page sizes and page entries a loader hands the page-create callback, one per page in page
// order (count 0: page images come from files).
struct SkeletonPageHandoff {
    struct Page {
        int32_t width = 0, height = 0;
        const TPAGEntry* pageEntry = nullptr;
    };
    std::vector<Page> pages;
    int32_t count = 0, position = 0;
};
extern SkeletonPageHandoff g_SkeletonHandoff;

// The page callbacks given to the runtime (installed by Skeleton_Install).
void Skeleton_PageCreate(SkeletonAtlasPage* page, const char* path);
void Skeleton_PageDispose(SkeletonAtlasPage* page);
// Lists a page's file on the sprite request that owns the atlas being read (asynchronous loads).
void Skeleton_ListRequestPage(void* request, const char* path);
// Installs the page callbacks and the texture service over the texture table (start-up).
void Skeleton_Install();
// The page rectangle of a page record in texture coordinates (u0, v0, u1, v1): a page entry's
// place on its texture page, else the whole texture. False when the page has no texture.
bool SkeletonPage_TextureRect(const SkeletonPageTexture* record, float rect[4]);

// The skeleton block's texts are scrambled with a running key from this seed (the builder writes
// them with the same).
constexpr uint8_t kSkeletonScrambleSeed = 0x5B;
void Skeleton_Unscramble(uint8_t* bytes, size_t length);
void Skeleton_Scramble(uint8_t* bytes, size_t length);

class CSkeletonSprite {
  public:
    CSkeletonSprite() = default;
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    SkeletonJsonReader* reader = nullptr; // owned
    SkeletonData* data = nullptr;         // owned
    SkeletonAtlas* atlas = nullptr;       // owned
    SkeletonClipping* clipper = nullptr;  // owned; made by the first clipping attachment drawn
    bool premultiplied = false;

    bool IsValid() const { return reader && data && atlas; }
    // Reads atlas text (none: an atlas without pages) and skeleton JSON, replacing what is held.
    // A failure logs "Error: %s\n" and is noted in SkeletonLoadErrors.
    bool LoadFromJson(const char* json, size_t jsonLength, const char* atlasText = nullptr,
                      size_t atlasLength = 0, const char* folder = "");
    // A skeleton block of a sprite entry (versions 0 to 3), its page entries in page order. The
    // block's texts are unscrambled in a copy. False (with the sprite not valid) for a damaged
    // block or unreadable texts.
    bool LoadFromChunk(const uint8_t* block, size_t length, const TPAGEntry* const* pageEntries,
                       int32_t pageCount);
    // A ".json" file and the ".atlas" of the same name beside it, read from the save area or the
    // bundle; page images are read and decoded beside the atlas.
    bool LoadFromFile(const char* path);
    // With a request id of -1 the load above; else an asynchronous load for that sprite request:
    // the two files are read (bundle files on workers), then parsed by a job that moves the
    // request to state 2 (pages to read), 12 (no skeleton sprite in it) or 13 (a file missing or
    // unreadable). False when the request is gone or the job could not be queued.
    bool LoadFromFile(const char* path, int32_t requestId);
    // Finishes an asynchronous load on the main thread: the pages the request read become
    // textures. False unless the atlas still belongs to that request.
    bool CreatePageTextures(int32_t requestId);

    int32_t GetAtlasPageCount() const;
    int32_t GetAtlasPageTexture(int32_t index) const;
    bool IsPremultiplied() const { return premultiplied; }
    std::vector<std::string> GetSlotAttachmentNames(const char* slot) const;
    void ListAnimations(CDS_List* list) const;
    void ListBones(CDS_List* list) const;
    void ListSkins(CDS_List* list) const;
    void ListSlots(CDS_List* list) const;
    void GetSlotData(CDS_List* list) const;

    // Drawing (through the installed draw sink). RenderSkeleton emits the triangles of a posed
    // skeleton turned by `angle` degrees about (cx, cy); colour is 0xBBGGRR.
    void RenderSkeleton(const SkeletonPose* pose, uint32_t colour, float alpha, float angle, float cx,
                        float cy);
    // The extent and every polygon outlined in the draw colour.
    static void DrawBounds(const SkeletonBounds& bounds);
    // The kind-2 path of sprite drawing: the owner's own state when it is being drawn, else a
    // temporary pose of the first animation.
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
              float alpha, CSprite* sprite);
    void DrawSkeleton(const char* animation, const char* skin, float frame, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha, CInstance* instance,
                      CSprite* sprite);
    // A temporary pose at `time` seconds into the animation (the first when null), skin by name
    // (the default when null).
    void DrawTime(const char* animation, const char* skin, float time, float x, float y, float xscale,
                  float yscale, float angle, uint32_t colour, float alpha);
    // A temporary copy of an instance's state, with the animation and skin asked for, showing what
    // the state's slots show.
    void DrawInstance(const class CSkeletonInstance* state, const char* animation, const char* skin,
                      float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                      float alpha);

    // The size a sprite of this skeleton takes: the extent of the region and mesh attachments of the
    // setup pose, else of the first skin whose attachments give one. False when none does.
    bool ComputeSize(int32_t* width, int32_t* height) const;

    // Clears the list and fills it with the names of the slots whose attachment holds the point,
    // topmost first; answers how many.
    int32_t FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin, float frame,
                             float x, float y, float xscale, float yscale, float angle, float px, float py,
                             CDS_List* list);

  private:
    void Clear();
    // The parse job of an asynchronous load (its data: the load's shared record).
    static void ParseJob(void* load);
    bool Parse(const char* json, size_t jsonLength, const char* atlasText, size_t atlasLength,
               const char* folder);
};

// The sprite becomes a skeleton sprite of that skeleton (it owns it from here on): kind skeleton,
// the skeleton frame count, the size its attachments take.
void Skeleton_GiveToSprite(CSprite* sprite, CSkeletonSprite* skeleton);

// Splits "a/b/hero.json" into the folder "a/b/" and the name "hero" (a dot before the last
// separator is no extension).
void Skeleton_SplitPath(const std::string& path, std::string* folder, std::string* name);

// A skin as scripts hold it (a struct value): made by skeleton_skin_create from skins of a
// skeleton's data, shown by skeleton_skin_set. While poses show it, it sits in the collector's
// global container; when the collector frees it, the runtime skin goes with it (when owned).
constexpr int32_t OBJECT_KIND_SKELETON_SKIN = 23;
class CSkeletonSkin : public ZPObjectBase {
  public:
    CSkeletonSkin(SkeletonSkin* skin, const SkeletonData* data, bool ownsSkin);
    ~CSkeletonSkin() override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
    // The base operation, then the owned skin is disposed.
    void ClearWeakRefs() override;

    SkeletonSkin* skin;
    const SkeletonData* data; // the skeleton data whose slots and bones the skin names
    bool ownsSkin;
    int32_t useCount = 0; // poses showing it
};
// The skin a value holds, or null when it is no skin struct.
CSkeletonSkin* SkeletonSkin_FromValue(const RValue* value);

class CSkeletonInstance {
  public:
    explicit CSkeletonInstance(const CSkeletonSprite* sprite);
    // A copy of another state (instance_copy).
    CSkeletonInstance(const CSkeletonInstance& source);
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;
    ~CSkeletonInstance();

    void Init(const SkeletonData* data);
    const SkeletonData* Data() const { return m_data; }
    bool HasSkeleton() const { return m_pose != nullptr; }

    // Poses the skeleton at the frame and transform; true when it re-posed.
    bool Advance(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance,
                 CSprite* sprite);
    // Advance to the instance's frame and transform (the instance is the skeleton owner meanwhile).
    bool UpdateForInstance(CInstance* instance);
    void UpdateBounds();
    const SkeletonBounds& Bounds() const { return m_bounds; }
    SkeletonPose* Pose() const { return m_pose.get(); }
    SkeletonAnimationState* State() const { return m_state.get(); }
    SkeletonAnimationStateData* StateData() const { return m_stateData.get(); }

    // Animations.
    bool SetAnimation(const char* name, bool loop, CInstance* instance);
    bool SetAnimationExt(const char* name, int32_t track, bool loop, CInstance* instance);
    void ClearTrack(int32_t track, bool mixOut, float mixDuration);
    void SetMix(const char* from, const char* to, float seconds);
    // The shown skin by name; null shows the data's default skin.
    void SetSkinByName(const char* name);
    // Shows a script-held skin (held until another skin is shown or the pose goes). A skin made
    // from another skeleton's data is not shown: its slot and bone numbers are not this pose's.
    void SetSkin(CSkeletonSkin* skin);
    CSkeletonSkin* HeldSkin() const { return m_heldSkin; }
    // A new skin holding every named skin of the data in order (unknown names are logged and
    // skipped), as a collected script object.
    CSkeletonSkin* CreateSkin(const char* name, const std::vector<std::string>& skins) const;
    std::string GetSkin() const;
    std::string GetAnimationName(int32_t track) const;
    const SkeletonAnimation* CurrentAnimation() const { return m_currentAnimation; }
    float GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrames(const char* name) const;
    std::vector<float> GetEventFrames(const char* animation, const char* event) const;
    float GetFrame(int32_t track) const;
    void SetFrame(int32_t track, float frame);
    float GetTrackDurationFrames(const CSprite* sprite, int32_t track) const;
    bool IsFinished(int32_t track) const;
    bool IsLooping(int32_t track) const;
    float LastFrame() const { return m_lastFrame; }
    // The frame counter was rescaled (the animation's length in frames changed).
    void ScaleFrame(float k) { m_lastFrame *= k; }
    int32_t LastDirection() const { return m_lastDirection; }
    float LastAngle() const { return m_lastAngle; }
    float TrackTime(int32_t track) const;
    void SetDirty() { m_dirty = true; }

    // Bounds on the current pose.
    bool GetMinMax(float out[4]);
    int32_t GetNumBounds();
    // The polygon's attachment name and vertices; false for an index outside the polygons.
    bool GetBounds(int32_t index, std::string* name, std::vector<float>* vertices);

    // Bones, through ds_maps by index: setup values ("length", "x", "y", "angle", "xscale",
    // "yscale", "parent") and current values with the world position turned by `angle` (the
    // instance's image_angle) about the skeleton's position. False for an unknown bone or map.
    bool GetBoneData(const char* bone, int32_t map) const;
    bool SetBoneData(const char* bone, int32_t map);
    bool GetBoneState(float angle, const char* bone, int32_t map);
    bool SetBoneState(float angle, const char* bone, int32_t map);

    // Slots.
    float GetSlotAlpha(const char* slot) const;
    int64_t GetSlotColour(const char* slot) const;
    void SetSlotColour(const char* slot, int32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    std::string GetAttachment(const char* slot) const;
    // Shows the named attachment in the slot (null clears it): unless custom only, the current
    // skin, then every other skin of the data in order; then the custom attachments. Messages on
    // the DebugConsole without a skeleton or a skin.
    void SetAttachment(const char* slot, const char* name, bool customOnly = false);

    // Custom attachments: region attachments of this pose made from a texture rectangle (u, v to
    // u2, v2 in the texture's coordinates), each with a private atlas. A name already made is a
    // script error unless `replace` (the slots showing the old one then show the new one).
    bool CreateAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                          int32_t height, float u, float v, float u2, float v2, float x, float y,
                          float xscale, float yscale, float rotation, const SkeletonColour& colour,
                          bool replace);
    // A custom attachment from a frame (wrapped into the frame count) of a sprite with page
    // entries: the entry's source rectangle on its texture, placed at (x, y) less the entry's
    // offsets; colour is 0xBBGGRR. False (with a message) when the sprite has no page entries.
    bool CreateSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame, float x, float y,
                                float xscale, float yscale, float rotation, uint32_t colour, float alpha,
                                bool replace);
    // Cleared from every slot showing it and released; false when there is none of that name.
    bool DestroyAttachment(const char* name);
    // The name when the slot's skins (any slot for null; skipped when custom only) or the custom
    // attachments hold it, else null.
    const char* HasAttachment(const char* slot, const char* name, bool customOnly) const;
    int32_t CustomAttachmentCount() const { return (int32_t)m_custom.size(); }

    // Collision against the bounding-box polygons, each first advancing to the frame and transform.
    bool ComputeBBox(float box[4], float frame, float x, float y, float xscale, float yscale, float angle);
    bool CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle, float px,
                      float py);
    bool CollideLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                     float y1, float x2, float y2);
    bool CollideRect(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                     float y1, float x2, float y2);
    bool CollideEllipse(float frame, float x, float y, float xscale, float yscale, float angle,
                        const float box[4]);
    bool CollideInstanceBox(float frame, float x, float y, float xscale, float yscale, float angle,
                            CSkeletonInstance* other, float otherFrame, float ox, float oy, float oxscale,
                            float oyscale, float oangle);
    bool CollideInstancePrecise(float frame, float x, float y, float xscale, float yscale, float angle,
                                const CSprite* other, const float otherBox[4], int32_t otherFrame, float ox,
                                float oy, float oxscale, float oyscale, float oangle);

    bool drawCollision = false;

  private:
    void Release();
    void ReleaseHeldSkin();
    void SlotsToSetupPose();
    SkeletonTrackEntry* Track(int32_t track) const;

    float m_lastFrame = 0;
    int32_t m_lastDirection = 0;
    bool m_dirty = false;
    float m_lastAngle = 0;
    std::unique_ptr<SkeletonPose> m_pose;
    SkeletonBounds m_bounds;
    const SkeletonAnimation* m_currentAnimation = nullptr;
    std::unique_ptr<SkeletonAnimationStateData> m_stateData;
    std::unique_ptr<SkeletonAnimationState> m_state;
    const SkeletonData* m_data = nullptr;
    CSkeletonSkin* m_heldSkin = nullptr;
    struct CustomAttachment {
        SkeletonRegionAttachment* attachment; // retained
        SkeletonAtlas* atlas;                 // owned, with its page record
    };
    std::vector<CustomAttachment> m_custom;
    int32_t FindCustom(const char* name) const;
    void ReleaseCustom(CustomAttachment& c);
    void ReplaceAttachmentInSlots(const SkeletonAttachment* from, SkeletonAttachment* to);
};

// Frames per second of a sprite's skeleton animation: its playback speed when that is per second,
// else the game frame rate.
float Skeleton_SpriteFrameRate(const CSprite* sprite);

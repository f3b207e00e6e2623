// Texture atlases of skeleton sprites: the atlas text names page images and the regions cut from
// them. Each page is handed to a page-create callback when the atlas is read (which gives it a
// renderer record: its texture) and to a page-dispose callback when the atlas goes.
//
// The text: blocks separated by blank lines; a block starts with the page's file name followed by
// "key: value" lines of the page (size, format, filter, repeat, pma), then region names, each
// followed by its own "key: value" lines (bounds or xy and size; offsets or offset and orig;
// rotate; index). Lines of a region may be indented.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SkeletonAtlas;

struct SkeletonAtlasPage {
    SkeletonAtlas* atlas = nullptr;
    std::string name;
    int32_t width = 0, height = 0;
    std::string format; // as written ("RGBA8888" when none)
    bool linearMin = false, linearMag = false;
    bool repeatX = false, repeatY = false;
    bool pma = false;
    // The renderer's record (the runner's SkeletonPageTexture); set by the page-create callback.
    void* rendererObject = nullptr;
};

struct SkeletonAtlasRegion {
    SkeletonAtlasPage* page = nullptr;
    std::string name;
    int32_t x = 0, y = 0, width = 0, height = 0; // on the page; width and height unrotated
    float u = 0, v = 0, u2 = 0, v2 = 0;          // texture coordinates of the packed rectangle
    // Whitespace stripped when packed: the offset of the kept part from the bottom-left of the
    // original image, and the original size.
    float offsetX = 0, offsetY = 0;
    int32_t originalWidth = 0, originalHeight = 0;
    int32_t degrees = 0; // 90: stored turned a quarter turn counter-clockwise
    int32_t index = -1;
};

// Page callbacks (process-wide, as the runtime has them): made when a page is read, disposed with
// the atlas. `path` is the atlas folder, a "/" when the folder is not empty and ends in no
// separator, and the page name.
extern void (*g_SkeletonPageCreate)(SkeletonAtlasPage* page, const char* path);
extern void (*g_SkeletonPageDispose)(SkeletonAtlasPage* page);

class SkeletonAtlas {
  public:
    ~SkeletonAtlas(); // disposes every page through the callback
    SkeletonAtlas(const SkeletonAtlas&) = delete;
    SkeletonAtlas& operator=(const SkeletonAtlas&) = delete;

    // Reads atlas text (no NUL needed). Null, with the reason in *error, for text that is not an
    // atlas; pages already made are disposed again.
    static SkeletonAtlas* Create(const char* text, size_t length, const char* folder, void* owner,
                                 std::string* error);
    // An atlas made in code (one page, one region: the custom attachments of a pose).
    static SkeletonAtlas* CreateEmpty(void* owner);
    SkeletonAtlasPage* AddPage(const std::string& name, int32_t width, int32_t height);
    SkeletonAtlasRegion* AddRegion(SkeletonAtlasPage* page, const std::string& name, int32_t x, int32_t y,
                                   int32_t width, int32_t height);

    const SkeletonAtlasRegion* FindRegion(const std::string& name) const;
    const std::vector<std::unique_ptr<SkeletonAtlasPage>>& Pages() const { return m_pages; }
    const std::vector<std::unique_ptr<SkeletonAtlasRegion>>& Regions() const { return m_regions; }

    // The loading request that reads the page images later (asynchronous loads), or null.
    void* owner = nullptr;
    std::string folder;
    // Set when a load gives the atlas up: the pages it made go with it, textures and all.
    bool discarded = false;

  private:
    SkeletonAtlas() = default;
    std::vector<std::unique_ptr<SkeletonAtlasPage>> m_pages;
    std::vector<std::unique_ptr<SkeletonAtlasRegion>> m_regions;
};

// Texture coordinates of a region from its place on the page.
void SkeletonAtlasRegion_UpdateUVs(SkeletonAtlasRegion* region);

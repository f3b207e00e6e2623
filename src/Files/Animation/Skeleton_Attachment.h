// Attachments: what a slot shows. Regions and meshes are textured from atlas regions; bounding
// boxes are the polygons collision reads; clipping attachments clip the slots drawn after them;
// points and paths are read and kept but neither drawn nor bounded. Attachments are shared by the
// skins that hold them and counted: the last release deletes one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SkeletonAtlasRegion;
class SkeletonAtlas;
class SkeletonSkin;
struct SkeletonBone;
struct SkeletonSlot;

// Type codes (the renderer and the script side read them).
enum class SkeletonAttachmentType : int32_t {
    Region = 0,
    BoundingBox = 1,
    Mesh = 2,
    LinkedMesh = 3,
    Path = 4,
    Point = 5,
    Clipping = 6,
};

struct SkeletonColour {
    float r = 1, g = 1, b = 1, a = 1;
};

class SkeletonAttachment {
  public:
    SkeletonAttachment(const std::string& n, SkeletonAttachmentType t) : name(n), type(t) {}
    virtual ~SkeletonAttachment() = default;
    SkeletonAttachment(const SkeletonAttachment&) = delete;
    SkeletonAttachment& operator=(const SkeletonAttachment&) = delete;

    std::string name;
    SkeletonAttachmentType type;
    int32_t refCount = 0;

    // Bounding boxes, meshes, paths and clipping attachments carry bone-weighted vertices.
    bool IsVertexAttachment() const {
        return type == SkeletonAttachmentType::BoundingBox || type == SkeletonAttachmentType::Mesh ||
               type == SkeletonAttachmentType::Path || type == SkeletonAttachmentType::Clipping;
    }
};

void SkeletonAttachment_Retain(SkeletonAttachment* a);
// Deletes the attachment when the count reaches 0.
void SkeletonAttachment_Release(SkeletonAttachment* a);

class SkeletonRegionAttachment : public SkeletonAttachment {
  public:
    explicit SkeletonRegionAttachment(const std::string& n)
        : SkeletonAttachment(n, SkeletonAttachmentType::Region) {}

    std::string path;
    float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 32, height = 32;
    SkeletonColour colour;
    const SkeletonAtlasRegion* region = nullptr; // its page carries the renderer's record
    // The corners in the bone's space, and their texture coordinates, in the drawing order
    // bottom-right, bottom-left, top-left, top-right (as the data's y-up space names them).
    float offsets[8] = {};
    float uvs[8] = {};

    // The corners from the position, size, scale, rotation and the region's cut.
    void UpdateOffset();
    void SetUVs(float u, float v, float u2, float v2, int32_t degrees);
    // The 4 corners in world space, `stride` floats apart from out[offset].
    void ComputeWorldVertices(const SkeletonBone& bone, float* out, int32_t offset, int32_t stride) const;
};

class SkeletonVertexAttachment : public SkeletonAttachment {
  public:
    SkeletonVertexAttachment(const std::string& n, SkeletonAttachmentType t);

    int32_t id;
    // Unweighted (bones empty): x, y per vertex in the slot bone's space. Weighted: per vertex a
    // bone count n, then n bone indices; `vertices` holds n x (x, y, weight) per vertex.
    std::vector<int32_t> bones;
    std::vector<float> vertices;
    int32_t worldVerticesLength = 0; // 2 x the vertex count
    // The attachment whose deform keys apply (a linked mesh may take its parent's).
    SkeletonVertexAttachment* deformAttachment = this;

    // World positions of the vertices from `start` (a float index) for `count` floats, written
    // `stride` floats apart from out[offset]. Deform keys of the slot replace or add to the vertices.
    void ComputeWorldVertices(const SkeletonSlot& slot, int32_t start, int32_t count, float* out,
                              int32_t offset, int32_t stride) const;
};

class SkeletonMeshAttachment : public SkeletonVertexAttachment {
  public:
    explicit SkeletonMeshAttachment(const std::string& n)
        : SkeletonVertexAttachment(n, SkeletonAttachmentType::Mesh) {}

    std::string path;
    const SkeletonAtlasRegion* region = nullptr;
    std::vector<float> regionUVs; // 0..1 over the original image
    std::vector<float> uvs;       // on the page
    std::vector<int32_t> triangles;
    int32_t hullLength = 0;
    std::vector<int32_t> edges;
    float width = 0, height = 0;
    SkeletonColour colour;

    // Page coordinates from the region coordinates and the atlas region.
    void UpdateUVs();
};

class SkeletonBoundingBoxAttachment : public SkeletonVertexAttachment {
  public:
    explicit SkeletonBoundingBoxAttachment(const std::string& n)
        : SkeletonVertexAttachment(n, SkeletonAttachmentType::BoundingBox) {}
    SkeletonColour colour;
};

class SkeletonClippingAttachment : public SkeletonVertexAttachment {
  public:
    explicit SkeletonClippingAttachment(const std::string& n)
        : SkeletonVertexAttachment(n, SkeletonAttachmentType::Clipping) {}
    int32_t endSlot = -1; // slot index where clipping ends; -1: the end of the draw order
    SkeletonColour colour;
};

class SkeletonPathAttachment : public SkeletonVertexAttachment {
  public:
    explicit SkeletonPathAttachment(const std::string& n)
        : SkeletonVertexAttachment(n, SkeletonAttachmentType::Path) {}
    std::vector<float> lengths;
    bool closed = false, constantSpeed = true;
    SkeletonColour colour;
};

class SkeletonPointAttachment : public SkeletonAttachment {
  public:
    explicit SkeletonPointAttachment(const std::string& n)
        : SkeletonAttachment(n, SkeletonAttachmentType::Point) {}
    float x = 0, y = 0, rotation = 0;
    SkeletonColour colour;
};

// Makes region and mesh attachments from the regions of an atlas (path = the region's name).
class SkeletonAtlasAttachmentLoader {
  public:
    explicit SkeletonAtlasAttachmentLoader(const SkeletonAtlas* atlas) : m_atlas(atlas) {}
    // Null, with "Region not found: <path>" in *error, when the atlas has no such region.
    SkeletonRegionAttachment* NewRegion(SkeletonSkin* skin, const std::string& name, const std::string& path,
                                        std::string* error) const;
    SkeletonMeshAttachment* NewMesh(SkeletonSkin* skin, const std::string& name, const std::string& path,
                                    std::string* error) const;

  private:
    const SkeletonAtlas* m_atlas;
};

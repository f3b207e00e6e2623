// The skeleton JSON reader: skeleton data (bones, slots, constraints, skins with their
// attachments, events, animations) from the JSON text of a skeleton, its regions and meshes
// taken from an atlas. Reading stops at the end of the JSON value: text after it (a skeleton
// sprite's atlas text follows its JSON directly) is not read and no NUL is needed.
#pragma once
#include <cstddef>
#include <string>
#include "Files/Animation/Skeleton_Attachment.h"
#include "Files/Animation/Skeleton_Data.h"

class SkeletonJsonReader {
  public:
    explicit SkeletonJsonReader(const SkeletonAtlas* atlas) : m_loader(atlas) {}
    // Positions and lengths are multiplied by it.
    float scale = 1;

    // New skeleton data (the caller owns it), or null with the reason in Error().
    SkeletonData* ReadSkeletonData(const char* text, size_t length);
    const std::string& Error() const { return m_error; }
    const SkeletonAtlasAttachmentLoader& Loader() const { return m_loader; }

  private:
    SkeletonAtlasAttachmentLoader m_loader;
    std::string m_error;
};

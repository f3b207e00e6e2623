// Layer elements: the common head every element record starts with, and the records of the element
// types that layers hold. An element sits in exactly one layer's list (or in its pool, id -1).
// Tilemap elements (type 5) are declared with the tilemap code (Files/Tilemap/Tilemap_Collision.h).
#pragma once
#include <cstdint>
#include <string>

class CInstance;
class CLayer;

// Also the value of layer_get_element_type.
enum LayerElementType : int32_t {
    eLayerElementType_Undefined = 0,
    eLayerElementType_Background = 1,
    eLayerElementType_Instance = 2,
    eLayerElementType_OldTilemap = 3, // reserved: nothing creates one
    eLayerElementType_Sprite = 4,
    eLayerElementType_Tilemap = 5,
    eLayerElementType_ParticleSystem = 6,
    eLayerElementType_Tile = 7,
    eLayerElementType_Sequence = 8,
};

struct CLayerElement {
    int32_t type = eLayerElementType_Undefined;
    int32_t id = -1; // -1 while the record sits in its pool
    bool started = false;
    const char* name = nullptr; // into the data file, or ownName (LayerElement_SetName)
    std::string ownName;
    CLayer* layer = nullptr;
    CLayerElement* next = nullptr;
    CLayerElement* prev = nullptr;
};

// An instance id on a layer; bound to its instance once started. The element exists before the
// instance does for instances placed in the room editor, and it keeps the instance's place in the list.
struct CLayerInstanceElement : CLayerElement {
    CLayerInstanceElement() { type = eLayerElementType_Instance; }
    int32_t instanceId = -1;
    CInstance* instance = nullptr;
};

struct LayerBackgroundData {
    bool visible = true;
    bool foreground = false;
    int32_t sprite = -1;
    bool htiled = false, vtiled = false;
    float xscale = 1, yscale = 1;
    bool stretch = false;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    float imageIndex = 0;
    float imageSpeed = 0;
    int32_t speedType = 0;
};

// The background record is allocated per element and freed when the element leaves its layer.
struct CLayerBackgroundElement : CLayerElement {
    CLayerBackgroundElement() { type = eLayerElementType_Background; }
    LayerBackgroundData* background = nullptr;
};

// The placement that sprite, particle system and sequence elements share.
struct CLayerPlacedElement : CLayerElement {
    float xscale = 1, yscale = 1;
    float angle = 0;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    float x = 0, y = 0;
};

struct CLayerSpriteElement : CLayerPlacedElement {
    CLayerSpriteElement() { type = eLayerElementType_Sprite; }
    int32_t sprite = -1;
    float sequencePosition = 0;
    float sequenceDirection = 1;
    float imageIndex = 0;
    float imageSpeed = 1;
    int32_t speedType = 0;
};

// The particle subsystem owns the system; the element records where and how it is drawn.
struct CLayerParticleElement : CLayerPlacedElement {
    CLayerParticleElement() {
        type = eLayerElementType_ParticleSystem;
        blend = 0xFFFFFF;
    }
    int32_t systemId = -1;
    int32_t assetIndex = -1;
};

struct CLayerTileElement : CLayerElement {
    CLayerTileElement() { type = eLayerElementType_Tile; }
    uint8_t visible = 0;
    int32_t sprite = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float xscale = 1, yscale = 1;
    float reserved = 0;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    int32_t left = 0, top = 0;
};

struct CLayerSequenceElement : CLayerPlacedElement {
    CLayerSequenceElement() { type = eLayerElementType_Sequence; }
    int32_t sequence = -1;
    int32_t instance = -1; // id of the sequence instance made when the element starts
    float speedScale = 1;
    int32_t speedType = 0;
    float headPosition = 0;
    uint64_t changeMask = 0;
};

class CSprite;
// Animates a sprite element whose sprite's frames follow a sequence of the sprite's own; false when
// the sprite has none (null until the sequence player installs it).
extern bool (*g_LayerSpriteSequenceAnimate)(CLayerSpriteElement* element, const CSprite* sprite, double fps);

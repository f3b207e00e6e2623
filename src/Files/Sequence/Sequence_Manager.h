// The sequence side that room layers need: the table of sequences (filled by the sequence reader)
// and the playing instances that started sequence elements make. Only the fields layers read and
// write are held here; tracks, evaluation and events belong to the sequence player.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "Files/Sequence/Sequence_Track.h"

class CSequenceObject;

struct CSequence {
    int32_t index = -1;
    float length = 0;
    float xOrigin = 0, yOrigin = 0;
    std::string name;
    bool hasName = false;
    bool fromDataFile = false;
    int32_t loopMode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float volume = 1;
    // Tracks, event keyframes and event functions (the sequence reader fills them).
    std::shared_ptr<CSequenceContent> content = std::make_shared<CSequenceContent>();
    // The script face ("Sequence" struct), made when a script first asks for the sequence; the
    // table keeps it alive while the sequence is in it (Sequence_Object.h).
    CSequenceObject* object = nullptr;
};

struct CSequenceInstance {
    int32_t id = -1;
    int32_t sequenceIndex = -1;
    float headPosition = 0;
    float lastHeadPosition = 0;
    float headDirection = 1;
    float speedScale = 1;
    bool paused = false;
    bool finished = false;
    bool started = false;
    bool loopedThisFrame = false;
    float volume = 1;
    int32_t elementID = -1;
    std::vector<std::unique_ptr<TrackEvalNode>> activeTracks;
    // Instances that instance tracks made, by the chain of objects that leads to their key.
    struct InstanceBinding {
        int32_t objectIndex = -1, instanceId = -1;
        bool created = false;
    };
    std::map<std::vector<const void*>, InstanceBinding> instanceBindings;
    // An emitter per sound key, and the sound it plays (-1 none) with the direction it started in.
    struct AudioBinding {
        int32_t sound = -1, direction = 1, emitter = -1;
    };
    std::map<std::vector<const void*>, AudioBinding> audioBindings;
    // The particle system each particle track made (by track id), made when the track first draws.
    std::map<int32_t, int32_t> particleSystems;
    std::map<int32_t, const void*> particleKeys; // the key each system was made for
    CSequenceInstance() = default;
    CSequenceInstance(const CSequenceInstance&) = delete;
    CSequenceInstance& operator=(const CSequenceInstance&) = delete;
    ~CSequenceInstance() { SequenceScript_Forget(this); }
};

namespace SequenceManager {
// A new registered instance with the next id.
CSequenceInstance* NewInstance();
// Null when the id is out of range or its slot is empty.
CSequenceInstance* GetInstance(int32_t id);
// Whether the pointer names an instance still in the table (the pointer itself is not read).
bool IsLiveInstance(const CSequenceInstance* instance);
// The number of instance slots (ids below it may name instances).
int32_t InstanceCapacity();
// Unregisters and frees the instance; nothing for null.
void DestroyInstance(CSequenceInstance* instance);
// The sequence of an index, null when out of range or empty.
CSequence* GetSequence(int32_t index);
// Puts a sequence into the table at its index (the table grows); the sequence reader's entry.
void SetSequence(const CSequence& sequence);
// Empties both tables (game end, game change).
void Reset();
// A new empty sequence made at run time in the first empty slot; its index is stored in it.
CSequence* NewSequence();
// Empties the sequence's slot; scripts holding its struct see it gone.
void DestroySequence(CSequence* sequence);
// The number of slots (sequence arguments are checked against it).
int32_t Capacity();
// The first sequence of that exact name, or null.
CSequence* FindSequenceByName(const char* name);
} // namespace SequenceManager

bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index); // null when none
int32_t Sequence_FindByName(const char* name);
void Sequence_GetIds(std::vector<int32_t>& out);

// Runs one event handler of the instance's sequence, paused or finished alike (0 Create, 1 Destroy,
// 12 CleanUp, ...); installed by the sequence player, null before.
extern void (*g_SequenceInstanceEvent)(CSequenceInstance* instance, int32_t type, int32_t subtype);

// Pauses / resumes an instance (its sounds belong to the sequence player).
void SequenceInstance_Pause(CSequenceInstance* instance);
void SequenceInstance_Play(CSequenceInstance* instance);

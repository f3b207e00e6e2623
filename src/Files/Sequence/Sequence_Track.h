// The parts of a sequence: tracks, keyframes and their keys, the keyframe stores that keep them
// sorted, and the evaluation nodes that hold what one track evaluated to for one playing instance.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_Matrix.h"

class CAnimCurve;
struct CSequence;
struct CSequenceInstance;

// Track type codes.
enum : int32_t {
    eSTT_Graphic = 1,
    eSTT_Audio = 2,
    eSTT_Real = 3,
    eSTT_Colour = 4,
    eSTT_Bool = 5,
    eSTT_String = 6,
    eSTT_Sequence = 7,
    eSTT_ClipMask = 8,
    eSTT_ClipMaskMask = 9,
    eSTT_ClipMaskSubject = 10,
    eSTT_Group = 11,
    eSTT_SpriteFrames = 13,
    eSTT_Instance = 14,
    eSTT_Text = 17,
    eSTT_Particle = 18,
    eSTT_AudioEffect = 19,
};

// A part that goes away leaves the script face that names it, if any, empty (Sequence_Script).
void SequenceScript_Forget(const void* part);

// Keys: the data of one channel of one keyframe.
struct CTrackKeyBase {
    int32_t channel = -1;
    CTrackKeyBase() = default;
    CTrackKeyBase(const CTrackKeyBase&) = default;
    CTrackKeyBase(CTrackKeyBase&&) = default;
    CTrackKeyBase& operator=(const CTrackKeyBase&) = default;
    CTrackKeyBase& operator=(CTrackKeyBase&&) = default;
    ~CTrackKeyBase() { SequenceScript_Forget(this); }
};
struct CGraphicTrackKey : CTrackKeyBase {
    int32_t spriteIndex = -1;
};
struct CInstanceTrackKey : CTrackKeyBase {
    int32_t objectIndex = -1;
};
struct CParticleTrackKey : CTrackKeyBase {
    int32_t particleSystemIndex = -1;
};
struct CSequenceTrackKey : CTrackKeyBase {
    int32_t sequence = -1;
};
struct CSpriteFramesTrackKey : CTrackKeyBase {
    int32_t imageIndex = 0;
};
struct CBoolTrackKey : CTrackKeyBase {
    bool value = false;
};
struct CStringTrackKey : CTrackKeyBase {
    std::string value;
};
struct CAudioTrackKey : CTrackKeyBase {
    int32_t soundIndex = -1, emitterIndex = -1, playbackMode = 0;
};
struct CTextTrackKey : CTrackKeyBase {
    std::string text;
    bool wrap = false;
    int32_t alignment = 0; // low 8 bits horizontal, the bits above vertical
    int32_t fontIndex = -1;
};
// Real, colour and audio-effect keys: a constant, or a curve of the curve table, or a curve of
// their own (kept alive by the collector's global container while the key holds it).
struct CParameterTrackKey : CTrackKeyBase {
    float value = 0;
    uint32_t colour = 0xFFFFFFFFu; // colour keys: red in the low byte, alpha in the high one
    bool embedded = false;
    int32_t curve = -1;
    CAnimCurve* embeddedCurve = nullptr;
    CParameterTrackKey() = default;
    CParameterTrackKey(const CParameterTrackKey&) = delete;
    CParameterTrackKey& operator=(const CParameterTrackKey&) = delete;
    CParameterTrackKey(CParameterTrackKey&& o) noexcept;
    ~CParameterTrackKey();
};
struct CMessageEventKey : CTrackKeyBase {
    std::vector<std::string> events;
};
// A moment: its "event" member holds what runs when the head crosses it (-1 until the binding pass
// or a script stores a method there). Every live key is known to the collector's root walker, which
// keeps what the member holds alive.
struct CMomentEventKey : CTrackKeyBase {
    std::string function; // the name while loading
    RValue event;
    CMomentEventKey();
    CMomentEventKey(const CMomentEventKey& o);
    CMomentEventKey& operator=(const CMomentEventKey& o);
    ~CMomentEventKey();
    void SetEvent(const RValue* value);
};

struct KeyframeBase {
    float frame = 0, length = 0;
    bool stretch = false, disabled = false;
    virtual ~KeyframeBase() { SequenceScript_Forget(this); }
};

template <class T> struct Keyframe : KeyframeBase {
    std::map<int32_t, T> channels;
    // The first channel's key, or null without channels.
    const T* FirstKey() const { return channels.empty() ? nullptr : &channels.begin()->second; }
    const T* Channel(int32_t c) const {
        auto it = channels.find(c);
        return it == channels.end() ? nullptr : &it->second;
    }
};

// A store of keyframes sorted by frame, no two at the same frame. The searches work on the
// keyframes' frames, lengths and stretch flags alone and so are shared by every key type.
class IKeyframeStore {
  public:
    virtual ~IKeyframeStore() = default;
    virtual int32_t GetKeyframeCount() const = 0;
    virtual const KeyframeBase& At(int32_t i) const = 0;
    // Bumped by every insertion: baked channels are made again when it moves.
    uint32_t version = 0;

    // The keyframe under the position, -1 for none; a keyframe that ends exactly at `end` covers it.
    int32_t FindKeyAt(float position, float end) const;
    // A keyframe's effective length (0 for an index outside the store).
    float GetKeyframeLength(int32_t index, float end) const;
    bool FindKeyframesBetween(float from, float to, int32_t* first, int32_t* last, float direction,
                              bool inclusiveEnds, float length) const;
    // The keyframes a moving head crossed under a play mode: up to two ranges (first -1: absent).
    bool FindKeyframesInRange(int32_t mode, float stepsPerFrame, float length, float from, float to,
                              float direction, int32_t first[2], int32_t last[2], bool inclusiveEnds,
                              bool wrapped) const;
};

template <class T> class CKeyFrameStore : public IKeyframeStore {
  public:
    std::vector<std::unique_ptr<Keyframe<T>>> keyframes;
    int32_t GetKeyframeCount() const override { return static_cast<int32_t>(keyframes.size()); }
    const KeyframeBase& At(int32_t i) const override { return *keyframes[static_cast<size_t>(i)]; }
    const Keyframe<T>& Get(int32_t i) const { return *keyframes[static_cast<size_t>(i)]; }
    // A keyframe of the given fields, taking the channels.
    static std::unique_ptr<Keyframe<T>> MakeKeyframe(float frame, float length, bool stretch, bool disabled,
                                                     std::map<int32_t, T>&& channels) {
        auto k = std::make_unique<Keyframe<T>>();
        k->frame = frame;
        k->length = length;
        k->stretch = stretch;
        k->disabled = disabled;
        k->channels = std::move(channels);
        return k;
    }
    // Inserts a keyframe taking the channels; false (nothing changed) when one sits at that frame.
    bool AddKeyframe(float frame, float length, bool stretch, bool disabled,
                     std::map<int32_t, T>&& channels) {
        size_t at = 0;
        for (const auto& k : keyframes)
            if (k->frame == frame) return false;
        while (at < keyframes.size() && !(keyframes[at]->frame > frame))
            ++at;
        auto k = MakeKeyframe(frame, length, stretch, disabled, std::move(channels));
        keyframes.insert(keyframes.begin() + static_cast<ptrdiff_t>(at), std::move(k));
        ++version;
        return true;
    }
    // A record's keyframes, in file order, stored as AddKeyframe given them one at a time would store
    // them (a frame already taken, in the store or earlier in the batch, refuses the later keyframe),
    // in time that grows with n log n whatever order the frames come in. Without NaN frames the store
    // is in strictly rising frames, so the batch is sorted (the first of equal frames kept), the frames
    // the store holds dropped and the two merged; a NaN frame orders nothing and takes the one-by-one
    // path.
    void LoadKeyframes(std::vector<std::unique_ptr<Keyframe<T>>>&& batch) {
        auto nan = [](const std::unique_ptr<Keyframe<T>>& k) { return std::isnan(k->frame); };
        if (std::any_of(batch.begin(), batch.end(), nan) ||
            std::any_of(keyframes.begin(), keyframes.end(), nan)) {
            for (auto& k : batch)
                LoadMade(std::move(k));
            return;
        }
        auto earlier = [](const std::unique_ptr<Keyframe<T>>& a, const std::unique_ptr<Keyframe<T>>& b) {
            return a->frame < b->frame;
        };
        std::stable_sort(batch.begin(), batch.end(), earlier);
        size_t kept = 0;
        for (size_t i = 0; i < batch.size(); ++i) {
            if (kept > 0 && batch[kept - 1]->frame == batch[i]->frame) continue;
            if (std::binary_search(keyframes.begin(), keyframes.end(), batch[i], earlier)) continue;
            batch[kept++] = std::move(batch[i]);
        }
        batch.resize(kept); // the refused keyframes go
        if (kept == 0) return;
        std::vector<std::unique_ptr<Keyframe<T>>> merged;
        merged.reserve(keyframes.size() + kept);
        std::merge(std::make_move_iterator(keyframes.begin()), std::make_move_iterator(keyframes.end()),
                   std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()),
                   std::back_inserter(merged), earlier);
        keyframes = std::move(merged);
        version += static_cast<uint32_t>(kept);
    }
    // AddKeyframe for a store that only AddKeyframe and this have filled (a record being loaded):
    // there the frames other than NaN rise, so one past the last frame lands at the end and matches
    // none, and a record's keyframes, written in rising frames, load in time that grows with them
    // rather than with their square.
    bool LoadKeyframe(float frame, float length, bool stretch, bool disabled,
                      std::map<int32_t, T>&& channels) {
        if (keyframes.empty() || !(keyframes.back()->frame < frame))
            return AddKeyframe(frame, length, stretch, disabled, std::move(channels));
        auto k = MakeKeyframe(frame, length, stretch, disabled, std::move(channels));
        keyframes.push_back(std::move(k));
        ++version;
        return true;
    }

  private:
    // LoadKeyframe of a keyframe already made.
    void LoadMade(std::unique_ptr<Keyframe<T>>&& k) {
        if (!keyframes.empty() && keyframes.back()->frame < k->frame) {
            keyframes.push_back(std::move(k));
            ++version;
            return;
        }
        for (const auto& held : keyframes)
            if (held->frame == k->frame) return;
        size_t at = 0;
        while (at < keyframes.size() && !(keyframes[at]->frame > k->frame))
            ++at;
        keyframes.insert(keyframes.begin() + static_cast<ptrdiff_t>(at), std::move(k));
        ++version;
    }
};

struct SequenceSample {
    float frame, value;
};

class AudioBusStruct;
class AudioEffectStruct;

struct CSequenceBaseTrack {
    CSequenceBaseTrack();
    ~CSequenceBaseTrack();
    CSequenceBaseTrack(const CSequenceBaseTrack&) = delete;
    CSequenceBaseTrack& operator=(const CSequenceBaseTrack&) = delete;

    int32_t id = -1;
    int32_t type = 0;
    std::string name;
    int32_t subType = 0;
    int32_t traits = 0;
    bool isDefault = false;
    CSequenceBaseTrack* parent = nullptr;
    std::vector<std::unique_ptr<CSequenceBaseTrack>> tracks; // sub-tracks in list order
    // Tags: a link to another track (by id), hidden, disabled.
    bool hasLink = false;
    int32_t linkId = -1;
    bool invisible = false, disabled = false;
    std::vector<CAnimCurve*> ownedCurves; // curves the record embedded, held by the curve table
    std::unique_ptr<IKeyframeStore> store;
    // Parameter tracks: 0 holds each sample, otherwise linear; the baked channels.
    int32_t interpolation = 0;
    std::vector<std::vector<SequenceSample>> baked;
    std::vector<bool> bakedValid;
    uint32_t bakedVersion = 0;
    uint32_t bakedEdits = 0; // g_SequenceKeyEdits when the channels were baked
    const IKeyframeStore* bakedFrom = nullptr;
    // An audio track's bus and an audio-effect track's effect, made when first needed and kept for
    // the track's life (the collector sees them through the tracks that hold them).
    AudioBusStruct* bus = nullptr;
    AudioEffectStruct* effect = nullptr;

    template <class T> CKeyFrameStore<T>* Store() const {
        return static_cast<CKeyFrameStore<T>*>(store.get());
    }
    bool IsParameter() const { return type == eSTT_Real || type == eSTT_Colour || type == eSTT_AudioEffect; }
};

// Evaluation nodes of the track empty their instance's node tree (made again by the next update).
void SequenceScript_ForgetTrack(const CSequenceBaseTrack* track);
// Moves whenever a script changes a key, so that baked channels are made again.
extern uint32_t g_SequenceKeyEdits;

// A track of a type code with its empty store; null for a code that names no track.
std::unique_ptr<CSequenceBaseTrack> SequenceTrack_Create(int32_t type);
// The builtin parameter a track name drives (case-insensitive), 0 for none.
int32_t SequenceTrack_ParameterOfName(const char* name);
CSequenceBaseTrack* SequenceTrack_Find(int32_t id);
// The track a link tag names, or null.
CSequenceBaseTrack* SequenceTrack_GetLinkedTrack(const CSequenceBaseTrack* track);
// The store of the last track reached through links (a chain that loops stops after 32 links).
const IKeyframeStore* SequenceTrack_GetEffectiveKeyframeStore(const CSequenceBaseTrack* track);
int32_t SequenceTrack_GetKeyframeCount(const CSequenceBaseTrack* track);

// Parameter tracks: a channel sampled at a position (false when it has no samples); a colour
// track's four channels packed (alpha high, red low).
// Keeps the track's bus or effect alive for as long as the track lives.
void SequenceTrack_HoldAudio(CSequenceBaseTrack* track);
// An audio-effect track's channel: before the first sample the parameter's default (rising linearly
// from it at frame 0 to the first sample when interpolated), channel 0 (bypass) never interpolated,
// integral parameters rounded down; two samples at one frame leave *out as it was.
bool SequenceTrack_EvaluateAudioEffectChannel(CSequenceBaseTrack* track, int32_t channel, float position,
                                              float length, double defaultValue, bool integral, float* out);
bool SequenceTrack_EvaluateChannel(CSequenceBaseTrack* track, int32_t channel, float position, float length,
                                   float* out);
bool SequenceTrack_Evaluate(CSequenceBaseTrack* track, int32_t channel, float position, float length,
                            float* out);
bool SequenceTrack_EvaluateColour(CSequenceBaseTrack* track, float position, float length, uint32_t* out);
// The integral of a channel's sampled function over [from, to], at least 0.
bool SequenceTrack_IntegrateChannel(CSequenceBaseTrack* track, int32_t channel, float from, float to,
                                    float* out);

// What a sequence holds besides its settings; shared by the copies of a sequence record.
struct CSequenceContent {
    CKeyFrameStore<CMessageEventKey> messageEventKeyframes;
    CKeyFrameStore<CMomentEventKey> momentKeyframes;
    std::vector<std::unique_ptr<CSequenceBaseTrack>> tracks; // in list order
    std::map<int32_t, std::string> eventFunctionNames;       // event number to function name
    std::map<int32_t, int32_t> eventFunctions;               // event number to function index
    int32_t eventFunctionCount = 0;
};

// What one track evaluated to for one playing instance; the nodes mirror the track tree.
// The text effects a script set on a text track's node.
struct SequenceTextEffects {
    bool glowEnabled = false, outlineEnabled = false, dropShadowEnabled = false;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1;
    float glowStart = 0, glowEnd = 32;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1;
    float outlineDist = 1;
    uint32_t outlineColour = 0xFFFFFFFFu;
    float outlineAlpha = 1;
    float shadowSoftness = 0, shadowOffsetX = 0, shadowOffsetY = 0;
    uint32_t shadowColour = 0xFF000000u;
    float shadowAlpha = 1;
};

struct TrackEvalNode {
    TrackEvalNode() = default;
    TrackEvalNode(const TrackEvalNode&) = delete;
    TrackEvalNode& operator=(const TrackEvalNode&) = delete;
    ~TrackEvalNode() { SequenceScript_Forget(this); }
    CSequenceBaseTrack* track = nullptr;
    Matrix44 matrix{};
    float lastHead = -1;
    uint8_t overrideFlags = 0; // 1 xorigin set, 2 yorigin set, 4 image speed evaluated, 8 image index
    uint64_t defaultMask = 0, paramMask = 0;
    float posx = 0, posy = 0, rotation = 0, scalex = 1, scaley = 1;
    float colormultiply[4] = {1, 1, 1, 1};
    float coloradd[4] = {0, 0, 0, 0};
    float xorigin = 0, yorigin = 0, gain = 1, pitch = 1, falloff = 0, imageindex = 0, imagespeed = 1;
    float imageIndexFromSpeed = 0;
    float frameSizeX = 0, frameSizeY = 0, characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    float thickness = 0;
    bool effectsEnabled = false;
    int32_t spriteIndex = -1;
    int32_t instanceID = -4;
    int32_t sequenceID = -1;
    // Audio tracks: the emitter and the playing sound of the key under the head (-1 none).
    int32_t emitter = -1;
    int32_t sound = -1;
    std::unique_ptr<SequenceTextEffects> textEffects; // made by the first script write
    TrackEvalNode* parent = nullptr;
    std::vector<std::unique_ptr<TrackEvalNode>> children;
};

// The per-frame step of playing sequences and the evaluation of their tracks.
#include "Files/Sequence/Sequence_Play.h"
#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Internal.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/AudioEmitter.h"
#include "audiolib/ZPALBusList.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/Timing.h"

// The addresses that lead from the root sequence to the place being walked: sequence, track,
// keyframe, key, nested sequence, track and so on. Binding maps are keyed by this chain, so
// WalkKeys and the evaluation must push the same objects in the same order, or bindings would not
// be found again.
std::vector<const void*> g_SequenceEvalStack;
// Raised when a sequence is destroyed. BindTrackInstances compares it before and after running
// events to learn whether the keys it listed can still be trusted to exist.
uint32_t g_SequenceEditCount = 0;

namespace {

using TrackList = std::vector<std::unique_ptr<CSequenceBaseTrack>>;
using NodeList = std::vector<std::unique_ptr<TrackEvalNode>>;

constexpr uint64_t Bit(int n) {
    return uint64_t{1} << n;
}

// The second fmod brings negative values into range: for L 10, -3 stays -3, becomes 7 after the
// addition and remains 7, while 23 goes to 3, 13 and back to 3. A length of 0 or less returns the
// value unchanged, which avoids a division by zero.
float WrapFloat(float v, float L) {
    if (L <= 0 || (v >= 0 && v < L)) return v;
    return std::fmod(std::fmod(v, L) + L, L);
}

// A walk over every key, or one evaluation, enters at most this many nested sequences: a sequence
// that holds itself through two keys (or two tracks) would otherwise branch at each of its 32
// levels, 2^32 walks.
constexpr int32_t kMaxNestedWalks = 1 << 12;

// The two limits work differently: nesting is the current depth and is lowered again on the way
// out, while nestedLeft is a budget shared by all branches of one evaluation and is not given
// back.
struct EvalContext {
    CLayerSequenceElement* element;
    CSequenceInstance* instance;
    int nesting;
    int32_t nestedLeft = kMaxNestedWalks;
};

void EvaluateTracks(EvalContext& ctx, const CSequence* seq, NodeList& slot, TrackEvalNode* parentNode,
                    Matrix44& world, CSequenceBaseTrack* parentTrack, const TrackList& tracks, float head,
                    float prevHead, float dir, bool force);

bool IsPlayParameterType(int32_t type) {
    return type == eSTT_Real || type == eSTT_Colour || type == eSTT_Bool || type == eSTT_String ||
           type == eSTT_AudioEffect;
}

// The track a sub-track's values come from: the end of its link chain.
CSequenceBaseTrack* Source(CSequenceBaseTrack* t) {
    // The limit of 32 steps ends the search when links form a ring.
    for (int i = 0; i < 32; ++i) {
        CSequenceBaseTrack* next = SequenceTrack_GetLinkedTrack(t);
        if (!next) break;
        t = next;
    }
    return t;
}

// The lowest byte is the first channel and the highest is alpha, so 0xFF0000FF unpacks to 1, 0, 0,
// 1.
void UnpackColour(uint32_t c, float out[4]) {
    out[0] = static_cast<float>(c & 0xFF) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    out[3] = static_cast<float>((c >> 24) & 0xFF) / 255.0f;
}

// The effect kind of each audio-effect parameter index from 35 ("audioEffect_bitcrusher") to 45.
constexpr int32_t kAudioEffectKinds[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};

// The bus is made when an effect first needs it, so audio tracks without effects have none.
// Callers check the result for null.
AudioBusStruct* TrackBus(CSequenceBaseTrack* audioTrack) {
    if (!audioTrack->bus) {
        audioTrack->bus = Audio_BusCreate();
        SequenceTrack_HoldAudio(audioTrack);
    }
    return audioTrack->bus;
}

// An audio-effect sub-track of an audio track: index 34 animates the track's bus, 35 to 45 one effect
// that lives in the highest free slot of that bus. Every channel is a parameter of the bus or effect.
void AudioEffectTrack_EvaluateParameters(CSequenceBaseTrack* audioTrack, CSequenceBaseTrack* sub,
                                         CSequenceBaseTrack* src, int32_t n, float h, float L) {
    if (n == 34) {
        AudioBusStruct* bus = TrackBus(audioTrack);
        if (!bus) return;
        const AudioParamTable t = AudioBus_ParamTable();
        for (int32_t i = 0; i < t.count; ++i) {
            // The present value is handed in as the start value, and SetParam is called only when
            // the evaluation reports a result.
            float v = static_cast<float>(bus->m_params[i]);
            if (SequenceTrack_EvaluateAudioEffectChannel(src, i, h, L, t.rows[i].defaultValue,
                                                         t.rows[i].integral, &v))
                bus->SetParam(i, v);
        }
        return;
    }
    if (!sub->effect) {
        // The caller lets through 34 to 45 and 34 has returned above, so n - 35 runs from 0 to 10,
        // the bounds of the table. Index 37, for example, reads entry 2, which is kind 1.
        sub->effect = Audio_EffectCreate(kAudioEffectKinds[n - 35], nullptr);
        if (!sub->effect) return;
        SequenceTrack_HoldAudio(sub);
        AudioBusStruct* bus = TrackBus(audioTrack);
        int32_t slot = AudioBusStruct::kSlots - 1;
        // Searches downward for an empty slot; ending at -1 means that the bus is full.
        while (bus && slot >= 0 && bus->GetEffect(slot))
            --slot;
        if (bus && slot >= 0)
            bus->SetEffect(slot, sub->effect);
        else if (bus)
            RaiseScriptError(
                "Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect "
                "tracks\n",
                AudioBusStruct::kSlots);
    }
    AudioEffectStruct* e = sub->effect;
    const AudioParamTable t = e->GetParamTable();
    // Stops at the shorter of the parameter table and the effect's own list, so neither is read
    // past its end.
    for (int32_t i = 0; i < t.count && static_cast<size_t>(i) < e->m_params.size(); ++i) {
        float v = static_cast<float>(e->m_params[static_cast<size_t>(i)]);
        if (SequenceTrack_EvaluateAudioEffectChannel(src, i, h, L, t.rows[i].defaultValue, t.rows[i].integral,
                                                     &v))
            e->SetParam(i, v);
    }
}

SequenceTextEffects* TextEffectsOf(TrackEvalNode* node) {
    if (!node->textEffects) node->textEffects = std::make_unique<SequenceTextEffects>();
    return node->textEffects.get();
}

// Writes the values of the track's parameter sub-tracks into the node. paramMask collects what
// this pass wrote; defaultMask remembers which values came from default sub-tracks. `inherited`
// has a bit for each parameter the parent left unwritten or wrote only as a default. A parameter
// missing from it loses its default mark, so its default sub-track is evaluated again on every
// pass.
void EvaluateParameters(CSequenceBaseTrack* track, float h, float L, TrackEvalNode* node,
                        uint64_t inherited) {
    node->xorigin = node->yorigin = 0;
    node->paramMask = 0;
    node->overrideFlags = 0;
    // The origin was just set to 0, so a default for it must be read anew each time; dropping bit
    // 16 keeps it from being skipped as already applied.
    uint64_t m = inherited & ~Bit(16);
    node->defaultMask &= m;
    uint64_t D = node->defaultMask;
    for (const auto& subPtr : track->tracks) {
        CSequenceBaseTrack* sub = subPtr.get();
        if (!IsPlayParameterType(sub->type) || sub->disabled) continue;
        int32_t n = sub->subType;
        if (n < 0 || n > 63) continue;
        if (sub->isDefault) {
            // A default applied in an earlier pass is still in the node. It is skipped without
            // setting its bit in paramMask, which also keeps CombineWithParent from multiplying
            // the old value once more.
            if (D & Bit(n)) continue;
            if (node->paramMask & Bit(n)) continue; // an earlier sub-track set it this pass
            D |= Bit(n);
        } else {
            // A sub-track with real keys takes the parameter over, so the default mark goes.
            D &= ~Bit(n);
        }
        // The sub-track decides which parameter is written and whether it is a default; the curve
        // itself may belong to the track it is linked to.
        CSequenceBaseTrack* src = Source(sub);
        auto real = [&](int32_t c, float* out) { return SequenceTrack_Evaluate(src, c, h, L, out); };
        bool isReal = sub->type == eSTT_Real;
        bool done = true;
        switch (n) {
        case 5:
        case 6:
        case 7:
            if (!isReal) continue;
            real(0, n == 5 ? &node->gain : n == 6 ? &node->pitch : &node->falloff);
            break;
        case 8:
            real(0, &node->rotation);
            break;
        case 9:
        case 10: {
            uint32_t c = n == 9 ? 0u : 0xFFFFFFFFu;
            if (sub->type == eSTT_Colour)
                SequenceTrack_EvaluateColour(src, h, L, &c);
            else
                done = false;
            if (!done) continue;
            UnpackColour(c, n == 9 ? node->coloradd : node->colormultiply);
            break;
        }
        case 14:
            real(0, &node->posx);
            real(1, &node->posy);
            break;
        case 15:
            real(0, &node->scalex);
            real(1, &node->scaley);
            break;
        case 16:
            real(0, &node->xorigin);
            real(1, &node->yorigin);
            break;
        case 17: {
            if (!isReal) continue;
            real(0, &node->imagespeed);
            node->overrideFlags |= 4;
            node->imageIndexFromSpeed = -1;
            if (track->type == eSTT_Graphic || track->type == eSTT_Instance) {
                // Where the image speed varies, the image index cannot be found by multiplying.
                // The speed channel is integrated from the start of the active key to the head
                // instead, and -1 stays when there is no active key or no result.
                const IKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(track);
                int32_t k = store ? store->FindKeyAt(h, L) : -1;
                float v = 0;
                if (k >= 0 && SequenceTrack_IntegrateChannel(src, 0, store->At(k).frame, h, &v))
                    node->imageIndexFromSpeed = v;
            }
            break;
        }
        case 18:
            if (!isReal) continue;
            real(0, &node->imageindex);
            node->overrideFlags |= 8;
            break;
        case 20:
            real(0, &node->frameSizeX);
            real(1, &node->frameSizeY);
            break;
        case 21:
            real(0, &node->characterSpacing);
            break;
        case 22:
            real(0, &node->lineSpacing);
            break;
        case 23:
            real(0, &node->paragraphSpacing);
            break;
        case 24:
            real(0, &node->thickness);
            break;
        case 25:
        case 28:
        case 30:
        case 33: {
            uint32_t c = 0xFFFFFFFFu;
            if (sub->type != eSTT_Colour || !SequenceTrack_EvaluateColour(src, h, L, &c)) continue;
            SequenceTextEffects* e = TextEffectsOf(node);
            // std::tie makes both names references into the effects struct, so the assignments
            // below write straight to the chosen pair. The colour word keeps its top byte, and
            // alpha repeats it as a fraction: 0x80FFFFFF gives 128 / 255, about 0.5.
            auto [word, alpha] = n == 25   ? std::tie(e->coreColour, e->coreAlpha)
                                 : n == 28 ? std::tie(e->glowColour, e->glowAlpha)
                                 : n == 30 ? std::tie(e->outlineColour, e->outlineAlpha)
                                           : std::tie(e->shadowColour, e->shadowAlpha);
            word = c;
            alpha = static_cast<float>(c >> 24) / 255.0f;
            break;
        }
        case 26:
        case 27:
        case 29:
        case 31:
            if (!isReal) continue;
            real(0, n == 26   ? &TextEffectsOf(node)->glowStart
                    : n == 27 ? &TextEffectsOf(node)->glowEnd
                    : n == 29 ? &TextEffectsOf(node)->outlineDist
                              : &TextEffectsOf(node)->shadowSoftness);
            break;
        case 32:
            if (!isReal) continue;
            real(0, &TextEffectsOf(node)->shadowOffsetX);
            real(1, &TextEffectsOf(node)->shadowOffsetY);
            break;
        default:
            // Audio effects act on the audio track's bus and never mark the node.
            if (n >= 34 && n <= 45 && sub->type == eSTT_AudioEffect && track->type == eSTT_Audio)
                AudioEffectTrack_EvaluateParameters(track, sub, src, n, h, L);
            continue; // others have nothing to write here
        }
        // Reached by the cases that break. Those that continue have written nothing for the node,
        // and marking them would let CombineWithParent use a stale value.
        node->paramMask |= Bit(n);
    }
    node->defaultMask = m & D;
}

// Multiplies in the order origin, scale, rotation, position, after whatever the matrix already
// holds. With origin 10, scale 2, no rotation and position 100, a point at 10 lands on 100 and a
// point at 15 goes to 5, then 10, then 110. Another order would scale the position or turn around
// the wrong point.
void BuildLocalMatrix(Matrix44* m, const TrackEvalNode* n) {
    Matrix44 local, tmp, rot;
    Matrix_Identity(&local);
    if (n->xorigin != 0 || n->yorigin != 0) {
        local(3, 0) = -n->xorigin;
        local(3, 1) = -n->yorigin;
    }
    Matrix44 scale;
    Matrix_Identity(&scale);
    scale(0, 0) = n->scalex;
    scale(1, 1) = n->scaley;
    Matrix_Multiply(&tmp, &local, &scale);
    Matrix_BuildRotationZ(&rot, n->rotation);
    Matrix_Multiply(&local, &tmp, &rot);
    Matrix44 move;
    Matrix_Identity(&move);
    move(3, 0) = n->posx;
    move(3, 1) = n->posy;
    Matrix_Multiply(&tmp, &local, &move);
    Matrix_Multiply(&local, m, &tmp);
    *m = local;
}

void CombineWithParent(TrackEvalNode* node, const TrackEvalNode* p) {
    // Both masks are read before the node's is replaced; otherwise the parent's bits would look
    // like the node's own and nothing would be copied.
    uint64_t P = p->paramMask, N = node->paramMask;
    node->paramMask = P | N;
    auto take = [&](int bit, auto fromParent, auto combine) {
        if (N & Bit(bit))
            combine();
        else if (P & Bit(bit))
            fromParent();
    };
    take(
        10, [&] { std::copy(p->colormultiply, p->colormultiply + 4, node->colormultiply); },
        [&] {
            for (int i = 0; i < 4; ++i)
                node->colormultiply[i] *= p->colormultiply[i];
        });
    take(
        9, [&] { std::copy(p->coloradd, p->coloradd + 4, node->coloradd); },
        [&] {
            for (int i = 0; i < 4; ++i)
                node->coloradd[i] += p->coloradd[i];
        });
    take(
        5, [&] { node->gain = p->gain; }, [&] { node->gain *= p->gain; });
    take(
        6, [&] { node->pitch = p->pitch; }, [&] { node->pitch *= p->pitch; });
    take(
        7, [&] { node->falloff = p->falloff; }, [&] { node->falloff *= p->falloff; });
    take(
        17, [&] { node->imagespeed = p->imagespeed; }, [&] { node->imagespeed *= p->imagespeed; });
    take(
        18, [&] { node->imageindex = p->imageindex; }, [&] { node->imageindex += p->imageindex; });
}

void GraphicTrack_Evaluate(const CSequence* seq, TrackEvalNode* node, CSequenceBaseTrack* track, float head) {
    // The -1 stays when there is no active key or its sprite does not exist, so the last sprite
    // does not linger in a reused node.
    node->spriteIndex = -1;
    const auto* store =
        static_cast<const CKeyFrameStore<CGraphicTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    int32_t k = store ? store->FindKeyAt(head, seq->length) : -1;
    if (k < 0) return;
    const CGraphicTrackKey* key = store->Get(k).FirstKey();
    if (!key || !Sprite_Exists(key->spriteIndex)) return;
    node->spriteIndex = key->spriteIndex;
    CSprite* sprite = Sprite_Get(key->spriteIndex);
    if (!(node->overrideFlags & 1)) node->xorigin += static_cast<float>(sprite->originX);
    if (!(node->overrideFlags & 2)) node->yorigin += static_cast<float>(sprite->originY);
}

// A particle track moves and steps the system its drawing made; on the frame the sequence loops,
// emitters that burst once after a delay draw a new delay and burst again when it is up.
void ParticleTrack_Evaluate(EvalContext& ctx, const CSequence* seq, CSequenceBaseTrack* track,
                            const Matrix44& W, float head) {
    const auto* store =
        static_cast<const CKeyFrameStore<CParticleTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    int32_t k = store ? store->FindKeyAt(head, seq->length) : -1;
    if (k < 0 || !store->Get(k).FirstKey() || !ctx.instance) return;
    // The system is looked up by track id. Until the track has been drawn there is none, and
    // nothing has to be moved.
    auto it = ctx.instance->particleSystems.find(track->id);
    if (it == ctx.instance->particleSystems.end() || it->second < 0) return;
    const int32_t system = it->second;
    pfx::CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return;
    ParticleSystem_SetMatrix(system, W.m);
    if (ctx.instance->loopedThisFrame)
        for (size_t e = 0; e < ps->emitters.size(); ++e) {
            pfx::CParticleEmitter* em = ps->emitters[e];
            if (!em) continue;
            // The delay is drawn for all emitters of the system, but only a living, enabled
            // emitter in mode 1 whose new delay is 0 or less bursts right here.
            em->delay = Particle_RandomInRange(static_cast<float>(em->delay_min),
                                               static_cast<float>(em->delay_max), 0);
            if (em->alive && em->enabled && em->mode == 1 && em->delay <= 0)
                ParticleEmitter_Emit(system, static_cast<int32_t>(e), em->parttype, em->number);
        }
    ParticleSystem_Update(system);
}

// The binding key of a key reached through the current chain of the evaluation stack.
std::vector<const void*> PathTo(const void* keyframe, const void* key) {
    // The chain is part of the binding key because one keyframe can be reached in several ways: a
    // sequence nested by two keys has the same inner key twice, and each path gets its own
    // instance or emitter. The addresses serve for comparison and are not followed.
    std::vector<const void*> path = g_SequenceEvalStack;
    path.push_back(keyframe);
    path.push_back(key);
    return path;
}

void InstanceTrack_Evaluate(EvalContext& ctx, const CSequence* seq, TrackEvalNode* node, const Matrix44& W,
                            CSequenceBaseTrack* track, float head) {
    node->instanceID = -4;
    const auto* store =
        static_cast<const CKeyFrameStore<CInstanceTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    if (!store) return;
    // Instances take an angle and two scales, not a matrix, so these are taken back out of it: the
    // angle from the direction of the first row, in degrees with the sign turned, and the scales
    // from the lengths of the first two rows.
    float angle = std::atan2(W(0, 1), W(0, 0)) * -57.295776f;
    float xs = std::sqrt(W(0, 0) * W(0, 0) + W(0, 1) * W(0, 1));
    float ys = std::sqrt(W(1, 0) * W(1, 0) + W(1, 1) * W(1, 1));
    // A negative determinant means one axis is mirrored, which the row lengths cannot show. If the
    // angle differs from the node's own rotation, the flip is put on x: an unrotated x flip reads
    // as half a turn, which subtracting 180 takes out again. If the angle agrees, y was flipped.
    if (W(1, 1) * W(0, 0) - W(1, 0) * W(0, 1) < 0) {
        if (std::fabs(angle - node->rotation) > 0.0001f) {
            angle -= 180;
            xs = -xs;
        } else {
            ys = -ys;
        }
    }
    int32_t current = store->FindKeyAt(head, seq->length);
    uint64_t elementMask = ctx.element ? ctx.element->changeMask : 0;
    uint64_t either = node->paramMask | elementMask;
    // Goes over the inactive keys as well, since their instances have to be hidden once the head
    // leaves them.
    for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) {
        const Keyframe<CInstanceTrackKey>& kf = store->Get(i);
        for (const auto& [channel, key] : kf.channels) {
            auto it = ctx.instance->instanceBindings.find(PathTo(&kf, &key));
            if (it == ctx.instance->instanceBindings.end() || it->second.instanceId < 0) continue;
            CInstance* inst = FindInstanceById(it->second.instanceId);
            if (!inst || (inst->flags & INST_DESTROYED)) continue;
            inst->flags |= INST_IN_SEQUENCE | 0x800000u;
            inst->sequence_instance = ctx.instance;
            if (i != current) {
                inst->flags &= ~INST_VISIBLE;
                continue;
            }
            node->instanceID = it->second.instanceId;
            inst->flags |= INST_VISIBLE;
            // Position, angle and scale are written only if the track or the element sets them, or
            // the layer is shifted, for the position. Otherwise the instance keeps what its own
            // code gave it.
            if ((either & Bit(14)) || (ctx.element && ctx.element->layer &&
                                       (ctx.element->layer->x != 0 || ctx.element->layer->y != 0)))
                inst->SetPosition(W(3, 0), W(3, 1));
            if (either & Bit(8)) inst->SetImageAngle(angle);
            if (either & Bit(15)) {
                inst->SetImageXScale(xs);
                inst->SetImageYScale(ys);
            }
            uint32_t blend = ctx.element ? ctx.element->blend : 0xFFFFFFFFu;
            float alpha = ctx.element ? ctx.element->alpha : 1.0f;
            bool white = (blend & 0xFFFFFF) == 0xFFFFFF;
            // With no colour parameter, a white element blend and full alpha, the instance's own
            // blend and alpha are left alone. Otherwise the three channels are packed again from
            // the lowest byte up; a factor of 0.5 becomes 127.
            if ((node->paramMask & Bit(10)) || !white || alpha != 1) {
                uint32_t out = 0;
                for (int c = 0; c < 3; ++c) {
                    float v = node->colormultiply[c];
                    if (!white) v *= static_cast<float>((blend >> (8 * c)) & 0xFF) / 255.0f;
                    out |= (static_cast<uint32_t>(static_cast<int32_t>(v * 255.0f)) & 0xFF) << (8 * c);
                }
                inst->image_blend = out;
                inst->image_alpha = alpha * node->colormultiply[3];
                inst->UpdateDefaultTransformFlag();
            }
            if (node->paramMask & Bit(17)) inst->image_speed = node->imagespeed;
            if (node->paramMask & Bit(18)) inst->image_index = node->imageindex;
        }
    }
}

// Which text effects are on: each evaluated value that differs from "no effect" turns its effect on.
void TextTrack_Evaluate(const CSequence* seq, TrackEvalNode* node, CSequenceBaseTrack* track, float head) {
    const IKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(track);
    const int32_t k = store ? store->FindKeyAt(head, seq->length) : -1;
    if (k < 0 || !static_cast<const CKeyFrameStore<CTextTrackKey>*>(store)->Get(k).FirstKey()) return;
    node->effectsEnabled = false;
    const uint64_t m = node->paramMask;
    // The mask covers bits 24 to 33, the text parameters. When this pass wrote none of them,
    // effects stay off and no effects struct is made.
    if (!(m & (((uint64_t{1} << 10) - 1) << 24))) return;
    SequenceTextEffects* e = TextEffectsOf(node);
    bool on = (m & Bit(24)) && node->thickness != 0;
    if ((m & Bit(25)) && ((e->coreColour & 0xFFFFFF) != 0xFFFFFF || e->coreAlpha != 1)) on = true;
    // Glow, outline and shadow depend on their sizes and offsets; their colours alone (bits 28, 30
    // and 33) turn nothing on.
    e->glowEnabled = ((m & Bit(26)) && e->glowStart != 0) || ((m & Bit(27)) && e->glowEnd != 0);
    e->outlineEnabled = (m & Bit(29)) && e->outlineDist != 0;
    e->dropShadowEnabled = ((m & Bit(31)) && e->shadowSoftness != 0) ||
                           ((m & Bit(32)) && (e->shadowOffsetX != 0 || e->shadowOffsetY != 0));
    node->effectsEnabled = on || e->glowEnabled || e->outlineEnabled || e->dropShadowEnabled;
}

// Puts the audio-effect sub-tracks' effects into the bus's slots from 7 down, in sub-track order,
// empties the slots below them, and routes the emitter through the bus.
void AssignTrackEffects(CSequenceBaseTrack* track, int32_t emitter) {
    int32_t slot = AudioBusStruct::kSlots - 1;
    for (const auto& sub : track->tracks) {
        // Sub-tracks whose effect has not been made yet take no slot, so the following ones move
        // up.
        if (sub->type != eSTT_AudioEffect || !sub->effect) continue;
        AudioBusStruct* bus = TrackBus(track);
        if (!bus) return;
        if (slot < 0) {
            RaiseScriptError(
                "Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect "
                "tracks\n",
                AudioBusStruct::kSlots);
            break;
        }
        // A slot that already holds the effect is left as it is, since this runs every frame while
        // the sound plays. Three effects end up in slots 7, 6 and 5, and the loop further down
        // empties 4 to 0.
        if (bus->GetEffect(slot) != sub->effect) bus->SetEffect(slot, sub->effect);
        --slot;
    }
    if (!track->bus) return;
    for (; slot >= 0; --slot)
        if (track->bus->GetEffect(slot)) track->bus->SetEffect(slot, nullptr);
    // The emitter is routed only when it is not on this bus yet.
    const AudioEmitter* e = Audio_EmitterGet(emitter);
    if (!e || !e->bus || e->bus->GetId() != track->bus->m_busId)
        Audio_EmitterBus(emitter, track->bus->m_busId);
}

void AudioTrack_Evaluate(EvalContext& ctx, const CSequence* seq, TrackEvalNode* node, const Matrix44& W,
                         CSequenceBaseTrack* track, float head, float prevHead) {
    node->sound = node->emitter = -1;
    const auto* store =
        static_cast<const CKeyFrameStore<CAudioTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    if (!store) return;
    CSequenceInstance* si = ctx.instance;
    // Three volumes multiply: a node gain of 0.5 in an instance at 0.8 and a sequence at 1 gives
    // 0.4.
    float gain = node->gain * si->volume * seq->volume;
    int32_t current = store->FindKeyAt(head, seq->length);
    // With no current key, the loop below takes its stopping branch for each key, which silences
    // the track.
    if (si->finished || si->paused || track->invisible) current = -1;
    for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) {
        const Keyframe<CAudioTrackKey>& kf = store->Get(i);
        for (const auto& [channel, key] : kf.channels) {
            auto it = si->audioBindings.find(PathTo(&kf, &key));
            if (it == si->audioBindings.end()) continue;
            CSequenceInstance::AudioBinding& b = it->second;
            auto stop = [&] {
                Audio_StopSound(b.sound);
                b.sound = -1;
                if (track->bus) Audio_BusClearEmitters(track->bus);
            };
            if (i != current) {
                if (b.sound >= 0) stop();
                continue;
            }
            // A sound goes on only while the head moves the way it did when the sound began. After
            // a loop from 58 to 2 the difference is -56, so the sound stops and the next block
            // starts it again at the new place. A head that stood still counts as a break too.
            if (b.sound >= 0 && (static_cast<float>(b.direction) * si->headDirection <= 0 ||
                                 (head - prevHead) * static_cast<float>(b.direction) <= 0))
                stop();
            if (b.sound < 0) {
                b.direction = static_cast<int32_t>(si->headDirection);
                if (track->bus) Audio_EmitterBus(b.emitter, track->bus->m_busId);
                AudioPlayParams params;
                params.kind = 2; // on the binding's emitter
                params.sound = key.soundIndex;
                params.priority = 1;
                params.loop = key.playbackMode == 0;
                params.emitter = b.emitter;
                b.sound = Audio_PlaySound(params);
                // Going forward, the offset is the distance from the key's start; backward, it is
                // the distance from its last frame. For a key at 20 with length 10 and the head at
                // 25 that is 5 forward and 29 - 25 = 4 backward. Dividing by the speed turns
                // frames into time, so 30 frames at speed 60 give 0.5.
                float offset =
                    b.direction > 0 ? head - kf.frame : std::max(0.0f, kf.length - 1 + kf.frame - head);
                float s = si->speedScale * seq->playbackSpeed;
                if (s > 0) offset /= s;
                if (b.sound >= 0) Audio_SetTrackPosition(b.sound, offset);
            }
            // Gain, pitch and position go to the emitter on each pass, so a playing sound follows
            // its track.
            if (b.sound >= 0 && Audio_EmitterExists(b.emitter)) {
                Audio_EmitterGain(b.emitter, gain);
                Audio_EmitterPitch(b.emitter, node->pitch);
                Audio_EmitterPosition(b.emitter, W(3, 0), W(3, 1), 0);
                AssignTrackEffects(track, b.emitter);
            }
            node->emitter = b.emitter;
            node->sound = b.sound;
        }
    }
}

struct NestedKey {
    const CSequence* sequence;
    const void* keyframe;
    const void* key;
    float frame, span;
};

// The nested sequence key active at the head (whole frames), or none.
bool ActiveNestedKey(const CSequence* seq, CSequenceBaseTrack* track, float head, NestedKey* out) {
    const auto* store =
        static_cast<const CKeyFrameStore<CSequenceTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    if (!store) return false;
    // Dropping the fraction keeps a key at 10 inactive while the head is at 9.7.
    float h = std::trunc(head);
    int32_t count = store->GetKeyframeCount();
    for (int32_t i = 0; i < count; ++i) {
        const Keyframe<CSequenceTrackKey>& kf = store->Get(i);
        const CSequenceTrackKey* key = kf.FirstKey();
        if (!key) continue;
        const CSequence* nested = SequenceManager::GetSequence(key->sequence);
        if (!nested) continue;
        float D = kf.length;
        // A stretched key lasts until the next key or, for the last one, the end of the sequence:
        // a key at 10 followed by one at 40 spans 30. The range leaves out its end, so
        // neighbouring keys do not overlap there, and the first match wins.
        if (kf.stretch) D = (i + 1 < count ? store->Get(i + 1).frame : seq->length) - kf.frame;
        if (kf.frame <= h && h < kf.frame + D) {
            *out = {nested, &kf, key, kf.frame, D};
            return true;
        }
    }
    return false;
}

void SequenceTrack_EvaluateNested(EvalContext& ctx, const CSequence* seq, TrackEvalNode* node,
                                  Matrix44& world, CSequenceBaseTrack* track, float head, float prevHead,
                                  bool changed) {
    node->sequenceID = -1;
    NestedKey nk{};
    if (!ActiveNestedKey(seq, track, head, &nk)) return;
    if (ctx.nesting >= kMaxSequenceNesting) return; // a sequence that holds itself stops here
    if (ctx.nestedLeft <= 0) return;
    --ctx.nestedLeft;
    const CSequence* nested = nk.sequence;
    node->sequenceID = nested->index;
    // Both heads are held inside the key and counted from its start, then scaled to the nested
    // sequence's speed. With the key at 20 and the head at 35, J is 15; a nested speed of 60
    // inside one of 30 doubles it to 30. An outer speed of 0 leaves the scale at 1.
    float J = std::min(std::max(head, nk.frame), nk.frame + nk.span) - nk.frame;
    float K = std::min(std::max(prevHead, nk.frame), nk.frame + nk.span) - nk.frame;
    float s = 1;
    if (seq->playbackSpeed != 0) {
        s = nested->playbackSpeed;
        if (seq->playbackSpeedType == 0) s /= seq->playbackSpeed;
    }
    J *= s;
    K *= s;
    float dir = prevHead > head ? -1.0f : 1.0f;
    // Loop mode 0 rests at the nested end for the remainder of the key. Other modes are wrapped as
    // for a top-level sequence, but the finished and looped results are dropped, since only the
    // outer sequence can end the instance.
    if (nested->loopMode == 0) {
        J = J <= 0 ? 0 : std::min(J, nested->length);
    } else {
        bool finished = false, looped = false;
        Sequence_WrapHeadPosition(nested, &J, &dir, &finished, &looped);
    }
    // The same three entries, in the same order, as WalkKeys pushes when it makes the bindings.
    g_SequenceEvalStack.push_back(nk.keyframe);
    g_SequenceEvalStack.push_back(nk.key);
    g_SequenceEvalStack.push_back(nested);
    ++ctx.nesting;
    auto content = nested->content; // the nested sequence stays while it is walked
    EvaluateTracks(ctx, nested, node->children, node, world, track, content->tracks, J, K, dir, changed);
    --ctx.nesting;
    g_SequenceEvalStack.resize(g_SequenceEvalStack.size() - 3);
}

// Evaluates a list of tracks into nodes that are kept from frame to frame. A track's node is
// evaluated first, then its matrix is put in front of `world`, and its sub-tracks or nested
// sequence run with that. Nodes are matched to tracks by position in the list, counting only
// enabled tracks that are not parameters, which is what `cursor` does.
void EvaluateTracks(EvalContext& ctx, const CSequence* seq, NodeList& slot, TrackEvalNode* parentNode,
                    Matrix44& world, CSequenceBaseTrack* parentTrack, const TrackList& tracks, float head,
                    float prevHead, float dir, bool force) {
    size_t cursor = 0;
    for (const auto& trackPtr : tracks) {
        CSequenceBaseTrack* track = trackPtr.get();
        if (IsPlayParameterType(track->type) || track->disabled) continue;
        g_SequenceEvalStack.push_back(track);
        if (cursor == slot.size()) {
            slot.push_back(std::make_unique<TrackEvalNode>());
            slot.back()->parent = parentNode;
        }
        TrackEvalNode* node = slot[cursor++].get();
        if (node->track != track) node->lastHead = -1e30f; // a script changed the tracks: evaluate anew
        node->track = track;
        // Parameters and matrix are kept when the head has not moved, unless the level above was
        // evaluated anew; then this one must follow, because it contains inherited values.
        bool changed = force || node->lastHead != head;
        if (changed) {
            uint64_t inherited =
                parentNode ? (~parentNode->paramMask | parentNode->defaultMask) : ~uint64_t{0};
            EvaluateParameters(track, head, seq->length, node, inherited);
            node->lastHead = head;
        }
        // Sprite and nested sequence origins are added before the matrix is built, because the
        // matrix has to include them.
        if (track->type == eSTT_Graphic) GraphicTrack_Evaluate(seq, node, track, head);
        if (track->type == eSTT_Sequence) {
            NestedKey nk{};
            if (ActiveNestedKey(seq, track, head, &nk)) {
                if (!(node->overrideFlags & 1)) node->xorigin += nk.sequence->xOrigin;
                if (!(node->overrideFlags & 2)) node->yorigin += nk.sequence->yOrigin;
            }
        }
        if (changed) {
            Matrix_Identity(&node->matrix);
            BuildLocalMatrix(&node->matrix, node);
            // The parent's matrix begins by moving back by its origin, which would shift its
            // children as well. Adding that origin here cancels it: with a parent origin of 16, a
            // child at 0 goes to 16, then back to 0, and so lands on the parent's position.
            if (parentNode && parentTrack && !(parentTrack->traits & 1)) {
                Matrix44 t, out;
                Matrix_Identity(&t);
                t(3, 0) = parentNode->xorigin;
                t(3, 1) = parentNode->yorigin;
                Matrix_Multiply(&out, &node->matrix, &t);
                node->matrix = out;
            }
            if (parentNode) CombineWithParent(node, parentNode);
        }
        Matrix44 saved = world;
        // The node's own matrix applies first and the parent's after it. The saved copy is put
        // back below so that the next track starts from the parent again.
        Matrix_Multiply(&world, &node->matrix, &saved);
        switch (track->type) {
        case eSTT_Audio:
            AudioTrack_Evaluate(ctx, seq, node, world, track, head, prevHead);
            break;
        case eSTT_Sequence:
            SequenceTrack_EvaluateNested(ctx, seq, node, world, track, head, prevHead, changed);
            break;
        case eSTT_Instance:
            InstanceTrack_Evaluate(ctx, seq, node, world, track, head);
            break;
        case eSTT_Text:
            TextTrack_Evaluate(seq, node, track, head);
            break;
        case eSTT_Particle:
            ParticleTrack_Evaluate(ctx, seq, track, world, head);
            break;
        default:
            break;
        }
        // A sequence track's child nodes already belong to the nested sequence; evaluating its
        // sub-tracks into the same list would make the two sets replace each other every frame.
        if (!track->tracks.empty() && track->type != eSTT_Sequence)
            EvaluateTracks(ctx, seq, node->children, node, world, track, track->tracks, head, prevHead, dir,
                           changed);
        world = saved;
        g_SequenceEvalStack.pop_back();
    }
    // Nodes of tracks a script took away.
    if (cursor < slot.size()) slot.resize(cursor);
}

// ---------------------------------------------------------------------------------------------
// Bindings

// Visits every key of every track of the list (nested sequences included) with the evaluation
// stack holding the chain of objects that leads to it.
template <class Visit> void WalkKeys(const TrackList& tracks, int depth, Visit& visit, int32_t& nestedLeft) {
    // Sub-tracks and nested sequences both count as a level here. Disabled tracks are visited as
    // well, so their bindings are ready if a script enables them later.
    if (depth >= kMaxSequenceNesting) return;
    for (const auto& tp : tracks) {
        CSequenceBaseTrack* t = tp.get();
        g_SequenceEvalStack.push_back(t);
        // At this call the stack ends with the track, so PathTo in the visitor builds the same
        // path that the evaluation will look up.
        visit(t);
        if (t->type == eSTT_Sequence && t->store) {
            const auto* store = t->Store<CSequenceTrackKey>();
            for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) {
                const auto& kf = store->Get(i);
                g_SequenceEvalStack.push_back(&kf);
                for (const auto& [channel, key] : kf.channels) {
                    const CSequence* nested = SequenceManager::GetSequence(key.sequence);
                    if (!nested || nestedLeft <= 0) continue;
                    --nestedLeft;
                    g_SequenceEvalStack.push_back(&key);
                    g_SequenceEvalStack.push_back(nested);
                    auto content = nested->content;
                    WalkKeys(content->tracks, depth + 1, visit, nestedLeft);
                    g_SequenceEvalStack.resize(g_SequenceEvalStack.size() - 2);
                }
                g_SequenceEvalStack.pop_back();
            }
        }
        WalkKeys(t->tracks, depth + 1, visit, nestedLeft);
        g_SequenceEvalStack.pop_back();
    }
}

// Binds the instance tracks' keys to instances. `filter` -1 only creates what is missing; an object
// index (or -3, every key) overrides the keys of that object: `replacement` above 9999 is an existing
// instance handed in (never destroyed by the sequence), else an object whose instance the next
// creating walk makes. An instance the sequence made for an overridden key is destroyed.
void BindTrackInstances(CSequenceInstance* si, const CSequence* seq, int32_t filter, int32_t replacement,
                        int32_t layerId) {
    // The instances to make are listed by the walk and made after it: their Create events may end
    // the sequence instance or the sequence, or change the keys the walk goes over.
    struct Made {
        std::vector<const void*> path;
        int32_t objectIndex;
        bool fresh; // a binding of its own, else the instance of the binding at `path`
    };
    std::vector<Made> toMake;
    // Likewise the instances an override takes from the sequence are destroyed after the walk, by
    // id: their Destroy events may end or change the sequence too.
    std::vector<int32_t> toDestroy;
    // Sorts each key into one of three cases: an overridden key gets a new binding, a binding that
    // names an object but has no instance yet is listed for making, and a key without a binding is
    // listed with its own object. The rest is left alone. A replacement of -1 stores a binding
    // with neither object nor instance, so the key stays empty.
    auto visit = [&](CSequenceBaseTrack* t) {
        if (t->type != eSTT_Instance || !t->store) return;
        const auto* store = t->Store<CInstanceTrackKey>();
        for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) {
            const auto& kf = store->Get(i);
            for (const auto& [channel, key] : kf.channels) {
                if (key.objectIndex == -1) continue;
                auto path = PathTo(&kf, &key);
                auto it = si->instanceBindings.find(path);
                if (filter == -3 || (filter != -1 && filter == key.objectIndex)) {
                    if (it != si->instanceBindings.end()) {
                        if (it->second.created && it->second.instanceId >= 0)
                            toDestroy.push_back(it->second.instanceId);
                        si->instanceBindings.erase(it);
                    }
                    CSequenceInstance::InstanceBinding b;
                    if (replacement > 9999) {
                        // `created` stays false for an instance handed in, which is what saves it
                        // from being destroyed with the bindings.
                        b.instanceId = replacement;
                    } else {
                        b.objectIndex = replacement;
                        b.created = true;
                    }
                    si->instanceBindings[path] = b;
                } else if (it != si->instanceBindings.end()) {
                    if (it->second.objectIndex != -1 && it->second.instanceId == -1)
                        toMake.push_back({path, it->second.objectIndex, false});
                } else {
                    toMake.push_back({path, key.objectIndex, true});
                }
            }
        }
    };
    auto content = seq->content;
    int32_t nestedLeft = kMaxNestedWalks;
    WalkKeys(content->tracks, 0, visit, nestedLeft);
    // Copied out now, because the events run below may free both objects, and the later checks
    // must not read through these pointers.
    const int32_t siId = si->id, seqIndex = seq->index;
    const uint32_t edits = g_SequenceEditCount;
    for (int32_t id : toDestroy) {
        CInstance* made = FindInstanceById(id);
        if (made && !(made->flags & INST_DESTROYED)) Instance_Destroy(made, true);
    }
    auto unchanged = [&] {
        // Compares pointers without following them. The edit count also catches a destroyed nested
        // sequence, which the two lookups cannot notice.
        return SequenceManager::GetInstance(siId) == si && SequenceManager::GetSequence(seqIndex) == seq &&
               g_SequenceEditCount == edits;
    };
    for (const Made& m : toMake) {
        if (!unchanged()) return;
        // Made on the element's layer, so that the room draws them where they stand.
        CInstance* inst = layerId != -1 ? Instance_CreateLayer(m.objectIndex, 0, 0, layerId, nullptr)
                                        : Instance_CreateDepth(m.objectIndex, 0, 0, 0, nullptr);
        // The Create event has run by now, so the instance's owner is checked again before
        // anything is written to it. The next round then ends the loop.
        if (!inst || SequenceManager::GetInstance(siId) != si) continue;
        inst->flags |= INST_IN_SEQUENCE;
        inst->sequence_instance = si;
        if (m.fresh) {
            // A key of its own gets a complete binding. An overridden one is looked up again,
            // since events may have removed it, and keeps its object index.
            si->instanceBindings[m.path] = {-1, inst->id, true};
        } else if (auto it = si->instanceBindings.find(m.path); it != si->instanceBindings.end()) {
            it->second.instanceId = inst->id;
        }
    }
}

void CreateAudioBindings(CSequenceInstance* si, const CSequence* seq) {
    auto visit = [&](CSequenceBaseTrack* t) {
        if (t->type != eSTT_Audio || !t->store) return;
        const auto* store = t->Store<CAudioTrackKey>();
        for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) {
            const auto& kf = store->Get(i);
            for (const auto& [channel, key] : kf.channels) {
                if (key.soundIndex == -1) continue;
                auto path = PathTo(&kf, &key);
                // Keys that have an emitter keep it, so only missing ones are made. The new
                // binding has no sound; AudioTrack_Evaluate starts it when the head enters the
                // key.
                if (si->audioBindings.count(path)) continue;
                int32_t emitter = Audio_EmitterCreate();
                if (emitter >= 0 && Audio_EmitterExists(emitter)) si->audioBindings[path] = {-1, 1, emitter};
            }
        }
    };
    auto content = seq->content;
    int32_t nestedLeft = kMaxNestedWalks;
    WalkKeys(content->tracks, 0, visit, nestedLeft);
}

// Letting go clears the marks but keeps the bindings, so a later evaluation of the track finds the
// same instances and marks them again.
void SetInstancesOwned(CSequenceInstance* si, bool owned) {
    for (auto& [path, b] : si->instanceBindings) {
        CInstance* inst = b.instanceId >= 0 ? FindInstanceById(b.instanceId) : nullptr;
        if (!inst) continue;
        if (owned)
            inst->flags |= INST_IN_SEQUENCE;
        else
            inst->flags &= ~INST_IN_SEQUENCE;
        inst->sequence_instance = owned ? si : nullptr;
    }
}

void CollectFrom(const TrackList& tracks, int depth, std::vector<int32_t>& out, int32_t& nestedLeft) {
    if (depth >= kMaxSequenceNesting) return; // a sequence that holds itself is walked 32 deep at most
    for (const auto& tp : tracks) {
        const CSequenceBaseTrack* t = tp.get();
        if (t->type == eSTT_Instance && t->store) {
            const auto* store = t->Store<CInstanceTrackKey>();
            for (int32_t i = 0; i < store->GetKeyframeCount(); ++i)
                for (const auto& [channel, key] : store->Get(i).channels)
                    if (key.objectIndex != -1 &&
                        std::find(out.begin(), out.end(), key.objectIndex) == out.end())
                        out.push_back(key.objectIndex);
        }
        if (t->type == eSTT_Sequence && t->store) {
            const auto* store = t->Store<CSequenceTrackKey>();
            for (int32_t i = 0; i < store->GetKeyframeCount(); ++i)
                for (const auto& [channel, key] : store->Get(i).channels)
                    if (const CSequence* nested = SequenceManager::GetSequence(key.sequence);
                        nested && nestedLeft > 0) {
                        --nestedLeft;
                        auto content = nested->content;
                        CollectFrom(content->tracks, depth + 1, out, nestedLeft);
                    }
        }
        CollectFrom(t->tracks, depth + 1, out, nestedLeft);
    }
}

} // namespace

std::vector<int32_t> SequenceManager::CollectObjects(const CSequence* sequence) {
    std::vector<int32_t> out;
    if (sequence) {
        auto content = sequence->content;
        int32_t nestedLeft = kMaxNestedWalks;
        CollectFrom(content->tracks, 0, out, nestedLeft);
    }
    return out;
}

void SequenceInstance_ReleaseBindings(CSequenceInstance* si) {
    if (!si) return;
    for (auto& [path, b] : si->instanceBindings) {
        CInstance* inst = b.instanceId >= 0 ? FindInstanceById(b.instanceId) : nullptr;
        if (inst) {
            // The links are cut before the instance is destroyed, so its Destroy event no longer
            // sees it as part of the sequence. Instances handed in by an override are released but
            // live on.
            inst->flags &= ~(INST_IN_SEQUENCE | 0x800000u);
            if (inst->sequence_instance == si) inst->sequence_instance = nullptr;
            if (b.created && !(inst->flags & INST_DESTROYED)) Instance_Destroy(inst, true);
        }
        b.instanceId = -1;
    }
    for (auto& [path, b] : si->audioBindings) {
        if (Audio_EmitterExists(b.emitter)) {
            // The sound is stopped before the emitter it plays on is freed.
            if (b.sound >= 0) Audio_StopSound(b.sound);
            Audio_EmitterFree(b.emitter);
        }
        b.sound = b.emitter = -1;
    }
    for (auto& [track, system] : si->particleSystems)
        if (system >= 0) ParticleSystem_Destroy(system);
    si->particleSystems.clear();
    si->particleKeys.clear();
}

void Sequence_WrapHeadPosition(const CSequence* s, float* head, float* direction, bool* finished,
                               bool* looped) {
    *finished = *looped = false;
    float L = s->length;
    switch (s->loopMode) {
    case 0:
        // An end counts as reached only when moving toward it, so a sequence starting at 0 and
        // going forward is not finished at once. With length 60, a head of 61 is set to 60 and
        // finishes.
        if (*head <= 0) {
            *head = 0;
            if (*direction < 0) *finished = *looped = true;
        } else if (*head >= L) {
            *head = L;
            if (*direction > 0) *finished = *looped = true;
        }
        break;
    case 1:
        // The direction stays as it is: with length 60, 62 becomes 2 and -5 becomes 55.
        if (*head < 0 || *head >= L) {
            *looped = true;
            *head = WrapFloat(*head, L);
        }
        break;
    case 2:
        if (*head < 0 || *head >= L) {
            *looped = true;
            if (L <= 0) { // nothing to bounce between: the head rests at 0
                *head = 0;
                break;
            }
            // Counts the lengths passed to find the direction; odd means on the way back. For
            // length 60, 65 has passed one and has 5 left over, so it becomes 55 going backward.
            // -5 is mirrored to 5, has passed none and goes forward.
            if (*head < 0) *head = -*head;
            double n = std::trunc(static_cast<double>(*head) / L);
            float w = WrapFloat(*head, L);
            if (std::fmod(n, 2.0) != 0) {
                *head = L - w;
                *direction = -1;
            } else {
                *head = w;
                *direction = 1;
            }
        }
        break;
    default:
        break;
    }
}

void SequenceInstance_OverrideObject(CSequenceInstance* si, int32_t objectIndex, int32_t replacement) {
    CSequence* s = si ? SequenceManager::GetSequence(si->sequenceIndex) : nullptr;
    if (!s) return;
    // The sequence goes on the stack as in SequenceInstance_Update; without it the paths would
    // differ and existing bindings would not be recognised.
    g_SequenceEvalStack.push_back(s);
    BindTrackInstances(si, s, objectIndex, replacement, -1);
    g_SequenceEvalStack.pop_back();
}

double Sequence_FrameRate() {
    double rate = g_FrameRateTimer.GetFrameRate();
    // A rate of 0 or less falls back to 60, as the caller divides by it.
    return rate > 0 ? rate : 60.0;
}

// Advances one sequence element by a step and evaluates its tracks. The first run makes the
// bindings; after that come the head, the wrap at the ends, the root placement, the tracks and the
// events. With refreshOnly the head stays and no events are queued, so a changed element is merely
// placed anew.
void SequenceInstance_Update(CLayerSequenceElement* e, bool refreshOnly) {
    if (!e) return;
    CSequenceInstance* si = SequenceManager::GetInstance(e->instance);
    if (!si) return;
    // A changed element is evaluated even if paused or finished. A paused instance that has not
    // started gets one run too, so that its instances exist.
    if (!(e->changeMask != 0 || (!refreshOnly && !si->finished && (!si->paused || !si->started)))) return;
    double rate = Sequence_FrameRate();
    si->loopedThisFrame = false;
    si->elementID = e->id;
    if (!si->started) {
        const int32_t id = si->id;
        if (CSequence* s = SequenceManager::GetSequence(si->sequenceIndex)) {
            const int32_t index = s->index;
            g_SequenceEvalStack.push_back(s);
            BindTrackInstances(si, s, -1, -1, e->layer ? e->layer->id : -1);
            // The instances' Create events may have ended the instance or its sequence.
            if (SequenceManager::GetInstance(id) == si && SequenceManager::GetSequence(index) == s)
                CreateAudioBindings(si, s);
            g_SequenceEvalStack.pop_back();
        }
        // Creating instances runs their events, which can destroy this one; its fields must not be
        // touched after that.
        if (SequenceManager::GetInstance(id) != si) return;
        si->started = true;
    }
    CSequence* s = SequenceManager::GetSequence(si->sequenceIndex);
    if (!s) return;
    // Holds the tracks for the whole step, even if the sequence is given other content or goes
    // away meanwhile.
    std::shared_ptr<CSequenceContent> content = s->content;
    g_SequenceEvalStack.push_back(s);
    si->lastHeadPosition = si->headPosition;
    bool wasFinished = si->finished;
    if (!refreshOnly && !si->paused && !si->finished) {
        float speed = s->playbackSpeed;
        // Type 0 is a speed per second: 30 at a frame rate of 60 moves the head by 0.5. Other
        // types move it by the full speed each step.
        if (s->playbackSpeedType == 0) speed = static_cast<float>(static_cast<double>(speed) / rate);
        si->headPosition = (si->speedScale * si->headDirection) * speed + si->headPosition;
    }
    bool finished = false, looped = false;
    Sequence_WrapHeadPosition(s, &si->headPosition, &si->headDirection, &finished, &looped);
    si->loopedThisFrame = looped;
    Matrix44 root;
    Matrix_Identity(&root);
    CLayer* layer = e->layer;
    float lx = layer ? layer->x : 0, ly = layer ? layer->y : 0;
    if (s->xOrigin != 0 || s->yOrigin != 0 || e->x != 0 || e->y != 0 || e->angle != 0 || e->xscale != 1 ||
        e->yscale != 1 || lx != 0 || ly != 0) {
        // A temporary node lets the element use the same matrix steps as the tracks, with the
        // sequence's origin as the pivot and the layer's offset added to the position.
        TrackEvalNode placement;
        placement.xorigin = s->xOrigin;
        placement.yorigin = s->yOrigin;
        placement.scalex = e->xscale;
        placement.scaley = e->yscale;
        placement.rotation = e->angle;
        placement.posx = lx + e->x;
        placement.posy = ly + e->y;
        BuildLocalMatrix(&root, &placement);
    }
    EvalContext ctx{e, si, 0};
    EvaluateTracks(ctx, s, si->activeTracks, nullptr, root, nullptr, content->tracks, si->headPosition,
                   si->lastHeadPosition, si->headDirection, false);
    // Uses the state from before the move, so the events of the step that reaches the end are
    // still queued.
    if (!refreshOnly && !si->paused && !wasFinished) {
        SequenceInstance_QueueEvents(si, s, e->id, rate);
    }
    if (finished) {
        SetInstancesOwned(si, false);
        for (auto& [path, b] : si->audioBindings) {
            Audio_StopSound(b.sound);
            b.sound = -1;
        }
    }
    // Stored after the evaluation, so during the last step the tracks still see a running
    // instance. The change mask is likewise cleared only now, because instance tracks read it.
    si->finished = finished;
    e->changeMask = 0;
    g_SequenceEvalStack.pop_back();
}

void Node_BuildLocalMatrix(Matrix44* matrix, const TrackEvalNode* node) {
    BuildLocalMatrix(matrix, node);
}

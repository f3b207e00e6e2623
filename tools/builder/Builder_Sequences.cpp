/*
 * Writes the SEQN chunk and the sequence record inside it. A record goes out front to back in one
 * pass: settings, message keyframes, tracks, event functions, then moments, with the count of each
 * list written ahead of it. Tracks recurse into their sub-tracks, and a track's type string
 * decides whether it has keyframes and which fields of a key are written. The fields carry no
 * names, so the order of the writes is itself the format. The record writer takes no build state,
 * so a sprite's own sequence can use it too.
 */
#include "builder/GameData.h"

namespace kiln {
namespace {

// Writes 0 in place of a reference when the text is empty or not present, so the two cases look
// the same in the file.
void Text(DataFileWriter& w, const std::string& text, bool present = true) {
    if (!present || text.empty())
        w.U32(0);
    else
        w.StringRef(text);
}

// Shared by a track's owned curves and a key's embedded curve; only the owned ones get a class
// name ahead of it.
void WriteCurveBody(DataFileWriter& w, const CurveDesc& c) {
    w.U32(0); // a word the runner does not read
    w.U32(static_cast<uint32_t>(c.channels.size()));
    for (const CurveChannelDesc& ch : c.channels) {
        Text(w, ch.name);
        w.S32(ch.type);
        w.S32(ch.iterations);
        w.U32(static_cast<uint32_t>(ch.points.size()));
        for (const CurvePointDesc& p : ch.points)
            for (float f : {p.x, p.value, p.inX, p.inY, p.outX, p.outY})
                w.F32(f);
    }
}

bool IsParameter(const std::string& type) {
    return type == "RealTrack" || type == "ColourTrack" || type == "AudioEffectTrack";
}

bool HasKeys(const std::string& type) {
    return type != "GroupTrack" && type != "ClipMaskTrack" && type != "ClipMask_Mask" &&
           type != "ClipMask_Subject";
}

// The track's type picks the fields, not what the key has filled in: an unlisted type falls to the
// last branch and writes just the index.
void WriteKey(DataFileWriter& w, const std::string& type, const SequenceKeyDesc& k) {
    w.S32(k.channel);
    if (type == "AudioTrack") {
        w.S32(k.index);
        w.S32(k.emitter);
        w.S32(k.mode);
    } else if (type == "TextTrack") {
        Text(w, k.text, k.hasText);
        w.S32(k.wrap);
        w.S32(k.alignment);
        w.S32(k.index);
    } else if (type == "StringTrack") {
        Text(w, k.text, k.hasText);
    } else if (IsParameter(type)) {
        if (type == "ColourTrack")
            w.U32(k.colour);
        else
            w.F32(k.value);
        // The flag and the curve index are written either way; the curve body follows only when
        // the flag is 1.
        w.S32(k.hasEmbedded ? 1 : 0);
        w.S32(k.curve);
        if (k.hasEmbedded) WriteCurveBody(w, k.embedded);
    } else {
        w.S32(k.index);
    }
}

void WriteTrack(DataFileWriter& w, const SequenceTrackDesc& t) {
    // The type "GraphicTrack" is written as "KWGraphicTrack".
    w.StringRef("KW" + t.type);
    Text(w, t.name);
    w.S32(t.parameter);
    w.S32(t.traits);
    w.S32(t.isDefault ? 1 : 0);
    // All three counts come before the first list, so adding a list here means changing this
    // header as well.
    w.U32(static_cast<uint32_t>(t.tags.size()));
    w.U32(static_cast<uint32_t>(t.ownedCurves.size()));
    w.U32(static_cast<uint32_t>(t.tracks.size()));
    for (const SequenceTagDesc& tag : t.tags) {
        w.U32(tag.kind);
        if (tag.kind == 0) w.S32(tag.link);
    }
    for (const CurveDesc& c : t.ownedCurves) {
        w.StringRef("KWAnimCurve");
        WriteCurveBody(w, c);
    }
    // Sub-tracks are complete records nested ahead of this track's own keyframes.
    for (const SequenceTrackDesc& sub : t.tracks)
        WriteTrack(w, sub);
    // These types end here without even a keyframe count, and keyframes set on them are not
    // written.
    if (!HasKeys(t.type)) return;
    w.Align(4);
    if (IsParameter(t.type)) w.S32(t.interpolation);
    w.U32(static_cast<uint32_t>(t.keyframes.size()));
    for (const SequenceKeyframeDesc& k : t.keyframes) {
        w.F32(k.frame);
        w.F32(k.length);
        w.S32(k.stretch ? 1 : 0);
        w.S32(k.disabled ? 1 : 0);
        w.U32(static_cast<uint32_t>(k.keys.size()));
        for (const SequenceKeyDesc& key : k.keys)
            WriteKey(w, t.type, key);
    }
}

void WriteEventKeyframes(DataFileWriter& w, const std::vector<SequenceKeyframeDesc>& keyframes,
                         bool moments) {
    w.U32(static_cast<uint32_t>(keyframes.size()));
    for (const SequenceKeyframeDesc& k : keyframes) {
        w.F32(k.frame);
        w.F32(k.length);
        w.S32(k.stretch ? 1 : 0);
        w.S32(k.disabled ? 1 : 0);
        w.U32(static_cast<uint32_t>(k.keys.size()));
        for (const SequenceKeyDesc& key : k.keys) {
            w.S32(key.channel);
            if (moments) {
                // A moment without a function name is the single word 0, while an empty message
                // below still takes its place as a 0 so that the message count holds.
                w.U32(key.text.empty() ? 0 : 1);
                if (!key.text.empty()) w.StringRef(key.text);
            } else {
                w.U32(static_cast<uint32_t>(key.messages.size()));
                for (const std::string& m : key.messages)
                    Text(w, m);
            }
        }
    }
}

} // namespace

void WriteSEQN(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.sequences.empty()) return;
    w.Chunk("SEQN", [&](DataFileWriter& w) {
        w.U32(1); // a word the runner does not read
        w.ResourceList(
            g.sequences.size(), [&](size_t i) { return g.sequences[i].present; },
            [&](DataFileWriter& w, size_t i) { WriteSequenceRecord(w, g.sequences[i]); });
    });
}

void WriteSequenceRecord(DataFileWriter& w, const SequenceDesc& s) {
    Text(w, s.name);
    w.S32(s.loopMode);
    w.F32(s.playbackSpeed);
    w.S32(s.playbackSpeedType);
    w.F32(s.length);
    w.S32(s.xorigin);
    w.S32(s.yorigin);
    w.F32(s.volume);
    WriteEventKeyframes(w, s.messages, false);
    w.U32(static_cast<uint32_t>(s.tracks.size()));
    for (const SequenceTrackDesc& t : s.tracks)
        WriteTrack(w, t);
    w.U32(static_cast<uint32_t>(s.eventFunctions.size()));
    for (const auto& [event, name] : s.eventFunctions) {
        w.S32(event);
        Text(w, name);
    }
    WriteEventKeyframes(w, s.moments, true);
}

} // namespace kiln

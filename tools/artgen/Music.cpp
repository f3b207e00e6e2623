#include "artgen/Music.h"
#include "artgen/Noise.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace artgen {
namespace {
constexpr double kPi = 3.14159265358979323846;

enum class Body { Pitched, Kick, Snare, Hat };

// An instrument: its partials (ratio to the pitch, level, and how much faster than the note a
// partial dies, so a bell's overtones fade first) under an envelope of attack, decay toward the
// sustain level while held, and a release after it is let go. Drums are noise and falling sines.
struct Instrument {
    std::vector<double> ratios, levels;
    double attack, decay, sustain, release;
    double overtoneDecay = 0, tremolo = 0;
    Body body = Body::Pitched;
};

// The ensemble. Bass and pad hold the harmony, the pluck and bell carry arpeggios and tunes, the
// lead sings, the brass is a fanfare's, the rumble is earth moving under a digging worm.
const Instrument kBass{{1, 2, 3}, {1, 0.45, 0.15}, 0.01, 0.35, 0.55, 0.08};
const Instrument kPad{{1, 2, 3, 4}, {1, 0.3, 0.12, 0.06}, 0.35, 1.5, 0.7, 0.45, 0, 0.05};
const Instrument kPluck{{1, 2, 3, 5}, {1, 0.5, 0.25, 0.1}, 0.004, 0.22, 0, 0.08, 2.5};
const Instrument kBell{{1, 2.76, 5.4, 8.9}, {1, 0.45, 0.25, 0.1}, 0.003, 0.6, 0, 0.2, 3.0};
const Instrument kLead{{1, 2, 3}, {1, 0.2, 0.08}, 0.04, 0.4, 0.75, 0.12, 0, 0.03};
const Instrument kBrass{{1, 2, 3, 4, 5}, {1, 0.7, 0.5, 0.3, 0.18}, 0.05, 0.5, 0.7, 0.15};
const Instrument kRumble{{1, 1.5, 2}, {1, 0.35, 0.25}, 0.08, 0.8, 0.6, 0.25, 0, 0.35};
const Instrument kKick{{1}, {1}, 0.002, 0.18, 0, 0.05, 0, 0, Body::Kick};
const Instrument kSnare{{1}, {1}, 0.001, 0.12, 0, 0.04, 0, 0, Body::Snare};
const Instrument kHat{{1}, {1}, 0.001, 0.035, 0, 0.02, 0, 0, Body::Hat};

struct Note {
    double beat, beats;
    int pitch; // MIDI note number
    const Instrument* instrument;
    double level;
};

// A score at a tempo whose beat is a whole number of samples. A looping score wraps every note that
// rings past its end round to its start, so the sound is one period of the music played for ever
// and its end runs into its start. A one-shot score ends with a tail for the last notes to die in.
class Score {
  public:
    Score(int bpm, double beats, bool loops, double tailSeconds = 0)
        : beatFrames_(kMusicRate * 60 / bpm), loops_(loops),
          frames_(static_cast<size_t>(beats * beatFrames_ + tailSeconds * kMusicRate)) {}

    void Add(double beat, double beats, int pitch, const Instrument& in, double level = 1) {
        if (pitch > 0) notes_.push_back({beat, beats, pitch, &in, level});
    }
    // A line of (pitch, beats) pairs from a beat on; a pitch of 0 is a rest.
    double Line(double beat, const std::vector<std::pair<int, double>>& line, const Instrument& in,
                double level = 1) {
        for (const auto& [pitch, beats] : line) {
            Add(beat, beats, pitch, in, level);
            beat += beats;
        }
        return beat;
    }
    void Chord(double beat, double beats, const std::vector<int>& pitches, const Instrument& in,
               double level = 1) {
        for (int p : pitches)
            Add(beat, beats, p, in, level);
    }

    // The mix scaled to a peak; a one-shot's last 30 ms fade out so it ends in silence.
    std::vector<double> Render(double peak) const {
        std::vector<double> out(frames_, 0.0);
        uint32_t seed = 1;
        for (const Note& n : notes_)
            Play(n, ++seed, out);
        if (!loops_) {
            const size_t fade = std::min(out.size(), static_cast<size_t>(0.03 * kMusicRate));
            for (size_t i = 0; i < fade; ++i)
                out[out.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(fade);
        }
        double top = 0;
        for (double v : out)
            top = std::max(top, std::fabs(v));
        if (top > 0)
            for (double& v : out)
                v *= peak / top;
        return out;
    }

  private:
    void Play(const Note& n, uint32_t seed, std::vector<double>& out) const {
        const Instrument& in = *n.instrument;
        const double held = n.beats * beatFrames_ / kMusicRate;
        const size_t start = static_cast<size_t>(std::lround(n.beat * beatFrames_));
        const size_t length = static_cast<size_t>((held + in.release) * kMusicRate);
        const double f = 440 * std::pow(2.0, (n.pitch - 69) / 12.0);
        double low = 0, last = 0, sweep = 0;
        // each partial's level, falling by a constant factor a sample (so no exponential per sample)
        std::vector<double> level(in.levels), fall(in.ratios.size());
        for (size_t k = 0; k < fall.size(); ++k)
            fall[k] = std::exp(-in.overtoneDecay * (in.ratios[k] - 1) / kMusicRate);
        for (size_t t = 0; t < length; ++t) {
            size_t at = start + t;
            if (loops_)
                at %= frames_;
            else if (at >= frames_)
                break;
            const double s = static_cast<double>(t) / kMusicRate;
            double e = s < in.attack ? s / in.attack
                                     : in.sustain + (1 - in.sustain) * std::exp(-(s - in.attack) / in.decay);
            if (s > held) e *= std::max(0.0, 1 - (s - held) / in.release);
            double v = 0;
            switch (in.body) {
            case Body::Pitched: {
                for (size_t k = 0; k < in.ratios.size() && k < level.size(); ++k) {
                    v += level[k] * std::sin(2 * kPi * f * in.ratios[k] * s);
                    level[k] *= fall[k];
                }
                v *= 1 - in.tremolo * (0.5 + 0.5 * std::sin(2 * kPi * 5 * s));
                break;
            }
            case Body::Kick: // a thump that falls from 150 Hz to 45 Hz
                sweep += 2 * kPi * (45 + 105 * std::exp(-s * 30)) / kMusicRate;
                v = std::sin(sweep);
                break;
            case Body::Snare: // a rattle of noise over a short 190 Hz body
                low += 0.6 * (Noise(seed, t) - low);
                v = 0.7 * low + 0.4 * std::sin(2 * kPi * 190 * s) * std::exp(-s * 30);
                break;
            case Body::Hat: { // bright noise: the difference of successive noise samples
                const double noise = Noise(seed, t);
                v = 0.5 * (noise - last);
                last = noise;
                break;
            }
            }
            out[at] += n.level * e * v;
        }
    }

    int beatFrames_;
    bool loops_;
    size_t frames_;
    std::vector<Note> notes_;
};

// A triad or seventh from its root and the semitones above it.
struct Harmony {
    int root;
    std::vector<int> above;
    std::vector<int> Notes() const {
        std::vector<int> notes{root};
        for (int a : above)
            notes.push_back(root + a);
        return notes;
    }
};
const std::vector<int> kMajor{4, 7}, kMinor{3, 7}, kMinor7{3, 7, 10}, kMajor7{4, 7, 11};

// The layered tracks: eight bars of four beats at 120 beats a minute (16 s), every part of a track on
// one progression, and every part of the same length so the manager keeps them aligned. Part 0 is
// always heard (bass and pad), part 1 above ground (a bright arpeggio), part 2 while digging (earth
// rumbling and muffled drums), part 3 at high intensity (a tune). The tunes of all three tracks keep
// to the notes C D E G A, so the tracks' third parts also sound together as one (the manager's sixth
// track layers them).
constexpr int kLayerBpm = 120, kLayerBeats = 32;

struct Layered {
    Harmony bars[8];
    std::vector<std::pair<int, double>> tune;
    const Instrument* tuneVoice;
};

std::vector<double> LayeredPart(const Layered& t, int part) {
    Score s(kLayerBpm, kLayerBeats, true);
    for (int bar = 0; bar < 8; ++bar) {
        const Harmony& h = t.bars[bar];
        const double b = bar * 4;
        const std::vector<int> chord = h.Notes();
        switch (part) {
        case 0:
            s.Add(b, 1.5, h.root - 12, kBass);
            s.Add(b + 2, 1.5, h.root - 5, kBass, 0.8);
            s.Chord(b, 3.8, chord, kPad, 0.35);
            break;
        case 1: { // up and down the chord in eighths, an octave up
            const int steps[8] = {0, 1, 2, 3, 2, 1, 2, 1};
            for (int k = 0; k < 8; ++k) {
                const size_t i = static_cast<size_t>(steps[k]);
                const int p = i < chord.size() ? chord[i] + 12 : chord[0] + 24;
                s.Add(b + k * 0.5, 0.45, p, kPluck, k % 2 ? 0.7 : 1);
            }
            break;
        }
        case 2:
            s.Add(b, 4, h.root - 24, kRumble);
            s.Add(b, 4, h.root - 17, kRumble, 0.5);
            for (double k : {0.0, 1.5, 2.5})
                s.Add(b + k, 0.4, 36, kKick, k == 0 ? 1 : 0.6);
            for (int k = 0; k < 4; ++k)
                s.Add(b + k + 0.5, 0.2, 90, kHat, 0.25);
            break;
        default:
            break;
        }
    }
    if (part == 3) s.Line(0, t.tune, *t.tuneVoice);
    const double peak[4] = {0.32, 0.22, 0.3, 0.2};
    return s.Render(peak[part & 3]);
}

const Layered kLayered[3] = {
    // 0, the meadow: bright C major, a tune in quarters.
    {{{60, kMajor},
      {55, kMajor},
      {57, kMinor},
      {53, kMajor},
      {60, kMajor},
      {55, kMajor},
      {53, kMajor},
      {60, kMajor}},
     {{76, 1}, {79, 1}, {81, 1}, {79, 1}, {74, 2}, {79, 2}, {76, 1}, {72, 1},
      {69, 2}, {72, 1}, {69, 1}, {67, 2}, {76, 1}, {79, 1}, {81, 1}, {84, 1},
      {86, 2}, {79, 2}, {81, 1}, {79, 1}, {74, 1}, {76, 1}, {72, 4}},
     &kLead},
    // 1, the lake: flowing A minor, a slow counter-tune.
    {{{57, kMinor7},
      {53, kMajor7},
      {60, kMajor},
      {55, kMajor},
      {62, kMinor7},
      {53, kMajor},
      {52, kMinor},
      {57, kMinor}},
     {{72, 2},
      {76, 2},
      {72, 4},
      {67, 2},
      {64, 2},
      {62, 4},
      {69, 2},
      {72, 2},
      {69, 4},
      {67, 2},
      {64, 2},
      {69, 4}},
     &kLead},
    // 2, the orchard: warm and bouncing, bells sparkling in eighths.
    {{{53, kMajor},
      {55, kMajor},
      {52, kMinor},
      {57, kMinor},
      {53, kMajor},
      {55, kMajor},
      {60, kMajor},
      {60, kMajor}},
     {{81, .5}, {0, .5},  {84, .5}, {81, .5}, {0, .5},  {79, .5}, {81, .5}, {0, .5},  {79, .5},
      {0, .5},  {86, .5}, {79, .5}, {0, .5},  {74, .5}, {79, .5}, {0, .5},  {76, .5}, {0, .5},
      {79, .5}, {76, .5}, {0, .5},  {74, .5}, {76, .5}, {0, .5},  {81, .5}, {0, .5},  {84, .5},
      {81, .5}, {0, .5},  {76, .5}, {81, .5}, {0, .5},  {81, .5}, {0, .5},  {84, .5}, {81, .5},
      {0, .5},  {79, .5}, {81, .5}, {0, .5},  {79, .5}, {0, .5},  {86, .5}, {79, .5}, {0, .5},
      {74, .5}, {79, .5}, {0, .5},  {84, .5}, {0, .5},  {88, .5}, {84, .5}, {0, .5},  {79, .5},
      {84, .5}, {0, .5},  {84, .5}, {0, .5},  {79, .5}, {76, .5}, {0, .5},  {72, 1.5}},
     &kBell},
};

// The single-part loops. The far planets' loop: D dorian at 100 beats a minute, pad and soft bass
// under a bell tune that floats over the beat.
std::vector<double> FloatingLoop() {
    Score s(100, 32, true);
    const Harmony bars[8] = {{62, kMinor7}, {55, kMajor}, {62, kMinor7}, {60, kMajor7},
                             {53, kMajor},  {55, kMajor}, {57, kMinor7}, {62, kMinor}};
    for (int bar = 0; bar < 8; ++bar) {
        const Harmony& h = bars[bar];
        s.Chord(bar * 4, 3.6, h.Notes(), kPad, 0.3);
        s.Add(bar * 4, 2.5, h.root - 12, kBass, 0.7);
        s.Add(bar * 4 + 3, 0.8, h.root - 5, kBass, 0.5);
        for (int k = 0; k < 4; ++k)
            s.Add(bar * 4 + k + 0.5, 0.2, 90, kHat, 0.12);
    }
    s.Line(0, {{74, 1.5}, {72, .5}, {69, 2}, {71, 1}, {74, 1},   {79, 2},  {77, 1.5}, {76, .5},
               {74, 2},   {72, 1},  {76, 1}, {79, 2}, {81, 1.5}, {79, .5}, {77, 2},   {79, 1},
               {74, 1},   {71, 2},  {72, 1}, {76, 1}, {81, 2},   {74, 4}},
           kBell, 0.8);
    return s.Render(0.4);
}

// The far west's loop, where the world ends: a slow E minor at 84 beats a minute, a lead over a
// plucked arpeggio that closes every turn with a cadence home.
std::vector<double> ClosingLoop() {
    Score s(84, 32, true);
    const Harmony bars[8] = {{52, kMinor}, {48, kMajor}, {55, kMajor}, {50, kMajor},
                             {52, kMinor}, {57, kMinor}, {59, kMajor}, {52, kMinor}};
    for (int bar = 0; bar < 8; ++bar) {
        const Harmony& h = bars[bar];
        s.Add(bar * 4, 3.8, h.root - 12, kBass, 0.6);
        const std::vector<int> chord = h.Notes();
        for (int k = 0; k < 4; ++k)
            s.Add(bar * 4 + k, 0.9, chord[static_cast<size_t>(k) % chord.size()] + (k == 3 ? 12 : 0), kPluck,
                  0.5);
        s.Chord(bar * 4, 3.8, chord, kPad, 0.2);
    }
    s.Line(0,
           {{71, 3},
            {67, 1},
            {72, 2},
            {71, 1},
            {69, 1},
            {67, 3},
            {74, 1},
            {74, 2},
            {69, 2},
            {71, 2},
            {76, 2},
            {72, 2},
            {69, 2},
            {71, 2},
            {75, 2},
            {76, 4}},
           kLead, 0.9);
    return s.Render(0.4);
}

// The cannon's music, started as a worm climbs in: a snare roll and a climbing bass that build over
// the six seconds of the countdown (twelve beats at 120), the fanfare at the launch, a last chord.
std::vector<double> CannonPhrase() {
    Score s(120, 18, false, 1.2);
    for (int k = 0; k < 48; ++k)
        s.Add(k * 0.25, 0.2, 60, kSnare, 0.15 + 0.6 * k / 48.0);
    const int climb[6] = {43, 45, 47, 48, 50, 52};
    for (int k = 0; k < 6; ++k)
        s.Add(k * 2, 1.8, climb[k], kBass, 0.5 + 0.08 * k);
    s.Chord(12, 1.5, {60, 64, 67, 72}, kBrass, 0.6);
    s.Add(12, 0.5, 36, kKick);
    s.Add(12, 0.5, 36, kSnare, 0.9);
    s.Line(13.5, {{72, .5}, {74, .5}, {76, .5}, {79, 1}}, kBrass, 0.55);
    s.Chord(16, 2, {48, 60, 64, 67, 72, 76}, kBrass, 0.45);
    s.Add(16, 0.5, 36, kKick);
    return s.Render(0.5);
}

// A trigger's default phrase: a bright jingle of discovery in G major at 140, ending on its chord.
std::vector<double> DiscoveryPhrase() {
    Score s(140, 12, false, 1.0);
    s.Line(0, {{67, .5}, {71, .5}, {74, .5}, {79, .5}}, kPluck);
    s.Line(2, {{74, .5}, {76, .5}, {79, 1}, {81, .5}, {83, .5}, {86, 1}}, kBell, 0.9);
    s.Chord(0, 4, {55, 59, 62}, kPad, 0.3);
    s.Chord(4, 4, {60, 64, 67}, kPad, 0.3);
    s.Add(0, 3.5, 43, kBass, 0.6);
    s.Add(4, 1.5, 48, kBass, 0.6);
    s.Add(6, 1.5, 50, kBass, 0.6);
    s.Line(6, {{81, .5}, {83, .5}, {79, 1}}, kBell, 0.9);
    s.Chord(8, 3.5, {55, 59, 62, 67, 71}, kPad, 0.35);
    s.Add(8, 3.5, 43, kBass, 0.7);
    s.Add(8, 3.5, 79, kBell, 0.8);
    return s.Render(0.45);
}

// The sun's phrase: brass swelling in D minor at 90, a rising bell call over B flat and A, and a
// turn to D major held to its end.
std::vector<double> SolarPhrase() {
    Score s(90, 14, false, 1.5);
    s.Chord(0, 3.8, {50, 57, 62, 65}, kBrass, 0.45);
    s.Chord(4, 1.9, {46, 58, 62, 65}, kBrass, 0.45);
    s.Chord(6, 1.9, {45, 57, 61, 64}, kBrass, 0.5);
    s.Line(0.5, {{74, .5}, {77, .5}, {81, 1.5}, {0, 1}, {82, .5}, {81, .5}, {79, .5}, {77, .5}}, kBell, 0.8);
    s.Line(6, {{76, .5}, {79, .5}, {81, .5}, {85, .5}}, kBell, 0.85);
    for (double k : {0.0, 4.0, 6.0, 7.0, 7.5})
        s.Add(k, 0.5, 36, kKick, 0.8);
    s.Chord(8, 5.5, {38, 50, 57, 62, 66, 69}, kBrass, 0.45);
    s.Add(8, 5.5, 86, kBell, 0.7);
    return s.Render(0.5);
}

} // namespace

std::vector<double> MusicFor(const std::string& name) {
    int track = -1, part = -1;
    if (sscanf(name.c_str(), "sndTrack%dPart%d", &track, &part) == 2 && track >= 0 && track < 3 &&
        part >= 0 && part < 4)
        return LayeredPart(kLayered[track], part);
    if (name == "sndTrackLoop") return FloatingLoop();
    if (name == "sndTrackEnd") return ClosingLoop();
    if (name == "sndCannonMusic") return CannonPhrase();
    if (name == "sndOverrideTrack") return DiscoveryPhrase();
    if (name == "sndTriggerTrack") return SolarPhrase();
    return {};
}

} // namespace artgen

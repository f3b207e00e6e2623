// The sound chunks: SOND (the sound assets), AUDO (the file images of audio group 0) and AGRP (the
// audio groups), and the group files that hold the other groups' file images.
#include "audiolib/ZPAL_WaveParse.h"
#include "builder/Builder_Bytes.h"
#include "builder/GameData.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tremor/ivorbisfile.h>

namespace kiln {

namespace {

constexpr uint32_t kNoData = 0xFFFFFFFFu;

bool HasData(const SoundDesc& s) {
    return !s.empty && !s.data.empty() && s.loadKind != 100;
}

// Each sound's index among its group's file images, in list order (kNoData without one).
std::vector<uint32_t> DataIndices(const GameDescription& g) {
    std::vector<uint32_t> indices(g.sounds.size(), kNoData);
    std::vector<uint32_t> next;
    for (size_t i = 0; i < g.sounds.size(); ++i) {
        const SoundDesc& s = g.sounds[i];
        if (!HasData(s)) continue;
        if (next.size() <= s.group) next.resize(s.group + 1u, 0);
        indices[i] = next[s.group]++;
    }
    return indices;
}

// The sounds of a group with their file images, by data index.
std::vector<const SoundDesc*> GroupImages(const GameDescription& g, uint32_t group) {
    std::vector<const SoundDesc*> images;
    for (const SoundDesc& s : g.sounds)
        if (HasData(s) && s.group == group) images.push_back(&s);
    return images;
}

} // namespace

std::vector<std::string> AudioGroupNames(const GameDescription& g) {
    if (!g.audioGroups.empty() || g.sounds.empty()) return g.audioGroups;
    return {"audiogroup_default"};
}

void WriteSOND(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.sounds.empty()) return;
    const std::vector<uint32_t> indices = DataIndices(g);
    w.Chunk("SOND", [&](DataFileWriter& w) {
        w.ResourceList(
            g.sounds.size(), [&](size_t i) { return !g.sounds[i].empty; },
            [&](DataFileWriter& w, size_t i) {
                const SoundDesc& s = g.sounds[i];
                w.StringRef(s.name);   // 0 name
                w.S32(s.loadKind);     // 1 load kind
                w.U32(0);              // 2
                if (s.loadKind == 100) // 3 file name of a streamed sound
                    w.StringRef(s.file);
                else
                    w.U32(0);
                w.U32(0);          // 4
                w.F32(s.gain);     // 5 gain
                w.U32(0);          // 6
                w.U32(s.group);    // 7 audio group
                w.U32(indices[i]); // 8 data index within the group
            });
    });
}

void WriteAUDO(DataFileWriter& w, const GameDescription& g, BuildState&) {
    const std::vector<const SoundDesc*> images = GroupImages(g, 0);
    if (images.empty()) return;
    w.Chunk("AUDO", [&](DataFileWriter& w) {
        w.ResourceList(
            images.size(), [](size_t) { return true; },
            [&](DataFileWriter& w, size_t i) {
                w.U32(static_cast<uint32_t>(images[i]->data.size()));
                w.Bytes(images[i]->data.data(), images[i]->data.size());
            });
    });
}

void WriteAGRP(DataFileWriter& w, const GameDescription& g, BuildState&) {
    const std::vector<std::string> names = AudioGroupNames(g);
    if (names.empty()) return;
    w.Chunk("AGRP", [&](DataFileWriter& w) {
        w.ResourceList(
            names.size(), [](size_t) { return true; },
            [&](DataFileWriter& w, size_t i) { w.StringRef(names[i]); });
    });
}

std::vector<uint8_t> BuildAudioGroupFile(const GameDescription& g, uint32_t group) {
    // A group of streamed sounds alone still gets its file, without images: the runner plays a
    // group's sounds only once the group is loaded, and it loads a group from its file.
    std::vector<const SoundDesc*> images;
    bool hasSounds = false;
    for (const SoundDesc& s : g.sounds) {
        if (s.empty || s.group != group) continue;
        hasSounds = true;
        if (HasData(s)) images.push_back(&s);
    }
    if (group == 0 || !hasSounds) return {};
    // "FORM", the file length less 8, then one AUDO chunk: a count, offsets from the start of the
    // file, and the entries (a length and the image, each starting on 4 bytes).
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'U', 'D', 'O', 0, 0, 0, 0};
    Put32(out, static_cast<uint32_t>(images.size()));
    const size_t table = out.size();
    out.resize(out.size() + 4 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        while (out.size() % 4)
            out.push_back(0);
        Patch32(out, table + 4 * i, static_cast<uint32_t>(out.size()));
        Put32(out, static_cast<uint32_t>(images[i]->data.size()));
        out.insert(out.end(), images[i]->data.begin(), images[i]->data.end());
    }
    Patch32(out, 4, static_cast<uint32_t>(out.size() - 8));
    Patch32(out, 12, static_cast<uint32_t>(out.size() - 16));
    return out;
}

namespace {

// The Ogg reader's view of a file image in memory.
struct OggImage {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};
size_t OggRead(void* out, size_t size, size_t count, void* user) {
    OggImage* o = static_cast<OggImage*>(user);
    const size_t left = o->bytes->size() - o->at;
    const size_t n = size == 0 ? 0 : std::min(count, left / size);
    if (n) memcpy(out, o->bytes->data() + o->at, n * size);
    o->at += n * size;
    return n;
}
int OggSeek(void* user, ogg_int64_t offset, int whence) {
    OggImage* o = static_cast<OggImage*>(user);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(o->at)
                         : whence == SEEK_END ? static_cast<int64_t>(o->bytes->size())
                                              : -1;
    if (base < 0 || offset < -base || offset > static_cast<int64_t>(o->bytes->size()) - base) return -1;
    o->at = static_cast<size_t>(base + offset);
    return 0;
}
long OggTell(void* user) {
    return static_cast<long>(static_cast<OggImage*>(user)->at);
}

} // namespace

bool CheckSoundFile(const std::vector<uint8_t>& bytes, bool ogg, std::string& why) {
    if (!ogg) {
        ZPALWaveInfo info;
        if (!ZPAL_ParseWave(bytes.data(), bytes.size(), &info)) {
            why = "not a PCM WAV file whole (RIFF/WAVE with a \"fmt \" chunk and then a \"data\" chunk that "
                  "the file holds)";
            return false;
        }
        if (!ZPAL_WaveShapeSupported(info.channels, info.bits) || info.frequency <= 0) {
            why = std::to_string(info.channels) + " channels of " + std::to_string(info.bits) + " bits at " +
                  std::to_string(info.frequency) + " Hz: sounds are mono or stereo, 8 or 16 bits";
            return false;
        }
        if (info.size < static_cast<uint32_t>(info.channels * info.bits / 8)) {
            why = "the WAV file holds no samples";
            return false;
        }
        return true;
    }
    OggImage image{&bytes};
    OggVorbis_File file;
    const ov_callbacks callbacks = {OggRead, OggSeek, nullptr, OggTell};
    const int opened = ov_open_callbacks(&image, &file, nullptr, 0, callbacks);
    if (opened != 0) {
        why = "not an Ogg Vorbis file the runner reads (error " + std::to_string(opened) + ")";
        return false;
    }
    const vorbis_info* info = ov_info(&file, -1);
    const int channels = info ? info->channels : 0; // the record goes with the file
    const ogg_int64_t samples = ov_pcm_total(&file, -1);
    ov_clear(&file);
    if (channels < 1 || samples <= 0) {
        why = "the Ogg Vorbis file is damaged or holds no samples";
        return false;
    }
    return true;
}

} // namespace kiln

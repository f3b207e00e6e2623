// Speaker layouts: which speakers a device format pans across, at which angles, and the panning
// table of 512 directions that the mixer reads.
#include "audiolib/ZPAL_Device.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr float kSpeakerPi = 3.1415927f;

// One row covers an inclusive range of formats. speakers and degrees pair up by index, and
// channels exceeds panned by one where there is a low-frequency speaker: 6 and 5 for 5.1.
struct Layout {
    uint32_t firstFormat, lastFormat;
    int32_t panned;      // speakers that take part in panning
    int32_t channels;    // the device's channel count
    int32_t speakers[8]; // panned speakers, then the low-frequency one
    int32_t degrees[7];  // angles of the panned speakers
};

// Degrees ascend within each row because ZPAL_BuildPanningTable pans between neighbours in the
// array.
constexpr Layout kLayouts[] = {
    {AL_FORMAT_MONO8, AL_FORMAT_MONO16, 1, 1, {kSpeakerFrontCenter}, {0}},
    {AL_FORMAT_MONO_FLOAT32, AL_FORMAT_MONO_FLOAT32, 1, 1, {kSpeakerFrontCenter}, {0}},
    {AL_FORMAT_STEREO8, AL_FORMAT_STEREO16, 2, 2, {kSpeakerFrontLeft, kSpeakerFrontRight}, {-90, 90}},
    {AL_FORMAT_STEREO_FLOAT32,
     AL_FORMAT_STEREO_FLOAT32,
     2,
     2,
     {kSpeakerFrontLeft, kSpeakerFrontRight},
     {-90, 90}},
    {AL_FORMAT_QUAD8,
     AL_FORMAT_QUAD32,
     4,
     4,
     {kSpeakerBackLeft, kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackRight},
     {-135, -45, 45, 135}},
    {AL_FORMAT_51CHN8,
     AL_FORMAT_51CHN32,
     5,
     6,
     {kSpeakerBackLeft, kSpeakerFrontLeft, kSpeakerFrontCenter, kSpeakerFrontRight, kSpeakerBackRight,
      kSpeakerLowFrequency},
     {-110, -30, 0, 30, 110}},
    {AL_FORMAT_61CHN8,
     AL_FORMAT_61CHN32,
     6,
     7,
     {kSpeakerSideLeft, kSpeakerFrontLeft, kSpeakerFrontCenter, kSpeakerFrontRight, kSpeakerSideRight,
      kSpeakerBackCenter, kSpeakerLowFrequency},
     {-90, -30, 0, 30, 90, 180}},
    {AL_FORMAT_71CHN8,
     AL_FORMAT_71CHN32,
     7,
     8,
     {kSpeakerBackLeft, kSpeakerSideLeft, kSpeakerFrontLeft, kSpeakerFrontCenter, kSpeakerFrontRight,
      kSpeakerSideRight, kSpeakerBackRight, kSpeakerLowFrequency},
     {-150, -90, -30, 0, 30, 90, 150}},
};

// The low-frequency speaker has no entry, so configuration text cannot give it an angle.
struct SpeakerName {
    const char* longName;
    const char* shortName;
    int32_t speaker;
};
constexpr SpeakerName kSpeakerNames[] = {
    {"front-left", "fl", kSpeakerFrontLeft},     {"front-right", "fr", kSpeakerFrontRight},
    {"front-center", "fc", kSpeakerFrontCenter}, {"back-left", "bl", kSpeakerBackLeft},
    {"back-right", "br", kSpeakerBackRight},     {"back-center", "bc", kSpeakerBackCenter},
    {"side-left", "sl", kSpeakerSideLeft},       {"side-right", "sr", kSpeakerSideRight},
};

// The match is exact and case-sensitive: "fl" is found, "FL" gives -1.
int32_t SpeakerByName(const std::string& name) {
    for (const SpeakerName& n : kSpeakerNames)
        if (name == n.longName || name == n.shortName) return n.speaker;
    return -1;
}

// The direction of a panning row, in radians: 0 ahead, pi/2 right, +-pi behind, -pi/2 left.
float RowAngle(int32_t row) {
    // Each quarter turn takes 128 rows, with the row's place in it used as a tangent: row 64 is
    // atan(64/64), 45 degrees. Row 128 falls in the next branch, which avoids dividing by zero.
    // Angles climb to just under pi at row 255, then jump to -pi at row 256.
    const float q = 128.0f;
    const float r = static_cast<float>(row);
    if (row < 128) return std::atan(r / (q - r));
    if (row < 256) return kSpeakerPi / 2 + std::atan((r - q) / (2 * q - r));
    if (row < 384) return std::atan((r - 2 * q) / (3 * q - r)) - kSpeakerPi;
    return std::atan((r - 3 * q) / (4 * q - r)) - kSpeakerPi / 2;
}

} // namespace

// Changes angles and speakers in place, as pairs, from text such as "fl=-45, fr=45". Missing or
// empty text returns before the sort, so the caller's order then stands.
void ZPAL_ParseSpeakerAngleText(const char* key, const char* text, float* angles, int32_t* speakers,
                                int32_t count) {
    if (!text || !*text) return;
    // Reads at most 255 characters; anything after them is ignored.
    const std::string all(text, strnlen(text, 255));
    size_t at = 0;
    while (at < all.size()) {
        while (at < all.size() && (all[at] == ' ' || all[at] == ',')) // spaces and extra commas
            ++at;
        if (at >= all.size()) break;
        size_t end = all.find(',', at);
        if (end == std::string::npos) end = all.size();
        const std::string entry = all.substr(at, end - at);
        // Stays on the comma, which the skipping loop steps over on the next pass.
        at = end;
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        std::string name = entry.substr(0, equals);
        // With this, "fl = -30" works: leading spaces were skipped above, and strtol skips those
        // before the number.
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        const int32_t speaker = SpeakerByName(name);
        if (speaker < 0) {
            ZPAL_Printf("Unknown speaker for %s: \"%s\"\n", key ? key : "", name.c_str());
            continue;
        }
        // Reading stops at the first character that is not part of a whole number, so "-30.5"
        // gives -30.
        const long angle = strtol(entry.c_str() + equals + 1, nullptr, 10);
        for (int32_t i = 0; i < count; ++i) {
            // A known speaker that this layout lacks matches nothing and is passed over without a
            // message.
            if (speakers[i] != speaker) continue;
            if (angle < -180 || angle > 180)
                ZPAL_Printf("Invalid angle for speaker \"%s\": %ld\n", name.c_str(), angle);
            else
                angles[i] = static_cast<float>(angle) * kSpeakerPi / 180.0f;
            break;
        }
    }
    // Ascending angles; the first of equal angles stays first.
    for (int32_t i = 0; i < count; ++i) {
        int32_t least = i;
        for (int32_t j = i + 1; j < count; ++j)
            if (angles[j] < angles[least]) least = j;
        if (least != i) {
            // Angle and speaker move together; swapping only one would give a speaker its
            // neighbour's direction.
            std::swap(angles[i], angles[least]);
            std::swap(speakers[i], speakers[least]);
        }
    }
}

void ZPAL_ParseSpeakerAngles(const char* key, float* angles, int32_t* speakers, int32_t count) {
    ZPAL_ParseSpeakerAngleText(key, ZPAL_GetConfigString(nullptr, key, ""), angles, speakers, count);
}

// Expects the angles in ascending radians, with speakers in the same order. Gains are stored by
// speaker number, not by position in these arrays.
void ZPAL_BuildPanningTable(ALCdevice_struct* d, const float* a, const int32_t* speakers, int32_t panned) {
    // A row below sets at most two speakers, so the others must already be 0.
    memset(d->panning, 0, sizeof(d->panning));
    if (panned <= 0) return;
    for (int32_t row = 0; row < ALCdevice_struct::kPanningRows; ++row) {
        float* gains = d->panning[row];
        // A single speaker has no neighbour to pan with and gets full gain from every direction.
        if (panned == 1) {
            gains[speakers[0]] = 1.0f;
            continue;
        }
        const float theta = RowAngle(row);
        bool placed = false;
        for (int32_t s = 0; s + 1 < panned && !placed; ++s) {
            // The upper end is excluded, so a direction exactly on a speaker belongs to the pair
            // that starts there. Two equal angles make an empty span, which keeps the division
            // below from meeting zero.
            if (a[s] <= theta && theta < a[s + 1]) {
                // Runs from 0 to pi/2 across the pair, so the squares of the two gains add up to
                // 1. In stereo, straight ahead is halfway from -90 to 90 and gives each side about
                // 0.707.
                const float alpha = kSpeakerPi / 2 * (theta - a[s]) / (a[s + 1] - a[s]);
                gains[speakers[s]] = std::cos(alpha);
                gains[speakers[s + 1]] = std::sin(alpha);
                placed = true;
            }
        }
        if (placed) continue;
        // Between the last speaker and the first, across the back.
        const int32_t last = panned - 1;
        // Adding a full turn puts directions left of the first speaker beyond the last one. In
        // quad, -180 becomes 180, which is 45 into the 90-degree gap from 135 to 225, so both back
        // speakers get about 0.707.
        const float t = theta < a[0] ? theta + 2 * kSpeakerPi : theta;
        const float alpha = kSpeakerPi / 2 * (t - a[last]) / (2 * kSpeakerPi + a[0] - a[last]);
        gains[speakers[last]] = std::cos(alpha);
        gains[speakers[0]] = std::sin(alpha);
    }
}

void ZPAL_SetupSpeakerLayout(ALCdevice_struct* d) {
    const Layout* layout = nullptr;
    for (const Layout& l : kLayouts)
        if (d->format >= l.firstFormat && d->format <= l.lastFormat) layout = &l;
    if (!layout) {
        // A format without a layout gets a table of zero gains, and channelCount is left as it
        // was.
        memset(d->panning, 0, sizeof(d->panning));
        d->SetDefaultChannelOrder();
        return;
    }
    float angles[8] = {};
    int32_t speakers[8] = {};
    for (int32_t i = 0; i < layout->channels; ++i) {
        speakers[i] = layout->speakers[i];
        // degrees has only seven entries, so the test also keeps the eighth channel of 7.1 from
        // reading past its end.
        angles[i] = i < layout->panned ? static_cast<float>(layout->degrees[i]) * kSpeakerPi / 180.0f : 0.0f;
    }
    // The low-frequency speaker has no direction: only the panned speakers are placed and sorted.
    if (layout->panned > 1) ZPAL_ParseSpeakerAngles("layout", angles, speakers, layout->panned);
    ZPAL_BuildPanningTable(d, angles, speakers, layout->panned);
    // Counts the low-frequency speaker too, unlike the number given to the panning table.
    d->channelCount = layout->channels;
    for (int32_t i = 0; i < layout->channels; ++i)
        d->channelOrder[i] = speakers[i];
    d->SetDefaultChannelOrder();
}

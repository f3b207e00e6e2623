/*
 * Keeps the controller mapping database and uses its records to turn raw pad readings into named
 * inputs. Text lines are parsed into records with one entry per input id and linked at the front
 * of one list, so a later line hides an earlier one with the same GUID and platform. Lookup goes
 * by GUID text, and getMappedPadValueForMappingInput then evaluates one entry, or up to three for
 * a stick axis. A record belongs to the list once inDatabase is set, and before that to whoever
 * had it parsed.
 */
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Code/Code_Console.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include <cstring>
#include <strings.h>
#include <vector>

// Head of the list, newest record first. Devices may point into it, so records stay in place until
// GamepadMapping_FreeAll.
GamepadMapping* g_GamepadMappings = nullptr;

namespace {

// The position is the input id, so the order must not change: the numbers used in
// getMappedPadValueForMappingInput and in GamepadDevice::ApplyRaw depend on it. Each whole stick
// axis is followed directly by its "+" and "-" halves.
const char* const kInputNames[GAMEPAD_MAPPING_INPUTS] = {"a",
                                                         "b",
                                                         "x",
                                                         "y",
                                                         "leftshoulder",
                                                         "rightshoulder",
                                                         "lefttrigger",
                                                         "righttrigger",
                                                         "guide",
                                                         "start",
                                                         "leftstick",
                                                         "rightstick",
                                                         "dpup",
                                                         "dpdown",
                                                         "dpleft",
                                                         "dpright",
                                                         "leftx",
                                                         "+leftx",
                                                         "-leftx",
                                                         "lefty",
                                                         "+lefty",
                                                         "-lefty",
                                                         "rightx",
                                                         "+rightx",
                                                         "-rightx",
                                                         "righty",
                                                         "+righty",
                                                         "-righty",
                                                         "back",
                                                         "misc1",
                                                         "misc2",
                                                         "misc3",
                                                         "misc4",
                                                         "paddle1",
                                                         "paddle2",
                                                         "paddle3",
                                                         "paddle4",
                                                         "touchpad",
                                                         "misc5",
                                                         "misc6"};

bool Same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// The id for a name in any letter case, or -1 when it is not known.
int32_t InputId(const std::string& name) {
    for (int32_t i = 0; i < GAMEPAD_MAPPING_INPUTS; ++i)
        if (Same(name, kInputNames[i])) return i;
    return -1;
}

// A decimal number at p (saturating); *end receives the position after its digits.
int32_t Number(const char* p, const char** end) {
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Growth stops once the value reaches the limit, so the 64-bit sum cannot overflow, but
        // the remaining digits are still passed over to leave *end behind the whole number.
        // 4294967296 comes out as 2147483647, and no digits at all give 0.
        if (v < INT32_MAX) v = v * 10 + (*p - '0');
        ++p;
    }
    if (v > INT32_MAX) v = INT32_MAX;
    *end = p;
    return static_cast<int32_t>(negative ? -v : v);
}

void ReadValue(GamepadMappingEntry& e, const std::string& value) {
    // A leading sign picks half of an axis and is skipped before the type letter: "-a2" is axis 2
    // with the negative flag, and "h0.4" is hat 0 with mask 4.
    e.flags = value[0] == '-' ? MAPPING_NEGATIVE : value[0] == '+' ? MAPPING_POSITIVE : 0;
    const char* p = value.c_str() + (e.flags ? 1 : 0);
    const char* end = p;
    switch (*p) {
    case 'a':
        e.type = MAPPING_AXIS;
        e.index = Number(p + 1, &end);
        if (*end == '~') e.flags |= MAPPING_INVERTED; // the mark follows the whole index
        break;
    case 'b':
        e.type = MAPPING_BUTTON;
        e.index = Number(p + 1, &end);
        break;
    case 'h':
        e.type = MAPPING_HAT;
        e.index = Number(p + 1, &end);
        e.hatMask = *end == '.' ? Number(end + 1, &end) : 0; // the mask follows the whole index
        break;
    default:
        // The type is left as it was, so an entry not filled before stays unassigned.
        OutputConsole->Output("Unable to parse gamepad mapping value - %s", value.c_str());
        break;
    }
}

// One line; null (with the message when asked) when it has fewer than two commas.
GamepadMapping* ParseOne(const std::string& line, bool report) {
    size_t c1 = line.find(',');
    // The first two commas close the GUID and the name; what follows are "key:value" tokens.
    size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    if (c2 == std::string::npos) {
        if (report) DebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
        return nullptr;
    }
    GamepadMapping* m = new GamepadMapping;
    m->guid = line.substr(0, c1);
    m->name = line.substr(c1 + 1, c2 - c1 - 1);
    // A line without a platform token counts as one for the running platform, so FindText can
    // match it.
    m->platform = GamepadMapping_RunningPlatform();
    size_t at = c2 + 1;
    while (at < line.size()) {
        // A comma at the end of the line leaves at equal to the size and the loop stops; an empty
        // token in the middle has no ":" and ends the line there.
        size_t comma = line.find(',', at);
        std::string token = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t colon = token.find(':');
        if (colon == std::string::npos) break; // a token without ":" ends the line
        std::string key = token.substr(0, colon), value = token.substr(colon + 1);
        if (Same(key, "platform")) {
            // Names other than these three are stored as Windows.
            m->platform = Same(value, "mac os x")  ? MAPPING_PLATFORM_MAC
                          : Same(value, "linux")   ? MAPPING_PLATFORM_LINUX
                          : Same(value, "android") ? MAPPING_PLATFORM_ANDROID
                                                   : MAPPING_PLATFORM_WINDOWS;
        } else if (!value.empty()) {
            int32_t id = InputId(key);
            // Unknown keys are skipped without a message, and a key given twice is read again into
            // the same entry.
            if (id >= 0) ReadValue(m->entries[id], value);
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return m;
}

// The three named platforms are spelled as ParseOne recognises them, apart from letter case, so
// written text reads back as the same platform.
const char* PlatformName(int32_t platform) {
    switch (platform) {
    case MAPPING_PLATFORM_MAC:
        return "Mac OS X";
    case MAPPING_PLATFORM_ANDROID:
        return "android";
    case MAPPING_PLATFORM_LINUX:
        return "linux";
    default:
        return "Windows";
    }
}

GamepadMapping* FindText(const std::string& hex) {
    // The first match wins, which is the newest record. Records for other platforms stay in the
    // list but are passed over.
    for (GamepadMapping* m = g_GamepadMappings; m; m = m->next)
        if (m->platform == GamepadMapping_RunningPlatform() && Same(m->guid, hex.c_str())) return m;
    return nullptr;
}

void MarkUsed(const GamepadMapping* record, int32_t type, uint8_t* flags, int32_t length) {
    if (length <= 0) return;
    // Cleared before the record is tested, so a null record leaves every flag 0 instead of old
    // contents. Indices beyond the pad's own count are ignored.
    memset(flags, 0, static_cast<size_t>(length));
    if (!record) return;
    for (const GamepadMappingEntry& e : record->entries)
        if (e.type == type && e.index >= 0 && e.index < length) flags[e.index] = 1;
}

} // namespace

const char* GamepadMapping_InputName(int32_t id) {
    return id >= 0 && id < GAMEPAD_MAPPING_INPUTS ? kInputNames[id] : nullptr;
}

int32_t GamepadMapping_Count() {
    int32_t n = 0;
    for (GamepadMapping* m = g_GamepadMappings; m; m = m->next)
        ++n;
    return n;
}

void GamepadMapping_AddToDatabase(GamepadMapping* record) {
    // Linking a record a second time would overwrite its next pointer and could make the list
    // loop, so one already in the database is left alone.
    if (!record || record->inDatabase) return;
    record->inDatabase = true;
    record->next = g_GamepadMappings;
    g_GamepadMappings = record;
}

// Takes a whole text of many lines and returns how many records were added. The length is an upper
// limit, since reading also stops at a zero byte.
int32_t GamepadMapping_ParseLine(const char* text, size_t length) {
    if (!text) return 0;
    std::string copy(text, strnlen(text, length));
    int32_t added = 0;
    size_t at = 0;
    while (at < copy.size()) {
        size_t end = copy.find_first_of("\r\n", at);
        std::string line = copy.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Lines starting with "#" are comments. A line that does not parse is reported and
        // skipped, and the ones after it are still read.
        if (!line.empty() && line[0] != '#') {
            if (GamepadMapping* m = ParseOne(line, true)) {
                GamepadMapping_AddToDatabase(m);
                ++added;
            }
        }
        if (end == std::string::npos) break;
        // Skips a whole run of line ends, so "\r\n" and blank lines do not produce empty records.
        at = copy.find_first_not_of("\r\n", end);
        if (at == std::string::npos) break;
    }
    return added;
}

// The record is not linked into the database: the caller owns it and releases it with
// GamepadMapping_Delete. Null when the line is null or does not parse, without a message.
GamepadMapping* GamepadMapping_AddFromString(const char* line) {
    return line ? ParseOne(line, false) : nullptr;
}

// A file that cannot be read adds nothing and returns 0. The size goes along because ParseLine can
// work without a terminator, and the records hold their own copies, so the bytes can be freed.
int32_t GamepadMapping_LoadFile(const char* name) {
    size_t size = 0;
    uint8_t* bytes = ReadGameFile(name, &size);
    if (!bytes) return 0;
    int32_t added = GamepadMapping_ParseLine(reinterpret_cast<const char*>(bytes), size);
    MemFree(bytes);
    return added;
}

std::string GamepadMapping_GuidText(const uint8_t guid[16]) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        // High half first, so byte 0x3f becomes "3f" and the 16 bytes make 32 digits.
        hex += kHex[guid[i] >> 4];
        hex += kHex[guid[i] & 15];
    }
    return hex;
}

GamepadMapping* GamepadMapping_Find(const uint8_t guid[16]) {
    std::string hex = GamepadMapping_GuidText(guid);
    if (GamepadMapping* m = FindText(hex)) return m;
    // Bytes 2 and 3 of this platform's GUIDs carry a checksum of the device's name that mapping
    // lines usually leave 0.
    if (guid[2] == 0 && guid[3] == 0) return nullptr;
    // Bytes 2 and 3 are the digits at positions 4 to 7: "0300a1b2..." is looked up again as
    // "03000000...". The exact GUID was tried first, so a line written for it is preferred.
    hex.replace(4, 4, "0000");
    return FindText(hex);
}

std::string GamepadMapping_ToText(const GamepadMapping* record) {
    if (!record) return "";
    std::string t = record->guid + "," + record->name + ",platform:" + PlatformName(record->platform) + ",";
    // Entries come out in id order, not in the order of the line they were read from, and
    // unassigned inputs are left out.
    for (int32_t id = 0; id < GAMEPAD_MAPPING_INPUTS; ++id) {
        const GamepadMappingEntry& e = record->entries[id];
        if (e.type == MAPPING_NONE) continue;
        t += kInputNames[id];
        t += ':';
        if (e.type == MAPPING_AXIS)
            t += "a" + std::to_string(e.index);
        else if (e.type == MAPPING_BUTTON)
            t += "b" + std::to_string(e.index);
        else
            t += "h" + std::to_string(e.index) + "." + std::to_string(e.hatMask);
        t += ',';
    }
    return t;
}

void GamepadMapping_MarkUsedAxes(const GamepadMapping* record, uint8_t* flags, int32_t length) {
    MarkUsed(record, MAPPING_AXIS, flags, length);
}

void GamepadMapping_MarkUsedButtons(const GamepadMapping* record, uint8_t* flags, int32_t length) {
    MarkUsed(record, MAPPING_BUTTON, flags, length);
}

float getMappedPadValueForMappingInput(const GamepadMapping* record, int32_t id, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount) {
    if (!record || id < 0 || id >= GAMEPAD_MAPPING_INPUTS) return 0;
    // A whole stick axis may instead be given as two halves, whose ids come right after it. For
    // leftx the loop tries 16, 17 and 18, and the first one that yields a value decides.
    bool wholeAxis = id == MAP_LEFTX || id == MAP_LEFTY || id == MAP_RIGHTX || id == MAP_RIGHTY;
    int32_t candidates = wholeAxis ? 3 : 1;
    for (int32_t c = 0; c < candidates; ++c) {
        int32_t cid = id + c;
        // The range the result should cover: -1 to 1 for a whole axis, -1 to 0 for a negative
        // half, and 0 to 1 for the rest. Below, d is the position within that range.
        float low = 0, high = 1;
        if (cid == MAP_LEFTX || cid == MAP_LEFTY || cid == MAP_RIGHTX || cid == MAP_RIGHTY)
            low = -1;
        else if (cid == 18 || cid == 21 || cid == 24 || cid == 27)
            low = -1, high = 0;
        const GamepadMappingEntry& e = record->entries[cid];
        float d;
        switch (e.type) {
        case MAPPING_NONE:
            continue;
        case MAPPING_AXIS: {
            // An axis the pad does not have cannot give a value.
            if (e.index < 0 || e.index >= axisCount) continue;
            float raw = axes[e.index];
            if (e.flags & MAPPING_POSITIVE) {
                // The stick is on the other side, so the next candidate gets its turn. With
                // "+leftx:+a0" and "-leftx:-a0" a raw -0.5 is passed over here; the negative entry
                // gives d = 0.5 and the result -1 + 0.5 = -0.5.
                if (raw < 0) continue;
                d = raw;
            } else if (e.flags & MAPPING_NEGATIVE) {
                if (raw > 0) continue;
                d = raw + 1;
            } else {
                // Moves the full travel of -1 to 1 onto 0 to 1. A trigger at rest at -1 so reads
                // 0, while for a whole axis the final scaling restores the raw value: 0.5 gives
                // 0.75, then -1 + 2 * 0.75 = 0.5.
                d = (raw + 1) / 2;
            }
            break;
        }
        case MAPPING_BUTTON:
            d = e.index >= 0 && e.index < buttonCount ? buttons[e.index] : 0;
            break;
        case MAPPING_HAT:
            // One shared bit is enough: hat state 6 with mask 4 gives 1.
            d = e.index >= 0 && e.index < hatCount && (hats[e.index] & e.hatMask) ? 1 : 0;
            break;
        default:
            DebugConsole->Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n",
                                 e.type);
            continue;
        }
        return low + (high - low) * d;
    }
    // Reached when no candidate gave a value, for instance when the input is unassigned or its
    // axis does not exist on this pad.
    return 0;
}

// The order sets the priority, as the newest record is found first: the environment variable beats
// the file, and the file beats the built-in text.
void GamepadMapping_LoadDatabase() {
    GamepadMapping_ParseLine(kGamepadMappingText, strlen(kGamepadMappingText));
    GamepadMapping_LoadFile("gamecontrollerdb.txt");
    if (std::optional<std::string> config = GetEnvironmentVariableUtf8("SDL_GAMECONTROLLERCONFIG"))
        GamepadMapping_ParseLine(config->c_str(), config->size());
}

void GamepadMapping_Delete(GamepadMapping* record) {
    // Devices call this for whatever mapping they hold; a database record may be shared by several
    // of them, so only one outside the list is deleted.
    if (record && !record->inDatabase) delete record;
}

// No device may still point to a database record when this runs, because even
// GamepadMapping_Delete reads the record it is given.
void GamepadMapping_FreeAll() {
    while (GamepadMapping* m = g_GamepadMappings) {
        // The head moves on before the delete, since next cannot be read afterwards. At the end
        // the head is null, and the database can be loaded again.
        g_GamepadMappings = m->next;
        delete m;
    }
}

// Reads a game description from JSON (the format is documented in tools/README.md).
#include "builder/Builder_GameFolder.h"
#include "builder/GameData.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <cstring>
#include <fstream>
#include <functional>
#include <json-c/json.h>
#include <map>
#include <random>
#include <filesystem>
#include <sstream>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <tuple>

namespace kiln {

namespace {
// A key as the parser reads it: its escapes (\u0061, \/, ...) decoded, so that two spellings of one
// key count as the same key. The text between the quotes as written when it does not parse alone.
std::string DecodedKey(const std::string& raw, char quote) {
    if (raw.find('\\') == std::string::npos) return raw;
    // The key goes back between the same kind of quote it was written in, because the text inside
    // may hold the other kind unescaped: 'a"b' would end early between double quotes.
    const std::string quoted = quote + raw + quote;
    json_tokener* tok = json_tokener_new();
    // No closing zero is passed: a quoted text is complete at its closing quote, so the parser can
    // finish at the end of the given length.
    json_object* o = json_tokener_parse_ex(tok, quoted.c_str(), static_cast<int>(quoted.size()));
    json_tokener_free(tok);
    std::string key = raw;
    // The length is asked for separately because a decoded key may hold a zero character, and a
    // plain C string copy would cut it there and make two different keys look alike. When the
    // parse gave nothing or no text, `key` keeps the raw spelling.
    if (o && json_object_is_type(o, json_type_string))
        key.assign(json_object_get_string(o), static_cast<size_t>(json_object_get_string_len(o)));
    // The text belongs to the parsed object, so the object is released only after the key has been
    // copied. A null object is accepted here.
    json_object_put(o);
    return key;
}

// The first key that one object of the JSON text gives twice, with its line ("rooms" (line 9)); empty
// when there is none. The parser keeps only the last of them, so whatever the first one held (a list
// of rooms, a flag) would be lost without a word. Strings in double or single quotes and comments are
// skipped as the parser skips them.
std::string KeyGivenTwice(const char* text, size_t length) {
    // One open bracket of the text. Objects and lists both get a level, so that a string or a
    // comma inside a nested list is judged by the list and not by the object around it.
    struct Level {
        bool object;
        // True right after '{' and after each comma of the object, when the next string is a key.
        // It is cleared as soon as that key is read, so in {"a": "b", "b": 1} the value "b" is not
        // recorded and the later key "b" is no duplicate.
        bool expectKey;
        // The decoded keys met so far in this one object. It stays empty for a list. A nested
        // object has a set of its own, so {"name": 1, "window": {"name": 2}} is accepted.
        std::set<std::string> keys;
    };
    // The brackets open at the current place, the innermost at the back.
    std::vector<Level> levels;
    int line = 1;
    // The scan ends at a zero character, as the parser's does; callers count the closing zero in
    // `length`.
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
        } else if (c == '/' && i + 1 < length && text[i + 1] == '/') {
            // Stops one character before the line's end, so that the main loop meets the newline
            // itself and counts it.
            while (i + 1 < length && text[i + 1] != '\n' && text[i + 1] != '\0')
                ++i;
        } else if (c == '/' && i + 1 < length && text[i + 1] == '*') {
            for (i += 2; i + 1 < length && !(text[i] == '*' && text[i + 1] == '/'); ++i)
                if (text[i] == '\n') ++line;
            // `i` stands on the closing star; this moves it to the slash and the loop's own step
            // goes past that.
            ++i;
        } else if (c == '"' || c == '\'') {
            std::string t;
            // A string may run over several lines, so the line of its opening quote is kept for
            // the message.
            const int at = line;
            // The string ends at the quote that opened it: "it's" is one string although it holds
            // the other kind.
            for (++i; i < length && text[i] != c && text[i] != '\0'; ++i) {
                // A backslash is copied together with the character after it. An escaped quote
                // therefore does not end the string, and DecodedKey later receives the escapes as
                // the file has them.
                if (text[i] == '\\' && i + 1 < length) t += text[i++];
                if (text[i] == '\n') ++line;
                t += text[i];
            }
            // A string counts as a key by its position alone: directly inside an object, with a
            // key due. Strings in lists and the values of keys pass by without being recorded.
            if (!levels.empty() && levels.back().object && levels.back().expectKey) {
                levels.back().expectKey = false;
                t = DecodedKey(t, c);
                if (!levels.back().keys.insert(t).second)
                    return "\"" + t + "\" (line " + std::to_string(at) + ")";
            }
        } else if (c == '{' || c == '[') {
            // Both flags start true for '{' and false for '[': the first string of an object is a
            // key, and a list never expects one.
            levels.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            // Closing a bracket drops its key set, and the enclosing object goes on with its own
            // set and flag.
            if (!levels.empty()) levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().object) {
            // A comma inside a list changes nothing, since the list's own level is at the back at
            // that moment.
            levels.back().expectKey = true;
        }
    }
    return "";
}

// What follows the parsed value at `end`: empty when only spaces, comments and the closing zero do.
// The parser stops after one value, so a second object pasted after the first (or the rest of a
// file whose first object closed early) would be dropped without a word.
std::string TextAfterValue(const char* text, size_t length, size_t end) {
    // Starts at the place where the parser stopped and walks over what may follow a value.
    // Whatever makes the loop break before `length` is text that does not belong there.
    size_t i = end;
    while (i < length) {
        const char c = text[i];
        // The zero counts as spacing because callers include the closing zero in `length`; without
        // it every text would seem to have something after its value.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
            ++i;
        } else if (c == '/' && i + 1 < length && text[i + 1] == '/') {
            while (i < length && text[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < length && text[i + 1] == '*') {
            size_t close = i + 2;
            while (close + 1 < length && !(text[close] == '*' && text[close + 1] == '/'))
                ++close;
            if (close + 1 >= length) break; // an unclosed comment is text too
            i = close + 2;
        } else {
            break;
        }
    }
    // Reaching the end means that nothing but spacing and comments followed the value.
    if (i >= length) return "";
    const long line = 1 + std::count(text, text + i, '\n');
    return "text after the end of the JSON value (line " + std::to_string(line) + ")";
}

// Tilemap cell lists read ahead of the parser: a parsed number costs tens of bytes, so the 16777216
// cells of a large tilemap took more than a gigabyte. A list of plain whole numbers from 0 to 2^32 - 1
// (what a list of cells holds) is read here into 4 bytes a cell, and the parser is given in its
// place a list of one text that names it; any other list is left to the parser and its messages.
struct CellLists {
    std::string marker; // "\x01cells <this run's number> ", before the list's number
    // The number the next list gets. It goes on rising from file to file, so the lists of a
    // game.json and of the files it includes can wait here together without sharing a number.
    uint64_t next = 0;
    // The lists read but not yet taken, by number. TakeCellList and RestoreCellLists remove an
    // entry when they use it, which also gives its memory back.
    std::map<uint64_t, std::vector<uint32_t>> lists;
};

// One store for the whole process: ReadCellListsAhead fills it during a parse and TakeCellList
// empties it later, when the reader reaches the tilemap. The two meet through the marker text
// alone, so both must use this same object.
CellLists& ReadAheadCells() {
    static CellLists c = [] {
        CellLists made;
        // The marker carries a random number so that a list of one text written in a file is not
        // mistaken for a placeholder. Two draws are joined, the first shifted into the upper 32
        // bits, to make one 64-bit number.
        std::random_device r;
        const uint64_t run = (static_cast<uint64_t>(r()) << 32) ^ r();
        made.marker = std::string(1, '\x01') + "cells " + std::to_string(run) + " ";
        return made;
    }();
    return c;
}

// The whole numbers of the list at text[at] ('['), each 0 to 2^32 - 1 without leading zeros, and the
// place after its ']': false for an empty list or anything else in it (a comment, a sign, a fraction).
bool PlainIndexList(const char* text, size_t length, size_t at, std::vector<uint32_t>& values, size_t* end) {
    // The caller uses the same vector for one list after another, so what an earlier, refused list
    // left in it is dropped first.
    values.clear();
    size_t i = at + 1;
    auto space = [&] {
        while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
    };
    // Each round reads one number and the character after it: ']' ends the list and ',' starts
    // another round. A comma before the closing bracket, as in [1,], starts a round that finds no
    // digit and so refuses the list.
    for (;;) {
        space();
        size_t digits = 0;
        uint64_t v = 0;
        // At most 11 digits are read. That is one more than the longest accepted number, enough to
        // see that a number is too long, and few enough that `v` cannot overflow its 64 bits.
        while (i + digits < length && text[i + digits] >= '0' && text[i + digits] <= '9' && digits < 11)
            v = v * 10 + static_cast<uint64_t>(text[i + digits++] - '0');
        // Ten digits may still be too large, hence the test of the value: 4294967295 passes and
        // 4294967296 does not. No digit at all covers "-1", a text and an empty list; "07" is
        // refused for its leading zero, while a single 0 is a number.
        if (digits == 0 || digits > 10 || v > 0xFFFFFFFFull || (digits > 1 && text[i] == '0')) return false;
        values.push_back(static_cast<uint32_t>(v));
        i += digits;
        space();
        // The text ended inside the list. It is left to the parser, which reports it.
        if (i >= length) return false;
        if (text[i] == ']') {
            *end = i + 1;
            return true;
        }
        // Anything but a comma here, such as the point of 1.5 or the e of 1e3, means the list is
        // not plain.
        if (text[i] != ',') return false;
        ++i;
    }
}

// The text with each "cells" list of plain whole numbers read ahead (in `compact`); false when it has
// none. Strings and comments are skipped as the parser skips them, and each list's lines are kept,
// so that the lines messages give stay those of the file.
bool ReadCellListsAhead(const char* text, size_t length, std::string& compact) {
    bool any = false;
    // How far `text` has already been carried over to `compact`. Text is copied only when a list
    // is replaced, so a file without such lists is never copied.
    size_t copied = 0;
    std::vector<uint32_t> values;
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const char c = text[i];
        // Comments are passed over so that a "cells" list inside one is not replaced. Lines need
        // no counting here, as this function gives no messages.
        if (c == '/' && i + 1 < length && text[i + 1] == '/') {
            while (i + 1 < length && text[i + 1] != '\n' && text[i + 1] != '\0')
                ++i;
        } else if (c == '/' && i + 1 < length && text[i + 1] == '*') {
            for (i += 2; i + 1 < length && !(text[i] == '*' && text[i + 1] == '/'); ++i) {
            }
            ++i;
        } else if (c == '"' || c == '\'') {
            const size_t start = i + 1;
            // Ends with `i` on the closing quote. An escaped character is jumped over, so an
            // escaped quote does not end the string.
            for (++i; i < length && text[i] != c && text[i] != '\0'; ++i)
                if (text[i] == '\\' && i + 1 < length) ++i;
            // Just the five letters in double quotes qualify. Another spelling of the key, in
            // single quotes or with an escape in it, is left to the parser, which costs memory but
            // gives the same cells.
            if (c != '"' || i >= length || i - start != 5 || memcmp(text + start, "cells", 5) != 0) continue;
            size_t j = i + 1;
            while (j < length && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n'))
                ++j;
            // A colon must follow, which tells the key "cells" from a value of that text. A
            // comment between the key and its list also ends the attempt and leaves the list to
            // the parser.
            if (j >= length || text[j] != ':') continue;
            for (++j;
                 j < length && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n');)
                ++j;
            size_t end = 0;
            // When the list is refused, `i` is still on the key's closing quote, so the scan goes
            // on through the list itself as ordinary text.
            if (j >= length || text[j] != '[' || !PlainIndexList(text, length, j, values, &end)) continue;
            CellLists& cells = ReadAheadCells();
            const uint64_t id = cells.next++;
            // Copies everything up to the list's opening bracket, key and colon included; the
            // replacement supplies a bracket of its own.
            compact.append(text + copied, j - copied);
            compact += "[\"\\u0001" + cells.marker.substr(1) + std::to_string(id) + "\"";
            // As many newlines as the list had are put before the closing bracket. A list spread
            // over 40 lines still takes 40 lines, so the line numbers found in the shortened text
            // fit the file.
            compact.append(static_cast<size_t>(std::count(text + j, text + end, '\n')), '\n');
            compact += ']';
            cells.lists[id] = std::move(values);
            // The vector was moved into the store; it is made a fresh, empty one before the next
            // list is read into it.
            values = {};
            copied = end;
            // One before the place after the list, because the loop's own step adds one.
            i = end - 1;
            any = true;
        }
    }
    // The rest after the last list. When nothing was replaced `compact` stays empty and the caller
    // goes on with the text it had.
    if (any) compact.append(text + copied, length - copied);
    return any;
}

// The list a "cells" list read ahead left in its place, taken out; false for any other list.
bool TakeCellList(json_object* a, std::vector<uint32_t>& out) {
    // A placeholder is a list of exactly one text. This is false for any other list, and the
    // caller then reads the entries one by one.
    if (json_object_array_length(a) != 1) return false;
    json_object* m = json_object_array_get_idx(a, 0);
    if (!json_object_is_type(m, json_type_string)) return false;
    CellLists& cells = ReadAheadCells();
    const std::string name(json_object_get_string(m), static_cast<size_t>(json_object_get_string_len(m)));
    // The whole marker must match, its random number included; an ordinary text in a list fails
    // here.
    if (name.compare(0, cells.marker.size(), cells.marker) != 0) return false;
    const std::string number = name.substr(cells.marker.size());
    // What follows the marker must be digits alone, since std::stoull throws on a text it cannot
    // start to read.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    auto found = cells.lists.find(std::stoull(number));
    if (found == cells.lists.end()) return false;
    // The cells are added after whatever `out` already holds, as IndexList does for lists it reads
    // entry by entry.
    out.insert(out.end(), found->second.begin(), found->second.end());
    // A list can be taken once. A second read of the same JSON value finds no entry and gets
    // false, so each "cells" list must have a single reader.
    cells.lists.erase(found);
    return true;
}

// Puts back the "cells" lists read ahead within a value the builder keeps as JSON text (an effect's
// description): only a tilemap's reader takes them out, and any other "cells" list must stay the
// numbers the file holds.
void RestoreCellLists(json_object* v) {
    // Walks lists and objects to any depth, because a description is free JSON and a "cells" key
    // can stand anywhere in it.
    if (json_object_is_type(v, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(v); ++i)
            RestoreCellLists(json_object_array_get_idx(v, i));
        return;
    }
    if (!json_object_is_type(v, json_type_object)) return;
    json_object_object_foreach(v, key, child) {
        std::vector<uint32_t> cells;
        // The type is tested before TakeCellList, which asks for the list's length and so needs a
        // list. A "cells" list that holds no marker falls to the other branch and is walked like
        // any other value.
        if (!strcmp(key, "cells") && json_object_is_type(child, json_type_array) &&
            TakeCellList(child, cells)) {
            // The new list is made with room for all the cells at once, so that adding them does
            // not make it grow step by step.
            json_object* numbers = json_object_new_array_ext(static_cast<int>(cells.size()));
            for (uint32_t c : cells)
                json_object_array_add(numbers, json_object_new_int64(c));
            // The key already exists, so its value is exchanged and no entry is added while the
            // loop walks this object. `child` must not be used after this.
            json_object_object_add(v, key, numbers); // replaces (and frees) the marker's list
        } else {
            RestoreCellLists(child);
        }
    }
}

// Parses `length` bytes of JSON text into *out (null on an error; a text that is only "null" is a
// null value too): the error's description, empty when the text parsed.
std::string ParseJson(const char* text, size_t length, json_object** out) {
    // A file saved with a byte-order mark (as some editors save UTF-8) starts the same text.
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        // Pointer and length move together, so every later position and line is counted from the
        // first character after the mark.
        text += 3;
        length -= 3;
    }
    // Declared before the pointers that may refer to it: `parsed` points into this string when
    // lists were replaced, so it has to live until the last check is done.
    std::string compact;
    const bool ahead = ReadCellListsAhead(text, length, compact);
    const char* parsed = ahead ? compact.data() : text;
    const size_t parsedLength = ahead ? compact.size() : length;
    json_tokener* tok = json_tokener_new();
    *out = json_tokener_parse_ex(tok, parsed, static_cast<int>(parsedLength));
    // The error and the end position are kept in the tokener, so both are read before it is freed.
    const json_tokener_error jerr = json_tokener_get_error(tok);
    const size_t end = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    // Any state but success counts as an error, also "continue", which the parser gives for a text
    // that stops before its value is complete.
    std::string error = jerr != json_tokener_success ? json_tokener_error_desc(jerr) : "";
    // The checks run from the general to the particular: the parser's own error, then text after
    // the value, then repeated keys. The later two assume a text that parsed, so each runs just
    // when nothing was found before it.
    if (error.empty()) {
        const std::string after = TextAfterValue(parsed, parsedLength, end);
        if (!after.empty()) error = after;
    }
    if (error.empty()) {
        // The text as the file has it is searched, not the shortened one. Both have the same
        // lines, so the line number agrees with the other messages either way.
        const std::string twice = KeyGivenTwice(text, length);
        if (!twice.empty()) error = "the key " + twice + " is given twice in one object";
    }
    // With an error the caller gets a null value and has nothing to release. A null value without
    // an error is the text "null", which callers have to refuse themselves.
    if (!error.empty() && *out) {
        json_object_put(*out);
        *out = nullptr;
    }
    return error;
}

// The keys of a game description: a game.json of its own takes these, a game folder's these and more.
constexpr const char* kGameKeys[] = {"name",
                                     "config",
                                     "version",
                                     "first_byte",
                                     "game_id",
                                     "last_instance_id",
                                     "last_tile_id",
                                     "window",
                                     "option_flags",
                                     "speed",
                                     "rooms",
                                     "code",
                                     "global_scripts",
                                     "game_end_scripts",
                                     "features",
                                     "functions",
                                     "variables",
                                     "options",
                                     "sounds",
                                     "audio_groups",
                                     "strings",
                                     "fonts",
                                     "sprites",
                                     "curves",
                                     "tags",
                                     "chunks",
                                     "textures",
                                     "shaders",
                                     "extensions",
                                     "particle_emitters",
                                     "particle_systems",
                                     "effects",
                                     "sequences",
                                     "languages"};

// The state of one read of a game description, made fresh for each. The field readers share one
// convention: a missing key returns true and leaves the target at its default, while a wrong value
// goes through Fail, which keeps the first message and returns false. Readers chain their fields
// with || or && and stop at the first refusal, so after a false result the game read so far is
// incomplete. Parse reads what both forms of game share; ParseFolder adds the lists a game folder
// has and the checks across lists.
struct Reader {
    // The folder that file names in the description are relative to.
    std::string folder;
    // The first message, empty until something is refused.
    std::string error;
    std::string generated; // a second folder file names resolve in (the build's generated art)
    std::string at;        // the entry being read ("objects[3] oWorm"), put before messages
    // Set by ParseFolder before it calls Parse. It makes Parse leave out what the folder reader
    // does itself: the check of the top-level keys, "rooms" as a list of indices, and the check of
    // the emitters' sprites, which has to wait for the manifest.
    bool folderMode = false;

    // Returns false so that a reader can end with "return Fail(...)". Just the first message is
    // kept: an outer reader may call this again with a general text such as "each entry is {name,
    // uses}" and the exact one from inside survives. With `at` "sounds[2] hit", the field "group"
    // gives "sounds[2] hit: group: number out of range".
    bool Fail(const std::string& where, const std::string& what) {
        if (error.empty()) error = (at.empty() ? "" : at + ": ") + where + ": " + what;
        return false;
    }
    // Every key of an object must be one the reader knows: a misspelt key is an error, not a default.
    bool Keys(json_object* o, const char* where, std::initializer_list<const char*> known,
              std::span<const char* const> alsoKnown = {}) {
        // This also establishes that `o` is an object. Readers that call Keys first can look up
        // fields without a type test of their own.
        if (!json_object_is_type(o, json_type_object)) return Fail(where, "expected an object");
        json_object_object_foreach(o, key, value) {
            (void)value;
            auto named = [key](const char* k) { return !strcmp(k, key); };
            // Two lists are searched so that a caller can add a shared table, such as kGameKeys or
            // the particle float names, to the keys it spells out.
            const bool found = std::any_of(known.begin(), known.end(), named) ||
                               std::any_of(alsoKnown.begin(), alsoKnown.end(), named);
            if (!found) return Fail(key, std::string("unknown key in ") + where);
        }
        return true;
    }
    // Messages about an entry of a list start with the list, its position and the entry's name.
    bool At(const char* list, size_t i, json_object* e) {
        // Returns true every time, which lets Parse chain it with the reader of the entry in one
        // condition. The name is added only when the entry is an object whose "name" is a text, so
        // a null or malformed entry still gets its position.
        json_object* n;
        at = std::string(list) + "[" + std::to_string(i) + "]";
        if (json_object_is_type(e, json_type_object) && json_object_object_get_ex(e, "name", &n) &&
            json_object_is_type(n, json_type_string))
            at += std::string(" ") + json_object_get_string(n);
        return true;
    }
    // Whole numbers and fractions are both accepted. A key given as null is not the same as a
    // missing key: it is found, has no number type and is refused.
    bool Number(json_object* o, const char* key, float& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double))
            return Fail(key, "expected a number");
        // The value is narrowed before it is tested, because a number can be finite as a double
        // and infinite as a float.
        out = static_cast<float>(json_object_get_double(v));
        // JSON has no infinity, but a literal past the range (1e400, or 1e39 as a float) reads as one.
        if (!std::isfinite(out)) return Fail(key, "expected a finite number");
        return true;
    }
    // The game folder comes first: a generated file is used only when the folder has none of that
    // name. When neither has it, the path in the game folder is returned, and opening that fails
    // with the usual message. The calls with an error code do not throw.
    std::string Resolve(const std::string& name) const {
        std::error_code ec;
        if (!generated.empty() && !std::filesystem::exists(folder + "/" + name, ec) &&
            std::filesystem::exists(generated + "/" + name, ec))
            return generated + "/" + name;
        return folder + "/" + name;
    }

    // `max` is the largest value accepted, not one past it. The number is read as a signed 64-bit
    // value and its sign tested first, so that the conversion to unsigned cannot turn -1 into a
    // huge index.
    bool Uint(json_object* o, const char* key, uint64_t max, uint64_t& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_int)) return Fail(key, "expected a whole number");
        int64_t n = json_object_get_int64(v);
        if (n < 0 || static_cast<uint64_t>(n) > max) return Fail(key, "number out of range");
        out = static_cast<uint64_t>(n);
        return true;
    }
    template <typename T> bool UintField(json_object* o, const char* key, T& field, uint64_t max) {
        // Starts from the field's present value: when the key is missing, Uint leaves `v` alone
        // and the default is written back unchanged. `max` has to fit the type T, since the
        // conversion below does not check again.
        uint64_t v = field;
        if (!Uint(o, key, max, v)) return false;
        field = static_cast<T>(v);
        return true;
    }
    bool Text(json_object* o, const char* key, std::string& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_string)) return Fail(key, "expected text");
        // Copied by length and not as a C string, so that an inner zero reaches the test below
        // instead of silently ending the text.
        out.assign(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
        // The data file's texts end at a zero character: the rest of this one would be lost.
        if (out.find('\0') != std::string::npos) return Fail(key, "a text holds \\u0000, where it would end");
        return true;
    }
    bool Array(json_object* o, const char* key, json_object*& out) {
        // Null tells the caller that the key is missing, which is no error. Callers therefore test
        // the pointer before they ask for a length, often inside the loop condition.
        out = nullptr;
        if (!json_object_object_get_ex(o, key, &out)) return true;
        if (!json_object_is_type(out, json_type_array)) return Fail(key, "expected a list");
        return true;
    }
    // Reads each entry of the list `key` with `read`, messages about it starting with its place
    // (At); false at the first entry refused.
    template <typename Read> bool Entries(json_object* o, const char* key, Read read) {
        // `read` gets each entry in file order and may add to the game as it goes. On a refusal
        // `at` stays set, which does no harm because Fail has already used it; after the last
        // entry it is cleared so that later messages do not name this list.
        json_object* a;
        if (!Array(o, key, a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            At(key, i, e);
            if (!read(e)) return false;
        }
        at.clear();
        return true;
    }
    // Entries are added to the end of `out`. A missing key and an empty list both leave it as it
    // was, so a reader that needs to tell them apart has to ask for the key itself.
    bool IndexList(json_object* o, const char* key, std::vector<uint32_t>& out) {
        json_object* a;
        if (!Array(o, key, a)) return false;
        if (!a) return true;
        // A "cells" list read ahead holds one marker text by now, which the loop below would
        // refuse as no whole number. The store has to be asked first; its numbers were already
        // checked for range by PlainIndexList.
        if (!strcmp(key, "cells") && TakeCellList(a, out)) return true;
        for (size_t i = 0; i < json_object_array_length(a); ++i) {
            json_object* v = json_object_array_get_idx(a, i);
            // The sign is tested on the signed 64-bit value, before the conversion to 32 bits
            // could wrap it. 4294967295 is the largest entry taken.
            if (!json_object_is_type(v, json_type_int) || json_object_get_int64(v) < 0 ||
                json_object_get_int64(v) > 0xFFFFFFFFll)
                return Fail(key, "expected whole numbers from 0");
            out.push_back(static_cast<uint32_t>(json_object_get_int64(v)));
        }
        return true;
    }
    // Keeps the order and any repeats of the list; callers that need names to differ check that
    // themselves with a set.
    bool TextList(json_object* o, const char* key, std::vector<std::string>& out) {
        json_object* a;
        if (!Array(o, key, a)) return false;
        if (!a) return true;
        for (size_t i = 0; i < json_object_array_length(a); ++i) {
            json_object* v = json_object_array_get_idx(a, i);
            if (!json_object_is_type(v, json_type_string)) return Fail(key, "expected a list of texts");
            out.push_back(json_object_get_string(v));
        }
        return true;
    }
    // A use gives the place of an instruction as a code unit and a word in it. Only the form and
    // the range are tested here, because the units may come later from the assembly files;
    // UsesHold compares the uses with the code once it is complete.
    bool Uses(json_object* o, std::vector<Occurrence>& out) {
        json_object* a;
        if (!Array(o, "uses", a)) return false;
        if (!a) return true;
        for (size_t i = 0; i < json_object_array_length(a); ++i) {
            json_object* pair = json_object_array_get_idx(a, i);
            if (!json_object_is_type(pair, json_type_array) || json_object_array_length(pair) != 2)
                return Fail("uses", "each use is [code index, instruction word index]");
            int64_t c = json_object_get_int64(json_object_array_get_idx(pair, 0));
            int64_t wd = json_object_get_int64(json_object_array_get_idx(pair, 1));
            if (c < 0 || wd < 0 || c > 0xFFFFFFFFll || wd > 0xFFFFFFFFll)
                return Fail("uses", "negative index");
            out.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(wd)});
        }
        return true;
    }
    // The value is read at 64 bits and compared before it is narrowed, so 2147483648 is refused
    // instead of becoming a negative number.
    bool Int(json_object* o, const char* key, int32_t& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_int)) return Fail(key, "expected a whole number");
        int64_t n = json_object_get_int64(v);
        if (n < INT32_MIN || n > INT32_MAX) return Fail(key, "number out of range");
        out = static_cast<int32_t>(n);
        return true;
    }
    // Takes the JSON words true and false alone; the numbers 0 and 1 are refused, so a flag cannot
    // be confused with a numeric setting.
    bool Flag(json_object* o, const char* key, bool& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_boolean)) return Fail(key, "expected true or false");
        out = json_object_get_boolean(v);
        return true;
    }
    // Two or four whole numbers.
    bool Ints(json_object* o, const char* key, std::initializer_list<int32_t*> out) {
        // The number of pointers passed says how many values the list must have: 2 for "origin", 4
        // for "bbox", 5 for "tilemodes". They are filled in the order given, so a refusal at the
        // third value leaves the first two already written.
        json_object* a;
        if (!Array(o, key, a)) return false;
        if (!a) return true;
        if (json_object_array_length(a) != out.size()) return Fail(key, "wrong number of values");
        size_t i = 0;
        for (int32_t* p : out) {
            json_object* v = json_object_array_get_idx(a, i++);
            if (!json_object_is_type(v, json_type_int)) return Fail(key, "expected whole numbers");
            const int64_t n = json_object_get_int64(v);
            if (n < INT32_MIN || n > INT32_MAX) return Fail(key, "number out of range");
            *p = static_cast<int32_t>(n);
        }
        return true;
    }
    // A sprite: {name, frames: [PNG files of one size], origin: [x, y], collision (0 box, 1 precise,
    // 2 rotated), separate_masks, bbox_mode (0 automatic, 1 full, 2 manual), bbox: [l, t, r, b],
    // tolerance (alpha 0-255), layout (-1, 0 legacy; 1-3 versioned), speed, speed_type,
    // nineslice: {left, top, right, bottom, enabled, tilemodes: [5]}, vector: a vector record file
    // drawn in place of frames}.
    bool Sprite(json_object* e, SpriteDesc& s, GraphicsDesc& graphics) {
        // Reads a sprite in stages: simple fields, their ranges, the optional nine-slice and
        // sequence, and then either a vector record or frames. The stages share `s`, and later
        // ones rely on earlier ones, for instance on the layout number being in range.
        if (!json_object_is_type(e, json_type_object)) return Fail("sprites", "each entry is an object");
        if (!Keys(e, "a sprite",
                  {"name", "frames", "origin", "collision", "separate_masks", "bbox_mode", "bbox",
                   "tolerance", "layout", "speed", "speed_type", "nineslice", "vector", "sequence"}))
            return false;
        std::vector<std::string> files;
        int32_t tolerance = 0;
        if (!Text(e, "name", s.name) || !TextList(e, "frames", files) ||
            !Ints(e, "origin", {&s.originX, &s.originY}) || !Int(e, "collision", s.collisionKind) ||
            !Flag(e, "separate_masks", s.separateMasks) || !Int(e, "bbox_mode", s.bboxMode) ||
            !Ints(e, "bbox", {&s.bboxLeft, &s.bboxTop, &s.bboxRight, &s.bboxBottom}) ||
            !Int(e, "tolerance", tolerance) || !Int(e, "layout", s.layout) ||
            !Int(e, "speed_type", s.speedType))
            return false;
        if (s.name.empty()) return Fail("sprites", "a sprite needs a name");
        if (s.layout < -1 || s.layout > 3) return Fail("layout", "expected -1 to 3");
        if (s.bboxMode < 0 || s.bboxMode > 2) return Fail("bbox_mode", "expected 0, 1 or 2");
        if (s.collisionKind < 0 || s.collisionKind > 2) return Fail("collision", "expected 0, 1 or 2");
        if (s.speedType < 0 || s.speedType > 1)
            return Fail("speed_type", "expected 0 (frames per second) or 1 (frames per game frame)");
        // The rectangle matters in the manual mode (2) alone, so its order is tested only there.
        // Equal edges are accepted.
        if (s.bboxMode == 2 && (s.bboxLeft > s.bboxRight || s.bboxTop > s.bboxBottom))
            return Fail("bbox", "left and top may not pass right and bottom");
        if (tolerance < 0 || tolerance > 255) return Fail("tolerance", "expected 0 to 255");
        // Read through a 32-bit variable because Int needs one; the conversion to a byte comes
        // after the test for 0 to 255.
        s.alphaTolerance = static_cast<uint8_t>(tolerance);
        json_object* v;
        if (!Number(e, "speed", s.speed)) return false;
        if (json_object_object_get_ex(e, "nineslice", &v)) {
            if (!Keys(v, "nineslice", {"left", "top", "right", "bottom", "enabled", "tilemodes"}))
                return false;
            NineSliceDesc& n = s.nineSlice;
            // A short name for the array, so that the five tile modes can be passed to Ints as
            // five pointers.
            int32_t* m = n.tileModes;
            s.hasNineSlice = true;
            if (!Int(v, "left", n.left) || !Int(v, "top", n.top) || !Int(v, "right", n.right) ||
                !Int(v, "bottom", n.bottom) || !Flag(v, "enabled", n.enabled) ||
                !Ints(v, "tilemodes", {&m[0], &m[1], &m[2], &m[3], &m[4]}))
                return false;
            // The layout is compared after the nine-slice was read, so a mistake inside the
            // nine-slice is reported before a layout that is too low for it.
            if (s.layout < 3) return Fail("nineslice", "needs layout 3");
            if (n.left < 0 || n.top < 0 || n.right < 0 || n.bottom < 0)
                return Fail("nineslice", "borders are 0 or more");
            for (int32_t k = 0; k < 5; ++k)
                if (m[k] < 0 || m[k] > 4)
                    return Fail("tilemodes",
                                "expected 0 (stretch), 1 (repeat), 2 (mirror), 3 (once) or 4 (hidden)");
        }
        if (json_object_object_get_ex(e, "sequence", &v)) {
            if (s.layout < 2) return Fail("sequence", "a sprite's own sequence needs layout 2 or 3");
            auto own = std::make_shared<SequenceDesc>();
            // The sequence starts with the sprite's name; SequenceRecord replaces it only when the
            // record gives one of its own.
            own->name = s.name;
            // Messages from inside the sequence say "sprites[4] name: sequence: ...". The sprite's
            // own prefix is kept aside and put back afterwards, so that the fields read later are
            // not reported as part of the sequence.
            const std::string saved = at;
            at += ": sequence";
            if (!SequenceRecord(v, *own)) return false;
            at = saved;
            s.sequence = std::move(own);
        }
        std::string vector;
        if (!Text(e, "vector", vector)) return false;
        // A vector sprite ends in this branch. It is returned before the code below asks for
        // frames, and no masks are made from pictures and nothing is placed on a texture page for
        // it.
        if (!vector.empty()) {
            if (!files.empty()) return Fail("vector", "a vector sprite has no frames");
            if (s.layout < 1) return Fail("vector", "needs layout 1 to 3");
            if (s.hasNineSlice) return Fail("vector", "a vector sprite has no nine-slice");
            if (!ReadFile(vector, s.vectorRecord)) return false;
            if (s.vectorRecord.empty()) return Fail(vector, "is empty");
            return true;
        }
        // A sprite without a picture would draw nothing and collide with nothing.
        if (files.empty()) return Fail("frames", "a sprite needs at least one frame (or a vector record)");
        // The decoded pictures stay together until the last one is read, because the masks and the
        // page placement below are given the whole set.
        std::vector<std::vector<uint8_t>> frames;
        for (const std::string& f : files) {
            std::vector<uint8_t> bytes;
            // Called for its checks: the name rule, a regular file, no link out of the folder. The
            // decoder opens the file again by its path, and Resolve gives it the same path that
            // ReadFile tested.
            if (!ReadFile(f, bytes)) return false;
            Image img;
            std::string message;
            if (!DecodePNGFile(Resolve(f), img, message)) return Fail(f, message);
            // No device makes a texture page past 16384 on a side: the runner would draw nothing.
            if (img.width > 16384 || img.height > 16384) return Fail(f, "larger than 16384 pixels");
            // The first frame sets the sprite's size and every later one has to match it. A sprite
            // of 32 x 32 with a second frame of 32 x 33 is refused with the name of that second
            // file.
            if (!frames.empty() && (img.width != s.width || img.height != s.height))
                return Fail(f, "frames differ in size");
            s.width = img.width, s.height = img.height;
            // The pixels are moved out of `img`, whose width and height were copied just before.
            frames.push_back(std::move(img.rgba));
        }
        MakeMasks(s, frames);
        // Placing the frames can throw. The exception becomes a message here, since callers of the
        // reader look at the returned bool and the error text.
        try {
            AddSpriteFrames(graphics, s, frames);
        } catch (const std::exception& ex) {
            return Fail("sprites", ex.what());
        }
        return true;
    }
    // Whether the file, its links followed, lies in the game folder or the generated one: a link of
    // the folder (the file's own or a folder's on the way) may not reach the files around it.
    bool Inside(const std::string& path) const {
        // Canonical paths have links and dot parts resolved, so two of them can be compared by
        // their parts. The file has to exist for this; when it cannot be resolved the answer is
        // false.
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(path, ec);
        if (ec) return false;
        for (const std::string* root : {&folder, &generated}) {
            // An empty generated folder means that there is none. Resolving an empty name would
            // say nothing useful, so it is passed over.
            if (root->empty()) continue;
            const std::filesystem::path base = std::filesystem::canonical(*root, ec);
            if (ec) continue;
            // The comparison goes part by part of the path, not character by character: with
            // /games/worm as the root, /games/worm2/a.png does not match, though its text starts
            // the same. Reaching the end of `base` means that every part of the root was matched.
            if (std::mismatch(base.begin(), base.end(), real.begin(), real.end()).first == base.end())
                return true;
        }
        return false;
    }
    // Reads a whole file of the game into `out`, replacing what was there. The tests go in order:
    // the name as written, the kind of file, where its links lead, and only then is it opened. Any
    // name that holds two dots in a row is refused, also one like a..b.png.
    bool ReadFile(const std::string& name, std::vector<uint8_t>& out) {
        // Files named by a game folder stay inside it.
        if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos)
            return Fail(name, "file names are relative to the game folder and stay inside it");
        // A folder (or a device) named as a file is no file: reading one would throw, not fail.
        std::error_code ec;
        // Resolved once, so that the test, the link check and the opening all concern the same
        // path.
        const std::string path = Resolve(name);
        if (!std::filesystem::is_regular_file(path, ec)) return Fail(name, "cannot be read");
        if (!Inside(path)) return Fail(name, "a link leads out of the game folder");
        std::ifstream f(path, std::ios::binary);
        if (!f) return Fail(name, "cannot be read");
        // The stream was opened as binary, so the bytes arrive without any change of line ends.
        out.assign(std::istreambuf_iterator<char>(f), {});
        return true;
    }
    // {name, file, kind, gain, group}: a WAV or Ogg Vorbis file of the game folder. The kind is
    // "wav", "ogg" (decoded while it plays), "ogg_decoded" (decoded at load) or "stream" (played
    // from its own file beside the data file); by default it follows the file's extension.
    bool Sound(json_object* e, GameDescription& g) {
        // The description is built in a local variable and added to the game at the very end, so a
        // refused sound leaves no half-read entry in the list.
        SoundDesc s;
        std::string file, kind;
        if (!Keys(e, "a sound", {"name", "file", "kind", "gain", "group"})) return false;
        if (!json_object_is_type(e, json_type_object) || !Text(e, "name", s.name) || !Text(e, "file", file) ||
            !Text(e, "kind", kind) || !UintField(e, "group", s.group, 0xFFFFu))
            return Fail("sounds", "each entry is {name, file, kind, gain, group}");
        if (s.name.empty() || file.empty()) return Fail("sounds", "a sound needs a name and a file");
        if (!Number(e, "gain", s.gain)) return false;
        // The last four characters decide the format. Small and capital letters are known in two
        // spellings, .ogg and .OGG, so .Ogg is refused, and a name of under four characters has no
        // extension.
        const std::string ext = file.size() >= 4 ? file.substr(file.size() - 4) : "";
        const bool ogg = ext == ".ogg" || ext == ".OGG";
        if (!ogg && ext != ".wav" && ext != ".WAV") return Fail(file, "sounds are .wav or .ogg files");
        // The default has to be set after the extension is known and before the kinds are
        // compared: a .ogg file without "kind" becomes "ogg" and gets the load kind 102.
        if (kind.empty()) kind = ogg ? "ogg" : "wav";
        // Kind and extension are tested together, so "wav" for a .ogg file matches none of the
        // branches and ends in the message that lists the pairs.
        if (kind == "wav" && !ogg)
            s.loadKind = 0;
        else if (kind == "ogg" && ogg)
            s.loadKind = 102;
        else if (kind == "ogg_decoded" && ogg)
            s.loadKind = 103;
        else if (kind == "stream" && ogg)
            s.loadKind = 100;
        else
            return Fail(file, "kind must be wav (a .wav file), or ogg, ogg_decoded or stream (a .ogg file)");
        // A damaged file would only fail when the game plays it: refused here, with the reason.
        std::vector<uint8_t> bytes;
        // The file's bytes are checked for all kinds, also for a stream, whose bytes are then
        // dropped: such a sound keeps its file name and the others keep their data.
        std::string why;
        if (!ReadFile(file, bytes)) return false;
        if (!CheckSoundFile(bytes, ogg, why)) return Fail(file, why);
        if (s.loadKind == 100)
            s.file = file; // zpbuild copies it beside the data file
        else
            s.data = std::move(bytes);
        g.sounds.push_back(std::move(s));
        return true;
    }

    // {name, file, size, bold, italic, first, last, display_name, sdf_spread}: rendered now from a
    // font file of the game folder.
    bool Font(json_object* e, GameDescription& g) {
        // Font reads the version number from `g`, so Parse must have read "version" before it
        // comes to the fonts.
        FontDesc f;
        std::string file;
        if (!Keys(e, "a font",
                  {"name", "file", "size", "bold", "italic", "first", "last", "display_name", "sdf_spread"}))
            return false;
        if (!json_object_is_type(e, json_type_object) || !Text(e, "name", f.name) || !Text(e, "file", file) ||
            !Text(e, "display_name", f.displayName) || !UintField(e, "first", f.first, 0xFFFFu) ||
            !UintField(e, "last", f.last, 0xFFFFu))
            return Fail(
                "fonts",
                "each entry is {name, file, size, bold, italic, first, last, display_name, sdf_spread}");
        if (f.name.empty() || file.empty()) return Fail("fonts", "a font needs a name and a file");
        // Goes through a 32-bit variable that starts at the font's default, because Int writes to
        // an int32_t; a missing key carries the default over.
        int32_t spread = f.sdfSpread;
        if (!Number(e, "size", f.size) || !Flag(e, "bold", f.bold) || !Flag(e, "italic", f.italic) ||
            !Int(e, "sdf_spread", spread))
            return false;
        f.sdfSpread = spread;
        // Zero itself is refused and 512 is accepted. The test is written as "not inside the
        // range", so anything that does not compare as inside it fails.
        if (!(f.size > 0.0f && f.size <= 512.0f))
            return Fail("size", "is a number of points above 0, up to 512");
        // Both ends belong to the range: first 65 and last 65 is a font of one character, while
        // first 66 and last 65 would have none.
        if (f.last < f.first)
            return Fail("last", std::to_string(f.last) + " is below first (" + std::to_string(f.first) +
                                    "): the font would have no characters");
        // The older font entry has no spread: the runner would draw the distance field as coverage.
        if (f.sdfSpread > 0 && g.version < 17)
            return Fail("sdf_spread", "needs format version 17 or later (\"version\": 17 in game.json)");
        // The file is read and rendered after all settings were checked, since rendering works
        // from the size, the character range and the spread in `f`.
        std::vector<uint8_t> bytes;
        std::string message;
        if (!ReadFile(file, bytes)) return false;
        if (!RenderFont(bytes, f, message)) return Fail(file, message.c_str());
        g.fonts.push_back(std::move(f));
        return true;
    }

    // Numbers of a list, each a JSON number.
    bool Floats(json_object* a, std::vector<float>& out) {
        // Gives no message of its own, as it does not know what the numbers are for: each caller
        // adds one that shows the expected form. Numbers are added to `out`, so a caller that
        // counts them has to pass an empty vector.
        for (size_t i = 0; i < json_object_array_length(a); ++i) {
            json_object* v = json_object_array_get_idx(a, i);
            if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double))
                return false;
            out.push_back(static_cast<float>(json_object_get_double(v)));
            // Tested after the narrowing to float, where a large double turns into infinity.
            if (!std::isfinite(out.back())) return false;
        }
        return true;
    }

    // {name, channels: [{name, type, iterations, points: [[x, value] or [x, value, in x, in y, out x,
    // out y]]}]}.
    bool Curve(json_object* e, GameDescription& g) {
        // Reads the channels one after another into a local curve. A curve without channels, or a
        // channel without points, is accepted as an empty one.
        CurveDesc c;
        json_object* channels;
        if (!Keys(e, "a curve", {"name", "channels"})) return false;
        if (!json_object_is_type(e, json_type_object) || !Text(e, "name", c.name) ||
            !Array(e, "channels", channels))
            return Fail("curves", "each entry is {name, channels}");
        for (size_t i = 0; channels && i < json_object_array_length(channels); ++i) {
            json_object* ce = json_object_array_get_idx(channels, i);
            CurveChannelDesc ch;
            json_object* points;
            if (!Keys(ce, "a channel", {"name", "type", "iterations", "points"})) return false;
            if (!json_object_is_type(ce, json_type_object) || !Text(ce, "name", ch.name) ||
                !Int(ce, "type", ch.type) || !Int(ce, "iterations", ch.iterations) ||
                !Array(ce, "points", points))
                return Fail("curves", "each channel is {name, type, iterations, points}");
            // Tested before the points are read, so a wrong type is reported ahead of any mistake
            // in the points.
            if (ch.type < 0 || ch.type > 2)
                return Fail("type", "expected 0 (linear), 1 (Catmull-Rom) or 2 (Bezier)");
            for (size_t k = 0; points && k < json_object_array_length(points); ++k) {
                json_object* pe = json_object_array_get_idx(points, k);
                std::vector<float> f;
                if (!json_object_is_type(pe, json_type_array) || !Floats(pe, f) ||
                    (f.size() != 2 && f.size() != 6))
                    return Fail("curves", "each point is [x, value] or [x, value, in x, in y, out x, out y]");
                // A point of two numbers gets zeros for its four handle values: [0.5, 1] becomes
                // 0.5, 1, 0, 0, 0, 0. Points of two and of six numbers can stand in the same
                // channel.
                f.resize(6, 0.0f);
                ch.points.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
            }
            c.channels.push_back(std::move(ch));
        }
        g.curves.push_back(std::move(c));
        return true;
    }

    // A colour is one whole number of up to 32 bits. A missing key keeps the value `out` came
    // with, which is passed on as the start value.
    bool Colour(json_object* o, const char* key, uint32_t& out) {
        uint64_t v = out;
        if (!Uint(o, key, 0xFFFFFFFFu, v)) return false;
        out = static_cast<uint32_t>(v);
        return true;
    }

    // An emitter asset with its particle type; every key is optional ({} is a default emitter,
    // null an empty slot). Type floats use their setting names ("speed_min", "grav_dir", ...).
    bool ParticleEmitter(json_object* e, GameDescription& g) {
        ParticleEmitterDesc d;
        // The parser gives a JSON null as a null pointer. The entry is still added, marked as not
        // present, so that the emitters after it keep their indices; ParticleSystem refuses to
        // name such a slot.
        if (!e) {
            d.present = false;
            g.particleEmitters.push_back(d);
            return true;
        }
        if (!json_object_is_type(e, json_type_object))
            return Fail("particle_emitters", "each entry is an object");
        // The keys spelled out here are joined with the table of float names, so every key read by
        // the loop over that table below is accepted too.
        if (!Keys(e, "an emitter", {"name",
                                    "enabled",
                                    "mode",
                                    "number",
                                    "relative",
                                    "delay_min",
                                    "delay_max",
                                    "delay_unit",
                                    "interval_min",
                                    "interval_max",
                                    "interval_unit",
                                    "distribution",
                                    "region_shape",
                                    "x",
                                    "y",
                                    "width",
                                    "height",
                                    "sprite",
                                    "shape",
                                    "frame",
                                    "animate",
                                    "stretch",
                                    "random",
                                    "color1",
                                    "color2",
                                    "color3",
                                    "additive",
                                    "life_min",
                                    "life_max",
                                    "ang_relative",
                                    "death_type",
                                    "death_number",
                                    "step_type",
                                    "step_number"},
                  kParticleTypeFloatNames))
            return false;
        // One chain of && ends at the first field that is refused. Each reader leaves the default
        // in place for a missing key, which is why {} is a complete emitter.
        bool ok = Text(e, "name", d.name) && Flag(e, "enabled", d.enabled) && Int(e, "mode", d.mode) &&
                  Number(e, "number", d.number) && Flag(e, "relative", d.relative) &&
                  Number(e, "delay_min", d.delayMin) && Number(e, "delay_max", d.delayMax) &&
                  Int(e, "delay_unit", d.delayUnit) && Number(e, "interval_min", d.intervalMin) &&
                  Number(e, "interval_max", d.intervalMax) && Int(e, "interval_unit", d.intervalUnit) &&
                  Int(e, "distribution", d.distribution) && Int(e, "region_shape", d.shape) &&
                  Number(e, "x", d.centreX) && Number(e, "y", d.centreY) && Number(e, "width", d.width) &&
                  Number(e, "height", d.height) && Int(e, "sprite", d.sprite) &&
                  Int(e, "shape", d.particleShape) && Number(e, "frame", d.frame) &&
                  Flag(e, "animate", d.animate) && Flag(e, "stretch", d.stretch) &&
                  Flag(e, "random", d.random) && Colour(e, "color1", d.colour[0]) &&
                  Colour(e, "color2", d.colour[1]) && Colour(e, "color3", d.colour[2]) &&
                  Flag(e, "additive", d.additive) && Number(e, "life_min", d.lifeMin) &&
                  Number(e, "life_max", d.lifeMax) && Flag(e, "ang_relative", d.angRelative) &&
                  Int(e, "death_type", d.deathType) && Int(e, "death_number", d.deathNumber) &&
                  Int(e, "step_type", d.stepType) && Int(e, "step_number", d.stepNumber);
        // The table of names and `floats` run in step: the value of name k goes to floats[k].
        // Changing the order of either one alone would give the settings to the wrong names.
        for (int k = 0; ok && k < 24; ++k)
            ok = Number(e, kParticleTypeFloatNames[k], d.floats[k]);
        if (!ok) return false;
        // The runner reads these as given: a value past its kinds would emit or draw nothing.
        for (const auto& [key, value, last, kinds] :
             {std::tuple{"mode", d.mode, 1, "0 (stream) or 1 (burst)"},
              std::tuple{"delay_unit", d.delayUnit, 1, "0 (seconds) or 1 (frames)"},
              std::tuple{"interval_unit", d.intervalUnit, 1, "0 (seconds) or 1 (frames)"},
              std::tuple{"distribution", d.distribution, 2,
                         "0 (linear), 1 (gaussian) or 2 (inverse gaussian)"},
              std::tuple{"region_shape", d.shape, 3, "0 (rectangle), 1 (ellipse), 2 (diamond) or 3 (line)"},
              std::tuple{"shape", d.particleShape, 13, "a particle shape 0 to 13"}})
            if (value < 0 || value > last) return Fail(key, std::string("expected ") + kinds);
        // The position in the list is the index that particle systems use, so entries are added in
        // file order and none is left out.
        g.particleEmitters.push_back(std::move(d));
        return true;
    }

    // {name, x, y, draw_order, global_space, emitters: [emitter asset indices]}.
    bool ParticleSystem(json_object* e, GameDescription& g) {
        // The emitters are named by index, and each index is compared with the emitters read so
        // far. Parse therefore has to read "particle_emitters" completely before the first system.
        ParticleSystemDesc d;
        json_object* list;
        if (!Keys(e, "a particle system", {"name", "x", "y", "draw_order", "global_space", "emitters"}))
            return false;
        if (!Text(e, "name", d.name) || !Int(e, "x", d.xorigin) || !Int(e, "y", d.yorigin) ||
            !Int(e, "draw_order", d.drawOrder) || !Flag(e, "global_space", d.globalSpace) ||
            !Array(e, "emitters", list))
            return Fail("particle_systems", "each entry is {name, x, y, draw_order, global_space, emitters}");
        // The runner refuses a system of more: the build stops here rather than write a file that
        // cannot load.
        constexpr size_t kMaxEmitters = size_t{1} << 16;
        // 65536 emitters are accepted and 65537 are not. The length is tested before the loop so
        // that an oversized list is refused without reading it.
        if (list && json_object_array_length(list) > kMaxEmitters)
            return Fail("emitters", "a particle system has at most " + std::to_string(kMaxEmitters) +
                                        " emitters, not " + std::to_string(json_object_array_length(list)));
        for (size_t k = 0; list && k < json_object_array_length(list); ++k) {
            json_object* v = json_object_array_get_idx(list, k);
            if (!json_object_is_type(v, json_type_int))
                return Fail("particle_systems", "emitters are whole numbers");
            const int64_t n = json_object_get_int64(v);
            // The lower bound is tested first, and the size is compared as a signed number, so
            // that a negative index is caught and not converted. With 3 emitters the indices 0 to
            // 2 pass.
            if (n < 0 || n >= static_cast<int64_t>(g.particleEmitters.size()))
                return Fail("particle_systems", d.name + ": emitters: " + std::to_string(n) +
                                                    " is not an emitter's index (there are " +
                                                    std::to_string(g.particleEmitters.size()) + ")");
            if (!g.particleEmitters[static_cast<size_t>(n)].present)
                return Fail("emitters", std::to_string(n) + " is an empty slot");
            d.emitters.push_back(static_cast<int32_t>(n));
        }
        g.particleSystems.push_back(std::move(d));
        return true;
    }

    // A sequence key: every field optional, the ones its track type reads given ({channel, index,
    // emitter, mode, value, colour, text, wrap, alignment, curve, messages}).
    bool SequenceKey(json_object* e, SequenceKeyDesc& k) {
        // Which fields matter depends on the track that holds the key, and that is not known here.
        // Hence no field is required and just the types are tested; whether an index names
        // something is for SequenceAssetsHold to find out.
        return Keys(e, "a sequence key",
                    {"channel", "index", "emitter", "mode", "value", "colour", "text", "wrap", "alignment",
                     "curve", "messages"}) &&
               Int(e, "channel", k.channel) && Int(e, "index", k.index) && Int(e, "emitter", k.emitter) &&
               Int(e, "mode", k.mode) && Number(e, "value", k.value) && Colour(e, "colour", k.colour) &&
               Text(e, "text", k.text) && Int(e, "wrap", k.wrap) && Int(e, "alignment", k.alignment) &&
               Int(e, "curve", k.curve) && TextList(e, "messages", k.messages);
    }
    // {frame, length, stretch, disabled, keys: [keys]}.
    bool SequenceKeyframes(json_object* o, const char* key, std::vector<SequenceKeyframeDesc>& out) {
        // Used for the keyframes of tracks and for the "messages" and "moments" of a sequence,
        // which have the same form. Keyframes are kept in file order.
        json_object* a;
        if (!Array(o, key, a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            SequenceKeyframeDesc f;
            json_object* keys;
            if (!Keys(e, "a keyframe", {"frame", "length", "stretch", "disabled", "keys"}) ||
                !Number(e, "frame", f.frame) || !Number(e, "length", f.length) ||
                !Flag(e, "stretch", f.stretch) || !Flag(e, "disabled", f.disabled) || !Array(e, "keys", keys))
                return false;
            for (size_t k = 0; keys && k < json_object_array_length(keys); ++k) {
                // The key is added first and filled in place, which saves moving it afterwards. A
                // refusal ends the whole read, so the unfinished key is not used.
                f.keys.emplace_back();
                if (!SequenceKey(json_object_array_get_idx(keys, k), f.keys.back())) return false;
            }
            out.push_back(std::move(f));
        }
        return true;
    }
    // {type ("GraphicTrack", "RealTrack", ...), name, parameter, traits, interpolation, default, link,
    // hidden, disabled, keyframes, tracks}; tracks nest at most 32 deep.
    bool SequenceTracks(json_object* o, std::vector<SequenceTrackDesc>& out, int depth) {
        // Calls itself for the "tracks" inside each track, with `depth` counting the levels;
        // SequenceRecord starts it at 0. Children end up in the parent's own list, in file order.
        json_object* a;
        if (!Array(o, "tracks", a)) return false;
        // Lists at the depths 0 to 31 are read and one at depth 32 is refused, even when it is
        // empty. A missing "tracks" key is accepted at any depth, which is how the nesting
        // normally ends.
        if (a && depth >= 32) return Fail("tracks", "nested deeper than 32");
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            SequenceTrackDesc t;
            // The link is kept aside because its value cannot show whether the key was given; the
            // test for the key below decides that.
            int32_t link = -1;
            bool hidden = false, disabled = false;
            if (!Keys(e, "a track",
                      {"type", "name", "parameter", "traits", "interpolation", "default", "link", "hidden",
                       "disabled", "keyframes", "tracks"}) ||
                !Text(e, "type", t.type) || !Text(e, "name", t.name) || !Int(e, "parameter", t.parameter) ||
                !Int(e, "traits", t.traits) || !Int(e, "interpolation", t.interpolation) ||
                !Flag(e, "default", t.isDefault) || !Int(e, "link", link) || !Flag(e, "hidden", hidden) ||
                !Flag(e, "disabled", disabled) || !SequenceKeyframes(e, "keyframes", t.keyframes) ||
                !SequenceTracks(e, t.tracks, depth + 1))
                return false;
            static const char* const kTrackTypes[] = {
                "RealTrack",        "GraphicTrack",      "InstanceTrack", "ParticleTrack",
                "ColourTrack",      "SpriteFramesTrack", "SequenceTrack", "AudioTrack",
                "TextTrack",        "GroupTrack",        "ClipMaskTrack", "ClipMask_Mask",
                "ClipMask_Subject", "StringTrack",       "BoolTrack",     "AudioEffectTrack"};
            // The type has to be one of the listed names to the letter, as SequenceAssetsHold
            // later compares the same names. This comes after the nested tracks were read, so a
            // mistake in a child is reported before one in its parent's type.
            if (std::none_of(std::begin(kTrackTypes), std::end(kTrackTypes),
                             [&](const char* k) { return t.type == k; }))
                return Fail("type", "\"" + t.type + "\" is no track type (RealTrack, GraphicTrack, ...)");
            // Passing no target just asks whether the key is there, so a link written as -1 is
            // kept too. The three settings become tags of the numbers 0, 1 and 2, added in that
            // order, and a setting that is missing or false adds none.
            if (json_object_object_get_ex(e, "link", nullptr)) t.tags.push_back({0, link});
            if (hidden) t.tags.push_back({1, -1});
            if (disabled) t.tags.push_back({2, -1});
            out.push_back(std::move(t));
        }
        return true;
    }
    // {name, loop_mode, playback_speed, playback_speed_type, length, xorigin, yorigin, volume, tracks,
    // messages, moments, events: [[event number, function name]]}.
    bool Sequence(json_object* e, GameDescription& g) {
        SequenceDesc d;
        if (!SequenceRecord(e, d)) return false;
        g.sequences.push_back(std::move(d));
        return true;
    }
    // Shared by the game's own sequences and by the sequence inside a sprite. Fields that are not
    // given keep what the caller put into `d`, which is how a sprite's sequence comes by its name.
    bool SequenceRecord(json_object* e, SequenceDesc& d) {
        json_object* events;
        if (!Keys(e, "a sequence",
                  {"name", "loop_mode", "playback_speed", "playback_speed_type", "length", "xorigin",
                   "yorigin", "volume", "tracks", "messages", "moments", "events"}) ||
            !Text(e, "name", d.name) || !Int(e, "loop_mode", d.loopMode) ||
            !Number(e, "playback_speed", d.playbackSpeed) ||
            !Int(e, "playback_speed_type", d.playbackSpeedType) || !Number(e, "length", d.length) ||
            !Int(e, "xorigin", d.xorigin) || !Int(e, "yorigin", d.yorigin) ||
            !Number(e, "volume", d.volume) || !SequenceTracks(e, d.tracks, 0) ||
            !SequenceKeyframes(e, "messages", d.messages) || !SequenceKeyframes(e, "moments", d.moments) ||
            !Array(e, "events", events))
            return false;
        // The ranges are checked after every field was read, so a wrong type or a mistake in a
        // nested track is reported first.
        if (d.loopMode < 0 || d.loopMode > 2)
            return Fail("loop_mode", "expected 0 (once), 1 (loop) or 2 (ping-pong)");
        if (d.playbackSpeedType < 0 || d.playbackSpeedType > 1)
            return Fail("playback_speed_type", "expected 0 (per second) or 1 (per game frame)");
        // Each event is a pair of a number and a text. The length is tested before either place is
        // asked for, and both types before the values are used.
        for (size_t i = 0; events && i < json_object_array_length(events); ++i) {
            json_object* pair = json_object_array_get_idx(events, i);
            if (!json_object_is_type(pair, json_type_array) || json_object_array_length(pair) != 2 ||
                !json_object_is_type(json_object_array_get_idx(pair, 0), json_type_int) ||
                !json_object_is_type(json_object_array_get_idx(pair, 1), json_type_string))
                return Fail("events", "each event is [event number, function name]");
            const int32_t event = json_object_get_int(json_object_array_get_idx(pair, 0));
            if (event < 0 || event > 6)
                return Fail("events",
                            std::to_string(event) +
                                " is no sequence event (0 create, 1 destroy, 2 clean-up, 3 step, 4 begin "
                                "step, 5 end step, 6 async system)");
            d.eventFunctions.push_back(
                {static_cast<int32_t>(json_object_get_int(json_object_array_get_idx(pair, 0))),
                 json_object_get_string(json_object_array_get_idx(pair, 1))});
        }
        return true;
    }

    // {type, index, tags: [texts]}.
    bool Tags(json_object* e, GameDescription& g) {
        AssetTagsDesc t;
        if (!Keys(e, "a tag entry", {"type", "index", "tags"})) return false;
        if (!json_object_is_type(e, json_type_object) || !Int(e, "type", t.type) ||
            !Int(e, "index", t.index) || !TextList(e, "tags", t.tags))
            return Fail("tags", "each entry is {type, index, tags}");
        // The upper limit of 13 is also what TagsHold relies on: it uses the type as an index into
        // a table of 14 counts without testing it again.
        if (t.type < 0 || t.type > 13 || t.index < 0 || t.index > 0xFFFFFF)
            return Fail("tags", "type is 0 to 13 and index 0 to 16777215");
        g.tags.push_back(std::move(t));
        return true;
    }

    // {entries: [names], languages: [{first, second, texts: [one per entry]}]}.
    bool Languages(json_object* e, LanguagesDesc& out) {
        json_object* list;
        // This value is a single object and not an entry of a list, so the prefix for messages is
        // set by hand here and for each language below.
        at = "languages";
        if (!Keys(e, "languages", {"entries", "languages"}) || !TextList(e, "entries", out.entries) ||
            !Array(e, "languages", list))
            return false;
        // Entry names have to differ and must not be empty. The set is used for this test alone;
        // the order of the entries is what the languages depend on.
        std::set<std::string> seen;
        for (const std::string& n : out.entries) {
            if (n.empty()) return Fail("entries", "an entry needs a name");
            if (!seen.insert(n).second) return Fail("entries", "\"" + n + "\" twice");
        }
        for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
            json_object* le = json_object_array_get_idx(list, i);
            LanguageDesc lang;
            at = "languages[" + std::to_string(i) + "]";
            if (!Keys(le, "a language", {"first", "second", "texts"}) || !Text(le, "first", lang.first) ||
                !Text(le, "second", lang.second) || !TextList(le, "texts", lang.texts))
                return false;
            // The texts belong to the entries by position, text k to entry k, so the numbers have
            // to agree. Two entries and three texts are refused, since it could not be told which
            // text is the extra one.
            if (lang.texts.size() != out.entries.size())
                return Fail("texts", std::to_string(lang.texts.size()) + " texts for " +
                                         std::to_string(out.entries.size()) + " entries");
            out.languages.push_back(std::move(lang));
        }
        at.clear();
        return true;
    }

    // {label, name, version, files: [{file, init, final, functions: [{name, external, id, result,
    // args: [types]}]}], options: [{name, value, type}]}. Scripts call a function by its name as
    // index 500000 + id across every package: names and ids are the game's, each given once.
    bool Extension(size_t index, json_object* e, GameDescription& g) {
        // Builds one package with its files, functions and options, and adds it to the game at the
        // end. Packages are read in list order, and each is compared with those before it.
        ExtensionPackageDesc pkg;
        json_object *files, *options;
        At("extensions", index, e);
        if (!json_object_is_type(e, json_type_object))
            return Fail("extensions", "each entry is {label, name, version, files, options}");
        if (!Keys(e, "an extension", {"label", "name", "version", "files", "options"}) ||
            !Text(e, "label", pkg.label) || !Text(e, "name", pkg.name) || !Text(e, "version", pkg.version) ||
            !Array(e, "files", files) || !Array(e, "options", options))
            return false;
        // A package without a label goes by its name.
        if (pkg.label.empty()) pkg.label = pkg.name;
        // These start with the names and ids of all packages already read and grow with the
        // functions of this one, so a repeat is found within a file, between files and between
        // packages.
        std::set<std::string> names;
        std::set<uint32_t> ids;
        for (const ExtensionPackageDesc& other : g.extensions)
            for (const ExtensionFileDesc& f : other.files)
                for (const ExtensionFunctionDesc& fn : f.functions) {
                    names.insert(fn.name);
                    ids.insert(fn.id);
                }
        for (size_t i = 0; files && i < json_object_array_length(files); ++i) {
            json_object* fe = json_object_array_get_idx(files, i);
            ExtensionFileDesc file;
            json_object* fns;
            if (!Keys(fe, "an extension file", {"file", "init", "final", "functions"}) ||
                !Text(fe, "file", file.fileName) || !Text(fe, "init", file.initName) ||
                !Text(fe, "final", file.finalName) || !Array(fe, "functions", fns))
                return false;
            // The name is tested for its form alone. The library is not opened here, so a missing
            // one is not noticed by this reader.
            if (file.fileName.empty()) return Fail("file", "an extension file needs a file");
            // The runner loads libraries from the game's folder only.
            if (file.fileName[0] == '/' || file.fileName.find("..") != std::string::npos)
                return Fail(file.fileName, "file names are relative to the game folder and stay inside it");
            for (size_t k = 0; fns && k < json_object_array_length(fns); ++k) {
                json_object* ne = json_object_array_get_idx(fns, k);
                ExtensionFunctionDesc fn;
                if (!Keys(ne, "an extension function", {"name", "external", "id", "result", "args"}) ||
                    !Text(ne, "name", fn.name) || !Text(ne, "external", fn.externalName) ||
                    !UintField(ne, "id", fn.id, 0x7FFFFFFF) || !UintField(ne, "result", fn.resultType, 2) ||
                    !IndexList(ne, "args", fn.argTypes))
                    return false;
                if (fn.name.empty()) return Fail("name", "an extension function needs a name");
                // The insertion is the test: it fails when the name is already in the set. The
                // same is done with the ids below, as two functions of one id would share the
                // index scripts call them by.
                if (!names.insert(fn.name).second) return Fail("name", "\"" + fn.name + "\" twice");
                if (!ids.insert(fn.id).second)
                    return Fail("id",
                                "function id " + std::to_string(fn.id) + " twice (\"" + fn.name + "\")");
                if (fn.argTypes.size() > 16)
                    return Fail("extensions", "a function takes at most 16 arguments");
                for (uint32_t t : fn.argTypes)
                    if (t > 2) return Fail("args", "an argument is 0 (a number) or 1 (a text)");
                // With five arguments or more, one text among them is enough to refuse the
                // function. Up to four arguments may mix numbers and texts.
                if (fn.argTypes.size() > 4 &&
                    std::any_of(fn.argTypes.begin(), fn.argTypes.end(), [](uint32_t t) { return t == 1; }))
                    return Fail("args", "\"" + fn.name + "\": more than 4 arguments must all be numbers");
                file.functions.push_back(std::move(fn));
            }
            pkg.files.push_back(std::move(file));
        }
        for (size_t i = 0; options && i < json_object_array_length(options); ++i) {
            json_object* oe = json_object_array_get_idx(options, i);
            ExtensionOptionDesc o;
            if (!Keys(oe, "an extension option", {"name", "value", "type"}) || !Text(oe, "name", o.name) ||
                !Text(oe, "value", o.value) || !UintField(oe, "type", o.type, 2))
                return false;
            pkg.options.push_back(std::move(o));
        }
        g.extensions.push_back(std::move(pkg));
        at.clear();
        return true;
    }

    static int HexDigit(char c) {
        // The value 0 to 15 of a digit in either case, or -1 for any other character: '7' gives 7,
        // 'c' and 'C' give 12.
        if (c >= '0' && c <= '9') return c - '0';
        // The character is made unsigned before tolower, which is not defined for the negative
        // values a char can have.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    bool Bool(json_object* o, const char* key, bool& out) {
        json_object* v;
        if (!json_object_object_get_ex(o, key, &v)) return true;
        if (!json_object_is_type(v, json_type_boolean)) return Fail(key, "expected true or false");
        out = json_object_get_boolean(v);
        return true;
    }
    bool Png(const std::string& name, Image& out) {
        // The bytes are read for the sake of the checks and dropped; the decoder opens the same
        // path again. Page files, the images placed on pages and tileset images all come through
        // here.
        std::vector<uint8_t> unused;
        if (!ReadFile(name, unused)) return false; // the folder rule and a readable file
        std::string message;
        if (!DecodePNGFile(Resolve(name), out, message)) return Fail(name, message);
        return true;
    }
    // Takes the file's bytes as they are, without changing line ends or testing the encoding.
    // Shader sources, included JSON and assembly files are read this way.
    bool SourceText(const std::string& name, std::string& out) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(name, bytes)) return false;
        out.assign(bytes.begin(), bytes.end());
        return true;
    }

    // "textures": pages (their pixels a PNG file or the images placed on them), page entries,
    // texture groups and embedded image names; "shaders": GLSL sources.
    bool Graphics(json_object* root, GraphicsDesc& gr) {
        // Works in three passes over the pages: collect them with their pixels, draw the entries
        // on them, then encode. A page cannot be encoded earlier, since an entry may still change
        // it. Groups, embedded images and shaders follow.
        json_object* t;
        // The pixels and the format of page i, in step with gr.pages. That holds because Parse
        // calls this before fonts, sprites and backgrounds add pages of their own; a page added in
        // between would shift the indices.
        std::vector<Image> pixels;
        std::vector<std::string> formats;
        if (json_object_object_get_ex(root, "textures", &t)) {
            if (!Keys(t, "textures", {"pages", "entries", "groups", "embedded"})) return false;
            json_object* a;
            if (!Array(t, "pages", a)) return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                TexturePage p;
                Image img;
                std::string file, format = "png";
                bool scalable = false;
                if (!Keys(
                        e, "a page",
                        {"file", "format", "width", "height", "mips", "file_number", "scalable", "external"}))
                    return false;
                if (!json_object_is_type(e, json_type_object) || !Text(e, "file", file) ||
                    !Text(e, "format", format) || !UintField(e, "width", p.width, 16384) ||
                    !UintField(e, "height", p.height, 16384) || !UintField(e, "mips", p.mips, 16) ||
                    !UintField(e, "file_number", p.fileNumber, 0xFFFFFFFFu) ||
                    !Bool(e, "scalable", scalable) || !Bool(e, "external", p.external))
                    return Fail(
                        "pages",
                        "each page is {file | width, height, format, scalable, mips, external, file_number}");
                // A file takes precedence: its size replaces any width and height given, a few
                // lines further down.
                if (!file.empty() && !Png(file, img)) return false;
                // A blank page is drawn on and encoded: a page without area has nothing to encode.
                if (file.empty() && !p.external && (p.width == 0 || p.height == 0))
                    return Fail(
                        "pages",
                        "page " + std::to_string(i) +
                            ": a blank page is at least 1 x 1 (give its width and height, or a file)");
                // A page without a file starts out transparent, four zero bytes for each pixel.
                // The product is formed in size_t, because the largest page, 16384 x 16384 x 4
                // bytes, is 1073741824.
                if (file.empty()) {
                    img.width = static_cast<int32_t>(p.width);
                    img.height = static_cast<int32_t>(p.height);
                    img.rgba.assign(static_cast<size_t>(p.width) * p.height * 4, 0);
                }
                // Written back for both cases, so that the page record and the pixels always agree
                // on the size.
                p.width = static_cast<uint32_t>(img.width);
                p.height = static_cast<uint32_t>(img.height);
                p.flags = scalable ? 1 : 0;
                gr.pages.push_back(p);
                pixels.push_back(std::move(img));
                formats.push_back(format);
            }
            if (!Array(t, "entries", a)) return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                uint32_t page = 0;
                int32_t x = 0, y = 0;
                bool trim = false, half = false;
                std::string image;
                if (!Keys(e, "an entry", {"page", "image", "x", "y", "trim", "half"})) return false;
                // The chain ends with the test for an empty image name, so a missing "image" gets
                // the general message about an entry's form.
                if (!json_object_is_type(e, json_type_object) || !UintField(e, "page", page, 0x7FFF) ||
                    !Text(e, "image", image) || !Int(e, "x", x) || !Int(e, "y", y) ||
                    !Bool(e, "trim", trim) || !Bool(e, "half", half) || image.empty())
                    return Fail("entries", "each entry is {page, image, x, y, trim, half}");
                // Has to come before the drawing, which uses the number as an index into both
                // gr.pages and `pixels`.
                if (page >= gr.pages.size()) return Fail("entries", "page out of range");
                Image img;
                if (!Png(image, img)) return false;
                // An image that cannot be placed makes the call throw; the message then names the
                // image's file.
                try {
                    AddPageEntry(gr, page, x, y, img, trim, half, pixels[page]);
                } catch (const std::exception& ex) {
                    return Fail(image, ex.what());
                }
            }
            // All entries have been placed by now, so the pixels are final. The format is compared
            // here and not when the page was read, so a mistyped one is reported after the
            // entries. It is not looked at for an external page, which gets no data.
            for (size_t i = 0; i < gr.pages.size(); ++i) {
                if (gr.pages[i].external) continue;
                const std::string& f = formats[i];
                if (f == "png")
                    gr.pages[i].data = EncodePNG(pixels[i]);
                else if (f == "qoif")
                    gr.pages[i].data = EncodeQOIF(pixels[i], false);
                else if (f == "qoif-bz2")
                    gr.pages[i].data = EncodeQOIF(pixels[i], true);
                else if (f == "raw")
                    gr.pages[i].data = EncodeRAW(pixels[i], false);
                else if (f == "raw16")
                    gr.pages[i].data = EncodeRAW(pixels[i], true);
                else if (f == "dds")
                    gr.pages[i].data = EncodeDDS(pixels[i]);
                else
                    return Fail("pages", "format is png, qoif, qoif-bz2, raw, raw16 or dds");
            }
            if (!Array(t, "groups", a)) return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                TextureGroupDesc d;
                if (!Keys(e, "a group",
                          {"name", "directory", "extension", "load_type", "pages", "sprites", "fonts",
                           "tilesets"}))
                    return false;
                if (!json_object_is_type(e, json_type_object) || !Text(e, "name", d.name) ||
                    !Text(e, "directory", d.directory) || !Text(e, "extension", d.extension) ||
                    !Int(e, "load_type", d.loadType) || !IndexList(e, "pages", d.pages) ||
                    !IndexList(e, "sprites", d.sprites) || !IndexList(e, "fonts", d.fonts) ||
                    !IndexList(e, "tilesets", d.tilesets))
                    return Fail("groups", "each group is {name, directory, extension, load_type, pages, "
                                          "sprites, fonts, tilesets}");
                gr.groups.push_back(std::move(d));
            }
            if (!Array(t, "embedded", a)) return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                EmbeddedImageDesc d;
                if (!Keys(e, "an embedded image", {"name", "entry"})) return false;
                if (!json_object_is_type(e, json_type_object) || !Text(e, "name", d.name) ||
                    !UintField(e, "entry", d.entry, 0xFFFFFFFFu))
                    return Fail("embedded", "each embedded image is {name, entry}");
                gr.embedded.push_back(std::move(d));
            }
            // `a` is the "embedded" list at this point. The flag records that the key was there:
            // an empty list still turns it on, a missing key does not.
            gr.writeEmbedded = a != nullptr;
        }
        json_object* a;
        if (!Array(root, "shaders", a)) return false;
        // As with the embedded images, the presence of the list counts and not its length.
        gr.writeShaders = a != nullptr;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            ShaderAsset sh;
            std::string vs, ps;
            // Messages about the shader start with its place and name.
            at = Entry("shaders", i, "");
            if (!Keys(e, "a shader", {"name", "vertex", "fragment", "kind"}) || !Text(e, "name", sh.name))
                return false;
            // The prefix is set twice: with the position alone while the name is being read, and
            // again with the name once it is known.
            at = Entry("shaders", i, sh.name);
            if (!Text(e, "vertex", vs) || !Text(e, "fragment", ps) ||
                !UintField(e, "kind", sh.kind, 0x7FFFFFFF))
                return false;
            if (vs.empty() || ps.empty())
                return Fail(vs.empty() ? "vertex" : "fragment",
                            "each shader is {name, vertex, fragment, kind}");
            // Both stages are loaded into the shader as text, since the file names are not part of
            // what it stores.
            if (!SourceText(vs, sh.vertexSource) || !SourceText(ps, sh.pixelSource)) return false;
            // Cleared before the stages are tried, because the message below puts the shader's
            // place in front itself and would otherwise carry it twice.
            at.clear();
            // The stages are made when the file is written; a declaration they cannot take is the
            // folder's mistake, named here with its shader.
            ShaderStages stages;
            std::string why;
            // Called for its verdict: `stages` is thrown away and the sources are what the game
            // keeps. The reason in `why` goes to the error directly, as Fail would ask for a field
            // name as well.
            if (!BuildShaderStages(sh, stages, why)) {
                if (error.empty()) error = Entry("shaders", i, sh.name) + ": " + why;
                return false;
            }
            gr.shaders.push_back(std::move(sh));
        }
        return true;
    }

    // ---- Game folders: objects, rooms, backgrounds, timelines, script files and the manifest ----

    GameFolder* fd = nullptr;
    // The place of each named unit in the code list. ParseFolder fills it from the list and the
    // assembly files, and Code adds to it together with the list, so the two must not be changed
    // apart from each other.
    std::map<std::string, uint32_t> codeIndex;
    // Units the code list and the assembler's files gave: a script file or an object may claim one
    // of them as its routine (a script written in bytecode), once.
    std::set<std::string> givenCode, claimed;
    // One call by name, with the file and the unit it stands in for the message. The calls are
    // collected while the assembly files are read and compared in ScriptCallsHold, when all
    // scripts are known.
    struct ScriptCall {
        std::string file, unit, name;
    };
    std::vector<ScriptCall> scriptCalls; // the functions the assembly files' units call by name
    // The methods and struct literals made in objects' events: scripts after the script files' own.
    std::vector<ScriptDesc> objectScripts;
    // Filled by Manifest and used by Place. The index is the key of the inner map, so two names
    // for one index are noticed at once.
    std::map<AssetKind, std::map<int32_t, std::string>> fixed; // the manifest: index -> name
    // Kept for messages that Place gives long after the manifest was read.
    std::string manifestFile;

    // A name becomes a constant of the asset header that compiled routines include, so it is an
    // identifier C++ takes: letters, digits and _, and no keyword.
    static bool Identifier(const std::string& n) {
        // The first character may not be a digit, so "2players" is refused and "_2players" is not.
        // The casts keep characters above 127 from reaching the character tests as negative
        // numbers.
        if (n.empty() || !(isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
        for (char c : n)
            if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        static const std::set<std::string> keywords = {"alignas",       "alignof",     "and",
                                                       "and_eq",        "asm",         "auto",
                                                       "bitand",        "bitor",       "bool",
                                                       "break",         "case",        "catch",
                                                       "char",          "char8_t",     "char16_t",
                                                       "char32_t",      "class",       "compl",
                                                       "concept",       "const",       "consteval",
                                                       "constexpr",     "constinit",   "const_cast",
                                                       "continue",      "co_await",    "co_return",
                                                       "co_yield",      "decltype",    "default",
                                                       "delete",        "do",          "double",
                                                       "dynamic_cast",  "else",        "enum",
                                                       "explicit",      "export",      "extern",
                                                       "false",         "float",       "for",
                                                       "friend",        "goto",        "if",
                                                       "inline",        "int",         "long",
                                                       "mutable",       "namespace",   "new",
                                                       "noexcept",      "not",         "not_eq",
                                                       "nullptr",       "operator",    "or",
                                                       "or_eq",         "private",     "protected",
                                                       "public",        "register",    "reinterpret_cast",
                                                       "requires",      "return",      "short",
                                                       "signed",        "sizeof",      "static",
                                                       "static_assert", "static_cast", "struct",
                                                       "switch",        "template",    "this",
                                                       "thread_local",  "throw",       "true",
                                                       "try",           "typedef",     "typeid",
                                                       "typename",      "union",       "unsigned",
                                                       "using",         "virtual",     "void",
                                                       "volatile",      "wchar_t",     "while",
                                                       "xor",           "xor_eq"};
        // A name of the right form is still refused when the whole of it is a keyword: "new" is,
        // "newGame" is not.
        return !keywords.count(n);
    }
    // The same form as At gives, "rooms[2] rTitle", for places that already know the name or look
    // at an entry after its JSON was read.
    static std::string Entry(const char* list, size_t i, const std::string& name) {
        return std::string(list) + "[" + std::to_string(i) + "]" + (name.empty() ? "" : " " + name);
    }

    // Units that neither the code list nor the assembler's files gave, with where each was first
    // named: in a game with bytecode they would run nothing.
    std::vector<std::pair<std::string, std::string>> madeUnits;

    // A code unit by name, added at the end of the code list the first time it is named (`where`:
    // the field that names it; empty for a unit that may stay empty, a script file's initialiser).
    uint32_t Code(const std::string& name, const std::string& where) {
        // A name asked for again gets the index it has, so two events can share one unit. Only a
        // new name grows the list. The indices given out stay valid because units are added at the
        // end and not moved.
        auto it = codeIndex.find(name);
        if (it != codeIndex.end()) return it->second;
        // Kept with the place that first asked for it, so that ParseFolder can say where an
        // unwritten unit was named. An empty `where` leaves the unit out of that check.
        if (!where.empty()) madeUnits.emplace_back(name, (at.empty() ? "" : at + ": ") + where);
        CodeUnit c;
        c.name = name;
        fd->game.code.push_back(std::move(c));
        const uint32_t index = static_cast<uint32_t>(fd->game.code.size() - 1);
        codeIndex.emplace(name, index);
        return index;
    }
    bool CodeField(json_object* o, const char* key, int32_t& out) {
        std::string name;
        if (!Text(o, key, name)) return false;
        // Asks for the key again because Text treats a missing key and an empty text alike: a
        // missing one leaves `out` as it was, while an empty name is a mistake.
        if (json_object_object_get_ex(o, key, nullptr)) {
            if (name.empty()) return Fail(key, "a code unit's name cannot be empty");
            out = static_cast<int32_t>(Code(name, key));
        }
        return true;
    }

    bool Manifest(const std::string& file) {
        // Reads the pinned indices into `fixed`. Nothing is placed yet: whether the names exist is
        // for Place to find out, when the lists of each kind have been read.
        std::vector<uint8_t> bytes;
        if (!ReadFile(file, bytes)) return false;
        // The closing zero ends the text for the parser, as game.json's does: without it a text that
        // stops early, a lone number or a closing line comment is only "continue" to it.
        bytes.push_back(0);
        json_object* root = nullptr;
        const std::string jerr = ParseJson(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &root);
        const std::string saved = at;
        at = manifestFile = file;
        // ParseJson gives null both for an error and for a text that is just "null"; the second
        // has no message, so one is supplied here.
        bool ok = root != nullptr;
        if (!ok) Fail("json", jerr.empty() ? "expected an object" : jerr);
        if (ok && !json_object_is_type(root, json_type_object)) ok = Fail("manifest", "expected an object");
        if (ok) {
            json_object_object_foreach(root, key, list) {
                AssetKind kind;
                if (!KindOf(key, kind)) {
                    ok = Fail(key, "unknown asset kind");
                    break;
                }
                if (!json_object_is_type(list, json_type_object)) {
                    ok = Fail(key, "expected an object of names and indices");
                    break;
                }
                std::map<int32_t, std::string>& slots = fixed[kind];
                json_object_object_foreach(list, name, value) {
                    // A value of another type is turned into -1, so that one test of the range
                    // refuses texts, fractions and negative numbers alike.
                    const int64_t n =
                        json_object_is_type(value, json_type_int) ? json_object_get_int64(value) : -1;
                    if (n < 0 || n > 0xFFFFFF) {
                        ok = Fail(std::string(key) + "." + name, "expected an index from 0 to 16777215");
                        break;
                    }
                    // An insertion that fails leaves the earlier entry in place, and `slot` then
                    // points at it. The message can thus name both assets that claim the index.
                    auto [slot, fresh] = slots.emplace(static_cast<int32_t>(n), name);
                    if (!fresh) {
                        ok = Fail(std::string(key) + "." + name,
                                  "index " + std::to_string(n) + " is also " + slot->second + "'s");
                        break;
                    }
                }
                // The break in the inner loop leaves just that loop; this one ends the walk over
                // the kinds as well, so that the JSON is released below.
                if (!ok) break;
            }
        }
        // Released after both loops, as the names used in them belong to it; `slots` has copies.
        // Every way out of the loops leads through here.
        if (root) json_object_put(root);
        // The prefix for messages goes back to what it was. After a failure the message is already
        // made and it no longer matters.
        if (ok) at = saved;
        return ok;
    }
    static bool KindOf(const char* key, AssetKind& out) {
        // Goes through the kinds and compares the key each one has in game.json, so there is no
        // second table of names to keep in step. A key that matches none leaves `out` alone.
        for (AssetKind k :
             {AssetKind::Object, AssetKind::Sprite, AssetKind::Sound, AssetKind::Room, AssetKind::Background,
              AssetKind::Font, AssetKind::Shader, AssetKind::Timeline, AssetKind::Script, AssetKind::Curve})
            if (!strcmp(AssetKindKey(k), key)) {
                out = k;
                return true;
            }
        return false;
    }

    // Each name of a kind gets its index: the manifest's, or the lowest free one, in list order.
    // Returns the new order: slot -> position in `names` (-1 an empty slot).
    bool Place(AssetKind kind, const std::vector<std::string>& names, std::vector<int32_t>& order) {
        // Take the names a, b, c and a manifest with b = 0 and c = 3. The fixed ones are placed
        // first; a then gets 1, the lowest index left. `order` has four slots: 1, 0, -1, 2, so
        // slot 0 holds the second name, slot 1 the first, slot 2 is empty and slot 3 holds the
        // third. The indices also go to fd->indices, where Ref looks them up.
        const char* key = AssetKindKey(kind);
        std::map<std::string, int32_t>& out = fd->indices[kind];
        std::map<int32_t, std::string>& slots = fixed[kind];
        std::set<int32_t> used;
        for (size_t i = 0; i < names.size(); ++i) {
            if (!Identifier(names[i]))
                return Fail(Entry(key, i, names[i]),
                            "a name is a C++ identifier (letters, digits and _, not a keyword)");
            // Entered as -1, which marks a name without an index until one of the two passes below
            // gives it one. An insertion that fails shows a name used twice in the list.
            if (!out.emplace(names[i], -1).second) return Fail(Entry(key, i, names[i]), "duplicate name");
        }
        // The fixed indices are all set aside before any free one is given out; otherwise a name
        // without an entry could take an index that the manifest promises to another.
        for (const auto& [index, name] : slots) {
            auto it = out.find(name);
            if (it == out.end())
                return Fail(manifestFile + ": " + key + "." + name, "not described in game.json");
            it->second = index;
            used.insert(index);
        }
        // Only moves upwards, so each free index is looked at once and the names without an entry
        // keep their list order among themselves.
        int32_t next = 0;
        for (const std::string& n : names) {
            int32_t& index = out[n];
            if (index >= 0) continue;
            while (used.count(next))
                ++next;
            index = next;
            used.insert(next);
        }
        // The set is sorted, so its last element is the highest index in use and decides the
        // length. Slots that no name claims keep the -1.
        order.assign(used.empty() ? 0 : static_cast<size_t>(*used.rbegin()) + 1, -1);
        for (size_t i = 0; i < names.size(); ++i)
            order[static_cast<size_t>(out[names[i]])] = static_cast<int32_t>(i);
        return true;
    }
    // Puts a list in index order, with empty slots where `empty` says how one looks.
    template <typename T, typename E>
    bool Arrange(AssetKind kind, std::vector<T>& list, E makeEmpty, bool gapsAllowed = true) {
        // Makes the list's position the asset's index. T needs a `name`; Place decides the order
        // and the entries are then moved into a new list.
        std::vector<std::string> names;
        for (const T& t : list)
            names.push_back(t.name);
        std::vector<int32_t> order;
        if (!Place(kind, names, order)) return false;
        std::vector<T> arranged;
        for (size_t slot = 0; slot < order.size(); ++slot) {
            if (order[slot] >= 0) {
                arranged.push_back(std::move(list[static_cast<size_t>(order[slot])]));
            } else {
                // Kinds that cannot show an empty slot pass false for `gapsAllowed`. For them a
                // manifest that skips an index is refused instead of filled in.
                if (!gapsAllowed)
                    return Fail(std::string(AssetKindKey(kind)) + "[" + std::to_string(slot) + "]",
                                "the manifest leaves this index empty, and this kind has no empty slots");
                arranged.push_back(makeEmpty());
            }
        }
        // Replaced in one go at the end. Any index into the old list is out of date after this,
        // which is why checks by index run after the arranging.
        list = std::move(arranged);
        return true;
    }
    static std::string Singular(AssetKind kind) {
        // Drops the last letter of the list's key: "sprites" becomes "sprite" for use in a
        // message.
        const std::string plural = AssetKindKey(kind);
        return plural.substr(0, plural.size() - 1);
    }
    // Turns a name into the index Place gave it. The kind therefore has to be placed before any
    // field that refers to it is read; in return an entry may name one that stands later in the
    // list, as an object does with its parent. A missing key leaves `out` as it was.
    bool Ref(AssetKind kind, json_object* o, const char* key, int32_t& out) {
        std::string name;
        if (!Text(o, key, name)) return false;
        if (!json_object_object_get_ex(o, key, nullptr)) return true;
        auto& names = fd->indices[kind];
        auto it = names.find(name);
        if (it == names.end())
            return Fail(key, std::string("unknown ") + Singular(kind) + " \"" + name + "\"");
        out = it->second;
        return true;
    }

    static bool EventType(const std::string& name, int32_t& out) {
        static const char* const kNames[] = {"Create",     "Destroy", "Alarm",   "Step",    "Collision",
                                             "Keyboard",   "Mouse",   "Other",   "Draw",    "KeyPress",
                                             "KeyRelease", "Trigger", "CleanUp", "Gesture", "PreCreate"};
        // The position in the table is the event's number: Create is 0, Collision 4 and PreCreate
        // 14. The order of the names is therefore part of their meaning, and Event tests these
        // numbers.
        for (int32_t i = 0; i < 15; ++i)
            if (name == kNames[i]) {
                out = i;
                return true;
            }
        return false;
    }
    // An event: "Create_0", "Step_2", "Collision_oSolid", or {"event": one of those, "code": unit}.
    // Its code unit is kwl_Object_<object>_<event> unless "code" names another.
    bool Event(json_object* e, const std::string& object, ObjectDesc& o) {
        // Accepts the short form, a text, and the long form, an object that can name another code
        // unit. Both end in the same two strings, and the rest of the function does not care which
        // was used.
        std::string text, code;
        if (json_object_is_type(e, json_type_object)) {
            if (!Keys(e, "an event", {"event", "code"}) || !Text(e, "event", text) || !Text(e, "code", code))
                return false;
        } else if (json_object_is_type(e, json_type_string)) {
            text = json_object_get_string(e);
        } else {
            return Fail("events", "each event is \"<Type>_<subtype>\" or {event, code}");
        }
        // Cut at the first underscore, since the type has none while an object's name may:
        // "Collision_oBig_Wall" is the type Collision and the object oBig_Wall.
        const size_t cut = text.find('_');
        EventDesc ev;
        if (cut == std::string::npos || !EventType(text.substr(0, cut), ev.type))
            return Fail("events", "\"" + text + "\" is not <Type>_<subtype> (Create, Step, Collision, ...)");
        const std::string sub = text.substr(cut + 1);
        // A collision's subtype is the index of the other object. It is looked up among all placed
        // names, so the object need not have been read yet.
        if (ev.type == 4) {
            auto& objects = fd->indices[AssetKind::Object];
            auto it = objects.find(sub);
            if (it == objects.end())
                return Fail("events", "\"" + text + "\": unknown object \"" + sub + "\"");
            ev.subtype = it->second;
        } else {
            char* end = nullptr;
            // The whole of the text has to be a number: `end` stops at the first character that is
            // no digit, so "0x" or "2b" is refused. The sign and the upper limit are tested before
            // the value is narrowed.
            const long n = strtol(sub.c_str(), &end, 10);
            if (sub.empty() || *end || n < 0 || n > INT32_MAX)
                return Fail("events", "\"" + text + "\": the subtype is a whole number");
            ev.subtype = static_cast<int32_t>(n);
            // The runner dispatches only these subtypes: an event past them would never run.
            const char* range = nullptr;
            switch (ev.type) {
            case 0:
            case 1:
            case 12:
            case 14:
                range = n == 0 ? nullptr : "0";
                break;
            case 2:
                range = n <= 11 ? nullptr : "an alarm 0 to 11";
                break;
            case 3:
                range = n <= 2 ? nullptr : "0 (Step), 1 (Begin Step) or 2 (End Step)";
                break;
            case 5:
            case 9:
            case 10:
                range = n <= 255 ? nullptr : "a key code 0 to 255";
                break;
            case 6: {
                // Buttons and the pointer, the two joysticks, the global buttons and the wheel.
                const bool mouse = n <= 13 || (n >= 16 && n <= 19) || (n >= 21 && n <= 28) ||
                                   (n >= 31 && n <= 34) || (n >= 36 && n <= 43) || (n >= 50 && n <= 58) ||
                                   n == 60 || n == 61;
                range = mouse ? nullptr
                              : "a mouse event: 0 to 13, 16 to 19, 21 to 28, 31 to 34, 36 to 43, 50 to 58, "
                                "60 or 61";
                break;
            }
            case 8:
                range = n == 0 || (n >= 64 && n <= 77) ? nullptr
                                                       : "0 (Draw) or 64 to 77 (Draw GUI, Draw Begin, ...)";
                break;
            default:
                break;
            }
            if (range) return Fail("events", "\"" + text + "\": the subtype is " + range);
        }
        // The numbers are compared and not the texts, so "Step_0" and "Step_00" are the same event
        // and the second is refused.
        for (const EventDesc& other : o.events)
            if (other.type == ev.type && other.subtype == ev.subtype)
                return Fail("events", "\"" + text + "\" twice");
        // Without "code" the unit's name is made from the object and the event as written: oWorm
        // with "Step_2" asks for kwl_Object_oWorm_Step_2. Code adds the unit when the name is new
        // and notes the event as the place that asked for it.
        ev.code = static_cast<int32_t>(
            Code(code.empty() ? "kwl_Object_" + object + "_" + text : code, "events: \"" + text + "\""));
        o.events.push_back(ev);
        return true;
    }

    bool Physics(json_object* p, ObjectPhysicsDesc& ph) {
        if (!Keys(p, "physics",
                  {"shape", "density", "restitution", "friction", "linear_damping", "angular_damping",
                   "group", "sensor", "kinematic", "awake", "points"}))
            return false;
        // The presence of the "physics" object turns the body on; {} is enough and leaves the
        // defaults.
        ph.enabled = true;
        // The shape stays a box unless the key names another.
        std::string shape = "box";
        json_object* pts;
        if (!Text(p, "shape", shape) || !Number(p, "density", ph.density) ||
            !Number(p, "restitution", ph.restitution) || !Number(p, "friction", ph.friction) ||
            !Number(p, "linear_damping", ph.linearDamping) ||
            !Number(p, "angular_damping", ph.angularDamping) || !Int(p, "group", ph.group) ||
            !Flag(p, "sensor", ph.sensor) || !Flag(p, "kinematic", ph.kinematic) ||
            !Flag(p, "awake", ph.awake) || !Array(p, "points", pts))
            return false;
        if (shape == "circle")
            ph.shape = 0;
        else if (shape == "box")
            ph.shape = 1;
        else if (shape == "polygon")
            ph.shape = 2;
        else
            return Fail("shape", "expected circle, box or polygon");
        // The points are laid flat as x, y, x, y, so the tests below count numbers and not points:
        // 6 to 16 numbers are the 3 to 8 points of a polygon.
        for (size_t i = 0; pts && i < json_object_array_length(pts); ++i) {
            std::vector<float> xy;
            json_object* pt = json_object_array_get_idx(pts, i);
            if (!json_object_is_type(pt, json_type_array) || !Floats(pt, xy) || xy.size() != 2)
                return Fail("points", "each point is [x, y], two finite numbers");
            ph.points.insert(ph.points.end(), xy.begin(), xy.end());
        }
        if (ph.shape == 2 && (ph.points.size() < 6 || ph.points.size() > 16))
            return Fail("points", "a polygon has 3 to 8 points");
        // A circle's points are its centre and [radius, radius]; a box's its four corners.
        if (ph.shape == 0 && !ph.points.empty() && ph.points.size() != 4)
            return Fail("points", "a circle has 2 points: [centre x, centre y], [radius, radius]");
        if (ph.shape == 1 && !ph.points.empty() && ph.points.size() != 8)
            return Fail("points", "a box has 4 points");
        if (ph.density < 0 || ph.friction < 0 || ph.linearDamping < 0 || ph.angularDamping < 0)
            return Fail("physics", "density, friction and damping are 0 or more");
        // Comes last, because it relies on the number of points having been checked for the shape.
        return BodyShapeIsSound(ph);
    }

    // The runner makes the body from these points when an instance of the object is made, and stops
    // the game there at a shape the physics library cannot use: refuse it here instead.
    bool BodyShapeIsSound(const ObjectPhysicsDesc& ph) {
        // No points is accepted here; for a polygon that case was already refused by its caller.
        if (ph.points.empty()) return true;
        // A circle's numbers are centre x, centre y, radius, radius, so the third one is the
        // radius.
        if (ph.shape == 0) return ph.points[2] > 0 ? true : Fail("points", "a circle's radius is above 0");
        // A box or polygon goes clockwise on the screen (y down) and is convex: every point lies on
        // the inner side of each edge, as the runner tests them; and it encloses an area.
        const size_t n = ph.points.size() / 2;
        // The index wraps around, so that the last point is joined to the first and the loop needs
        // no special case for the closing edge. The arithmetic is done in double, which keeps
        // small differences between floats.
        auto X = [&](size_t i) { return static_cast<double>(ph.points[2 * (i % n)]); };
        auto Y = [&](size_t i) { return static_cast<double>(ph.points[2 * (i % n) + 1]); };
        double area = 0;
        for (size_t i = 0; i < n; ++i) {
            // Adds up twice the signed area, edge by edge. It is looked at after the loop, where a
            // sum of zero shows that no area is enclosed.
            area += X(i) * Y(i + 1) - X(i + 1) * Y(i);
            for (size_t j = i + 1; j < n; ++j)
                if (X(i) == X(j) && Y(i) == Y(j)) return Fail("points", "a point is given twice");
            // For the edge from i to i + 1, every other point has to give a positive cross
            // product, with a small tolerance for points on the line. The square (0,0), (10,0),
            // (10,10), (0,10) gives 100 for its first edge and third point. In the opposite order,
            // (0,0), (0,10), (10,10), (10,0), the same test gives -100 and the shape is refused.
            for (size_t j = 0; j < n; ++j) {
                if (j == i || j == (i + 1) % n) continue;
                if ((Y(j) - Y(i)) * (X(i + 1) - X(i)) - (X(j) - X(i)) * (Y(i + 1) - Y(i)) <= -0.00001)
                    return Fail("points", "the shape is concave or goes anti-clockwise on the screen");
            }
        }
        // Points in one line pass the test above, since their cross products are zero; the missing
        // area is what gives them away.
        if (!(std::fabs(area) > 0)) return Fail("points", "the points are all in a line");
        return true;
    }

    // A routine names a unit of its own: one the code list or assembly gave, or a new one.
    bool ClaimRoutine(const char* field, const std::string& r) {
        // Two cases are refused: a unit that exists only because an event, a room or the like
        // asked for it, and one that was claimed before. A unit from the code list or an assembly
        // file may be claimed once. Callers must ask this before they call Code for the same name,
        // because Code would enter it in codeIndex and it would then look taken.
        if ((codeIndex.count(r) && !givenCode.count(r)) || !claimed.insert(r).second)
            return Fail(field, "\"" + r + "\" is named twice");
        return true;
    }

    // Methods and struct literals made in an object's events are scripts without an asset index (as
    // those of a script file are), so that the runner finds a routine's script by its code.
    bool ObjectScripts(json_object* e) {
        // Checks the routines an object lists and sets their scripts aside in objectScripts. They
        // are added to the game's scripts only at the end of ParseFolder, behind those that have
        // an asset index.
        std::vector<std::string> routines, constructors;
        if (!TextList(e, "scripts", routines) || !TextList(e, "constructors", constructors)) return false;
        const std::set<std::string> ctor(constructors.begin(), constructors.end());
        // The constructors only mark routines that are listed anyway. One that is not among the
        // scripts would have no effect, so it is refused.
        for (const std::string& c : constructors)
            if (std::find(routines.begin(), routines.end(), c) == routines.end())
                return Fail("constructors", "\"" + c + "\" is not one of the object's scripts");
        for (const std::string& r : routines) {
            // 11 is the length of the prefix kwl_Script_. A routine without an @ is refused too,
            // as that is the form of a plain function, which belongs to a script file.
            if (r.compare(0, 11, "kwl_Script_") != 0 || r.find('@') == std::string::npos)
                return Fail("scripts",
                            "\"" + r + "\" is not a method or struct literal (kwl_Script_...@...)");
            // The claim comes before the unit is made on the next line; the other way round every
            // new routine would be refused as named twice.
            if (!ClaimRoutine("scripts", r)) return false;
            objectScripts.push_back({r, static_cast<int32_t>(Code(r, "scripts")), true, ctor.count(r) > 0});
        }
        return true;
    }

    bool Object(json_object* e, size_t i, ObjectDesc& o) {
        // The name was read beforehand by Names and put into `o` by ParseFolder, which is why
        // "name" is an accepted key here but is not read again.
        at = Entry("objects", i, o.name);
        if (!Keys(e, "an object",
                  {"name", "sprite", "mask", "parent", "visible", "solid", "persistent", "managed", "depth",
                   "physics", "events", "scripts", "constructors"}) ||
            !Ref(AssetKind::Sprite, e, "sprite", o.sprite) || !Ref(AssetKind::Sprite, e, "mask", o.mask) ||
            !Ref(AssetKind::Object, e, "parent", o.parent) || !Flag(e, "visible", o.visible) ||
            !Flag(e, "solid", o.solid) || !Flag(e, "persistent", o.persistent) ||
            !Flag(e, "managed", o.managed) || !Int(e, "depth", o.depth))
            return false;
        json_object* v;
        // The key is looked up first and Physics is called just when it is there, so an object
        // without it keeps its body turned off.
        if (json_object_object_get_ex(e, "physics", &v) && !Physics(v, o.physics)) return false;
        if (!Array(e, "events", v)) return false;
        for (size_t k = 0; v && k < json_object_array_length(v); ++k)
            if (!Event(json_object_array_get_idx(v, k), o.name, o)) return false;
        // Runs after the events, whose units are in the code list by then: a routine that shares
        // its name with a unit an event made is refused by ClaimRoutine.
        return ObjectScripts(e);
    }
    // Parents form chains that end: a loop would make every ancestor walk of the runner endless.
    bool ParentLoops() {
        // Follows the parents of each object until there is none. Coming back to the object itself
        // is a loop. The step count catches the other case, where the chain runs into a loop
        // further up: with 0 -> 1, 1 -> 2 and 2 -> 1, the walk from 0 never meets 0 again.
        const auto& objs = fd->world.objects;
        for (size_t i = 0; i < objs.size(); ++i) {
            int32_t p = objs[i].parent;
            for (size_t steps = 0; p >= 0; ++steps) {
                if (steps > objs.size() || static_cast<size_t>(p) == i)
                    return Fail(Entry("objects", i, objs[i].name), "parent: the parent chain loops");
                p = objs[static_cast<size_t>(p)].parent;
            }
        }
        return true;
    }

    // Both factors have to be given when the key is there; without it x and y keep their defaults.
    bool Scale(json_object* o, float& x, float& y) {
        json_object* a;
        if (!Array(o, "scale", a)) return false;
        if (!a) return true;
        std::vector<float> f;
        if (!Floats(a, f) || f.size() != 2) return Fail("scale", "expected [x, y]");
        x = f[0], y = f[1];
        return true;
    }

    bool Instance(json_object* e, RoomDesc& room, LayerDesc& layer, std::set<int32_t>& ids) {
        RoomInstanceDesc in;
        // -1 marks an instance without an id of its own. ParseFolder looks for it once all rooms
        // are read, because a free id can be chosen only when the fixed ones of every room are
        // known.
        in.id = -1;
        in.object = -1;
        if (!Keys(e, "an instance",
                  {"object", "x", "y", "id", "creation_code", "pre_create_code", "scale", "angle", "colour",
                   "image_index", "image_speed"}) ||
            !Ref(AssetKind::Object, e, "object", in.object) || !Int(e, "x", in.x) || !Int(e, "y", in.y) ||
            !Int(e, "id", in.id) || !CodeField(e, "creation_code", in.creationCode) ||
            !CodeField(e, "pre_create_code", in.preCreateCode) || !Scale(e, in.xscale, in.yscale) ||
            !Number(e, "angle", in.angle) || !Colour(e, "colour", in.colour) ||
            !Int(e, "image_index", in.imageIndex) || !Number(e, "image_speed", in.imageSpeed))
            return false;
        if (in.object < 0) return Fail("object", "an instance needs an object");
        if (json_object_object_get_ex(e, "id", nullptr)) {
            // `ids` is passed from room to room, so an id must be unique in the whole game and not
            // just in its room.
            if (in.id <= 100000) return Fail("id", "fixed instance ids are above 100000");
            if (!ids.insert(in.id).second)
                return Fail("id", "instance id " + std::to_string(in.id) + " twice");
        }
        // Must come before the instance is added: the length of the list is then the place the
        // instance is about to get.
        layer.instances.push_back(static_cast<int32_t>(room.instances.size())); // its id once ids are given
        room.instances.push_back(in);
        return true;
    }

    // The room's layer names and ids so far (a layer's id -> its name), looked up as each layer is read
    // so that a room of many layers is not walked once for every layer.
    struct RoomLayers {
        std::set<std::string> names;
        std::map<int32_t, std::string> ids;
    };
    bool Layer(json_object* e, RoomDesc& room, std::set<int32_t>& ids, RoomLayers& seen) {
        // Reads the fields all layers share, settles name and id, then the kind, and then what
        // that kind holds. Instances go to the room's list, with the layer keeping their places;
        // placed sprites, sequences, backgrounds and tilemaps stay in the layer.
        LayerDesc l;
        std::string kind = "instances";
        json_object* v;
        if (!Keys(e, "a layer",
                  {"name", "id", "kind", "depth", "visible", "x", "y", "hspeed", "vspeed", "instances",
                   "sprites", "sequences", "background", "tilemap", "effect"}) ||
            !Text(e, "name", l.name) || !Int(e, "id", l.id) || !Text(e, "kind", kind) ||
            !Int(e, "depth", l.depth) || !Flag(e, "visible", l.visible) || !Number(e, "x", l.x) ||
            !Number(e, "y", l.y) || !Number(e, "hspeed", l.hspeed) || !Number(e, "vspeed", l.vspeed))
            return false;
        if (l.name.empty()) return Fail("layers", "a layer needs a name");
        if (!seen.names.insert(l.name).second) return Fail("layers", "layer \"" + l.name + "\" twice");
        // Without an id the layer gets its position in the room. Such a number can meet one given
        // by hand: a first layer with id 1 and a second without an id clash, and the next test
        // reports it.
        if (!json_object_object_get_ex(e, "id", nullptr)) l.id = static_cast<int32_t>(room.layers.size());
        // `other` points at the earlier layer when the id is taken, so the message can name it.
        if (auto [other, fresh] = seen.ids.emplace(l.id, l.name); !fresh)
            return Fail("id",
                        "layer id " + std::to_string(l.id) + " is also layer \"" + other->second + "\"'s");
        const bool instances = kind == "instances", assets = kind == "assets",
                   background = kind == "background", tilemap = kind == "tilemap", effect = kind == "effect";
        if (!instances && !assets && !background && !tilemap && !effect)
            return Fail("kind", "expected instances, assets, background, tilemap or effect");
        l.kind = instances    ? LayerKind::Instances
                 : assets     ? LayerKind::Assets
                 : background ? LayerKind::Background
                 : tilemap    ? LayerKind::Tilemap
                              : LayerKind::Effect;
        // Looked for in every kind of layer, not just in those of kind "effect".
        if (!LayerEffect(e, l)) return false;
        const char* own = instances    ? "instances"
                          : assets     ? "sprites"
                          : background ? "background"
                                       : "tilemap";
        // Content that belongs to another kind is refused, since it would otherwise be passed over
        // without a word: a "tilemap" in a layer of instances, for example. A layer of assets may
        // hold "sequences" next to its "sprites".
        for (const char* k : {"instances", "sprites", "sequences", "background", "tilemap"})
            if (strcmp(k, own) && (!assets || strcmp(k, "sequences")) &&
                json_object_object_get_ex(e, k, nullptr))
                return Fail(k, "not part of a layer of kind " + kind);
        if (!Array(e, "instances", v)) return false;
        for (size_t k = 0; instances && v && k < json_object_array_length(v); ++k)
            if (!Instance(json_object_array_get_idx(v, k), room, l, ids)) return false;
        if (!Array(e, "sprites", v)) return false;
        for (size_t k = 0; assets && v && k < json_object_array_length(v); ++k) {
            json_object* s = json_object_array_get_idx(v, k);
            PlacedAssetDesc p;
            if (!Keys(s, "a placed sprite",
                      {"name", "sprite", "x", "y", "scale", "colour", "angle", "speed", "frame"}) ||
                !Text(s, "name", p.name) || !Ref(AssetKind::Sprite, s, "sprite", p.asset) ||
                !Int(s, "x", p.x) || !Int(s, "y", p.y) || !Scale(s, p.xscale, p.yscale) ||
                !Colour(s, "colour", p.colour) || !Number(s, "angle", p.angle) ||
                !Number(s, "speed", p.speed) || !Number(s, "frame", p.position))
                return false;
            if (p.asset < 0) return Fail("sprites", "a placed sprite needs a sprite");
            // A placed sprite without a name is called after its position in the list, so the
            // first one is graphic_0.
            if (p.name.empty()) p.name = "graphic_" + std::to_string(k);
            l.sprites.push_back(std::move(p));
        }
        // Placed sequences name theirs by index in the game's sequence list.
        if (!Array(e, "sequences", v)) return false;
        for (size_t k = 0; assets && v && k < json_object_array_length(v); ++k) {
            json_object* s = json_object_array_get_idx(v, k);
            PlacedAssetDesc p;
            if (!Keys(s, "a placed sequence",
                      {"name", "sequence", "x", "y", "scale", "colour", "angle", "speed", "head"}) ||
                !Text(s, "name", p.name) || !Int(s, "sequence", p.asset) || !Int(s, "x", p.x) ||
                !Int(s, "y", p.y) || !Scale(s, p.xscale, p.yscale) || !Colour(s, "colour", p.colour) ||
                !Number(s, "angle", p.angle) || !Number(s, "speed", p.speed) ||
                !Number(s, "head", p.position))
                return false;
            if (p.asset < 0) return Fail("sequences", "a placed sequence needs a sequence");
            // The game's sequences are complete at this point, because ParseFolder reads the rooms
            // after Parse. Sequences are not moved by the manifest, so the index is the position
            // in the list of the file.
            if (static_cast<size_t>(p.asset) >= fd->game.sequences.size())
                return Fail("sequence", std::to_string(p.asset) + " is no sequence's index (there are " +
                                            std::to_string(fd->game.sequences.size()) + ")");
            if (p.name.empty()) p.name = "sequence_" + std::to_string(k);
            l.sequences.push_back(std::move(p));
        }
        if (json_object_object_get_ex(e, "background", &v)) {
            BackgroundLayerDesc& b = l.background;
            if (!Keys(v, "background",
                      {"sprite", "colour", "htiled", "vtiled", "stretch", "foreground", "image_speed"}) ||
                !Ref(AssetKind::Sprite, v, "sprite", b.sprite) || !Colour(v, "colour", b.colour) ||
                !Flag(v, "htiled", b.htiled) || !Flag(v, "vtiled", b.vtiled) ||
                !Flag(v, "stretch", b.stretch) || !Flag(v, "foreground", b.foreground) ||
                !Number(v, "image_speed", b.imageSpeed))
                return false;
        }
        if (json_object_object_get_ex(e, "tilemap", &v)) {
            TilemapLayerDesc& t = l.tilemap;
            std::vector<uint32_t> cells;
            // "cells" is read through IndexList, which fetches a list that was read ahead of the
            // parser from its store.
            if (!Keys(v, "tilemap", {"tileset", "width", "height", "cells"}) ||
                !Ref(AssetKind::Background, v, "tileset", t.tileset) || !Int(v, "width", t.width) ||
                !Int(v, "height", t.height) || !IndexList(v, "cells", cells))
                return false;
            if (t.tileset < 0) return Fail("tileset", "a tilemap needs a tileset");
            if (t.width <= 0 || t.height <= 0 || t.width > 65536 || t.height > 65536)
                return Fail("tilemap", "width and height are 1 to 65536");
            // Multiplied at 64 bits: both sides may be 65536, and their product of 4294967296 does
            // not fit into 32.
            const uint64_t count = static_cast<uint64_t>(t.width) * static_cast<uint64_t>(t.height);
            if (count > (1u << 24)) return Fail("tilemap", "more than 16777216 cells");
            // Leaving the cells out is allowed and gives an empty map, filled with zeros below. A
            // list of any other length is refused, since the cells go by position.
            if (!cells.empty() && cells.size() != count) return Fail("cells", "one cell per column and row");
            cells.resize(count, 0);
            // A cell's low 19 bits name its tile (0: none); one past the tileset would draw nothing.
            const BackgroundDesc& set = fd->world.backgrounds[static_cast<size_t>(t.tileset)];
            // Only the low 19 bits are compared, so bits above them do not count as part of the
            // tile: 0x80005 names tile 5. With 50 tiles the numbers 0 to 49 pass.
            for (size_t c = 0; c < cells.size(); ++c)
                if (static_cast<int64_t>(cells[c] & 0x7FFFFu) >= set.tileCount)
                    return Fail("cells", "cell " + std::to_string(c) + " names tile " +
                                             std::to_string(cells[c] & 0x7FFFFu) + ", but " + set.name +
                                             " has " + std::to_string(set.tileCount) + " tiles");
            t.cells = std::move(cells);
        }
        room.layers.push_back(std::move(l));
        return true;
    }

    // "effect": { "type", "enabled", "properties": [{ "name", "kind", "value" }] }; a property's
    // kind is "number" (the default), "colour" ("#" and hex digits) or "sprite" (a sprite's name),
    // its value a number or a text. Properties of one name in a row make one parameter.
    bool LayerEffect(json_object* e, LayerDesc& l) {
        // A layer without the key is left as it is. The sprites' names must be known already, as a
        // property can refer to one.
        json_object* fx;
        if (!json_object_object_get_ex(e, "effect", &fx)) return true;
        json_object* props;
        if (!Keys(fx, "a layer effect", {"type", "enabled", "properties"}) ||
            !Text(fx, "type", l.effectType) || !Flag(fx, "enabled", l.effectEnabled) ||
            !Array(fx, "properties", props))
            return false;
        if (l.effectType.empty()) return Fail("effect", "a layer effect needs a type");
        for (size_t k = 0; props && k < json_object_array_length(props); ++k) {
            json_object* p = json_object_array_get_idx(props, k);
            EffectPropertyDesc d;
            // The kind is a number unless the property says otherwise, and is stored as 0, 1 or 2
            // for number, colour and sprite.
            std::string kind = "number";
            if (!Keys(p, "a layer effect property", {"name", "kind", "value"}) || !Text(p, "name", d.name) ||
                !Text(p, "kind", kind))
                return false;
            if (kind != "number" && kind != "colour" && kind != "sprite")
                return Fail("kind", "expected number, colour or sprite");
            d.type = kind == "number" ? 0 : kind == "colour" ? 1 : 2;
            json_object* v;
            if (json_object_object_get_ex(p, "value", &v)) {
                // The value is kept as text in every case, whether the file gives a number or a
                // text; what it means depends on the property's kind.
                if (json_object_is_type(v, json_type_string))
                    d.value = json_object_get_string(v);
                else if (json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double))
                    d.value = json_object_get_string(v); // the number's own JSON text
                else
                    return Fail("value", "expected a number or a text");
                // The runner looks a sprite property's texture up by the name: one that names no
                // sprite would leave the effect without it.
                if (d.type == 2 && !fd->indices[AssetKind::Sprite].count(d.value))
                    return Fail("value", "unknown sprite \"" + d.value + "\"");
            }
            if (d.name.empty()) return Fail("properties", "a layer effect property needs a name");
            // Properties stay in file order, which matters because neighbours of one name belong
            // together.
            l.properties.push_back(std::move(d));
        }
        return true;
    }

    bool View(json_object* e, RoomViewDesc& vw) {
        // Being listed makes a view visible unless it says otherwise, so this is set before the
        // fields are read.
        vw.visible = true;
        if (!(Keys(e, "a view",
                   {"visible", "x", "y", "width", "height", "port_x", "port_y", "port_width", "port_height",
                    "hborder", "vborder", "hspeed", "vspeed", "object"}) &&
              Flag(e, "visible", vw.visible) && Int(e, "x", vw.x) && Int(e, "y", vw.y) &&
              Int(e, "width", vw.width) && Int(e, "height", vw.height) && Int(e, "port_x", vw.portX) &&
              Int(e, "port_y", vw.portY) && Int(e, "port_width", vw.portWidth) &&
              Int(e, "port_height", vw.portHeight) && Int(e, "hborder", vw.hborder) &&
              Int(e, "vborder", vw.vborder) && Int(e, "hspeed", vw.hspeed) && Int(e, "vspeed", vw.vspeed) &&
              Ref(AssetKind::Object, e, "object", vw.object)))
            return false;
        // A view or port without area (or turned inside out) shows nothing of the room.
        if (vw.width <= 0 || vw.height <= 0)
            return Fail(vw.width <= 0 ? "width" : "height", "a view is at least 1 x 1");
        if (vw.portWidth <= 0 || vw.portHeight <= 0)
            return Fail(vw.portWidth <= 0 ? "port_width" : "port_height", "a view's port is at least 1 x 1");
        return true;
    }

    bool Room(json_object* e, size_t i, RoomDesc& r, std::set<int32_t>& ids) {
        // The name is already in `r`, put there by ParseFolder. `ids` gathers the fixed instance
        // ids of all rooms and is passed on to the layers.
        at = Entry("rooms", i, r.name);
        json_object* v;
        if (!Keys(e, "a room",
                  {"name", "caption", "width", "height", "speed", "persistent", "colour", "show_colour",
                   "creation_code", "views_enabled", "clear_view_background", "clear_display_buffer", "views",
                   "physics", "layers"}) ||
            !Text(e, "caption", r.caption) || !UintField(e, "width", r.width, 1u << 20) ||
            !UintField(e, "height", r.height, 1u << 20) || !UintField(e, "speed", r.speed, 1000) ||
            !Flag(e, "persistent", r.persistent) || !Colour(e, "colour", r.colour) ||
            !Flag(e, "show_colour", r.showColour) || !CodeField(e, "creation_code", r.creationCode) ||
            !Flag(e, "views_enabled", r.viewsEnabled) ||
            !Flag(e, "clear_view_background", r.clearViewBackground) ||
            !Flag(e, "clear_display_buffer", r.clearDisplayBuffer) || !Array(e, "views", v))
            return false;
        if (r.width == 0 || r.height == 0) return Fail("width", "a room is at least 1 x 1");
        for (size_t k = 0; v && k < json_object_array_length(v); ++k) {
            // Reached at the ninth entry, so eight views pass. The test stands in the loop and
            // names the limit before the extra view is read.
            if (k == 8) return Fail("views", "a room has at most 8 views");
            RoomViewDesc vw;
            if (!View(json_object_array_get_idx(v, k), vw)) return false;
            r.views.push_back(vw);
        }
        // The two settings of the room's physics are optional on their own: without "gravity" the
        // default stays. The flag that turns physics on is set after both were accepted.
        if (json_object_object_get_ex(e, "physics", &v)) {
            json_object* g;
            if (!Keys(v, "physics", {"gravity", "pixels_to_metres"}) || !Array(v, "gravity", g) ||
                !Number(v, "pixels_to_metres", r.pixelsToMetres))
                return false;
            std::vector<float> xy;
            if (g && (!Floats(g, xy) || xy.size() != 2)) return Fail("gravity", "expected [x, y]");
            if (g) r.gravityX = xy[0], r.gravityY = xy[1];
            if (!(r.pixelsToMetres > 0)) return Fail("pixels_to_metres", "expected a number above 0");
            r.physics = true;
        }
        r.version = 2; // rooms of a game folder carry layers
        if (!Array(e, "layers", v)) return false;
        // New for each room, so two rooms can use the same layer names and layer ids.
        RoomLayers layers;
        for (size_t k = 0; v && k < json_object_array_length(v); ++k)
            if (!Layer(json_object_array_get_idx(v, k), r, ids, layers)) return false;
        return true;
    }

    bool Background(json_object* e, size_t i, BackgroundDesc& b, GraphicsDesc& gr,
                    const std::vector<SpriteDesc>& sprites) {
        // Reads a tileset image, works out its grid, and puts it on a texture page of its own. The
        // sprites have been arranged before this, so the index of the collision sprite already
        // refers to the final order.
        at = Entry("backgrounds", i, b.name);
        std::string image;
        if (!Keys(e, "a background",
                  {"name", "image", "tile_width", "tile_height", "hborder", "vborder", "columns",
                   "tile_count", "smooth", "collision_sprite"}) ||
            !Text(e, "image", image) || !Int(e, "tile_width", b.tileWidth) ||
            !Int(e, "tile_height", b.tileHeight) || !Int(e, "hborder", b.hborder) ||
            !Int(e, "vborder", b.vborder) || !Int(e, "columns", b.columns) ||
            !Int(e, "tile_count", b.tileCount) || !Flag(e, "smooth", b.smooth) ||
            !Ref(AssetKind::Sprite, e, "collision_sprite", b.sprite))
            return false;
        if (image.empty()) return Fail("image", "a background needs an image");
        Image img;
        if (!Png(image, img)) return false;
        if (img.width > 16384 || img.height > 16384) return Fail(image, "larger than 16384 pixels");
        // Without a usable tile size the whole image is one tile. Both sides are replaced
        // together, also when just one of them is missing.
        if (b.tileWidth <= 0 || b.tileHeight <= 0) b.tileWidth = img.width, b.tileHeight = img.height;
        // A cell is the tile with its border on both sides: 16 pixels with a border of 2 make a
        // cell of 20. The grid below is counted in cells.
        const int32_t cw = b.tileWidth + 2 * b.hborder, ch = b.tileHeight + 2 * b.vborder;
        if (b.hborder < 0 || b.vborder < 0 || cw <= 0 || ch <= 0)
            return Fail("tile_width", "tiles and borders must fit");
        // The collision sprite holds the tiles' masks as the tileset image holds their pictures, a tile a
        // cell of tile_width x tile_height: only precise masks are kept, and a tile needs a whole cell.
        if (b.sprite >= 0) {
            const SpriteDesc& s = sprites[static_cast<size_t>(b.sprite)];
            if (s.collisionKind != 1)
                return Fail("collision_sprite",
                            "sprite \"" + s.name +
                                "\" has no precise masks (\"collision\": 1): no tile could collide");
            if (s.width < b.tileWidth || s.height < b.tileHeight)
                return Fail("collision_sprite", "sprite \"" + s.name + "\" (" + std::to_string(s.width) +
                                                    " x " + std::to_string(s.height) +
                                                    ") is smaller than a tile");
        }
        // Worked out only when it is not given: an image 200 wide with cells of 20 has 10 columns.
        // At least one is assumed, and the test of the width below then refuses an image narrower
        // than a cell.
        if (b.columns <= 0) b.columns = std::max(1, img.width / cw);
        // Follows from the columns, so it has to come second: 10 columns and 5 rows of cells give
        // 50 tiles.
        if (b.tileCount <= 0) b.tileCount = b.columns * std::max(1, img.height / ch);
        if (b.tileCount > (1 << 20)) return Fail("tile_count", "more than 1048576 tiles");
        // Tile t lies at column t % columns, row t / columns, each cell tile and borders wide: a tile past
        // the picture would draw whatever lies beside it on the texture page.
        const int64_t rows = (int64_t{b.tileCount} + b.columns - 1) / b.columns;
        if (int64_t{b.columns} * cw > img.width)
            return Fail("columns", std::to_string(b.columns) + " columns of " + std::to_string(cw) +
                                       " pixels do not fit the image's width of " +
                                       std::to_string(img.width));
        if (rows * ch > img.height)
            return Fail("tile_count", std::to_string(b.tileCount) + " tiles in " + std::to_string(b.columns) +
                                          " columns need " + std::to_string(rows * ch) +
                                          " pixels of height; the image has " + std::to_string(img.height));
        // One frame for each tile, frame t showing tile t: no tile is animated.
        b.frames.clear();
        for (int32_t t = 0; t < b.tileCount; ++t)
            b.frames.push_back(static_cast<uint32_t>(t));
        // The page has the size of the image and holds nothing else. Its pixels start out blank
        // and are filled when the entry is placed at 0, 0, without trimming and without halving.
        TexturePage page;
        page.width = static_cast<uint32_t>(img.width);
        page.height = static_cast<uint32_t>(img.height);
        Image pixels;
        pixels.width = img.width, pixels.height = img.height;
        pixels.rgba.assign(img.rgba.size(), 0);
        gr.pages.push_back(page);
        const uint32_t pageIndex = static_cast<uint32_t>(gr.pages.size() - 1);
        uint32_t entry;
        try {
            entry = AddPageEntry(gr, pageIndex, 0, 0, img, false, false, pixels);
        } catch (const std::exception& ex) {
            return Fail(image, ex.what());
        }
        // Encoded after the entry was placed, since that is what draws the image into `pixels`.
        gr.pages[pageIndex].data = EncodePNG(pixels);
        const PageEntry& pe = gr.entries[entry];
        // The entry's values are copied in this fixed order into the background, which keeps them
        // as a plain array of 11 numbers. Exchanging two lines here would give the numbers another
        // meaning.
        const int16_t values[11] = {pe.x,
                                    pe.y,
                                    pe.w,
                                    pe.h,
                                    pe.xOffset,
                                    pe.yOffset,
                                    pe.cropWidth,
                                    pe.cropHeight,
                                    pe.originalWidth,
                                    pe.originalHeight,
                                    pe.page};
        std::copy(values, values + 11, b.entry);
        return true;
    }

    bool Timeline(json_object* e, size_t i, TimelineDesc& t) {
        // Reads the moments in list order. Each needs a step and a code unit, which Code adds to
        // the list when the name is new.
        at = Entry("timelines", i, t.name);
        json_object* a;
        if (!Keys(e, "a timeline", {"name", "moments"}) || !Array(e, "moments", a)) return false;
        for (size_t k = 0; a && k < json_object_array_length(a); ++k) {
            json_object* m = json_object_array_get_idx(a, k);
            MomentDesc md;
            if (!Keys(m, "a moment", {"time", "code"}) || !Int(m, "time", md.time) ||
                !CodeField(m, "code", md.code))
                return false;
            if (md.time < 0) return Fail("time", "a moment's step is 0 or more");
            // A missing "code" key leaves the field alone, so a number below zero shows that no
            // unit was named.
            if (md.code < 0) return Fail("code", "a moment needs its code unit");
            // The steps must rise strictly, so two moments at the same step are refused as well.
            if (!t.moments.empty() && md.time <= t.moments.back().time)
                return Fail("moments", "moments go in rising steps");
            t.moments.push_back(md);
        }
        return true;
    }

    // A script file: its initialiser kwl_GlobalScript_<name> runs once at start-up (GLOB, in list
    // order) and is the script asset <name>; its routines are code units, and each plain function
    // kwl_Script_<f> is a script asset of that name as well. Every other kwl_Script_ routine (methods,
    // struct literals) is a script too, placed after the assets, so that the runner finds a routine's
    // script by its code; the routines listed as "constructors" are marked as such.
    bool ScriptFile(json_object* e, size_t i, const std::string& name, std::vector<ScriptDesc>& out,
                    std::vector<ScriptDesc>& inner) {
        // The scripts made here go two ways: `out` takes those that become assets with an index,
        // `inner` those that are only found by their code. ParseFolder joins the two after the
        // assets have been arranged.
        at = Entry("scripts", i, name);
        std::vector<std::string> routines, constructors;
        if (!Keys(e, "a script file", {"name", "routines", "constructors"}) ||
            !TextList(e, "routines", routines) || !TextList(e, "constructors", constructors))
            return false;
        const std::set<std::string> ctor(constructors.begin(), constructors.end());
        for (const std::string& c : constructors)
            if (std::find(routines.begin(), routines.end(), c) == routines.end())
                return Fail("constructors", "\"" + c + "\" is not one of the file's routines");
        // The empty second argument keeps the initialiser out of the list of units that must have
        // been written, as a file need not have any code of its own to run at start-up.
        const uint32_t init = Code("kwl_GlobalScript_" + name, "");
        // Added behind the entries that "global_scripts" gave, in the order of the script files.
        fd->game.globalScripts.push_back(init);
        out.push_back({name, static_cast<int32_t>(init), true});
        for (const std::string& r : routines) {
            if (r.empty()) return Fail("routines", "a routine needs a name");
            // Asked before Code makes the unit, as ClaimRoutine requires.
            if (!ClaimRoutine("routines", r)) return false;
            const uint32_t c = Code(r, "routines");
            const std::string prefix = "kwl_Script_";
            // A routine with another prefix is claimed and gets its unit, but no script is made
            // for it.
            if (r.compare(0, prefix.size(), prefix) != 0) continue;
            // An @ in the name tells the two groups apart: kwl_Script_jump becomes an asset of
            // that name, kwl_Script_hit@oWorm an inner script.
            ScriptDesc d{r, static_cast<int32_t>(c), true, ctor.count(r) > 0};
            (r.find('@') == std::string::npos ? out : inner).push_back(d);
        }
        return true;
    }

    // The names of a list's entries, read before anything refers to them.
    bool Names(json_object* root, AssetKind kind, std::vector<std::string>& names, json_object*& list) {
        // Takes only the names from the entries, and hands the list back for the later, full read.
        // Since `names` has one element per entry, a position in it is also a position in the
        // list.
        const char* key = AssetKindKey(kind);
        if (!Array(root, key, list)) return false;
        for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
            json_object* e = json_object_array_get_idx(list, i);
            std::string n;
            // The position alone, as the name is what is being read; the later readers set the
            // prefix again with the name.
            at = Entry(key, i, "");
            if (!json_object_is_type(e, json_type_object)) return Fail(key, "each entry is an object");
            if (!Text(e, "name", n)) return false;
            if (n.empty()) return Fail("name", "missing");
            names.push_back(n);
        }
        at.clear();
        return true;
    }

    // "include": more files of the folder whose lists (objects, rooms, sprites, sounds, ...) are
    // appended to game.json's own, so each part of a game can keep its records in a file of its own.
    // An included file holds lists only and includes nothing further.
    bool Include(json_object* root) {
        // Changes `root` in place, before anything else reads it. Each entry is added behind those
        // already in the list, first game.json's own and then those of the files in the order they
        // are named.
        std::vector<std::string> files;
        if (!TextList(root, "include", files)) return false;
        for (const std::string& file : files) {
            std::string text;
            if (!SourceText(file, text)) return false;
            json_object* part = nullptr;
            // One more than the length of the text, so that the closing zero of the string is
            // passed to the parser as its end.
            const std::string jerr = ParseJson(text.c_str(), text.size() + 1, &part);
            if (!part || !json_object_is_type(part, json_type_object)) {
                if (part) json_object_put(part);
                return Fail(file, !jerr.empty() ? jerr : "expected an object");
            }
            bool ok = true;
            json_object_object_foreach(part, key, value) {
                json_object* own = nullptr;
                const bool has = json_object_object_get_ex(root, key, &own);
                // Three things are refused: a value that is no list, a nested "include", and a key
                // that game.json itself gives as something other than a list.
                if (!json_object_is_type(value, json_type_array) || std::string(key) == "include" ||
                    (has && !json_object_is_type(own, json_type_array))) {
                    ok = Fail(file + ": " + key, "an included file adds to game.json's lists only");
                    break;
                }
                // The first file to bring a list that game.json lacks creates it; the files after
                // it find it there and add to it.
                if (!has) {
                    own = json_object_new_array();
                    json_object_object_add(root, key, own);
                }
                // Adding to a list hands over a reference, and the entries still belong to the
                // included file. json_object_get takes a second reference, so they stay alive when
                // that file is released below.
                for (size_t i = 0; i < json_object_array_length(value); ++i)
                    json_object_array_add(own, json_object_get(json_object_array_get_idx(value, i)));
            }
            // Released after the message was made, because `key` belongs to this object.
            json_object_put(part);
            if (!ok) return false;
        }
        return true;
    }

    bool ParseFolder(json_object* root, GameFolder& f) {
        // The helpers for names, code units and placement all work on the folder through this
        // pointer, so it is set before any of them runs. The order of the steps below is fixed by
        // what each needs: included lists, manifest, shared lists, code, placed assets, then
        // backgrounds, objects, rooms, timelines, scripts and at last the checks across lists.
        fd = &f;
        folderMode = true;
        if (!json_object_is_type(root, json_type_object)) return Fail("game", "expected an object");
        // The included lists are merged before the keys are checked, so a list with an unknown
        // name in an included file is refused as well.
        if (!Include(root)) return false;
        if (!Keys(root, "game.json",
                  {"include", "manifest", "objects", "backgrounds", "timelines", "scripts", "assembly"},
                  kGameKeys))
            return false;
        std::string manifest;
        // Read before any list is arranged, because Place looks up the fixed indices in it.
        if (!Text(root, "manifest", manifest) || (!manifest.empty() && !Manifest(manifest))) return false;
        GameDescription& g = f.game;
        if (!Parse(root, g)) return false;
        // Bytecode code units from the assembler's text files, after the listed ones.
        std::vector<std::string> assembly;
        if (!TextList(root, "assembly", assembly)) return false;
        for (const std::string& file : assembly) {
            std::string text, message;
            AsmProgram program;
            if (!SourceText(file, text)) return false;
            if (!Assemble(text, program, message)) return Fail(file, message);
            // Each call is kept with the name of its unit, as `program` goes away at the end of
            // the round.
            for (const AsmSymbolUse& use : program.functions)
                scriptCalls.push_back({file, program.units[use.unit].name, use.name});
            // Called once for each file in list order, so the units of the first file stand before
            // those of the second, and all of them behind the units of the code list. The uses of
            // texts it returns are kept for the folder.
            for (const AsmSymbolUse& use : AddAssembledCode(program, g))
                f.assembledStrings.push_back(use);
        }
        // The uses can be checked only now: they may refer to units of the assembly files, and
        // their word numbers are compared with the length of the code.
        if (!UsesHold(g)) return false;
        // The bytecode's global variables come first in VARI and are counted there: the runner gives
        // them the global object's first slots, which saved games store.
        const auto globalsEnd = std::stable_partition(g.variables.begin(), g.variables.end(),
                                                      [](const VariableRef& v) { return v.kind == -5; });
        // The larger of the given and the counted number is taken: with three such variables and
        // "globals": 1 the result is 3, while "globals": 10 stays 10.
        g.globalVariables =
            std::max(g.globalVariables, static_cast<uint32_t>(globalsEnd - g.variables.begin()));
        // Built after the last unit from a file was added. Two units of one name, wherever they
        // came from, are refused, as everything after this refers to units by name.
        for (size_t i = 0; i < g.code.size(); ++i)
            if (!codeIndex.emplace(g.code[i].name, static_cast<uint32_t>(i)).second)
                return Fail(Entry("code", i, g.code[i].name), "duplicate code unit name");
        // A snapshot taken before events, rooms and scripts begin to add units of their own.
        // ClaimRoutine needs it to tell a written unit from one that was merely named.
        for (const CodeUnit& c : g.code)
            givenCode.insert(c.name);
        // Assets the game-wide reader made, put in manifest order.
        const size_t shadersBefore = g.graphics.shaders.size() - (g.fonts.empty() ? 0 : 3);
        std::vector<ShaderAsset> own(g.graphics.shaders.begin(),
                                     g.graphics.shaders.begin() + static_cast<std::ptrdiff_t>(shadersBefore));
        std::vector<ShaderAsset> sdf(g.graphics.shaders.begin() + static_cast<std::ptrdiff_t>(shadersBefore),
                                     g.graphics.shaders.end());
        // From here on the position of a sprite, sound, curve, font or shader is its final index.
        // An index that the manifest leaves out becomes an entry marked as not there for the first
        // three kinds and is refused for fonts and shaders.
        if (!Arrange(AssetKind::Sprite, g.sprites,
                     [] {
                         SpriteDesc s;
                         s.present = false;
                         return s;
                     }) ||
            !Arrange(AssetKind::Sound, g.sounds,
                     [] {
                         SoundDesc s;
                         s.empty = true;
                         return s;
                     }) ||
            !Arrange(AssetKind::Curve, g.curves,
                     [] {
                         CurveDesc c;
                         c.present = false;
                         return c;
                     }) ||
            !Arrange(
                AssetKind::Font, g.fonts, [] { return FontDesc{}; }, false) ||
            !Arrange(
                AssetKind::Shader, own, [] { return ShaderAsset{}; }, false))
            return false;
        // The three shaders return behind the arranged ones, so they do not shift any index of the
        // game's own.
        own.insert(own.end(), sdf.begin(), sdf.end());
        g.graphics.shaders = std::move(own);
        // An emitter's sprite is an index into the arranged list, so this has to wait until the
        // sprites are in place.
        if (!SpritesNamedHold(g)) return false;

        // Names of the folder's own lists first: objects, rooms and events refer to each other.
        json_object *objects, *rooms, *backgrounds, *timelines, *scripts;
        std::vector<std::string> on, rn, bn, tn, sn;
        // All names are gathered before any entry is read in full. An object can then name a
        // parent further down the list, and a room can be described before the objects it holds.
        if (!Names(root, AssetKind::Object, on, objects) || !Names(root, AssetKind::Room, rn, rooms) ||
            !Names(root, AssetKind::Background, bn, backgrounds) ||
            !Names(root, AssetKind::Timeline, tn, timelines) || !Names(root, AssetKind::Script, sn, scripts))
            return false;
        std::vector<int32_t> oo, ro, bo, to;
        // Scripts are not placed here: a script file also brings in its plain functions as assets,
        // and those are known only after the files have been read.
        if (!Place(AssetKind::Object, on, oo) || !Place(AssetKind::Room, rn, ro) ||
            !Place(AssetKind::Background, bn, bo) || !Place(AssetKind::Timeline, tn, to))
            return false;

        // The backgrounds are read first, since a room's tilemap compares its cells with the tile
        // count. The list gets its full size beforehand, so the references taken in the loop stay
        // valid.
        f.world.backgrounds.resize(bo.size());
        for (size_t slot = 0; slot < bo.size(); ++slot) {
            BackgroundDesc& b = f.world.backgrounds[slot];
            // A slot that no name claimed stays an empty one and is passed over. The objects,
            // rooms and timelines below are treated in the same way.
            b.present = bo[slot] >= 0;
            if (!b.present) continue;
            b.name = bn[static_cast<size_t>(bo[slot])];
            // The entry is fetched by its position in the file and not by its slot, and that
            // position is also what messages show, as it is what one can find in the JSON.
            if (!Background(json_object_array_get_idx(backgrounds, static_cast<size_t>(bo[slot])),
                            static_cast<size_t>(bo[slot]), b, g.graphics, g.sprites))
                return false;
        }
        f.world.objects.resize(oo.size());
        for (size_t slot = 0; slot < oo.size(); ++slot) {
            ObjectDesc& o = f.world.objects[slot];
            o.present = oo[slot] >= 0;
            if (!o.present) continue;
            o.name = on[static_cast<size_t>(oo[slot])];
            if (!Object(json_object_array_get_idx(objects, static_cast<size_t>(oo[slot])),
                        static_cast<size_t>(oo[slot]), o))
                return false;
        }
        at.clear();
        // Needs the parents of all objects, so it waits until the last of them is read.
        if (!ParentLoops()) return false;
        // Collects the fixed instance ids of every room, for the test of repeats and for the
        // choice of free ids below.
        std::set<int32_t> ids;
        f.world.rooms.resize(ro.size());
        for (size_t slot = 0; slot < ro.size(); ++slot) {
            RoomDesc& r = f.world.rooms[slot];
            r.present = ro[slot] >= 0;
            if (!r.present) continue;
            r.name = rn[static_cast<size_t>(ro[slot])];
            if (!Room(json_object_array_get_idx(rooms, static_cast<size_t>(ro[slot])),
                      static_cast<size_t>(ro[slot]), r, ids))
                return false;
            // Rooms come in the order of their slots, with the empty ones left out.
            g.roomOrder.push_back(static_cast<uint32_t>(slot));
        }
        // Instances without a fixed id take the free ids above 100000 in room order.
        int32_t next = 100001;
        for (RoomDesc& r : f.world.rooms)
            for (RoomInstanceDesc& in : r.instances) {
                if (in.id >= 0) continue;
                while (ids.count(next))
                    ++next;
                in.id = next++;
                ids.insert(in.id);
            }
        // A layer lists its instances by id: the reader noted each one's place in the room.
        for (RoomDesc& r : f.world.rooms)
            for (LayerDesc& l : r.layers)
                for (int32_t& in : l.instances)
                    in = r.instances[static_cast<size_t>(in)].id;
        // The set is sorted, so its last element is the highest id in use. A larger number given
        // as "last_instance_id" is kept.
        if (!ids.empty())
            g.lastInstanceId = std::max<uint32_t>(g.lastInstanceId, static_cast<uint32_t>(*ids.rbegin()));
        // Read after the rooms. The names were placed above and only the moments are still
        // missing.
        f.timelines.resize(to.size());
        for (size_t slot = 0; slot < to.size(); ++slot) {
            TimelineDesc& t = f.timelines[slot];
            t.present = to[slot] >= 0;
            if (!t.present) continue;
            t.name = tn[static_cast<size_t>(to[slot])];
            if (!Timeline(json_object_array_get_idx(timelines, static_cast<size_t>(to[slot])),
                          static_cast<size_t>(to[slot]), t))
                return false;
        }
        // Script assets: the files' initialisers and plain functions, in list order; the manifest can
        // pin them too.
        std::vector<ScriptDesc> found, inner;
        for (size_t i = 0; i < sn.size(); ++i)
            if (!ScriptFile(json_object_array_get_idx(scripts, i), i, sn[i], found, inner)) return false;
        at.clear();
        f.scripts = std::move(found);
        // The manifest can fix the index of a script file's initialiser by the file's name and
        // that of a plain function by its routine's name. Gaps become scripts marked as not
        // present.
        if (!Arrange(AssetKind::Script, f.scripts, [] {
                ScriptDesc s;
                s.present = false;
                return s;
            }))
            return false;
        // The scripts without an asset index follow behind the arranged ones, so that they cannot
        // push an asset from its index.
        f.scripts.insert(f.scripts.end(), inner.begin(), inner.end());
        f.scripts.insert(f.scripts.end(), objectScripts.begin(), objectScripts.end());
        if (g.roomOrder.empty() && !f.world.objects.empty())
            return Fail("rooms", "a game with objects needs a room to put them in");
        // A data file with bytecode runs through the interpreter: a unit named by an event, a room or
        // a script but written nowhere (a misspelt .code name) would silently do nothing.
        if (!ScriptCallsHold()) return false;
        // One unit with bytecode is enough to make the rule apply. A game that only names its
        // units is not held to it.
        const bool bytecode =
            std::any_of(g.code.begin(), g.code.end(), [](const CodeUnit& c) { return !c.bytecode.empty(); });
        if (bytecode && !madeUnits.empty()) {
            // The units were noted in the order they were first named, so the message is about the
            // first place that is affected.
            const auto& [name, where] = madeUnits.front();
            error = where + ": no code unit " + name +
                    " in the assembly files or the code list (a game written in bytecode needs every unit "
                    "it names)";
            return false;
        }
        // The last checks compare lists with each other and so need every list in its final order.
        return SequenceAssetsHold(f) && TagsHold(f) && ScriptListsHold(g);
    }

    // A sequence's tracks name what they play by index: a sprite, sound, object, font, particle
    // system or sequence that the lists lack would play nothing, and a sequence that plays itself
    // (directly or through others) would nest without end.
    bool SequenceAssetsHold(const GameFolder& f) {
        const GameDescription& g = f.game;
        // Says for one type of track what its keys' index refers to and how many of those there
        // are. A track type that is not in the table below is not checked.
        struct Kind {
            const char* track;
            const char* what;
            size_t count;
        };
        const Kind kinds[] = {{"GraphicTrack", "sprite", g.sprites.size()},
                              {"AudioTrack", "sound", g.sounds.size()},
                              {"InstanceTrack", "object", f.world.objects.size()},
                              {"TextTrack", "font", g.fonts.size()},
                              {"ParticleTrack", "particle system", g.particleSystems.size()},
                              {"SequenceTrack", "sequence", g.sequences.size()}};
        // For each sequence, the sequences its tracks play. The first pass fills it while it
        // checks the indices; the search for loops then works on these lists alone.
        std::vector<std::vector<int32_t>> plays(g.sequences.size());
        // Held in a std::function because it calls itself for the nested tracks, which a plain
        // lambda cannot do by its own name.
        std::function<bool(const std::vector<SequenceTrackDesc>&, std::vector<int32_t>*)> walk =
            [&](const std::vector<SequenceTrackDesc>& tracks, std::vector<int32_t>* into) {
                for (const SequenceTrackDesc& t : tracks) {
                    for (const Kind& k : kinds) {
                        if (t.type != k.track) continue;
                        for (const SequenceKeyframeDesc& kf : t.keyframes)
                            for (const SequenceKeyDesc& key : kf.keys) {
                                // -1 is accepted as a key that names nothing. Any other number has
                                // to lie inside the list.
                                if (key.index == -1) continue;
                                if (key.index < 0 || static_cast<size_t>(key.index) >= k.count)
                                    return Fail("tracks", "\"" + t.name + "\": " + std::to_string(key.index) +
                                                              " is no " + k.what + "'s index (there are " +
                                                              std::to_string(k.count) + ")");
                                // Noted after the index was tested, so the search below can use it
                                // without a test of its own.
                                if (into && t.type == "SequenceTrack") into->push_back(key.index);
                            }
                    }
                    if (!walk(t.tracks, into)) return false;
                }
                return true;
            };
        for (size_t i = 0; i < g.sequences.size(); ++i) {
            at = Entry("sequences", i, g.sequences[i].name);
            if (!walk(g.sequences[i].tracks, &plays[i])) return false;
        }
        // A sprite's sequence is checked for its indices but not recorded: it has no index in the
        // list of sequences, so no track can play it and it cannot be part of a loop.
        for (size_t i = 0; i < g.sprites.size(); ++i) {
            if (!g.sprites[i].sequence) continue;
            at = Entry("sprites", i, g.sprites[i].name) + ": sequence";
            if (!walk(g.sprites[i].sequence->tracks, nullptr)) return false;
        }
        // A sequence reached again from itself is a cycle.
        for (size_t i = 0; i < g.sequences.size(); ++i) {
            // Starts with what sequence i plays and goes on to what those play. Arriving at i
            // again is a loop. If 0 plays 1, 1 plays 2 and 2 plays 1, the search from 0 ends
            // without a finding and the one from 1 reports it.
            std::vector<int32_t> todo = plays[i];
            std::vector<bool> seen(g.sequences.size(), false);
            while (!todo.empty()) {
                const int32_t n = todo.back();
                todo.pop_back();
                // Compared before the look at `seen`, which never has i marked for that reason.
                if (static_cast<size_t>(n) == i) {
                    at = Entry("sequences", i, g.sequences[i].name);
                    return Fail("tracks", "the sequence plays itself (through its sequence tracks)");
                }
                // A sequence already visited is not followed again. Without this a loop that does
                // not contain i would keep the search going for ever.
                if (seen[static_cast<size_t>(n)]) continue;
                seen[static_cast<size_t>(n)] = true;
                todo.insert(todo.end(), plays[static_cast<size_t>(n)].begin(),
                            plays[static_cast<size_t>(n)].end());
            }
        }
        at.clear();
        return true;
    }

    // A tag entry names an asset of its type by index: one past the lists would hand the game an
    // index of nothing when it looks its tags up (paths and scripts are not counted here).
    bool TagsHold(const GameFolder& f) {
        const GameDescription& g = f.game;
        // By asset type; paths and scripts (4, 5) are not counted, tilemaps (12) are no assets.
        constexpr size_t kAny = SIZE_MAX;
        // The position in the table is the asset type, so the order of the lines must not change.
        // The lists are taken from the finished folder, where their length includes the empty
        // slots.
        const size_t counts[14] = {f.world.objects.size(),
                                   g.sprites.size(),
                                   g.sounds.size(),
                                   f.world.rooms.size(),
                                   kAny,
                                   kAny,
                                   g.fonts.size(),
                                   f.timelines.size(),
                                   g.graphics.shaders.size(),
                                   g.sequences.size(),
                                   g.curves.size(),
                                   g.particleSystems.size(),
                                   0,
                                   f.world.backgrounds.size()};
        for (size_t i = 0; i < g.tags.size(); ++i) {
            const AssetTagsDesc& t = g.tags[i];
            at = Entry("tags", i, "");
            if (t.type == 12) return Fail("type", "12 (tilemaps) has no assets to tag");
            const size_t count =
                counts[static_cast<size_t>(t.type)]; // 0 to 13, as the entry's reader checked
            // An index equal to the count is already one too many: with 5 sprites the last that
            // can be tagged is 4.
            if (count != kAny && static_cast<size_t>(t.index) >= count)
                return Fail("index", std::to_string(t.index) + " is no asset of type " +
                                         std::to_string(t.type) + " (there are " + std::to_string(count) +
                                         ")");
        }
        at.clear();
        return true;
    }

    // Bytecode calls a script (and makes a method value of it) by its routine's name: the runner
    // finds only the routines of script files and objects' scripts, and refuses at load a data file
    // that names any other code unit, or a kwl_Script_ routine that none lists (a misspelt name).
    bool ScriptCallsHold() {
        // The prefix is cleared because the messages below name the sequence or the file
        // themselves.
        at.clear();
        // A sequence's moments and event functions name the script they run by its routine: one that
        // no script lists would never run.
        const auto named = [&](const std::string& where, const SequenceDesc& s) {
            auto routine = [&](const std::string& field, const std::string& name) {
                // A name is refused when it looks like a routine, by its prefix or by being a code
                // unit, and no script has claimed it. Any other name passes, as it can be a
                // function that is not written in this game.
                if ((name.compare(0, 11, "kwl_Script_") == 0 || codeIndex.count(name)) &&
                    !claimed.count(name))
                    return Fail(where + ": " + field,
                                "\"" + name +
                                    "\" is the routine of no script (a script file's routines or an "
                                    "object's scripts)");
                return true;
            };
            // An empty text in a moment's key is passed over, since it names no function.
            for (const SequenceKeyframeDesc& k : s.moments)
                for (const SequenceKeyDesc& key : k.keys)
                    if (!key.text.empty() && !routine("moments", key.text)) return false;
            for (const auto& [event, name] : s.eventFunctions)
                if (!routine("events", name)) return false;
            return true;
        };
        const GameDescription& g = fd->game;
        for (size_t i = 0; i < g.sequences.size(); ++i)
            if (!named(Entry("sequences", i, g.sequences[i].name), g.sequences[i])) return false;
        // The sequences inside sprites are held to the same rule as the game's own.
        for (size_t i = 0; i < g.sprites.size(); ++i)
            if (g.sprites[i].sequence &&
                !named(Entry("sprites", i, g.sprites[i].name) + ": sequence", *g.sprites[i].sequence))
                return false;
        // The calls of the assembly files, tested in the same way as the names in sequences. The
        // message gives the file and the unit that makes the call.
        for (const auto& [file, unit, name] : scriptCalls)
            if ((name.compare(0, 11, "kwl_Script_") == 0 || codeIndex.count(name)) && !claimed.count(name))
                return Fail(file, unit + ": \"" + name +
                                      "\" is the routine of no script (a script file's routines or an "
                                      "object's scripts)");
        return true;
    }

    // The lists that name code units by index must name units of the code list: the runner refuses a
    // data file whose global-initialisation or game-end list names a unit it lacks.
    bool ScriptListsHold(const GameDescription& g) {
        // Checked at the end because the script files add their initialisers to the first list and
        // units to the code list while they are read.
        at.clear();
        for (const auto& [key, list] : {std::pair{"global_scripts", &g.globalScripts},
                                        std::pair{"game_end_scripts", &g.gameEndScripts}})
            for (size_t i = 0; i < list->size(); ++i)
                if ((*list)[i] >= g.code.size())
                    return Fail(key, "entry " + std::to_string(i) + " names code unit " +
                                         std::to_string((*list)[i]) + ", but the code list has " +
                                         std::to_string(g.code.size()));
        return true;
    }

    // Each use of a function or variable is an instruction of a unit with bytecode, followed by the
    // operand word that takes the index.
    bool UsesHold(const GameDescription& g) {
        // A helper for both lists, functions and variables. It checks the unit first, because the
        // number of words can be asked for only when the unit exists.
        const auto uses = [&](const char* list, size_t i, const std::string& name,
                              const std::vector<Occurrence>& found) {
            for (size_t k = 0; k < found.size(); ++k) {
                const Occurrence& o = found[k];
                const std::string use = "uses[" + std::to_string(k) + "]";
                at = Entry(list, i, name);
                if (o.code >= g.code.size())
                    return Fail(use, "names code unit " + std::to_string(o.code) +
                                         ", but the code list has " + std::to_string(g.code.size()));
                const size_t words = g.code[o.code].bytecode.size();
                // The operand follows the instruction, so the instruction cannot be the last word:
                // in a unit of 5 words the last place for one is 3. The addition is made in
                // size_t, so that the largest 32-bit number does not wrap around to 0. A unit
                // without bytecode has no words and refuses every use.
                if (size_t{o.word} + 1 >= words)
                    return Fail(use, "word " + std::to_string(o.word) + " of " + g.code[o.code].name +
                                         " is not an instruction with its operand word (the unit has " +
                                         std::to_string(words) + " words)");
            }
            return true;
        };
        for (size_t i = 0; i < g.functions.size(); ++i)
            if (!uses("functions", i, g.functions[i].name, g.functions[i].uses)) return false;
        for (size_t i = 0; i < g.variables.size(); ++i)
            if (!uses("variables", i, g.variables[i].name, g.variables[i].uses)) return false;
        at.clear();
        return true;
    }

    // Sprites named by index (an emitter's particle sprite) are -1 or a sprite of the list, once the
    // manifest has placed the sprites: the runner draws nothing for any other.
    bool SpritesNamedHold(const GameDescription& g) {
        for (size_t i = 0; i < g.particleEmitters.size(); ++i) {
            const ParticleEmitterDesc& d = g.particleEmitters[i];
            // Empty slots have no sprite to check, and -1 says that the emitter uses a shape.
            if (!d.present || d.sprite == -1) continue;
            // The sign is tested before the conversion, and the range before the slot is looked
            // at. A slot the manifest left empty counts as no sprite.
            if (d.sprite < 0 || static_cast<size_t>(d.sprite) >= g.sprites.size() ||
                !g.sprites[static_cast<size_t>(d.sprite)].present) {
                at = Entry("particle_emitters", i, d.name);
                return Fail("sprite", std::to_string(d.sprite) + " is no sprite's index (-1 for a shape)");
            }
        }
        at.clear();
        return true;
    }

    // Reads the lists both forms of game have, straight into `g`. The order matters in several
    // places: the version before the fonts, the audio groups before the sounds are compared with
    // them, the texture pages before fonts and sprites add their own, and the emitters before the
    // particle systems. In folder mode ParseFolder has already checked the keys and goes on from
    // here.
    bool Parse(json_object* root, GameDescription& g) {
        if (!json_object_is_type(root, json_type_object)) return Fail("game", "expected an object");
        if (!folderMode && !Keys(root, "game.json", {}, kGameKeys)) return false;
        json_object* v;
        if (!Text(root, "name", g.name) || !Text(root, "config", g.config)) return false;
        if (!UintField(root, "version", g.version, 255) || !UintField(root, "first_byte", g.firstByte, 255) ||
            !UintField(root, "game_id", g.gameId, 0xFFFFFFFFu) ||
            !UintField(root, "last_instance_id", g.lastInstanceId, 0xFFFFFFFFu) ||
            !UintField(root, "last_tile_id", g.lastTileId, 0xFFFFFFFFu) ||
            !UintField(root, "option_flags", g.optionFlags, 0xFFFFFFFFu))
            return false;
        if (json_object_object_get_ex(root, "window", &v)) {
            if (!Keys(v, "window", {"width", "height"})) return false;
            at = "window"; // its fields' messages name it
            if (!UintField(v, "width", g.width, 0xFFFFFFFFu) ||
                !UintField(v, "height", g.height, 0xFFFFFFFFu))
                return false;
            // The runner opens a window of at least a pixel each way: a game asking for none would
            // run unseen.
            if (g.width == 0 || g.height == 0)
                return Fail(g.width == 0 ? "width" : "height", "a window is at least 1 x 1");
            at.clear();
        }
        if (!Number(root, "speed", g.speed)) return false;
        if (g.speed < 0) return Fail("speed", "a game speed is 0 (no target) or more");
        // In a game folder "rooms" is a list of descriptions and not of indices, so it is left for
        // ParseFolder, which also works out the room order.
        if ((!folderMode && !IndexList(root, "rooms", g.roomOrder)) ||
            !IndexList(root, "global_scripts", g.globalScripts) ||
            !IndexList(root, "game_end_scripts", g.gameEndScripts) ||
            !TextList(root, "features", g.features) || !TextList(root, "strings", g.strings))
            return false;

        json_object* a;
        if (!Array(root, "code", a)) return false;
        // A unit is either a bare name or an object with bytecode. The position in this list is
        // the index that uses and script lists refer to, so units are added in file order.
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            CodeUnit c;
            if (json_object_is_type(e, json_type_string)) {
                c.name = json_object_get_string(e);
            } else if (json_object_is_type(e, json_type_object)) {
                std::vector<uint32_t> words;
                if (!Keys(e, "a code unit", {"name", "bytecode", "locals", "args"})) return false;
                if (!Text(e, "name", c.name) || !IndexList(e, "bytecode", words) ||
                    !UintField(e, "locals", c.locals, 0xFFFF) || !UintField(e, "args", c.args, 0xFFFF))
                    return false;
                c.bytecode = std::move(words);
            } else {
                return Fail("code", "each entry is a name or an object");
            }
            if (c.name.empty()) return Fail("code", "a code unit needs a name");
            g.code.push_back(std::move(c));
        }

        if (!Array(root, "functions", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            FunctionRef f;
            if (!Keys(e, "a function", {"name", "uses"})) return false;
            if (!json_object_is_type(e, json_type_object) || !Text(e, "name", f.name) || !Uses(e, f.uses))
                return Fail("functions", "each entry is {name, uses}");
            g.functions.push_back(std::move(f));
        }

        // The counts and the list share one object. ParseFolder can raise the number of globals
        // later, when it counts the variables of that kind.
        if (json_object_object_get_ex(root, "variables", &v)) {
            if (!Keys(v, "variables", {"globals", "instances", "max_locals", "list"})) return false;
            if (!UintField(v, "globals", g.globalVariables, 0xFFFFFFFFu) ||
                !UintField(v, "instances", g.instanceVariables, 0xFFFFFFFFu) ||
                !UintField(v, "max_locals", g.maxLocals, 0xFFFFFFFFu) || !Array(v, "list", a))
                return false;
            for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                VariableRef r;
                json_object* n;
                if (!Keys(e, "a variable", {"name", "kind", "id", "uses"})) return false;
                if (!json_object_is_type(e, json_type_object) || !Text(e, "name", r.name) || !Uses(e, r.uses))
                    return Fail("variables", "each entry is {name, kind, id, uses}");
                (void)n;
                if (!Int(e, "kind", r.kind) || !Int(e, "id", r.id)) return false;
                g.variables.push_back(std::move(r));
            }
        }

        if (json_object_object_get_ex(root, "options", &v)) {
            OptionsDesc& o = g.options;
            // The presence of the key decides whether options are written at all; {} is enough.
            o.write = true;
            json_object* c;
            if (!Keys(v, "options", {"flags", "window_colour", "constants"})) return false;
            if (!json_object_is_type(v, json_type_object) || !UintField(v, "flags", o.flags, 0xFFFFFFFFu) ||
                !UintField(v, "window_colour", o.windowColour, 0xFFFFFFFFu))
                return Fail("options", "expected {flags, window_colour, constants}");
            if (json_object_object_get_ex(v, "constants", &c)) {
                if (!json_object_is_type(c, json_type_object))
                    return Fail("options", "constants is an object of texts");
                // The constants keep the order they have in the object. Their values are texts
                // even when they look like numbers.
                json_object_object_foreach(c, key, value) {
                    if (!json_object_is_type(value, json_type_string))
                        return Fail("options", "each constant's value is a text");
                    o.constants.emplace_back(key, json_object_get_string(value));
                }
            }
        }
        if (!TextList(root, "audio_groups", g.audioGroups)) return false;
        // A set beside the list, so that each name is compared with all before it without walking
        // the list again.
        std::set<std::string> groupNames;
        for (const std::string& group : g.audioGroups) {
            if (group.empty()) return Fail("audio_groups", "a group needs a name");
            if (!groupNames.insert(group).second) return Fail("audio_groups", "\"" + group + "\" twice");
        }
        if (!Entries(root, "sounds", [&](json_object* e) { return Sound(e, g); })) return false;
        // The groups are counted through AudioGroupNames and not by the length of the list in the
        // file. A sound's group is an index, so it must be below that count.
        const size_t groups = AudioGroupNames(g).size();
        for (const SoundDesc& s : g.sounds)
            if (s.group >= groups) return Fail(s.name, "its group is not in audio_groups");

        // Comes before the fonts and sprites, because Graphics keeps its pixels in step with the
        // page list and expects no pages from elsewhere.
        if (!Graphics(root, g.graphics)) return false;
        if (!Entries(root, "fonts", [&](json_object* e) { return Font(e, g); })) return false;
        // A game with fonts carries the shaders distance-field fonts are drawn through (run-time
        // fonts can turn distance fields on too).
        if (!g.fonts.empty()) AddSDFShaders(g.graphics);
        if (!Entries(root, "sprites", [&](json_object* e) {
                // Filled in a variable of its own and added when it was accepted. Sprite also
                // places the frames on the texture pages in `g.graphics` while it reads.
                SpriteDesc sprite;
                if (!Sprite(e, sprite, g.graphics)) return false;
                g.sprites.push_back(std::move(sprite));
                return true;
            }))
            return false;

        if (!Entries(root, "curves", [&](json_object* e) { return Curve(e, g); }) ||
            !Entries(root, "sequences", [&](json_object* e) { return Sequence(e, g); }) ||
            !Entries(root, "tags", [&](json_object* e) { return Tags(e, g); }))
            return false;

        if (json_object_object_get_ex(root, "languages", &v) && !Languages(v, g.languages)) return false;
        if (!Array(root, "extensions", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!Extension(i, json_object_array_get_idx(a, i), g)) return false;

        // Written out instead of going through Entries; At returns true, so the entry's prefix and
        // its reader fit into one condition. A null entry is passed on too, as it stands for an
        // empty slot.
        if (!Array(root, "particle_emitters", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!At("particle_emitters", i, json_object_array_get_idx(a, i)) ||
                !ParticleEmitter(json_object_array_get_idx(a, i), g))
                return false;
        at.clear();
        // Read after the emitters, which the systems refer to by index.
        if (!Array(root, "particle_systems", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i)
            if (!At("particle_systems", i, json_object_array_get_idx(a, i)) ||
                !ParticleSystem(json_object_array_get_idx(a, i), g))
                return false;
        at.clear();
        // Without a manifest the sprites are already in their final order and can be checked now.
        // In folder mode they may still move, so ParseFolder checks them after arranging.
        if (!folderMode && !SpritesNamedHold(g)) return false;

        if (!Array(root, "effects", a)) return false;
        // Starts with the names of any effects that `g` already holds, so that a new one cannot
        // repeat those either.
        std::set<std::string> effectNames;
        for (const EffectDescriptionDesc& other : g.effects)
            effectNames.insert(other.name);
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            json_object* d;
            EffectDescriptionDesc fx;
            At("effects", i, e);
            if (!Keys(e, "an effect", {"name", "description"})) return false;
            if (!Text(e, "name", fx.name) || !json_object_object_get_ex(e, "description", &d))
                return Fail("effects", "each entry is {name, description}");
            // Effects register under their names: a second one of a name would replace the first.
            if (!effectNames.insert(fx.name).second) return Fail("effects", "\"" + fx.name + "\" twice");
            // Has to come before the description is turned into text. A "cells" list in it was
            // replaced by a marker when the file was parsed, and the marker would otherwise end up
            // in the game.
            RestoreCellLists(d);
            // A description given as a text is taken as it is; any other value is written out as
            // compact JSON.
            fx.json = json_object_is_type(d, json_type_string)
                          ? json_object_get_string(d)
                          : json_object_to_json_string_ext(d, JSON_C_TO_STRING_PLAIN);
            // The runner reads the text with json-c's plain parser at load, and a text it cannot read
            // (or one that is only null) raises "JSON parse error" before the first room.
            json_object* parsed = json_tokener_parse(fx.json.c_str());
            if (!parsed) return Fail("description", "not a JSON value the runner can read (nor null)");
            json_object_put(parsed);
            g.effects.push_back(std::move(fx));
        }
        at.clear();

        if (!Array(root, "chunks", a)) return false;
        for (size_t i = 0; a && i < json_object_array_length(a); ++i) {
            json_object* e = json_object_array_get_idx(a, i);
            RawChunk c;
            std::string file, hex;
            if (!Keys(e, "a chunk", {"tag", "file", "hex"})) return false;
            if (!json_object_is_type(e, json_type_object) || !Text(e, "tag", c.tag) ||
                !Text(e, "file", file) || !Text(e, "hex", hex))
                return Fail("chunks", "each entry is {tag, file} or {tag, hex}");
            if (c.tag.size() != 4) return Fail("chunks", "a tag has four characters");
            if (!file.empty() && !ReadFile(file, c.bytes)) return false;
            // Each pair of digits makes one byte, the first digit being the higher: "1f" is 1 * 16
            // + 15 = 31. When a file is given as well, these bytes follow those of the file.
            for (size_t k = 0; k + 1 < hex.size(); k += 2) {
                int hi = HexDigit(hex[k]), lo = HexDigit(hex[k + 1]);
                if (hi < 0 || lo < 0) return Fail("chunks", "hex holds pairs of hexadecimal digits");
                c.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            }
            // A digit left over at the end is not read by the loop, so an odd length is refused
            // here instead of dropping it.
            if (hex.size() % 2) return Fail("chunks", "hex holds pairs of hexadecimal digits");
            g.chunks.push_back(std::move(c));
        }
        return true;
    }
};
} // namespace

namespace {
// Reads a game.json text with `read` (a member of a fresh reader); false with the message when the
// text is no JSON or the reader refuses it.
template <typename Read> bool ReadGameJson(const std::string& json, std::string& error, Read read) {
    // One more than the length is passed so that the parser sees the closing zero of the string as
    // the end of the text.
    json_object* root = nullptr;
    const std::string jerr = ParseJson(json.c_str(), json.size() + 1, &root);
    // Null without a message is the text "null", which is valid JSON but describes no game.
    if (!root) {
        error = "game.json: " + (jerr.empty() ? std::string("expected an object") : jerr);
        return false;
    }
    // A new reader for each text, so no prefix, claim or code index is carried over from one game
    // to the next.
    Reader r;
    bool ok = read(r, root);
    // The JSON is released whether or not the read worked. That is possible because the reader
    // copied what it needed and its error text is its own.
    json_object_put(root);
    if (!ok) error = "game.json: " + r.error;
    return ok;
}
} // namespace

// Reads a description that has no folder lists: Parse runs with folderMode off, so it checks the
// top-level keys itself and takes "rooms" as indices. On failure `game` may hold what was read up
// to that point.
bool ParseGameDescription(const std::string& json, const std::string& folder, GameDescription& game,
                          std::string& error) {
    return ReadGameJson(json, error, [&](Reader& r, json_object* root) {
        r.folder = folder;
        return r.Parse(root, game);
    });
}

// Reads the full form of a game. `generated` may be empty, which means that files are looked for
// in the game folder alone; it is also noted in `out`.
bool ParseGameFolder(const std::string& json, const std::string& folder, const std::string& generated,
                     GameFolder& out, std::string& error) {
    return ReadGameJson(json, error, [&](Reader& r, json_object* root) {
        r.folder = folder;
        r.generated = generated;
        out.generatedFolder = generated;
        return r.ParseFolder(root, out);
    });
}

namespace {
// The text of the folder's game.json; false with the message when there is none to read.
bool GameJsonText(const std::string& folder, std::string* text, std::string& error) {
    std::ifstream f(folder + "/game.json");
    if (!f) {
        error = "game.json: cannot be read"; // the caller names the folder
        return false;
    }
    // The whole file is copied through a string stream, line ends and all, and the text is set
    // only after the file could be opened.
    std::stringstream ss;
    ss << f.rdbuf();
    *text = ss.str();
    return true;
}
} // namespace

// Joins the two steps with &&: the text is parsed only when it could be read, and `error` comes
// from whichever step failed.
bool LoadGameFolder(const std::string& folder, const std::string& generated, GameFolder& out,
                    std::string& error) {
    std::string text;
    return GameJsonText(folder, &text, error) && ParseGameFolder(text, folder, generated, out, error);
}

// The counterpart for a description without folder lists; its file names are still resolved in
// `folder`.
bool LoadGameDescription(const std::string& folder, GameDescription& game, std::string& error) {
    std::string text;
    return GameJsonText(folder, &text, error) && ParseGameDescription(text, folder, game, error);
}

} // namespace kiln

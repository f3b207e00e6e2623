#include "Files/Support/Support_Ini.h"
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {
bool IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
bool IsComment(char c) {
    return c == ';' || c == '#';
}

// The parse position over one text. Every step moves forward or reports that nothing is left, so
// no text can hold the parser in place.
class IniParser {
  public:
    IniParser(const char* text, size_t length) : m_text(text), m_end(length) {}

    bool AtEnd() const { return m_pos >= m_end; }
    char Peek() const { return m_text[m_pos]; }

    // Skips blanks and comments; true when a line end was passed.
    bool SkipBlanks() {
        bool crossed = false;
        while (m_pos < m_end) {
            char c = m_text[m_pos];
            if (IsComment(c)) {
                while (m_pos < m_end && m_text[m_pos] != '\n' && m_text[m_pos] != '\r')
                    ++m_pos;
                if (m_pos + 1 < m_end && m_text[m_pos] == '\r' && m_text[m_pos + 1] == '\n') {
                    m_pos += 2;
                    crossed = true;
                    ++m_line;
                } else if (m_pos < m_end && m_text[m_pos] == '\n') {
                    ++m_pos;
                    crossed = true;
                    ++m_line;
                }
            } else if (IsBlank(c)) {
                if (c == '\n') ++m_line;
                if (c == '\n' || c == '\r') crossed = true;
                ++m_pos;
            } else {
                break;
            }
        }
        return crossed;
    }

    // "[name]": false when no "[" or no closing "]" follows (the rest of the text then holds no
    // good header either, so the position moves to the end).
    bool SectionHeader(std::string* name) {
        SkipBlanks();
        const char* open = static_cast<const char*>(memchr(m_text + m_pos, '[', m_end - m_pos));
        if (!open) {
            m_pos = m_end;
            return false;
        }
        size_t start = static_cast<size_t>(open - m_text) + 1;
        const char* close = static_cast<const char*>(memchr(m_text + start, ']', m_end - start));
        if (!close) {
            m_pos = m_end;
            return false;
        }
        size_t stop = static_cast<size_t>(close - m_text);
        name->assign(m_text + start, stop - start);
        for (size_t i = m_pos; i < stop; ++i)
            if (m_text[i] == '\n') ++m_line;
        m_pos = stop + 1;
        return true;
    }

    enum class KeyLine { None, Dropped, Read };

    KeyLine ReadKeyLine(std::string* key, std::string* value) {
        SkipBlanks();
        if (AtEnd() || Peek() == '[') return KeyLine::None;
        const char* eq = static_cast<const char*>(memchr(m_text + m_pos, '=', m_end - m_pos));
        if (!eq) {
            m_pos = m_end;
            return KeyLine::None;
        }
        size_t keyEnd = static_cast<size_t>(eq - m_text);
        size_t cut = keyEnd;
        while (cut > m_pos && (IsBlank(m_text[cut - 1]) || IsComment(m_text[cut - 1])))
            --cut;
        key->assign(m_text + m_pos, cut - m_pos);
        for (size_t i = m_pos; i < keyEnd; ++i)
            if (m_text[i] == '\n') ++m_line;
        m_pos = keyEnd + 1;
        if (SkipBlanks()) return KeyLine::Dropped; // the value would be on another line
        value->clear();
        if (AtEnd()) return KeyLine::Read;
        char quote = Peek();
        if (quote == '"' || quote == '\'') {
            ++m_pos;
            const size_t spreadEnd = quote == '"' ? SpreadValueEnd() : kNone;
            while (m_pos < m_end) {
                char c = m_text[m_pos];
                if (m_pos < spreadEnd && (c == '\r' || c == '\n')) {
                    if (c == '\n') ++m_line;
                    value->push_back(c);
                    ++m_pos;
                    continue;
                }
                if (c == '\r' || c == '\n') break;
                if (c == quote) {
                    // Inside double quotes a doubled quote stands for one (how values holding both
                    // kinds of quote are written).
                    if (quote == '"' && m_pos + 1 < m_end && m_text[m_pos + 1] == '"') {
                        value->push_back('"');
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                value->push_back(c);
                ++m_pos;
            }
            while (m_pos < m_end && m_text[m_pos] != '\r' && m_text[m_pos] != '\n')
                ++m_pos; // the rest of the line is ignored
            return KeyLine::Read;
        }
        size_t start = m_pos;
        while (m_pos < m_end) {
            char c = m_text[m_pos];
            if (c == ';' || c == '#' || c == '\r' || c == '\n') break;
            ++m_pos;
        }
        size_t stop = m_pos;
        while (stop > start && (m_text[stop - 1] == ' ' || m_text[stop - 1] == '\t'))
            --stop;
        value->assign(m_text + start, stop - start);
        return KeyLine::Read;
    }

  private:
    static constexpr size_t kNone = 0; // never a closing quote: the value starts after the opening one

    // A double-quoted value that holds line breaks (the writer keeps CR and LF inside the quotes): its
    // closing quote lies on a later line and ends that line. Answers that quote's position, or kNone
    // when the value ends at its own line end. A search that failed is remembered up to the quote it
    // stopped at, so values that never close cost one pass over the text, not one each.
    size_t SpreadValueEnd() {
        if (m_pos < m_spreadFailedUntil) return kNone;
        bool crossed = false;
        size_t at = m_pos;
        for (; at < m_end; ++at) {
            const char c = m_text[at];
            if (c == '\r' || c == '\n') crossed = true;
            if (c != '"') continue;
            if (at + 1 < m_end && m_text[at + 1] == '"') {
                ++at; // a doubled quote stands inside the value
                continue;
            }
            size_t tail = at + 1;
            while (tail < m_end && (m_text[tail] == ' ' || m_text[tail] == '\t'))
                ++tail;
            if (crossed && (tail == m_end || m_text[tail] == '\r' || m_text[tail] == '\n')) return at;
            break;
        }
        m_spreadFailedUntil = at;
        return kNone;
    }

    const char* m_text;
    size_t m_end;
    size_t m_pos = 0;
    size_t m_spreadFailedUntil = 0;
    int32_t m_line = 1; // kept for diagnostics
};

// The quoted form of a value as the writer puts it after "=". Line breaks stay inside double quotes,
// the only form the reader follows across lines.
void AppendQuotedValue(std::string* out, const std::string& value) {
    const bool hasDouble = value.find('"') != std::string::npos;
    const bool hasSingle = value.find('\'') != std::string::npos;
    const bool hasBreak = value.find_first_of("\r\n") != std::string::npos;
    if (hasDouble && !hasSingle && !hasBreak) {
        *out += '\'';
        *out += value;
        *out += '\'';
        return;
    }
    *out += '"';
    for (char c : value) {
        if (c == '"') *out += '"';
        *out += c;
    }
    *out += '"';
}
} // namespace

IniFile* IniFile::Open(const char* name) {
    IniFile* ini = new IniFile();
    ini->m_fileName = name ? name : "";
    ini->m_hasFileName = true;
    size_t size = 0;
    uint8_t* block = name && *name ? ReadGameFile(name, &size) : nullptr;
    if (block) ini->Parse(reinterpret_cast<const char*>(block), size);
    MemFree(block);
    return ini;
}

IniFile* IniFile::OpenFromText(const char* text, size_t length) {
    IniFile* ini = new IniFile();
    if (text) ini->Parse(text, length);
    return ini;
}

IniFile* IniFile::OpenFromText(const char* text) {
    return OpenFromText(text, text ? strlen(text) : 0);
}

void IniFile::Parse(const char* text, size_t length) {
    if (length > 2 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
        static_cast<uint8_t>(text[2]) == 0xBF) {
        text += 3;
        length -= 3;
    }
    IniParser p(text, length);
    std::string name, key, value;
    // The section keys go into: none before the first header, after a header that could not be
    // read, and after a repeated header (the first section of a name keeps its keys).
    Section* current = nullptr;
    auto openSection = [&] {
        current = nullptr;
        if (!p.SectionHeader(&name) || m_sections.count(name)) return;
        Section& s = m_sections[name];
        s.name = name;
        s.id = m_nextSectionId++;
        current = &s;
    };
    openSection();
    while (!p.AtEnd()) {
        switch (p.ReadKeyLine(&key, &value)) {
        case IniParser::KeyLine::Read:
            if (current && !current->keys.count(key)) current->keys[key] = Key{value, current->keyCount++};
            break;
        case IniParser::KeyLine::Dropped:
            break;
        case IniParser::KeyLine::None:
            if (!p.AtEnd() && p.Peek() == '[') openSection();
            break;
        }
    }
}

const IniFile::Section* IniFile::FindSection(const char* section) const {
    if (!section) return nullptr;
    auto it = m_sections.find(section);
    return it == m_sections.end() ? nullptr : &it->second;
}

const IniFile::Key* IniFile::FindKey(const char* section, const char* key) const {
    const Section* s = FindSection(section);
    if (!s || !key) return nullptr;
    auto it = s->keys.find(key);
    return it == s->keys.end() ? nullptr : &it->second;
}

const char* IniFile::Value(const char* section, const char* key) const {
    const Key* k = FindKey(section, key);
    return k ? k->value.c_str() : nullptr;
}

bool IniFile::WriteKey(const char* section, const char* key, const char* value) {
    m_dirty = true;
    if (section && strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (key && strcmp(key, "INI_FILE_FLUSH") == 0 && value && strcmp(value, "NOW") == 0) Serialise(true);
        return true;
    }
    if (!section || !key) return false;
    auto found = m_sections.find(section);
    if (found == m_sections.end()) {
        found = m_sections.emplace(section, Section{}).first;
        found->second.name = section;
        found->second.id = m_nextSectionId++;
    }
    Section& s = found->second;
    auto k = s.keys.find(key);
    if (k == s.keys.end()) k = s.keys.emplace(key, Key{std::string(), s.keyCount++}).first;
    k->second.value = value ? value : "";
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
    if (!section || !key) return false;
    auto s = m_sections.find(section);
    if (s == m_sections.end() || s->second.keys.erase(key) == 0) return false;
    m_dirty = true;
    return true;
}

bool IniFile::DeleteSection(const char* section) {
    if (!section || m_sections.erase(section) == 0) return false;
    m_dirty = true;
    return true;
}

std::string IniFile::Serialise(bool creationOrder) {
    std::vector<const Section*> sections;
    for (const auto& [name, s] : m_sections)
        sections.push_back(&s);
    if (creationOrder)
        std::sort(sections.begin(), sections.end(),
                  [](const Section* a, const Section* b) { return a->id < b->id; });
    std::string text;
    for (const Section* s : sections) {
        text += '[';
        text += s->name;
        text += "]\r\n";
        std::vector<std::pair<const std::string*, const Key*>> keys;
        for (const auto& [name, k] : s->keys)
            keys.emplace_back(&name, &k);
        if (creationOrder)
            std::sort(keys.begin(), keys.end(),
                      [](const auto& a, const auto& b) { return a.second->id < b.second->id; });
        for (const auto& [name, k] : keys) {
            text += *name;
            text += '=';
            AppendQuotedValue(&text, k->value);
            text += "\r\n";
        }
    }
    if (m_dirty && m_hasFileName) {
        // Only a write that reached the disk makes the ini clean: a failed one is tried again by
        // the next flush or close, so the changes are not silently lost.
        if (WriteSaveFile(m_fileName.c_str(), text.data(), text.size())) m_dirty = false;
    }
    return text;
}

namespace {
// The longest decimal number at the start of the text: its length after the leading blanks.
size_t DecimalPrefix(const char* text, size_t* skipped) {
    size_t i = 0;
    while (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\v' ||
           text[i] == '\f')
        ++i;
    *skipped = i;
    size_t start = i;
    if (text[i] == '+' || text[i] == '-') ++i;
    size_t digits = 0;
    while (text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (text[i] == '.') {
        ++i;
        while (text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (text[i] == 'e' || text[i] == 'E') {
        size_t e = i + 1;
        if (text[e] == '+' || text[e] == '-') ++e;
        if (text[e] >= '0' && text[e] <= '9') {
            while (text[e] >= '0' && text[e] <= '9')
                ++e;
            i = e;
        }
    }
    return i - start;
}
} // namespace

double IniText_ToReal(const char* text) {
    if (!text) return 0;
    size_t skipped = 0;
    size_t n = DecimalPrefix(text, &skipped);
    if (n == 0) return 0;
    std::string number(text + skipped, n);
    return strtod(number.c_str(), nullptr);
}

int32_t IniText_ToInt(const char* text) {
    if (!text) return 0;
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(v);
}

// Ini files: one settings or save file held in memory as sections of keys. The text is parsed the
// forgiving way games' ini files have always been read (nothing is ever an error: what cannot be
// placed is dropped), lookups are exact and case-sensitive, every change marks the file dirty, and
// a flush writes the whole file atomically into the save area.
//
// Parsing, in short: text before the first "[" is ignored; "[name]" opens a section (the name is
// every byte up to "]", blanks included); "key = value" lines follow, the key running to the next
// "=" (trailing blanks and comment characters cut), the value ending at ";", "#" or the line end
// with trailing blanks cut, or enclosed in double quotes or apostrophes. ";" and "#" open comments
// between lines. A repeated section or key keeps its first occurrence. A value on the line after
// its "=" is dropped with its key.
//
// Writing: "[name]" and key="value" lines ended by CR LF, in the order the file was read with new
// keys and sections after the old ones. A value holding a double quote is written between
// apostrophes; one holding both kinds of quote keeps the double quotes and doubles each one inside,
// which the reader takes as a single quote, so every value without a line break reads back as
// written.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class IniFile {
  public:
    struct Key {
        std::string value;
        int32_t id = 0; // order of creation within its section
    };
    struct Section {
        std::string name;
        int32_t keyCount = 0; // also the id the next new key gets
        int32_t id = 0;       // order of creation
        std::map<std::string, Key> keys;
    };

    // A new ini bound to a file name, parsed at once from the save area (else the bundle area); a
    // missing or unreadable file opens empty and the first flush creates it.
    static IniFile* Open(const char* name);
    // A new ini without a file name (never written), parsed from the text (null counts as empty).
    static IniFile* OpenFromText(const char* text, size_t length);
    static IniFile* OpenFromText(const char* text);
    ~IniFile() = default;
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const Section* FindSection(const char* section) const;
    const Key* FindKey(const char* section, const char* key) const;
    // The key's value text, or null when the section or key is missing.
    const char* Value(const char* section, const char* key) const;
    // Sets a value, creating section and key as needed; false for a missing section or key name.
    // Section "SYSTEM_COMMAND", key "INI_FILE_FLUSH", value "NOW" flushes the file instead.
    bool WriteKey(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);
    // The whole text, sections and keys in creation order (else in name order). When dirty and
    // bound to a name the text is written into the save area first; a failed write leaves the ini
    // dirty, so the next flush tries again.
    std::string Serialise(bool creationOrder = true);

    bool Dirty() const { return m_dirty; }
    const std::string& FileName() const { return m_fileName; }
    bool HasFileName() const { return m_hasFileName; }
    const std::map<std::string, Section>& Sections() const { return m_sections; }

  private:
    IniFile() = default;
    void Parse(const char* text, size_t length);

    std::string m_fileName;
    bool m_hasFileName = false;
    bool m_dirty = false;
    int32_t m_nextSectionId = 0;
    std::map<std::string, Section> m_sections; // byte order of the names
};

// Reads a decimal number from the start of a text (leading blanks, an optional sign, digits, a
// fraction and an exponent); 0 when the text does not start with one. How ini values become reals.
double IniText_ToReal(const char* text);
// An integer read the same way (the fraction ignored; clamped to the int32 range).
int32_t IniText_ToInt(const char* text);

// Fuzz target: the ini parser over arbitrary bytes. Every text parses (nothing is an error), and
// what it read writes back into a text that reads as the same sections, keys and values wherever
// the names can be written back unchanged (no line breaks, brackets, "=", comment characters or
// outer blanks in them).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include "Files/Support/Support_Ini.h"

namespace {
bool PlainName(const std::string& name, bool section) {
    if (name.empty()) return !section;
    if (name.front() == ' ' || name.front() == '\t' || name.back() == ' ' || name.back() == '\t')
        return false;
    if (name.find('\0') != std::string::npos) return false; // lookups take C texts
    return name.find_first_of(section ? "]\r\n" : "[]=;#\r\n\"'") == std::string::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<IniFile> ini(IniFile::OpenFromText(reinterpret_cast<const char*>(data), size));
    std::string text = ini->Serialise(true);
    ini->Serialise(false);
    std::unique_ptr<IniFile> back(IniFile::OpenFromText(text.c_str(), text.size()));
    for (const auto& [name, section] : ini->Sections()) {
        if (!PlainName(name, true)) continue;
        for (const auto& [key, record] : section.keys) {
            if (!PlainName(key, false)) continue;
            const IniFile::Section* again = back->FindSection(name.c_str());
            auto found = again ? again->keys.find(key) : std::map<std::string, IniFile::Key>::const_iterator();
            if (!again || found == again->keys.end() || found->second.value != record.value) abort();
        }
    }
    // Changes made of the input's own words.
    std::string word(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
    ini->WriteKey(word.c_str(), word.c_str(), word.c_str());
    ini->WriteKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
    ini->DeleteKey(word.c_str(), word.c_str());
    ini->DeleteSection(word.c_str());
    ini->Serialise(true);
    IniText_ToReal(word.c_str());
    IniText_ToInt(word.c_str());
    return 0;
}

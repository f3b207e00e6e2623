/*
 * Splits and rebuilds file names purely as text, so nothing here asks the disk whether a path
 * exists. Null arguments are treated as empty text.
 */
#include "Files/IO/FileName.h"
#include <cstring>

namespace {
size_t LastSeparator(const std::string& s) {
    return s.find_last_of("/\\");
}
} // namespace

std::string GetPathPrefix(const char* path, bool keepSeparator) {
    if (!path) return {};
    std::string s = path;
    size_t cut = LastSeparator(s);
    if (cut == std::string::npos) return {};
    return s.substr(0, keepSeparator ? cut + 1 : cut);
}

std::string GetFileExtension(const char* name) {
    if (!name) return {};
    const char* dot = strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

std::string GetFileNamePart(const char* name) {
    if (!name) return {};
    std::string s = name;
    size_t cut = LastSeparator(s);
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::string GetDrivePart(const char* name) {
    if (!name) return {};
    const char c = name[0];
    // A letter in name[0] proves that the terminator comes later, so name[1] can be read and two
    // characters copied.
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && name[1] == ':') return std::string(name, 2);
    return {};
}

std::string ChangeFileExtension(const char* name, const char* extension) {
    std::string s = name ? name : "";
    std::string ext = extension ? extension : "";
    size_t dot = s.rfind('.');
    // The old dot goes too, so the new text needs its own: "a.txt" with ".bak" gives "a.bak", with
    // "bak" it gives "abak".
    if (dot != std::string::npos) return s.substr(0, dot) + ext;
    if (ext.empty() || ext[0] == '.') return s + ext;
    return s + "." + ext;
}

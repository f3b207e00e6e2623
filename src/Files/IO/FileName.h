// Parts of file names: folder prefix, file part, extension and drive. "\" and "/" both separate.
#pragma once
#include <string>

// The name up to its last separator, with that separator when keepSeparator is set; empty when
// there is no separator or the result would be empty.
std::string GetPathPrefix(const char* path, bool keepSeparator);
// From the last "." (dot included) to the end, or empty.
std::string GetFileExtension(const char* name);
// The part after the last separator, or the whole name.
std::string GetFileNamePart(const char* name);
// The drive part (a letter and a colon at the start), or empty.
std::string GetDrivePart(const char* name);
// The name with its extension (from the last ".") replaced by the text as given; a name without a
// dot gets "." and the extension (just the extension when it is empty or starts with ".").
std::string ChangeFileExtension(const char* name, const char* extension);

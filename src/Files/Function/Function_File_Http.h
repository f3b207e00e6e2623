// The HTTP builtins (http_get, http_get_file, http_post_string, http_request and the two
// cross-origin ones) and the header text of http_request.
#pragma once
#include <cstdint>
#include <string>

void RegisterHttpFunctions();

// The header block of a map: one "Name: value" line (CR LF) per entry in the map's order. A
// string "Content-Length" entry (any letter case) lowers *contentLength when that is unknown
// (negative) or larger, and its line carries the final length, which never exceeds bodySize (the
// bytes the body holds; negative when unknown). A string "Cookie" entry sets *cookies. A new text
// (MemFree); empty for an index that names no map.
char* HttpHeadersFromDsMap(int32_t map, int32_t* contentLength, bool* cookies, int32_t bodySize);
// False, with the offending name quoted into *refused, when a header name is not a token or a
// value holds CR, LF or NUL (such a line could inject headers of its own).
bool HttpHeadersAreSafe(int32_t map, std::string* refused);

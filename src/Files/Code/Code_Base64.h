// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <cstddef>

// Writes the encoding of `length` source bytes and a terminating zero. When the destination cannot
// hold 4 * ceil(length / 3) characters plus the terminator, a script error is raised and nothing is
// written. Answers the number of characters written (terminator not counted), or -1 on that error.
int base64_encode(const void* source, size_t length, char* destination, size_t destinationSize);

// Decodes `text` up to its end, a "=" or the first character outside the alphabet (so malformed
// text decodes its valid prefix). Never writes past `destinationSize` bytes: with `terminate` one byte
// is kept for the terminating zero. Answers the number of decoded bytes written.
size_t base64_decode(const char* text, size_t destinationSize, void* destination, bool terminate);

// Number of bytes `text` decodes to (0 for a missing or empty text).
size_t base64_decoded_size(const char* text);

// Shortest round-trip text of a double, in the object runtime's number layout: plain digits for
// ordinary magnitudes, exponent form only for very small or very large numbers.
#pragma once

#include <cstddef>

// Writes the text of `value` into `buffer` (of `bufferSize` bytes, terminator included).
// `precision` is the number of significant digits wanted; 0 or less gives the shortest digits that
// convert back to exactly the same double. Answers a pointer to the terminating zero, or null when the
// text does not fit (a buffer below precision + 10 bytes always answers null).
char* DoubleToShortestText(char* buffer, double value, int precision, size_t bufferSize);

// The string builtins over the runner's UTF-8 text: conversion and formatting, measuring, searching,
// slicing, editing, splitting, joining, trimming, case conversion and per-character iteration.
// Positions count characters from 1, except in the byte builtins, which count bytes.
#pragma once
#include <string>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

// Replaces the first (or every) occurrence of `search` that starts on a character; matches do not
// overlap. An empty search text gives a copy of the text.
std::string StringReplaceText(const char* text, const char* search, const char* replacement, bool all);

// The builtins below share one shape, the one AddBuiltinFunction registers: the answer goes out
// through `result`, and `argc` counts the values in `args`. A change to the parameter list has to
// be made to every builtin at once.
void F_String(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringFormat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Counts characters, not bytes. In UTF-8 "é" takes two bytes, so "hé" has a length of 2 here and a
// byte length of 3.
void F_StringLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The value kernels of string_length and string_byte_length (see BuiltinFunctionEntry): a string
// argument's characters and bytes.
bool K_StringLength(const RValue* args, double* out);
bool K_StringByteLength(const RValue* args, double* out);
// Has the same form as the two kernels above: the arguments go in, the number comes out through
// `out`, and neither an RValue result nor an instance is involved.
bool K_StringByteAt(const RValue* args, double* out);
void F_StringByteLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The position here is a byte position. In "héllo" the first "l" is character 3 but byte 4,
// because "é" fills bytes 2 and 3, so a position from a character builtin can't be passed on
// unchanged once the text leaves ASCII.
void F_StringByteAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSetByteAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCharAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringOrdAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringInsert(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Positions begin at 1, so 0 is not the place of any character in a search result.
void F_StringPos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringPosExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLastPos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLastPosExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringStartsWith(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringEndsWith(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// StringReplaceText separates the two replace modes by its `all` flag. With matches that do not
// overlap, replacing every "aa" in "aaa" by "b" gives "ba": the search goes on after the first
// match, where a single "a" is left.
void F_StringReplace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringReplaceAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringRepeat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Case conversion in UTF-8 can change the number of bytes a character takes, so byte positions
// taken before it need not hold after it.
void F_StringLower(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringUpper(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLetters(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringDigits(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLettersDigits(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringHashToNewline(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringTrim(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringTrimStart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringTrimEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSplit(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSplitExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringJoin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringJoinExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringConcat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringConcatExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringForEach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

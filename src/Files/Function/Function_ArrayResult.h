// Small array results of builtins (matrices, rectangles, colour channels, texture information):
// new arrays of numbers or texts, and appending to an array a builtin was given, keeping reference
// counts, array owners and the collector's write barrier right.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

struct RValueArray;

// result becomes a new array of the count numbers.
void Array_CreateFromReals(RValue* result, int32_t count, const double* values);
// An item of Array_CreateFromValues: a copy of the text when there is one, else the number.
struct ArrayResultItem {
    double number;
    const char* text;
};
void Array_CreateFromValues(RValue* result, int32_t count, const ArrayResultItem* items);
// Appends a copy of the value when the first is an array value with a record; anything else does
// nothing.
void Array_Push(RValue* array, const RValue* value);
void RValueArray_Push(RValueArray* array, const RValue* value);
// The length, or -1 for a value that is not an array or has no record.
int32_t Array_Length(const RValue* value);

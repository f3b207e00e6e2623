/*
 * Fills new result arrays from plain numbers or texts, and appends single values to existing
 * arrays. The result becomes an empty array first and is grown once to the full count, so a count
 * of 0 or less, or a failed growth, leaves it empty.
 */
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Array.h"

void Array_CreateFromReals(RValue* result, int32_t count, const double* values) {
    RValueArray* a = NewResultArray(*result);
    if (count <= 0 || !ArrayGrow(a, count)) return;
    for (int32_t i = 0; i < count; ++i)
        InitReal(a->Item(i), values[i]);
}

void Array_CreateFromValues(RValue* result, int32_t count, const ArrayResultItem* items) {
    RValueArray* a = NewResultArray(*result);
    if (count <= 0 || !ArrayGrow(a, count)) return;
    for (int32_t i = 0; i < count; ++i) {
        if (items[i].text)
            NewStringValue(a->Item(i), items[i].text);
        else
            InitReal(a->Item(i), items[i].number);
    }
}

void RValueArray_Push(RValueArray* a, const RValue* value) {
    if (!a || !ArrayGrow(a, a->length + 1)) return;
    RValue* last = a->Item(a->length - 1);
    // The new last slot is brought to a plain undefined value before CopyValue writes over it, and
    // the container scope must be open by then.
    FreeValue(last);
    last->v64 = 0;
    last->flags = 0;
    last->kind = KIND_UNDEFINED;
    CurrentContainerScope scope(ArrayThingObject(a));
    CopyValue(last, value);
}

void Array_Push(RValue* array, const RValue* value) {
    if (array && array->Kind() == KIND_ARRAY) RValueArray_Push(array->pArray, value);
}

int32_t Array_Length(const RValue* value) {
    if (!value || value->Kind() != KIND_ARRAY || !value->pArray) return -1;
    return value->pArray->length;
}

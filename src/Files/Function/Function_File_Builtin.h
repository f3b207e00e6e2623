// How the file family's builtins are written: each reads at least its registered number of
// arguments (a short call reads the missing ones as undefined instead of reading past the
// caller's array), and each part of the family registers from one table of rows.
#pragma once
#include <cstddef>
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_ArgPad.h"

#define FILE_BUILTIN(fn, n)                                                                                  \
    void fn##_Body(RValue& result, RValue* args);                                                            \
    void fn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {                                \
        PaddedArgs padded(argc, args, n);                                                                    \
        fn##_Body(result, padded);                                                                           \
    }                                                                                                        \
    void fn##_Body([[maybe_unused]] RValue& result, [[maybe_unused]] RValue* args)

struct FileBuiltinRow {
    const char* name;
    TRoutine routine;
    int argc;
};

template <size_t N> void RegisterFileBuiltinRows(const FileBuiltinRow (&rows)[N]) {
    for (const FileBuiltinRow& row : rows)
        AddBuiltinFunction(row.name, row.routine, row.argc, true);
}

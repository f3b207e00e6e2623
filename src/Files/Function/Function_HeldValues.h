// Values a builtin holds references of its own to while script it calls (a callback, a replacer, a
// getter) may change or destroy where they came from; released on every exit, also when a script
// error unwinds through the builtin.
#pragma once
#include <cstddef>
#include <vector>
#include "Files/Code/Code_Value.h"

struct HeldValues {
    std::vector<RValue> values;
    HeldValues() = default;
    // `n` undefined values, to be filled in place.
    explicit HeldValues(size_t n) : values(n) {
        for (RValue& v : values)
            InitUndefinedValue(&v);
    }
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;
    ~HeldValues() {
        for (RValue& v : values)
            FreeValue(&v);
    }
    void Add(const RValue* v) {
        RValue copy;
        InitUndefinedValue(&copy);
        CopyValue(&copy, v);
        values.push_back(copy);
    }
    // Gives the values away (their references move with them).
    std::vector<RValue> Take() {
        std::vector<RValue> out;
        out.swap(values);
        return out;
    }
};

// One scratch value released on every exit.
struct ScopedValue : RValue {
    ScopedValue() { InitUndefinedValue(this); }
    ~ScopedValue() { FreeValue(this); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
};

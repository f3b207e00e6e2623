// Helpers shared by the value tests: value makers and a capture of raised script errors.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Value.h"
#include "Platform/Thread.h"

inline RValue Num(double d) {
    RValue v{};
    InitReal(&v, d);
    return v;
}
inline RValue I32(int32_t n) {
    RValue v{};
    v.kind = KIND_INT32;
    v.v32 = n;
    return v;
}
inline RValue I64(int64_t n) {
    RValue v{};
    v.kind = KIND_INT64;
    v.v64 = n;
    return v;
}
inline RValue Bool(double d) {
    RValue v{};
    v.kind = KIND_BOOL;
    v.val = d;
    return v;
}
inline RValue Kind(uint32_t kind, int64_t payload = 0) {
    RValue v{};
    v.kind = kind;
    v.v64 = payload;
    return v;
}
inline RValue Ref(int32_t code, int32_t index) {
    RValue v{};
    v.kind = KIND_REF;
    v.v64 = (int64_t)(((uint64_t)(uint32_t)code << 32) | (uint32_t)index);
    return v;
}
inline RValue Ptr(void* p) {
    RValue v{};
    v.kind = KIND_PTR;
    v.ptr = p;
    return v;
}
// A string value holding its own record (release it with FreeValue).
inline RValue Str(const char* text) {
    RValue v{};
    NewStringValue(&v, text);
    return v;
}
// Owns the values a test makes only to pass on or look at (an argument written in place, a result
// read once) and releases them when it goes: `keep(Str("x"))`, `TextOf(keep(Call(...)))`.
class ValueKeeper {
  public:
    ValueKeeper() = default;
    ValueKeeper(const ValueKeeper&) = delete;
    ValueKeeper& operator=(const ValueKeeper&) = delete;
    ~ValueKeeper() {
        for (RValue& v : m_values)
            FreeValue(&v);
    }
    RValue operator()(RValue v) {
        m_values.push_back(v);
        return v;
    }

  private:
    std::vector<RValue> m_values;
};

// An array value of the given elements (each copied, references taken).
inline RValue Arr(std::initializer_list<RValue> items) {
    RValue v{};
    v.kind = KIND_ARRAY;
    v.pArray = NewArrayRecord();
    int32_t i = 0;
    for (const RValue& item : items)
        SetArrayElement(&v, &item, nullptr, i++);
    return v;
}

// The tests run on the runner's main thread (the collector checks where arrays are made).
inline const bool g_ValuesMainThreadMarked = (MarkMainThread(), true);

// Collects the text of every script error raised while it lives (errors do not end anything).
class ErrorCapture {
  public:
    ErrorCapture() {
        m_saved = g_ScriptErrorHooks;
        m_savedDialogOff = g_ErrorDialogOff;
        s_current = this;
        ScriptError_Reset();
        g_ErrorDialogOff = true;
        g_ScriptErrorHooks.tryActive = [] { return true; };
        g_ScriptErrorHooks.throwException = [](const ScriptErrorThrowInfo& info) {
            s_current->messages.push_back(info.message);
            if (s_current->throwOnError) throw std::runtime_error(info.message);
        };
    }
    ~ErrorCapture() {
        g_ScriptErrorHooks = m_saved;
        g_ErrorDialogOff = m_savedDialogOff;
        ScriptError_Reset();
        s_current = nullptr;
    }
    // The one message raised since the last call ("" when none; a failure when several).
    std::string Take() {
        std::vector<std::string> m;
        m.swap(messages);
        EXPECT_LE(m.size(), 1u) << "more than one error: " << (m.empty() ? "" : m.back());
        return m.empty() ? std::string() : m.front();
    }

    std::vector<std::string> messages;
    bool throwOnError = false;

  private:
    ScriptErrorHooks m_saved;
    bool m_savedDialogOff;
    static inline ErrorCapture* s_current = nullptr;
};

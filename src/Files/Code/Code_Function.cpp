/*
 * Keeps a growable table of builtin functions whose position is the index callers use, and
 * resolves names to those indexes. Areas add entries first and attach value or action kernels
 * afterwards, since the kernel setters search for entries already holding the routine. Calls that
 * pass fewer arguments than declared go through a padded copy of the arguments. Release mode swaps
 * routines in place by name, so indexes stay valid. Changes to what an index runs also move the
 * shared version counter, which tells callers to drop what they cached.
 */
#include "Files/Code/Code_Function.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <sanitizer/asan_interface.h>

BuiltinFunctionEntry* g_BuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;
uint32_t g_BuiltinCallsVersion = 1;
int32_t g_BuiltinFunctionCapacity = 0;
const BuiltinFunctionEntry* g_CurrentBuiltin = nullptr;
int32_t (*g_FindScriptByName)(const char* name) = nullptr;
int32_t (*g_FindExtensionFunctionByName)(const char* name) = nullptr;

TRoutine g_PlaceholderBuiltin = nullptr;

void AddBuiltinFunction(const char* name, TRoutine routine, int argc, bool, NumericKernel numeric) {
    BuiltinCallsChanged();
    if (argc < 0 || argc > NUMERIC_KERNEL_MOST_ARGS) numeric = nullptr;
    // A family's table keeps the slots of builtins another area provides with a placeholder, and the
    // real routine always wins: it takes a placeholder's slot when it comes later, and a placeholder
    // coming later keeps its slot behind the real entry that lookups find first.
    if (g_PlaceholderBuiltin && name) {
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
            BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
            if (!e.name || strcmp(e.name, name) != 0) continue;
            // Leaving the loop here appends the placeholder as a second entry behind the one
            // found, so later entries still get the index their registration order gives them.
            if (routine == g_PlaceholderBuiltin) break;
            if (e.routine != g_PlaceholderBuiltin) break; // two real ones: the first stays found
            // Overwriting in place keeps the index the placeholder had, so an index already looked
            // up now reaches the real routine. The value and action kernels start out null and
            // have to be set after this.
            e.routine = routine;
            e.argc = argc;
            e.numeric = numeric;
            e.value = nullptr;
            e.action = nullptr;
            return;
        }
    }
    // Grows by 500 entries at a time: the first add allocates 500, the 501st makes it 1000.
    // Reallocation may move the table, so a pointer to an entry must not be kept across an add.
    if (g_BuiltinFunctionCount >= g_BuiltinFunctionCapacity) {
        int32_t cap = g_BuiltinFunctionCapacity + 500;
        g_BuiltinFunctions = static_cast<BuiltinFunctionEntry*>(
            MemRealloc(g_BuiltinFunctions, sizeof(BuiltinFunctionEntry) * (uint64_t)cap, __FILE__, __LINE__));
        g_BuiltinFunctionCapacity = cap;
    }
    g_BuiltinFunctions[g_BuiltinFunctionCount++] = {name, routine, argc, numeric, nullptr, nullptr};
}

// Matches by routine, not by name, so aliases registered with the same routine all get the kernel.
// Entries with argc -1 are passed over because a kernel is given no count.
void SetBuiltinValueKernel(TRoutine routine, ValueKernel kernel) {
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
        if (e.routine == routine && e.argc >= 0) e.value = kernel;
    }
    BuiltinCallsChanged();
}

void SetBuiltinActionKernel(TRoutine routine, ActionKernel kernel) {
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
        if (e.routine == routine && e.argc >= 0) e.action = kernel;
    }
    BuiltinCallsChanged();
}

// With argc 2 and declared 5, five slots are used: 0 and 1 are left for the caller to fill, 2 to 4
// become undefined. More than 16 slots go to the heap.
BuiltinArgs::BuiltinArgs(int argc, int declared) {
    if (argc < 0) argc = 0;
    m_slots = declared > argc ? declared : argc;
    m_values =
        m_slots <= kLocal
            ? m_local
            : static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)m_slots, __FILE__, __LINE__, false));
    for (int i = argc; i < m_slots; ++i) {
        m_values[i].v64 = 0;
        m_values[i].flags = 0;
        m_values[i].kind = KIND_UNDEFINED;
    }
    if (m_values == m_local)
        ASAN_POISON_MEMORY_REGION(m_local + m_slots, sizeof(RValue) * (kLocal - m_slots));
}

BuiltinArgs::~BuiltinArgs() {
    // The poison must be lifted before the object's stack memory is reused, or later valid
    // accesses there would be reported.
    if (m_values == m_local)
        ASAN_UNPOISON_MEMORY_REGION(m_local + m_slots, sizeof(RValue) * (kLocal - m_slots));
    else
        MemFree(m_values);
}

void CallPaddedBuiltin(TRoutine routine, int32_t declared, RValue& result, CInstance* self, CInstance* other,
                       int argc, RValue* args) {
    if (argc < 0) argc = 0;
    BuiltinArgs padded(argc, declared);
    if (argc > 0) memcpy(static_cast<void*>(padded.data()), args, sizeof(RValue) * (size_t)argc);
    // The routine gets the real argc, not the padded count, so it can still tell an omitted
    // argument from one it was given.
    routine(result, self, other, argc, padded.data());
}

// Changes only the first entry of that name and keeps its index and argc. The kernels are dropped
// because callers may run them in place of the routine and would still get the old behaviour.
void ReplaceBuiltinFunction(const char* name, TRoutine routine) {
    if (!name) return;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        if (g_BuiltinFunctions[i].name && strcmp(g_BuiltinFunctions[i].name, name) == 0) {
            g_BuiltinFunctions[i].routine = routine;
            g_BuiltinFunctions[i].numeric = nullptr;
            g_BuiltinFunctions[i].value = nullptr;
            g_BuiltinFunctions[i].action = nullptr;
            BuiltinCallsChanged();
            return;
        }
    }
}

// Scripts win over extension functions, and those over builtins. Script 7 gives 100007, while a
// builtin gives its plain table position. On failure the index is -1.
bool FindFunctionIndex(const char* name, int32_t* outIndex) {
    *outIndex = -1;
    if (!name || !*name) return false;
    if (g_FindScriptByName) {
        int32_t s = g_FindScriptByName(name);
        if (s >= 0) {
            *outIndex = FUNCTION_INDEX_SCRIPT_BASE + s;
            return true;
        }
    }
    if (g_FindExtensionFunctionByName) {
        int32_t e = g_FindExtensionFunctionByName(name);
        if (e >= 0) {
            *outIndex = FUNCTION_INDEX_EXTENSION_BASE + e;
            return true;
        }
    }
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        if (g_BuiltinFunctions[i].name && strcmp(g_BuiltinFunctions[i].name, name) == 0) {
            *outIndex = i;
            return true;
        }
    }
    return false;
}

// An index outside the table leaves the outputs untouched, so callers should preset them.
void GetBuiltinFunction(int32_t index, const char** outName, TRoutine* outRoutine, int32_t* outArgc) {
    if (index < 0 || index >= g_BuiltinFunctionCount) return;
    const BuiltinFunctionEntry& e = g_BuiltinFunctions[index];
    if (outName) *outName = e.name;
    if (outRoutine) *outRoutine = e.routine;
    if (outArgc) *outArgc = e.argc;
}

void FreeBuiltinFunctions() {
    MemFree(g_BuiltinFunctions);
    g_BuiltinFunctions = nullptr;
    g_BuiltinFunctionCount = 0;
    g_BuiltinFunctionCapacity = 0;
    BuiltinCallsChanged();
}

const char* BuiltinNameOrUnknown(const BuiltinFunctionEntry* entry) {
    return (entry && entry->name) ? entry->name : "Unknown Function";
}

// ---------------------------------------------------------------------------------------------
// Release mode

namespace {
// The builtins that have unchecked fast variants.
const char* const kFastVariantNames[] = {
    "ds_grid_set",       "ds_grid_get",   "vertex_position", "vertex_position_3d", "vertex_colour",
    "vertex_color",      "vertex_argb",   "vertex_texcoord", "vertex_normal",      "vertex_float1",
    "vertex_float2",     "vertex_float3", "vertex_float4",   "vertex_ubyte4",      "vertex_submit",
    "vertex_submit_ext", "vertex_freeze",
};
constexpr int kFastVariantCount = (int)(sizeof kFastVariantNames / sizeof kFastVariantNames[0]);

struct FastVariant {
    TRoutine checked;
    TRoutine fast;
};
// Parallel to kFastVariantNames: slot i holds the pair for name i, and stays null until
// registered.
FastVariant g_FastVariants[kFastVariantCount];

int FastVariantSlot(const char* name) {
    for (int i = 0; i < kFastVariantCount; ++i)
        if (strcmp(kFastVariantNames[i], name) == 0) return i;
    return -1;
}
} // namespace

void RegisterFastBuiltinVariant(const char* name, TRoutine fast) {
    int slot = name ? FastVariantSlot(name) : -1;
    if (slot < 0) return;
    int32_t index = -1;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        if (g_BuiltinFunctions[i].name && strcmp(g_BuiltinFunctions[i].name, name) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    // The routine installed at this moment is remembered as the checked one, so registration must
    // come before any switch to fast variants.
    g_FastVariants[slot] = {g_BuiltinFunctions[index].routine, fast};
}

void SetCheckedAccessors(bool checked) {
    for (int i = 0; i < kFastVariantCount; ++i) {
        const FastVariant& v = g_FastVariants[i];
        if (!v.checked || !v.fast) continue;
        ReplaceBuiltinFunction(kFastVariantNames[i], checked ? v.checked : v.fast);
    }
}

void F_KwlReleaseMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double flag = 0.0;
    if (argc >= 1) {
        switch (args[0].Kind()) {
        case KIND_NUMBER:
        case KIND_BOOL:
            flag = args[0].val;
            break;
        case KIND_INT32:
            flag = args[0].v32;
            break;
        case KIND_INT64:
            flag = (double)args[0].v64;
            break;
        default:
            break;
        }
    }
    // A flag of 1 selects the fast variants and 0 the checked ones. A missing argument or one of
    // another kind leaves the flag at 0, so checked routines are used.
    SetCheckedAccessors(flag < 0.5);
}

void RegisterReleaseModeBuiltins() {
    AddBuiltinFunction("kwl_release_mode", F_KwlReleaseMode, 1, true);
}

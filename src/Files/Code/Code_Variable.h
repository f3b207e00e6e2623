// The variable-name registry: every variable name is turned once into a variable id, and values are
// stored and found by id. Built-in variables keep their table index (below 10000); script variables
// (instance, struct and global members) are numbered from 100000.
#pragma once
#include <atomic>
#include <cstdint>

// String-keyed Robin Hood hash map. Keys are not copied by the map; the owner decides.
struct NameMapSlot {
    int32_t value;
    const char* key;
    int32_t hash; // 0: empty
};

struct NameMap {
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    NameMapSlot* slots = nullptr;
    void (*onDelete)(const char* key, int32_t value) = nullptr;

    void Init(int32_t initialCapacity = 8);
    void Free();
    // Inserts or replaces (an equal key takes the new value).
    void Insert(const char* key, int32_t value);
    // The value of a key, or -1 when absent.
    int32_t Find(const char* key) const;
    // Removes a key (the delete hook sees its entry); the entries after it in its run move back
    // one slot. False when absent.
    bool Remove(const char* key);
};

// The map's hash of a text: 31 bits, never 0.
int32_t NameMapHash(const char* text);

constexpr int32_t VARIABLE_SCRIPT_BASE = 100000;
constexpr int32_t VARIABLE_BUILTIN_LIMIT = 10000;

// Registry mode: set when the data file's bytecode version is 15 or later.
extern bool g_VariableRegistryMode;

void Variable_InitRegistry(int32_t globalCount, int32_t scriptVariableCount);
int32_t Variable_Resolve(const char* name);
int32_t Variable_FindOrAdd(const char* name);
// The same for a name given as a value's text at run time (a struct literal's member names): the id found
// for the text where it lies last is kept, so the same constant text looked up again is checked against
// the id's name instead of being looked up anew.
int32_t Variable_FindOrAddByText(const char* name);
int32_t Variable_FindOrAddLegacy(const char* name);
void Variable_AddName(const char* name, int32_t id);
int32_t Variable_FindId(const char* name);
// Counts the changes that may give a name another id (a new registry, a name given an id): an id found
// for a name stays that name's id while the count stays (a name appended changes no other's).
extern std::atomic<uint32_t> g_NamesVersion;
// The id of a name the runtime looks up on every call of some path (a method's "length"): found by its
// text once (Variable_FindId), then kept while the registry's count stays; a name not found yet is
// looked up again the next time.
struct KeptNameId {
    const char* text;
    uint32_t version = 0; // no count is 0
    int32_t id = -1;
    int32_t Get() {
        const uint32_t now = g_NamesVersion.load(std::memory_order_relaxed);
        if (__builtin_expect(version != now || id < 0, 0)) {
            id = Variable_FindId(text);
            version = now;
        }
        return id;
    }
};
int32_t Variable_LookupId(const char* name);
int32_t Variable_FindForKind(const char* name, int32_t kind);
const char* Variable_GetName(int32_t id);
// The id that a saved game's global slot stands for: the slot itself for the compiled code's globals;
// a bytecode game's globals (the first entries of its variable list) take script-variable ids.
int32_t Variable_GlobalSlotId(int32_t slot);
// Gives a bytecode game's next global slot a script-variable id of its own for the name (a name has one
// id on every object, and no global then shares its id with a built-in variable): the id.
int32_t Variable_AddGlobalSlot(const char* name);
// Gives the next global slot to a variable that has its id already (a global named like a built-in
// variable keeps the built-in's id): false when the id holds a slot already.
bool Variable_AddGlobalSlotFor(int32_t id);
// Appends a global variable's name to the global-name array (compiled-code link).
void Variable_AddGlobalName(const char* name);
// Stores a name at a fixed position of the name array and the legacy list (compiled-code link).
void Variable_SetNameAt(int32_t id, const char* name);
// Counts for tests and the debugger.
int32_t Variable_NameCount();
int32_t Variable_NameCapacity();
int32_t Variable_GlobalNameCount();
// Frees everything (tests; the runner itself keeps the registry until exit).
void Variable_ResetRegistry();

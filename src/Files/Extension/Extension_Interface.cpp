// The runner interface table handed to a native library's initialise entry. Entries check what a
// library hands them: buffer sizes are honoured, values of the wrong kind are refused, and
// data-structure indices are checked before use.
#include "Files/Extension/Extension_Interface.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Base64.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Array.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/HttpTransport.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/FileOps.h"
#include "Platform/Mutex.h"
#include "Platform/Paths.h"
#include "Platform/Sandbox.h"
#include "Platform/Timing.h"

namespace {

// Connects a native library to the runner by filling a table of function pointers.
// Extension_FillInterface clears the table and then sets its slots, some straight to runner
// functions and others to small lambdas that screen arguments, convert types or take a lock first.
// The helpers above it serve several slots: StructOf guards the struct entries, CopyOut returns
// paths through the caller's memory, and KeepText backs the entries that return option and version
// text. Data-structure and buffer entries may run beside the game's own code, so several hold a
// lock from the index lookup to the end of the work.
volatile int32_t s_RunnerFlag = 0; // never set by this runner

// Formats into a fixed stack buffer, so it allocates nothing itself. The finished text is passed
// on through "%s", because a percent sign in it would otherwise be read as a new format directive.
// A null format prints an empty text.
void ConsolePrintDebug(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format ? format : "", ap); // longer texts are cut at 1023 bytes
    va_end(ap);
    DebugConsole->Output("%s", text);
}

// Formats twice so that no text is cut: the first pass only measures, the second writes. The first
// vsnprintf uses up its argument list, so the second needs the copy made by va_copy. For "hello" n
// is 5; six bytes are reserved for the text and its NUL, then the string is resized to 5 so the
// NUL is not part of it.
void ExtConsolePrintOutput(const char* format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, format ? format : "", ap);
    va_end(ap);
    if (n >= 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(text.data(), text.size(), format ? format : "", again);
        text.resize(static_cast<size_t>(n));
        OutputConsole->Output("%s", text.c_str());
    }
    // Stands outside the if because the copied list must be ended even when measuring failed and
    // nothing was printed.
    va_end(again);
}

// The common gate of the struct entries: a null pointer, a value of another kind and a struct
// value without an object all give null, and the callers then do nothing.
ZPObjectBase* StructOf(RValue* v) {
    return v && v->Kind() == KIND_STRUCT && v->pObj ? v->pObj : nullptr;
}

// Copies a text into a caller's buffer of `size` bytes; false (and an empty buffer) when it does
// not fit with its NUL.
bool CopyOut(char* out, int32_t size, const std::string& text) {
    // Without room for even one byte there is nowhere to put the NUL, so the buffer is left
    // untouched.
    if (!out || size <= 0) return false;
    // The NUL counts towards the size: a 10-character path needs 11 bytes, and a buffer of 10 is
    // refused instead of receiving a shortened path that could name another file.
    if (text.size() + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// A text that stays valid until the next such call on the same thread.
const char* KeepText(const RValue& v) {
    thread_local std::string kept;
    if (v.Kind() == KIND_STRING)
        kept = v.pString ? StringRecordText(v.pString) : "";
    else {
        // ArgString takes a non-const args array, so the value is passed as a one-element array
        // made from a local copy, read at position 0.
        RValue copy = v;
        const char* t = ArgString(&copy, 0);
        kept = t ? t : "";
    }
    return kept.c_str();
}

// Sets the payload and flags as well as the kind, so that no field is left uninitialised when the
// value is later freed or copied.
RValue UndefinedValue() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = KIND_UNDEFINED;
    return v;
}

// Looks the package up by name on each call and lets Extension_GetOptionValue write the result.
// Callers in this file pass a value that already is undefined, so it can be freed afterwards
// whatever the lookup did.
void OptionValue(RValue* out, const char* extension, const char* option) {
    if (!out) return;
    Extension_GetOptionValue(Extension_FindPackage(extension), option, out);
}

// The order matters: KeepText copies the characters into its own string before FreeValue releases
// the value they came from. VersionText follows the same steps and shares that string.
const char* OptionString(const char* extension, const char* option) {
    RValue v = UndefinedValue();
    OptionValue(&v, extension, option);
    const char* t = KeepText(v);
    FreeValue(&v);
    return t;
}

// The option's number by its own type: a number as it is, a boolean 1 or 0, a text read as a
// number; anything else 0.
double OptionReal(const char* extension, const char* option) {
    // Starting from undefined gives 0 when no value is stored, since neither branch below then
    // applies. For text, strtod reads the leading number: "12px" gives 12 and "abc" gives 0.
    RValue v = UndefinedValue();
    OptionValue(&v, extension, option);
    double d = 0;
    const uint32_t k = v.Kind();
    if (k == KIND_NUMBER || k == KIND_BOOL || k == KIND_INT32 || k == KIND_INT64)
        d = ValueToRealFast(&v);
    else if (k == KIND_STRING && v.pString)
        d = strtod(StringRecordText(v.pString), nullptr);
    FreeValue(&v);
    return d;
}

const char* VersionText(const char* extension) {
    RValue v = UndefinedValue();
    Extension_GetVersion(Extension_FindPackage(extension), &v);
    const char* t = KeepText(v);
    FreeValue(&v);
    return t;
}

} // namespace

// Expects a non-null table. The memset comes first so that a slot without an assignment below,
// such as reserved31, reads as null and not as leftover memory. The lambdas capture nothing, which
// is what lets them convert to plain C function pointers.
void Extension_FillInterface(ZPRunnerInterface* t) {
    memset(t, 0, sizeof *t);
    t->ConsolePrintDebug = ConsolePrintDebug;
    t->ExtConsolePrintOutput = ExtConsolePrintOutput;
    t->MessageBox_ShowUTF8 = MessageBox_ShowUTF8;
    t->RaiseScriptError = RaiseScriptError;
    // The table uses a signed size; without the test, -1 would turn into the largest size_t value
    // in the cast.
    t->AllocMemory = [](int32_t size) -> void* {
        return size < 0 ? nullptr : AllocMemory(static_cast<size_t>(size));
    };
    // A negative size returns null before the block is touched, so the old block is still valid
    // and still the library's to release.
    t->ReallocMemory = [](void* block, int32_t size) -> void* {
        return size < 0 ? nullptr : ReallocMemory(block, static_cast<size_t>(size));
    };
    t->FreeMemory = [](void* block) {
        if (block) FreeMemory(block);
    };
    // The copy comes from the runner's allocator, NUL included, and belongs to the library, which
    // gives it back through the FreeMemory slot.
    t->DuplicateString = [](const char* text) -> char* {
        if (!text) return nullptr;
        const size_t n = strlen(text) + 1;
        char* copy = static_cast<char*>(AllocMemory(n));
        if (copy) memcpy(copy, text, n);
        return copy;
    };
    t->ArgBool = ArgBool;
    t->ArgFloat = ArgFloat;
    t->ArgReal = ArgReal;
    t->ArgInt32 = ArgInt32;
    t->ArgUInt32 = ArgUInt32;
    t->ArgInt64 = ArgInt64;
    t->ArgPtr = ArgPtr;
    t->ArgPtrOrNumber = ArgPtrOrNumber;
    t->ArgString = ArgString;
    t->ValueToBool = [](RValue* v) { return v && ValueToBool(v); };
    t->ValueToRealFast = [](RValue* v) { return v ? ValueToRealFast(v) : 0.0; };
    t->ValueToPtr = [](RValue* v) { return v ? reinterpret_cast<void*>(ValueToPtr(v)) : nullptr; };
    t->ValueToInt64 = [](RValue* v) { return v ? ValueToInt64(v) : int64_t{0}; };
    t->ValueToInt32 = [](RValue* v) { return v ? ValueToInt32(v) : int32_t{0}; };
    t->ValueHash = [](RValue* v) { return v ? static_cast<int32_t>(ValueHashForExtension(v)) : 0; };
    // The kind is tested before the call because the payload of a value that is not an array must
    // not be used as an array pointer. A negative index is dropped here as well.
    t->SetArrayElement = [](RValue* array, RValue* value, void* self, int index) {
        if (array && value && array->Kind() == KIND_ARRAY && index >= 0)
            SetArrayElement(array, value, static_cast<CInstance*>(self), index);
    };
    t->GetArrayElement = [](RValue* result, RValue* array, void* self, int index, bool write, bool set) {
        if (!result || !array || array->Kind() != KIND_ARRAY || index < 0) return false;
        return GetArrayElement(result, array, static_cast<CInstance*>(self), index, write, set);
    };
    // Assigning a value to itself must stop early: FreeValue would release the contents that
    // CopyValue is about to read.
    t->AssignValueCopy = [](RValue* dest, RValue* src) {
        if (!dest || !src || dest == src) return;
        FreeValue(dest);
        CopyValue(dest, src);
    };
    t->ValueKindOf = [](RValue* v) { return v ? static_cast<int32_t>(v->Kind()) : -1; };
    t->ExtFreeToUndefined = [](RValue* v) {
        if (v) {
            FreeValue(v);
            *v = UndefinedValue();
        }
        return 0;
    };
    t->SetStringValue = [](RValue* v, const char* text) {
        if (v) SetStringValue(v, text ? text : "");
    };
    // A count of 0 may come with a null pointer and makes an empty array. The old value is freed
    // before NewResultArray overwrites it, and the array is sized once so that the loop only fills
    // existing items.
    t->ExtMakeArrayFromReals = [](RValue* v, int n, const double* reals) {
        if (!v || n < 0 || (n > 0 && !reals)) return;
        FreeValue(v);
        RValueArray* a = NewResultArray(*v);
        RValueArray_Resize(a, n);
        for (int i = 0; i < n; ++i)
            AssignReal(a->Item(i), reals[i]);
    };
    t->Script_FindIndex = Script_FindIndex;
    // The library may pass null when it only wants to know whether the name exists; the dummy
    // gives the lookup a place to write.
    t->FindFunctionIndex = [](const char* name, int32_t* index) {
        int32_t dummy;
        return FindFunctionIndex(name, index ? index : &dummy);
    };
    // The casts join the header's callback types, which show the request as void*, to the runner's
    // own. They also silence the compiler, so a change to either signature has to be matched by
    // hand in the other.
    t->HttpGet = [](const char* url, ZPAsyncCompletion c, ZPAsyncCleanup k, void* user) {
        return HttpGet(url, reinterpret_cast<AsyncCompletionRoutine>(c),
                       reinterpret_cast<AsyncCleanupRoutine>(k), user);
    };
    t->HttpPost = [](const char* url, const char* form, ZPAsyncCompletion c, ZPAsyncCleanup k, void* user) {
        return HttpPost(url, form, reinterpret_cast<AsyncCompletionRoutine>(c),
                        reinterpret_cast<AsyncCleanupRoutine>(k), user);
    };
    t->ExtHttpRequest = [](const char* url, const char* method, const char* headers, const uint8_t* body,
                           ZPAsyncCompletion c, ZPAsyncCleanup k, void* user, int32_t length) {
        return HttpRequest(url, method, headers, body, reinterpret_cast<AsyncCompletionRoutine>(c),
                           reinterpret_cast<AsyncCleanupRoutine>(k), user, length < 0 ? 0 : length, false);
    };
    // Sprites made from a library's downloaded bytes are not offered here: the entries answer
    // "nothing made" so a library that tries them gets no event and no sprite.
    t->Sprite_AsyncAddCompletion = [](void*, void*, int32_t* map) {
        if (map) *map = -1;
        return int32_t{0};
    };
    t->Sprite_AsyncAddCleanup = [](void*) {};
    t->ExtSpriteCreateAsync = [](int32_t* sprite, int, int, int, int) -> void* {
        if (sprite) *sprite = -1;
        return nullptr;
    };
    t->GetTimeMicros = [] { return GetTimeMicros(); };
    t->SleepMicros = [](int64_t us, bool precise) { SleepMicros(us, precise); };
    // Created with new, so the handle must go back through ExtMutexDestroy, not FreeMemory.
    // Deleting null does nothing in C++, which is why only the lock and unlock entries test for
    // it.
    t->ExtMutexCreate = [](const char* name) -> void* { return new Mutex(name ? name : "ExtensionMutex"); };
    t->ExtMutexDestroy = [](void* m) { delete static_cast<Mutex*>(m); };
    t->ExtMutexLock = [](void* m) {
        if (m) static_cast<Mutex*>(m)->Lock();
    };
    t->ExtMutexUnlock = [](void* m) {
        if (m) static_cast<Mutex*>(m)->Unlock();
    };
    t->AsyncRequest_Post = AsyncRequest_Post;
    t->AsyncRequest_PostWithBuffer = AsyncRequest_PostWithBuffer;
    t->DS_CreateMapFromPairs = DS_CreateMapFromPairs;
    t->DS_MapAddReal = DS_MapAddReal; // each add checks the map index under "DsMutex"
    t->DS_MapAddString = DS_MapAddString;
    t->ExtMapAddInt64 = DS_MapAddInt64;
    // Hands out a copy made under the buffer mutex, so the library can read it after the lock is
    // gone. A failed lookup returns false and leaves both outputs alone. An empty buffer succeeds
    // with null and 0. There is no return between Lock and Unlock, so the mutex is released on
    // every path.
    t->ExtBufferGetContent = [](int32_t index, void** data, int32_t* size) {
        if (!data || !size) return false;
        if (g_pBufferMutex) g_pBufferMutex->Lock();
        IBuffer* b = Buffer_Get(index);
        bool ok = false;
        if (b) {
            const int32_t used = b->m_usedSize < 0 ? 0 : b->m_usedSize;
            void* block = used > 0 ? AllocMemory(static_cast<size_t>(used)) : nullptr;
            if (block) memcpy(block, b->m_data, static_cast<size_t>(used));
            *data = block;
            *size = block ? used : 0;
            ok = true;
        }
        if (g_pBufferMutex) g_pBufferMutex->Unlock();
        return ok;
    };
    // The lookup and the write share one hold of the mutex, so the buffer found is the one
    // written. A null source, a negative size or an unknown index gives -1; otherwise the result
    // of Buffer_CopyFromMemory is passed on.
    t->ExtBufferWriteContent = [](int32_t index, int32_t offset, const void* source, int32_t size, bool grow,
                                  bool wrap) {
        if (!source || size < 0) return int32_t{-1};
        if (g_pBufferMutex) g_pBufferMutex->Lock();
        IBuffer* b = Buffer_Get(index);
        const int32_t end = b ? Buffer_CopyFromMemory(b, static_cast<const uint8_t*>(source), size, 0, size,
                                                      offset, grow, wrap, false)
                              : -1;
        if (g_pBufferMutex) g_pBufferMutex->Unlock();
        return end;
    };
    t->Buffer_Create = Buffer_Create;
    // Points at a static variable, so a library's copy of the pointer remains good after the table
    // itself is gone.
    t->pRunnerFlag = &s_RunnerFlag;
    t->pNextAsyncId = AsyncRequests_NextIdAddress();
    t->DS_ListCreateIndex = DS_ExtListCreate;
    t->DS_MapAddListIndex = DS_ExtMapAddList;
    t->DS_ListAddMapIndex = DS_ExtListAddMap;
    t->DS_MapClearIndex = DS_ExtMapClear;
    t->DS_ListClearIndex = DS_ExtListClear;
    t->FileExistsInBundle = FileExistsInBundle;
    // A name that the sandbox does not resolve empties the output, as CopyOut does for a path that
    // is too long, so a caller ignoring the result finds no stale path.
    t->ExtBundleFileName = [](char* out, int32_t size, const char* name) {
        std::string path;
        if (!name || !Sandbox_ResolveBundle(name, &path)) {
            if (out && size > 0) out[0] = '\0';
            return false;
        }
        return CopyOut(out, size, path);
    };
    t->ExtSaveFileExists = FileExistsInSaveArea;
    t->ExtSaveFileName = [](char* out, int32_t size, const char* name) {
        std::string path;
        if (!name || !Sandbox_ResolveSave(name, &path)) {
            if (out && size > 0) out[0] = '\0';
            return false;
        }
        return CopyOut(out, size, path);
    };
    // Base64 writes 4 characters for each started group of 3 bytes, and the test asks for one
    // spare group of 4 that covers the NUL. With n = 5 there are (5 + 2) / 3 = 2 groups: size 12
    // passes since 12 / 4 - 1 = 2, while size 11 is refused since 11 / 4 - 1 = 1.
    t->ExtBase64Encode = [](const void* source, int32_t n, char* out, int32_t size) {
        if (!out || n < 0 || (n > 0 && !source) || size < 4) return false;
        if (size / 4 - 1 < (n + 2) / 3) return false;
        return base64_encode(source, static_cast<size_t>(n), out, static_cast<size_t>(size)) >= 0;
    };
    t->DS_ListAddInt64 = DS_ExtListAddInt64;
    // Adds the folder only when the read list does not cover it yet, so repeated calls do not pile
    // up entries. The last argument marks a directory; the file variants pass false.
    t->ExtAllowBundleFolder = [](const char* path) {
        if (path && !AllowedPath_InDirectory(ALLOWED_READ, path)) AllowedPath_Add(ALLOWED_READ, path, true);
    };
    t->ExtAllowBundleFile = [](const char* path) {
        if (path && !AllowedPath_IsAllowed(ALLOWED_READ, path)) AllowedPath_Add(ALLOWED_READ, path, false);
    };
    t->ExtAllowSaveFolder = [](const char* path) {
        if (path && !AllowedPath_InDirectory(ALLOWED_WRITE, path)) AllowedPath_Add(ALLOWED_WRITE, path, true);
    };
    t->ExtAllowSaveFile = [](const char* path) {
        if (path && !AllowedPath_IsAllowed(ALLOWED_WRITE, path)) AllowedPath_Add(ALLOWED_WRITE, path, false);
    };
    t->KindName = [](RValue* v) { return v ? KindName(v) : "undefined"; };
    t->ExtMapAddBool = [](int32_t map, const char* key, bool value) {
        DsLockGuard lock;
        DS_MapAddBoolChecked(map, key, value);
    };
    // The map is checked before the key value is built, so the early returns have nothing to free.
    // The lock is taken before that check and held through the add, so the map cannot be destroyed
    // in between by ExtMapDestroy, which takes the same lock.
    t->ExtMapAddValue = [](int32_t map, const char* key, RValue* value) {
        if (!key || !value) return;
        DsLockGuard lock;
        if (!DS_GetMap(map)) return;
        RValue k;
        NewStringValue(&k, key);
        DS_MapAddValue(map, &k, value);
        FreeValue(&k);
    };
    t->ExtMapDestroy = [](int32_t map) {
        DsLockGuard lock;
        DS_DestroyMap(map);
    };
    // Frees the old contents first, because NewStructValue is given the same value to fill.
    t->ExtStructCreate = [](RValue* v) {
        if (!v) return;
        FreeValue(v);
        NewStructValue(v);
    };
    t->ExtStructAddBool = [](RValue* v, const char* name, bool m) {
        if (ZPObjectBase* s = StructOf(v); s && name) AddStructMemberBool(s, name, m ? 1 : 0, 0);
    };
    t->ExtStructAddReal = [](RValue* v, const char* name, double m) {
        if (ZPObjectBase* s = StructOf(v); s && name) AddStructMemberReal(s, name, m, 0);
    };
    // Stored as a real; a double holds every 32-bit integer exactly, so nothing is lost. The
    // 64-bit entry needs its own call, since a double cannot hold 9007199254740993 (2^53 + 1).
    t->ExtStructAddInt = [](RValue* v, const char* name, int32_t m) {
        if (ZPObjectBase* s = StructOf(v); s && name) AddStructMemberReal(s, name, m, 0);
    };
    t->ExtStructAddValue = [](RValue* v, const char* name, RValue* m) {
        if (ZPObjectBase* s = StructOf(v); s && name && m) AddStructMemberValue(s, name, m, 0);
    };
    t->ExtStructAddString = [](RValue* v, const char* name, const char* m) {
        if (ZPObjectBase* s = StructOf(v); s && name) AddStructMemberString(s, name, m ? m : "", 0);
    };
    t->ExtBundleInDirectory = [](const char* path) {
        return path && AllowedPath_InDirectory(ALLOWED_READ, path);
    };
    t->ExtSavePathAllowed = [](const char* path) {
        return path && AllowedPath_IsAllowed(ALLOWED_WRITE, path);
    };
    t->ExtAllowBundlePath = [](const char* path, bool directory) {
        if (path) AllowedPath_Add(ALLOWED_READ, path, directory);
    };
    t->ExtDirectoryExists = [](const char* path) { return path && DirectoryExists(path); };
    t->ExtBufferFromIndex = [](int32_t index) -> void* { return Buffer_Get(index); };
    t->ExtBufferPosition = [](void* b) { return b ? static_cast<IBuffer*>(b)->m_position : -1; };
    t->ExtBufferData = [](void* b) -> void* { return b ? static_cast<IBuffer*>(b)->m_data : nullptr; };
    // The string is thread-local, so the returned pointer lasts until the next call on the same
    // thread. A missing final slash is added, "saves" becoming "saves/", so a file name can be
    // appended directly; an empty prefix remains empty.
    t->ExtSavePrefix = [] {
        thread_local std::string prefix;
        prefix = GetSavePrefix();
        if (!prefix.empty() && prefix.back() != '/') prefix += '/';
        return prefix.c_str();
    };
    t->ExtStructAddInt32 = [](RValue* v, const char* name, int32_t m) {
        if (ZPObjectBase* s = StructOf(v); s && name) AddStructMemberReal(s, name, m, 0);
    };
    t->ExtStructAddInt64 = [](RValue* v, const char* name, int64_t m) {
        if (ZPObjectBase* s = StructOf(v); s && name) AddStructMemberInt64(s, name, m, 0);
    };
    t->ExtStructGetMember = [](RValue* v, const char* name) -> RValue* {
        ZPObjectBase* s = StructOf(v);
        return s && name ? FindStructMemberRef(s, name) : nullptr;
    };
    // Walks the struct's hash table, where a hash of 0 marks an unused bucket. Members are counted
    // even when there is no room for their names: with 5 members and *count at 3, three names are
    // stored, *count stays 3 and 5 is returned. Names come in bucket order, not in the order they
    // were added.
    t->ExtStructGetKeys = [](RValue* v, const char** names, int32_t* count) {
        ZPObjectBase* s = StructOf(v);
        const int32_t room = count && names ? (*count < 0 ? 0 : *count) : 0;
        int32_t stored = 0, members = 0;
        const VariableMap* map = s ? s->m_varMap : nullptr;
        for (int32_t i = 0; map && i < map->capacity; ++i) {
            if (map->buckets[i].hash == 0) continue;
            ++members;
            if (stored < room) names[stored++] = Variable_GetName(map->buckets[i].key);
        }
        if (count) *count = stored;
        return members;
    };
    // Returns a pointer into the args array, not a copy. The message counts arguments from 1, so
    // index 0 is reported as argument 1.
    t->ExtArgStruct = [](RValue* args, int index) -> RValue* {
        if (!args || index < 0) return nullptr;
        if (args[index].Kind() == KIND_STRUCT) return &args[index];
        RaiseScriptError("%s argument %d incorrect type (%s) expecting a struct (object)", "extension",
                         index + 1, KindName(&args[index]));
        return nullptr;
    };
    t->ExtOptionValue = OptionValue;
    t->ExtOptionString = OptionString;
    t->ExtOptionReal = OptionReal;
    t->ExtHeaderFlag = [] { return (g_GameHeader.optionFlags & 0x10000u) != 0; };
    // -1 tells a value that is not an array apart from an empty array, whose length is 0.
    t->ExtArrayLength = [](RValue* v) {
        return v && v->Kind() == KIND_ARRAY && v->pArray ? v->pArray->length : int32_t{-1};
    };
    t->ExtVersionText = VersionText;
}

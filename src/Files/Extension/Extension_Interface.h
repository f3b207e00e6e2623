/* The table of runner entry points a native extension library receives in its initialise entry
   (ZPExtensionInitialise(const ZPRunnerInterface* table, uint64_t size)): 100 pointer-sized slots.
   The table lives only during that call; a library keeps a copy. Usable from C and C++.
   A value is the runner's 16-byte RValue; args an array of them; index a 0-based position. */
#ifndef KILN_EXTENSION_INTERFACE_H
#define KILN_EXTENSION_INTERFACE_H
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
/* Fixes the binary contract between the runner and separately built native libraries: a struct of
   function pointers, plus two data pointers, called by position. Values cross the boundary only as
   pointers to RValue, which is declared but not defined here, so a library reads and changes them
   through the entries. Data structures and buffers are mostly named by integer index, and web
   requests report back through the two callback types. Memory and mutexes obtained from an entry
   have to be returned through the matching entry. */
struct RValue;
typedef struct RValue RValue;
#else
/* In C a struct tag is not a type name by itself, so this typedef lets the declarations below say
   RValue without the struct keyword. */
typedef struct RValue RValue;
#endif

/* Has the same parameters and result as the Sprite_AsyncAddCompletion slot, so that entry can
   itself be given as a completion. The map parameter is an output: that entry stores -1 there to
   say that no map was made. */
typedef int32_t (*ZPAsyncCompletion)(void* request, void* user, int32_t* map);
/* Matches the Sprite_AsyncAddCleanup slot in the same way. It receives the request only, not the
   user pointer. */
typedef void (*ZPAsyncCleanup)(void* request);

/* The order is the contract: a library finds an entry by its offset, which is 8 times the number
   beside it, so KindName at 71 is at byte 568. Inserting, removing or swapping entries makes
   libraries that are already built call the wrong function, and a changed signature breaks them
   just as silently. */
typedef struct ZPRunnerInterface {
    void (*ConsolePrintDebug)(const char* format, ...);                           /* 0 */
    void (*ExtConsolePrintOutput)(const char* format, ...);                       /* 1 */
    int (*MessageBox_ShowUTF8)(const char* text);                                 /* 2 */
    void (*RaiseScriptError)(const char* format, ...);                            /* 3 */
    /* A negative size gives null. Blocks from this slot, ReallocMemory, DuplicateString and
       ExtBufferGetContent belong to the library and go back through FreeMemory, not through the
       library's own free. */
    void* (*AllocMemory)(int32_t size);                                           /* 4 */
    void* (*ReallocMemory)(void* block, int32_t size);                            /* 5 */
    /* Null is accepted and ignored. */
    void (*FreeMemory)(void* block);                                              /* 6 */
    char* (*DuplicateString)(const char* text);                                   /* 7 */
    bool (*ArgBool)(RValue* args, int index);                                     /* 8 */
    float (*ArgFloat)(RValue* args, int index);                                   /* 9 */
    double (*ArgReal)(RValue* args, int index);                                   /* 10 */
    int32_t (*ArgInt32)(RValue* args, int index);                                 /* 11 */
    uint32_t (*ArgUInt32)(RValue* args, int index);                               /* 12 */
    int64_t (*ArgInt64)(RValue* args, int index);                                 /* 13 */
    void* (*ArgPtr)(RValue* args, int index);                                     /* 14 */
    intptr_t (*ArgPtrOrNumber)(RValue* args, int index);                          /* 15 */
    const char* (*ArgString)(RValue* args, int index);                            /* 16 */
    /* The single-value conversions from here to ValueHash accept a null pointer and answer false,
       0 or null, so such an answer does not prove that a value was there. */
    bool (*ValueToBool)(RValue* value);                                           /* 17 */
    double (*ValueToRealFast)(RValue* value);                                     /* 18 */
    void* (*ValueToPtr)(RValue* value);                                           /* 19 */
    int64_t (*ValueToInt64)(RValue* value);                                       /* 20 */
    int32_t (*ValueToInt32)(RValue* value);                                       /* 21 */
    int32_t (*ValueHash)(RValue* value);                                          /* 22 */
    /* Returns nothing, and a call with a value that is not an array or with a negative index is
       ignored without a message. GetArrayElement reports the same cases by returning false. */
    void (*SetArrayElement)(RValue* array, RValue* value, void* self, int index); /* 23 */
    bool (*GetArrayElement)(RValue* result, RValue* array, void* self, int index, bool forWrite,
                            bool partOfSet);                                      /* 24 */
    /* The destination must already be a valid value, because its old contents are freed before the
       copy. */
    void (*AssignValueCopy)(RValue* destination, RValue* source);                 /* 25 */
    /* Gives -1 for a null pointer, which keeps that case apart from a real kind. */
    int32_t (*ValueKindOf)(RValue* value);                                        /* 26 */
    int (*ExtFreeToUndefined)(RValue* value);                                     /* 27 */
    void (*SetStringValue)(RValue* value, const char* text);                      /* 28 */
    void (*ExtMakeArrayFromReals)(RValue* value, int count, const double* reals); /* 29 */
    int32_t (*Script_FindIndex)(const char* name);                                /* 30 */
    /* Left null by the runner and not callable. It has to stay, since without it the entries from
       32 on would each move down by one. */
    void* reserved31;                                                             /* 31 */
    bool (*FindFunctionIndex)(const char* name, int32_t* index);                  /* 32 */
    int32_t (*HttpGet)(const char* url, ZPAsyncCompletion completion, ZPAsyncCleanup cleanup,
                       void* user); /* 33 */
    int32_t (*HttpPost)(const char* url, const char* form, ZPAsyncCompletion completion,
                        ZPAsyncCleanup cleanup, void* user); /* 34 */
    /* The length is passed separately, so the body may contain zero bytes; a negative length is
       sent as 0. */
    int32_t (*ExtHttpRequest)(const char* url, const char* method, const char* headers, const uint8_t* body,
                              ZPAsyncCompletion completion, ZPAsyncCleanup cleanup, void* user,
                              int32_t bodyLength);                                                   /* 35 */
    int32_t (*Sprite_AsyncAddCompletion)(void* request, void* record, int32_t* map);                 /* 36 */
    void (*Sprite_AsyncAddCleanup)(void* request);                                                   /* 37 */
    void* (*ExtSpriteCreateAsync)(int32_t* sprite, int xorigin, int yorigin, int images, int flags); /* 38 */
    int64_t (*GetTimeMicros)(void);                                                                  /* 39 */
    void (*SleepMicros)(int64_t micros, bool precise);                                               /* 40 */
    /* The handle is a C++ object seen as void*. Only ExtMutexDestroy may release it, and not while
       a thread still holds or waits for it. A null name gets a default one. */
    void* (*ExtMutexCreate)(const char* name);                                                       /* 41 */
    void (*ExtMutexDestroy)(void* mutex);                                                            /* 42 */
    void (*ExtMutexLock)(void* mutex);                                                               /* 43 */
    void (*ExtMutexUnlock)(void* mutex);                                                             /* 44 */
    void (*AsyncRequest_Post)(int32_t map, int32_t eventKind);                                       /* 45 */
    void (*AsyncRequest_PostWithBuffer)(int32_t map, int32_t buffer, int32_t eventKind);             /* 46 */
    int32_t (*DS_CreateMapFromPairs)(int count, ...);                                                /* 47 */
    bool (*DS_MapAddReal)(int32_t map, const char* key, double value);                               /* 48 */
    bool (*DS_MapAddString)(int32_t map, const char* key, const char* value);                        /* 49 */
    bool (*ExtMapAddInt64)(int32_t map, const char* key, int64_t value);                             /* 50 */
    /* Both output pointers are required. Judge success by the result and not by the data pointer,
       because an empty buffer returns true with null data. */
    bool (*ExtBufferGetContent)(int32_t buffer, void** data, int32_t* size);                         /* 51 */
    int32_t (*ExtBufferWriteContent)(int32_t buffer, int32_t offset, const void* source, int32_t size,
                                     bool grow, bool wrap);                               /* 52 */
    int32_t (*Buffer_Create)(int32_t size, int32_t type, int32_t alignment);              /* 53 */
    /* This and the next slot are addresses of variables, not functions. They are volatile because
       the value may change between reads, so read through the pointer each time. */
    volatile int32_t* pRunnerFlag;                                                        /* 54 */
    volatile int32_t* pNextAsyncId;                                                       /* 55 */
    int32_t (*DS_ListCreateIndex)(void);                                                  /* 56 */
    void (*DS_MapAddListIndex)(int32_t map, const char* key, int32_t list);               /* 57 */
    void (*DS_ListAddMapIndex)(int32_t list, int32_t map);                                /* 58 */
    void (*DS_MapClearIndex)(int32_t map);                                                /* 59 */
    void (*DS_ListClearIndex)(int32_t list);                                              /* 60 */
    bool (*FileExistsInBundle)(const char* name);                                         /* 61 */
    /* False means either that the name was refused or that the path did not fit; the output is an
       empty text in both cases if it has room for one byte. Size includes the NUL. */
    bool (*ExtBundleFileName)(char* out, int32_t size, const char* name);                 /* 62 */
    bool (*ExtSaveFileExists)(const char* name);                                          /* 63 */
    bool (*ExtSaveFileName)(char* out, int32_t size, const char* name);                   /* 64 */
    /* The output needs 4 bytes for every started group of 3 input bytes plus 4 more: 4 for no
       input, 8 for 1 to 3 bytes, 12 for 4 to 6. A smaller buffer is refused with nothing written. */
    bool (*ExtBase64Encode)(const void* source, int32_t length, char* out, int32_t size); /* 65 */
    void (*DS_ListAddInt64)(int32_t list, int64_t value);                                 /* 66 */
    void (*ExtAllowBundleFolder)(const char* path);                                       /* 67 */
    void (*ExtAllowBundleFile)(const char* path);                                         /* 68 */
    void (*ExtAllowSaveFolder)(const char* path);                                         /* 69 */
    void (*ExtAllowSaveFile)(const char* path);                                           /* 70 */
    const char* (*KindName)(RValue* value);                                               /* 71 */
    void (*ExtMapAddBool)(int32_t map, const char* key, bool value);                      /* 72 */
    void (*ExtMapAddValue)(int32_t map, const char* key, RValue* value);                  /* 73 */
    void (*ExtMapDestroy)(int32_t map);                                                   /* 74 */
    void (*ExtStructCreate)(RValue* value);                                               /* 75 */
    void (*ExtStructAddBool)(RValue* value, const char* name, bool member);               /* 76 */
    void (*ExtStructAddReal)(RValue* value, const char* name, double member);             /* 77 */
    void (*ExtStructAddInt)(RValue* value, const char* name, int32_t member);             /* 78 */
    void (*ExtStructAddValue)(RValue* value, const char* name, RValue* member);           /* 79 */
    void (*ExtStructAddString)(RValue* value, const char* name, const char* member);      /* 80 */
    bool (*ExtBundleInDirectory)(const char* path);                                       /* 81 */
    bool (*ExtSavePathAllowed)(const char* path);                                         /* 82 */
    /* Unlike the four entries at 67 to 70, this one adds the path without first asking whether it
       is already covered. */
    void (*ExtAllowBundlePath)(const char* path, bool directory);                         /* 83 */
    bool (*ExtDirectoryExists)(const char* path);                                         /* 84 */
    void* (*ExtBufferFromIndex)(int32_t buffer);                                          /* 85 */
    int32_t (*ExtBufferPosition)(void* buffer);                                           /* 86 */
    void* (*ExtBufferData)(void* buffer);                                                 /* 87 */
    const char* (*ExtSavePrefix)(void);                                                   /* 88 */
    /* Behaves exactly as ExtStructAddInt at 78; both positions stay filled because a library may
       use either. */
    void (*ExtStructAddInt32)(RValue* value, const char* name, int32_t member);           /* 89 */
    void (*ExtStructAddInt64)(RValue* value, const char* name, int64_t member);           /* 90 */
    /* Gives null for a value that is not a struct or for a null name. The entry makes no copy, so
       the result should not be freed as if the library owned it. */
    RValue* (*ExtStructGetMember)(RValue* value, const char* name);                       /* 91 */
    /* On entry *count is the room in names, on return the number stored, while the result is the
       struct's total. Calling with null names first gives the total, so a large enough array can
       be prepared for a second call. */
    int32_t (*ExtStructGetKeys)(RValue* value, const char** names, int32_t* count);       /* 92 */
    RValue* (*ExtArgStruct)(RValue* args, int index);                                     /* 93 */
    void (*ExtOptionValue)(RValue* out, const char* extension, const char* option);       /* 94 */
    /* The text is kept in one string per thread, shared with ExtVersionText: calling either entry
       replaces what the other returned. Copy the text before the next call. */
    const char* (*ExtOptionString)(const char* extension, const char* option);            /* 95 */
    double (*ExtOptionReal)(const char* extension, const char* option);                   /* 96 */
    bool (*ExtHeaderFlag)(void);                                                          /* 97 */
    int32_t (*ExtArrayLength)(RValue* value);                                             /* 98 */
    const char* (*ExtVersionText)(const char* extension);                                 /* 99 */
} ZPRunnerInterface;

#ifdef __cplusplus
/* 100 slots of 8 bytes make 800, so the check stops a build with 4-byte pointers as well as one
   where a slot was added or dropped. It cannot notice two slots being swapped. */
static_assert(sizeof(ZPRunnerInterface) == 800, "the table is 100 pointer-sized slots");
#else
/* The C11 spelling of the same check, so that a library written in C also verifies the size when
   it is built. */
_Static_assert(sizeof(ZPRunnerInterface) == 800, "the table is 100 pointer-sized slots");
#endif

#endif

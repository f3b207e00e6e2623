/*
 * Builds the table of extension packages from the data image and answers script queries about it.
 * Extension_LoadChunk empties the table, then ReadPackage, ReadFile and ReadFunction follow
 * offsets through one shared reader, whose first failed read stops the rest. The lookups turn a
 * name into a table index or a function id, and the option getters decode values only when asked.
 * RunHooks walks the same table, so loading has to come before Extension_Initialize and
 * Extension_Finalize. The F_ builtins check the argument count, find the package by name and pass
 * its index to the matching getter.
 */
#include "Files/Extension/Extension_Main.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Base64.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Value.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Function/Function_Array.h"
#include "Files/Script/Script_Main.h"

// The position in this vector is the package index that scripts' lookups resolve to. Slots may be
// null, so every walk has to test for that.
std::vector<CExtensionPackage*> g_ExtensionPackages;

CExtensionFunction::CExtensionFunction() {
    // Each element needs setting because the member array has no initialiser. The value 2 matches
    // what ArgType gives for positions outside the array.
    for (int32_t& t : argTypes)
        t = 2;
}

CExtensionFile::~CExtensionFile() {
    SetFunctionCount(0);
}

// Shrinks or grows while keeping the objects below n. Going from 5 to 3 deletes positions 3 and 4
// before resize drops their pointers; going from 3 to 5 keeps the first three and creates two.
// Passing 0 frees everything, which is how the destructor uses it.
void CExtensionFile::SetFunctionCount(size_t n) {
    for (size_t i = n; i < functions.size(); ++i)
        delete functions[i];
    // The size is taken before resize, so the loop below fills just the new null slots. After a
    // shrink, old is larger than n and the loop does nothing.
    const size_t old = functions.size();
    functions.resize(n);
    for (size_t i = old; i < n; ++i)
        functions[i] = new CExtensionFunction();
}

CExtensionPackage::CExtensionPackage() {
    // One generator serves every package and is seeded once, when the first package is made. The
    // remainder gives labels from temp0 to temp998, so two packages can share one; ReadPackage
    // replaces the label anyway.
    static std::minstd_rand random(std::random_device{}());
    label = "temp" + std::to_string(random() % 999);
}

CExtensionPackage::~CExtensionPackage() {
    SetFileCount(0);
    SetOptionCount(0);
}

// Works like SetFunctionCount. Deleting a file also deletes its functions through the file's
// destructor.
void CExtensionPackage::SetFileCount(size_t n) {
    for (size_t i = n; i < files.size(); ++i)
        delete files[i];
    const size_t old = files.size();
    files.resize(n);
    for (size_t i = old; i < n; ++i)
        files[i] = new CExtensionFile();
}

void CExtensionPackage::SetOptionCount(size_t n) {
    for (size_t i = n; i < options.size(); ++i)
        delete options[i];
    const size_t old = options.size();
    options.resize(n);
    for (size_t i = old; i < n; ++i)
        options[i] = new CExtensionOption();
}

// Null slots need no test here because deleting null does nothing. Pointers to packages, files or
// options taken earlier are dead after this call.
void Extension_Clear() {
    for (CExtensionPackage* p : g_ExtensionPackages)
        delete p;
    g_ExtensionPackages.clear();
}

// ---------------------------------------------------------------------------------------------
// The EXTN reader

namespace {

// Reads words and texts of the data image by absolute offset; every read is bounds-checked and a
// failed one leaves `ok` false.
struct ExtensionImageReader {
    // The image is borrowed, not copied, so it must outlive the reader. The texts returned are
    // copies and do not depend on it.
    const uint8_t* image;
    uint64_t size;
    bool ok = true;

    // A failed read gives 0, and ok stays false from then on, so callers can read several fields
    // in a row and test once. Testing at > size first keeps the subtraction from wrapping. With
    // size 10, offset 6 is the last that works.
    uint32_t U32(uint64_t at) {
        if (!ok || at > size || size - at < 4) {
            ok = false;
            return 0;
        }
        uint32_t v;
        // Copying the bytes allows offsets that are not aligned to 4. The word is taken in the
        // machine's own byte order.
        memcpy(&v, image + at, 4);
        return v;
    }
    // The NUL-terminated text at the offset; 0 reads as the empty text.
    std::string Text(uint32_t at) {
        // Offset 0 means that no text was given and is not an error. It is also what a failed U32
        // returns, so a nested Text(U32(...)) ends up empty.
        if (!ok || at == 0) return {};
        if (at >= size) {
            ok = false;
            return {};
        }
        // The search stops at the end of the image, so a text without a terminator fails instead
        // of running past it.
        const void* end = memchr(image + at, 0, size - at);
        if (!end) {
            ok = false;
            return {};
        }
        return std::string(reinterpret_cast<const char*>(image + at),
                           static_cast<const uint8_t*>(end) - (image + at));
    }
    // A count of words that follow at `at`: false when they cannot all lie in the image.
    bool Fits(uint64_t at, uint64_t count) {
        // Dividing the bytes left avoids the overflow that multiplying a large count by 4 could
        // cause. With size 100 and at 20, 80 bytes remain, so a count of 20 passes and 21 fails.
        // Callers test this before they allocate anything from a count.
        if (!ok || at > size || (size - at) / 4 < count) ok = false;
        return ok;
    }
};

// The record is six words, the last being the argument count, followed by one type word per
// argument. The ull suffixes make the offset sums 64-bit, so an offset near 4 GiB cannot wrap to a
// low address.
void ReadFunction(ExtensionImageReader& r, uint32_t at, CExtensionFunction* f) {
    f->scriptName = r.Text(r.U32(at));
    f->id = static_cast<int32_t>(r.U32(at + 4ull));
    f->callingConvention = static_cast<int32_t>(r.U32(at + 8ull));
    f->resultType = static_cast<int32_t>(r.U32(at + 12ull));
    f->externalName = r.Text(r.U32(at + 16ull));
    const uint32_t argc = r.U32(at + 20ull);
    // When the type words do not fit, argCount stays at -1, its blank value.
    if (!r.Fits(at + 24ull, argc)) return;
    // The full count is kept even when it exceeds the type array: with 20 arguments argCount is
    // 20, 16 types are stored and ArgType answers 2 for the rest. The cap keeps the signed value
    // from turning negative.
    f->argCount = static_cast<int32_t>(argc > 0x7FFFFFFFu ? 0x7FFFFFFFu : argc);
    for (uint32_t i = 0; i < argc && i < CExtensionFunction::kMaxArgs; ++i)
        f->argTypes[i] = static_cast<int32_t>(r.U32(at + 24ull + 4ull * i));
}

// Five words, the last being the function count, followed by that many offsets to function
// records.
void ReadFile(ExtensionImageReader& r, uint32_t at, CExtensionFile* file) {
    file->fileName = r.Text(r.U32(at));
    file->finalName = r.Text(r.U32(at + 4ull));
    file->initName = r.Text(r.U32(at + 8ull));
    file->kind = static_cast<int32_t>(r.U32(at + 12ull));
    const uint32_t n = r.U32(at + 16ull);
    if (!r.Fits(at + 20ull, n)) return;
    // All function objects exist before the first record is read, so a damaged record leaves blank
    // functions behind it, not null pointers.
    file->SetFunctionCount(n);
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        const uint32_t fat = r.U32(at + 20ull + 4ull * i);
        if (fat == 0) {
            r.ok = false; // every function record must be present
            return;
        }
        ReadFunction(r, fat, file->functions[i]);
    }
}

// Four text offsets are followed by the offsets of two lists, files and options. Each list is a
// count and then that many record offsets.
void ReadPackage(ExtensionImageReader& r, uint32_t at, CExtensionPackage* p) {
    p->label = r.Text(r.U32(at));
    p->name = r.Text(r.U32(at + 4ull));
    p->version = r.Text(r.U32(at + 8ull));
    p->fourth = r.Text(r.U32(at + 12ull));
    const uint32_t fileList = r.U32(at + 16ull);
    const uint32_t optionList = r.U32(at + 20ull);
    const uint32_t nf = r.U32(fileList);
    if (!r.Fits(fileList + 4ull, nf)) return;
    p->SetFileCount(nf);
    for (uint32_t i = 0; i < nf && r.ok; ++i) {
        const uint32_t fat = r.U32(fileList + 4ull + 4ull * i);
        // A zero offset leaves a blank file in its slot and reading goes on, unlike a missing
        // function record, which stops it.
        if (fat) ReadFile(r, fat, p->files[i]);
    }
    // If a file failed to read, this returns 0 and Fits is false, so the package keeps its files
    // but gets no options.
    const uint32_t no = r.U32(optionList);
    if (!r.Fits(optionList + 4ull, no)) return;
    p->SetOptionCount(no);
    for (uint32_t i = 0; i < no && r.ok; ++i) {
        const uint32_t oat = r.U32(optionList + 4ull + 4ull * i);
        if (!oat) continue;
        CExtensionOption* o = p->options[i];
        o->name = r.Text(r.U32(oat));
        o->value = r.Text(r.U32(oat + 4ull));
        o->type = static_cast<int32_t>(r.U32(oat + 8ull));
    }
}

} // namespace

// The old table is cleared before the arguments are checked, so a rejected call leaves it empty.
// Requiring length to be at least 4 also keeps the later length - 4u from wrapping.
bool Extension_LoadChunk(const uint8_t* image, uint64_t imageSize, const uint8_t* payload, uint32_t length) {
    Extension_Clear();
    if (!image || !payload || payload < image || length < 4) return false;
    ExtensionImageReader r{image, imageSize};
    const uint64_t base = static_cast<uint64_t>(payload - image);
    const uint32_t count = r.U32(base);
    // The offsets must lie within both the payload and the image. A payload of 12 bytes has room
    // for the count and at most 2 offsets.
    if (count > (length - 4u) / 4u || !r.Fits(base + 4, count)) return false;
    // Starting with null slots keeps each package at its chunk position when another is absent or
    // reading stops early. A package that was being read when damage was met stays in the table,
    // partly filled.
    g_ExtensionPackages.assign(count, nullptr);
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        const uint32_t at = r.U32(base + 4ull + 4ull * i);
        if (!at) continue;
        g_ExtensionPackages[i] = new CExtensionPackage();
        ReadPackage(r, at, g_ExtensionPackages[i]);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Lookups and options

int32_t Extension_FindPackage(const char* name) {
    // The first exact, case-sensitive match wins. The -1 for a missing name can go straight to the
    // getters, because PackageAt turns it into null.
    if (!name) return -1;
    for (size_t i = 0; i < g_ExtensionPackages.size(); ++i)
        if (g_ExtensionPackages[i] && g_ExtensionPackages[i]->name == name) return static_cast<int32_t>(i);
    return -1;
}

// Only the first match in each package counts. A non-negative id ends the search, while a negative
// one is remembered as later packages are tried. With id -1 in the first package and 500003 in the
// second the result is 500003; with no usable id, the last negative one is returned.
int32_t Extension_FindFunction(const char* name) {
    if (!name) return -1;
    int32_t found = -1;
    for (CExtensionPackage* p : g_ExtensionPackages) {
        if (!p) continue;
        const CExtensionFunction* hit = nullptr;
        for (const CExtensionFile* file : p->files) {
            for (const CExtensionFunction* f : file->functions)
                if (f->scriptName == name) {
                    hit = f;
                    break;
                }
            if (hit) break;
        }
        if (hit) {
            if (hit->id >= 0) return hit->id;
            found = hit->id;
        }
    }
    return found;
}

namespace {

// The sign is tested before the cast, as -1 would otherwise become a huge size_t. Null covers both
// an index out of range and an empty slot.
CExtensionPackage* PackageAt(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_ExtensionPackages.size()) return nullptr;
    return g_ExtensionPackages[static_cast<size_t>(index)];
}

void SetUndefinedValue(RValue* out) {
    // The old content is released before the fields are overwritten; in the other order FreeValue
    // would see a value that is already blank.
    FreeValue(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = KIND_UNDEFINED;
}

void DecodeOption(const CExtensionOption* o, RValue* out) {
    // Base64 turns 4 characters into 3 bytes, and 4 spare bytes are added: 8 characters give a
    // capacity of 10. The buffer is then cut to the length the decoder reports.
    const size_t capacity = (o->value.size() * 3) / 4 + 4;
    std::string text(capacity, '\0');
    const size_t n = base64_decode(o->value.c_str(), capacity, text.data(), true);
    text.resize(n);
    switch (o->type) {
    case 0:
        FreeValue(out);
        // Only the exact text True counts as true; true or 1 gives false.
        InitBoolValue(out, text == "True" ? 1 : 0);
        break;
    case 1:
        FreeValue(out);
        // The number is parsed in single precision and then widened, so 0.1 arrives as about
        // 0.100000001. Text that does not start with a number gives 0.
        InitReal(out, static_cast<double>(strtof(text.c_str(), nullptr)));
        break;
    case 2:
        SetStringValue(out, text.c_str());
        break;
    default:
        SetUndefinedValue(out);
        break;
    }
}

} // namespace

void Extension_GetVersion(int32_t index, RValue* out) {
    if (CExtensionPackage* p = PackageAt(index))
        SetStringValue(out, p->version.c_str());
    else
        SetUndefinedValue(out);
}

// A package without options gives 0, while an unknown package gives undefined, so scripts can tell
// the two apart.
void Extension_GetOptionCount(int32_t index, RValue* out) {
    if (CExtensionPackage* p = PackageAt(index)) {
        FreeValue(out);
        InitReal(out, static_cast<double>(p->options.size()));
    } else {
        SetUndefinedValue(out);
    }
}

// Names keep the order of the option table, and a name that occurs twice is listed twice.
void Extension_GetOptionNames(int32_t index, RValue* out) {
    CExtensionPackage* p = PackageAt(index);
    if (!p) {
        SetUndefinedValue(out);
        return;
    }
    FreeValue(out);
    RValueArray* a = NewResultArray(*out);
    RValueArray_Resize(a, static_cast<int32_t>(p->options.size()));
    for (size_t i = 0; i < p->options.size(); ++i)
        SetStringValue(a->Item(static_cast<int32_t>(i)), p->options[i]->name.c_str());
}

// The first option with the name wins. An unknown package, an unknown option and a null name all
// end in the same undefined result.
void Extension_GetOptionValue(int32_t index, const char* option, RValue* out) {
    CExtensionPackage* p = PackageAt(index);
    if (p && option)
        for (const CExtensionOption* o : p->options)
            if (o->name == option) {
                DecodeOption(o, out);
                return;
            }
    SetUndefinedValue(out);
}

void Extension_GetOptions(int32_t index, RValue* out) {
    CExtensionPackage* p = PackageAt(index);
    if (!p) {
        SetUndefinedValue(out);
        return;
    }
    FreeValue(out);
    NewStructValue(out);
    for (const CExtensionOption* o : p->options) {
        // v is set to a valid undefined value first because DecodeOption may call FreeValue on
        // what it is given.
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = KIND_UNDEFINED;
        DecodeOption(o, &v);
        AddStructMemberValue(out->pObj, o->name.c_str(), &v, 0);
        FreeValue(&v);
    }
}

// ---------------------------------------------------------------------------------------------
// Initialisation and finalisation hooks

namespace {

// Packages and files run in table order for both phases, and the first failure skips all later
// hooks. A hook name is tried as a script first, then as an extension function of the same
// package.
bool RunHooks(bool initialise) {
    for (CExtensionPackage* p : g_ExtensionPackages) {
        if (!p) continue;
        for (CExtensionFile* file : p->files) {
            const std::string& hook = initialise ? file->initName : file->finalName;
            if (hook.empty()) continue;
            // A plain struct stands in for self and other: the hook runs outside any instance.
            ZPObjectBase* temp = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
            CInstance* self = AsSelf(temp);
            // Only the prefixed script name is looked up here; the extension functions below are
            // compared with the plain hook name.
            const int32_t script = Script_FindByName(("kwl_Script_" + hook).c_str());
            if (script >= 0) {
                RValue result;
                InitUnsetValue(&result);
                const bool ok = Script_Perform(script, self, self, 0, &result, nullptr);
                FreeValue(&result);
                if (!ok) {
                    // The text of the last error record is passed on when there is one, and the
                    // fixed text covers the case without it.
                    RaiseScriptErrorText(g_LastErrorRecord ? StringRecordText(g_LastErrorRecord)
                                                           : "extension hook script failed");
                    return false;
                }
                continue;
            }
            // Every file of the package is searched, not just the one naming the hook. The !found
            // test keeps the first match, although the loops run to the end.
            const CExtensionFunction* found = nullptr;
            for (const CExtensionFile* f : p->files)
                for (const CExtensionFunction* fn : f->functions)
                    if (!found && fn->scriptName == hook) found = fn;
            if (!found) {
                char message[1024];
                snprintf(message, sizeof message,
                         initialise ? "Could not locate initialization function %s"
                                    : "Could not locate finalization function %s",
                         hook.c_str());
                RaiseScriptErrorText(message);
                return false;
            }
            RValue result;
            InitUnsetValue(&result);
            // The hook gets no arguments and its result is dropped, so its return value cannot
            // stop the start or the end of the run.
            Extension_CallFunction(self, self, found->id, 0, nullptr, &result);
            FreeValue(&result);
        }
    }
    return true;
}

} // namespace

bool Extension_Initialize() {
    return RunHooks(true);
}

bool Extension_Finalize() {
    return RunHooks(false);
}

// ---------------------------------------------------------------------------------------------
// Builtins

namespace {
// On a wrong count the error is raised here and the builtin returns at once, before it reads args
// or touches result.
bool CountIs(int argc, int want, const char* message) {
    if (argc == want) return true;
    RaiseScriptErrorText(message);
    return false;
}
} // namespace

void F_ExtensionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_exists() - requires one argument to be passed in")) return;
    FreeValue(&result);
    InitReal(&result, Extension_FindPackage(ArgString(args, 0)) >= 0 ? 1.0 : 0.0);
}

void F_ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_get_version() - requires one argument to be passed in")) return;
    Extension_GetVersion(Extension_FindPackage(ArgString(args, 0)), &result);
}

void F_ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_get_options() - requires one argument to be passed in")) return;
    Extension_GetOptions(Extension_FindPackage(ArgString(args, 0)), &result);
}

void F_ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_get_option_count() - requires one argument to be passed in")) return;
    Extension_GetOptionCount(Extension_FindPackage(ArgString(args, 0)), &result);
}

void F_ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_get_option_names() - requires one argument to be passed in")) return;
    Extension_GetOptionNames(Extension_FindPackage(ArgString(args, 0)), &result);
}

void F_ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 2, "extension_get_option_value() - requires two arguments to be passed in")) return;
    const char* name = ArgString(args, 0);
    // The package name is copied so that the lookup does not depend on the first pointer after
    // ArgString is called again for the option name.
    const std::string keep = name ? name : "";
    Extension_GetOptionValue(Extension_FindPackage(keep.c_str()), ArgString(args, 1), &result);
}

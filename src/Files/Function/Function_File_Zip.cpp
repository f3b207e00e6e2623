// The zip builtins: zip_create, zip_add_file and zip_save build archives; zip_unzip and
// zip_unzip_async unpack them into folders of the save area.
#include <string>
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Zip.h"
#include "Files/Support/Support_ZipSave.h"
#include "Platform/Sandbox.h"

namespace {
// The result starts as -1 and becomes the archive object at the end. A level outside 0 to 9 is
// reported and replaced by 0, so zip_create(12) prints the message and still gives an archive.
void F_ZipCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    int32_t level = 0;
    // zip_create is registered with a count of -1, so the argument is optional; without it the
    // level stays 0.
    if (argc > 0) {
        level = ArgInt32(args, 0);
        if (level < 0 || level > 9) {
            DebugConsole->Output(
                "zip_create() - compression level must be between 0 and 9 but specified value was "
                "%d - reverting to default\n",
                level);
            level = 0;
        }
    }
    InitObjectValue(&result, new ZPZipFile(level));
}

void F_ZipAddFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Every refusal below returns with this -1 in place; 0 replaces it once the entry is in the
    // archive's list.
    InitReal(&result, -1);
    if (argc < 3) {
        RaiseScriptError("zip_add_file() - wrong number of arguments passed to function");
        return;
    }
    ZPZipFile* zip = ZipFile_FromValue(&args[0]);
    if (!zip) {
        RaiseScriptError("zip_add_file() - first argument should be zip file object");
        return;
    }
    if (args[1].Kind() != KIND_STRING) {
        RaiseScriptError(
            "zip_add_file() - second argument should be path to destination location in zip file");
        return;
    }
    if (args[2].Kind() != KIND_STRING) {
        RaiseScriptError("zip_add_file() - third argument should be path to source file");
        return;
    }
    // Checked before m_entries is touched, so the list doesn't change under a save that is still
    // working through it.
    if (zip->m_saving.load()) {
        RaiseScriptError(
            "zip_add_file() - can't add new file as specified zip file is currently being saved");
        return;
    }
    // The entry is filled in completely before it is moved into the list: after std::move this
    // pointer is null and can't be used to set a field.
    auto entry = std::make_unique<ZPZipFile::Entry>();
    entry->destination = ArgString(args, 1);
    entry->source = ArgString(args, 2);
    // The fourth argument is optional; with three arguments the value is 0.
    entry->value = argc > 3 ? ArgInt32(args, 3) : 0;
    // A plain pointer back to the archive that holds the entry, so it owns nothing.
    entry->owner = zip;
    zip->m_entries.push_back(std::move(entry));
    InitReal(&result, 0);
}

void F_ZipSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    // Tested before the arguments are looked at, so inside a group even a wrong call gets this
    // error.
    if (Buffer_InAsyncGroup()) {
        RaiseScriptError(
            "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return;
    }
    if (argc != 2) {
        RaiseScriptError("zip_save() - wrong number of arguments passed to function");
        return;
    }
    ZPZipFile* zip = ZipFile_FromValue(&args[0]);
    if (!zip) {
        RaiseScriptError("zip_save() - first argument should be zip file object");
        return;
    }
    if (args[1].Kind() != KIND_STRING) {
        RaiseScriptError("zip_save() - second argument should be output path");
        return;
    }
    // One save at a time for each archive; zip_add_file tests the same flag.
    if (zip->m_saving.load()) {
        RaiseScriptError(
            "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
        return;
    }
    // From here the result is what ZipFile_Save returns, in place of the -1.
    InitReal(&result, ZipFile_Save(zip, ArgString(args, 1)));
}

// The archive (save area when there, else the bundle when there, else the save area) and the
// destination folder (save area), resolved; false when either is refused.
bool ResolveUnzipNames(RValue* args, std::string* archive, std::string* folder) {
    // Both arguments are read without a count, so callers pass padded arguments. A true result
    // doesn't mean that the archive exists: a name found in neither place still resolves as a save
    // area path. When the archive is refused, the folder isn't resolved at all.
    const char* a = ArgString(args, 0);
    const char* d = ArgString(args, 1);
    bool found = FileExistsInSaveArea(a) ? Sandbox_ResolveSave(a, archive)
                 : FileExistsInBundle(a) ? Sandbox_ResolveBundle(a, archive)
                                         : Sandbox_ResolveSave(a, archive);
    return found && Sandbox_ResolveSave(d, folder);
}

// Gives 0 when a name is refused, otherwise the value from Zip_UnzipToFolder.
void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PaddedArgs padded(argc, args, 2);
    InitReal(&result, 0);
    std::string archive, folder;
    if (ResolveUnzipNames(padded, &archive, &folder))
        InitReal(&result, Zip_UnzipToFolder(archive.c_str(), folder.c_str()));
}

// A refused name gives -1 here, where zip_unzip gives 0; scripts that test the result have to
// treat the two differently.
void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PaddedArgs padded(argc, args, 2);
    InitReal(&result, 0);
    std::string archive, folder;
    InitReal(&result, ResolveUnzipNames(padded, &archive, &folder)
                          ? Zip_UnzipAsync(archive.c_str(), folder.c_str())
                          : -1);
}
} // namespace

// The count of -1 leaves checking to the builtin: zip_create takes an optional level and
// zip_add_file an optional fourth value.
void RegisterZipFunctions() {
    AddBuiltinFunction("zip_create", F_ZipCreate, -1, true);
    AddBuiltinFunction("zip_add_file", F_ZipAddFile, -1, true);
    AddBuiltinFunction("zip_save", F_ZipSave, 2, true);
    AddBuiltinFunction("zip_unzip", F_ZipUnzip, 2, true);
    AddBuiltinFunction("zip_unzip_async", F_ZipUnzipAsync, 2, true);
}

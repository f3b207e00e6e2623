/*
 * Keeps one ini file open at a time and lets scripts and compiled game code read, change and close
 * it through the same pointer. An open replaces that ini, reads look values up in it, and writes
 * and deletions change the object held in memory until a close or the next open serialises it.
 * Uses other than opening and closing go through one check that raises a script error when nothing
 * is open, after which reads give their default and changes do nothing.
 */
#include "Files/Function/Function_File_Ini.h"
#include <cstdio>
#include <string>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File_Builtin.h"
#include "Files/Support/Support_Ini.h"
#include "Platform/MemoryManager.h"

namespace {
// Owns the open ini, null when there is none. Code that deletes it must clear or replace the
// pointer at once, since the entries below test only for null.
IniFile* g_CurrentIni = nullptr;

constexpr const char* kNoIniRead = "Trying to read from undefined INI file";
constexpr const char* kNoIniWrite = "Trying to write to undefined INI file";
constexpr const char* kNoIniChange = "Trying to change undefined INI file";

// The current ini, or null after the script error of the kind of use.
IniFile* CurrentOrError(const char* message) {
    if (!g_CurrentIni) RaiseScriptError("%s", message);
    return g_CurrentIni;
}

// Flushes (written only when dirty) and frees the current ini.
void CloseCurrent() {
    if (!g_CurrentIni) return;
    g_CurrentIni->Serialise(true);
    delete g_CurrentIni;
    g_CurrentIni = nullptr;
}

// A null or empty name returns before the close, so the current ini stays open with its unsaved
// changes. Otherwise the old ini is flushed before the new one is opened.
void OpenNamed(const char* name) {
    if (!name || !*name) return;
    CloseCurrent();
    g_CurrentIni = IniFile::Open(name);
}

// "%f" of the value, as ini_write_real stores numbers.
std::string RealText(double value) {
    // Six decimals are kept: 2.5 becomes "2.500000", 0.1234567 becomes "0.123457", and 0.0000001
    // becomes "0.000000", which reads back as zero.
    char text[256];
    snprintf(text, sizeof text, "%f", value);
    return text;
}

FILE_BUILTIN(F_IniOpen, 1) {
    OpenNamed(ArgString(args, 0));
}

// Unlike ini_open, an undefined or empty argument still closes the current ini and replaces it.
FILE_BUILTIN(F_IniOpenFromString, 1) {
    const char* text = args[0].Kind() == KIND_UNDEFINED ? nullptr : ArgString(args, 0);
    CloseCurrent();
    g_CurrentIni = IniFile::OpenFromText(text);
}

FILE_BUILTIN(F_IniClose, 0) {
    // Closing with nothing open is no script error; the result is just an empty string.
    if (!g_CurrentIni) {
        SetStringValue(&result, "");
        return;
    }
    // The text is held in a local string because it must outlive the ini deleted on the next line.
    std::string text = g_CurrentIni->Serialise(true);
    delete g_CurrentIni;
    g_CurrentIni = nullptr;
    SetStringValue(&result, text.c_str());
}

FILE_BUILTIN(F_IniReadString, 3) {
    const char* section = ArgString(args, 0);
    const char* key = ArgString(args, 1);
    const char* value = nullptr;
    if (IniFile* ini = CurrentOrError(kNoIniRead)) value = ini->Value(section, key);
    if (value) {
        SetStringValue(&result, value);
        return;
    }
    // The default is converted to text, so a numeric default also comes back as a string. The
    // converted copy is freed here once the result is set.
    char* fallback = ValueToTextAlloc(&args[2]);
    SetStringValue(&result, fallback ? fallback : "");
    MemFree(fallback);
}

FILE_BUILTIN(F_IniReadReal, 3) {
    const char* section = ArgString(args, 0);
    const char* key = ArgString(args, 1);
    double fallback = ArgReal(args, 2);
    const char* value = nullptr;
    if (IniFile* ini = CurrentOrError(kNoIniRead)) value = ini->Value(section, key);
    // The default stands in only for a missing value or ini; a value that is present goes through
    // the text conversion, whatever it holds.
    AssignReal(&result, value ? IniText_ToReal(value) : fallback);
}

FILE_BUILTIN(F_IniWriteString, 3) {
    const char* section = ArgString(args, 0);
    const char* key = ArgString(args, 1);
    const char* value = ArgString(args, 2);
    if (IniFile* ini = CurrentOrError(kNoIniWrite)) ini->WriteKey(section, key, value);
}

FILE_BUILTIN(F_IniWriteReal, 3) {
    const char* section = ArgString(args, 0);
    const char* key = ArgString(args, 1);
    std::string value = RealText(ArgReal(args, 2));
    if (IniFile* ini = CurrentOrError(kNoIniWrite)) ini->WriteKey(section, key, value.c_str());
}

FILE_BUILTIN(F_IniKeyExists, 2) {
    const char* section = ArgString(args, 0);
    const char* key = ArgString(args, 1);
    IniFile* ini = CurrentOrError(kNoIniRead);
    // With no ini open the script error is raised and the answer is 0, the same as for a missing
    // key.
    AssignReal(&result, ini && ini->FindKey(section, key) ? 1 : 0);
}

FILE_BUILTIN(F_IniSectionExists, 1) {
    const char* section = ArgString(args, 0);
    IniFile* ini = CurrentOrError(kNoIniRead);
    AssignReal(&result, ini && ini->FindSection(section) ? 1 : 0);
}

FILE_BUILTIN(F_IniKeyDelete, 2) {
    const char* section = ArgString(args, 0);
    const char* key = ArgString(args, 1);
    if (IniFile* ini = CurrentOrError(kNoIniChange)) ini->DeleteKey(section, key);
}

FILE_BUILTIN(F_IniSectionDelete, 1) {
    const char* section = ArgString(args, 0);
    if (IniFile* ini = CurrentOrError(kNoIniChange)) ini->DeleteSection(section);
}

// Each count must match the one given to FILE_BUILTIN above, which sets how far a short call's
// arguments are padded.
const FileBuiltinRow kIniBuiltins[] = {
    {"ini_open", F_IniOpen, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
};
} // namespace

void RegisterIniFunctions() {
    RegisterFileBuiltinRows(kIniBuiltins);
}

void IniOpen(const char* name) {
    OpenNamed(name);
}

double IniReadReal(const char* section, const char* key, double defaultValue) {
    IniFile* ini = CurrentOrError(kNoIniRead);
    const char* value = ini ? ini->Value(section, key) : nullptr;
    return value ? IniText_ToReal(value) : defaultValue;
}

void IniWriteReal(const char* section, const char* key, double value) {
    if (IniFile* ini = CurrentOrError(kNoIniWrite)) ini->WriteKey(section, key, RealText(value).c_str());
}

void Ini_FreeCurrent() {
    // Deleting null does nothing, so this may be called repeatedly or with no ini open.
    delete g_CurrentIni;
    g_CurrentIni = nullptr;
}

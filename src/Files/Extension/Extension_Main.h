// Extension packages: the EXTN chunk's packages, files, functions and options, the lookups by
// package and by function name (the function index space from 500000), the initialisation and
// finalisation hooks of each file, and the extension_* builtins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RValue;
class CExtensionPackage;

class CExtensionFunction {
  public:
    static constexpr int kMaxArgs = 16;
    virtual ~CExtensionFunction() = default;
    std::string scriptName;
    std::string externalName;
    int32_t callingConvention = 0;
    int32_t id = 0;
    int32_t argCount = -1; // -1 while blank
    int32_t argTypes[kMaxArgs];
    int32_t resultType = 2;
    CExtensionPackage* package = nullptr; // set when the package's functions are bound
    CExtensionFunction();
    // The type of argument i; 2 for a position above 15.
    int32_t ArgType(int i) const { return i >= 0 && i < kMaxArgs ? argTypes[i] : 2; }
};

class CExtensionFile {
  public:
    virtual ~CExtensionFile();
    std::string fileName;
    int32_t kind = 0;
    std::string initName;
    std::string finalName;
    std::vector<CExtensionFunction*> functions; // every position holds an object
    void SetFunctionCount(size_t n);
};

class CExtensionOption {
  public:
    virtual ~CExtensionOption() = default;
    std::string name;
    std::string value; // still base64
    int32_t type = 0;
};

class CExtensionPackage {
  public:
    CExtensionPackage(); // cleared at once: label "temp<n>"
    virtual ~CExtensionPackage();
    std::string name;
    std::string version;
    std::string label;
    std::string fourth; // kept, read by nothing
    std::vector<CExtensionFile*> files;
    std::vector<CExtensionOption*> options;
    void SetFileCount(size_t n);
    void SetOptionCount(size_t n);
};

// The package table in chunk order; empty slots are null.
extern std::vector<CExtensionPackage*> g_ExtensionPackages;

// Reads the EXTN payload (offsets count from the start of the data image, which is `image` of
// `imageSize` bytes). A damaged chunk reads as far as it is sound; every offset and count is checked
// against the image. Returns false (the caller ignores it).
bool Extension_LoadChunk(const uint8_t* image, uint64_t imageSize, const uint8_t* payload, uint32_t length);
// Deletes every package (tests, game change).
void Extension_Clear();

int32_t Extension_FindPackage(const char* name);
int32_t Extension_FindFunction(const char* name);
void Extension_GetVersion(int32_t index, RValue* out);
void Extension_GetOptionCount(int32_t index, RValue* out);
void Extension_GetOptionNames(int32_t index, RValue* out);
void Extension_GetOptionValue(int32_t index, const char* option, RValue* out);
void Extension_GetOptions(int32_t index, RValue* out);
bool Extension_Initialize();
bool Extension_Finalize();

// The misc family's rows use these routines.
class CInstance;
void F_ExtensionExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetVersion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetOptions(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetOptionCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetOptionNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetOptionValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

#include "Files/Support/DS_SecureSave.h"
#include "Platform/AtomicFile.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "Files/Code/Code_Base64.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Function/Zeph_MachineId.h"
#include "Files/Function/Zeph_SHA1.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"

DsSecureSaveSettings g_DsSecureSaveSettings = {0x5A, 0xC3};
DsSecureBufferHooks g_DsSecureBufferHooks = {nullptr, nullptr, nullptr, nullptr};

namespace {
const char* DefaultSaveFolder() {
    static thread_local std::string folder;
    folder = GetSavePrefix();
    return folder.empty() ? nullptr : folder.c_str();
}

} // namespace
const char* (*g_DsSaveFolder)() = DefaultSaveFolder;

bool DsSecureSave_ResolvePath(const char* name, char* out, size_t outSize) {
    if (!name || !*name || name[0] == '/' || !g_DsSaveFolder) return false;
    // No component may climb out of the save folder.
    for (const char* p = name; *p;) {
        const char* end = strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return false;
        p += len;
        if (*p == '/') ++p;
    }
    const char* folder = g_DsSaveFolder();
    if (!folder || !*folder) return false;
    size_t len = strlen(folder);
    int n = snprintf(out, outSize, "%s%s%s", folder, folder[len - 1] == '/' ? "" : "/", name);
    return n > 0 && (size_t)n < outSize;
}

char* DsSecureSave_DeriveKey() {
    char* id = nullptr;
    OS_GetMachineId(&id);
    if (!id || strcmp(id, "NOT SUPPORTED") == 0 || !*id) {
        MemFree(id);
        return nullptr;
    }
    const size_t n = strlen(id);
    // The insertion point comes from the identifier itself.
    const size_t p = (unsigned char)id[(n * 5 / 8) % n] % n;
    const uint8_t x = (p & 1) ? g_DsSecureSaveSettings.xorOdd : g_DsSecureSaveSettings.xorEven;
    char d[8];
    snprintf(d, sizeof d, "%03d", (unsigned char)id[p] ^ x);
    std::string t(id, p);
    t += d;
    t += id + p;
    MemFree(id);

    SHA1Context a, b;
    SHA1_Init(&a);
    SHA1_Update(&a, t.c_str(), (int)t.size() + 1);
    SHA1_Final(&a);
    SHA1_Init(&b);
    SHA1_Update(&b, d, (int)strlen(d) + 1);
    SHA1_Final(&b);
    char* tag = static_cast<char*>(MemAlloc(DS_SECURE_TAG_LENGTH + 1, __FILE__, __LINE__, true));
    for (int i = 0; i < 5; ++i)
        snprintf(tag + i * 16, 17, "%08x%08x", a.messageDigest[i], b.messageDigest[i]);
    return tag;
}

bool DsSecureSave_CheckTag(const char* text) {
    char* tag = DsSecureSave_DeriveKey();
    if (!tag || !text) {
        MemFree(tag);
        return false;
    }
    bool same = true;
    for (int block = 0; block < 10 && same; ++block)
        same = strncmp(text + block * 8, tag + block * 8, 8) == 0;
    MemFree(tag);
    return same;
}

char* DsSecureSave_Encode(int32_t mapIndex, size_t* length) {
    char* tag = DsSecureSave_DeriveKey();
    if (!tag) return nullptr;
    char* json = nullptr;
    DsMapToJsonText(mapIndex, &json);
    if (!json) {
        MemFree(tag);
        return nullptr;
    }
    size_t jsonBytes = strlen(json) + 1; // the terminating zero travels too
    size_t b64Size = 4 * ((jsonBytes + 2) / 3) + 1;
    char* block = static_cast<char*>(MemAlloc(DS_SECURE_TAG_LENGTH + b64Size, __FILE__, __LINE__, false));
    memcpy(block, tag, DS_SECURE_TAG_LENGTH);
    int written = base64_encode(json, jsonBytes, block + DS_SECURE_TAG_LENGTH, b64Size);
    MemFree(tag);
    MemFree(json);
    if (written < 0) {
        MemFree(block);
        return nullptr;
    }
    *length = DS_SECURE_TAG_LENGTH + (size_t)written;
    return block;
}

bool DsSecureSave_Decode(const char* data, size_t length, int32_t* mapIndex) {
    *mapIndex = -1;
    if (!data || length < DS_SECURE_TAG_LENGTH || !DsSecureSave_CheckTag(data)) return false;
    // The base64 text as its own terminated text.
    size_t textLen = length - DS_SECURE_TAG_LENGTH;
    char* text = static_cast<char*>(MemAlloc(textLen + 1, __FILE__, __LINE__, false));
    memcpy(text, data + DS_SECURE_TAG_LENGTH, textLen);
    text[textLen] = 0;
    size_t outSize = textLen * 3 / 4 + 4;
    char* json = static_cast<char*>(MemAlloc(outSize, __FILE__, __LINE__, true));
    base64_decode(text, outSize, json, true); // always terminated, whatever the text holds
    MemFree(text);
    *mapIndex = JsonTextToDsMap(json, -1);
    MemFree(json);
    return true;
}

bool DsSecureSave_ToFile(int32_t mapIndex, const char* name) {
    char path[1024];
    if (!DsSecureSave_ResolvePath(name, path, sizeof path)) {
        OutputConsole->Output("ds_map_secure_save :: refusing file name '%s'\n", name ? name : "");
        return false;
    }
    size_t length = 0;
    char* block = DsSecureSave_Encode(mapIndex, &length);
    if (!block) {
        OutputConsole->Output("ds_map_secure_save :: no machine identifier, nothing written\n");
        return false;
    }
    // Written beside the target and renamed over it, so a failure never leaves a half-written file.
    bool ok = WriteFileAtomic(path, block, length);
    MemFree(block);
    if (!ok) OutputConsole->Output("ds_map_secure_save :: unable to write '%s'\n", name);
    return ok;
}

bool DsSecureSave_FromFile(const char* name, int32_t* mapIndex) {
    *mapIndex = -1;
    char path[1024];
    if (!DsSecureSave_ResolvePath(name, path, sizeof path)) return false;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    bool matched = false;
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        if (size >= (long)DS_SECURE_TAG_LENGTH && fseek(f, 0, SEEK_SET) == 0) {
            char* data = static_cast<char*>(MemAlloc((size_t)size + 1, __FILE__, __LINE__, false));
            size_t got = fread(data, 1, (size_t)size, f);
            matched = DsSecureSave_Decode(data, got, mapIndex);
            MemFree(data);
        }
    }
    fclose(f);
    return matched;
}

double DsSecureSave_ToBuffer(int32_t mapIndex, int32_t buffer) {
    if (!g_DsSecureBufferHooks.writeText) return -1;
    size_t length = 0;
    char* block = DsSecureSave_Encode(mapIndex, &length);
    if (!block) return -1;
    double r = g_DsSecureBufferHooks.writeText(buffer, block, length);
    MemFree(block);
    return r;
}

bool DsSecureSave_FromBuffer(RValue* args, int argIndex, int32_t* mapIndex) {
    *mapIndex = -1;
    const DsSecureBufferHooks& h = g_DsSecureBufferHooks;
    if (!h.fetch || !h.read || !h.size) return false;
    int32_t buffer = h.fetch(args, argIndex);
    if (buffer < 0) return false;
    size_t size = h.size(buffer);
    char* data = static_cast<char*>(MemAlloc(size + 1, __FILE__, __LINE__, false));
    size_t got = h.read(buffer, data, DS_SECURE_TAG_LENGTH);
    bool matched = false;
    if (got == DS_SECURE_TAG_LENGTH && DsSecureSave_CheckTag(data)) {
        size_t rest = size > DS_SECURE_TAG_LENGTH - 1 ? size - (DS_SECURE_TAG_LENGTH - 1) : 0;
        if (rest > size - got) rest = size - got;
        got += h.read(buffer, data + got, rest);
        matched = DsSecureSave_Decode(data, got, mapIndex);
    }
    MemFree(data);
    return matched;
}

/*
 * Turns a map into text bound to this machine, an 80-digit tag followed by base64 of the map's
 * JSON, and reads such text back. DsSecureSave_Encode and DsSecureSave_Decode do the conversion;
 * the file and buffer forms wrap them with their own reading and writing. Both directions derive
 * the tag afresh from the machine identifier and g_DsSecureSaveSettings, so those settings must be
 * the same at save and load. The loading functions set *mapIndex to -1 before anything can fail.
 */
#include "Files/Support/DS_SecureSave.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Base64.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Function/Zeph_MachineId.h"
#include "Files/Function/Zeph_SHA1.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

// In member order: the first value serves an odd insertion point, the second an even one.
DsSecureSaveSettings g_DsSecureSaveSettings = {0x5A, 0xC3};

char* DsSecureSave_DeriveKey() {
    char* id = nullptr;
    OS_GetMachineId(&id);
    // An empty identifier is refused as well, because its length of 0 would make the remainders
    // below divide by zero.
    if (!id || strcmp(id, "NOT SUPPORTED") == 0 || !*id) {
        MemFree(id);
        return nullptr;
    }
    const size_t n = strlen(id);
    // The insertion point comes from the identifier itself.
    const size_t p = (unsigned char)id[(n * 5 / 8) % n] % n;
    // With an 8-character identifier the byte at 8 * 5 / 8 = 5 picks the point: if it is 'A' (65),
    // p is 65 % 8 = 1, which is odd, so xorOdd is used.
    const uint8_t x = (p & 1) ? g_DsSecureSaveSettings.xorOdd : g_DsSecureSaveSettings.xorEven;
    char d[8];
    // A byte xor a byte is at most 255, so three digits suffice. If id[1] is 'B' (0x42), 0x42 ^
    // 0x5A is 24 and "024" is inserted before that character.
    snprintf(d, sizeof d, "%03d", (unsigned char)id[p] ^ x);
    std::string t(id, p);
    t += d;
    t += id + p;
    MemFree(id);

    SHA1Context a, b;
    SHA1_Init(&a);
    // The terminating zero is hashed too, here and for b. Leaving it out would change the tag and
    // so reject existing saves.
    SHA1_Update(&a, t.c_str(), (int)t.size() + 1);
    SHA1_Final(&a);
    SHA1_Init(&b);
    SHA1_Update(&b, d, (int)strlen(d) + 1);
    SHA1_Final(&b);
    char* tag = static_cast<char*>(MemAlloc(DS_SECURE_TAG_LENGTH + 1, __FILE__, __LINE__, true));
    // Each round writes 16 digits, one word of each digest, and a zero that the next round
    // overwrites. Five rounds give 80 digits, with the last zero at tag[80].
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
    // The tag has no zero in its first 80 characters, so a shorter text differs in the block where
    // it ends and the loop stops there. Text of 80 characters or more needs no terminator.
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
    // Base64 makes 4 characters of every 3 bytes begun, plus a terminator: "{}" is 3 bytes with
    // its zero and needs 4 + 1 = 5.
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
    // The length is tested before the tag, since data need not be terminated.
    if (!data || length < DS_SECURE_TAG_LENGTH || !DsSecureSave_CheckTag(data)) return false;
    // The base64 text as its own terminated text.
    size_t textLen = length - DS_SECURE_TAG_LENGTH;
    char* text = static_cast<char*>(MemAlloc(textLen + 1, __FILE__, __LINE__, false));
    memcpy(text, data + DS_SECURE_TAG_LENGTH, textLen);
    text[textLen] = 0;
    // Four characters decode to at most three bytes, so 8 characters need 6 and get 10; the spare
    // covers rounding and the terminator.
    size_t outSize = textLen * 3 / 4 + 4;
    char* json = static_cast<char*>(MemAlloc(outSize, __FILE__, __LINE__, true));
    base64_decode(text, outSize, json, true); // always terminated, whatever the text holds
    MemFree(text);
    *mapIndex = JsonTextToDsMap(json, -1);
    MemFree(json);
    return true;
}

bool DsSecureSave_ToFile(int32_t mapIndex, const char* name) {
    size_t length = 0;
    char* block = DsSecureSave_Encode(mapIndex, &length);
    if (!block) {
        OutputConsole->Output("ds_map_secure_save :: no machine identifier, nothing written\n");
        return false;
    }
    bool ok = WriteSaveFile(name, block, length);
    MemFree(block);
    if (!ok) OutputConsole->Output("ds_map_secure_save :: unable to write '%s'\n", name ? name : "");
    return ok;
}

// A missing file and a foreign tag both answer false. True with *mapIndex at -1 means the tag
// matched but the JSON gave no map.
bool DsSecureSave_FromFile(const char* name, int32_t* mapIndex) {
    *mapIndex = -1;
    size_t size = 0;
    uint8_t* data = ReadSaveFile(name, &size);
    if (!data) return false;
    bool matched =
        size >= DS_SECURE_TAG_LENGTH && DsSecureSave_Decode(reinterpret_cast<char*>(data), size, mapIndex);
    MemFree(data);
    return matched;
}

double DsSecureSave_ToBuffer(int32_t mapIndex, int32_t buffer) {
    size_t length = 0;
    char* block = DsSecureSave_Encode(mapIndex, &length);
    if (!block) return -1;
    // The joined text as one string value (the block carries no terminator of its own).
    char* text = static_cast<char*>(MemAlloc(length + 1, __FILE__, __LINE__, false));
    double r = -1;
    if (text) {
        memcpy(text, block, length);
        text[length] = 0;
        RValue value;
        NewStringValue(&value, text);
        r = Buffer_WriteValue(buffer, BUFFER_TEXT, &value);
        FreeValue(&value);
        MemFree(text);
    }
    MemFree(block);
    return r;
}

bool DsSecureSave_FromBuffer(RValue* args, int argIndex, int32_t* mapIndex) {
    *mapIndex = -1;
    IBuffer* b = Buffer_Get((int32_t)ArgRef(args, argIndex, REF_BUFFER, false));
    if (!b) return false;
    const size_t size = b->m_size > 0 ? (size_t)b->m_size : 0;
    char* data = static_cast<char*>(MemAlloc(size + DS_SECURE_TAG_LENGTH + 1, __FILE__, __LINE__, true));
    if (!data) return false;
    // The tag is read and checked first, so the rest of the buffer is read only for content of
    // this machine.
    size_t got = (size_t)b->ReadRaw(data, 1, (int32_t)DS_SECURE_TAG_LENGTH);
    bool matched = false;
    if (got == DS_SECURE_TAG_LENGTH && DsSecureSave_CheckTag(data)) {
        // The rest: up to size - 79 bytes are asked for; as many as remain are read.
        size_t rest = size > DS_SECURE_TAG_LENGTH - 1 ? size - (DS_SECURE_TAG_LENGTH - 1) : 0;
        if (rest > size) rest = size;
        // For a size of 200, rest is 121, so at most 80 + 121 = 201 bytes land in a block of 281.
        // got counts what was really read, and that is the length Decode works on.
        got += (size_t)b->ReadRaw(data + got, 1, (int32_t)rest);
        matched = DsSecureSave_Decode(data, got, mapIndex);
    }
    MemFree(data);
    return matched;
}

// The digest and encoding builtins: MD5 and SHA-1 of a text (its UTF-8 bytes or its 16-bit code
// units) or of a file, printed in lower-case hexadecimal, and base64 both ways.
#include "Files/Function/Zeph_Functions.h"
#include <cstdio>
#include <string>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Base64.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Zeph_SHA1.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_MD5.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"

namespace {

struct MD5Digest {
    MD5Context context;
    MD5Digest() { MD5_Init(&context); }
    void Update(const void* p, size_t n) { MD5_Update(&context, p, n); }
    std::string Hex() {
        uint8_t digest[16];
        MD5_Final(&context, digest);
        char hex[33];
        for (int i = 0; i < 16; ++i)
            snprintf(hex + i * 2, 3, "%02x", digest[i]);
        return hex;
    }
};

struct SHA1Digest {
    SHA1Context context;
    SHA1Digest() { SHA1_Init(&context); }
    // SHA1_Update counts in int: longer inputs go in pieces.
    void Update(const void* p, size_t n) {
        const uint8_t* bytes = static_cast<const uint8_t*>(p);
        while (n > 0) {
            int piece = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
            SHA1_Update(&context, bytes, piece);
            bytes += piece;
            n -= static_cast<size_t>(piece);
        }
    }
    std::string Hex() {
        SHA1_Final(&context);
        char hex[41];
        SHA1_ToHex(&context, hex);
        return hex;
    }
};

const char* TextArgument(int argc, RValue* args) {
    PaddedArgs a(argc, args, 1);
    const char* text = ArgString(a, 0);
    return text ? text : "";
}

template <class Digest> void HashUtf8(RValue& result, int argc, RValue* args) {
    const char* text = TextArgument(argc, args);
    Digest d;
    d.Update(text, strlen(text));
    SetStringValue(&result, d.Hex().c_str());
}

// The text's code points as 16-bit units, little-endian: a code point above 0xFFFF gives its low 16
// bits and then the bits above bit 15 (not a surrogate pair), as stored digests expect.
template <class Digest> void HashUnits(RValue& result, int argc, RValue* args) {
    const char* p = TextArgument(argc, args);
    Digest d;
    uint8_t units[512];
    size_t used = 0;
    auto put = [&](uint32_t unit) {
        units[used++] = static_cast<uint8_t>(unit);
        units[used++] = static_cast<uint8_t>(unit >> 8);
        if (used == sizeof units) {
            d.Update(units, used);
            used = 0;
        }
    };
    for (uint32_t c = Utf8_GetChar(p); c != 0; c = Utf8_GetChar(p)) {
        put(c & 0xFFFF);
        if (c > 0xFFFF) put(c >> 16);
    }
    d.Update(units, used);
    SetStringValue(&result, d.Hex().c_str());
}

// A file in the save area (read in 2048-byte pieces), else in the bundle; the empty string when it
// is in neither or cannot be read.
template <class Digest> void HashFile(RValue& result, int argc, RValue* args) {
    const char* name = TextArgument(argc, args);
    Digest d;
    if (FileExistsInSaveArea(name)) {
        char path[2048];
        ResolveSavePath(path, sizeof path, name);
        FILE* f = path[0] ? OpenFileUtf8(path, "rb") : nullptr;
        if (!f) {
            SetStringValue(&result, "");
            return;
        }
        uint8_t piece[2048];
        size_t n;
        while ((n = fread(piece, 1, sizeof piece, f)) > 0)
            d.Update(piece, n);
        fclose(f);
    } else if (FileExistsInBundle(name)) {
        size_t size = 0;
        uint8_t* block = ReadBundleFile(name, &size);
        if (!block) {
            SetStringValue(&result, "");
            return;
        }
        d.Update(block, size);
        MemFree(block);
    } else {
        SetStringValue(&result, "");
        return;
    }
    SetStringValue(&result, d.Hex().c_str());
}

} // namespace

void F_MD5StringUtf8(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    HashUtf8<MD5Digest>(result, argc, args);
}
void F_MD5StringUnicode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    HashUnits<MD5Digest>(result, argc, args);
}
void F_MD5File(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    HashFile<MD5Digest>(result, argc, args);
}
void F_SHA1StringUtf8(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    HashUtf8<SHA1Digest>(result, argc, args);
}
void F_SHA1StringUnicode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    HashUnits<SHA1Digest>(result, argc, args);
}
void F_SHA1File(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    HashFile<SHA1Digest>(result, argc, args);
}

void F_Base64Encode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* text = TextArgument(argc, args);
    size_t length = strlen(text);
    size_t encoded = (length + 2) / 3 * 4;
    if (!StringLengthFits(encoded)) {
        RaiseScriptError("base64_encode :: the encoded text would be too long");
        return;
    }
    std::vector<char> out(encoded + 1, 0);
    if (base64_encode(text, length, out.data(), out.size()) < 0) return;
    SetStringValue(&result, out.data());
}

// Decodes up to the first "=" or character outside the alphabet; the text ends at the first zero
// byte of the decoded data.
void F_Base64Decode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* text = TextArgument(argc, args);
    std::vector<char> out(strlen(text) / 4 * 3 + 4, 0);
    base64_decode(text, out.size(), out.data(), true);
    SetStringValue(&result, out.data());
}

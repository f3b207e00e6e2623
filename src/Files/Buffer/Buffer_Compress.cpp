// zlib streams of a buffer's bytes: one-shot compression at the default level, and inflation of a
// whole zlib stream in steps.
#include <zlib.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Platform/MemoryManager.h"

uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outSize) {
    *outSize = 0;
    if (!ClampRange(m_usedSize, &offset, &size)) return nullptr;
    // compressBound covers incompressible input of any size (a fixed 1% margin does not for
    // short input).
    uLongf capacity = compressBound((uLong)size);
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(capacity, __FILE__, __LINE__, false));
    if (!block) return nullptr;
    if (compress(block, &capacity, m_data + offset, (uLong)size) != Z_OK || capacity > INT32_MAX) {
        MemFree(block);
        return nullptr;
    }
    uint8_t* shrunk = static_cast<uint8_t*>(MemRealloc(block, capacity, __FILE__, __LINE__));
    *outSize = (int32_t)capacity;
    return shrunk ? shrunk : block;
}

uint8_t* IBuffer::Decompress(int32_t* outSize) {
    *outSize = 0;
    if (!m_data || m_usedSize <= 0) return nullptr;
    z_stream z;
    memset(&z, 0, sizeof z);
    int rc = inflateInit(&z);
    if (rc != Z_OK) {
        DebugConsole->Output("inflateInit failed with error:%d\n", rc);
        return nullptr;
    }
    int64_t capacity = std::min<int64_t>(std::max<int64_t>(m_usedSize * 2LL, 8192), INT32_MAX);
    uint8_t* block = static_cast<uint8_t*>(MemAllocRaw((uint64_t)capacity, __FILE__, __LINE__, false));
    z.next_in = m_data;
    z.avail_in = (uInt)m_usedSize;
    int64_t produced = 0;
    const char* failure = nullptr;
    rc = Z_OK;
    while (block) {
        z.next_out = block + produced;
        z.avail_out = (uInt)(capacity - produced);
        rc = inflate(&z, Z_NO_FLUSH);
        produced = capacity - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (z.avail_out != 0) {
            // Output space left, but the input ran out before the end of the stream.
            rc = Z_DATA_ERROR;
            failure = "unexpected end of stream";
            break;
        }
        // The block is full: double it, within what a buffer can hold. Growing by a fixed step would
        // copy the output over again at each step: a small stream that inflates a thousandfold
        // would take minutes.
        if (capacity >= INT32_MAX) {
            rc = Z_MEM_ERROR;
            failure = "inflated data too large for a buffer";
            break;
        }
        const int64_t grown = capacity * 2 < INT32_MAX ? capacity * 2 : INT32_MAX;
        uint8_t* bigger = static_cast<uint8_t*>(MemAllocRaw((uint64_t)grown, __FILE__, __LINE__, false));
        if (bigger) memcpy(bigger, block, (size_t)produced);
        MemFree(block);
        block = bigger;
        capacity = grown;
    }
    if (!block) {
        rc = Z_MEM_ERROR;
        failure = "out of memory";
    }
    if (rc != Z_STREAM_END) {
        DebugConsole->Output("inflate failed with error:%d %s\n", rc, failure ? failure : z.msg ? z.msg : "");
        inflateEnd(&z);
        MemFree(block);
        return nullptr;
    }
    inflateEnd(&z);
    *outSize = (int32_t)produced;
    return block;
}

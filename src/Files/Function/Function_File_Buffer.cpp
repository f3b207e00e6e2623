// The buffer builtins: scripts hold buffers by index (a "buffer" ref or a plain number) and reach
// every buffer operation through these.
#include <climits>
#include <cstring>
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_File_Builtin.h"
#include "Files/IO/AsyncRequest.h"
#include "Platform/MemoryManager.h"

namespace {
// The ref type that FetchSurface asks ArgRef for when it reads the surface argument.
constexpr int32_t REF_SURFACE = 0x8000004;

// The buffer named by argument i: the argument's own errors first (kind, range), then
// "Illegal Buffer Index %d" for a slot without a buffer.
IBuffer* FetchBuffer(RValue* args, int i, int32_t* indexOut = nullptr) {
    // Callers get null for an argument that names no buffer and must stop there. Those that need a
    // fallback result set it before calling.
    int32_t index = ArgRefChecked(args, i, REF_BUFFER, Buffer_TableLength(), nullptr, false, false);
    if (indexOut) *indexOut = index;
    IBuffer* buffer = Buffer_Get(index);
    // An index outside the table was already reported by ArgRefChecked, so only an empty slot
    // inside the table gets this second message.
    if (!buffer && index >= 0 && index < Buffer_TableLength())
        RaiseScriptError("Illegal Buffer Index %d", index);
    return buffer;
}

// The index an argument names without any error: numbers, strings, int32, int64, bools and
// buffer refs; -1 for anything else.
int32_t QuietIndex(const RValue* v) {
    // Used by the builtins that answer a question about a buffer, such as buffer_exists, where a
    // bad argument is an ordinary answer and not an error.
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
        return TruncToInt32(NumericValue(v));
    case KIND_STRING: {
        double d;
        return ParseNumberText(ValueStringText(v), &d) ? TruncToInt32(d) : -1;
    }
    case KIND_REF:
        // A ref to another kind of thing gives -1 even if its number matches a live buffer, so a
        // surface ref is not mistaken for one.
        return RefValueType(v) == REF_BUFFER ? RefValueIndex(v) : -1;
    default:
        return -1;
    }
}

// A negative index leaves the result alone, so callers set it to -1 first and a failed creation
// reports that.
void SetRef(RValue& result, int32_t index) {
    if (index >= 0) InitRefValue(&result, REF_BUFFER, index);
}

FILE_BUILTIN(F_BufferCreate, 3) {
    InitReal(&result, -1);
    int32_t size = ArgInt32(args, 0), kind = ArgInt32(args, 1), alignment = ArgInt32(args, 2);
    if (size < 0) {
        RaiseScriptError("buffer_create: Illegal size %d", size);
        return;
    }
    // Any alignment from 1 to 1024 passes, 3 as well as 4; the kind is handed on to Buffer_Create
    // unchecked.
    if (alignment < 1 || alignment > 1024) {
        RaiseScriptError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetRef(result, Buffer_Create(size, kind, alignment));
}

FILE_BUILTIN(F_BufferDelete, 1) {
    // The lock is held from the lookup to the free, so code that takes the same lock cannot change
    // the slot in between.
    MutexGuard guard(Buffer_AllocMutex());
    int32_t index = ArgRefChecked(args, 0, REF_BUFFER, Buffer_TableLength(), nullptr, false, false);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) return;
    // A buffer that others still count on is kept and the script gets an error with their number;
    // freeing it would leave them with a dead pointer.
    if (int32_t users = buffer->m_refCount.load(); users > 0) {
        RaiseScriptError("Cannot delete buffer, it's in use by %d others", users);
        return;
    }
    Buffer_Free(index);
}

FILE_BUILTIN(F_BufferWrite, 3) {
    InitReal(&result, -1);
    // The value is passed by address, unconverted, because the type argument decides how Write
    // stores it. The result is the code Write returns, or -1 when there is no buffer.
    if (IBuffer* b = FetchBuffer(args, 0)) InitReal(&result, b->Write(ArgInt32(args, 1), &args[2]));
}

FILE_BUILTIN(F_BufferRead, 2) {
    InitReal(&result, 0);
    IBuffer* b = FetchBuffer(args, 0);
    if (!b) return;
    // On failure Read may leave an error code in the result. That code is looked at first and then
    // replaced by 0, so the script never takes it for data. Only -3 raises an error; other
    // failures quietly give 0.
    if (b->Read(ArgInt32(args, 1), &result) != 0) {
        bool outside = result.Kind() == KIND_NUMBER && result.val == -3.0;
        InitReal(&result, 0);
        if (outside) RaiseScriptError("Attempting to read from outside the buffer, returning 0");
    }
}

FILE_BUILTIN(F_BufferPoke, 4) {
    if (IBuffer* b = FetchBuffer(args, 0)) b->Poke(ArgInt32(args, 1), ArgInt32(args, 2), &args[3]);
}

FILE_BUILTIN(F_BufferPeek, 3) {
    if (IBuffer* b = FetchBuffer(args, 0)) b->Peek(ArgInt32(args, 1), ArgInt32(args, 2), &result);
}

FILE_BUILTIN(F_BufferSeek, 3) {
    InitReal(&result, -1);
    // Hands back what Seek returns; -1 is the answer when the buffer is missing.
    if (IBuffer* b = FetchBuffer(args, 0)) InitReal(&result, b->Seek(ArgInt32(args, 1), ArgInt32(args, 2)));
}

FILE_BUILTIN(F_BufferTell, 1) {
    InitReal(&result, -1);
    if (IBuffer* b = FetchBuffer(args, 0)) InitReal(&result, b->m_position);
}

FILE_BUILTIN(F_BufferSave, 2) {
    InitReal(&result, 0);
    // The outcome of Save is not passed on: the result is 0 in either case.
    if (IBuffer* b = FetchBuffer(args, 0)) b->Save(ArgString(args, 1), 0, -1);
}

FILE_BUILTIN(F_BufferSaveExt, 4) {
    if (IBuffer* b = FetchBuffer(args, 0)) b->Save(ArgString(args, 1), ArgInt32(args, 2), ArgInt32(args, 3));
}

FILE_BUILTIN(F_BufferLoad, 1) {
    InitReal(&result, -1);
    const char* name = ArgString(args, 0);
    // Loads into a new, empty grow buffer, which can take a file of a size not known beforehand.
    int32_t index = Buffer_Create(0, BUFFER_GROW, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (!b->LoadFromFile(name, 0, -1, 0)) {
        // The buffer made for this load is freed again, otherwise each failed load would use up an
        // index the script never learns of.
        Buffer_Free(index);
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    SetRef(result, index);
}

FILE_BUILTIN(F_BufferLoadExt, 3) {
    // The same call as buffer_load_partial makes, with 0 and -1 fixed in the two middle places. It
    // fills the buffer the script passes in and makes no new one.
    if (IBuffer* b = FetchBuffer(args, 0)) b->LoadFromFile(ArgString(args, 1), 0, -1, ArgInt32(args, 2));
}

FILE_BUILTIN(F_BufferLoadPartial, 5) {
    if (IBuffer* b = FetchBuffer(args, 0))
        b->LoadFromFile(ArgString(args, 1), ArgInt32(args, 2), ArgInt32(args, 3), ArgInt32(args, 4));
}

FILE_BUILTIN(F_BufferSaveAsync, 4) {
    // The index is only read here, not looked up, so a missing buffer is left to the call below;
    // the same goes for buffer_load_async.
    int32_t index = (int32_t)ArgRef(args, 0, REF_BUFFER, false);
    InitReal(&result, Buffer_AsyncSaveLoad(index, ArgString(args, 1), ArgInt32(args, 2), ArgInt32(args, 3),
                                           nullptr, nullptr, nullptr, true, nullptr));
}

FILE_BUILTIN(F_BufferLoadAsync, 4) {
    int32_t index = (int32_t)ArgRef(args, 0, REF_BUFFER, false);
    InitReal(&result, Buffer_QueueAsyncJob(index, ArgString(args, 1), ArgInt32(args, 2), ArgInt32(args, 3),
                                           nullptr, nullptr, nullptr, true, "default"));
}

FILE_BUILTIN(F_BufferAsyncGroupBegin, 1) {
    BufferGroup_Begin(ArgString(args, 0));
}

FILE_BUILTIN(F_BufferAsyncGroupEnd, 0) {
    InitReal(&result, -1);
    InitReal(&result, BufferGroup_End());
}

FILE_BUILTIN(F_BufferAsyncGroupOption, 2) {
    // The option's value goes on as the raw argument, so its kind is not settled here.
    InitReal(&result, BufferGroup_Option(ArgString(args, 0), &args[1]));
}

// The two buffers of a copy: false after the message of the first that is missing.
bool FetchPair(RValue* args, int si, int di, IBuffer** source, IBuffer** dest) {
    // The source is checked before the destination, so when both are missing the message names the
    // source.
    int32_t s = ArgRefChecked(args, si, REF_BUFFER, Buffer_TableLength(), nullptr, true, false);
    *source = Buffer_Get(s);
    if (!*source) {
        RaiseScriptError("Illegal Source Buffer Index %d", s);
        return false;
    }
    int32_t d = ArgRefChecked(args, di, REF_BUFFER, Buffer_TableLength(), nullptr, true, false);
    *dest = Buffer_Get(d);
    if (!*dest) {
        RaiseScriptError("Illegal Destination Buffer Index %d", d);
        return false;
    }
    // Compared by index after both lookups, so the same missing index given twice is reported as
    // missing and not as equal.
    if (s == d) {
        RaiseScriptError("Source and Destination buffers can't be the same");
        return false;
    }
    return true;
}

FILE_BUILTIN(F_BufferCopy, 5) {
    InitReal(&result, 0);
    // Both pointers are unset until FetchPair returns true; from then on they are non-null and
    // different.
    IBuffer *source, *dest;
    if (FetchPair(args, 0, 3, &source, &dest))
        source->CopyTo(ArgInt32(args, 1), ArgInt32(args, 2), dest, ArgInt32(args, 4));
}

// One stream position of a strided copy, placed into the buffer; false when it lies outside a
// buffer that does not wrap.
bool PlaceStride(const IBuffer* b, int64_t at, int64_t* place) {
    // Offsets are 64-bit so that a start plus many strides does not overflow before it is tested.
    if (at >= 0 && at < b->m_size) {
        *place = at;
        return true;
    }
    // The remainder is taken twice because C++ gives a negative one for a negative position. In a
    // wrap buffer of 10 bytes, 12 becomes 2, and -3 becomes -3 + 10 = 7. The size test also keeps
    // the division away from zero.
    if (b->m_kind != BUFFER_WRAP || b->m_size <= 0) return false;
    *place = (at % b->m_size + b->m_size) % b->m_size;
    return true;
}

FILE_BUILTIN(F_BufferCopyStride, 8) {
    InitReal(&result, 0);
    // Copies count blocks of size bytes, stepping each side by its own stride. Arguments are
    // checked in order, and nothing is changed until they have all passed.
    const int32_t s = ArgInt32(args, 0);
    IBuffer* source = Buffer_Get(s);
    if (!source) {
        RaiseScriptError("Illegal Source Buffer Index %d", s);
        return;
    }
    int64_t sourceOffset = ArgInt32(args, 1);
    // A negative offset counts back from the end, whatever the buffer's kind: with 100 bytes, -10
    // becomes 90 and so does -110. An empty buffer gives 0, which avoids dividing by zero.
    if (sourceOffset < 0)
        sourceOffset =
            source->m_size > 0 ? (sourceOffset % source->m_size + source->m_size) % source->m_size : 0;
    const int32_t size = ArgInt32(args, 2);
    if (size < 0) {
        RaiseScriptError("Size cannot be a negative number");
        return;
    }
    const int64_t sourceStride = ArgInt32(args, 3);
    const int32_t count = ArgInt32(args, 4);
    if (count < 0) {
        RaiseScriptError("Count cannot be a negative number");
        return;
    }
    const int32_t d = ArgInt32(args, 5);
    IBuffer* dest = Buffer_Get(d);
    if (!dest) {
        RaiseScriptError("Illegal Destination Buffer Index %d", d);
        return;
    }
    if (s == d) {
        RaiseScriptError("Source and Destination buffers can't be the same");
        return;
    }
    // An empty copy ends here, after the index checks, so a bad buffer is still reported, but
    // before a grow buffer could be enlarged.
    if (size == 0 || count == 0) return;
    int64_t destOffset = ArgInt32(args, 6);
    if (destOffset < 0)
        destOffset = dest->m_size > 0 ? (destOffset % dest->m_size + dest->m_size) % dest->m_size : 0;
    const int64_t destStride = ArgInt32(args, 7);
    // Grows the destination once, up front, to the end of the furthest block. With offset 0, size
    // 4, count 3 and stride 16 the last block starts at 32, so 36 bytes are needed.
    if (dest->m_kind == BUFFER_GROW) {
        int64_t last = destOffset + (int64_t)(count - 1) * destStride;
        // With a negative stride the first block reaches furthest, so the larger of the two starts
        // is used.
        int64_t needed = (last > destOffset ? last : destOffset) + size;
        // A need beyond INT32_MAX is not passed to Resize, since the cast would spoil it; the loop
        // then copies only what fits.
        if (needed > dest->m_size && needed <= INT32_MAX) dest->Resize((int32_t)needed);
    }
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = sourceOffset + i * sourceStride, to = destOffset + i * destStride;
        // A block inside both buffers is copied at once; one that reaches past an end goes byte by
        // byte, to go round a wrap buffer or stop at the first place outside another.
        if (from >= 0 && from + size <= source->m_size && to >= 0 && to + size <= dest->m_size) {
            // memcpy needs ranges that do not overlap; source and destination were checked to be
            // different buffers above.
            memcpy(dest->m_data + to, source->m_data + from, (size_t)size);
            // The used size only ever rises here, so writing near the start does not cut off data
            // further on.
            if (to + size > dest->m_usedSize) dest->m_usedSize = (int32_t)(to + size);
            continue;
        }
        for (int64_t j = 0; j < size; ++j) {
            int64_t sp, dp;
            // Ends the whole copy, not just this block, and keeps the bytes already written. A
            // 4-byte block at 8 in a fixed source of 10 bytes copies bytes 8 and 9 and then stops,
            // even if later blocks would lie inside.
            if (!PlaceStride(source, from + j, &sp) || !PlaceStride(dest, to + j, &dp)) return;
            dest->m_data[dp] = source->m_data[sp];
            if (dp + 1 > dest->m_usedSize) dest->m_usedSize = (int32_t)(dp + 1);
        }
    }
}

FILE_BUILTIN(F_BufferExists, 1) {
    // Goes through QuietIndex, so text, undefined or a foreign ref answers false instead of
    // raising an error.
    InitBoolValue(&result, Buffer_Get(QuietIndex(&args[0])) ? 1 : 0);
}

FILE_BUILTIN(F_BufferGetType, 1) {
    InitReal(&result, -1);
    // Like buffer_exists this raises nothing: -1 means there is no such buffer. buffer_get_size,
    // by contrast, does report a bad index.
    if (IBuffer* b = Buffer_Get(QuietIndex(&args[0]))) InitReal(&result, b->m_kind);
}

FILE_BUILTIN(F_BufferGetAlignment, 1) {
    InitReal(&result, -1);
    if (IBuffer* b = Buffer_Get(QuietIndex(&args[0]))) InitReal(&result, b->m_alignment);
}

FILE_BUILTIN(F_BufferGetSize, 1) {
    InitReal(&result, -1);
    if (IBuffer* b = FetchBuffer(args, 0)) InitReal(&result, b->m_size);
}

FILE_BUILTIN(F_BufferGetAddress, 1) {
    IBuffer* b = FetchBuffer(args, 0);
    // The result is filled field by field as a raw pointer to the buffer's own storage, null when
    // there is no buffer. The buffer still owns the memory, so the pointer must not be used after
    // a delete.
    result.kind = KIND_PTR;
    result.flags = 0;
    result.ptr = b ? b->m_data : nullptr;
}

FILE_BUILTIN(F_BufferSetUsedSize, 2) {
    IBuffer* b = FetchBuffer(args, 0);
    if (!b) return;
    int32_t size = ArgInt32(args, 1);
    if (size < 0) {
        RaiseScriptError("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    // The used size can be raised but not lowered, and stops at the buffer's size. With 64 bytes
    // of which 10 are used, asking for 100 gives 64, and asking for 5 leaves 10.
    if (size > b->m_usedSize) b->m_usedSize = size < b->m_size ? size : b->m_size;
}

FILE_BUILTIN(F_BufferResize, 2) {
    if (IBuffer* b = FetchBuffer(args, 0)) b->Resize(ArgInt32(args, 1));
}

FILE_BUILTIN(F_BufferFill, 5) {
    // Fill takes its arguments in another order than the script gives them: the script's fifth
    // argument comes second. The fill value stays a raw argument.
    if (IBuffer* b = FetchBuffer(args, 0))
        b->Fill(ArgInt32(args, 1), ArgInt32(args, 4), ArgInt32(args, 2), &args[3], -1, true);
}

FILE_BUILTIN(F_BufferMD5, 3) {
    if (IBuffer* b = FetchBuffer(args, 0)) b->MD5(&result, ArgInt32(args, 1), ArgInt32(args, 2));
}

FILE_BUILTIN(F_BufferSHA1, 3) {
    if (IBuffer* b = FetchBuffer(args, 0)) b->SHA1(&result, ArgInt32(args, 1), ArgInt32(args, 2));
}

FILE_BUILTIN(F_BufferCRC32, 3) {
    if (IBuffer* b = FetchBuffer(args, 0)) b->CRC32(&result, ArgInt32(args, 1), ArgInt32(args, 2));
}

FILE_BUILTIN(F_BufferBase64Encode, 3) {
    if (IBuffer* b = FetchBuffer(args, 0)) b->Base64Encode(&result, ArgInt32(args, 1), ArgInt32(args, 2));
}

FILE_BUILTIN(F_BufferBase64Decode, 1) {
    InitReal(&result, -1);
    const char* text = ArgString(args, 0);
    // Decodes into a new grow buffer, since the decoded length is not worked out beforehand; if
    // decoding fails the buffer is freed and the result stays -1.
    int32_t index = Buffer_Create(0, BUFFER_GROW, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (!b->Base64Decode(text, 0, -1)) {
        Buffer_Free(index);
        return;
    }
    SetRef(result, index);
}

FILE_BUILTIN(F_BufferBase64DecodeExt, 3) {
    // Decodes into the buffer the script already has, with the third argument passed as the
    // offset; buffer_base64_decode passes 0 there.
    if (IBuffer* b = FetchBuffer(args, 0)) b->Base64Decode(ArgString(args, 1), ArgInt32(args, 2), -1);
}

FILE_BUILTIN(F_BufferSizeof, 1) {
    InitReal(&result, Buffer_SizeOfType(ArgInt32(args, 0)));
}

// The buffer and the surface of the surface builtins; false after the message of the first that
// is missing.
bool FetchSurface(RValue* args, IBuffer** b, int32_t* surface) {
    *b = FetchBuffer(args, 0);
    // FetchBuffer has already raised the error for this case, so no second message follows.
    if (!*b) return false;
    *surface = (int32_t)ArgRef(args, 1, REF_SURFACE, false);
    int32_t w, h, format;
    // The size and format are asked for only to learn whether the surface exists. Without a
    // graphics hook every surface counts as missing, so these builtins end in a script error and
    // not in a null call.
    if (g_BufferGraphicsHooks.surfaceInfo && g_BufferGraphicsHooks.surfaceInfo(*surface, &w, &h, &format))
        return true;
    RaiseScriptError("surface does not exist %d", *surface);
    return false;
}

FILE_BUILTIN(F_BufferGetSurface, 3) {
    IBuffer* b;
    int32_t surface;
    if (!FetchSurface(args, &b, &surface)) return;
    // GetSurface takes no offset and works from the buffer's position, so the position is moved
    // first. SetSurface is handed the offset directly.
    b->Seek(0, ArgInt32(args, 2));
    b->GetSurface(surface);
}

FILE_BUILTIN(F_BufferSetSurface, 3) {
    IBuffer* b;
    int32_t surface;
    if (FetchSurface(args, &b, &surface)) b->SetSurface(surface, ArgInt32(args, 2));
}

// ---- Vertex buffers -----------------------------------------------------------------------------

struct VertexSource {
    // Borrowed from the vertex buffer through the hook: it is only copied from, and not freed
    // here.
    const uint8_t* bytes;
    int32_t count;
    // Bytes per vertex, so vertex n starts at n * stride.
    int32_t stride;
};

// The checks every vertex-buffer builtin makes, in order, with the builtin's own texts. first and
// count are cut to the vertices that exist; false after a message.
bool FetchVertices(const char* name, bool copy, bool ranged, int32_t vb, int32_t alignment, int32_t* first,
                   int32_t* count, VertexSource* out) {
    // The order of the checks decides which message a script sees when several things are wrong.
    // The copy flag picks the wording and also skips the alignment check, as no buffer is made
    // then.
    const BufferGraphicsHooks& g = g_BufferGraphicsHooks;
    bool frozen = false;
    int32_t format = -1;
    if (!g.vertexBuffer || !g.vertexBuffer(vb, &out->bytes, &out->count, &frozen, &format)) {
        if (copy)
            RaiseScriptError("%s: Illegal Vertex Buffer Index", name);
        else
            RaiseScriptError("%s: Specified vertex buffer doesn't exist.", name);
        return false;
    }
    if (frozen) {
        if (copy)
            RaiseScriptError("%s: Can't copy from frozen vertex buffer.", name);
        else
            RaiseScriptError("%s: Can't create buffer from frozen vertex buffer.", name);
        return false;
    }
    // Without the hook the stride is 0, which is refused further down; the empty check below keeps
    // its place ahead of that message.
    out->stride = g.vertexFormatStride ? g.vertexFormatStride(format) : 0;
    if (out->count <= 0 || format < 0) {
        if (copy)
            RaiseScriptError("%s: Can't copy from empty vertex buffer.", name);
        else
            RaiseScriptError("%s: Can't create buffer from empty vertex buffer.", name);
        return false;
    }
    if (!copy && (alignment < 1 || alignment > 1024)) {
        RaiseScriptError("%s: Illegal alignment size", name);
        return false;
    }
    if (!ranged) {
        *first = 0;
        *count = out->count;
    } else {
        // A count that is too large is cut later, but a count of zero or less and a start outside
        // the buffer are errors.
        if (*count <= 0) {
            RaiseScriptError("%s: Specified number of verts invalid.", name);
            return false;
        }
        if (*first < 0 || *first >= out->count) {
            RaiseScriptError("%s: Specified start vertex out of range.", name);
            return false;
        }
    }
    // The unranged form does not depend on the format's stride being known by name; a format
    // that no longer exists is still refused, as the ranged forms refuse it.
    if (out->stride <= 0) {
        RaiseScriptError("%s: vertex format is invalid.", name);
        return false;
    }
    // Written as a subtraction so that first + count cannot overflow. With 10 vertices, a start of
    // 7 and a count of 5 give 3.
    if (*count > out->count - *first) *count = out->count - *first;
    // Tests the whole vertex buffer and not just the chosen range, because callers compute stride
    // * v.count, and also stride * first, in 32 bits.
    if ((int64_t)out->stride * out->count > INT32_MAX) {
        RaiseScriptError("%s: Specified number of verts invalid.", name);
        return false;
    }
    return true;
}

void CreateFromVertices(RValue& result, RValue* args, const char* name, bool ranged) {
    InitReal(&result, -1);
    int32_t vb = ArgInt32(args, 0), kind = ArgInt32(args, 1), alignment = ArgInt32(args, 2);
    // The last two arguments are read only in the ranged form; the plain builtin is declared with
    // three, and FetchVertices then fills in the full range.
    int32_t first = ranged ? ArgInt32(args, 3) : 0, count = ranged ? ArgInt32(args, 4) : 0;
    VertexSource v;
    if (!FetchVertices(name, false, ranged, vb, alignment, &first, &count, &v)) return;
    // The product fits in 32 bits because FetchVertices bounded the stride times all vertices, and
    // count is no more than those.
    int32_t index = Buffer_Create(v.stride * count, kind, alignment);
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        RaiseScriptError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    SetRef(result, index);
    // The offsets are in bytes: with a stride of 20, a start at vertex 3 is byte 60. The new
    // buffer has exactly the size of the range.
    Buffer_CopyFromMemory(b, v.bytes, v.stride * v.count, v.stride * first, v.stride * count, 0, false, false,
                          false);
}

FILE_BUILTIN(F_BufferCreateFromVertexBuffer, 3) {
    CreateFromVertices(result, args, "buffer_create_from_vertex_buffer", false);
}

FILE_BUILTIN(F_BufferCreateFromVertexBufferExt, 5) {
    CreateFromVertices(result, args, "buffer_create_from_vertex_buffer_ext", true);
}

FILE_BUILTIN(F_BufferCopyFromVertexBuffer, 5) {
    const char* name = "buffer_copy_from_vertex_buffer";
    int32_t first = ArgInt32(args, 1), count = ArgInt32(args, 2);
    VertexSource v;
    // The vertices are checked before the destination, so when both are wrong the script hears
    // about the vertex buffer. The 1 only fills the alignment place, which is not tested for a
    // copy.
    if (!FetchVertices(name, true, true, ArgInt32(args, 0), 1, &first, &count, &v)) return;
    IBuffer* dest = Buffer_Get((int32_t)ArgRef(args, 3, REF_BUFFER, false));
    if (!dest) {
        RaiseScriptError("%s: Illegal Destination Buffer Index", name);
        return;
    }
    // Unlike the creating builtins, the destination may be of any size and kind: the first flag is
    // set for a grow buffer or one of size 0, the second for a wrap buffer.
    Buffer_CopyFromMemory(dest, v.bytes, v.stride * v.count, v.stride * first, v.stride * count,
                          ArgInt32(args, 4), dest->m_kind == BUFFER_GROW || dest->m_size == 0,
                          dest->m_kind == BUFFER_WRAP, false);
}

// ---- Compression --------------------------------------------------------------------------------

// The new buffer of buffer_compress and buffer_decompress: the source's kind and alignment over
// the block the operation made (a fast buffer takes a copy).
template <typename Make> void Transform(RValue& result, RValue* args, const char* message, Make&& make) {
    // make turns the source into a new block and stores its length; what it returns belongs to
    // this function until it is passed on or freed. A failed operation gives -1 without a message,
    // while a missing source raises the caller's text.
    InitReal(&result, -1);
    IBuffer* source = Buffer_Get((int32_t)ArgRef(args, 0, REF_BUFFER, false));
    if (!source) {
        RaiseScriptError("%s", message);
        return;
    }
    int32_t length = 0;
    uint8_t* block = make(source, &length);
    if (!block) return;
    // A block without content would make no useful buffer, so it is freed here and the script gets
    // -1.
    if (length <= 0) {
        MemFree(block);
        return;
    }
    // The block must not be freed after this call, since the new buffer may be built directly over
    // it. The source itself is left in place for the script to delete.
    SetRef(result, Buffer_CreateFromMemory(block, length, true, source->m_kind, source->m_alignment));
}

FILE_BUILTIN(F_BufferCompress, 3) {
    // The two range arguments are read inside the lambda, so they are converted only after the
    // source was found. Capturing by reference works because Transform runs the lambda before it
    // returns.
    Transform(result, args, "Error in buffer_compress(): Illegal Buffer Index",
              [&](IBuffer* b, int32_t* n) { return b->Compress(ArgInt32(args, 1), ArgInt32(args, 2), n); });
}

FILE_BUILTIN(F_BufferDecompress, 1) {
    Transform(result, args, "Error in buffer_decompress(): Illegal Buffer Index",
              [](IBuffer* b, int32_t* n) { return b->Decompress(n); });
}

// The whole buffer surface; the order fixes the builtins' indices.
const FileBuiltinRow kBufferBuiltins[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_copy_stride", F_BufferCopyStride, 8},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_md5", F_BufferMD5, 3},
    {"buffer_sha1", F_BufferSHA1, 3},
    {"buffer_crc32", F_BufferCRC32, 3},
    {"buffer_base64_encode", F_BufferBase64Encode, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};
// Catches a row added or lost, which would shift the later indices, but not two rows that swapped
// places.
static_assert(sizeof(kBufferBuiltins) / sizeof(kBufferBuiltins[0]) == 42,
              "the buffer surface has 42 builtins");
} // namespace

void RegisterBufferFunctions() {
    Buffer_AllocMutex(); // both locks exist before any builtin runs
    HttpMutex();
    AsyncRequests_Install();
    RegisterFileBuiltinRows(kBufferBuiltins);
}

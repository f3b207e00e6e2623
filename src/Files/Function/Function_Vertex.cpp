// The vertex_* and vertex_format_* builtins: format building, the vertex builder with its checked
// and fast writers, submission, freezing and copies.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Null between formats. vertex_format_begin sets it, the add functions append to it, and
// vertex_format_end hands the pointer to VertexFormat_Register and clears it, so one format at
// most is open at a time.
VertexFormat* s_Building = nullptr; // the format in progress
// Grows by one with each format ended and is masked only where an id is made from it.
// VertexFormat_IdLimit can thus still tell when all 24-bit serials have been used.
int32_t s_Serial = 0;

// The two instance parameters stay unnamed because no builtin here uses them. Bodies rely on the
// names result, argc and args.
#define VERTEX_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

int32_t BufferArg(RValue* args, int i) {
    int64_t v = ArgRef(args, i, REF_VERTEX_BUFFER, true);
    return v == -1 ? -1 : static_cast<int32_t>(v & 0xFFFFFFFF); // the index is in the low 32 bits
}

// Ids are looked up unsigned, so a -1 from ArgRef becomes 0xFFFFFFFF and goes through
// VertexFormat_Find like any other id.
uint32_t FormatArg(RValue* args, int i) {
    return static_cast<uint32_t>(ArgRef(args, i, REF_VERTEX_FORMAT, true) & 0xFFFFFFFF);
}

// ---- Formats

VERTEX_BUILTIN(F_VertexFormatBegin) {
    // The failure value goes in first, so each error return below leaves -1 in the result.
    InitReal(&result, -1);
    if (argc != 0) return RaiseScriptError("vertex_format_begin(): Illegal argument count");
    if (s_Building)
        return RaiseScriptError(
            "vertex_format_begin(): Can't start a new format, still creating another one.");
    s_Building = new VertexFormat;
}

// Shared by the add functions; name is the script function to blame in the message. An error
// leaves the open format as it was.
void AddElement(const char* name, int32_t type, int32_t usage) {
    if (!s_Building) return RaiseScriptError("%s(): haven't started a new format.", name);
    // The checked writer tracks written elements as bits of a 32-bit mask, so a 33rd element would
    // have no bit to stand for it.
    if (s_Building->elements.size() >= 32) return RaiseScriptError("%s(): Too many elements", name);
    s_Building->Add(type, usage);
}

VERTEX_BUILTIN(F_VertexFormatAddPosition) {
    AddElement("vertex_format_add_position", VE_FLOAT2, VU_POSITION);
}
VERTEX_BUILTIN(F_VertexFormatAddPosition3D) {
    AddElement("vertex_format_add_position_3d", VE_FLOAT3, VU_POSITION);
}
// Registered under both the colour and the color spelling; messages use colour whichever one the
// script called.
VERTEX_BUILTIN(F_VertexFormatAddColour) {
    AddElement("vertex_format_add_colour", VE_COLOUR, VU_COLOUR);
}
VERTEX_BUILTIN(F_VertexFormatAddNormal) {
    AddElement("vertex_format_add_normal", VE_FLOAT3, VU_NORMAL);
}
VERTEX_BUILTIN(F_VertexFormatAddTexcoord) {
    // Both the textcoord and the texcoord spelling run this, so an error names the first one
    // whichever the script called.
    AddElement("vertex_format_add_textcoord", VE_FLOAT2, VU_TEXCOORD);
}

VERTEX_BUILTIN(F_VertexFormatAddCustom) {
    int32_t type = ArgInt32(args, 0), usage = ArgInt32(args, 1);
    // The two checks are plain range tests, so a new type or usage constant has to fall inside
    // these bounds to be accepted here.
    if (type < VE_FLOAT1 || type > VE_UBYTE4)
        return RaiseScriptError("vertex_format_add_custom(): illegal types");
    if (usage < VU_POSITION || usage > VU_SAMPLE)
        return RaiseScriptError("vertex_format_add_custom(): illegal usage");
    // Blend weights and indices are added as texture coordinates. The checked writers therefore
    // see them as VU_TEXCOORD, and a two-float one can be filled by vertex_texcoord in its turn.
    if (usage == VU_BLENDWEIGHT || usage == VU_BLENDINDICES) usage = VU_TEXCOORD;
    AddElement("vertex_format_add_custom", type, usage);
}

VERTEX_BUILTIN(F_VertexFormatEnd) {
    InitReal(&result, -1);
    if (!s_Building)
        return RaiseScriptError("vertex_format_end(): Can't end format, you haven't started one yet.");
    VertexFormat* f = s_Building;
    // Cleared before registering, so a script can begin its next format as soon as this one has
    // ended.
    s_Building = nullptr;
    // The id is the user flag with the low 24 bits of the serial: serial 5 gives
    // VERTEX_FORMAT_USER | 5. After 16777216 formats the masked serial starts again at 0.
    f->id = static_cast<int32_t>(VERTEX_FORMAT_USER | static_cast<uint32_t>(s_Serial++ & 0xFFFFFF));
    VertexFormat_Register(f);
    InitRefValue(&result, REF_VERTEX_FORMAT, f->id);
}

VERTEX_BUILTIN(F_VertexFormatDelete) {
    uint32_t id = FormatArg(args, 0);
    // An unknown or already deleted format is ignored without an error.
    if (!VertexFormat_Find(id)) return;
    // Batched drawing goes out first, since it may still depend on the format that is about to go.
    Batch_Flush();
    VertexFormat_Delete(id);
}

// Member names become variable names first, as a script's struct literal makes them.
void PutValue(ZPObjectBase* object, const char* name, RValue* value) {
    Variable_FindOrAdd(name);
    PutProperty(object, value, name, false);
}

void Put(ZPObjectBase* object, const char* name, double value) {
    RValue v;
    InitReal(&v, value);
    PutValue(object, name, &v);
}

VERTEX_BUILTIN(F_VertexFormatGetInfo) {
    const VertexFormat* f = VertexFormat_Find(FormatArg(args, 0));
    // An unknown format returns before the struct is made and leaves the result as the caller set
    // it.
    if (!f) return;
    NewObjectValue(&result);
    ZPObjectBase* info = static_cast<ZPObjectBase*>(result.ptr);
    Put(info, "stride", f->stride);
    Put(info, "num_elements", static_cast<double>(f->elements.size()));
    // Starts as the real 0 and is filled through SetArrayElement, so a format without elements
    // reports the number 0 here.
    RValue elements;
    InitReal(&elements, 0);
    for (size_t i = 0; i < f->elements.size(); ++i) {
        const VertexElement& e = f->elements[i];
        RValue item;
        NewObjectValue(&item);
        ZPObjectBase* o = static_cast<ZPObjectBase*>(item.ptr);
        Put(o, "usage", e.usage);
        Put(o, "type", e.type);
        Put(o, "size", VertexElement_Size(e.type));
        Put(o, "offset", e.offset);
        SetArrayElement(&elements, &item, nullptr, static_cast<int32_t>(i));
    }
    PutValue(info, "elements", &elements);
}

// ---- Buffers

VERTEX_BUILTIN(F_VertexCreateBuffer) {
    InitReal(&result, -1);
    if (argc != 0) return RaiseScriptError("vertex_create_buffer: Illegal argument count");
    // The size in bytes is only a starting capacity; Grow enlarges the buffer as vertices are
    // written.
    int32_t index = VertexBuffer_Create(32768);
    if (index >= 0) InitRefValue(&result, REF_VERTEX_BUFFER, index);
}

VERTEX_BUILTIN(F_VertexCreateBufferExt) {
    InitReal(&result, -1);
    // The size is unsigned: a negative one would wrap to 4 GB, and one past 31 bits would wrap too
    // and overflows the buffer's own offsets.
    const double requested = ArgReal(args, 0);
    if (requested < 0) return RaiseScriptError("vertex_create_buffer_ext: size must not be negative");
    // Written as a negated <= so that NaN, which fails every comparison, is refused here too and
    // never reaches the cast.
    if (!(requested <= INT32_MAX))
        return RaiseScriptError("vertex_create_buffer_ext: size must be at most 2147483647 bytes");
    // The fraction is dropped and small sizes are raised to 256 bytes: 100.7 becomes 100 and then
    // 256.
    uint32_t size = std::max<uint32_t>(static_cast<uint32_t>(requested), 256);
    int32_t index = VertexBuffer_Create(size);
    if (index >= 0) InitRefValue(&result, REF_VERTEX_BUFFER, index);
}

VERTEX_BUILTIN(F_VertexDeleteBuffer) {
    InitReal(&result, -1);
    if (argc != 1) return RaiseScriptError("vertex_delete_buffer: Illegal argument count");
    if (!VertexBuffer_Delete(BufferArg(args, 0)))
        RaiseScriptError("vertex_delete_buffer: Invalid vertex buffer specified");
}

// Restarts the buffer from its first byte. Position, count and both writers' progress go back to
// 0, while the capacity is kept for the new vertices. The format that Submit checks changes only
// at vertex_end.
VERTEX_BUILTIN(F_VertexBegin) {
    VertexFormat* f = VertexFormat_Find(FormatArg(args, 1));
    VertexBuffer* b = VertexBuffer_Get(BufferArg(args, 0));
    if (!f) return RaiseScriptError("Illegal vertex format specified");
    if (!b || b->frozen) return RaiseScriptError("Illegal vertex buffer specified");
    b->vertexMask = 0;
    b->buildingFormat = f->id;
    b->writePosition = 0;
    b->vertexCount = 0;
    b->elementCursor = 0;
    // Used by the fast writer, which counts calls up to this number instead of keeping a mask.
    b->elementsPerVertex = static_cast<uint32_t>(f->elements.size());
    b->writing = f;
}

VERTEX_BUILTIN(F_VertexEnd) {
    VertexBuffer* b = VertexBuffer_Get(BufferArg(args, 0));
    if (!b || b->frozen) return RaiseScriptError("Illegal vertex buffer specified.");
    // The mask is nonzero while a vertex has some of its elements written by the checked writers.
    // The fast writers never set it.
    if (b->vertexMask != 0) return RaiseScriptError("Must finish writing vertex before end.");
    // The format becomes valid for submitting only now; until the first vertex_end or copy gives a
    // buffer one, Submit refuses it. The -1 below tells the writers and vertex_freeze that no
    // build is open.
    b->format = b->buildingFormat;
    b->buildingFormat = -1;
    b->writing = nullptr;
}

// Room for a new vertex: capacity + capacity / 2 + stride when it does not fit.
bool Grow(VertexBuffer* b, uint32_t stride) {
    // Summed in 64 bits, so a position near the top of the 32-bit range can't wrap round and seem
    // to fit.
    if (static_cast<uint64_t>(b->writePosition) + stride <= b->capacity) return true;
    // Growing by half keeps resizes rare in long builds. With a capacity of 32768 and a stride of
    // 12, a vertex at 32760 doesn't fit and the capacity becomes 32768 + 16384 + 12 = 49164.
    uint64_t grown = static_cast<uint64_t>(b->capacity) + b->capacity / 2 + stride;
    // Byte offsets have to fit 31 bits. Past that the buffer stays as it is, and the caller gets
    // false without a script error.
    if (grown > 0x7FFFFFFFu) return false;
    return VertexBuffer_Resize(b, static_cast<uint32_t>(grown));
}

// The checked writer's checks and element choice: where the value goes, or null after a message.
// usage 0 matches by type only.
uint8_t* CheckedSlot(const char* name, int argc, int expected, RValue* args, int32_t usage, int32_t type,
                     uint32_t bytes) {
    // RaiseScriptError gives no value, so the comma operator supplies the null. The write helpers
    // take null as "write nothing" and then leave the arguments unread, which matters when too few
    // were passed.
    if (argc != expected) return RaiseScriptError("VERTEX BUILDER: Illegal argument count"), nullptr;
    VertexBuffer* b = VertexBuffer_Get(BufferArg(args, 0));
    if (!b || b->frozen) return RaiseScriptError("VERTEX BUILDER: Illegal vertex buffer specified."), nullptr;
    if (b->buildingFormat == -1)
        return RaiseScriptError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer"), nullptr;
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(b->buildingFormat));
    if (!f) return RaiseScriptError("VERTEX BUILDER: vertex format invalid\n\n"), nullptr;
    // Room for the whole stride is made at the first element of a vertex, so its later elements
    // need no growth. Failed growth returns null without a message.
    if (b->vertexMask == 0 && !Grow(b, f->stride)) return nullptr;
    const VertexElement* chosen = nullptr;
    bool matched = false;
    // Takes the first matching element that isn't written yet. In a format with two texcoords, the
    // first vertex_texcoord of a vertex fills the first and the second call fills the other; a
    // third before the vertex is complete is an error.
    for (const VertexElement& e : f->elements) {
        if (e.type != type || (usage != 0 && e.usage != usage)) continue;
        // Remembered apart from the choice, so the error can tell "all such elements are already
        // written" from "the format has none".
        matched = true;
        if (!(static_cast<uint32_t>(b->vertexMask) & e.bit)) {
            chosen = &e;
            break;
        }
    }
    if (!chosen) {
        RaiseScriptError(
            matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                    : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return nullptr;
    }
    // Warns once for each earlier element still missing, but writes the value all the same. With
    // elements at bits 1, 2 and 4, writing the third one first prints two warnings. Writers that
    // match by type alone skip this.
    if (usage != 0)
        for (uint32_t bit = 1; bit && bit < chosen->bit; bit <<= 1)
            if (!(static_cast<uint32_t>(b->vertexMask) & bit))
                OutputConsole->Output(
                    "warning - %s - vertex buffer is being filled out of order, should be filled in "
                    "same order as format declaration\n",
                    name);
    b->vertexMask |= static_cast<int32_t>(chosen->bit);
    if (static_cast<uint64_t>(b->writePosition) + chosen->offset + bytes > b->capacity) return nullptr;
    // Taken before writePosition moves on below, because the last element still belongs to the
    // current vertex. The pointer holds only until the next resize, so callers write through it at
    // once.
    uint8_t* at = b->data + b->writePosition + chosen->offset;
    // All elements are in, in whatever order they came. The vertex is counted, the position moves
    // by one stride, and the empty mask makes the next call start a new vertex.
    if (static_cast<uint32_t>(b->vertexMask) == f->elementMask) {
        b->vertexMask = 0;
        ++b->vertexCount;
        b->writePosition += f->stride;
    }
    return at;
}

// The fast writer's slot: the next bytes in declaration order.
uint8_t* FastSlot(RValue* args, uint32_t bytes) {
    // Checks neither the argument count nor the element type. Calls must come in declaration order
    // with the declared sizes, or the vertices won't lie one stride apart.
    VertexBuffer* b = VertexBuffer_Get(BufferArg(args, 0));
    // The format is looked up, not taken from the pointer vertex_begin kept: it may have been deleted.
    const VertexFormat* f =
        b && !b->frozen ? VertexFormat_Find(static_cast<uint32_t>(b->buildingFormat)) : nullptr;
    // A missing, frozen or unbegun buffer, or a deleted format, makes the write a silent no-op.
    if (!f) return nullptr;
    // Makes room for a full vertex at its first element, so growth normally happens once per
    // vertex at most.
    if (b->elementCursor == 0 && !Grow(b, f->stride)) return nullptr;
    // This write is checked by its own size as well, because a call may bring more bytes than the
    // format declared for that element.
    if (static_cast<uint64_t>(b->writePosition) + bytes > b->capacity && !Grow(b, bytes)) return nullptr;
    uint8_t* at = b->data + b->writePosition;
    b->writePosition += bytes;
    // A vertex ends after as many calls as the format has elements. For a two-float position and a
    // colour, the calls advance 8 and 4 bytes, which makes the 12-byte stride.
    if (++b->elementCursor >= b->elementsPerVertex) {
        b->elementCursor = 0;
        ++b->vertexCount;
    }
    return at;
}

uint32_t ColourWord(RValue* args) {
    // Alpha from 0 to 1 is scaled to 0 to 255 and cut, not rounded: 0.5 gives 127.5 and then 127.
    double a = std::trunc(ArgReal(args, 2) * 255.0);
    // Clamped while still a double, since casting a negative, too large or NaN value to unsigned
    // is undefined. NaN fails both comparisons, so it needs its own test and becomes 0.
    uint32_t alpha = a > 255 ? 255 : a < 0 || std::isnan(a) ? 0 : static_cast<uint32_t>(a);
    // Any top byte in the colour argument is dropped and replaced by alpha: colour 0x0000FF with
    // alpha 0.5 gives 0x7F0000FF.
    return (ArgUInt32(args, 1) & 0xFFFFFFu) | alpha << 24;
}

void WriteFloats(uint8_t* at, RValue* args, int n) {
    if (!at) return;
    for (int i = 0; i < n; ++i) {
        // Values start at argument 1, after the buffer.
        float f = ArgFloat(args, 1 + i);
        // memcpy works at any address, whereas storing through a float pointer would need an
        // aligned slot.
        memcpy(at + 4 * i, &f, 4);
    }
}

void WriteWord(uint8_t* at, uint32_t v) {
    if (at) memcpy(at, &v, 4);
}

// Each value keeps only its low 8 bits, so 256 is stored as 0 and -1 as 255.
void WriteBytes(uint8_t* at, RValue* args) {
    if (!at) return;
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(ArgInt32(args, 1 + i));
}

// Here argc is the macro's own parameter, the expected count, so the function's real argument
// count has to be reached through argc_. The expected count includes the buffer: vertex_position
// has 3 and writes two floats, 8 bytes.
#define CHECKED_FLOATS(fn, name, argc, usage, type, n)                                                       \
    VERTEX_BUILTIN(fn) {                                                                                     \
        InitReal(&result, 0);                                                                                \
        WriteFloats(CheckedSlot(name, argc_, argc, args, usage, type, 4 * (n)), args, n);                    \
    }
// Takes no expected count: the fast variants read their arguments without checking how many there
// are.
#define FAST_FLOATS(fn, n)                                                                                   \
    VERTEX_BUILTIN(fn) {                                                                                     \
        InitReal(&result, 0);                                                                                \
        WriteFloats(FastSlot(args, 4 * (n)), args, n);                                                       \
    }
// Must be defined wherever CHECKED_FLOATS is used. It is replaced only after the macro's
// parameters are, and so ends up as the function's argc.
#define argc_ argc
CHECKED_FLOATS(F_VertexPosition, "vertex_position", 3, VU_POSITION, VE_FLOAT2, 2)
CHECKED_FLOATS(F_VertexPosition3D, "vertex_position_3d", 4, VU_POSITION, VE_FLOAT3, 3)
CHECKED_FLOATS(F_VertexTexcoord, "vertex_texcoord", 3, VU_TEXCOORD, VE_FLOAT2, 2)
CHECKED_FLOATS(F_VertexNormal, "vertex_normal", 4, VU_NORMAL, VE_FLOAT3, 3)
CHECKED_FLOATS(F_VertexFloat1, "vertex_float1", 2, 0, VE_FLOAT1, 1)
CHECKED_FLOATS(F_VertexFloat2, "vertex_float2", 3, 0, VE_FLOAT2, 2)
CHECKED_FLOATS(F_VertexFloat3, "vertex_float3", 4, 0, VE_FLOAT3, 3)
CHECKED_FLOATS(F_VertexFloat4, "vertex_float4", 5, 0, VE_FLOAT4, 4)
#undef argc_
FAST_FLOATS(F_FastPosition, 2)
FAST_FLOATS(F_FastPosition3D, 3)
FAST_FLOATS(F_FastTexcoord, 2)
FAST_FLOATS(F_FastNormal, 3)
FAST_FLOATS(F_FastFloat1, 1)
FAST_FLOATS(F_FastFloat2, 2)
FAST_FLOATS(F_FastFloat3, 3)
FAST_FLOATS(F_FastFloat4, 4)

VERTEX_BUILTIN(F_VertexColour) {
    InitReal(&result, 0);
    // The colour is worked out even when CheckedSlot returns null, so the count is tested here
    // again to keep from reading arguments that aren't there.
    WriteWord(CheckedSlot("vertex_colour", argc, 3, args, VU_COLOUR, VE_COLOUR, 4),
              argc == 3 ? ColourWord(args) : 0);
}
VERTEX_BUILTIN(F_VertexArgb) {
    InitReal(&result, 0);
    // The script's 32-bit value is stored as given, with its alpha already in it. The count is
    // tested for the same reason as in vertex_colour.
    WriteWord(CheckedSlot("vertex_argb", argc, 2, args, VU_COLOUR, VE_COLOUR, 4),
              argc == 2 ? ArgUInt32(args, 1) : 0);
}
VERTEX_BUILTIN(F_VertexUbyte4) {
    InitReal(&result, 0);
    // No count test is needed here, as WriteBytes reads the arguments only once it has a slot.
    WriteBytes(CheckedSlot("vertex_ubyte4", argc, 5, args, 0, VE_UBYTE4, 4), args);
}
VERTEX_BUILTIN(F_FastColour) {
    InitReal(&result, 0);
    WriteWord(FastSlot(args, 4), ColourWord(args));
}
VERTEX_BUILTIN(F_FastArgb) {
    InitReal(&result, 0);
    WriteWord(FastSlot(args, 4), ArgUInt32(args, 1));
}
VERTEX_BUILTIN(F_FastUbyte4) {
    InitReal(&result, 0);
    WriteBytes(FastSlot(args, 4), args);
}

// ---- Submission and freezing

void TextureArg(RValue* args, int i, int64_t* value, bool* pointer) {
    *pointer = args[i].Kind() == KIND_PTR;
    *value = *pointer ? static_cast<int64_t>(reinterpret_cast<intptr_t>(ArgPtr(args, i))) : ArgInt64(args, i);
}

void Submit(const char* name, RValue& result, int argc, int expected, RValue* args, bool ranged) {
    InitReal(&result, -1);
    if (argc != expected) return RaiseScriptError("%s: Illegal argument count", name);
    int32_t index = BufferArg(args, 0);
    VertexBuffer* b = VertexBuffer_Get(index);
    if (!b) return RaiseScriptError("%s: Illegal vertex buffer specified.", name);
    // Holds for a buffer that has never been through vertex_end or a copy, and so has no layout to
    // draw with.
    if (b->format == -1)
        return RaiseScriptError("%s: Must finish with vertex_end() before submitting.", name);
    int32_t primitive = ArgInt32(args, 1);
    // Primitive type 6 is accepted only while the buffer isn't frozen.
    if (primitive < 1 || primitive > (b->frozen ? 5 : 6))
        return RaiseScriptError("%s: Primitive type error.", name);
    // Without a range, arguments 3 and 4 don't exist and aren't read; first 0 and count -1 stand
    // in for them.
    int32_t first = ranged ? ArgInt32(args, 3) : 0, count = ranged ? ArgInt32(args, 4) : -1;
    if (first < 0) return RaiseScriptError("%s: offset cannot be a negative number!", name);
    int64_t texture;
    bool pointer;
    TextureArg(args, 2, &texture, &pointer);
    VertexBuffer_Submit(index, primitive, texture, pointer, first, count);
}

VERTEX_BUILTIN(F_VertexSubmit) {
    Submit("vertex_submit", result, argc, 3, args, false);
}
VERTEX_BUILTIN(F_VertexSubmitExt) {
    Submit("vertex_submit_ext", result, argc, 5, args, true);
}
// Goes straight to VertexBuffer_Submit without the count, buffer, format and primitive checks of
// Submit.
VERTEX_BUILTIN(F_FastSubmit) {
    InitReal(&result, -1);
    int64_t texture;
    bool pointer;
    TextureArg(args, 2, &texture, &pointer);
    VertexBuffer_Submit(BufferArg(args, 0), ArgInt32(args, 1), texture, pointer, 0, -1);
}
VERTEX_BUILTIN(F_FastSubmitExt) {
    InitReal(&result, -1);
    int32_t first = ArgInt32(args, 3);
    // The one check the fast variant keeps, under the name the script called.
    if (first < 0) return RaiseScriptError("vertex_submit_ext: offset cannot be a negative number!");
    int64_t texture;
    bool pointer;
    TextureArg(args, 2, &texture, &pointer);
    VertexBuffer_Submit(BufferArg(args, 0), ArgInt32(args, 1), texture, pointer, first, ArgInt32(args, 4));
}

VERTEX_BUILTIN(F_VertexFreeze) {
    InitReal(&result, -1);
    if (argc != 1) return RaiseScriptError("vertex_freeze: Illegal argument count");
    VertexBuffer* b = VertexBuffer_Get(BufferArg(args, 0));
    if (!b || b->frozen) return RaiseScriptError("vertex_freeze: Illegal vertex buffer specified.");
    // An open build has to end first, because vertex_end refuses a frozen buffer and could no
    // longer close it.
    if (b->buildingFormat != -1) return RaiseScriptError("vertex_freeze: must end the vertex builder first");
    InitReal(&result, VertexBuffer_Freeze(b));
}
VERTEX_BUILTIN(F_FastFreeze) {
    InitReal(&result, VertexBuffer_Freeze(VertexBuffer_Get(BufferArg(args, 0))));
}

VERTEX_BUILTIN(F_VertexGetNumber) {
    InitReal(&result, 0);
    if (argc != 1) return RaiseScriptError("vertex_get_number: Illegal argument count");
    VertexBuffer* b = VertexBuffer_Get(BufferArg(args, 0));
    if (!b) return RaiseScriptError("vertex_get_number: specified vertex buffer doesn't exists");
    // Counts finished vertices only; one still being written isn't included.
    InitReal(&result, b->vertexCount);
}

VERTEX_BUILTIN(F_VertexGetBufferSize) {
    InitReal(&result, -1);
    VertexBuffer* b = VertexBuffer_Get(BufferArg(args, 0));
    if (!b) return RaiseScriptError("Vertex Buffer index is out of range");
    // This is the number of bytes allocated, not the number written.
    InitReal(&result, b->capacity);
}

// ---- Copies

void CreateFromBuffer(const char* name, RValue& result, int argc, int expected, RValue* args, bool ranged) {
    InitReal(&result, -1);
    if (argc != expected) return RaiseScriptError("%s: Illegal argument count", name);
    IBuffer* source = Buffer_Get(static_cast<int32_t>(ArgRef(args, 0, REF_BUFFER, true) & 0xFFFFFFFF));
    if (!source) return RaiseScriptError("%s: specified buffer doesn't exists", name);
    const VertexFormat* f = VertexFormat_Find(FormatArg(args, 1));
    if (!f) return RaiseScriptError("%s: specified vertex format doesn't exist", name);
    int32_t offset = ranged ? ArgInt32(args, 2) : 0, count = ranged ? ArgInt32(args, 3) : -1;
    // Multiplied in 64 bits so a large count can't wrap: stride 20 and count 100 ask for 2000
    // bytes. Without a range the used size of the source decides, with 256 as the least.
    uint64_t capacity = ranged ? static_cast<uint64_t>(f->stride) * static_cast<uint64_t>(std::max(count, 0))
                               : std::max<int64_t>(256, source->m_usedSize);
    // A negative count with an offset copies nothing.
    if (ranged && count < 0) capacity = 0;
    // A capacity past 31 bits isn't tried at all and ends in the same error as a failed creation.
    int32_t index = capacity <= 0x7FFFFFFFu ? VertexBuffer_Create(static_cast<uint32_t>(capacity)) : -1;
    if (index < 0) return RaiseScriptError("%s: could not create vertex buffer", name);
    // A negative count given by the script leaves the new buffer unfilled, while the -1 of the
    // form without a range is passed on to the fill.
    if (!ranged || count >= 0) VertexBuffer_FillFromBuffer(VertexBuffer_Get(index), source, f, offset, count);
    InitRefValue(&result, REF_VERTEX_BUFFER, index);
}

VERTEX_BUILTIN(F_VertexCreateBufferFromBuffer) {
    CreateFromBuffer("vertex_create_buffer_from_buffer", result, argc, 2, args, false);
}
VERTEX_BUILTIN(F_VertexCreateBufferFromBufferExt) {
    CreateFromBuffer("vertex_create_buffer_from_buffer_ext", result, argc, 4, args, true);
}

// Whether a byte position within a vertex lies inside an element at a multiple of 4 from its start.
bool Aligned(const VertexFormat* f, uint64_t position) {
    // The position is reduced to an offset within one vertex; a stride of 0 counts as offset 0.
    uint64_t within = f->stride ? position % f->stride : 0;
    for (const VertexElement& e : f->elements) {
        uint64_t size = static_cast<uint64_t>(VertexElement_Size(e.type));
        // The end of an element counts as inside it, so a copy may stop there. With three floats
        // at 0 and a colour at 12, the stride is 16: position 20 lies at 4 and passes, 18 lies at
        // 2 and fails.
        if (within >= static_cast<uint64_t>(e.offset) && within <= e.offset + size &&
            (within - e.offset) % 4 == 0)
            return true;
    }
    return f->elements.empty() || within == 0;
}

// Copies bytes into the buffer at `at`, growing it to exactly the end, and resets the builder.
void Place(VertexBuffer* b, const VertexFormat* f, uint64_t at, const uint8_t* bytes, uint64_t n) {
    // The caller's offset and length are added in 64 bits. If the end doesn't fit 31 bits, or the
    // resize fails, nothing is copied and the builder state stays as it was.
    uint64_t end = at + n;
    if (end > 0x7FFFFFFFu) return;
    if (b->capacity < end && !VertexBuffer_Resize(b, static_cast<uint32_t>(end))) return;
    // b->data is read only after the resize, which may have moved it.
    memmove(b->data + at, bytes, n);
    // Position and count only ever rise here, so overwriting the middle of a buffer doesn't
    // shorten it.
    b->writePosition = std::max<uint32_t>(b->writePosition, static_cast<uint32_t>(end));
    // Only whole vertices count: an end at byte 100 with a stride of 16 gives 6.
    b->vertexCount = std::max<int32_t>(b->vertexCount, f->stride ? static_cast<int32_t>(end / f->stride) : 0);
    b->vertexMask = 0;
    // Any open build is closed, so the script has to call vertex_begin before writing again. The
    // buffer's finished format isn't touched here; the callers see to it.
    b->buildingFormat = -1;
    b->elementCursor = 0;
    b->elementsPerVertex = static_cast<uint32_t>(f->elements.size());
    b->writing = nullptr;
}

VERTEX_BUILTIN(F_VertexUpdateBufferFromBuffer) {
    const char* name = "vertex_update_buffer_from_buffer";
    InitReal(&result, 0);
    // Registered with -1 as its argument count, so the limits are checked here.
    if (argc < 3 || argc > 5) return RaiseScriptError("%s: Illegal argument count", name);
    VertexBuffer* b = VertexBuffer_Get(BufferArg(args, 0));
    if (!b) return RaiseScriptError("%s: Vertex Buffer index is out of range", name);
    int32_t dest = ArgInt32(args, 1);
    if (dest < 0) return RaiseScriptError("%s: destination offset must be a positive number", name);
    IBuffer* source = Buffer_Get(static_cast<int32_t>(ArgRef(args, 2, REF_BUFFER, true) & 0xFFFFFFFF));
    if (!source) return RaiseScriptError("%s: specified buffer doesn't exists", name);
    int32_t from = argc > 3 ? ArgInt32(args, 3) : 0;
    if (from < 0) return RaiseScriptError("%s: source offset must be a positive number", name);
    if (b->frozen) return RaiseScriptError("%s: cannot update a frozen vertex buffer", name);
    // The destination's own finished format sets the alignment rules, so the buffer needs a
    // vertex_end or an earlier copy first.
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(b->format));
    if (!f) return RaiseScriptError("%s: unknown vertex buffer format", name);
    int64_t used = source->m_usedSize;
    int64_t size = argc > 4 ? ArgInt32(args, 4) : -1;
    // A size that is negative or left out means all the used bytes.
    if (size < 0) size = used;
    // Cut to what is left after the source offset: with 100 bytes used, offset 40 and size 80, 60
    // are copied.
    int64_t bytes = std::min<int64_t>(size, used - from);
    if (bytes <= 0 || from >= source->m_size) return;
    // The source's allocated size is a second limit, so the read can't run past its storage.
    bytes = std::min<int64_t>(bytes, source->m_size - from);
    if (!Aligned(f, static_cast<uint64_t>(dest)))
        return RaiseScriptError("%s: destination offset must be aligned to a vertex element", name);
    // The end is tested after the length has been cut, so a source that runs short in the middle
    // of an element can raise this error.
    if (!Aligned(f, static_cast<uint64_t>(dest) + bytes))
        return RaiseScriptError("%s: destination size must be aligned to a vertex element", name);
    Place(b, f, static_cast<uint64_t>(dest), source->m_data + from, static_cast<uint64_t>(bytes));
}

VERTEX_BUILTIN(F_VertexUpdateBufferFromVertex) {
    const char* name = "vertex_update_buffer_from_vertex";
    InitReal(&result, 0);
    if (argc < 3 || argc > 5) return RaiseScriptError("%s: Illegal argument count", name);
    VertexBuffer* d = VertexBuffer_Get(BufferArg(args, 0));
    if (!d) return RaiseScriptError("%s: destination vertex buffer index is out of range", name);
    int32_t destVertex = ArgInt32(args, 1);
    if (destVertex < 0)
        return RaiseScriptError(
            "vertex_update_buffer_from_buffer: destination vertex must be a positive number");
    VertexBuffer* s = VertexBuffer_Get(BufferArg(args, 2));
    if (!s) return RaiseScriptError("%s: source vertex buffer index is out of range", name);
    // Place may resize the destination before it copies, which could move the very bytes the
    // source pointer refers to if both were one buffer.
    if (s == d) return RaiseScriptError("%s: source and destination cannot be the same vertex buffer", name);
    if (d->frozen) return RaiseScriptError("%s: destination vertex buffer cannot be frozen", name);
    if (s->frozen) return RaiseScriptError("%s: source vertex buffer cannot be frozen", name);
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(s->format));
    if (!f) return RaiseScriptError("%s: unknown source vertex buffer format", name);
    // A destination without a format skips the comparison and takes the source's format below.
    if (d->format != -1 && !VertexFormat_Equals(VertexFormat_Find(static_cast<uint32_t>(d->format)), f))
        return RaiseScriptError("%s: source and destination vertex buffers must use the same vertex format",
                                name);
    int32_t sourceVertex = argc > 3 ? ArgInt32(args, 3) : 0;
    if (sourceVertex < 0)
        return RaiseScriptError("vertex_update_buffer_from_buffer: source vertex must be a positive number");
    // Set before the lengths are worked out, so the destination has this format even when nothing
    // is copied.
    d->format = f->id;
    int64_t count = argc > 4 ? ArgInt32(args, 4) : -1;
    if (count < 0) count = s->vertexCount;
    int64_t stride = f->stride;
    // The count is cut to the vertices after the first one taken. With 8 vertices, stride 12,
    // start 4 and count 10, that is min(120, 48) = 48 bytes. A start past the end gives a negative
    // length, which returns below.
    int64_t bytes =
        std::min<int64_t>(count * stride, (static_cast<int64_t>(s->vertexCount) - sourceVertex) * stride);
    // Also kept within the source's allocated bytes, in case its vertex count reaches further than
    // its storage.
    bytes = std::min<int64_t>(bytes, static_cast<int64_t>(s->capacity) - sourceVertex * stride);
    if (bytes <= 0) return;
    // Vertex numbers become byte offsets here: vertex 2 with a stride of 12 starts at byte 24.
    // Both ends are normally multiples of the stride, so Aligned isn't asked.
    Place(d, f, static_cast<uint64_t>(destVertex) * stride, s->data + sourceVertex * stride,
          static_cast<uint64_t>(bytes));
}

// ---- What the binary buffers read

bool VertexBufferView(int32_t index, const uint8_t** bytes, int32_t* count, bool* frozen, int32_t* format) {
    // Lends the buffer's own memory without copying, so the pointer is good only until the buffer
    // is resized or deleted. On false the outputs aren't written.
    VertexBuffer* b = VertexBuffer_Get(index);
    if (!b) return false;
    *bytes = b->data;
    *count = b->vertexCount;
    *frozen = b->frozen;
    *format = b->format;
    return true;
}

// An unknown format gives 0, so a caller has to test for that before dividing by the stride.
int32_t FormatStride(int32_t format) {
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(format));
    return f ? static_cast<int32_t>(f->stride) : 0;
}
} // namespace

// One past the highest id given out, as the "below the count" test for format handles needs: after
// 3 formats it is VERTEX_FORMAT_USER | 3, and the ids in use end in 0, 1 and 2. Deleted formats
// still lie below it.
int32_t VertexFormat_IdLimit() {
    // Once every serial has been handed out, every user id may name a format.
    if (s_Serial > 0xFFFFFF) return static_cast<int32_t>(VERTEX_FORMAT_USER << 1);
    return static_cast<int32_t>(VERTEX_FORMAT_USER | static_cast<uint32_t>(s_Serial));
}

namespace {
// One row of a registration table. An argc of -1 leaves the count to the routine itself.
struct VertexEntry {
    const char* name;
    TRoutine routine;
    int argc;
    TRoutine fast; // the unchecked variant release mode switches to, or null
};

template <size_t N> void RegisterVertexEntries(const VertexEntry (&entries)[N]) {
    // All names are registered before any fast variant, because the second loop refers to the
    // functions by name.
    for (const VertexEntry& e : entries)
        AddBuiltinFunction(e.name, e.routine, e.argc, true);
    for (const VertexEntry& e : entries)
        if (e.fast) RegisterFastBuiltinVariant(e.name, e.fast);
}
} // namespace

// Both spellings of vertex_colour share one checked and one fast routine, so a change to either
// routine reaches both names.
void RegisterVertexFunctions() {
    static const VertexEntry kEntries[] = {
        {"vertex_create_buffer", F_VertexCreateBuffer, 0, nullptr},
        {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1, nullptr},
        {"vertex_delete_buffer", F_VertexDeleteBuffer, 1, nullptr},
        {"vertex_begin", F_VertexBegin, 2, nullptr},
        {"vertex_end", F_VertexEnd, 1, nullptr},
        {"vertex_position", F_VertexPosition, 3, F_FastPosition},
        {"vertex_position_3d", F_VertexPosition3D, 4, F_FastPosition3D},
        {"vertex_colour", F_VertexColour, 3, F_FastColour},
        {"vertex_color", F_VertexColour, 3, F_FastColour},
        {"vertex_argb", F_VertexArgb, 2, F_FastArgb},
        {"vertex_texcoord", F_VertexTexcoord, 3, F_FastTexcoord},
        {"vertex_normal", F_VertexNormal, 4, F_FastNormal},
        {"vertex_float1", F_VertexFloat1, 2, F_FastFloat1},
        {"vertex_float2", F_VertexFloat2, 3, F_FastFloat2},
        {"vertex_float3", F_VertexFloat3, 4, F_FastFloat3},
        {"vertex_float4", F_VertexFloat4, 5, F_FastFloat4},
        {"vertex_ubyte4", F_VertexUbyte4, 5, F_FastUbyte4},
        {"vertex_submit", F_VertexSubmit, 3, F_FastSubmit},
        {"vertex_submit_ext", F_VertexSubmitExt, 5, F_FastSubmitExt},
        {"vertex_freeze", F_VertexFreeze, 1, F_FastFreeze},
        {"vertex_get_number", F_VertexGetNumber, 1, nullptr},
        {"vertex_get_buffer_size", F_VertexGetBufferSize, 1, nullptr},
        {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2, nullptr},
        {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4, nullptr},
        {"vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1, nullptr},
        {"vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1, nullptr},
    };
    RegisterVertexEntries(kEntries);
    // Through these hooks the binary buffer code gets at vertex data and strides without calling
    // the functions of this area directly.
    g_BufferGraphicsHooks.vertexBuffer = VertexBufferView;
    g_BufferGraphicsHooks.vertexFormatStride = FormatStride;
    g_GraphicsHooks.releaseVertexBuffers = VertexBuffer_ReleaseDeviceBuffers;
}

void RegisterVertexFormatFunctions() {
    static const VertexEntry kEntries[] = {
        {"vertex_format_begin", F_VertexFormatBegin, 0, nullptr},
        {"vertex_format_delete", F_VertexFormatDelete, 1, nullptr},
        {"vertex_format_end", F_VertexFormatEnd, 0, nullptr},
        {"vertex_format_add_position", F_VertexFormatAddPosition, 0, nullptr},
        {"vertex_format_add_position_3d", F_VertexFormatAddPosition3D, 0, nullptr},
        {"vertex_format_add_colour", F_VertexFormatAddColour, 0, nullptr},
        {"vertex_format_add_color", F_VertexFormatAddColour, 0, nullptr},
        {"vertex_format_add_normal", F_VertexFormatAddNormal, 0, nullptr},
        {"vertex_format_add_textcoord", F_VertexFormatAddTexcoord, 0, nullptr},
        {"vertex_format_add_texcoord", F_VertexFormatAddTexcoord, 0, nullptr},
        {"vertex_format_add_custom", F_VertexFormatAddCustom, 2, nullptr},
        {"vertex_format_get_info", F_VertexFormatGetInfo, 1, nullptr},
    };
    // No format function has a fast variant, so only the first loop does any work for this table.
    RegisterVertexEntries(kEntries);
}

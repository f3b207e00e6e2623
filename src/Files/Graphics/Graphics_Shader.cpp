// The shader table, native shaders and the uniform writers.
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Lights.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Owned here. Entries are added at the end and freed all together, so an index kept in a CShader
// stays good until NativeShaders_FreeAll.
std::vector<NativeShader*> s_Native;
// Indexed by shader number; a number with no shader holds null, so walks over the table test each
// entry.
std::vector<CShader*> s_Shaders;
CShader* s_Pending = nullptr;
CShader* s_Applied = nullptr;
// True while the chosen shader differs from the one in use, which is when Shader_ApplyPending has
// work to do.
bool s_Changed = false;
const CShader* s_Reporting = nullptr; // the shader whose error text is being raised

const char* const kSemantics[] = {"INVALID",     "POSITION",     "COLOR", "NORMAL",  "TEXCOORD",
                                  "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                  "TESSFACTOR",  "POSITIONT",    "FOG",   "DEPTH",   "SAMPLE"};

uint32_t Word(const uint8_t* p) {
    uint32_t v;
    // Copied rather than read through a cast pointer, since an offset in the data need not be
    // aligned.
    memcpy(&v, p, 4);
    return v;
}

// A bounded reader of one description.
struct DescReader {
    const uint8_t* data;
    uint64_t size;
    // Once false it stays false, so a caller can read a whole record and test the flag once.
    bool ok = true;
    uint32_t At(uint64_t offset) {
        // The sum is 64-bit and cannot wrap for offsets read from the data. With size 52, offset
        // 48 passes and 49 fails.
        if (offset + 4 > size) {
            ok = false;
            return 0;
        }
        return Word(data + offset);
    }
    std::string Text(uint32_t offset) {
        // Offset 0 stands for an absent string and is not a failure.
        if (offset == 0) return {};
        if (offset >= size) {
            ok = false;
            return {};
        }
        // The terminator must be found inside the data before the string constructor is allowed to
        // run to it.
        const void* end = memchr(data + offset, 0, size - offset);
        if (!end) {
            ok = false;
            return {};
        }
        return std::string(reinterpret_cast<const char*>(data + offset));
    }
    // The table of count entries of entrySize bytes at offset, or false.
    bool Table(uint32_t count, uint32_t offset, uint32_t entrySize) {
        // An empty table passes whatever its offset, even 0.
        if (count == 0) return true;
        // The 64-bit product is tested first, so the subtraction cannot go below zero. With size
        // 100, two entries of 20 bytes may start at offset 60 at the latest.
        if (offset == 0 || static_cast<uint64_t>(count) * entrySize > size ||
            offset > size - count * entrySize)
            ok = false;
        return ok;
    }
};

bool HandleOk(const NativeShader* n, int32_t handle) {
    // A native shader whose device objects are released has an empty uniform list, so every handle
    // fails here until they are made again.
    return n && handle >= 0 && handle < static_cast<int32_t>(n->uniforms.size());
}

NativeShader* AppliedNative() {
    return s_Applied ? NativeShader_Get(s_Applied->nativeIndex) : nullptr;
}

void ShaderContext(bool* fragment, const char** name) {
    // Outside a shader error both outputs keep the caller's values.
    if (!s_Reporting) return;
    *fragment = s_Reporting->failingStage == 1;
    *name = s_Reporting->name;
}

void MatricesChanged(const Matrix44 matrices[MATRIX_COUNT]) {
    // Installed as g_ShaderMatricesChanged, so a matrix change reaches the shader in use without
    // applying it again.
    if (s_Applied && s_Applied->matricesHandle >= 0)
        if (NativeShader* n = AppliedNative())
            n->SetValue(s_Applied->matricesHandle, matrices, 5 * sizeof(Matrix44));
}

// Device objects of a native shader from its kept descriptions: false when a stage is refused
// (stage in *failed: 0 vertex, 1 pixel or link).
bool MakeDeviceObjects(NativeShader* n, int32_t* failed) {
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!dev) {
        *failed = 0;
        n->log = "no graphics device";
        return false;
    }
    // The names, blocks and samplers only borrow pointers into the kept descriptions, and the
    // vectors must live until CreateProgram returns.
    std::vector<const char*> inputNames;
    for (const ShaderDescription::Input& in : n->vertex.inputs)
        inputNames.push_back(in.variable.c_str());
    std::vector<ProgramSource::Block> blocks;
    for (const ShaderDescription::ConstantBuffer& b : n->vertex.buffers)
        blocks.push_back({b.name.c_str(), 0, b.slot});
    for (const ShaderDescription::ConstantBuffer& b : n->pixel.buffers)
        blocks.push_back({b.name.c_str(), 1, b.slot});
    std::vector<ProgramSource::Sampler> samplers;
    for (const ShaderDescription::Sampler& s : n->vertex.samplers)
        samplers.push_back({s.name.c_str(), s.slot});
    for (const ShaderDescription::Sampler& s : n->pixel.samplers)
        samplers.push_back({s.name.c_str(), s.slot});
    ProgramSource source = {n->vertex.code.c_str(), n->pixel.code.c_str(),
                            inputNames.data(),      static_cast<int32_t>(inputNames.size()),
                            blocks.data(),          static_cast<int32_t>(blocks.size()),
                            samplers.data(),        static_cast<int32_t>(samplers.size())};
    const char* error = nullptr;
    int32_t stage = 0;
    n->program = dev->CreateProgram(source, &error, &stage);
    if (!n->program) {
        n->log = error ? error : "";
        *failed = stage == 0 ? 0 : 1;
        return false;
    }
    for (NativeShader::Buffer& b : n->buffers) {
        // A buffer of size 0 still gets a 16-byte device buffer, as a device does not take an
        // empty one.
        b.device =
            dev->CreateBuffer(BufferKind::Constant, static_cast<uint32_t>(b.size > 0 ? b.size : 16), false);
        if (!b.device) CheckHResult(0x80004005u, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
        // Forces an upload on the next ApplyConstantBuffers, which also brings back the values in
        // the CPU copy after the device objects were remade.
        b.dirty = true;
    }
    // Samplers, uniforms and the input signature, vertex stage first.
    n->samplers.clear();
    for (const ShaderDescription::Sampler& s : n->vertex.samplers)
        n->samplers.push_back({s.name, s.slot, 0});
    for (const ShaderDescription::Sampler& s : n->pixel.samplers)
        n->samplers.push_back({s.name, s.slot, 1});
    // A uniform handle is an index into this list, and each CShader keeps the handles it found at
    // creation. Rebuilding must therefore give the same order each time: vertex variables, then
    // pixel ones, with the same ones dropped.
    n->uniforms.clear();
    const int32_t vertexBuffers = static_cast<int32_t>(n->vertex.buffers.size());
    for (int32_t stage2 = 0; stage2 < 2; ++stage2) {
        const ShaderDescription& d = stage2 == 0 ? n->vertex : n->pixel;
        for (const ShaderDescription::Variable& v : d.variables) {
            // A pixel variable counts buffers within its own stage, while n->buffers lists the
            // vertex ones first. With 2 vertex buffers, pixel buffer 1 is index 3.
            int32_t buffer = v.buffer + (stage2 == 1 ? vertexBuffers : 0);
            // Dropping a variable with no such buffer here is what lets SetValue index buffers
            // without a test.
            if (buffer < 0 || buffer >= static_cast<int32_t>(n->buffers.size())) continue;
            const NativeShader::Buffer& b = n->buffers[buffer];
            // A variable that would reach past its buffer's copy is dropped too.
            if (v.offset < 0 || v.size < 0 || static_cast<int64_t>(v.offset) + v.size > b.size) continue;
            n->uniforms.push_back(
                {v.name, buffer, v.offset, v.size, v.classCode, v.columns, v.rows, v.elements});
        }
    }
    n->signature.clear();
    for (const ShaderDescription::Input& in : n->vertex.inputs)
        n->signature.push_back({Shader_SemanticCode(in.semantic.c_str()), in.index});
    return true;
}

void ReleaseDeviceObjects(NativeShader* n) {
    GraphicsDevice* dev = g_GraphicsDevice;
    if (dev && n->program) dev->ReleaseProgram(n->program);
    // Zeroed, as are the buffer handles below, so a second call releases nothing twice. The
    // descriptions and CPU copies stay, and MakeDeviceObjects can rebuild from them.
    n->program = 0;
    for (NativeShader::Buffer& b : n->buffers) {
        if (dev && b.device) dev->ReleaseBuffer(b.device);
        b.device = 0;
    }
    InputLayoutCache_Release(&n->layouts);
    n->samplers.clear();
    n->uniforms.clear();
    n->signature.clear();
}

char* CopyText(const char* text) {
    size_t n = strlen(text) + 1;
    // Taken from MemAlloc because DeleteShader returns it through MemFree.
    char* copy = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    memcpy(copy, text, n);
    return copy;
}

void DeleteShader(CShader* s) {
    if (!s) return;
    // Every reference is dropped before the memory goes, including the drawing code's pointer to
    // the native shader.
    if (s_Pending == s) s_Pending = nullptr;
    if (s_Applied == s) {
        s_Applied = nullptr;
        g_AppliedUserShader = nullptr;
        g_BaseTextureStage = 0;
    }
    MemFree(s->errorText);
    // Only the array is freed. The attribute texts, like the name, point into the data image.
    MemFree(s->attributes);
    MemFree(s);
}

// The setters' common checks: the applied shader's native shader when the handle is usable.
NativeShader* SetterTarget(int32_t handle) {
    if (handle < 0 || !s_Applied) return nullptr;
    NativeShader* n = AppliedNative();
    return HandleOk(n, handle) ? n : nullptr;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Descriptions

int32_t Shader_SemanticCode(const char* name) {
    // Case is ignored, and codes 1 to 12 are the only ones matched: "color" gives 2, while "DEPTH"
    // and unknown names fall through to 4, TEXCOORD.
    for (int32_t code = 1; code <= 12; ++code)
        if (strcasecmp(name, kSemantics[code]) == 0) return code;
    return 4;
}

const char* Shader_SemanticName(int32_t code) {
    return code >= 0 && code < 15 ? kSemantics[code] : kSemantics[0];
}

bool ShaderDescription_Read(const uint8_t* data, uint64_t size, ShaderDescription* out) {
    *out = ShaderDescription{};
    // The header is 13 words, the last at offset 48, hence 52 bytes.
    if (!data || size < 52) return false;
    DescReader r{data, size};
    out->tag = r.At(0);
    // Each count has its table's offset 24 bytes further on: the buffer count at 4 pairs with 28,
    // the code size at 24 with 48. Offsets run from the start of the description.
    uint32_t buffers = r.At(4), variables = r.At(8), samplers = r.At(12), inputs = r.At(20),
             codeSize = r.At(24);
    uint32_t bufferAt = r.At(28), variableAt = r.At(32), samplerAt = r.At(36), inputAt = r.At(44),
             codeAt = r.At(48);
    // Checking the tables first also bounds the loops below, since a count too large for the data
    // is refused before anything is read.
    if (!r.Table(buffers, bufferAt, 20) || !r.Table(variables, variableAt, 32) ||
        !r.Table(samplers, samplerAt, 12) || !r.Table(inputs, inputAt, 20) ||
        !r.Table(codeSize ? 1 : 0, codeAt, codeSize))
        return false;
    for (uint32_t i = 0; i < buffers && r.ok; ++i) {
        uint64_t e = bufferAt + 20ull * i;
        out->buffers.push_back(
            {r.Text(r.At(e)), static_cast<int32_t>(r.At(e + 4)), static_cast<int32_t>(r.At(e + 16))});
    }
    for (uint32_t i = 0; i < variables && r.ok; ++i) {
        uint64_t e = variableAt + 32ull * i;
        ShaderDescription::Variable v;
        v.name = r.Text(r.At(e));
        // The order of this array is the order of the seven words that follow the name, which
        // together fill the 32-byte record.
        int32_t* fields[] = {&v.buffer, &v.offset, &v.size, &v.classCode, &v.columns, &v.rows, &v.elements};
        for (int k = 0; k < 7; ++k)
            *fields[k] = static_cast<int32_t>(r.At(e + 4 + 4 * k));
        out->variables.push_back(v);
    }
    for (uint32_t i = 0; i < samplers && r.ok; ++i) {
        uint64_t e = samplerAt + 12ull * i;
        out->samplers.push_back({r.Text(r.At(e)), static_cast<int32_t>(r.At(e + 4))});
    }
    for (uint32_t i = 0; i < inputs && r.ok; ++i) {
        uint64_t e = inputAt + 20ull * i;
        out->inputs.push_back({r.Text(r.At(e)), static_cast<int32_t>(r.At(e + 4)), r.Text(r.At(e + 8))});
    }
    if (codeSize) {
        const char* code = reinterpret_cast<const char*>(data + codeAt);
        // The text ends at the first zero byte or at codeSize, so it needs no terminator of its
        // own.
        out->code.assign(code, strnlen(code, codeSize));
    }
    // On false the output may be partly filled, and the caller has to discard it.
    return r.ok;
}

// ---------------------------------------------------------------------------------------------
// Native shaders

DeviceHandle NativeShader::InputLayout(uint32_t formatId) {
    return GR_D3D_GetInputLayout(formatId, &layouts, signature.data(),
                                 static_cast<int32_t>(signature.size()));
}

void NativeShader::ApplyConstantBuffers() {
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!dev) return;
    for (Buffer& b : buffers) {
        if (!b.device) continue;
        // SetValue writes only the CPU copy, so several uniform changes between two draws cost one
        // upload here. Binding is done every time, as another shader may have used the slot.
        if (b.dirty) {
            dev->UpdateBuffer(b.device, 0, b.cpu.data(), static_cast<uint32_t>(b.cpu.size()));
            b.dirty = false;
        }
        dev->BindConstantBuffer(b.stage, b.slot, b.device);
    }
}

bool NativeShader::SetValue(int32_t handle, const void* data, uint32_t n) {
    if (handle < 0 || handle >= static_cast<int32_t>(uniforms.size()) || !data) return false;
    // The data is laid out in one of three ways: narrow vectors spread over registers, matrices
    // transposed, or a plain copy.
    const Uniform& u = uniforms[handle];
    Buffer& b = buffers[u.buffer];
    uint8_t* dst = b.cpu.data() + u.offset;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // In a constant buffer each array element starts on a 16-byte register while the caller's data
    // is packed. Three 2-float elements arrive at bytes 0, 8 and 16 and are stored at 0, 16 and
    // 32.
    if (u.elements != 0 && u.rows == 1 && u.columns != 4) {
        // Vectors narrower than a register: one element per 16-byte register.
        uint32_t stride = static_cast<uint32_t>(std::max(u.columns, 1)) * 4;
        uint32_t k = n / stride;
        if (k < 1) {
            OutputConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return false;
        }
        // The last element needs only its own width, not a full register: four single floats take
        // 3 * 16 + 4 = 52 bytes.
        if (static_cast<uint64_t>(k - 1) * 16 + stride > static_cast<uint64_t>(u.size)) {
            OutputConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return false;
        }
        for (uint32_t i = 0; i < k; ++i)
            memcpy(dst + 16 * i, src + stride * i, stride);
        // Bytes short of a whole element go into the next register if the uniform has one. With 20
        // bytes of 2-float elements, two are stored and the last 4 bytes land at offset 32.
        uint32_t rest = n - k * stride;
        if (rest > 0 && 16ull * k < static_cast<uint64_t>(u.size))
            memcpy(dst + 16 * k, src + k * stride, std::min<uint64_t>(rest, u.size - 16ull * k));
    } else if (u.classCode == 5 && u.columns == 4 && u.rows == 4 && kind == 1) {
        // Whole matrices only, as many as both the data and the uniform hold: 100 bytes of input
        // set one matrix. Each is transposed, so input float 1 is stored as float 4.
        uint32_t count = std::min<uint32_t>(n / 64, static_cast<uint32_t>(u.size) / 64);
        for (uint32_t m = 0; m < count; ++m) {
            float in[16], out[16];
            memcpy(in, src + 64 * m, 64);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    out[4 * r + c] = in[4 * c + r];
            memcpy(dst + 64 * m, out, 64);
        }
    } else {
        // Data longer than the uniform is cut, so it cannot spill into the neighbouring variables.
        memcpy(dst, src, std::min<uint64_t>(n, static_cast<uint64_t>(u.size)));
    }
    b.dirty = true;
    return true;
}

int32_t NativeShader_Create(const uint8_t* vertex, uint64_t vertexSize, const uint8_t* pixel,
                            uint64_t pixelSize, int32_t kind) {
    // Answers the new index, or -1 when the vertex stage fails and -2 when the pixel stage or the
    // link does. Shader_CreateFromBlobs picks its message from that.
    NativeShader* n = new NativeShader;
    n->kind = kind;
    if (!ShaderDescription_Read(vertex, vertexSize, &n->vertex)) {
        DebugConsole->Output("Shader: damaged vertex description\n");
        delete n;
        return -1;
    }
    if (!ShaderDescription_Read(pixel, pixelSize, &n->pixel)) {
        DebugConsole->Output("Shader: damaged pixel description\n");
        delete n;
        return -2;
    }
    // Vertex buffers are listed first, which MakeDeviceObjects relies on when it shifts the pixel
    // stage's buffer numbers.
    for (int32_t stage = 0; stage < 2; ++stage)
        for (const ShaderDescription::ConstantBuffer& cb : (stage == 0 ? n->vertex : n->pixel).buffers) {
            NativeShader::Buffer b;
            b.slot = cb.slot;
            b.size = std::clamp(cb.size, 0, 65536); // a uniform block holds at most 64 KiB
            b.stage = stage;
            // Zero-filled, so a uniform that is never set reads as 0 in the shader.
            b.cpu.assign(static_cast<size_t>(b.size), 0);
            n->buffers.push_back(std::move(b));
        }
    int32_t failed = 0;
    if (!MakeDeviceObjects(n, &failed)) {
        DebugConsole->Output("%s", n->log.c_str());
        if (!n->log.empty() && n->log.back() != '\n') DebugConsole->Output("\n");
        ReleaseDeviceObjects(n);
        delete n;
        return failed == 0 ? -1 : -2;
    }
    s_Native.push_back(n);
    return static_cast<int32_t>(s_Native.size()) - 1;
}

NativeShader* NativeShader_Get(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_Native.size()) ? s_Native[index] : nullptr;
}

int32_t NativeShader_Count() {
    return static_cast<int32_t>(s_Native.size());
}

void NativeShaders_ReleaseDeviceObjects() {
    // The shaders keep their places in the table, so the indices held by CShader entries are still
    // right when the device objects come back.
    for (NativeShader* n : s_Native)
        ReleaseDeviceObjects(n);
}

void NativeShaders_RecreateDeviceObjects() {
    for (NativeShader* n : s_Native) {
        int32_t failed = 0;
        // A shader that cannot be remade stays in the table without program or uniforms, and its
        // setters then answer false.
        if (!MakeDeviceObjects(n, &failed)) ReleaseDeviceObjects(n);
    }
}

void NativeShaders_FreeAll() {
    if (s_Applied) {
        // Drawing code would otherwise keep a pointer to a native shader deleted below. s_Applied
        // itself stays, but its index finds nothing once the table is empty.
        g_AppliedUserShader = nullptr;
        g_BaseTextureStage = 0;
    }
    for (NativeShader* n : s_Native) {
        ReleaseDeviceObjects(n);
        delete n;
    }
    s_Native.clear();
}

// ---------------------------------------------------------------------------------------------
// The shader table

bool Shader_CreateFromBlobs(CShader* s) {
    // Everything starts at -1 because 0 is a usable index and handle. An early return then leaves
    // a shader with no native part and no uniforms.
    s->nativeIndex = -1;
    s->baseTextureSlot = -1;
    s->matricesHandle = s->lightDirectionHandle = s->lightPosRangeHandle = s->lightColourHandle = -1;
    s->ambientHandle = s->lightingEnabledHandle = -1;
    const uint8_t* vs = s->vertexDescription;
    const uint8_t* ps = s->pixelDescription;
    // When just one stage is present, its bytes are the compiler's error text instead of a
    // description. The text is kept and raised when the shader is applied.
    if (vs && !ps) {
        s->errorText = CopyText(reinterpret_cast<const char*>(vs));
        s->failingStage = 0;
        return false;
    }
    if (ps && !vs) {
        s->errorText = CopyText(reinterpret_cast<const char*>(ps));
        s->failingStage = 1;
        return false;
    }
    // With neither stage there is no text to keep; Shader_LoadChunk then supplies one.
    if (!vs) return false;
    int32_t native = NativeShader_Create(vs, s->vertexSize, ps, s->pixelSize, s->kind);
    if (native < 0) {
        s->errorText = CopyText(native == -1 ? "Vertex shader not compatible with this device"
                                             : "Pixel shader not compatible with this device");
        s->failingStage = native == -1 ? 0 : 1;
        return false;
    }
    s->nativeIndex = native;
    // The lookups go through nativeIndex, so it must be set before them. A name the shader lacks
    // leaves -1, which later code tests before writing.
    s->baseTextureSlot = Shader_GetSamplerIndex(s, "kw_BaseTexture");
    s->matricesHandle = Shader_GetUniformLocation(s, "kw_Matrices");
    s->lightDirectionHandle = Shader_GetUniformLocation(s, "kw_Lights_Direction");
    s->lightPosRangeHandle = Shader_GetUniformLocation(s, "kw_Lights_PosRange");
    s->lightColourHandle = Shader_GetUniformLocation(s, "kw_Lights_Colour");
    s->ambientHandle = Shader_GetUniformLocation(s, "kw_AmbientColour");
    s->lightingEnabledHandle = Shader_GetUniformLocation(s, "kw_LightingEnabled");
    return true;
}

bool Shader_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    Shader_FreeAll();
    // A payload of no bytes at all is a valid empty table; 1 to 3 bytes are damage.
    if (length < 4) return length == 0;
    uint32_t count = Word(payload);
    // Dividing the length avoids an overflow from multiplying a large count. A 20-byte payload has
    // room for at most 4 offsets.
    if (count > (length - 4) / 4) return false;
    s_Shaders.assign(count, nullptr);
    auto inImage = [&](uint64_t offset, uint64_t bytes) {
        // The offset is tested first, so the subtraction cannot wrap around.
        return offset <= imageSize && bytes <= imageSize - offset;
    };
    auto text = [&](uint32_t offset) -> const char* {
        // Answers a pointer into the image rather than a copy, so the image must outlive the
        // shader table.
        if (offset == 0 || offset >= imageSize || !memchr(image + offset, 0, imageSize - offset))
            return nullptr;
        return reinterpret_cast<const char*>(image + offset);
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = Word(payload + 4 + 4ull * i);
        // Offset 0 leaves a hole, and the shaders after it keep their own numbers.
        if (at == 0) continue;
        if (!inImage(at, 48)) return false;
        const uint8_t* e = image + at;
        uint32_t kindWord = Word(e + 4);
        uint32_t attributes = Word(e + 40);
        if (!inImage(at + 44ull, 4ull * attributes)) return false;
        CShader* s = static_cast<CShader*>(MemAlloc(sizeof(CShader), __FILE__, __LINE__, true));
        // Stored before the remaining checks, so an entry abandoned by a false return is still
        // found and freed by Shader_FreeAll.
        s_Shaders[i] = s;
        s->index = static_cast<int32_t>(i);
        s->name = text(Word(e));
        if (!s->name) s->name = "";
        // The top bit says that an extra block follows the attribute names; the other 31 bits are
        // the kind.
        s->kind = static_cast<int32_t>(kindWord & 0x7FFFFFFFu);
        for (int k = 0; k < 6; ++k)
            s->offsets[k] = Word(e + 8 + 4 * k);
        uint32_t vs = Word(e + 32), ps = Word(e + 36);
        if ((vs && vs >= imageSize) || (ps && ps >= imageSize)) return false;
        s->vertexDescription = vs ? image + vs : nullptr;
        s->pixelDescription = ps ? image + ps : nullptr;
        // The entry gives no size for a stage, so the rest of the image is the upper bound for the
        // reader's checks.
        s->vertexSize = vs ? imageSize - vs : 0;
        s->pixelSize = ps ? imageSize - ps : 0;
        // A lone stage is read as text by Shader_CreateFromBlobs, which needs a terminator inside
        // the image.
        if ((vs && !ps && !text(vs)) || (ps && !vs && !text(ps))) return false;
        s->attributeCount = static_cast<int32_t>(attributes);
        // One place more than the count, so a shader without attributes still asks for a block of
        // non-zero size.
        s->attributes = static_cast<const char**>(
            MemAlloc(sizeof(char*) * (attributes + 1ull), __FILE__, __LINE__, true));
        for (uint32_t a = 0; a < attributes; ++a)
            s->attributes[a] = text(Word(e + 44 + 4 * a));
        // The extra block follows the names: an entry at 1000 with 3 attributes has it at 1000 +
        // 44 + 12 = 1056.
        uint64_t ext = at + 44ull + 4ull * attributes;
        if (kindWord & 0x80000000u) {
            if (!inImage(ext, 4)) return false;
            if (Word(image + ext) >= 1) {
                if (!inImage(ext + 4, 32)) return false;
                for (int k = 0; k < 4; ++k) {
                    uint32_t p = Word(image + ext + 4 + 8 * k), n = Word(image + ext + 8 + 8 * k);
                    // A block outside the image becomes null without failing the load, so users
                    // must test the pointer and not the size.
                    s->extended[k] = p && inImage(p, n) ? image + p : nullptr;
                    s->extendedSizes[k] = n;
                }
            }
        }
        // A shader that fails to build does not stop the load. It keeps its number and carries an
        // error text for the moment it is applied.
        if (!Shader_CreateFromBlobs(s) && !s->errorText) {
            DebugConsole->Output(
                "Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", s->name);
            s->errorText = CopyText("Invalid shader");
        }
    }
    return true;
}

CShader* Shader_Get(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_Shaders.size()) ? s_Shaders[index] : nullptr;
}

int32_t Shader_Count() {
    return static_cast<int32_t>(s_Shaders.size());
}

bool Shader_Exists(int32_t index) {
    return Shader_Get(index) != nullptr;
}

const char* Shader_GetName(int32_t index) {
    CShader* s = Shader_Get(index);
    return s ? s->name : "<undefined>";
}

int32_t Shader_FindByName(const char* name) {
    if (!name) return -1;
    for (CShader* s : s_Shaders)
        if (s && strcmp(s->name, name) == 0) return s->index;
    return -1;
}

std::vector<int32_t> Shader_ListIndices() {
    std::vector<int32_t> out;
    for (CShader* s : s_Shaders)
        if (s) out.push_back(s->index);
    return out;
}

void Shader_FreeAll() {
    for (CShader* s : s_Shaders)
        DeleteShader(s);
    s_Shaders.clear();
    s_Pending = s_Applied = nullptr;
    s_Changed = false;
}

int32_t Shader_GetUniformLocation(const CShader* shader, const char* name) {
    const NativeShader* n = shader && name ? NativeShader_Get(shader->nativeIndex) : nullptr;
    if (!n) return -1;
    for (size_t i = 0; i < n->uniforms.size(); ++i) {
        const std::string& u = n->uniforms[i].name;
        // A single leading underscore in the shader's own name is optional, so "speed" also finds
        // "_speed". The first match wins, and vertex uniforms come first.
        if (u == name || (u.size() > 1 && u[0] == '_' && u.compare(1, std::string::npos, name) == 0))
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name) {
    const NativeShader* n = shader && name ? NativeShader_Get(shader->nativeIndex) : nullptr;
    if (!n) return -1;
    // A sampler may carry the 9-character prefix "sampler__", so "mask" also finds
    // "sampler__mask". The answer is the device slot, not a place in the list.
    for (const NativeShader::SamplerSlot& s : n->samplers)
        if (s.name == name ||
            (s.name.rfind("sampler__", 0) == 0 && s.name.compare(9, std::string::npos, name) == 0))
            return s.slot;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Pending and applied shader

void Shader_SetPending(CShader* shader) {
    if (s_Pending == shader) return;
    s_Pending = shader;
    // Going back to the applied shader cancels the change: with A applied, choosing B and then A
    // leaves nothing to do.
    s_Changed = s_Pending != s_Applied;
}

CShader* Shader_GetPending() {
    return s_Pending;
}

CShader* Shader_GetApplied() {
    return s_Applied;
}

bool Shader_ChangePending() {
    return s_Changed;
}

// The lighting builtins' own table: the light uniforms always show what scripts set, also when a
// light changes while the shader stays current.
void Shader_UploadLightUniforms() {
    const CShader* s = s_Applied;
    NativeShader* n = s ? AppliedNative() : nullptr;
    if (!n) return;
    const LightTable& l = g_LightTable;
    // The low byte is the first component: ambient 0xFF804020 becomes 0.125, 0.251, 0.502, 1.
    if (s->ambientHandle >= 0) {
        float c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = static_cast<float>((l.ambient >> (8 * i)) & 0xFF) / 255.0f;
        n->SetValue(s->ambientHandle, c, sizeof c);
    }
    if (s->lightDirectionHandle >= 0) n->SetValue(s->lightDirectionHandle, l.direction, sizeof l.direction);
    if (s->lightColourHandle >= 0) {
        // Each colour is multiplied by its light's enabled value, so a light at 0 goes up as black
        // and the shader needs no separate flags.
        float c[8][4];
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k)
                c[i][k] = l.colour[i][k] * l.enabled[i];
        n->SetValue(s->lightColourHandle, c, sizeof c);
    }
    if (s->lightPosRangeHandle >= 0)
        n->SetValue(s->lightPosRangeHandle, l.positionRange, sizeof l.positionRange);
    if (s->lightingEnabledHandle >= 0) {
        // Passed with an integer's bits; a float 1 would read as a huge number in an int uniform.
        const int32_t on = l.lightingOn; // an int uniform
        n->SetValue(s->lightingEnabledHandle, &on, sizeof on);
    }
}

void Shader_ApplyPending() {
    // Queued vertices were meant for the shader applied until now, so they go out before it
    // changes.
    Batch_Flush();
    s_Applied = s_Pending;
    s_Changed = false;
    if (s_Applied && s_Applied->errorText) {
        // Reported as the shader's compilation error (its name and failing stage), not as an error of
        // the event that applied it; restored also when a script's try block catches it.
        struct Reporting {
            // This initialiser runs before the constructor body overwrites g_EventType, so it
            // holds the old value for the destructor.
            int32_t eventType = g_EventType;
            explicit Reporting(CShader* shader) {
                s_Reporting = shader;
                g_EventType = -1;
            }
            ~Reporting() {
                g_EventType = eventType;
                s_Reporting = nullptr;
            }
        } reporting(s_Applied);
        RaiseScriptErrorText(s_Applied->errorText);
    }
    // Null for a shader that failed to build as well as for none.
    NativeShader* n = AppliedNative();
    g_AppliedUserShader = n;
    if (!s_Applied) {
        g_BaseTextureStage = 0;
        return;
    }
    g_BaseTextureStage = s_Applied->baseTextureSlot;
    if (!n) return;
    const CShader* s = s_Applied;
    if (s->matricesHandle >= 0) {
        // Sets the matrices as they stand now; later changes arrive through MatricesChanged.
        Matrix44 m[MATRIX_COUNT];
        for (int32_t i = 0; i < MATRIX_COUNT; ++i)
            Graphics_GetMatrix(i, &m[i]);
        n->SetValue(s->matricesHandle, m, sizeof m);
    }
    Shader_UploadLightUniforms();
}

bool Shader_SetCurrent(int32_t index) {
    CShader* shader = nullptr;
    if (index != -1) {
        if (index < 0 || index >= Shader_Count()) {
            RaiseScriptError("Illegal shader handle");
            return false;
        }
        // A hole in the table gives null here, which selects no shader just as -1 does.
        shader = s_Shaders[index];
    }
    bool wasChanged = s_Changed;
    CShader* before = s_Pending;
    Shader_SetPending(shader);
    // Also applies when the choice is unchanged but was made earlier through Shader_SetPending and
    // is still waiting.
    if (before != s_Pending || wasChanged) Shader_ApplyPending();
    return true;
}

void Shader_ResetCurrent() {
    // Submits the batch even when there is no shader to reset.
    Batch_Flush();
    if (s_Pending) {
        s_Pending = nullptr;
        s_Changed = s_Applied != nullptr;
    }
    if (s_Changed) Shader_ApplyPending();
}

// ---------------------------------------------------------------------------------------------
// Uniform setters

bool Shader_SetUniformFloat(int32_t handle, int32_t count, const float values[4]) {
    NativeShader* n = SetterTarget(handle);
    if (!n) return false;
    // Between one and four values go in, so a count of 0 still writes the first.
    count = std::clamp(count, 1, 4);
    return n->SetValue(handle, values, static_cast<uint32_t>(count) * 4);
}

bool Shader_SetUniformInt(int32_t handle, int32_t count, const float values[4]) {
    NativeShader* n = SetterTarget(handle);
    if (!n) return false;
    count = std::clamp(count, 1, 4);
    int32_t ints[4] = {};
    for (int32_t i = 0; i < count; ++i) {
        double t = std::trunc(static_cast<double>(values[i]));
        // Fractions are cut towards zero, so -2.7 becomes -2. The range test comes before the cast
        // because casting NaN, infinity or a value beyond 32 bits is undefined in C++; those
        // become INT32_MIN.
        ints[i] = std::isfinite(t) && std::fabs(t) < 2147483648.0 ? static_cast<int32_t>(t) : INT32_MIN;
    }
    return n->SetValue(handle, ints, static_cast<uint32_t>(count) * 4);
}

namespace {
bool ArrayTooLarge(const NativeShader* n, int32_t handle, int32_t count) {
    const NativeShader::Uniform& u = n->uniforms[handle];
    // Counted in single values: 8 elements of 4 columns and 1 row hold 32. A uniform that is no
    // array has 0 elements and counts as one. The 64-bit product keeps large shapes from
    // overflowing.
    int64_t capacity = static_cast<int64_t>(u.rows) * u.columns * std::max(u.elements, 1);
    return count > capacity;
}
} // namespace

bool Shader_SetUniformFloatArray(int32_t handle, int32_t count, const float* values) {
    NativeShader* n = SetterTarget(handle);
    if (!n || count < 0 || !values) return false;
    if (ArrayTooLarge(n, handle, count))
        RaiseScriptError("shader_set_uniform_f_array: Array too large for shader");
    // The values are tightly packed here; SetValue spreads them over registers where needed and
    // applies its own size limit.
    return n->SetValue(handle, values, static_cast<uint32_t>(count) * 4);
}

bool Shader_SetUniformIntArray(int32_t handle, int32_t count, const int32_t* values) {
    NativeShader* n = SetterTarget(handle);
    if (!n || count < 0 || !values) return false;
    if (ArrayTooLarge(n, handle, count))
        RaiseScriptError("shader_set_uniform_i_array: Array too large for shader");
    return n->SetValue(handle, values, static_cast<uint32_t>(count) * 4);
}

bool Shader_SetUniformMatrix(int32_t handle, int32_t matrices, const float* values) {
    NativeShader* n = SetterTarget(handle);
    if (!n || matrices <= 0 || !values) return false;
    // A matrix is 16 floats, 64 bytes, so two matrices pass 128 bytes. Any transposing is left to
    // SetValue.
    return n->SetValue(handle, values, static_cast<uint32_t>(matrices) * 64);
}

void Shader_Register() {
    GameData_SetChunkReader("SHDR", Shader_LoadChunk);
    // The display calls this pair around the loss of the device: the first drops the device
    // objects, the second rebuilds them from the descriptions kept in memory.
    g_GraphicsHooks.releaseShaders = NativeShaders_ReleaseDeviceObjects;
    g_GraphicsHooks.recreateShaders = NativeShaders_RecreateDeviceObjects;
    g_ShaderMatricesChanged = MatricesChanged;
    g_ScriptErrorHooks.shaderContext = ShaderContext;
}

// Shaders: the SHDR chunk's table of shader assets (CShader, by asset index), the native shaders
// made from their two stage descriptions (NativeShader: program, constant buffers as std140
// uniform blocks, uniforms by handle, samplers, input signature and input-layout cache), the
// pending and applied shader and the engine's built-in uniforms. Main thread only.
//
// A stage description keeps the reflection layout of a compiled shader: little-endian words,
// offsets from the description's first byte (0 absent), names NUL-terminated inside it:
//   0 tag ("GLSL": the code is GLSL 330 source text), 4 constant-buffer count, 8 variable count,
//   12 sampler count, 16 further count (not read), 20 input-element count, 24 code size,
//   28..48 offsets of the constant-buffer, variable, sampler, further (not read), input-element
//   tables and of the code.
//   Constant buffer (20 bytes): name, slot, 2 words not read, size. Variable (32): name, buffer
//   index, byte offset, size, class (0 scalar, 1 vector, 5 matrix), columns, rows, elements (0: not
//   an array). Sampler (12): name, slot, 1 word not read. Input element (20): semantic name,
//   semantic index, offset of the input's variable name in the code, 2 words not read.
// Constant buffers are uniform blocks of that name, bound per stage and slot; samplers are bound to
// the texture stage of their slot; input i of the vertex description is vertex attribute i.
#pragma once
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include <cstdint>
#include <string>
#include <vector>

struct ShaderDescription {
    struct ConstantBuffer {
        std::string name;
        int32_t slot;
        int32_t size;
    };
    struct Variable {
        std::string name;
        int32_t buffer, offset, size, classCode, columns, rows, elements;
    };
    struct Sampler {
        std::string name;
        int32_t slot;
    };
    struct Input {
        std::string semantic;
        int32_t index;
        std::string variable;
    };
    uint32_t tag = 0;
    std::vector<ConstantBuffer> buffers;
    std::vector<Variable> variables;
    std::vector<Sampler> samplers;
    std::vector<Input> inputs;
    std::string code;
};

// Reads a description of at most size bytes; false for one whose tables or names run past it.
bool ShaderDescription_Read(const uint8_t* data, uint64_t size, ShaderDescription* out);

// Semantic code of a semantic name ("POSITION" .. "FOG", any case; others 4) and back.
int32_t Shader_SemanticCode(const char* name);
const char* Shader_SemanticName(int32_t code);

class NativeShader final : public BatchShader {
  public:
    struct Buffer {
        int32_t slot, size, stage;
        std::vector<uint8_t> cpu;
        DeviceHandle device = 0;
        bool dirty = true;
    };
    struct Uniform {
        std::string name;
        int32_t buffer, offset, size, classCode, columns, rows, elements;
    };
    struct SamplerSlot {
        std::string name;
        int32_t slot, stage;
    };

    ShaderDescription vertex, pixel;
    int32_t kind = 0;
    DeviceHandle program = 0;
    std::vector<Buffer> buffers;
    std::vector<SamplerSlot> samplers;
    std::vector<Uniform> uniforms;
    std::vector<InputSignatureEntry> signature;
    InputLayoutCache layouts;
    // The compiler's or linker's log of the last refusal.
    std::string log;

    bool HasProgram() const override { return program != 0; }
    DeviceHandle Program() const override { return program; }
    DeviceHandle InputLayout(uint32_t formatId) override;
    void ApplyConstantBuffers() override;
    // Writes n bytes into a uniform by the rules for arrays and matrices; false when nothing was
    // written (the reason is on the output console).
    bool SetValue(int32_t handle, const void* data, uint32_t n);
};

// Makes a native shader from the two descriptions: its index in the native table, or -1 when the
// vertex stage is refused, -2 when the pixel stage or the link is (the log on the debug console).
int32_t NativeShader_Create(const uint8_t* vertex, uint64_t vertexSize, const uint8_t* pixel,
                            uint64_t pixelSize, int32_t kind);
NativeShader* NativeShader_Get(int32_t index);
int32_t NativeShader_Count();
void NativeShaders_ReleaseDeviceObjects();
void NativeShaders_RecreateDeviceObjects();
void NativeShaders_FreeAll();

struct CShader {
    int32_t index;
    const char* name;
    int32_t kind;
    uint32_t offsets[6]; // kept, not used
    const uint8_t* vertexDescription;
    const uint8_t* pixelDescription;
    uint64_t vertexSize, pixelSize; // bytes available from each to the end of the data file
    const uint8_t* extended[4];
    uint32_t extendedSizes[4];
    char* errorText;      // null when usable
    uint8_t failingStage; // 0 vertex, 1 fragment
    int32_t attributeCount;
    const char** attributes;
    int32_t nativeIndex; // -1 none
    int32_t baseTextureSlot;
    int32_t matricesHandle, lightDirectionHandle, lightPosRangeHandle, lightColourHandle, ambientHandle,
        lightingEnabledHandle;
};

// The SHDR reader: replaces the table. False for a damaged chunk.
bool Shader_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
bool Shader_CreateFromBlobs(CShader* shader);
CShader* Shader_Get(int32_t index);
int32_t Shader_Count();
bool Shader_Exists(int32_t index);
// The shader's name, or "<undefined>".
const char* Shader_GetName(int32_t index);
int32_t Shader_FindByName(const char* name);
std::vector<int32_t> Shader_ListIndices();
void Shader_FreeAll();

// The uniform handle of a name (also "_" + name), or -1; the sampler slot of a name (also
// "sampler__" + name), or -1.
int32_t Shader_GetUniformLocation(const CShader* shader, const char* name);
int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name);

void Shader_SetPending(CShader* shader);
void Shader_ApplyPending();
CShader* Shader_GetPending();
CShader* Shader_GetApplied();
bool Shader_ChangePending();
// Writes the light table into the applied user shader's light uniforms (nothing without one).
void Shader_UploadLightUniforms();
// shader_set: -1 the default shaders; false (the script error raised) for an index outside the
// table.
bool Shader_SetCurrent(int32_t index);
void Shader_ResetCurrent();

// Uniform setters on the applied shader: false for a negative handle, no applied shader, no native
// shader or a handle past its uniforms. The array setters raise "... Array too large for shader"
// when count exceeds the uniform's capacity, and still write.
bool Shader_SetUniformFloat(int32_t handle, int32_t count, const float values[4]);
bool Shader_SetUniformInt(int32_t handle, int32_t count, const float values[4]);
bool Shader_SetUniformFloatArray(int32_t handle, int32_t count, const float* values);
bool Shader_SetUniformIntArray(int32_t handle, int32_t count, const int32_t* values);
bool Shader_SetUniformMatrix(int32_t handle, int32_t matrices, const float* values);

// Installs the shader table into the graphics hooks and the chunk reader (runner start-up).
void Shader_Register();

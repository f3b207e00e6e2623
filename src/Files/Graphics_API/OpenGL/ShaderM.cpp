// Programs of the OpenGL device: the runner's own shaders in GLSL 330 and programs made from
// user sources. Uniform blocks are std140 with the byte layouts of the state translation layer's
// constant buffers; matrices are stored row by row and points multiply them from the left.
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/OpenGL/GLDevice.h"

namespace {
// Binding points: vertex-stage slot n is n, pixel-stage slot n is 8 + n.
constexpr const char* kVertexBlocks = R"(
layout(std140) uniform Transforms {
    layout(row_major) mat4 worldmat;
    layout(row_major) mat4 worldviewmat;
    layout(row_major) mat4 worldviewprojmat;
} xf;
layout(std140) uniform VertexMaterial {
    int lightingenable;
    int fogenable;
    float fogstart;
    float rcpfogrange;
} vmat;
#ifdef FOG
float FogValue(vec4 p) {
    return vmat.fogenable != 0 ? ((p * xf.worldviewmat).z - vmat.fogstart) * vmat.rcpfogrange : 0.0;
}
#endif
)";

// One vertex program for all pairs: TEXTURED passes texture coordinates, LIT takes the lit
// vertex's inputs, LIGHTING lights it.
constexpr const char* kVertex = R"(
in vec3 in_Position;
uniform vec2 kw_Guard; // the guard band's factors (the device's SetViewport)
#ifdef LIT
in vec3 in_Normal;
#endif
in vec4 in_Colour;
out vec4 v_Colour;
#ifdef FOG
out float v_Fog;
#endif
#ifdef TEXTURED
in vec2 in_TexCoord;
out vec2 v_TexCoord;
#endif
#ifdef LIGHTING
struct Light {
    vec3 posdir;
    float range;
    vec4 diffusecol;
};
layout(std140) uniform Lighting {
    vec4 ambientcol;
    Light m_dirlights[8];
    Light m_pointlights[8];
} lights;
vec4 Lit(vec4 p) {
    if (vmat.lightingenable == 0) return in_Colour;
    vec3 n = normalize(in_Normal * mat3(xf.worldmat));
    vec3 world = (p * xf.worldmat).xyz;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 8; ++i)
        sum += max(0.0, dot(-n, lights.m_dirlights[i].posdir)) * lights.m_dirlights[i].diffusecol.rgb;
    for (int i = 0; i < 8; ++i) {
        vec3 d = world - lights.m_pointlights[i].posdir;
        float len = length(d);
        if (len < lights.m_pointlights[i].range)
            sum += max(0.0, dot(-n, d / len)) * lights.m_pointlights[i].diffusecol.rgb;
    }
    return vec4(min(sum * in_Colour.rgb + lights.ambientcol.rgb, vec3(1.0)), in_Colour.a);
}
#endif
void main() {
    vec4 p = vec4(in_Position, 1.0);
    gl_Position = p * xf.worldviewprojmat;
#ifdef FOG
    v_Fog = FogValue(p);
#endif
#ifdef LIGHTING
    v_Colour = Lit(p);
#else
    v_Colour = in_Colour;
#endif
#ifdef TEXTURED
    v_TexCoord = in_TexCoord;
#endif
    gl_Position.xy *= kw_Guard;
}
)";

// One pixel program: the colour, times the texture sample with TEXTURED; the alpha test with
// ALPHATEST and fog with FOG (each still follows its render state's switch, as when always in).
constexpr const char* kPixel = R"(
layout(std140) uniform PixelMaterial {
    int fogenable;
    float fogcol_r, fogcol_g, fogcol_b;
    int alphatestenable;
    float alpharef;
} pmat;
in vec4 v_Colour;
#ifdef FOG
in float v_Fog;
#endif
out vec4 out_Colour;
#ifdef TEXTURED
uniform sampler2D simpleTexture;
in vec2 v_TexCoord;
#endif
void main() {
#ifdef TEXTURED
    vec4 c = texture(simpleTexture, v_TexCoord) * v_Colour;
#else
    vec4 c = v_Colour;
#endif
#ifdef ALPHATEST
    if (pmat.alphatestenable != 0 && pmat.alpharef >= c.a) discard;
#endif
#ifdef FOG
    if (pmat.fogenable != 0)
        c.rgb = c.rgb + clamp(v_Fog, 0.0, 1.0) * (vec3(pmat.fogcol_r, pmat.fogcol_g, pmat.fogcol_b) - c.rgb);
#endif
    out_Colour = c;
}
)";

// The place of a name in these arrays becomes its attribute location, as CompileProgram binds
// input i to location i. Colour is thus at 1 here but at 2 in kLitInputs, where the normal comes
// before it; reordering a list means changing the vertex layout fed to it.
const char* const kColouredInputs[] = {"in_Position", "in_Colour"};
const char* const kTexturedInputs[] = {"in_Position", "in_Colour", "in_TexCoord"};
const char* const kLitInputs[] = {"in_Position", "in_Normal", "in_Colour", "in_TexCoord"};
// Each entry is name, stage, slot, and the binding point is stage * 8 + slot: Lighting gets 0 * 8
// + 2 = 2, PixelMaterial 1 * 8 + 0 = 8.
const ProgramSource::Block kBlocks[] = {
    {"Transforms", 0, 0}, {"VertexMaterial", 0, 1}, {"Lighting", 0, 2}, {"PixelMaterial", 1, 0}};
const ProgramSource::Sampler kSamplers[] = {{"simpleTexture", 0}};

// Returns a shader the caller must delete, or 0 with the compiler's message in log; log is left
// alone on success. The parts must be null-terminated, since no lengths are passed.
GLuint Compile(GLenum type, const char* const* parts, int32_t count, std::string* log) {
    GLuint shader = gl.CreateShader(type);
    gl.ShaderSource(shader, count, parts, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    GLint length = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating null. A length of 0 still gives a one-character
    // buffer, which reads as an empty message.
    log->assign(static_cast<size_t>(length > 0 ? length : 1), '\0');
    gl.GetShaderInfoLog(shader, length, nullptr, log->data());
    gl.DeleteShader(shader);
    return 0;
}
} // namespace

// On failure returns 0 and sets stage to 0 for the vertex shader, 1 for the pixel shader or 2 for
// linking. On success stage is untouched and the new program is left in use, which
// CreateBuiltinProgram relies on.
GLuint GLDevice::CompileProgram(const ProgramSource& source, std::string* log, int32_t* stage) {
    const char* vertexParts[] = {source.vertexSource};
    const char* pixelParts[] = {source.pixelSource};
    GLuint vs = Compile(GL_VERTEX_SHADER, vertexParts, 1, log);
    if (!vs) {
        *stage = 0;
        return 0;
    }
    GLuint ps = Compile(GL_FRAGMENT_SHADER, pixelParts, 1, log);
    if (!ps) {
        gl.DeleteShader(vs);
        *stage = 1;
        return 0;
    }
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vs);
    gl.AttachShader(program, ps);
    // Attribute locations take effect only at link time, so they must be bound before LinkProgram.
    for (int32_t i = 0; i < source.inputCount; ++i)
        gl.BindAttribLocation(program, static_cast<GLuint>(i), source.inputNames[i]);
    gl.LinkProgram(program);
    // A shader attached to a program is only marked for deletion and goes away with the program,
    // so neither outcome of the link leaves one behind.
    gl.DeleteShader(vs);
    gl.DeleteShader(ps);
    GLint ok = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        log->assign(static_cast<size_t>(length > 0 ? length : 1), '\0');
        gl.GetProgramInfoLog(program, length, nullptr, log->data());
        gl.DeleteProgram(program);
        *stage = 2;
        return 0;
    }
    // A name the program does not have is skipped, which lets all builtin programs share kBlocks
    // although Lighting is declared only with LIGHTING.
    for (int32_t i = 0; i < source.blockCount; ++i) {
        GLuint index = gl.GetUniformBlockIndex(program, source.blocks[i].name);
        if (index != GL_INVALID_INDEX)
            gl.UniformBlockBinding(program, index,
                                   static_cast<GLuint>(source.blocks[i].stage * 8 + source.blocks[i].slot));
    }
    // Uniform1i writes to the program in use, so this has to come before the sampler loop.
    UseProgram(program);
    for (int32_t i = 0; i < source.samplerCount; ++i) {
        GLint location = gl.GetUniformLocation(program, source.samplers[i].name);
        if (location >= 0) gl.Uniform1i(location, source.samplers[i].stage);
    }
    return program;
}

// Returns 0 on failure. The error text points into m_log, so it lasts only until that string next
// changes; error and stage may both be null.
DeviceHandle GLDevice::CreateProgram(const ProgramSource& source, const char** error, int32_t* stage) {
    int32_t failed = 0;
    GLuint program = CompileProgram(source, &m_log, &failed);
    if (!program) {
        if (error) *error = m_log.c_str();
        if (stage) *stage = failed;
        return 0;
    }
    return Add(Kind::Program, program);
}

DeviceHandle GLDevice::CreateBuiltinProgram(BuiltinProgram which, uint32_t features) {
    const char* defines = "";
    const char* const* inputs = kColouredInputs;
    int32_t inputCount = 2;
    switch (which) {
    case BuiltinProgram::Coloured:
        break;
    case BuiltinProgram::Textured:
        defines = "#define TEXTURED\n";
        inputs = kTexturedInputs;
        inputCount = 3;
        break;
    // Takes LitOn and every remaining value. Both variants use the same four inputs, so they
    // accept the same vertex layout, and only LIGHTING differs.
    default:
        defines = which == BuiltinProgram::LitOn ? "#define TEXTURED\n#define LIT\n#define LIGHTING\n"
                                                 : "#define TEXTURED\n#define LIT\n";
        inputs = kLitInputs;
        inputCount = 4;
        break;
    }
    // GLSL wants #version ahead of everything else, so the defines follow it and come before the
    // code that tests them.
    std::string head = std::string("#version 330 core\n") + defines;
    if (features & kPixelAlphaTest) head += "#define ALPHATEST\n";
    if (features & kPixelFog) head += "#define FOG\n";
    // kVertexBlocks goes first because kVertex uses its xf, vmat and FogValue. Both strings must
    // outlive the CreateProgram call, as source holds only their pointers.
    std::string vertex = head + kVertexBlocks + kVertex, pixel = head + kPixel;
    ProgramSource source = {vertex.c_str(), pixel.c_str(), inputs, inputCount, kBlocks, 4, kSamplers, 1};
    const char* error = nullptr;
    int32_t stage = 0;
    DeviceHandle h = CreateProgram(source, &error, &stage);
    if (!h) {
        CheckHResult(GL_INVALID_OPERATION, error ? error : "glLinkProgram", __FILE__, __LINE__);
        return 0;
    }
    // Handles are indices plus one: handle 1 is m_objects[0], which keeps 0 free to mean failure.
    Object& o = m_objects[h - 1];
    // Uniforms start at zero after linking, and the vertex shader multiplies xy by kw_Guard, so
    // without a first value of 1, 1 every vertex would collapse to the centre.
    o.guardLocation = gl.GetUniformLocation(o.name, "kw_Guard");
    gl.Uniform2f(o.guardLocation, 1, 1); // the program is in use since it was made
    return h;
}

// A handle that Get does not find as a program is ignored.
void GLDevice::ReleaseProgram(DeviceHandle h) {
    if (Get(h, Kind::Program)) Remove(h);
}

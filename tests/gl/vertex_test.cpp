// User vertex formats and buffers through their builtins on the OpenGL device: the checked and fast
// writers, submission (batched and frozen), copies from binary buffers and other vertex buffers,
// their refusals; and the uniform writer's rules for arrays and matrices.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Graphics/Graphics_Resources.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "gl/gl_fixture.h"
#include "support/call_builtin.h"
#include "support/console_capture.h"
#include "values/values_support.h"
#include <cmath>
#include <memory>

namespace gl_vertex_test {
using gl_test::GLTest;
using gl_test::Rgba;

// Drives the vertex builtins by name, as a game would, then checks three results: the bytes and
// counts inside the VertexBuffer, the pixels read back from the GL device, and the error text each
// refusal leaves. Set-up registers the builtins and brings up the device before the error capture
// goes in; tear-down undoes this in the opposite order. Builtins return references whose low 32
// bits are the table index, which is how the tests reach the buffer behind a value. The uniform
// test calls NativeShader directly instead.
class VertexTest : public GLTest {
  protected:
    void SetUp() override {
        RegisterAllBuiltins();
        GraphicsResources_Install();
        GLTest::SetUp();
        captured = std::make_unique<ErrorCapture>(); // after start-up, which installs its own hooks
    }
    // Buffers go first, while the GL device still exists, because a frozen one holds a device
    // buffer. The capture is dropped before the base class tears down, since it was installed on
    // top of what the base set up.
    void TearDown() override {
        VertexBuffer_FreeAll();
        captured.reset();
        GLTest::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args = {}) {
        return CallBuiltinByName(name, std::move(args));
    }
    // position (float2) + colour.
    static RValue PositionColourFormat() {
        // The builtins pass no handle between them: begin opens a format that the add calls append
        // to, and end returns its reference. The order of the adds is the byte layout, two floats
        // at 0 to 7 and the colour at 8 to 11, so the stride is 12.
        Call("vertex_format_begin");
        Call("vertex_format_add_position");
        Call("vertex_format_add_colour");
        return Call("vertex_format_end");
    }
    // A pointer, so that the capture can start after the base set-up and end before the base
    // tear-down instead of living as long as the fixture.
    std::unique_ptr<ErrorCapture> captured;
    // Lives as long as the fixture, so it also covers start-up. Messages that go to the console
    // and not through the error hooks are read from here.
    ConsoleCapture console;
    ErrorCapture& Errors() { return *captured; }
};

TEST_F(VertexTest, CheckedAndFastWritersFillTheSameBytesAndSubmitDraws) {
    RValue format = PositionColourFormat();
    RValue info = Call("vertex_format_get_info", {format});
    ASSERT_EQ(info.Kind(), static_cast<uint32_t>(KIND_STRUCT));
    RValue stride{}, count{};
    GetOwnProperty(static_cast<ZPObjectBase*>(info.ptr), &stride, "stride");
    GetOwnProperty(static_cast<ZPObjectBase*>(info.ptr), &count, "num_elements");
    EXPECT_EQ(stride.val, 12);
    EXPECT_EQ(count.val, 2);
    // Asking for 1 byte still gives 256, more than the 72 bytes (6 x 12) written below, so this
    // buffer has no need to grow.
    RValue buffer = Call("vertex_create_buffer_ext", {Num(1)});
    EXPECT_EQ(Call("vertex_get_buffer_size", {buffer}).val, 256);
    Call("vertex_begin", {buffer, format});
    // Two triangles that meet on the diagonal x + y = 24: the first three vertices cover the upper
    // left half of the square, the last three the lower right. The partial draw further down
    // relies on this split.
    const float quad[6][2] = {{4, 4}, {20, 4}, {4, 20}, {20, 4}, {20, 20}, {4, 20}};
    for (const auto& p : quad) {
        Call("vertex_position", {buffer, Num(p[0]), Num(p[1])});
        Call("vertex_colour", {buffer, Num(0x00FF00), Num(1.0)});
    }
    Call("vertex_end", {buffer});
    EXPECT_EQ(Call("vertex_get_number", {buffer}).val, 6);
    VertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(buffer.v64 & 0xFFFFFFFF));
    ASSERT_NE(b, nullptr);
    // Copied out now, because freezing the buffer later releases its data.
    std::vector<uint8_t> checked(b->data, b->data + 6 * 12);

    // The fast writers (release mode) write the same bytes in declaration order.
    RValue fast = Call("vertex_create_buffer");
    Call("kwl_release_mode", {Num(1)});
    Call("vertex_begin", {fast, format});
    for (const auto& p : quad) {
        Call("vertex_position", {fast, Num(p[0]), Num(p[1])});
        Call("vertex_colour", {fast, Num(0x00FF00), Num(1.0)});
    }
    Call("vertex_end", {fast});
    // Switched back so that the calls after this one go through the checked writers again.
    Call("kwl_release_mode", {Num(0)});
    VertexBuffer* f = VertexBuffer_Get(static_cast<int32_t>(fast.v64 & 0xFFFFFFFF));
    EXPECT_EQ(f->vertexCount, 6);
    EXPECT_EQ(std::vector<uint8_t>(f->data, f->data + 6 * 12), checked);

    Call("vertex_submit", {buffer, Num(4), Num(-1)});
    std::vector<uint32_t> s = Screen();
    ExpectRect(s, 4, 4, 20, 20, Rgba(0, 255, 0), Rgba(0, 0, 0, 0));
    // Frozen: drawn from its device buffer; the data is gone, the drawing the same.
    Graphics_Clear(0, 1, 1);
    EXPECT_EQ(Call("vertex_freeze", {buffer}).val, 0);
    EXPECT_EQ(b->data, nullptr);
    // Starts at vertex 3 and asks for 100, but only 3 of the 6 vertices are left, so the count is
    // cut to those and one triangle is drawn. Pixel (18, 18) has x + y = 36 and lies in it; (5, 5)
    // has 10 and keeps the clear colour.
    Call("vertex_submit_ext", {buffer, Num(4), Num(-1), Num(3), Num(100)});
    s = Screen();
    EXPECT_EQ(Pixel(s, 18, 18), Rgba(0, 255, 0)) << "the second triangle";
    EXPECT_EQ(Pixel(s, 5, 5), 0u) << "the first triangle was skipped";
    EXPECT_EQ(Errors().Take(), "");
}

// The steps build on one another: the same buffer goes from never begun, through a half-written
// vertex, to finished and frozen. Take empties the capture, so each check sees just the messages
// since the one before.
TEST_F(VertexTest, RefusalsNameTheirCause) {
    RValue format = PositionColourFormat();
    RValue buffer = Call("vertex_create_buffer");
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* message;
    };
    Call("vertex_submit", {buffer, Num(4), Num(-1)});
    EXPECT_EQ(Errors().Take(), "vertex_submit: Must finish with vertex_end() before submitting.");
    Call("vertex_position", {buffer, Num(1), Num(2)});
    EXPECT_EQ(Errors().Take(), "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    Call("vertex_begin", {buffer, format});
    Call("vertex_position", {buffer, Num(1), Num(2)});
    Call("vertex_position", {buffer, Num(1), Num(2)});
    EXPECT_EQ(Errors().Take(),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    Call("vertex_normal", {buffer, Num(1), Num(2), Num(3)});
    EXPECT_EQ(Errors().Take(), "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    // The vertex has its position but no colour yet, so the end is refused and the buffer stays
    // open. Writing the colour next completes the vertex, and the second end succeeds without a
    // message.
    Call("vertex_end", {buffer});
    EXPECT_EQ(Errors().Take(), "Must finish writing vertex before end.");
    Call("vertex_colour", {buffer, Num(0xFF), Num(2.0)});
    Call("vertex_end", {buffer});
    EXPECT_EQ(Errors().Take(), "");
    Call("vertex_format_add_custom", {Num(7), Num(1)});
    EXPECT_EQ(Errors().Take(), "vertex_format_add_custom(): illegal types");
    Call("vertex_update_buffer_from_vertex", {buffer, Num(0), buffer});
    EXPECT_EQ(Errors().Take(),
              "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
    // A format without colour needs a shader; a deleted format is invalid.
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    RValue bare = Call("vertex_format_end");
    RValue other = Call("vertex_create_buffer");
    Call("vertex_begin", {other, bare});
    Call("vertex_position", {other, Num(0), Num(0)});
    Call("vertex_end", {other});
    Call("vertex_submit", {other, Num(4), Num(-1)});
    EXPECT_EQ(Errors().Take(),
              "vertex_submit: vertex format not supported by fixed function emulation (at a minimum "
              "you need position and colour)");
    // The buffer outlives its format and still refers to it, so the format has to be looked up
    // again at submission; the same call now fails for a different reason than before.
    Call("vertex_format_delete", {bare});
    Call("vertex_submit", {other, Num(4), Num(-1)});
    EXPECT_EQ(Errors().Take(), "vertex_submit: vertex format invalid");
    Call("vertex_freeze", {buffer});
    Call("vertex_submit", {buffer, Num(6), Num(-1)});
    EXPECT_EQ(Errors().Take(), "vertex_submit: Primitive type error.");
}

TEST_F(VertexTest, CopiesFromBinaryBuffersAndVertexBuffersCheckSizesAndAlignment) {
    Call("vertex_format_begin");
    Call("vertex_format_add_position_3d");
    RValue format = Call("vertex_format_end"); // stride 12
    int32_t source = Buffer_Create(100, BUFFER_GROW, 1);
    IBuffer* sb = Buffer_Get(source);
    for (int i = 0; i < 100; ++i)
        sb->m_data[i] = static_cast<uint8_t>(i);
    // The bytes went straight into m_data, bypassing the buffer's own writers, so the used size
    // has to be set by hand.
    sb->m_usedSize = 100;
    RValue sourceRef{};
    InitRefValue(&sourceRef, REF_BUFFER, source);
    RValue made = Call("vertex_create_buffer_from_buffer", {sourceRef, format});
    VertexBuffer* m = VertexBuffer_Get(static_cast<int32_t>(made.v64 & 0xFFFFFFFF));
    ASSERT_NE(m, nullptr);
    // 100 bytes hold 8 whole vertices of 12 (96 bytes). The 4 bytes left over are copied and count
    // towards the capacity, but not as a vertex.
    EXPECT_EQ(m->vertexCount, 8);
    EXPECT_EQ(m->capacity, 100u);
    EXPECT_EQ(m->data[99], 99);
    // Offset 2 falls inside the first float of a vertex.
    Call("vertex_update_buffer_from_buffer", {made, Num(2), sourceRef});
    EXPECT_EQ(Errors().Take(),
              "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
    // Past the end: the capacity grows to exactly the end and the count follows.
    Call("vertex_update_buffer_from_buffer", {made, Num(120), sourceRef, Num(0), Num(24)});
    EXPECT_EQ(Errors().Take(), "");
    // 120 + 24 = 144 bytes, which makes 12 vertices. The count follows the end of the data, so it
    // includes vertices 8 and 9 although the copies left a gap at bytes 100 to 119.
    EXPECT_EQ(m->capacity, 144u);
    EXPECT_EQ(m->vertexCount, 12);
    RValue empty = Call("vertex_create_buffer");
    // Positions and counts are in vertices here, not in bytes as in the copy from a binary buffer.
    // Source vertices 0 and 1 land at vertex 1, bytes 12 to 35, so the destination ends with 3
    // vertices and its byte 35 is source byte 23.
    Call("vertex_update_buffer_from_vertex", {empty, Num(1), made, Num(0), Num(2)});
    VertexBuffer* e = VertexBuffer_Get(static_cast<int32_t>(empty.v64 & 0xFFFFFFFF));
    EXPECT_EQ(e->format, m->format) << "takes the source's format";
    EXPECT_EQ(e->vertexCount, 3);
    EXPECT_EQ(e->data[12], 0);
    EXPECT_EQ(e->data[35], 23);
    // Counts at the limits copy nothing and stay inside the buffers.
    Call("vertex_update_buffer_from_vertex", {empty, Num(0), made, Num(2147483647), Num(2147483647)});
    // Vertex 50 would start at byte 600, far past the 100 bytes of the source.
    Call("vertex_create_buffer_from_buffer_ext", {sourceRef, format, Num(50), Num(-1)});
    // Buffer_Take hands the buffer over to the caller, who must delete it; sb is dangling from
    // here on.
    delete Buffer_Take(source);
    EXPECT_EQ(Errors().Take(), "");
}

// Fast writers on a deleted format or a missing buffer, surfaces beyond the device's largest texture,
// and numbers that are no page entry: nothing is written, made or read.
TEST_F(VertexTest, GuardsAtTheLimits) {
    RValue format = PositionColourFormat();
    RValue buffer = Call("vertex_create_buffer");
    Call("vertex_begin", {buffer, format});
    // Deleted between begin and the first write, so the buffer is still open but the fast writer
    // finds no format to place the position with.
    Call("vertex_format_delete", {format});
    Call("kwl_release_mode", {Num(1)});
    Call("vertex_position", {buffer, Num(1), Num(2)});
    Call("vertex_colour", {Num(12345), Num(0xFF), Num(1)});
    Call("vertex_freeze", {Num(-1)});
    Call("kwl_release_mode", {Num(0)});
    VertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(buffer.v64 & 0xFFFFFFFF));
    EXPECT_EQ(b->writePosition, 0u);
    EXPECT_EQ(b->vertexCount, 0);
    // The height stays a valid 8, so the width alone causes the refusal. 16385 is one past 16384,
    // and the last two are far larger.
    for (int32_t side : {0, -1, 16385, INT32_MAX, 1 << 24})
        EXPECT_EQ(GR_Surface_Create(side, 8, -1, 6), -1) << side;
    EXPECT_EQ(TPAGEntry_FromValue(0x12345678), nullptr);
    // A value that names no page entry gives a texel size of 1 instead of reading through a bad
    // pointer.
    EXPECT_EQ(GR_Texture_GetTexelWidth(0x12345678), 1.0f);
    EXPECT_EQ(GR_Texture_GetTexelHeight(INT64_MAX), 1.0f);
    EXPECT_EQ(Errors().Take(), "");
    // The size is unsigned: a negative one is refused rather than wrapped round to 4 GB.
    for (double size : {-1.0, -2147483648.0}) {
        EXPECT_EQ(Call("vertex_create_buffer_ext", {Num(size)}).val, -1) << size;
        EXPECT_EQ(Errors().Take(), "vertex_create_buffer_ext: size must not be negative") << size;
    }
    // Past 31 bits the size would wrap (2^32 + 16 to 16 bytes) or overflow the buffer's offsets.
    for (double size : {2147483648.0, 4294967312.0, 1e300, std::nan("")}) {
        // 2147483648 is one past the limit and 1e300 fits no integer type. NaN compares false with
        // everything, so neither a "below zero" nor an "above the limit" comparison would catch
        // it.
        EXPECT_EQ(Call("vertex_create_buffer_ext", {Num(size)}).val, -1) << size;
        EXPECT_EQ(Errors().Take(), "vertex_create_buffer_ext: size must be at most 2147483647 bytes") << size;
    }
}

// The uniform writer on a native shader of its own: a float3 array of 4 spreads over registers.
TEST_F(VertexTest, UniformArraysOfNarrowVectorsSpreadOverRegisters) {
    NativeShader n;
    n.buffers.push_back({0, 64, 1, std::vector<uint8_t>(64, 0), 0, false});
    // A register is 16 bytes, so four float3 elements span 60 bytes: three full registers and 12
    // bytes of the last. Both uniforms start at the same place in the 64-byte buffer, so the
    // matrix writes below overwrite this array.
    n.uniforms.push_back({"u_v", 0, 0, 60, 1, 3, 1, 4});
    n.uniforms.push_back({"u_m", 0, 0, 64, 5, 4, 4, 0});
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = static_cast<float>(i + 1);
    // 11 floats are three whole elements and two thirds of the fourth. Each element starts a new
    // register, so 4 goes to out[4], 7 to out[8] and 10 to out[12], with a padding float after
    // every three.
    ASSERT_TRUE(n.SetValue(0, values, 11 * 4));
    float out[16];
    memcpy(out, n.buffers[0].cpu.data(), 64);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[4], 4) << "element 1 starts the second register";
    EXPECT_EQ(out[12], 10);
    EXPECT_EQ(out[13], 11);
    EXPECT_EQ(out[14], 0) << "the partial element stops with the data";
    // 15 floats are 60 bytes, the same as the array's span in registers, yet too many: the limit
    // counts packed values, and four float3 elements take 12.
    EXPECT_FALSE(n.SetValue(0, values, 15 * 4));
    EXPECT_NE(std::string(console.output.Text()).find("Trying to set too much data for shader uniform u_v"),
              std::string::npos);
    // A 4x4 matrix is stored transposed on a kind-1 shader only.
    n.kind = 1;
    ASSERT_TRUE(n.SetValue(1, values, 64));
    memcpy(out, n.buffers[0].cpu.data(), 64);
    // Transposed, the second float stored is the first of the second source row, 5; stored as
    // given, in the kind-3 case below, it is 2.
    EXPECT_EQ(out[1], values[4]);
    n.kind = 3;
    ASSERT_TRUE(n.SetValue(1, values, 64));
    memcpy(out, n.buffers[0].cpu.data(), 64);
    EXPECT_EQ(out[1], values[1]);
}

} // namespace gl_vertex_test

// Buffers, input layouts (vertex array objects) and draws of the OpenGL device.
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/OpenGL/GLDevice.h"
#include <algorithm>

DeviceHandle GLDevice::CreateBuffer(BufferKind kind, uint32_t size, bool dynamic) {
    GLuint b = 0;
    gl.GenBuffers(1, &b);
    GLenum target = kind == BufferKind::Vertex ? GL_ARRAY_BUFFER : GL_UNIFORM_BUFFER;
    gl.BindBuffer(target, b);
    gl.BufferData(target, size, nullptr,
                  kind == BufferKind::Constant ? GL_DYNAMIC_DRAW
                  : dynamic                    ? GL_STREAM_DRAW
                                               : GL_STATIC_DRAW);
    gl.BindBuffer(target, 0);
    DeviceHandle h = AddChecked("glBufferData", __LINE__, Kind::Buffer, b, gl.DeleteBuffers);
    if (h) m_objects[h - 1].target = target;
    return h;
}

void GLDevice::ReleaseBuffer(DeviceHandle h) {
    if (Get(h, Kind::Buffer)) Remove(h);
}

void GLDevice::UpdateBuffer(DeviceHandle h, uint32_t offset, const void* data, uint32_t size) {
    Object* o = Get(h, Kind::Buffer);
    if (!o || !data || size == 0) return;
    gl.BindBuffer(o->target, o->name);
    gl.BufferSubData(o->target, offset, size, data);
}

void* GLDevice::MapBuffer(DeviceHandle h, uint32_t offset, uint32_t size, bool discard) {
    Object* o = Get(h, Kind::Buffer);
    if (!o || size == 0) return nullptr;
    gl.BindBuffer(o->target, o->name);
    // The caller never writes over a range drawn since the last discard, so no wait is needed.
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT |
                        (discard ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_INVALIDATE_RANGE_BIT);
    void* p = gl.MapBufferRange(o->target, offset, size, access);
    if (!p) Check("glMapBufferRange", __LINE__);
    return p;
}

void GLDevice::UnmapBuffer(DeviceHandle h) {
    Object* o = Get(h, Kind::Buffer);
    if (!o) return;
    gl.BindBuffer(o->target, o->name);
    gl.UnmapBuffer(o->target);
}

void GLDevice::BindConstantBuffer(int32_t stage, int32_t slot, DeviceHandle h) {
    Object* o = Get(h, Kind::Buffer);
    // Uniform-block binding points: the vertex stage's slots first, then the pixel stage's.
    const GLuint point = static_cast<GLuint>(stage * 8 + slot), name = o ? o->name : 0;
    if (point < 16) {
        if (m_uniformBlocks[point] == name) return; // an upload changes the contents, not the binding
        m_uniformBlocks[point] = name;
    }
    gl.BindBufferBase(GL_UNIFORM_BUFFER, point, name);
}

DeviceHandle GLDevice::CreateInputLayout(const InputElement* elements, int32_t count) {
    GLuint vao = 0;
    gl.GenVertexArrays(1, &vao);
    DeviceHandle h = Add(Kind::Layout, vao);
    m_objects[h - 1].elements.assign(elements, elements + count);
    return h;
}

void GLDevice::ReleaseInputLayout(DeviceHandle h) {
    if (Get(h, Kind::Layout)) Remove(h);
}

void GLDevice::UseProgram(GLuint program) {
    if (program == m_program) return;
    m_program = program;
    gl.UseProgram(program);
}

namespace {
constexpr uint32_t kFlushVertices = 8192;
}

void GLDevice::Draw(Topology topology, DeviceHandle program, DeviceHandle layout, DeviceHandle buffer,
                    uint32_t stride, uint32_t byteOffset, uint32_t count) {
    Object* p = Get(program, Kind::Program);
    Object* l = Get(layout, Kind::Layout);
    Object* b = Get(buffer, Kind::Buffer);
    if (!p || !l || !b || stride == 0 || count == 0) return;
    if (!m_heldClears.empty()) MakeHeldClearsForDraw();
    UseProgram(p->name);
    ApplyGuard(*p);
    if (m_vertexArray != l->name) {
        m_vertexArray = l->name;
        gl.BindVertexArray(l->name);
    }
    // The attributes point at the buffer from a base below one vertex; the draw starts from the
    // vertex the offset names, so successive ranges of one buffer need no new pointers.
    uint32_t base = byteOffset % stride;
    if (l->boundBuffer != buffer || l->boundStride != stride || l->boundBase != base) {
        gl.BindBuffer(GL_ARRAY_BUFFER, b->name);
        for (const InputElement& e : l->elements) {
            GLuint loc = static_cast<GLuint>(e.location);
            const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(base + e.offset));
            gl.EnableVertexAttribArray(loc);
            switch (e.format) {
            case AttribFormat::Unorm8x4:
                gl.VertexAttribPointer(loc, 4, GL_UNSIGNED_BYTE, GL_TRUE, static_cast<GLsizei>(stride), at);
                break;
            case AttribFormat::Uint8x4:
                gl.VertexAttribIPointer(loc, 4, GL_UNSIGNED_BYTE, static_cast<GLsizei>(stride), at);
                break;
            default:
                gl.VertexAttribPointer(loc, static_cast<GLint>(e.format) + 1, GL_FLOAT, GL_FALSE,
                                       static_cast<GLsizei>(stride), at);
                break;
            }
        }
        l->boundBuffer = buffer;
        l->boundStride = stride;
        l->boundBase = base;
    }
    static const GLenum modes[] = {GL_POINTS,     GL_POINTS,    GL_LINES,
                                   GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP};
    const GLenum mode = modes[static_cast<int>(topology)];
    const GLint first = static_cast<GLint>(byteOffset / stride);
    if (topology == Topology::TriangleList && m_triangleRun > 0 && count > m_triangleRun) {
        for (uint32_t done = 0; done < count; done += m_triangleRun)
            gl.DrawArrays(mode, first + static_cast<GLint>(done),
                          static_cast<GLsizei>(std::min(m_triangleRun, count - done)));
    } else {
        gl.DrawArrays(mode, first, static_cast<GLsizei>(count));
    }
    // A driver may hold all of a frame's draws until the swap (a software rasterizer bins them and
    // starts its threads only then): handed on every few thousand vertices, the work drawn so far
    // is rasterized while the rest of the frame is still being built.
    m_unflushedVertices += count;
    if (m_unflushedVertices >= kFlushVertices) {
        gl.Flush();
        m_unflushedVertices = 0;
    }
}

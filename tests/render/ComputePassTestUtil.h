#pragma once

#include <QOpenGLFunctions_4_5_Core>
#include <QtGui/qopengl.h>

#include <cstdint>

// Helpers shared by the GL tests of the compositing and dilation passes. Inline, as the helpers of
// this folder are also linked into its binary without a GL context.
namespace tsln::test {

// The size of a named uniform block as the linker laid it out; -1 when there is none.
inline GLint uniformBlockSize(QOpenGLFunctions_4_5_Core* gl, GLuint program, const char* blockName)
{
    if (program == 0)
        return -1;
    const GLuint index = gl->glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, blockName);
    if (index == GL_INVALID_INDEX)
        return -1;
    const GLenum property = GL_BUFFER_DATA_SIZE;
    GLint size = -1;
    gl->glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, index, 1, &property, 1, nullptr, &size);
    return size;
}

// A small deterministic generator, so that fixtures are the same on every run.
struct TestRng {
    uint32_t state;
    explicit TestRng(uint32_t seed) : state(seed) {}
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return int(next() % uint32_t(n)); }
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() & 0xFFFF) / 65535.0f; }
};

} // namespace tsln::test

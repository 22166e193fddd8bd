/*
 * Wraps the GL calls for uniform blocks, image bindings, dispatches and deletion that the compute
 * passes share. It keeps no state of its own.
 */
#include "render/ComputePass.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render::computepass {

GLuint createUniformBuffer(QOpenGLFunctions_4_5_Core* gl, GLsizeiptr bytes)
{
    GLuint buffer = 0;
    gl->glCreateBuffers(1, &buffer);
    // Immutable storage fixes the size for good, and the dynamic-storage flag is what permits the
    // sub-data writes of writeBlock.
    gl->glNamedBufferStorage(buffer, bytes, nullptr, GL_DYNAMIC_STORAGE_BIT);
    return buffer;
}

void writeBlock(QOpenGLFunctions_4_5_Core* gl, GLuint buffer, const void* block, GLsizeiptr bytes)
{
    gl->glNamedBufferSubData(buffer, 0, bytes, block);
    // Index 0 is shared by the passes, so each has to write its block before its own dispatch.
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
}

void bindImage(QOpenGLFunctions_4_5_Core* gl, GLuint unit, GLuint texture, GLenum access, GLenum format)
{
    gl->glBindImageTexture(unit, texture, 0, GL_FALSE, 0, access, format);
}

void dispatch(QOpenGLFunctions_4_5_Core* gl, GLuint program, int width, int height, GLbitfield barrier)
{
    gl->glUseProgram(program);
    // Rounded up to whole groups: 20 x 9 texels take 3 x 2 groups.
    gl->glDispatchCompute(groupCount(width), groupCount(height), 1);
    gl->glMemoryBarrier(barrier);
}

void deleteProgram(QOpenGLFunctions_4_5_Core* gl, GLuint& program)
{
    if (program != 0)
        gl->glDeleteProgram(program);
    program = 0;
}

void deleteBuffer(QOpenGLFunctions_4_5_Core* gl, GLuint& buffer)
{
    if (buffer != 0)
        gl->glDeleteBuffers(1, &buffer);
    buffer = 0;
}

void deleteTexture(QOpenGLFunctions_4_5_Core* gl, GLuint& texture)
{
    if (texture != 0)
        gl->glDeleteTextures(1, &texture);
    texture = 0;
}

} // namespace tsln::render::computepass

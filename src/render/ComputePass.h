#pragma once

#include <QtGui/qopengl.h>

class QOpenGLFunctions_4_5_Core;

// Small steps every compute pass of the compositing and dilation stages shares: its std140 block
// lives in an immutable, dynamic-storage uniform buffer that is rewritten before each dispatch and
// bound at uniform-buffer index 0, and it runs 8 x 8 work groups.
namespace tsln::render::computepass {

constexpr int kGroupSize = 8;

// Work groups needed to cover `extent` texels (0 for an empty extent).
constexpr GLuint groupCount(int extent)
{
    return extent > 0 ? GLuint((extent + kGroupSize - 1) / kGroupSize) : 0u;
}

// An immutable uniform buffer of `bytes` with the dynamic-storage flag and no initial data.
GLuint createUniformBuffer(QOpenGLFunctions_4_5_Core* gl, GLsizeiptr bytes);

// Rewrites the whole block with one sub-data write and binds the buffer at index 0.
void writeBlock(QOpenGLFunctions_4_5_Core* gl, GLuint buffer, const void* block, GLsizeiptr bytes);

// Binds level 0 of `texture` (not layered) to an image unit; texture 0 unbinds the unit.
void bindImage(QOpenGLFunctions_4_5_Core* gl, GLuint unit, GLuint texture, GLenum access, GLenum format);

// Uses the program, dispatches the groups that cover width x height texels and issues `barrier`.
void dispatch(QOpenGLFunctions_4_5_Core* gl, GLuint program, int width, int height, GLbitfield barrier);

// Deletes the object when it exists and zeroes the name.
void deleteProgram(QOpenGLFunctions_4_5_Core* gl, GLuint& program);
void deleteBuffer(QOpenGLFunctions_4_5_Core* gl, GLuint& buffer);
void deleteTexture(QOpenGLFunctions_4_5_Core* gl, GLuint& texture);

} // namespace tsln::render::computepass

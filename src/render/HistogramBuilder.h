#pragma once

#include "model/ChannelHistogram.h"

#include <QtGui/qopengl.h>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Counts an 8-bit RGBA texture into 256 red, green, blue and luminance bins on the GPU, skipping
// texels whose alpha is below one step. One 4 KiB counter buffer is reused by every call.
class HistogramBuilder
{
public:
    explicit HistogramBuilder(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}
    HistogramBuilder(const HistogramBuilder&) = delete;
    HistogramBuilder& operator=(const HistogramBuilder&) = delete;

    // Builds the program and the counter buffer; marks itself initialised even when the program
    // failed, so that every count then gives zeros.
    void initialize();
    void shutdown();
    bool isInitialized() const { return m_initialized; }
    GLuint program() const { return m_program; }

    // Level 0 of `texture` over size x size texels. `srgbView`: the texture is sRGB and its stored
    // bytes, not the decoded values, are counted. Zeros when not initialised or for bad arguments.
    ChannelHistogram compute(GLuint texture, int size, bool srgbView);

private:
    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_program = 0;
    GLuint m_buffer = 0;
    GLint m_sizeLocation = -1;
    bool m_initialized = false;
};

} // namespace tsln::render

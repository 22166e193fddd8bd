/*
 * Runs a compute shader over a texture and reads its counters back as four histograms of 256 bins.
 * The program and counter buffer made by initialize serve every compute call until shutdown
 * deletes them. A count clears the buffer, dispatches, waits for the result and then puts back the
 * program that was current.
 */
#include "render/HistogramBuilder.h"

#include "render/GlShaderUtil.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {

namespace {
constexpr GLsizeiptr kCounterBytes = 1024 * sizeof(uint32_t);
constexpr int kGroupSize = 16;
} // namespace

void HistogramBuilder::initialize()
{
    if (m_initialized || !m_gl)
        return;
    m_program = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/histogram.comp"), "histogram");
    if (m_program != 0)
        m_sizeLocation = m_gl->glGetUniformLocation(m_program, "uSize");
    m_gl->glCreateBuffers(1, &m_buffer);
    if (m_buffer != 0)
        m_gl->glNamedBufferStorage(m_buffer, kCounterBytes, nullptr, GL_DYNAMIC_STORAGE_BIT);
    m_initialized = true;
}

void HistogramBuilder::shutdown()
{
    if (!m_gl)
        return;
    if (m_program != 0)
        m_gl->glDeleteProgram(m_program);
    if (m_buffer != 0)
        m_gl->glDeleteBuffers(1, &m_buffer);
    m_program = 0;
    m_buffer = 0;
    m_sizeLocation = -1;
    m_initialized = false;
}

ChannelHistogram HistogramBuilder::compute(GLuint texture, int size, bool srgbView)
{
    ChannelHistogram result;
    if (!m_initialized || !m_gl || m_program == 0 || m_buffer == 0 || texture == 0 || size <= 0)
        return result;

    // A view over the sRGB texture as plain RGBA8 lets the image unit load the stored bytes. A view
    // needs a name that was never bound, hence glGenTextures rather than glCreateTextures.
    GLuint view = 0;
    if (srgbView) {
        m_gl->glGenTextures(1, &view);
        if (view != 0) {
            // Errors left by earlier calls are drained, so that the check after glTextureView sees
            // only its own.
            while (m_gl->glGetError() != GL_NO_ERROR) {
            }
            m_gl->glTextureView(view, GL_TEXTURE_2D, texture, GL_RGBA8, 0, 1, 0, 1);
            if (m_gl->glGetError() != GL_NO_ERROR) {
                m_gl->glDeleteTextures(1, &view);
                // With no view the texture itself is bound in its place.
                view = 0;
            }
        }
    }
    const GLuint counted = view != 0 ? view : texture;

    const GLuint zero = 0;
    // The buffer still holds the previous call's counts.
    m_gl->glClearNamedBufferData(m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);

    GLint previousProgram = 0;
    m_gl->glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    m_gl->glUseProgram(m_program);
    if (m_sizeLocation >= 0)
        m_gl->glUniform1i(m_sizeLocation, size);
    m_gl->glBindImageTexture(0, counted, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, m_buffer);
    // Rounded up so that a partial group covers the edge: size 100 gives 115 / 16 = 7 groups a
    // side, where plain division would leave out the last 4 texels.
    const GLuint groups = static_cast<GLuint>((size + kGroupSize - 1) / kGroupSize);
    m_gl->glDispatchCompute(groups, groups, 1);
    // The buffer update bit makes the shader's writes visible to the glGetNamedBufferSubData
    // below.
    m_gl->glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);

    uint32_t counts[1024];
    m_gl->glGetNamedBufferSubData(m_buffer, 0, kCounterBytes, counts);
    // The counters lie in four runs of 256, so green bin 3 is counts[259].
    for (int i = 0; i < 256; ++i) {
        result.red[i] = counts[i];
        result.green[i] = counts[256 + i];
        result.blue[i] = counts[512 + i];
        result.luminance[i] = counts[768 + i];
    }

    // Image unit 0 and storage binding 0 are left empty, not set back to what they held before.
    m_gl->glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glutil::restoreProgram(m_gl, static_cast<GLuint>(previousProgram));
    // Deleting the view leaves the viewed texture and its storage intact.
    if (view != 0)
        m_gl->glDeleteTextures(1, &view);
    return result;
}

} // namespace tsln::render

#pragma once

// Base fixture of the GL tests of compute passes that sample their sources: a linear,
// clamp-to-edge sampler like the renderer's shared one, and textures made from and read back as
// tightly packed bytes. Inline, as the helpers of this folder are also linked into its binary
// without a GL context.

#include "ComputePassTestUtil.h"
#include "GlTextureTestUtil.h"

#include <QOpenGLFunctions_4_5_Core>

#include <cstring>
#include <vector>

namespace tsln::test {

// Side of the textures of most sampled-pass tests: room for every filter footprint, few enough texels
// for the CPU oracles.
inline constexpr int kSize = 16;

class SampledPassTest : public GlTextureTest
{
protected:
    void SetUp() override
    {
        GlTextureTest::SetUp();
        if (HasFatalFailure())
            return;
        gl()->glCreateSamplers(1, &m_sampler);
        gl()->glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl()->glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl()->glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl()->glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    void TearDown() override
    {
        if (m_sampler != 0)
            gl()->glDeleteSamplers(1, &m_sampler);
        m_sampler = 0;
        GlTextureTest::TearDown();
    }

    GLuint rgba8(int size, const std::vector<uint8_t>& bytes)
    {
        const GLuint tex = texture(GL_RGBA8, size);
        writeTight(gl(), tex, size, size, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        return tex;
    }
    GLuint r8(int size, const std::vector<uint8_t>& bytes)
    {
        const GLuint tex = texture(GL_R8, size);
        writeTight(gl(), tex, size, size, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
        return tex;
    }
    // An RGBA16F texture of `values`; `stored` receives the values as the texture holds them.
    GLuint rgba16f(int size, const std::vector<float>& values, std::vector<float>& stored)
    {
        const GLuint tex = texture(GL_RGBA16F, size);
        writeTight(gl(), tex, size, size, GL_RGBA, GL_FLOAT, values.data());
        const std::vector<uint8_t> raw = readTight(gl(), tex, size, size, GL_RGBA, GL_FLOAT, 16);
        stored.resize(values.size());
        std::memcpy(stored.data(), raw.data(), raw.size());
        return tex;
    }
    std::vector<uint8_t> readRgba8(GLuint tex, int size)
    {
        return readTight(gl(), tex, size, size, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    }
    std::vector<uint8_t> readR8(GLuint tex, int size) { return readTight(gl(), tex, size, size, GL_RED, GL_UNSIGNED_BYTE, 1); }

    static std::vector<uint8_t> randomBytes(TestRng& rng, size_t count)
    {
        std::vector<uint8_t> out(count);
        for (uint8_t& b : out)
            b = uint8_t(rng.below(256));
        return out;
    }

    GLuint m_sampler = 0;
};

} // namespace tsln::test

#pragma once

// Fixture of the MaskRenderer GL tests: an initialised renderer on the test's linear clamp-to-edge
// sampler, and textures made from CPU images whose stored values the oracle reads back exactly.
// Inline, as the helpers of this folder are also linked into its binary without a GL context.

#include "render/MaskRenderer.h"

#include "CompositeOracle.h"
#include "SampledPassTestFixture.h"

#include <QOpenGLFunctions_4_5_Core>

#include <cstring>
#include <string>
#include <vector>

namespace tsln::test {

class MaskRendererFixture : public SampledPassTest
{
protected:
    void SetUp() override
    {
        SampledPassTest::SetUp();
        if (HasFatalFailure())
            return;
        m_renderer.initialize();
        m_renderer.linearClampSampler = m_sampler;
    }
    void TearDown() override
    {
        m_renderer.shutdown();
        SampledPassTest::TearDown();
    }

    GLuint r16ui(int size, const std::vector<uint16_t>& values)
    {
        const GLuint tex = texture(GL_R16UI, size);
        writeTight(gl(), tex, size, size, GL_RED_INTEGER, GL_UNSIGNED_SHORT, values.data());
        return tex;
    }
    // An R16 or RGBA16F texture of `image`, which is replaced by the values as stored.
    GLuint upload(oracle::CpuImage& image)
    {
        const bool scalar = image.channels == 1;
        const GLuint tex = texture(scalar ? GL_R16 : GL_RGBA16F, image.size);
        const GLenum format = scalar ? GL_RED : GL_RGBA;
        writeTight(gl(), tex, image.size, image.size, format, GL_FLOAT, image.values.data());
        const std::vector<uint8_t> raw =
            readTight(gl(), tex, image.size, image.size, format, GL_FLOAT, scalar ? 4 : 16);
        std::memcpy(image.values.data(), raw.data(), raw.size());
        return tex;
    }

    render::MaskRenderer m_renderer{gl()};
};

} // namespace tsln::test

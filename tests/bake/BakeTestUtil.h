#pragma once

#include "bake/BakeRenderer.h"
#include "mesh/Mesh.h"
#include "render/GBufferBuilder.h"
#include "render/GlTextureTestUtil.h"
#include "support/GlTestContext.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// Shared by the bake renderer's GL tests: a fixture holding a G-buffer builder and a bake renderer,
// read-backs, and the small vector and ray arithmetic of the CPU references.
namespace tsln::test {

using Vec3 = std::array<float, 3>;

inline Vec3 add(Vec3 a, Vec3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(Vec3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(Vec3 a, Vec3 b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalized(Vec3 a)
{
    const float l = length(a);
    return l > 0.0f ? scale(a, 1.0f / l) : a;
}
inline Vec3 vec3(const float* p) { return {p[0], p[1], p[2]}; }

// Two-sided ray/triangle test with the bakers' thresholds; det < 0 is a back face.
inline bool bakeRayTriangle(Vec3 o, Vec3 d, Vec3 a, Vec3 b, Vec3 c, float limit, float& t, float& det)
{
    const Vec3 e1 = sub(b, a), e2 = sub(c, a);
    const Vec3 p = cross(d, e2);
    det = dot(e1, p);
    if (std::abs(det) < 1e-8f)
        return false;
    const float inv = 1.0f / det;
    const Vec3 s = sub(o, a);
    const float u = dot(s, p) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;
    const Vec3 q = cross(s, e1);
    const float v = dot(d, q) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    t = dot(e2, q) * inv;
    return t > 1e-4f && t <= limit;
}

class BakeGlTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        gbuffer = std::make_unique<render::GBufferBuilder>(gl());
        gbuffer->initialize();
        bake = std::make_unique<render::BakeRenderer>(gl());
        bake->initialize();
        ASSERT_TRUE(bake->ready());
    }
    void TearDown() override
    {
        for (GLuint tex : m_textures)
            gl()->glDeleteTextures(1, &tex);
        m_textures.clear();
        if (bake)
            bake->shutdown();
        if (gbuffer)
            gbuffer->shutdown();
        GlTest::TearDown();
    }

    // The G-buffer of `mesh` at res x res with the parts made on demand that bakes and their CPU
    // oracles read (tangent plane, CPU position and normal); fails the test when it cannot be built.
    render::GBufferBuilder::View gbufferOf(const std::shared_ptr<const Mesh>& mesh, int res)
    {
        gbuffer->gbufferFor(0, mesh, res);
        gbuffer->ensureTangentPlane(0);
        render::GBufferBuilder::View view = gbuffer->gbufferWithCpuSurface(0, mesh, res);
        EXPECT_TRUE(view.valid);
        return view;
    }
    GLuint target(GLenum format, int res, float fill = -1.0f)
    {
        m_textures.push_back(makeTexture(gl(), format, res, res));
        const float value[4] = {fill, fill, fill, fill};
        gl()->glClearTexImage(m_textures.back(), 0, GL_RGBA, GL_FLOAT, value);
        return m_textures.back();
    }
    std::vector<float> readRgba(GLuint tex, int res)
    {
        const std::vector<uint8_t> bytes = readTight(gl(), tex, res, res, GL_RGBA, GL_FLOAT, 16);
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }
    // Fills the box fields of any pass input from the G-buffer's mesh bounds.
    template<typename Inputs>
    void fillCommon(Inputs& in, const render::GBufferBuilder::View& view, GLuint targetTex)
    {
        in.target = targetTex;
        in.worldPos = view.worldPosTex;
        in.worldNormal = view.worldNormalTex;
        in.uvMask = view.uvMaskTex;
        in.renderSize = view.resolution;
        for (int a = 0; a < 3; ++a) {
            in.boxMin[a] = gbuffer->meshBoundsMin()[a];
            in.boxExtent[a] = gbuffer->meshBoundsMax()[a] - gbuffer->meshBoundsMin()[a];
        }
    }
    // Texel i (row-major, row 0 at v = 0) inside a UV island, as the coverage mask has it.
    static bool covered(const render::GBufferBuilder::View& view, int i)
    {
        const int res = view.resolution;
        return view.cpuUvMask->constScanLine(i / res)[i % res] > 127;
    }
    static Vec3 cpuPos(const render::GBufferBuilder::View& view, int i)
    {
        return vec3(view.cpuWorldPos->data() + size_t(i) * 4);
    }
    static Vec3 cpuNormal(const render::GBufferBuilder::View& view, int i)
    {
        return vec3(view.cpuWorldNormal->data() + size_t(i) * 4);
    }
    // An RGBA float map saved for a person to look at.
    static void savePng(const std::vector<float>& rgba, int res, const QString& name)
    {
        QImage image(res, res, QImage::Format_RGBA8888);
        for (int y = 0; y < res; ++y)
            for (int x = 0; x < res; ++x) {
                const float* p = rgba.data() + (size_t(y) * res + x) * 4;
                auto c = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
                image.setPixel(x, res - 1 - y, qRgba(c(p[0]), c(p[1]), c(p[2]), c(p[3])));
            }
        image.save(testOutputDir() + QLatin1Char('/') + name);
    }

    std::unique_ptr<render::GBufferBuilder> gbuffer;
    std::unique_ptr<render::BakeRenderer> bake;

private:
    std::vector<GLuint> m_textures;
};

} // namespace tsln::test

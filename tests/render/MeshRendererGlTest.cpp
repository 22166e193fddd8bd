// Draws the fixture meshes into an offscreen framebuffer and checks pixels against values worked out on the
// CPU: view modes, fallbacks, per-set textures and visibility, lighting, overlays and the GL state left behind.
#include "render/MeshRenderer.h"

#include "GlTextureTestUtil.h"
#include "render/GlShaderUtil.h"
#include "support/GlTestContext.h"
#include "support/HangGuard.h"
#include "support/MeshFixtures.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tsln::test {
namespace {

using render::MeshRenderer;
using FrameInputs = MeshRenderer::FrameInputs;
using Rgba = std::array<uint8_t, 4>;

constexpr int kViewSize = 129; // odd, so the centre pixel sits exactly on the optical axis
// 129 / 2 truncates to 64. Pixel 64 covers window positions 64 to 65, and its middle, 64.5, is
// exactly half of 129, so whatever the camera looks at lands in the middle of this pixel and not
// on a border between two.
constexpr int kCentre = kViewSize / 2;
constexpr float kPi = 3.14159265358979f;

// The neutral texel each unit shows when the frame gives no texture.
const Rgba kNeutral[MeshRenderer::kPbrTextureCount] = {
    {255, 255, 255, 255}, {128, 128, 128, 255}, {0, 0, 0, 255},       {128, 128, 255, 255}, {0, 0, 0, 255},
    {128, 128, 255, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}, {0, 0, 0, 255},       {128, 128, 255, 255},
    {0, 0, 0, 255},       {0, 0, 0, 255},       {255, 255, 255, 255}, {255, 255, 255, 255}, {128, 128, 128, 255},
    {0, 0, 0, 255},       {255, 255, 255, 255},
};

// Texel values of one texture set made of 1 x 1 textures; unset units stay at 0 (the fallback).
struct Texels
{
    // An empty entry is different from an entry holding the neutral colour: texturesFor() leaves
    // the texture id at 0 for it, which makes the renderer choose its own fallback, while value()
    // gives the oracle the colour that fallback must have.
    std::array<std::optional<Rgba>, MeshRenderer::kPbrTextureCount> units;
    Rgba value(int unit) const { return units[unit] ? *units[unit] : kNeutral[unit]; }
    QVector3D rgb(int unit) const
    {
        const Rgba v = value(unit);
        return QVector3D(v[0], v[1], v[2]) / 255.0f;
    }
    float r(int unit) const { return value(unit)[0] / 255.0f; }
};

// Maps a stored colour from 0..1 to a vector in -1..1. A byte of 128 decodes to about 0.004 and
// not to 0, so the neutral normal texel is slightly tilted. The expected values go through the
// same decoding and keep that small offset.
QVector3D decodeNormal(const QVector3D& rgb)
{
    return rgb * 2.0f - QVector3D(1, 1, 1);
}

// Lays a detail normal over a base normal by rotating the detail into the base's frame. With a
// flat detail (0, 0, 1) the product is t itself and the result is t - u, which is the base again;
// with a flat base the result is the detail. The division needs t.z to be non-zero, so the base
// must not point straight down at z = -1.
QVector3D rnm(const QVector3D& base, const QVector3D& detail)
{
    const QVector3D t = base + QVector3D(0, 0, 1);
    const QVector3D u = detail * QVector3D(-1, -1, 1);
    return (t * QVector3D::dotProduct(t, u) / t.z() - u).normalized();
}

// Final tangent-space normal of a texture set whose Height channel is constant.
QVector3D finalTangentNormal(const Texels& t)
{
    // The order matters because the operation is not symmetric: the baked normal is the base, the
    // painted normal is laid over it, and the height normal comes last.
    const QVector3D baked = decodeNormal(t.rgb(MeshRenderer::kUnitBakeNormalTangent));
    const QVector3D painted = decodeNormal(t.rgb(MeshRenderer::kUnitNormal));
    // A constant height has no slope, so its normal is (0, 0, 1) and this outer step leaves the
    // direction unchanged. HeightChannelTiltsTheFinalNormalByItsDepth replaces that vector with a
    // sloped one to check the same last step.
    return rnm(rnm(baked, painted), QVector3D(0, 0, 1)).normalized();
}

// Tone curve from unbounded light to 0..1. An input of 1 gives 2.54 / 3.16, about 0.80, and large
// inputs approach 2.51 / 2.43, about 1.03, which is why the result is clamped.
float aces(float x)
{
    return std::clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
}

// The piecewise sRGB decoding: a straight segment near black and a power curve above it. For
// example, 0.5 becomes about 0.214. The oracle applies it to the gradient preview alone, since the
// base colour texture is used as linear values without conversion.
float srgbToLinear(float c)
{
    return c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The per-frame settings besides textures and lights that change the shaded result. The defaults
// describe a frame with no preview and no overlay, with painted and baked occlusion multiplied
// together.
struct ShadeExtras
{
    int aoMode = 0;
    std::optional<Rgba> gradientPreview; // applied to this set
    bool selectionOverlay = false;
    QVector4D selectionTint{0, 0, 0, 0.55f};
};

// The shaded view (mode 0) of one surface point, written out the slow obvious way.
QVector3D shadeOracle(const Texels& tx, const LightingConfig& lighting, const QVector3D& n0, const QVector3D& tangent,
                      float sign, const QVector3D& worldPos, const QVector3D& cameraPos, const ShadeExtras& extras)
{
    // The bitangent follows from normal, tangent and handedness. For the quad, (0, 0, 1) x (1, 0,
    // 0) is (0, 1, 0), so a sign of 1 makes it point up and a sign of -1, used for mirrored UVs,
    // makes it point down.
    const QVector3D b = sign * QVector3D::crossProduct(n0, tangent);
    const QVector3D tn = finalTangentNormal(tx);
    const QVector3D n = (tangent * tn.x() + b * tn.y() + n0 * tn.z()).normalized();
    const QVector3D v = (cameraPos - worldPos).normalized();
    QVector3D base = tx.rgb(MeshRenderer::kUnitBaseColor);
    if (extras.gradientPreview) {
        const Rgba& g = *extras.gradientPreview;
        const QVector3D lin(srgbToLinear(g[0] / 255.0f), srgbToLinear(g[1] / 255.0f), srgbToLinear(g[2] / 255.0f));
        // The preview's alpha is a plain blend weight and is not converted from sRGB. An alpha of
        // 160 replaces about 63 % of the base colour.
        base = base + (lin - base) * (g[3] / 255.0f);
    }
    // The floor keeps the highlight finite. With a roughness of 0 and nDotH of 1, both a2 and dd
    // below would be 0 and the distribution term would divide 0 by 0.
    const float roughness = std::clamp(tx.r(MeshRenderer::kUnitRoughness), 0.04f, 1.0f);
    const float metallic = tx.r(MeshRenderer::kUnitMetallic);
    // Reflectance at normal incidence: 4 % for a non-metal, the base colour itself for a full
    // metal, and a linear mix between the two.
    const QVector3D f0 = QVector3D(0.04f, 0.04f, 0.04f) * (1.0f - metallic) + base * metallic;
    const float nDotV = std::max(QVector3D::dotProduct(n, v), 0.0f);
    // The k of the geometry term for direct light. A roughness of 1 gives 4 / 8 = 0.5, and the
    // neutral roughness of 128 / 255 gives about 0.28.
    const float k = (roughness + 1) * (roughness + 1) / 8;
    auto g1 = [k](float x) { return x / (x * (1 - k) + k); };
    QVector3D direct;
    for (int i = 0; i < 3; ++i) {
        const auto& light = lighting.lights[i];
        if (!light.enabled)
            continue;
        // A light's direction points from the surface towards the light.
        const QVector3D l = QVector3D(light.direction[0], light.direction[1], light.direction[2]).normalized();
        const QVector3D radiance = QVector3D(light.color[0], light.color[1], light.color[2]) * light.intensity;
        const QVector3D h = (v + l).normalized();
        const float nDotL = std::max(QVector3D::dotProduct(n, l), 0.0f);
        // A light behind the shading normal adds nothing. The normal here includes the normal
        // maps, so a tilted texel can turn away from a light that the flat surface faces.
        if (nDotL <= 0)
            continue;
        // Roughness is squared twice, so a2 is its fourth power. The neutral 128 / 255 gives about
        // 0.063.
        const float a2 = std::pow(roughness * roughness, 2.0f);
        const float nDotH = std::max(QVector3D::dotProduct(n, h), 0.0f);
        const float dd = nDotH * nDotH * (a2 - 1) + 1;
        const float d = a2 / (kPi * dd * dd);
        const float g = g1(nDotV) * g1(nDotL);
        const float fw = std::pow(std::clamp(1 - std::max(QVector3D::dotProduct(h, v), 0.0f), 0.0f, 1.0f), 5.0f);
        const QVector3D f = f0 + (QVector3D(1, 1, 1) - f0) * fw;
        // The small constant keeps the denominator above zero when the surface is seen edge on and
        // nDotV is 0. It is part of the expected result too, so changing it on one side shifts
        // highlights at grazing angles.
        const QVector3D specular = d * g * f / (4 * nDotV * nDotL + 0.0001f);
        // Light that is reflected is not available for the diffuse part, and a full metal has no
        // diffuse part at all.
        const QVector3D kd = (QVector3D(1, 1, 1) - f) * (1 - metallic);
        direct += (kd * base / kPi + specular) * radiance * nDotL;
    }
    const QVector3D top(lighting.ambientTop[0], lighting.ambientTop[1], lighting.ambientTop[2]);
    const QVector3D bottom(lighting.ambientBottom[0], lighting.ambientBottom[1], lighting.ambientBottom[2]);
    // Blends the ambient colours by how far the normal points up: 1 for straight up, 0 for
    // straight down. The unit quad faces +Z, so with flat normals it gets about 0.5, the average
    // of the two colours.
    const float up = 0.5f + 0.5f * n.y();
    const float aoPainted = tx.r(MeshRenderer::kUnitAoPainted);
    // Mode 1 ignores the baked map; other modes multiply both. With painted 160 and baked 0 the
    // result is 0 in mode 0 and about 0.63 in mode 1. Occlusion scales the ambient part and leaves
    // direct light and emission alone.
    const float occlusion = extras.aoMode == 1 ? aoPainted : aoPainted * tx.r(MeshRenderer::kUnitBakeAO);
    const QVector3D ambient =
        (bottom + (top - bottom) * up) * base * (1 - metallic) * lighting.ambientStrength * occlusion;
    // Emission is added before exposure and tone mapping, so both act on it. Exposure is in stops:
    // a value of 1 doubles the light and 0 leaves it unchanged.
    const QVector3D hdr = (direct + ambient + tx.rgb(MeshRenderer::kUnitEmissive)) * std::exp2(lighting.exposureEV);
    QVector3D color;
    for (int c = 0; c < 3; ++c)
        color[c] = std::pow(aces(hdr[c]), 1.0f / 2.2f);
    // The overlay is mixed in after tone mapping and gamma, on display values. With a selection
    // value of 1 the colour stays as it is; with 0 it moves towards the tint by the tint's w, so
    // 0.55 keeps 45 % of the shaded colour. It is the unselected area that gets tinted.
    if (extras.selectionOverlay) {
        const float s = tx.r(MeshRenderer::kUnitSelection);
        const QVector3D tint = extras.selectionTint.toVector3D();
        const QVector3D tinted = tint + (color - tint) * s;
        color = color + (tinted - color) * extras.selectionTint.w();
    }
    return color;
}

// Switches the lights off but keeps the other defaults, ambient light included. A test that wants
// a black surface must also set ambientStrength to 0.
LightingConfig lightsOff()
{
    LightingConfig l;
    for (auto& light : l.lights)
        light.enabled = false;
    return l;
}

// Fixture that owns an offscreen target, the textures a test makes and an initialised renderer. A
// typical test sets a mesh, builds FrameInputs with quadView(), draws, and compares single pixels
// through at() and expectRgb(). Pixel positions count y upwards, as OpenGL window coordinates do.
class MeshRendererGlTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone, so it has to be
        // checked here before any GL call. The renderer then stays null, which TearDown() allows
        // for.
        if (HasFatalFailure())
            return;
        createTarget(kViewSize);
        m_renderer = std::make_unique<MeshRenderer>(gl());
        m_renderer->initialize();
    }

    void TearDown() override
    {
        // The renderer's GL objects must be deleted while the context still exists, so this comes
        // before GlTest::TearDown().
        if (m_renderer)
            m_renderer->shutdown();
        m_renderer.reset();
        // Set-up may have stopped before there were GL functions to call, in which case there is
        // nothing to delete here.
        if (gl()) {
            gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            gl()->glDeleteTextures(GLsizei(m_textures.size()), m_textures.data());
            deleteTarget();
        }
        GlTest::TearDown();
    }

    // An RGBA8 colour texture with a depth-stencil buffer, size x size.
    void createTarget(int size)
    {
        // Recorded first because withCamera() and readBack() take the viewport and image size from
        // it. Calling this again without deleteTarget() would lose the names of the previous
        // target.
        m_size = size;
        gl()->glCreateFramebuffers(1, &m_fbo);
        gl()->glCreateTextures(GL_TEXTURE_2D, 1, &m_color);
        gl()->glTextureStorage2D(m_color, 1, GL_RGBA8, size, size);
        gl()->glCreateRenderbuffers(1, &m_depth);
        gl()->glNamedRenderbufferStorage(m_depth, GL_DEPTH24_STENCIL8, size, size);
        gl()->glNamedFramebufferTexture(m_fbo, GL_COLOR_ATTACHMENT0, m_color, 0);
        gl()->glNamedFramebufferRenderbuffer(m_fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depth);
        ASSERT_EQ(gl()->glCheckNamedFramebufferStatus(m_fbo, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }

    // Setting the names to 0 makes a second call harmless, because OpenGL ignores the name 0 when
    // deleting. A test can therefore replace the target with deleteTarget() and createTarget(),
    // and TearDown() frees whichever one is current.
    void deleteTarget()
    {
        gl()->glDeleteFramebuffers(1, &m_fbo);
        gl()->glDeleteTextures(1, &m_color);
        gl()->glDeleteRenderbuffers(1, &m_depth);
        m_fbo = m_color = m_depth = 0;
    }

    // Makes a texture with a single level and edge clamping. The texels are given row by row,
    // width x height of them, starting with the row at v = 0. The fixture keeps the name and
    // deletes it in TearDown(), so tests do not delete it themselves. GL_NEAREST suits tests that
    // expect exact texels between different neighbours.
    GLuint texture(int width, int height, const std::vector<Rgba>& texels, GLenum filter = GL_LINEAR)
    {
        GLuint id = 0;
        gl()->glCreateTextures(GL_TEXTURE_2D, 1, &id);
        gl()->glTextureStorage2D(id, 1, GL_RGBA8, width, height);
        writeTight(gl(), id, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        gl()->glTextureParameteri(id, GL_TEXTURE_MIN_FILTER, filter);
        gl()->glTextureParameteri(id, GL_TEXTURE_MAG_FILTER, filter);
        gl()->glTextureParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl()->glTextureParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_textures.push_back(id);
        return id;
    }

    // One texel with edge clamping gives the same colour at any UV and at any filter setting, so a
    // probe does not depend on where exactly it hits the surface.
    GLuint solid(const Rgba& rgba) { return texture(1, 1, {rgba}); }

    // Turns the oracle's texels into real textures, so that both sides of a comparison start from
    // the same values. Unset units keep the id 0. Each call makes new textures, which live until
    // TearDown().
    MeshRenderer::PbrTextures texturesFor(const Texels& t)
    {
        MeshRenderer::PbrTextures ids{};
        for (int unit = 0; unit < MeshRenderer::kPbrTextureCount; ++unit)
            if (t.units[unit])
                ids[unit] = solid(*t.units[unit]);
        return ids;
    }

    // Looks at the unit quad (z = 0, UV = XY) head on from +Z, so its centre is the centre pixel.
    FrameInputs quadView() const
    {
        FrameInputs in;
        // The camera stands 3 units from the quad. With the 30 degree field of view the picture is
        // about 1.61 units wide there, so the unit quad covers about 80 of the 129 pixels and the
        // image corners show background.
        in.cameraPos = QVector3D(0.5f, 0.5f, 3.0f);
        return withCamera(in, QVector3D(0.5f, 0.5f, 0.0f));
    }

    // Fills in the matrices, target and viewport for a camera at in.cameraPos looking at the given
    // point. The caller must set cameraPos first, because the view matrix is built from it here.
    // The result refers to the current target, so it is out of date once the target is replaced.
    FrameInputs withCamera(FrameInputs in, const QVector3D& target) const
    {
        QMatrix4x4 projection;
        projection.perspective(30.0f, 1.0f, 0.1f, 100.0f);
        QMatrix4x4 view;
        view.lookAt(in.cameraPos, target, QVector3D(0, 1, 0));
        in.viewProj = projection * view;
        in.invViewProj = in.viewProj.inverted();
        in.targetFramebuffer = m_fbo;
        in.viewportWidth = m_size;
        in.viewportHeight = m_size;
        // Logical and physical sizes are equal, which means a display scale of 1: sizes given in
        // logical pixels, such as a cursor radius, are then also counts of image pixels.
        in.viewportLogicalWidth = float(m_size);
        in.viewportLogicalHeight = float(m_size);
        return in;
    }

    // Window coordinates (x right, y up from the bottom row) of a world point.
    static QPoint toPixel(const FrameInputs& in, const QVector3D& world)
    {
        // QMatrix4x4::map() already divides by w, so this is in normalised device coordinates,
        // -1..1 across the view. A point on the optical axis gives 0, then 0.5 x 129 = 64.5, and
        // floor() makes that pixel 64, which is kCentre.
        const QVector3D ndc = in.viewProj.map(world);
        return QPoint(int(std::floor((ndc.x() * 0.5f + 0.5f) * in.viewportWidth)),
                      int(std::floor((ndc.y() * 0.5f + 0.5f) * in.viewportHeight)));
    }

    // Draws one frame and reads the target back; row 0 of the image is the top of the view.
    QImage draw(const FrameInputs& in, const char* pngName = nullptr)
    {
        m_renderer->render(in);
        return readBack(pngName);
    }

    QImage readBack(const char* pngName = nullptr)
    {
        QImage image(m_size, m_size, QImage::Format_RGBA8888);
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Reads the texture directly by name, so the result does not depend on which framebuffer
        // the renderer left bound. The image's byte size is passed as the limit for what may be
        // written.
        gl()->glGetTextureImage(m_color, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(image.sizeInBytes()), image.bits());
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // OpenGL returns the bottom row first, while a QImage starts at the top. The flip makes
        // saved PNGs appear upright, and at() counts rows back from the bottom to match window
        // coordinates.
        image = image.mirrored(false, true);
        if (pngName)
            image.save(testOutputDir() + "/mesh_renderer_" + pngName + ".png");
        return image;
    }

    // Pixel at window coordinates (y up).
    static Rgba at(const QImage& image, int x, int y)
    {
        const uchar* p = image.constScanLine(image.height() - 1 - y) + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    static Rgba at(const QImage& image, QPoint p) { return at(image, p.x(), p.y()); }

    // True when some pixel within `radius` of p satisfies the predicate.
    template <typename Pred>
    static bool anyNear(const QImage& image, QPoint p, int radius, Pred pred)
    {
        // Searches a square of 2 x radius + 1 pixels a side and skips positions outside the image.
        // Thin lines need this tolerance because rasterisation can put them one pixel beside the
        // projected point.
        for (int y = p.y() - radius; y <= p.y() + radius; ++y)
            for (int x = p.x() - radius; x <= p.x() + radius; ++x)
                if (x >= 0 && y >= 0 && x < image.width() && y < image.height() && pred(at(image, x, y)))
                    return true;
        return false;
    }

    // Compares red, green and blue with a colour given in 0..1, rounded to the nearest byte; alpha
    // is not looked at. The tolerance is in byte steps: 0 for colours passed through unchanged, 1
    // or 2 where shader arithmetic and rounding can differ from the CPU.
    static void expectRgb(const Rgba& got, const QVector3D& want, int tolerance, const std::string& what)
    {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(got[c]), int(std::lround(want[c] * 255.0f)), tolerance)
                << what << " channel " << c << " got (" << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                << ")";
    }

    // With flipV the V coordinate runs down the quad instead of up, while the positions stay as
    // they are. The UV layout is then mirrored, which gives the tangent frame the opposite
    // handedness; shadeOracle() takes a sign of -1 for this case.
    std::shared_ptr<Mesh> tangentQuad(bool flipV = false)
    {
        auto quad = flipV ? makeQuad(0.0f, 1.0f, 1.0f, 0.0f) : makeQuad();
        assignTriangleTangents(*quad);
        return quad;
    }

    int m_size = kViewSize;
    GLuint m_fbo = 0;
    GLuint m_color = 0;
    GLuint m_depth = 0;
    std::vector<GLuint> m_textures;
    std::unique_ptr<MeshRenderer> m_renderer;
};

// Queries one property of a linked uniform block. A missing block gives -1, which cannot be
// mistaken for a real size or binding, so the comparison in the caller fails with a readable
// value.
GLint blockValue(QOpenGLFunctions_4_5_Core* gl, GLuint program, const char* block, GLenum property)
{
    const GLuint index = gl->glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, block);
    if (index == GL_INVALID_INDEX)
        return -1;
    GLint value = -1;
    gl->glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, index, 1, &property, 1, nullptr, &value);
    return value;
}

// Byte offset of a uniform inside its block, or -1 when the program has no such uniform. OpenGL
// also reports -1 for a uniform that is not backed by a buffer, so a member moved out of its block
// is noticed as well.
GLint memberOffset(QOpenGLFunctions_4_5_Core* gl, GLuint program, const char* member)
{
    const GLuint index = gl->glGetProgramResourceIndex(program, GL_UNIFORM, member);
    if (index == GL_INVALID_INDEX)
        return -1;
    const GLenum property = GL_OFFSET;
    GLint value = -1;
    gl->glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &property, 1, nullptr, &value);
    return value;
}

// The C++ structs are meant to match the shader blocks byte for byte, and a mismatch would compile
// on both sides and just draw wrong values. The test asks the linked program for sizes, offsets
// and bindings. In the lighting block, for example, three 16-byte directions put lightColor at 48
// and three colours after it put ambientTop at 96.
TEST_F(MeshRendererGlTest, LinkedBlocksMatchTheCppLayouts)
{
    struct Program
    {
        const char* vert;
        const char* frag;
        const char* block;
        GLint size;
        GLint binding;
        std::vector<std::pair<const char*, GLint>> members;
    };
    const Program programs[] = {
        {"pbr.vert", "pbr.frag", "PushConstants", GLint(sizeof(MeshRenderer::MeshUboData)), 0,
         {{"viewProj", 0}, {"model", 64}, {"viewPos", 128}, {"viewModeData", 144}, {"idHighlight", 160},
          {"selTint", 176}}},
        {"pbr.vert", "pbr.frag", "LightingBlock", GLint(sizeof(MeshRenderer::LightingUboData)), 3,
         {{"lightDir[0]", 0}, {"lightColor[0]", 48}, {"ambientTop", 96}, {"ambientBottom", 112}, {"misc", 128}}},
        {"wireframe.vert", "wireframe.frag", "WireUbo", 64, 0, {{"viewProj", 0}}},
        {"cursor_ring.vert", "cursor_ring.frag", "RingData", GLint(sizeof(MeshRenderer::RingData)), 2,
         {{"center", 64}, {"normal", 80}, {"color", 96}}},
        {"cursor_alpha.vert", "cursor_alpha.frag", "AlphaCursor", GLint(sizeof(MeshRenderer::AlphaCursor)), 2,
         {{"centerW", 64}, {"params", 80}, {"tintOpacity", 96}}},
        {"sym_gizmo.vert", "sym_gizmo.frag", "SymGizmoData", GLint(sizeof(MeshRenderer::SymGizmoData)), 2,
         {{"center", 64}, {"axis", 80}, {"color", 96}}},
        {"sym_line.vert", "sym_gizmo.frag", "SymGizmoData", GLint(sizeof(MeshRenderer::SymGizmoData)), 2,
         {{"color", 96}}},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(std::string(p.vert) + " " + p.block);
        const GLuint program = render::glutil::buildGraphicsProgram(gl(), QString(":/shaders/") + p.vert,
                                                                    QString(":/shaders/") + p.frag, "layout test");
        // The queries below make no sense on program 0, so a failed build ends the test here and
        // does not add a row of misleading mismatches.
        ASSERT_NE(program, 0u);
        EXPECT_EQ(blockValue(gl(), program, p.block, GL_BUFFER_DATA_SIZE), p.size);
        EXPECT_EQ(blockValue(gl(), program, p.block, GL_BUFFER_BINDING), p.binding);
        for (const auto& [member, offset] : p.members)
            EXPECT_EQ(memberOffset(gl(), program, member), offset) << member;
        gl()->glDeleteProgram(program);
    }

    // The wireframe reads the mesh block's leading matrix, so the mesh block must start with it.
    EXPECT_EQ(offsetof(MeshRenderer::MeshUboData, viewProj), 0u);
}

// The position of a name in this list is its expected texture unit, so the order must follow the
// renderer's unit constants. The last entry is the sampler that frames feed through
// gradientPreviewTex and not through pbrTextures. The test assigns no units itself; it reads what
// the program holds after building.
TEST_F(MeshRendererGlTest, SamplersSitOnTheirUnits)
{
    const char* samplers[] = {"baseColorTex",       "roughnessTex",        "metallicTex", "normalTex",
                              "bakePositionTex",    "bakeWorldNormalTex",  "bakeCurvatureTex",
                              "bakeAOTex",          "bakeThicknessTex",    "bakeNormalTangentTex",
                              "maskTex",            "emissiveTex",         "aoPaintedTex", "opacityTex",
                              "heightTex",          "idTex",               "selectionTex", "gradientPreviewTex"};
    const GLuint program =
        render::glutil::buildGraphicsProgram(gl(), ":/shaders/pbr.vert", ":/shaders/pbr.frag", "units test");
    ASSERT_NE(program, 0u);
    for (int unit = 0; unit < 18; ++unit) {
        const GLint location = gl()->glGetUniformLocation(program, samplers[unit]);
        // A location of -1 means the linker removed the sampler because the shader does not use
        // it. Reading a unit from that location would be an error, so the test stops.
        ASSERT_NE(location, -1) << samplers[unit] << " is not an active sampler";
        GLint bound = -1;
        gl()->glGetUniformiv(program, location, &bound);
        EXPECT_EQ(bound, unit) << samplers[unit];
    }
    gl()->glDeleteProgram(program);
}

// Every unit holds a different value, so a mode that reads the wrong sampler shows the wrong colour.
Texels distinctTexels()
{
    Texels t;
    // Units read through their red channel have green and blue at 0, so showing the raw colour
    // where grey is expected also fails. Selection is 255, which leaves the colour untouched when
    // the overlay is on.
    const Rgba values[MeshRenderer::kPbrTextureCount] = {
        {200, 100, 50, 255},  {30, 0, 0, 255},    {77, 0, 0, 255},    {150, 120, 230, 255}, {10, 20, 30, 255},
        {40, 50, 60, 255},    {70, 0, 0, 255},    {90, 0, 0, 255},    {110, 0, 0, 255},     {120, 130, 240, 255},
        {140, 0, 0, 255},     {160, 170, 180, 255}, {190, 0, 0, 255}, {210, 0, 0, 255},     {220, 0, 0, 255},
        {230, 240, 250, 255}, {255, 0, 0, 255},
    };
    for (int unit = 0; unit < MeshRenderer::kPbrTextureCount; ++unit)
        t.units[unit] = values[unit];
    return t;
}

// What a debug view mode shows for a texture set with these texels and a constant height.
QVector3D debugViewOf(int mode, const Texels& t)
{
    // Single-channel maps are shown as grey made from the red channel, whatever green and blue
    // hold.
    const auto grey = [&](int unit) { return QVector3D(1, 1, 1) * t.r(unit); };
    switch (mode) {
    // Mode 1 shows the base colour with display gamma, mode 6 the stored values unchanged. A red
    // of 200 appears as 228 in mode 1 and stays 200 in mode 6.
    case 1: {
        const QVector3D c = t.rgb(MeshRenderer::kUnitBaseColor);
        return QVector3D(std::pow(c.x(), 1 / 2.2f), std::pow(c.y(), 1 / 2.2f), std::pow(c.z(), 1 / 2.2f));
    }
    // The view shows the roughness that shading uses, including its floor. A texel of 2 would be
    // about 0.008 but is raised to 0.04, which appears as 10.
    case 2: return QVector3D(1, 1, 1) * std::clamp(t.r(MeshRenderer::kUnitRoughness), 0.04f, 1.0f);
    case 3: return grey(MeshRenderer::kUnitMetallic);
    case 4: return t.rgb(MeshRenderer::kUnitNormal);
    case 5: return grey(MeshRenderer::kUnitMask);
    case 6: return t.rgb(MeshRenderer::kUnitBaseColor);
    case 7: return t.rgb(MeshRenderer::kUnitBakePosition);
    case 8: return t.rgb(MeshRenderer::kUnitBakeWorldNormal);
    case 9: return grey(MeshRenderer::kUnitBakeCurvature);
    case 10: return grey(MeshRenderer::kUnitBakeAO);
    case 11: return grey(MeshRenderer::kUnitBakeThickness);
    case 12: return t.rgb(MeshRenderer::kUnitBakeNormalTangent);
    case 13: return t.rgb(MeshRenderer::kUnitEmissive);
    case 14: return grey(MeshRenderer::kUnitAoPainted);
    case 15: return grey(MeshRenderer::kUnitOpacity);
    case 16: return grey(MeshRenderer::kUnitHeight);
    case 17: return t.rgb(MeshRenderer::kUnitId);
    // Packs the normal from -1..1 back into 0..1, so a flat one appears as roughly (128, 128,
    // 255).
    case 18: return finalTangentNormal(t) * 0.5f + QVector3D(0.5f, 0.5f, 0.5f);
    }
    // Reached for mode numbers outside 1..18 and gives black. The shaded view, mode 0, has its own
    // oracle in shadeOracle().
    return {};
}

TEST_F(MeshRendererGlTest, EachViewModeShowsItsChannelAndMissingTexturesShowNeutralValues)
{
    m_renderer->setMesh(tangentQuad());
    const Texels distinct = distinctTexels();
    Texels clampLow; // roughness below the floor of 0.04
    clampLow.units[MeshRenderer::kUnitRoughness] = Rgba{2, 0, 0, 255};
    struct Set
    {
        const char* name;
        Texels texels;
    };
    // The empty set passes the id 0 for each unit, so its expected colours come from kNeutral and
    // check the renderer's fallbacks. The last set exists for the roughness floor alone.
    const Set sets[] = {{"distinct", distinct}, {"fallback", Texels{}}, {"roughness floor", clampLow}};
    for (const Set& set : sets) {
        FrameInputs in = quadView();
        in.pbrTextures = texturesFor(set.texels);
        for (int mode = 1; mode <= 18; ++mode) {
            in.viewMode = mode;
            const std::string name = std::string(set.name) + "_mode" + std::to_string(mode);
            const QImage image = draw(in, (set.name == std::string("roughness floor") ? nullptr : name.c_str()));
            const Rgba pixel = at(image, kCentre, kCentre);
            // One step of tolerance covers the rounding between the shader's floats and the 8-bit
            // target.
            expectRgb(pixel, debugViewOf(mode, set.texels), 1, name);
            EXPECT_EQ(pixel[3], 255) << name << ": debug views are opaque";
        }
    }
}

// A unit the view mode does not show holds its neutral texture while the mesh is drawn: a software
// rasteriser reads every sampler the shader names, so a large map bound there would cost as much
// as a shown one. The shown ones hold the set's textures (the test above checks what they show).
TEST_F(MeshRendererGlTest, EachViewModeBindsOnlyTheTexturesItShows)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.pbrTextures = texturesFor(distinctTexels());
    // unitShown() takes just a unit and a mode, not the overlay setting. The overlay is therefore
    // kept on for the whole test, so that the selection map is in use wherever the table expects
    // it.
    in.selectionOverlay = true;
    struct Expect
    {
        int mode;
        int unit;
        bool shown;
    };
    const Expect table[] = {
        {MeshRenderer::kViewShaded, MeshRenderer::kUnitBakeAO, true},
        {MeshRenderer::kViewShaded, MeshRenderer::kUnitSelection, true},
        {MeshRenderer::kViewShaded, MeshRenderer::kUnitBakeCurvature, false},
        {MeshRenderer::kViewShaded, MeshRenderer::kUnitBakePosition, false},
        {MeshRenderer::kViewShaded, MeshRenderer::kUnitId, false},
        {MeshRenderer::kViewBakedCurvature, MeshRenderer::kUnitBakeCurvature, true},
        {MeshRenderer::kViewBakedCurvature, MeshRenderer::kUnitBakeAO, false},
        {MeshRenderer::kViewMaterialId, MeshRenderer::kUnitId, true},
        {MeshRenderer::kViewFlat, MeshRenderer::kUnitBakeNormalTangent, true},
    };
    // These fixed expectations come first because the loop below uses unitShown() as its
    // reference. Without them, a wrong unitShown() that the renderer also followed would go
    // unnoticed.
    for (const Expect& e : table)
        EXPECT_EQ(MeshRenderer::unitShown(e.unit, e.mode), e.shown)
            << "mode " << e.mode << ", unit " << e.unit;
    // Runs from the shaded view to one number past the final-normal view, so a mode beyond it must
    // agree with unitShown() too.
    for (int mode = 0; mode <= MeshRenderer::kViewFinalNormal + 1; ++mode) {
        in.viewMode = mode;
        (void)draw(in);
        // Reads the bindings that the frame left behind. The query answers for the active unit,
        // hence the switch before it. The check works in both directions because each unit was
        // given its own texture: a shown unit must hold it and a hidden unit must not.
        for (int unit = 0; unit < MeshRenderer::kPbrTextureCount; ++unit) {
            gl()->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            GLint bound = 0;
            gl()->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(GLuint(bound) == in.pbrTextures[size_t(unit)], MeshRenderer::unitShown(unit, mode))
                << "mode " << mode << ", unit " << unit;
        }
    }
    gl()->glActiveTexture(GL_TEXTURE0);
}

// Baked maps and the ID map are shown at level 0 even where the quad is minified: a 256-texel
// mipped texture over about 80 pixels samples levels 1 and 2, which hold another colour than
// level 0. A channel view of the same texture shows the mip colour, so the levels are told apart.
TEST_F(MeshRendererGlTest, BakedViewsShowLevelZeroOfAMippedTextureWhoseLevelsDiffer)
{
    m_renderer->setMesh(tangentQuad());
    constexpr int kTexels = 256;
    const Rgba levelZero{200, 40, 90, 255};
    const Rgba otherLevels{20, 180, 60, 255};
    GLuint mipped = 0;
    gl()->glCreateTextures(GL_TEXTURE_2D, 1, &mipped);
    m_textures.push_back(mipped);
    // A side of 256 = 2^8 texels needs 8 halvings to reach 1, so the full chain has 9 levels.
    const int levels = 9;
    gl()->glTextureStorage2D(mipped, levels, GL_RGBA8, kTexels, kTexels);
    // The levels are filled separately and not generated, so that level 0 cannot be confused with
    // the others. With 256 texels over about 80 pixels there are 3.2 texels per pixel, and
    // log2(3.2) is about 1.7, so normal filtering mixes levels 1 and 2 and shows none of level 0.
    for (int level = 0; level < levels; ++level)
        gl()->glClearTexImage(mipped, level, GL_RGBA, GL_UNSIGNED_BYTE,
                              level == 0 ? levelZero.data() : otherLevels.data());
    gl()->glTextureParameteri(mipped, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl()->glTextureParameteri(mipped, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl()->glTextureParameteri(mipped, GL_TEXTURE_MAX_LEVEL, levels - 1);

    const auto rgb = [](const Rgba& v) { return QVector3D(v[0], v[1], v[2]) / 255.0f; };
    const auto grey = [](const Rgba& v) { return QVector3D(v[0], v[0], v[0]) / 255.0f; };
    struct Case
    {
        int mode;
        int unit;
        QVector3D expected;
    };
    const Case cases[] = {
        {7, MeshRenderer::kUnitBakePosition, rgb(levelZero)},
        {8, MeshRenderer::kUnitBakeWorldNormal, rgb(levelZero)},
        {9, MeshRenderer::kUnitBakeCurvature, grey(levelZero)},
        {10, MeshRenderer::kUnitBakeAO, grey(levelZero)},
        {11, MeshRenderer::kUnitBakeThickness, grey(levelZero)},
        {12, MeshRenderer::kUnitBakeNormalTangent, rgb(levelZero)},
        {MeshRenderer::kViewMaterialId, MeshRenderer::kUnitId, rgb(levelZero)},
        {13, MeshRenderer::kUnitEmissive, rgb(otherLevels)}, // a channel view: mipmapped as usual
    };
    for (const Case& c : cases) {
        // Fresh inputs for each case, so the mipped texture sits on one unit at a time and the
        // other units fall back to neutral values.
        FrameInputs in = quadView();
        in.viewMode = c.mode;
        in.pbrTextures[c.unit] = mipped;
        const std::string name = "mipped_mode" + std::to_string(c.mode);
        expectRgb(at(draw(in), kCentre, kCentre), c.expected, 1, name);
    }
}

// The neutral fallbacks are uploaded whatever unpack state and pixel buffer the caller left bound,
// and that state is left as it was.
TEST_F(MeshRendererGlTest, FallbacksMadeUnderAnyPixelStoreShowNeutralValues)
{
    // SetUp() has already initialised the renderer under ordinary state. Shutting it down makes
    // the next initialize() create the fallback textures again, this time with the altered pixel
    // store in place.
    m_renderer->shutdown();
    {
        const HostilePixelStore store(gl());
        m_renderer->initialize();
        EXPECT_EQ(store.describe(), store.expected());
    }
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    for (int mode = 1; mode <= 18; ++mode) {
        in.viewMode = mode;
        const std::string name = "hostile_store_mode" + std::to_string(mode);
        expectRgb(at(draw(in), kCentre, kCentre), debugViewOf(mode, Texels{}), 1, name);
    }
}

TEST_F(MeshRendererGlTest, MaterialIdViewBrightensTheHoveredIdOnly)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.viewMode = MeshRenderer::kViewMaterialId;
    in.pbrTextures[MeshRenderer::kUnitId] = solid({40, 120, 200, 255});
    const QVector3D id(40 / 255.0f, 120 / 255.0f, 200 / 255.0f);
    // Halfway between the ID colour and white. The red of 40 becomes (40 + 255) / 2 = 147.5, which
    // the tolerance of 1 covers whichever way it is rounded.
    const QVector3D brightened = (id + QVector3D(1, 1, 1)) * 0.5f;
    struct Case
    {
        const char* name;
        bool active;
        QVector3D hovered;
        QVector3D expected;
    };
    // The second case moves two channels by 0.011 each. That is a distance of about 0.016, inside
    // the limit of 0.02, although the sum of the differences would be 0.022. The third case moves
    // one channel by 0.03 and must count as another ID.
    const Case cases[] = {
        {"hovered", true, id, brightened},
        {"within 0.02", true, id + QVector3D(0.011f, 0.011f, 0.0f), brightened},
        {"other id", true, id + QVector3D(0.03f, 0.0f, 0.0f), id},
        {"highlight off", false, id, id},
    };
    for (const Case& c : cases) {
        in.idHighlightActive = c.active;
        in.idHighlightColor = c.hovered;
        expectRgb(at(draw(in), kCentre, kCentre), c.expected, 1, c.name);
    }
}

TEST_F(MeshRendererGlTest, UvMapsTextureRowZeroToTheBottomOfTheQuad)
{
    // 2 x 2 checker with four distinct texels: (u, v) = (0, 0) red, (1, 0) green, (0, 1) blue, (1, 1) white.
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    // The flat view passes the base colour through unchanged, and GL_NEAREST avoids mixing
    // neighbours, so the probes can ask for exact colours.
    in.viewMode = MeshRenderer::kViewFlat;
    in.pbrTextures[MeshRenderer::kUnitBaseColor] =
        texture(2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}, GL_NEAREST);
    const QImage image = draw(in, "uv_checker");
    struct Probe
    {
        QVector3D world;
        QVector3D colour;
    };
    // The probes are the middles of the four quarters, as far as possible from texel borders. The
    // quad's UV equals its XY, so (0.25, 0.75) must show the texel at the low u and high v.
    const Probe probes[] = {{{0.25f, 0.25f, 0}, {1, 0, 0}},
                            {{0.75f, 0.25f, 0}, {0, 1, 0}},
                            {{0.25f, 0.75f, 0}, {0, 0, 1}},
                            {{0.75f, 0.75f, 0}, {1, 1, 1}}};
    for (const Probe& p : probes)
        expectRgb(at(image, toPixel(in, p.world)), p.colour, 0, "quarter");
}

// A quad whose UVs run far beyond the unit square, under a mip-mapped texture with the driver's
// anisotropy, as the document's composites are made. Clamping to the edge, every pixel away from
// the quad's centre shows the texel at the nearest corner of the square; sampled at the raw UV, the
// filter footprint spans thousands of texture widths, which shows the average of the smallest level
// and costs the driver time in proportion to that span.
TEST_F(MeshRendererGlTest, UvsFarOutsideTheSquareShowTheNearestEdgeTexel)
{
    const std::vector<Rgba> texels = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    GLuint mipped = 0;
    gl()->glCreateTextures(GL_TEXTURE_2D, 1, &mipped);
    m_textures.push_back(mipped);
    gl()->glTextureStorage2D(mipped, 2, GL_RGBA8, 2, 2);
    writeTight(gl(), mipped, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Fills the 1 x 1 level with the average of the four texels, a mid grey that is none of the
    // corner colours. If the shader sampled the raw far-away UVs, this grey would appear and fail
    // the exact comparison.
    gl()->glGenerateTextureMipmap(mipped);
    gl()->glTextureParameteri(mipped, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl()->glTextureParameteri(mipped, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl()->glTextureParameteri(mipped, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl()->glTextureParameteri(mipped, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLfloat anisotropy = 1.0f;
    // The value stays at 1 if the query leaves it untouched, and the clamp in the next line then
    // asks for no anisotropic filtering. The upper limit of 16 applies where the driver offers
    // more.
    gl()->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &anisotropy);
    gl()->glTextureParameterf(mipped, GL_TEXTURE_MAX_ANISOTROPY, std::clamp(anisotropy, 1.0f, 16.0f));

    // The texel a clamp-to-edge sampler gives for a UV: the one under the nearest point of the square.
    auto clampedTexel = [&](float u, float v) {
        // A clamped coordinate of exactly 1 gives 2, one past the last texel, so min() brings it
        // back to 1. For example, u = -400 gives column 0 and u = 400 gives column 1.
        const int c = std::min(int(std::clamp(u, 0.0f, 1.0f) * 2.0f), 1);
        const int r = std::min(int(std::clamp(v, 0.0f, 1.0f) * 2.0f), 1);
        const Rgba t = texels[size_t(r) * 2 + size_t(c)];
        return QVector3D(t[0], t[1], t[2]) / 255.0f;
    };
    // The quad covers about 80 pixels, so a UV range of 2000 moves 25 texture widths per pixel,
    // and the larger extent moves 25000.
    for (const float extent : {1.0e3f, 1.0e6f}) {
        SCOPED_TRACE("UVs at +-" + std::to_string(extent));
        auto quad = makeQuad(-extent, -extent, extent, extent);
        assignTriangleTangents(*quad);
        m_renderer->setMesh(quad);
        FrameInputs in = quadView();
        in.viewMode = MeshRenderer::kViewFlat;
        in.pbrTextures[MeshRenderer::kUnitBaseColor] = mipped;
        // The guard covers the readback inside draw() as well as the render call. OpenGL may queue
        // the work and return at once, so a slow frame can show up as late as the read.
        HangGuard guard("a frame of a quad with UVs at +-" + std::to_string(extent), 120);
        const QImage image = draw(in, extent > 1.0e4f ? "far_uvs" : nullptr);
        guard.release();
        // The points stay clear of 0.5, where the UVs pass through the unit square. At x = 0.3 and
        // an extent of 1000, u is -1000 + 600 = -400, well outside it.
        for (const float x : {0.1f, 0.3f, 0.7f, 0.9f}) {
            for (const float y : {0.1f, 0.3f, 0.7f, 0.9f}) {
                const float u = -extent + 2.0f * extent * x, v = -extent + 2.0f * extent * y;
                expectRgb(at(image, toPixel(in, QVector3D(x, y, 0.0f))), clampedTexel(u, v), 0,
                          "pixel of quad point " + std::to_string(x) + "," + std::to_string(y));
            }
        }
    }
}

// Draws a list of set-ups and compares the centre pixel of each with shadeOracle(). Most cases
// switch off part of the lighting, so a failure points to one term of the formula.
TEST_F(MeshRendererGlTest, ShadedViewMatchesTheLightingFormula)
{
    struct Case
    {
        const char* name;
        Texels texels;
        LightingConfig lighting;
        ShadeExtras extras;
        // Selects the mirrored quad, for which the oracle's handedness sign becomes -1.
        bool flipV = false;
        // The texture set the preview is meant for. The quad is drawn with set 0, so another
        // number must leave its colour alone.
        int gradientSet = 0;
    };
    std::vector<Case> cases;
    {
        Case c{"default lighting", {}, {}, {}};
        c.texels.units[MeshRenderer::kUnitBaseColor] = Rgba{180, 120, 90, 255};
        cases.push_back(c);
    }
    {
        Case c{"smooth metal", {}, {}, {}};
        c.texels.units[MeshRenderer::kUnitBaseColor] = Rgba{230, 200, 150, 255};
        c.texels.units[MeshRenderer::kUnitRoughness] = Rgba{50, 0, 0, 255};
        // A full metal has neither diffuse nor ambient light in the formula, so what remains in
        // this case is the specular part of the default lights.
        c.texels.units[MeshRenderer::kUnitMetallic] = Rgba{255, 0, 0, 255};
        cases.push_back(c);
    }
    {
        Case c{"one light, exposure +1", {}, lightsOff(), {}};
        c.lighting.lights[0].enabled = true;
        // The length is about 2.06. A renderer that used the direction without normalising it
        // would give a different brightness.
        c.lighting.lights[0].direction = {0.3f, 0.4f, 2.0f}; // not unit length
        c.lighting.ambientStrength = 0.0f;
        c.lighting.exposureEV = 1.0f;
        cases.push_back(c);
    }
    {
        // Lights off and no ambient: only the emission, tone mapped.
        Case c{"emission only", {}, lightsOff(), {}};
        // A red emission of 255 goes through the tone curve as 1 to about 0.80 and through gamma
        // to about 0.91, so it is expected near 231 and not at 255.
        c.lighting.ambientStrength = 0.0f;
        c.texels.units[MeshRenderer::kUnitEmissive] = Rgba{255, 64, 0, 255};
        cases.push_back(c);
    }
    for (int aoMode : {0, 1}) {
        // Ambient only: baked AO of 0 blacks it out unless the set shows painted AO alone.
        Case c{aoMode == 0 ? "ambient, painted x baked AO" : "ambient, painted AO only", {}, lightsOff(), {}};
        c.lighting.ambientStrength = 2.0f;
        c.texels.units[MeshRenderer::kUnitBakeAO] = Rgba{0, 0, 0, 255};
        c.texels.units[MeshRenderer::kUnitAoPainted] = Rgba{160, 0, 0, 255};
        c.extras.aoMode = aoMode;
        cases.push_back(c);
    }
    for (bool flipV : {false, true}) {
        // A painted normal tilted towards +V: the tangent frame's handedness decides whether it faces the
        // light above the quad or turns away from it.
        Case c{flipV ? "tilted normal, mirrored UV" : "tilted normal", {}, lightsOff(), {}};
        c.lighting.lights[0].enabled = true;
        c.lighting.lights[0].direction = {0.0f, 1.0f, 1.0f};
        // Decodes to roughly (0, 0.65, 0.73). Leaving the small baked tilt aside, it nearly faces
        // the light at (0, 1, 1) when V runs up, and is almost perpendicular to it when V runs
        // down. The baked normal is tilted too, so the order of the two maps also affects the
        // result.
        c.texels.units[MeshRenderer::kUnitNormal] = Rgba{128, 210, 220, 255};
        c.texels.units[MeshRenderer::kUnitBakeNormalTangent] = Rgba{150, 128, 240, 255};
        c.flipV = flipV;
        cases.push_back(c);
    }
    {
        Case c{"gradient preview on this set", {}, {}, {}};
        c.extras.gradientPreview = Rgba{255, 40, 0, 160};
        cases.push_back(c);
        Case other{"gradient preview of another set", {}, {}, {}};
        // The same preview addressed to set 1. The oracle must then be told that there is no
        // preview, which the drawing loop does by resetting its copy of the extras.
        other.extras.gradientPreview = Rgba{255, 40, 0, 160};
        other.gradientSet = 1;
        cases.push_back(other);
    }
    // The two ends of the selection value: 0 takes the full tint strength of 0.55, and 255 keeps
    // the shaded colour.
    for (uint8_t selected : {0, 255}) {
        Case c{selected ? "selected texel" : "unselected texel", {}, {}, {}};
        c.texels.units[MeshRenderer::kUnitSelection] = Rgba{selected, 0, 0, 255};
        c.extras.selectionOverlay = true;
        c.extras.selectionTint = QVector4D(0.1f, 0.2f, 0.6f, 0.55f);
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_renderer->setMesh(tangentQuad(c.flipV));
        FrameInputs in = quadView();
        in.lighting = c.lighting;
        in.pbrTextures = texturesFor(c.texels);
        in.aoBakeMode = c.extras.aoMode;
        in.selectionOverlay = c.extras.selectionOverlay;
        in.selectionTint = c.extras.selectionTint;
        // A copy, so that the expectation can differ from the case's inputs: the frame still
        // carries the preview texture even when it is meant for another set.
        ShadeExtras extras = c.extras;
        if (c.extras.gradientPreview) {
            in.gradientPreviewTex = solid(*c.extras.gradientPreview);
            in.gradientPreviewSet = c.gradientSet;
            if (c.gradientSet != 0)
                extras.gradientPreview.reset();
        }
        // The address difference is the index of the case in the vector, which needs c to be a
        // reference to the element. The index gives a plain file name where the case names contain
        // spaces and commas.
        const QImage image = draw(in, (std::string("shaded_") + std::to_string(&c - cases.data())).c_str());
        // The constants describe the quad's centre: normal along +Z, tangent along +U, which is
        // +X, and the world position (0.5, 0.5, 0). They must stay in step with quadView() and the
        // probe at kCentre.
        const QVector3D want = shadeOracle(c.texels, c.lighting, QVector3D(0, 0, 1), QVector3D(1, 0, 0),
                                           c.flipV ? -1.0f : 1.0f, QVector3D(0.5f, 0.5f, 0), in.cameraPos, extras);
        expectRgb(at(image, kCentre, kCentre), want, 2, c.name);
    }
}

TEST_F(MeshRendererGlTest, TiltedNormalFacesTheLightOnlyWithTheRightHandedness)
{
    // The formula check above passes for any frame the oracle shares; this pins the frame itself: a normal
    // painted towards +V must brighten a quad lit from above (+Y) when V runs up the quad.
    LightingConfig lighting = lightsOff();
    lighting.lights[0].enabled = true;
    lighting.lights[0].direction = {0.0f, 1.0f, 0.3f};
    FrameInputs in = quadView();
    in.lighting = lighting;
    // Decodes to roughly (0, 0.73, 0.57). Against the light it gives a cosine of about 0.93 with V
    // running up and a negative one with V running down, so the mirrored quad gets ambient light
    // alone.
    in.pbrTextures[MeshRenderer::kUnitNormal] = solid({128, 220, 200, 255});
    int red[2] = {0, 0};
    for (bool flipV : {false, true}) {
        m_renderer->setMesh(tangentQuad(flipV));
        // flipV serves as the index: red[0] is the quad with V running up, red[1] the mirrored
        // one.
        red[flipV] = at(draw(in), kCentre, kCentre)[0];
    }
    EXPECT_GT(red[0], red[1] + 40) << "up-facing tilt " << red[0] << " vs mirrored " << red[1];
}

TEST_F(MeshRendererGlTest, MeshWithoutTangentsStillShadesByItsVertexNormal)
{
    // Tangent generation can fail and leave (0, 0, 0, 1); the flat normal texels then must not turn the
    // shading into NaN (black) but leave the vertex normal's lighting.
    auto bare = makeQuad();
    // Confirms that the plain fixture really has no tangent. If it began to supply one, the two
    // renders below would agree without testing anything.
    ASSERT_EQ(bare->vertices[0].tangent[0], 0.0f);
    FrameInputs in = quadView();
    in.pbrTextures[MeshRenderer::kUnitBaseColor] = solid({180, 120, 90, 255});
    m_renderer->setMesh(bare);
    const Rgba untangled = at(draw(in, "no_tangents"), kCentre, kCentre);
    m_renderer->setMesh(tangentQuad());
    const Rgba tangled = at(draw(in), kCentre, kCentre);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(untangled[c], tangled[c], 2) << "channel " << c;
    // Two black pixels would also agree with each other, so the shading must be clearly lit as
    // well.
    EXPECT_GT(untangled[0], 60);
}

TEST_F(MeshRendererGlTest, HeightChannelTiltsTheFinalNormalByItsDepth)
{
    // Height rises along +U by one unit over two texels: the slope tilts the normal towards -U.
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.viewMode = MeshRenderer::kViewFinalNormal;
    std::vector<Rgba> ramp;
    // Three equal rows, so height changes along U alone. Across the middle texel it goes from 0 to
    // 255, a full unit between its two neighbours.
    for (int row = 0; row < 3; ++row)
        for (uint8_t h : {0, 128, 255})
            ramp.push_back({h, h, h, 255});
    in.pbrTextures[MeshRenderer::kUnitHeight] = texture(3, 3, ramp);
    // Taken from the neutral texels and not written as (0, 0, 1), because a byte of 128 decodes to
    // slightly more than 0.
    const QVector3D flat = finalTangentNormal(Texels{});
    for (float depth : {0.0f, 0.5f, 1.0f}) {
        in.heightDepth = depth;
        // The normal of a surface that rises by depth along +U. At a depth of 1 it is about
        // (-0.71, 0, 0.71), which shows as roughly 37 in red and 218 in blue; at 0 the map has no
        // effect.
        const QVector3D height = QVector3D(-depth, 0.0f, 1.0f).normalized();
        const QVector3D n = rnm(flat, height).normalized();
        expectRgb(at(draw(in), kCentre, kCentre), n * 0.5f + QVector3D(0.5f, 0.5f, 0.5f), 1,
                  "depth " + std::to_string(depth));
    }
}

// Adds a camera that sees three faces of a cube with two materials, so one image can show what
// each texture set did. The tests call useCube() first and then probe the face middles through
// toPixel().
class CubeView : public MeshRendererGlTest
{
protected:
    // Sees the +X, +Y and +Z faces of the two-material cube; +X and +Y are material 0, +Z material 1.
    FrameInputs cubeView() const
    {
        FrameInputs in;
        in.cameraPos = QVector3D(4.0f, 3.2f, 5.2f);
        return withCamera(in, QVector3D(0, 0, 0));
    }
    void useCube()
    {
        auto cube = makeTwoMaterialCube();
        assignTriangleTangents(*cube);
        m_renderer->setMesh(cube);
    }
    // Points in the middle of the three visible faces, used as probe positions.
    const QVector3D kFaceX{1.0f, 0.0f, 0.0f};
    const QVector3D kFaceY{0.0f, 1.0f, 0.0f};
    const QVector3D kFaceZ{0.0f, 0.0f, 1.0f};
};

// Three colours tell the sources apart: red from the list entry for set 0, blue from the entry for
// set 1, and green from the active set in pbrTextures. The list is then shortened step by step,
// and each material without an entry must turn green.
TEST_F(CubeView, EachMaterialDrawsWithItsOwnSetAndFallsBackToTheActiveSet)
{
    useCube();
    FrameInputs in = cubeView();
    in.viewMode = MeshRenderer::kViewFlat;
    MeshRenderer::PbrTextures set0{}, set1{};
    set0[MeshRenderer::kUnitBaseColor] = solid({255, 0, 0, 255});
    set1[MeshRenderer::kUnitBaseColor] = solid({0, 0, 255, 255});
    in.pbrTextures[MeshRenderer::kUnitBaseColor] = solid({0, 255, 0, 255});

    in.pbrTexturesPerSet = {set0, set1};
    QImage image = draw(in, "cube_per_set");
    expectRgb(at(image, toPixel(in, kFaceX)), {1, 0, 0}, 0, "+X face, set 0");
    expectRgb(at(image, toPixel(in, kFaceY)), {1, 0, 0}, 0, "+Y face, set 0");
    expectRgb(at(image, toPixel(in, kFaceZ)), {0, 0, 1}, 0, "+Z face, set 1");

    in.pbrTexturesPerSet = {set0}; // set 1 is beyond the list: the active set's textures
    image = draw(in);
    expectRgb(at(image, toPixel(in, kFaceX)), {1, 0, 0}, 0, "+X face, set 0");
    expectRgb(at(image, toPixel(in, kFaceZ)), {0, 1, 0}, 0, "+Z face, active set");

    in.pbrTexturesPerSet.clear(); // no per-set lists: everything from the active set
    image = draw(in);
    expectRgb(at(image, toPixel(in, kFaceX)), {0, 1, 0}, 0, "+X face, active set");
    expectRgb(at(image, toPixel(in, kFaceZ)), {0, 1, 0}, 0, "+Z face, active set");
}

TEST_F(CubeView, PerSetOcclusionModeAndHeightDepthFollowTheMaterial)
{
    useCube();
    FrameInputs in = cubeView();
    in.lighting = lightsOff();
    MeshRenderer::PbrTextures set{};
    // Black baked occlusion with the painted map left at its neutral white: whether the ambient
    // light survives depends on the occlusion mode alone.
    set[MeshRenderer::kUnitBakeAO] = solid({0, 0, 0, 255});
    in.pbrTexturesPerSet = {set, set};
    // Set 0 shows painted AO only; set 1 is beyond the mode list and takes the frame's mode 0, where the
    // black baked AO removes the ambient light.
    in.aoBakeMode = 0;
    in.aoBakeModePerSet = {1};
    QImage image = draw(in, "cube_ao_modes");
    EXPECT_GT(at(image, toPixel(in, kFaceX))[0], 40) << "set 0 keeps its ambient light";
    expectRgb(at(image, toPixel(in, kFaceZ)), {0, 0, 0}, 0, "set 1 is fully occluded");

    // Final-normal view of a height ramp: depth 0 for set 0 shows a flat normal, set 1 takes the frame's 1.
    std::vector<Rgba> ramp;
    for (int row = 0; row < 3; ++row)
        for (uint8_t h : {0, 128, 255})
            ramp.push_back({h, h, h, 255});
    set[MeshRenderer::kUnitHeight] = texture(3, 3, ramp);
    // The list holds copies of the arrays, so changing set above has no effect on the frame until
    // the list is assigned again.
    in.pbrTexturesPerSet = {set, set};
    in.viewMode = MeshRenderer::kViewFinalNormal;
    in.heightDepth = 1.0f;
    // Shorter than the texture list on purpose: set 0 finds its own depth, and set 1 has no entry
    // and uses heightDepth.
    in.heightDepthPerSet = {0.0f};
    image = draw(in, "cube_height_depth");
    const QVector3D flat = finalTangentNormal(Texels{}) * 0.5f + QVector3D(0.5f, 0.5f, 0.5f);
    expectRgb(at(image, toPixel(in, kFaceX)), flat, 1, "set 0 with depth 0");
    const Rgba tilted = at(image, toPixel(in, kFaceZ));
    // A flat normal shows a blue close to 255. At a depth of 1 the slope lowers it to about 218,
    // so the limit of 250 separates the two clearly.
    EXPECT_LT(tilted[2], 250) << "set 1 with depth 1 shows the height slope";
}

TEST_F(CubeView, HiddenSetsAreNeitherShadedNorOutlined)
{
    useCube();
    FrameInputs in = cubeView();
    in.viewMode = MeshRenderer::kViewFlat;
    in.showWireframe = true;
    // A grey background differs from the white faces and from the outline colour, so a probe can
    // tell all three apart. 0.5 is stored as 128, the value isBackground looks for.
    in.lighting.backgroundColor = {0.5f, 0.5f, 0.5f};
    // Probe the middle of the +Z face's diagonal edge, where the wireframe runs.
    const QPoint diagonal = toPixel(in, kFaceZ);
    const auto isBackground = [](const Rgba& p) { return p[0] == 128 && p[1] == 128 && p[2] == 128; };
    const auto isWhite = [](const Rgba& p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; };
    // Accepts a neutral grey darker than 200 but not exactly 128, since that is the background and
    // would otherwise count as an outline.
    const auto isWire = [](const Rgba& p) { return p[0] < 200 && p[0] == p[1] && p[1] == p[2] && p[0] != 128; };

    QImage image = draw(in, "cube_wireframe");
    EXPECT_TRUE(anyNear(image, diagonal, 1, isWire)) << "the visible set is outlined";

    // A point of the +X face away from its diagonal.
    const QPoint faceX = toPixel(in, {1.0f, 0.5f, 0.5f});
    // Hides set 1 and with it the +Z face. Both its fill and its outline must go, which is why a
    // whole 5 x 5 block around the diagonal is required to be background.
    in.setVisible = {true, false};
    image = draw(in, "cube_hidden_set");
    EXPECT_TRUE(isWhite(at(image, faceX)));
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            EXPECT_TRUE(isBackground(at(image, diagonal.x() + dx, diagonal.y() + dy)))
                << "hidden face or its outline at offset " << dx << "," << dy;

    in.setVisible = {false}; // set 1 is beyond the list and so visible
    image = draw(in);
    EXPECT_TRUE(isBackground(at(image, faceX)));
    EXPECT_TRUE(anyNear(image, diagonal, 1, isWire));
}

TEST_F(MeshRendererGlTest, WireframeDarkensTheEdgesOfTheQuadOnly)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.viewMode = MeshRenderer::kViewFlat;
    // A point well away from the quad's edges and its diagonal, where the lines must not reach.
    const QPoint interior = toPixel(in, {0.75f, 0.3f, 0.0f});
    QImage plain = draw(in);
    expectRgb(at(plain, kCentre, kCentre), {1, 1, 1}, 0, "no wireframe on the diagonal");

    in.showWireframe = true;
    const QImage wired = draw(in, "quad_wireframe");
    // Over white, a 0.55 black-ish line leaves about 120; the shared edge may be drawn twice.
    EXPECT_LT(at(wired, kCentre, kCentre)[0], 140) << "the diagonal edge is outlined";
    expectRgb(at(wired, interior), {1, 1, 1}, 0, "inside a triangle");
    // Room for two values, because some OpenGL profiles return separate modes for front and back
    // faces.
    GLint mode[2] = {0, 0};
    gl()->glGetIntegerv(GL_POLYGON_MODE, mode);
    // Drawing outlines changes how polygons are rasterised. If that state stayed on, whatever is
    // drawn next in this context would appear as lines too.
    EXPECT_EQ(mode[0], GL_FILL);
    EXPECT_FALSE(gl()->glIsEnabled(GL_POLYGON_OFFSET_LINE));
}

TEST_F(MeshRendererGlTest, CursorRingsMarkRadiusAndHardness)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.viewMode = MeshRenderer::kViewFlat;
    // A dark grey surface contains neither ring colour, so any matching pixel comes from a ring.
    in.pbrTextures[MeshRenderer::kUnitBaseColor] = solid({60, 60, 60, 255});
    in.cursorVisible = true;
    in.cursorPos = {0.5f, 0.5f, 0.0f};
    in.cursorNormal = {0.0f, 0.0f, 1.0f};
    in.cursorRadius = 0.3f;
    const auto isYellow = [](const Rgba& p) { return p[0] == 255 && p[1] == 230 && p[2] == 51; };
    const auto isWhite = [](const Rgba& p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; };
    const auto countWhite = [&](const QImage& image) {
        int n = 0;
        for (int y = 0; y < kViewSize; ++y)
            for (int x = 0; x < kViewSize; ++x)
                n += isWhite(at(image, x, y));
        return n;
    };
    // The two outer values are so close to the centre and to the outer ring that no inner ring is
    // expected. At 0.5 it lies at 0.3 x 0.5 = 0.15 from the centre, which puts it at x = 0.65.
    for (float hardness : {0.02f, 0.5f, 0.98f}) {
        SCOPED_TRACE(hardness);
        in.cursorHardness = hardness;
        const QImage image = draw(in, hardness == 0.5f ? "cursor_ring" : nullptr);
        for (const QVector3D& edge : {QVector3D(0.8f, 0.5f, 0), QVector3D(0.5f, 0.2f, 0), QVector3D(0.2f, 0.5f, 0)})
            EXPECT_TRUE(anyNear(image, toPixel(in, edge), 1, isYellow)) << "outer ring";
        EXPECT_FALSE(anyNear(image, toPixel(in, {0.5f, 0.5f, 0.0f}), 2, isYellow)) << "ring centre stays clear";
        if (hardness == 0.5f) {
            EXPECT_TRUE(anyNear(image, toPixel(in, {0.65f, 0.5f, 0.0f}), 1, isWhite)) << "inner ring at half radius";
        } else {
            EXPECT_EQ(countWhite(image), 0) << "no inner ring";
        }
    }
    in.cursorVisible = false;
    const QImage hidden = draw(in);
    EXPECT_FALSE(anyNear(hidden, toPixel(in, {0.8f, 0.5f, 0.0f}), 2, isYellow));

    // The rings are depth tested: a cursor behind the quad is hidden by it, unlike the alpha preview.
    in.cursorVisible = true;
    in.cursorPos = {0.5f, 0.5f, -0.5f};
    in.cursorHardness = 0.5f;
    const QImage behind = draw(in);
    // The whole image is searched, since a ring behind the quad projects to a different size.
    // ASSERT ends the test at the first hit and does not report each pixel of a visible ring.
    for (int y = 0; y < kViewSize; ++y)
        for (int x = 0; x < kViewSize; ++x)
            ASSERT_FALSE(isYellow(at(behind, x, y)) || isWhite(at(behind, x, y))) << "ring pixel at " << x << "," << y;
}

TEST_F(MeshRendererGlTest, AlphaCursorShowsTheBrushAlphaOverEverything)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.viewMode = MeshRenderer::kViewFlat;
    in.pbrTextures[MeshRenderer::kUnitBaseColor] = solid({60, 60, 60, 255});
    in.cursorVisible = true;
    in.cursorPos = {0.5f, 0.5f, -0.5f}; // behind the quad: the preview ignores depth
    // Much smaller than one pixel, so the rings cannot reach the probed pixels and what is left to
    // see is the alpha preview.
    in.cursorRadius = 0.001f;
    in.cursorRadiusPx = 10.0f;
    // Alpha row 0 white, row 1 black: the paint shader puts row 0 at the top of the dab.
    in.cursorAlphaTex = texture(2, 2, {{255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
                                GL_NEAREST);
    // The preview's colour and strength are not set here, so this uses the frame's defaults: a
    // 0.95 grey at half opacity over the surface. That gives 30 + 121, about 151.
    const QVector3D tinted = QVector3D(60, 60, 60) / 255.0f * 0.5f + QVector3D(0.95f, 0.95f, 0.95f) * 0.5f;
    const QVector3D plain = QVector3D(60, 60, 60) / 255.0f;
    // The preview extends 10 pixels from its middle, so probes at 5 pixels are inside it and the
    // one at 14 is outside. The cursor lies on the optical axis, which places the preview on the
    // centre pixel in spite of its depth.
    const QPoint above(kCentre, kCentre + 5), below(kCentre, kCentre - 5), outside(kCentre, kCentre + 14);

    QImage image = draw(in, "alpha_cursor");
    expectRgb(at(image, above), tinted, 1, "upper half of the alpha");
    expectRgb(at(image, below), plain, 0, "lower half of the alpha");
    expectRgb(at(image, outside), plain, 0, "outside the preview square");

    // Half a turn swaps the white and black rows, so the two probes trade their expected colours.
    in.cursorAlphaRotation = kPi; // turned upside down
    image = draw(in);
    expectRgb(at(image, above), plain, 0, "upper half after a half turn");
    expectRgb(at(image, below), tinted, 1, "lower half after a half turn");

    in.cursorAlphaTex = 0; // procedural tips show the rings only
    image = draw(in);
    expectRgb(at(image, below), plain, 0, "no alpha preview");
}

TEST_F(MeshRendererGlTest, SymmetryGizmoDrawsAPlaneOrAnAxisOverTheMesh)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.viewMode = MeshRenderer::kViewFlat;
    in.pbrTextures[MeshRenderer::kUnitBaseColor] = solid({60, 60, 60, 255});
    in.showSymmetryGizmo = true;
    in.symmetryGizmoCenter = {0.5f, 0.5f, -1.0f}; // behind the quad, still drawn on top
    in.symmetryGizmoAxis = {0.0f, 0.0f, 1.0f};
    // The gizmo is 4 units from the camera and the quad 3, so the plane covers 0.3 x 3 / 4 = 0.225
    // either side of the centre on the quad. The probe at (0.1, 0.1) is outside that.
    in.symmetryGizmoHalfExtent = 0.3f;
    in.symmetryGizmoColor = {0.0f, 0.0f, 1.0f, 0.5f};
    const QVector3D plain = QVector3D(60, 60, 60) / 255.0f;
    const QVector3D over = plain * 0.5f + QVector3D(0, 0, 1) * 0.5f;

    QImage image = draw(in, "gizmo_plane");
    expectRgb(at(image, kCentre, kCentre), over, 1, "inside the plane");
    expectRgb(at(image, toPixel(in, {0.1f, 0.1f, 0.0f})), plain, 0, "outside the plane");

    // In line mode the half extent is half the length of the line: it runs from x = 0.2 to 0.8, so
    // 0.7 must be on it and 0.9 beyond its end.
    in.symmetryGizmoAxisLine = true;
    in.symmetryGizmoAxis = {1.0f, 0.0f, 0.0f};
    in.symmetryGizmoCenter = {0.5f, 0.5f, 0.0f};
    // Full alpha, so the line replaces the surface colour and isBlue can look for pure blue.
    in.symmetryGizmoColor = {0.0f, 0.0f, 1.0f, 1.0f};
    image = draw(in, "gizmo_axis");
    const auto isBlue = [](const Rgba& p) { return p[2] == 255 && p[0] == 0; };
    EXPECT_TRUE(anyNear(image, toPixel(in, {0.7f, 0.5f, 0.0f}), 1, isBlue)) << "on the axis line";
    EXPECT_FALSE(anyNear(image, toPixel(in, {0.5f, 0.7f, 0.0f}), 2, isBlue)) << "no plane in axis mode";
    EXPECT_FALSE(anyNear(image, toPixel(in, {0.9f, 0.5f, 0.0f}), 1, isBlue)) << "beyond the half length";
}

TEST_F(MeshRendererGlTest, SymmetryLineLiesOnTheSurfaceAndHidesBehindIt)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.viewMode = MeshRenderer::kViewFlat;
    in.pbrTextures[MeshRenderer::kUnitBaseColor] = solid({60, 60, 60, 255});
    in.symmetryLineColor = {1.0f, 0.0f, 0.0f, 1.0f};
    const auto isRed = [](const Rgba& p) { return p[0] == 255 && p[1] == 0; };

    // On the surface: the small pull towards the camera keeps it visible with depth testing on.
    in.symmetryLinePoints = {{0.2f, 0.5f, 0.0f}, {0.8f, 0.5f, 0.0f}};
    QImage image = draw(in, "symmetry_line");
    EXPECT_TRUE(anyNear(image, toPixel(in, {0.4f, 0.5f, 0.0f}), 1, isRed));

    // Behind the quad: hidden with depth testing, shown without.
    in.symmetryLinePoints = {{0.2f, 0.3f, -0.5f}, {0.8f, 0.3f, -0.5f}};
    image = draw(in);
    EXPECT_FALSE(anyNear(image, toPixel(in, {0.5f, 0.3f, -0.5f}), 2, isRed));
    // The points stay behind the quad; this flag is the single change, so the line's appearance
    // can be put down to it.
    in.symmetryLineDepthTest = false;
    image = draw(in);
    EXPECT_TRUE(anyNear(image, toPixel(in, {0.5f, 0.3f, -0.5f}), 1, isRed));

    // More segments than any frame before: the buffer grows and every segment is drawn.
    in.symmetryLineDepthTest = true;
    in.symmetryLinePoints.clear();
    // Points are taken in pairs, two for each separate segment. These eight make four segments
    // where the earlier frames had one.
    for (float y : {0.2f, 0.4f, 0.6f, 0.8f}) {
        in.symmetryLinePoints.push_back({0.2f, y, 0.0f});
        in.symmetryLinePoints.push_back({0.8f, y, 0.0f});
    }
    image = draw(in, "symmetry_lines");
    for (float y : {0.2f, 0.4f, 0.6f, 0.8f})
        EXPECT_TRUE(anyNear(image, toPixel(in, {0.5f, y, 0.0f}), 1, isRed)) << "segment at y " << y;
}

TEST_F(MeshRendererGlTest, BackgroundIsTheLightingColourOrTransparent)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    QImage image = draw(in);
    // The quad does not reach the image corner, so this pixel shows the clear colour, here the
    // default of the lighting settings.
    const Rgba corner = at(image, 0, 0);
    EXPECT_NEAR(corner[0], 35, 1);
    EXPECT_NEAR(corner[1], 35, 1);
    EXPECT_NEAR(corner[2], 38, 1);
    EXPECT_EQ(corner[3], 255);

    in.transparentBackground = true;
    image = draw(in, "transparent_background");
    // Colour as well as alpha must be 0, which is what premultiplied compositing expects of an
    // empty pixel.
    EXPECT_EQ(at(image, 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(at(image, kCentre, kCentre)[3], 255) << "the mesh is opaque where the opacity channel is 1";

    in.pbrTextures[MeshRenderer::kUnitOpacity] = solid({64, 0, 0, 255});
    image = draw(in);
    // The opacity is written as it is, so 64 comes back as 64. If the mesh were blended over the
    // transparent background, alpha would come back changed.
    EXPECT_EQ(at(image, kCentre, kCentre)[3], 64) << "shaded alpha is the opacity channel";
}

TEST_F(MeshRendererGlTest, MeshLifecycleControlsWhatIsDrawn)
{
    FrameInputs in = quadView();
    in.viewMode = MeshRenderer::kViewFlat;
    in.lighting.backgroundColor = {0.0f, 0.0f, 0.0f};
    // Draws a new frame on each call. An untextured mesh is white in the flat view and the
    // background is black, so one channel of the centre pixel is enough to tell whether there is a
    // mesh.
    const auto meshShown = [&] { return at(draw(in), kCentre, kCentre)[0] == 255; };

    EXPECT_FALSE(meshShown()) << "no mesh set";
    m_renderer->setMesh(tangentQuad());
    EXPECT_TRUE(meshShown());
    EXPECT_EQ(m_renderer->indexCount(), 6);

    m_renderer->setMesh(nullptr);
    EXPECT_FALSE(meshShown()) << "an empty mesh stops drawing";
    EXPECT_EQ(m_renderer->indexCount(), 0);

    m_renderer->setMesh(tangentQuad());
    EXPECT_TRUE(meshShown());
    // A restart drops the GPU copy of the mesh together with the other GL objects, and the index
    // count of the next frame starts from nothing. Callers must hand the mesh over again.
    m_renderer->shutdown();
    m_renderer->initialize();
    EXPECT_FALSE(meshShown()) << "after a restart the mesh waits for the next setMesh";
    m_renderer->setMesh(tangentQuad());
    EXPECT_TRUE(meshShown());

    // A mesh without sub-meshes is drawn in one call, and the gradient preview applies whatever set it names.
    auto whole = tangentQuad();
    whole->subMeshes.clear();
    m_renderer->setMesh(whole);
    in.viewMode = MeshRenderer::kViewShaded;
    in.lighting = lightsOff();
    in.lighting.ambientStrength = 0.0f;
    in.pbrTextures[MeshRenderer::kUnitEmissive] = solid({255, 255, 255, 255});
    // First frame: no lights and no ambient, so the white emission alone lights the surface. It
    // shows that green can be bright before the preview is involved.
    const Rgba unpreviewed = at(draw(in), kCentre, kCentre);
    in.gradientPreviewTex = solid({255, 0, 0, 255});
    // No set has this number in the quad. Without sub-meshes there is no material to compare it
    // with, so the preview must apply anyway.
    in.gradientPreviewSet = 5;
    in.lighting.ambientStrength = 1.0f;
    in.lighting.ambientTop = {1.0f, 1.0f, 1.0f};
    in.lighting.ambientBottom = {1.0f, 1.0f, 1.0f};
    // Back to the fallback, which is black. The second frame then shows ambient light on the base
    // colour alone, and a red preview must leave green near 0.
    in.pbrTextures[MeshRenderer::kUnitEmissive] = 0;
    const Rgba previewed = at(draw(in, "no_submeshes_preview"), kCentre, kCentre);
    EXPECT_GT(previewed[0], 150);
    EXPECT_LT(previewed[1], 10) << "base colour replaced by the preview";
    EXPECT_GT(unpreviewed[1], 150);
}

// Which GL names of each kind are alive, up to a bound above every name handed out so far.
struct LiveNames
{
    // Programs and shaders share one name space in OpenGL, so they go into a single list.
    std::vector<GLuint> textures, buffers, vertexArrays, programsAndShaders;
};

// Asks OpenGL about each name up to the bound, which works without any help from the renderer. The
// lists come out in ascending order, so two of them can be compared directly. Name 0 is skipped
// because it does not stand for an object.
LiveNames liveNames(QOpenGLFunctions_4_5_Core* gl, GLuint bound)
{
    LiveNames live;
    for (GLuint name = 1; name <= bound; ++name) {
        if (gl->glIsTexture(name))
            live.textures.push_back(name);
        if (gl->glIsBuffer(name))
            live.buffers.push_back(name);
        if (gl->glIsVertexArray(name))
            live.vertexArrays.push_back(name);
        if (gl->glIsProgram(name) || gl->glIsShader(name))
            live.programsAndShaders.push_back(name);
    }
    return live;
}

TEST_F(MeshRendererGlTest, ShutdownDeletesEveryObjectTheRendererMade)
{
    m_renderer->shutdown(); // only the renderer under test owns objects

    // Every pass runs, the mesh is replaced once and the line buffer grows, so every kind of object
    // the renderer owns exists at least once before the shutdown.
    auto frame = [&] {
        FrameInputs in = quadView();
        in.showWireframe = true;
        in.cursorVisible = true;
        in.cursorNormal = {0.0f, 0.0f, 1.0f};
        in.cursorRadiusPx = 4.0f;
        in.cursorAlphaTex = solid({255, 255, 255, 255});
        in.showSymmetryGizmo = true;
        in.symmetryLinePoints = {{0.2f, 0.5f, 0.0f}, {0.8f, 0.5f, 0.0f}};
        return in;
    };
    // Both frames are prepared before the snapshot below, so their alpha textures already count as
    // alive. Created later, they would look like objects the renderer failed to delete.
    FrameInputs first = frame();
    FrameInputs second = frame();
    // A second segment, so that this frame needs more room in the line buffer than the first.
    second.symmetryLinePoints.insert(second.symmetryLinePoints.end(), {{0.2f, 0.7f, 0.0f}, {0.8f, 0.7f, 0.0f}});

    // Names are handed out in increasing order or lowest free first; either way every name the
    // renderer takes lies below a probe made after it, which bounds the scan.
    auto highWater = [&] {
        GLuint texture = 0, buffer = 0, vao = 0;
        gl()->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        gl()->glCreateBuffers(1, &buffer);
        gl()->glCreateVertexArrays(1, &vao);
        const GLuint program = gl()->glCreateProgram();
        // Each kind of object has its own numbering, so the largest of the four serves as one
        // bound for all of them. The probe objects are deleted again at once.
        const GLuint top = std::max({texture, buffer, vao, program});
        gl()->glDeleteTextures(1, &texture);
        gl()->glDeleteBuffers(1, &buffer);
        gl()->glDeleteVertexArrays(1, &vao);
        gl()->glDeleteProgram(program);
        return top;
    };
    const GLuint before = highWater();
    // The margin of 512 allows for names that lie somewhat above the probe.
    const LiveNames alive = liveNames(gl(), before + 512);

    MeshRenderer renderer(gl());
    renderer.initialize();
    renderer.setMesh(tangentQuad());
    renderer.render(first);
    renderer.setMesh(test::makeTwoMaterialCube());
    renderer.render(second);
    // Probed while the renderer's objects are alive, so that the scans reach beyond their names.
    const GLuint during = highWater();
    // Five uniform buffers, the line buffer and the mesh's vertex and index buffers.
    EXPECT_GE(liveNames(gl(), during + 512).buffers.size(), alive.buffers.size() + 8)
        << "the scan does not see the renderer's objects";
    renderer.shutdown();

    const LiveNames after = liveNames(gl(), std::max(before, during) + 512);
    // Comparing the names and not just the counts also catches the case where one object is left
    // over and one belonging to the fixture was deleted in its place.
    EXPECT_EQ(after.textures, alive.textures);
    EXPECT_EQ(after.buffers, alive.buffers);
    EXPECT_EQ(after.vertexArrays, alive.vertexArrays);
    EXPECT_EQ(after.programsAndShaders, alive.programsAndShaders);
    EXPECT_EQ(renderer.indexCount(), 0);
    EXPECT_FALSE(renderer.isInitialized());
}

TEST_F(MeshRendererGlTest, UninitialisedRendererLeavesTheFramebufferAlone)
{
    MeshRenderer fresh(gl());
    fresh.setMesh(tangentQuad());
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    // Magenta differs from the default background and from a white mesh, so either a clear or a
    // draw by the renderer would change the pixel.
    gl()->glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    // With framebuffer 0 bound beforehand, a render() that bound its target would show up in the
    // query below, even if it drew nothing.
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fresh.render(quadView());
    GLint bound = -1;
    gl()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(at(readBack(), kCentre, kCentre), (Rgba{255, 0, 255, 255}));
    // Shutdown is also called on a renderer that was not initialised, which covers that order of
    // calls.
    fresh.shutdown();
}

TEST_F(MeshRendererGlTest, FrameLeavesBlendAndViewportAsTheCallerSetThem)
{
    m_renderer->setMesh(tangentQuad());
    FrameInputs in = quadView();
    in.showWireframe = true;
    in.cursorVisible = true;
    in.cursorPos = {0.5f, 0.5f, 0.0f};
    in.cursorNormal = {0.0f, 0.0f, 1.0f};
    in.cursorRadiusPx = 5.0f;
    in.cursorAlphaTex = solid({255, 255, 255, 255});
    in.showSymmetryGizmo = true;
    in.symmetryLinePoints = {{0.2f, 0.5f, 0.0f}, {0.8f, 0.5f, 0.0f}};

    // The overlays in this frame need blending, so the renderer has to change this state. Both
    // starting values are tried because a frame that simply left blending on or off would pass one
    // of them.
    for (bool blendOn : {false, true}) {
        SCOPED_TRACE(blendOn);
        if (blendOn)
            gl()->glEnable(GL_BLEND);
        else
            gl()->glDisable(GL_BLEND);
        // Factors that ordinary alpha blending does not use, so finding them afterwards means that
        // they were put back. Two of the four are queried below, one for colour and one for alpha.
        gl()->glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
        m_renderer->render(in);
        EXPECT_EQ(bool(gl()->glIsEnabled(GL_BLEND)), blendOn);
        GLint value = 0;
        gl()->glGetIntegerv(GL_BLEND_SRC_RGB, &value);
        EXPECT_EQ(value, GL_ONE);
        gl()->glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
        EXPECT_EQ(value, GL_ONE);
        gl()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(GLuint(value), m_fbo) << "the target stays bound";
        GLfloat width = 0;
        gl()->glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_EQ(width, 1.0f);
        // Nothing in this test sets depth testing, culling or the depth function. These checks pin
        // the state a frame ends with, which drawing code after it can build on.
        EXPECT_TRUE(gl()->glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(gl()->glIsEnabled(GL_CULL_FACE));
        gl()->glGetIntegerv(GL_DEPTH_FUNC, &value);
        EXPECT_EQ(value, GL_LEQUAL);
        gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        EXPECT_EQ(value, 0) << "the program is released at the end of the frame";
        gl()->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
        EXPECT_EQ(value, 0) << "no pass leaves its vertex array bound";
    }
    // Returns blending to OpenGL's initial state, so that the frame below does not inherit the
    // factors set in the loop.
    gl()->glDisable(GL_BLEND);
    gl()->glBlendFunc(GL_ONE, GL_ZERO);

    // Without a drawing size the viewport stays as it was.
    gl()->glViewport(0, 0, 10, 10);
    in = quadView();
    // Set after quadView(), which fills in a proper size. The frame then has no usable drawing
    // size, so the renderer is expected to keep the 10 x 10 viewport set just before.
    in.viewportWidth = 0;
    in.viewMode = MeshRenderer::kViewFlat;
    const QImage image = draw(in);
    GLint viewport[4] = {};
    gl()->glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 10);
    EXPECT_EQ(viewport[3], 10);
    EXPECT_NE(at(image, kCentre, kCentre), (Rgba{255, 255, 255, 255})) << "the mesh went into the small viewport";
    // The middle of the 10 x 10 viewport is pixel 5, where the quad's centre now lands. toPixel()
    // cannot be used here, as it would multiply by the viewport width of 0.
    EXPECT_TRUE(anyNear(image, {5, 5}, 1, [](const Rgba& p) { return p[0] == 255 && p[1] == 255; }));
}

TEST_F(MeshRendererGlTest, DefaultLightingLightsTheSphereFromAboveWithHemisphericalAmbient)
{
    // A UV checker on a sphere with the project's default lights, as the user sees it first, large enough
    // to judge by eye.
    deleteTarget();
    // The fixture's default target is deleted first and TearDown() frees this one. From here on
    // the middle of the picture is no longer kCentre, so the probes go through toPixel(), which
    // uses the frame's own viewport size.
    createTarget(385);
    m_renderer->setMesh([] {
        auto sphere = makeUvSphere(1.0f, 48, 24);
        assignTriangleTangents(*sphere);
        return sphere;
    }());
    FrameInputs in;
    in.cameraPos = QVector3D(0.0f, 0.0f, 4.5f);
    in = withCamera(in, QVector3D(0, 0, 0));
    std::vector<Rgba> checker;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            checker.push_back((x + y) % 2 ? Rgba{200, 190, 170, 255} : Rgba{70, 90, 140, 255});
    in.pbrTextures[MeshRenderer::kUnitBaseColor] = texture(8, 8, checker, GL_NEAREST);
    in.pbrTextures[MeshRenderer::kUnitRoughness] = solid({110, 0, 0, 255});
    // Nothing is checked on this frame; it is drawn for the saved image.
    draw(in, "sphere_default_lighting");

    // The key light sits above, to the right and in front: a flat grey sphere is brighter there.
    in.pbrTextures[MeshRenderer::kUnitBaseColor] = solid({180, 180, 180, 255});
    QImage grey = draw(in, "sphere_grey");
    const auto luma = [&](float x, float y) {
        // Finds the point of the unit sphere that faces the camera at a given x and y: for (0.4,
        // 0.5), z is about 0.77. max() keeps rounding or a point outside the outline from giving
        // the root of a negative number.
        const float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
        const Rgba p = at(grey, toPixel(in, {x, y, z}));
        // The sum of three channels runs to 765, so the margin of 60 used below means about 20
        // steps per channel.
        return p[0] + p[1] + p[2];
    };
    EXPECT_GT(luma(0.4f, 0.5f), luma(-0.4f, -0.5f) + 60) << "key light from the upper right";

    // Ambient alone: surfaces facing up take the top colour, those facing down the bottom colour.
    in.lighting = lightsOff();
    in.lighting.ambientTop = {0.2f, 0.4f, 1.0f};
    in.lighting.ambientBottom = {1.0f, 0.4f, 0.1f};
    grey = draw(in, "sphere_ambient");
    // The normal here has a y of about 0.9, so the blend is about 95 % top colour: roughly 0.24
    // red and 0.96 blue before the surface colour is applied. The lower probe mirrors this with
    // the bottom colour.
    const Rgba top = at(grey, toPixel(in, {0.0f, 0.9f, 0.43f}));
    const Rgba bottom = at(grey, toPixel(in, {0.0f, -0.9f, 0.43f}));
    EXPECT_GT(top[2], top[0] + 40) << "blue sky on top";
    EXPECT_GT(bottom[0], bottom[2] + 40) << "warm ground below";
}

} // namespace
} // namespace tsln::test

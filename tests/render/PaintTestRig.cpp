/*
 * Sets up GL state for paint tests and moves texels in and out of textures. A rig initializes its
 * mesh and paint renderers on construction, so the GL context must already be current. setMesh()
 * has to run before inputs() or prepass(), because both take the vertex array and index count from
 * the mesh renderer. Textures from either make function are recorded in one list and live until
 * the rig is destroyed.
 */
#include "PaintTestRig.h"

#include "render/PixelStoreScope.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>

namespace tsln::test {

// With x = 0.25, clip x is 2 * 0.25 - 1 = -0.5, which lands at pixel 256 of a 1024-wide viewport.
// The -1 in the third column gives points with a higher z a smaller depth, so they count as nearer
// the camera.
std::array<float, 16> orthoTopView()
{
    return {2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.0f};
}

PaintRig::PaintRig(QOpenGLFunctions_4_5_Core* functions) : gl(functions), meshes(functions), paint(functions)
{
    meshes.initialize();
    paint.initialize();
}

PaintRig::~PaintRig()
{
    // These are raw GL names with no owner of their own, so the context must still be current
    // here.
    for (GLuint tex : m_textures)
        gl->glDeleteTextures(1, &tex);
    paint.shutdown();
    meshes.shutdown();
}

void PaintRig::setMesh(std::shared_ptr<const Mesh> m)
{
    // The copy has to come first, since the next line moves from m.
    mesh = m;
    meshes.setMesh(std::move(m));
    meshes.uploadMeshIfPending();
}

GLuint PaintRig::makeTarget(const TargetFormat& format, int size, const std::vector<Texel>& texels, bool swizzled)
{
    GLuint tex = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    gl->glTextureStorage2D(tex, 1, format.internalFormat, size, size);
    gl->glTextureParameteri(tex, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTextureParameteri(tex, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTextureParameteri(tex, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTextureParameteri(tex, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The swizzle changes what shaders sample, not what is stored: value 0.3 with coverage 0.8
    // samples as (0.3, 0.3, 0.3, 0.8), and a one-component texture samples with alpha 1.
    if (swizzled && format.components < 4) {
        const GLint rrrg[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
        const GLint rrr1[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
        gl->glTextureParameteriv(tex, GL_TEXTURE_SWIZZLE_RGBA, format.components == 2 ? rrrg : rrr1);
    }
    // Recorded before the early return below, so a texture left without data is deleted too.
    m_textures.push_back(tex);
    std::vector<float> data;
    // Only the stored components are packed. A non-empty list needs size * size texels, because
    // the upload reads that many.
    for (const Texel& t : texels)
        data.insert(data.end(), t.begin(), t.begin() + format.components);
    if (data.empty())
        return tex;
    const GLenum pixelFormat = format.components == 4 ? GL_RGBA : format.components == 2 ? GL_RG : GL_RED;
    render::PixelStoreScope store(gl, render::PixelStoreScope::Direction::Unpack, 1);
    if (format.srgb) {
        // Float uploads into an sRGB texture would be encoded again; bytes go in as they are.
        std::vector<uint8_t> bytes(data.size());
        // Clamping keeps the cast within a byte; 0.5 becomes 127.5 and rounds to 128.
        std::transform(data.begin(), data.end(), bytes.begin(),
                       [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); });
        gl->glTextureSubImage2D(tex, 0, 0, 0, size, size, pixelFormat, GL_UNSIGNED_BYTE, bytes.data());
    } else {
        gl->glTextureSubImage2D(tex, 0, 0, 0, size, size, pixelFormat, GL_FLOAT, data.data());
    }
    return tex;
}

// Unlike makeTarget(), this sets no swizzle, and an empty list leaves the contents undefined.
GLuint PaintRig::makeFloatTexture(GLenum internalFormat, int size, const std::vector<float>& red)
{
    GLuint tex = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    gl->glTextureStorage2D(tex, 1, internalFormat, size, size);
    gl->glTextureParameteri(tex, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTextureParameteri(tex, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTextureParameteri(tex, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTextureParameteri(tex, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_textures.push_back(tex);
    if (!red.empty()) {
        render::PixelStoreScope store(gl, render::PixelStoreScope::Direction::Unpack, 1);
        gl->glTextureSubImage2D(tex, 0, 0, 0, size, size, GL_RED, GL_FLOAT, red.data());
    }
    return tex;
}

std::vector<Texel> PaintRig::read(const TargetFormat& format, GLuint texture, int size)
{
    const size_t count = size_t(size) * size_t(size);
    std::vector<float> data(count * size_t(format.components));
    const GLenum pixelFormat = format.components == 4 ? GL_RGBA : format.components == 2 ? GL_RG : GL_RED;
    render::PixelStoreScope store(gl, render::PixelStoreScope::Direction::Pack, 1);
    if (format.srgb) {
        // A raw view, so that the stored (encoded) bytes come back undecoded.
        GLuint view = 0;
        // glTextureView needs a name that has no target yet, which glCreateTextures would not
        // give. It also needs immutable storage in the source texture, as makeTarget() allocates.
        gl->glGenTextures(1, &view);
        gl->glTextureView(view, GL_TEXTURE_2D, texture, GL_RGBA8, 0, 1, 0, 1);
        std::vector<uint8_t> bytes(data.size());
        gl->glGetTextureImage(view, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(bytes.size()), bytes.data());
        gl->glDeleteTextures(1, &view);
        std::transform(bytes.begin(), bytes.end(), data.begin(), [](uint8_t b) { return float(b) / 255.0f; });
    } else {
        gl->glGetTextureImage(texture, 0, pixelFormat, GL_FLOAT, GLsizei(data.size() * sizeof(float)), data.data());
    }
    // Components the format lacks keep these defaults, so a stored R8 value of 0.2 comes back as
    // about (0.2, 0, 0, 1) whatever the swizzle.
    std::vector<Texel> texels(count, Texel{0.0f, 0.0f, 0.0f, 1.0f});
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < format.components; ++c)
            texels[i][size_t(c)] = data[i * size_t(format.components) + size_t(c)];
    return texels;
}

PaintRenderer::PaintInputs PaintRig::inputs(GLuint target, int size, const std::vector<DabInstance>& dabs) const
{
    PaintRenderer::PaintInputs in;
    in.targetTex = target;
    in.size = size;
    in.vao = vao();
    in.indexCount = indexCount();
    in.viewProj = orthoTopView();
    in.cameraPos = kTopCamera;
    in.dabs = dabs.data();
    in.dabCount = int32_t(dabs.size());
    // The viewport matches the target size, so on a quad whose UVs equal its x and y one texel
    // covers one pixel.
    in.viewportPxW = size;
    in.viewportPxH = size;
    return in;
}

void PaintRig::prepass(int size)
{
    PaintRenderer::DepthPrepassInputs in;
    in.vao = vao();
    in.indexCount = indexCount();
    // The same matrix as in inputs(), so the depth pass and the dabs see the mesh through one
    // projection.
    in.viewProj = orthoTopView();
    in.size = size;
    paint.dispatchDepthPrepass(in);
}

} // namespace tsln::test

#include "render/MeshMapThumbnails.h"

#include "render/ComputePass.h"
#include "render/GlShaderUtil.h"
#include "render/LayerTextures.h"
#include "render/TextureTransfer.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {

namespace {

// A preview texel averages at least this many source texels a side when a mip level stands in
// for level 0: the partly covered texels at a footprint's edges then weigh little.
constexpr int kMipTexelsPerPreviewTexel = 4;

// The smallest mip level of `texture` that still gives every preview texel that many texels a
// side and is an exact 2 x 2 box reduction of the one above it (each size halves evenly). Only
// for normalised formats: a float map may hold values outside 0..1, and the mean of clamped texels
// is not the clamped mean the level holds.
int sourceLevel(QOpenGLFunctions_4_5_Core* gl, GLuint texture, int size, int side)
{
    GLint type = GL_NONE;
    gl->glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_RED_TYPE, &type);
    if (type != GL_UNSIGNED_NORMALIZED)
        return 0;
    GLint levels = 1;
    gl->glGetTextureParameteriv(texture, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    int level = 0;
    while (level + 1 < levels && (size >> level) % 2 == 0 &&
           (size >> (level + 1)) >= kMipTexelsPerPreviewTexel * side)
        ++level;
    return level;
}

} // namespace

void MeshMapThumbnails::initialize()
{
    if (!m_gl || m_program != 0)
        return;
    m_program = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/mesh_map_thumbnail.comp"),
                                            "mesh_map_thumbnail");
    if (m_program != 0) {
        m_sourceSizeLocation = m_gl->glGetUniformLocation(m_program, "uSourceSize");
        m_sideLocation = m_gl->glGetUniformLocation(m_program, "uSide");
        m_levelLocation = m_gl->glGetUniformLocation(m_program, "uLevel");
    }
}

void MeshMapThumbnails::shutdown()
{
    if (m_gl)
        computepass::deleteProgram(m_gl, m_program);
    m_kept.clear();
}

QImage MeshMapThumbnails::read(const LayerTextures& store, const TextureTransfer& transfer, int set, BakedMap map,
                               int side)
{
    const GLuint texture = store.bakeTex(set, map);
    if (texture == 0 || side <= 0)
        return {};
    const auto key = std::make_tuple(set, map, side);
    const uint64_t stamp = store.bakeStamp(set, map);
    const auto kept = m_kept.find(key);
    if (kept != m_kept.end() && kept->second.stamp == stamp)
        return kept->second.image;
    QImage image = downscale(transfer, texture, store.bakeResolution(set), side);
    if (image.isNull())
        m_kept.erase(key);
    else
        m_kept[key] = Kept{stamp, image};
    return image;
}

QImage MeshMapThumbnails::downscale(const TextureTransfer& transfer, GLuint texture, int size, int side)
{
    if (!m_gl || m_program == 0 || texture == 0 || size <= 0 || side <= 0)
        return {};
    GLuint preview = 0;
    m_gl->glCreateTextures(GL_TEXTURE_2D, 1, &preview);
    if (preview == 0)
        return {};
    m_gl->glTextureStorage2D(preview, 1, GL_RGBA8, side, side);

    GLint previousProgram = 0;
    m_gl->glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    m_gl->glUseProgram(m_program);
    const int level = sourceLevel(m_gl, texture, size, side);
    m_gl->glUniform1i(m_sourceSizeLocation, size >> level);
    m_gl->glUniform1i(m_sideLocation, side);
    m_gl->glUniform1i(m_levelLocation, level);
    // No sampler object: texelFetch then sees the texture's own completeness, and MaterialID has a
    // single level.
    m_gl->glBindTextureUnit(0, texture);
    m_gl->glBindSampler(0, 0);
    computepass::bindImage(m_gl, 0, preview, GL_WRITE_ONLY, GL_RGBA8);
    computepass::dispatch(m_gl, m_program, side, side, GL_TEXTURE_UPDATE_BARRIER_BIT);
    computepass::bindImage(m_gl, 0, 0, GL_WRITE_ONLY, GL_RGBA8);
    m_gl->glBindTextureUnit(0, 0);
    glutil::restoreProgram(m_gl, GLuint(previousProgram));

    QImage image = transfer.readTextureRGBA8(preview, side);
    m_gl->glDeleteTextures(1, &preview);
    return image;
}

} // namespace tsln::render

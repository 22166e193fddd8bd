// The passes of MaskRenderer that serve layer content rather than masks: the pre-lit diffuse
// shading, the content-fill blend and the seeding blit of scalar paint textures.
#include "render/MaskRenderer.h"
#include "render/GlShaderUtil.h"

#include "render/ComputePass.h"
#include "render/MaskBlocks.h"

#include <QOpenGLFunctions_4_5_Core>

#include "model/Layer.h"

#include <array>

namespace tsln::render {

namespace {

// The GL state the seeding blit changes, saved on construction and put back on destruction:
// both framebuffer bindings, the viewport, four enables, the program, the vertex array and what is
// bound to texture unit 0.
class BlitStateScope
{
public:
    // Needs the context of gl to be current, here and again when the scope ends. The constructor
    // only reads state; what the blit needs is set by the caller and by disableCaps.
    explicit BlitStateScope(QOpenGLFunctions_4_5_Core* gl)
        : m_gl(gl)
    {
        gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFramebuffer);
        gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFramebuffer);
        gl->glGetIntegerv(GL_VIEWPORT, m_viewport.data());
        for (size_t i = 0; i < kCaps.size(); ++i)
            m_enabled[i] = gl->glIsEnabled(kCaps[i]) == GL_TRUE;
        gl->glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
        gl->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vertexArray);
        GLint activeUnit = GL_TEXTURE0;
        gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
        // The texture and sampler queries answer for the active unit, so unit 0 is made active for
        // them and the caller's unit is put back right after.
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture0);
        gl->glGetIntegerv(GL_SAMPLER_BINDING, &m_sampler0);
        gl->glActiveTexture(GLenum(activeUnit));
    }
    ~BlitStateScope()
    {
        // The direct binding calls name their unit, so the active unit stays as it is.
        m_gl->glBindTextureUnit(0, GLuint(m_texture0));
        m_gl->glBindSampler(0, GLuint(m_sampler0));
        m_gl->glBindVertexArray(GLuint(m_vertexArray));
        glutil::restoreProgram(m_gl, GLuint(m_program));
        m_gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_drawFramebuffer));
        m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_readFramebuffer));
        m_gl->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        // Enabling is enough: disableCaps has turned all four off, so one that was off before is
        // already right.
        for (size_t i = 0; i < kCaps.size(); ++i)
            if (m_enabled[i])
                m_gl->glEnable(kCaps[i]);
    }
    // A copy would put the same state back a second time, at a moment when it may no longer be the
    // current one.
    BlitStateScope(const BlitStateScope&) = delete;
    BlitStateScope& operator=(const BlitStateScope&) = delete;

    // Turns off what would change or drop the copied texels.
    void disableCaps()
    {
        // Blending would mix the source with what the target holds, the depth and scissor tests
        // could drop fragments, and sRGB encoding could alter the values on the way into the
        // attachment.
        for (GLenum cap : kCaps)
            m_gl->glDisable(cap);
    }

private:
    // Restored in this order: blend, depth test, scissor test, framebuffer sRGB.
    static constexpr std::array<GLenum, 4> kCaps = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB};

    QOpenGLFunctions_4_5_Core* m_gl;
    GLint m_drawFramebuffer = 0;
    GLint m_readFramebuffer = 0;
    std::array<GLint, 4> m_viewport{};
    std::array<bool, 4> m_enabled{};
    GLint m_program = 0;
    GLint m_vertexArray = 0;
    GLint m_texture0 = 0;
    GLint m_sampler0 = 0;
};

} // namespace

// Shades outputTex in one compute dispatch. A bake that is missing comes in as texture 0; its flag
// in the block then tells the shader to leave its terms out, so the pass runs with any subset of
// the four.
void MaskRenderer::dispatchPreLitDiffuse(GLuint outputTex, GLuint aoTex, GLuint worldNormalTex, GLuint curvatureTex,
                                         GLuint positionTex, GLuint coverageTex, int size,
                                         const PreLitDiffuseParams& params)
{
    const GLuint prog = program(Program::PreLitDiffuse);
    if (prog == 0 || !m_gl || size <= 0 || outputTex == 0 || m_preLitUbo == 0)
        return;
    const maskblocks::PreLitUbo block = maskblocks::makePreLitBlock(params, size, aoTex != 0, worldNormalTex != 0,
                                                                    curvatureTex != 0, positionTex != 0);
    computepass::writeBlock(m_gl, m_preLitUbo, &block, sizeof(block));

    // Bound for reading and writing, so the shader can work on the texels already there.
    m_gl->glBindImageTexture(0, outputTex, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
    const std::array<GLuint, 4> bakes = {aoTex, worldNormalTex, curvatureTex, positionTex};
    // Bake i goes to unit i + 1, so this order is part of the shader's interface. The unit of a
    // missing bake is left alone and may still hold an older texture, which is why the has-flags
    // must agree with these handles.
    for (size_t i = 0; i < bakes.size(); ++i)
        if (bakes[i] != 0)
            bindSampled(GLuint(i + 1), bakes[i]);
    m_gl->glBindImageTexture(5, coverageTex, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8);
    computepass::dispatch(m_gl, prog, size, size, kPassBarrier);
    // A sampler object overrides the filtering of whatever texture is bound to its unit, so none
    // is left behind for later passes.
    for (size_t i = 0; i < bakes.size(); ++i)
        if (bakes[i] != 0)
            m_gl->glBindSampler(GLuint(i + 1), 0);
}

// Blends a flat colour or a source texture over srcColor into outputTex. It shares m_filterUbo
// with the mask filters, so the whole block is written anew before the dispatch.
void MaskRenderer::dispatchContentFill(const ContentFillInputs& in)
{
    const GLuint prog = program(Program::ContentFill);
    if (prog == 0 || !m_gl || in.textureSize < 1 || m_filterUbo == 0)
        return;
    maskblocks::MaskFilterUbo block{};
    block.cfg[0] = in.textureSize;
    block.cfg[1] = in.sourceMode;
    block.cfg[2] = in.blendMode;
    // The source channel takes the low byte and must stay below 256; bit 8 says a transform is
    // present, bit 9 asks for sRGB encoding. Channel 2 with both set gives 2 + 256 + 512 = 770.
    block.cfg[3] = int32_t(in.sourceChannel) | (in.hasXform ? 0x100 : 0) | (in.encodeSrgb ? 0x200 : 0);
    block.meta[0] = in.opacity;
    block.meta[1] = in.scale[0];
    block.meta[2] = in.scale[1];
    block.meta[3] = in.rotation;
    // The first vec4 is the fill colour, the second holds offset, wrap and filter mode, the third
    // projection and triplanar hardness. The last two floats stay 0.
    for (size_t i = 0; i < 4; ++i)
        block.params[i] = in.fillColor[i];
    block.params[4] = in.offset[0];
    block.params[5] = in.offset[1];
    block.params[6] = float(in.wrap);
    block.params[7] = float(in.filterMode);
    block.params[8] = float(in.projection);
    block.params[9] = in.triplanarHardness;
    computepass::writeBlock(m_gl, m_filterUbo, &block, sizeof(block));

    m_gl->glBindImageTexture(0, in.outputTex, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    m_gl->glBindImageTexture(1, in.srcColor, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    if (in.sourceMode != 0) {
        bindSampled(2, in.sourceTex);
    } else {
        // Source mode 0 has no texture, so the unit is emptied instead of keeping the one of an
        // earlier pass.
        m_gl->glBindTextureUnit(2, 0);
        m_gl->glBindSampler(2, 0);
    }
    // These two handles are members and not part of the inputs: they must already point to the
    // maps of the set being filled.
    m_gl->glBindImageTexture(3, gWorldPos, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA16F);
    m_gl->glBindImageTexture(4, gWorldNormal, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA16F);
    computepass::dispatch(m_gl, prog, in.textureSize, in.textureSize, kPassBarrier);
    m_gl->glBindSampler(2, 0);
}

// Draws src over the whole of dst with a framebuffer and vertex array made for this call. A draw
// is used here instead of a compute pass, so the caller's raster state has to be saved around it.
void MaskRenderer::seedRgba8FromScalar(GLuint src, GLuint dst, int size)
{
    const GLuint prog = program(Program::ContentScalarSeed);
    if (!m_gl || prog == 0 || src == 0 || dst == 0 || size <= 0)
        return;
    GLuint framebuffer = 0;
    GLuint vertexArray = 0;
    m_gl->glCreateFramebuffers(1, &framebuffer);
    m_gl->glCreateVertexArrays(1, &vertexArray);
    // One of the two may have been made, so it is given back before leaving. No binding has
    // changed yet.
    if (framebuffer == 0 || vertexArray == 0) {
        if (framebuffer != 0)
            m_gl->glDeleteFramebuffers(1, &framebuffer);
        if (vertexArray != 0)
            m_gl->glDeleteVertexArrays(1, &vertexArray);
        return;
    }
    {
        // Must stand before the first bind. The inner block ends after the draw, so the old
        // bindings are back before the two temporary objects are deleted.
        BlitStateScope saved(m_gl);
        m_gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        m_gl->glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, dst, 0);
        m_gl->glNamedFramebufferDrawBuffer(framebuffer, GL_COLOR_ATTACHMENT0);
        m_gl->glViewport(0, 0, size, size);
        saved.disableCaps();

        m_gl->glUseProgram(prog);
        // glUniform1i writes to the program in use, so this has to follow glUseProgram. A negative
        // location means the program has no such uniform.
        if (m_outLayoutLocation >= 0)
            m_gl->glUniform1i(m_outLayoutLocation, 0);
        m_gl->glBindTextureUnit(0, src);
        m_gl->glBindSampler(0, 0);
        // The core profile refuses to draw without a vertex array, even though these three
        // vertices read no attributes.
        m_gl->glBindVertexArray(vertexArray);
        m_gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    m_gl->glDeleteFramebuffers(1, &framebuffer);
    m_gl->glDeleteVertexArrays(1, &vertexArray);
    m_gl->glMemoryBarrier(kPassBarrier);
}

} // namespace tsln::render

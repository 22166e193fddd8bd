// Layer-to-layer texture work of the renderer: copying a subtree's textures onto its duplicate,
// merging one layer's paint into another, and dilating the selection into the UV gutters.
#include "render/GlShaderUtil.h"
#include "renderer/Renderer.h"
#include "renderer/RendererStages.h"

#include "model/Project.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>

namespace tsln::render {

namespace {

// Copies raw texels of mip level 0 only, with no shader and no conversion, so both textures need
// compatible formats and at least res texels a side. Other mip levels keep their old content.
void copyLevel0(QOpenGLFunctions_4_5_Core* gl, GLuint source, GLuint target, int res)
{
    gl->glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, target, GL_TEXTURE_2D, 0, 0, 0, 0, res, res, 1);
}

} // namespace

// Resolves both ids in the set's layer stack and hands the pair to the recursive copy, which needs
// references to real layers. The set is marked as written once, after the whole subtree, and an
// early return leaves it unmarked.
void Renderer::duplicateLayerTextures(int set, uint32_t sourceLayerId, uint32_t targetLayerId)
{
    // A layer copied onto itself has nothing to copy (and GL refuses overlapping self-copies).
    if (!m_gl || !hasTextureSet(set) || sourceLayerId == targetLayerId)
        return;
    // The copy was just inserted: reconcile first so its textures exist and survive the next frame.
    syncLayersIfDirty();
    const int res = m_stages->layerTextures.canvasResolution(set);
    if (res < 1)
        return;
    const TextureSet& textureSet = m_project->textureSets[set];
    const Layer* source = textureSet.layerStack.findLayer(sourceLayerId);
    const Layer* target = textureSet.layerStack.findLayer(targetLayerId);
    if (!source || !target)
        return;
    duplicateLayerSubtreeTextures(set, *source, *target, static_cast<int>(textureSet.channels.size()), res);
    markTexturesWritten(set);
}

// Copies one layer's paint channels, evaluated mask, mask base and painted mask entries, then
// descends into the children. Both layers live in the same set, so a channel index names the same
// channel on both sides and one res fits every copy.
void Renderer::duplicateLayerSubtreeTextures(int set, const Layer& source, const Layer& target, int channelCount,
                                             int res)
{
    for (int channel = 0; channel < channelCount; ++channel) {
        // A constant fill channel has no texels of its own: the copy's constant is written by reconciliation.
        const GLuint held = m_stages->layerTextures.paintSourceTex(set, source.id, channel);
        if (held == 0 || held == m_stages->layerTextures.fillConstantTex(set, source.id, channel))
            continue;
        // The source texture found above need not be a paint texture of the layer's own. Without
        // one there are no texels to copy, and the copy is not given a paint texture for nothing.
        const GLuint from = m_stages->layerTextures.paintTex(set, source.id, channel);
        if (from == 0)
            continue;
        const GLuint to = m_stages->layerTextures.ensurePaintTex(set, target.id, channel);
        if (to != 0)
            copyLevel0(m_gl, from, to, res);
    }

    const GLuint maskFrom = m_stages->layerTextures.maskTex(set, source.id);
    const GLuint maskTo = m_stages->layerTextures.maskTex(set, target.id);
    // Both evaluated masks are only looked up, never created here, so a copy without a mask
    // texture stays without one. The GL copy bypasses the store, which is why the store is told
    // about the new pixels afterwards.
    if (maskFrom != 0 && maskTo != 0) {
        copyLevel0(m_gl, maskFrom, maskTo, res);
        m_stages->layerTextures.noteMaskChanged(set, target.id);
    }

    // The painted base is what the mask is rebuilt from: without it the copy's mask is lost at the
    // next evaluation. A missing base is made as reconciliation would make it, so it is kept.
    const GLuint baseFrom = m_stages->layerTextures.maskBasePaintTex(set, source.id);
    if (baseFrom != 0 && target.mask) {
        const GLuint baseTo =
            m_stages->layerTextures.ensureMaskBasePaintTex(set, target.id, target.mask->initialBlack);
        if (baseTo != 0)
            copyLevel0(m_gl, baseFrom, baseTo, res);
    }

    if (source.mask) {
        // The same entry id is looked up under both layers, so the duplicate must keep the mask
        // entry ids of its source even though the layer ids differ. Entries of other kinds are
        // passed over.
        for (const MaskEntry& entry : source.mask->stack) {
            if (entry.kind != MaskEntryKind::Paint)
                continue;
            const GLuint from = m_stages->layerTextures.maskEntryPaintTex(set, source.id, entry.id);
            if (from == 0)
                continue;
            const GLuint to = m_stages->layerTextures.ensureMaskEntryPaintTex(set, target.id, entry.id);
            if (to != 0)
                copyLevel0(m_gl, from, to, res);
        }
    }

    // Children are paired by position because their ids differ. With 3 children on one side and 2
    // on the other, only indices 0 and 1 are copied, which keeps the loop inside both lists.
    const size_t common = std::min(source.children.size(), target.children.size());
    for (size_t k = 0; k < common; ++k)
        duplicateLayerSubtreeTextures(set, source.children[k], target.children[k], channelCount, res);
}

// Runs four steps for each channel: the target's paint is drawn into a scratch buffer, the source
// is composited over it, the result is optionally spread into the gutters, and the scratch is
// drawn back into the target. The target layer is not looked up in the stack; its id only serves
// to get or make its paint texture.
void Renderer::mergeLayerPaintInto(int set, uint32_t sourceLayerId, uint32_t targetLayerId, bool dilate)
{
    if (!m_gl || !hasTextureSet(set) || !m_stages->compositeRenderer.isInitialized())
        return;
    syncLayersIfDirty();
    const int res = m_stages->layerTextures.canvasResolution(set);
    if (res < 1)
        return;
    const TextureSet& textureSet = m_project->textureSets[set];
    const Layer* source = textureSet.layerStack.findLayer(sourceLayerId);
    if (!source)
        return;

    // The mask and the opacity are applied to the merged pixels themselves. A layer without a mask
    // passes 0 here, and the flag given to the composite then turns masking off.
    const GLuint mask = source->mask ? m_stages->layerTextures.maskTex(set, source->id) : 0;
    GLuint coverage = 0;
    const DilationRenderer::GutterMap* gutterMap = nullptr;
    // With no mesh or no valid surface the coverage stays 0: the merge still runs, but the
    // dilation step below is skipped. The gutter map is requested only when dilation was asked
    // for.
    if (m_mesh) {
        const GBufferBuilder::View view = m_stages->gbufferBuilder.gbufferFor(set, m_mesh, res);
        if (view.valid) {
            coverage = view.uvMaskTex;
            if (dilate)
                gutterMap = m_stages->compositeCoordinator.gutterMapFor(set, view);
        }
    }

    const int channelCount = static_cast<int>(textureSet.channels.size());
    for (int channel = 0; channel < channelCount; ++channel) {
        // This lookup also yields the constant texture of a constant fill channel, which
        // duplicateLayerSubtreeTextures skips. Merging needs it, since the fill's colour has to
        // end up in the target's paint.
        const GLuint sourcePaint = m_stages->layerTextures.paintSourceTex(set, source->id, channel);
        if (sourcePaint == 0)
            continue;
        const GLuint targetPaint = m_stages->layerTextures.ensurePaintTex(set, targetLayerId, channel);
        if (targetPaint == 0)
            continue;
        // The buffer is borrowed for one channel and given back at the end of the pass through the
        // loop. An early continue added after this point would have to release it first.
        const GLuint scratch = m_stages->layerTextures.acquireFolderBuf(set);
        if (scratch == 0)
            continue;
        const ChannelFormat format = m_stages->layerTextures.formatForChannelIdx(set, channel);

        // Seeds the scratch with the target's present paint, which is the backdrop the source
        // blends over. The scratch is written without sRGB encoding; only the final blit encodes.
        mergeBlit(targetPaint, scratch, res, 0, false);
        m_gl->glMemoryBarrier(GL_ALL_BARRIER_BITS);
        m_stages->compositeRenderer.dispatch(scratch, sourcePaint, mask, coverage, source->opacity, mask != 0,
                                             res, static_cast<int>(source->blendMode), 0, 0,
                                             CompositeRenderer::SourceXform());
        // The next step samples the scratch, and the barrier makes the composite's shader writes
        // visible to it. Without it, old texels could be read.
        m_gl->glMemoryBarrier(GL_ALL_BARRIER_BITS);
        // Dilation needs the coverage to tell painted islands from gutters. A gutter map already
        // names the source texel of each gutter texel, so a gather is enough; without a map the
        // flood works it out from the coverage.
        if (dilate && coverage != 0 && m_stages->dilationRenderer.isInitialized()) {
            if (gutterMap)
                m_stages->dilationRenderer.dispatchGutterGather(scratch, *gutterMap,
                                                                DilationRenderer::GatherSource::Flood,
                                                                DilationRenderer::JfaResolveFormat::Rgba8);
            else
                m_stages->dilationRenderer.dispatchJFA(scratch, coverage, res);
            m_gl->glMemoryBarrier(GL_ALL_BARRIER_BITS);
        }
        // The target's format picks both arguments: a one-component format gives layout 1, others
        // give 0, and an sRGB format has its linear results encoded on the way in.
        mergeBlit(scratch, targetPaint, res, channelComponentCount(format) == 1 ? 1 : 0, channelFormatIsSrgb(format));
        m_stages->layerTextures.releaseFolderBuf(set, scratch);
    }
    m_gl->glMemoryBarrier(GL_ALL_BARRIER_BITS);
    markTexturesWritten(set);
}

// Draws the source over level 0 of the target with a single triangle, through a framebuffer and
// vertex array that live for this call only. Source and target must be different textures, since
// GL leaves sampling from the texture being drawn to undefined.
void Renderer::mergeBlit(GLuint source, GLuint target, int res, int outLayout, bool srgbTarget)
{
    if (!m_gl || m_mergeBlitProgram == 0 || source == 0 || target == 0 || res <= 0)
        return;
    GLuint fbo = 0;
    GLuint vao = 0;
    m_gl->glCreateFramebuffers(1, &fbo);
    m_gl->glCreateVertexArrays(1, &vao);
    // One of the two objects may exist although the other failed, so whichever was made is deleted
    // before giving up.
    if (fbo == 0 || vao == 0) {
        if (fbo != 0)
            m_gl->glDeleteFramebuffers(1, &fbo);
        if (vao != 0)
            m_gl->glDeleteVertexArrays(1, &vao);
        return;
    }

    // The blit can run between other drawing, so the state it changes is saved first and put back
    // at the end. Only the draw framebuffer is saved because the read binding is not touched.
    GLint previousFbo = 0;
    GLint previousViewport[4] = {0, 0, 0, 0};
    GLint previousProgram = 0;
    m_gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFbo);
    m_gl->glGetIntegerv(GL_VIEWPORT, previousViewport);
    m_gl->glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    const GLboolean wasSrgb = m_gl->glIsEnabled(GL_FRAMEBUFFER_SRGB);
    const GLboolean wasBlend = m_gl->glIsEnabled(GL_BLEND);
    const GLboolean wasDepth = m_gl->glIsEnabled(GL_DEPTH_TEST);
    const GLboolean wasScissor = m_gl->glIsEnabled(GL_SCISSOR_TEST);

    m_gl->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
    m_gl->glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
    m_gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    m_gl->glViewport(0, 0, res, res);
    // The draw has to replace every texel of the square. Blending would mix in the old target
    // content, and a scissor box left over from other drawing would cut off part of it.
    m_gl->glDisable(GL_BLEND);
    m_gl->glDisable(GL_DEPTH_TEST);
    m_gl->glDisable(GL_SCISSOR_TEST);
    // When enabled, GL encodes linear shader output for an sRGB attachment. When disabled, values
    // are stored as the shader wrote them.
    if (srgbTarget)
        m_gl->glEnable(GL_FRAMEBUFFER_SRGB);
    else
        m_gl->glDisable(GL_FRAMEBUFFER_SRGB);

    m_gl->glUseProgram(m_mergeBlitProgram);
    // GL reports -1 when the program has no active uniform of this name, and the value is then not
    // set.
    const GLint layoutLocation = m_gl->glGetUniformLocation(m_mergeBlitProgram, "outLayout");
    if (layoutLocation >= 0)
        m_gl->glUniform1i(layoutLocation, outLayout);
    m_gl->glBindTextureUnit(0, source);
    // With no sampler object on the unit, the source's own filter and wrap settings apply.
    m_gl->glBindSampler(0, 0);
    // The core profile refuses to draw without a vertex array, even an empty one. No vertex
    // buffers are attached, so the shader has to produce the three corners by itself.
    m_gl->glBindVertexArray(vao);
    m_gl->glDrawArrays(GL_TRIANGLES, 0, 3);

    // The vertex array and texture unit 0 are reset to 0, not to what was bound before. Code that
    // draws afterwards has to bind its own.
    m_gl->glBindVertexArray(0);
    m_gl->glBindTextureUnit(0, 0);
    glutil::restoreProgram(m_gl, static_cast<GLuint>(previousProgram));
    // Deleting the bound framebuffer drops the draw binding to 0, so the saved framebuffer is
    // bound again after this.
    m_gl->glDeleteFramebuffers(1, &fbo);
    m_gl->glDeleteVertexArrays(1, &vao);
    m_gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousFbo));
    m_gl->glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
    auto restore = [this](GLenum cap, GLboolean was) {
        if (was)
            m_gl->glEnable(cap);
        else
            m_gl->glDisable(cap);
    };
    restore(GL_FRAMEBUFFER_SRGB, wasSrgb);
    restore(GL_BLEND, wasBlend);
    restore(GL_DEPTH_TEST, wasDepth);
    restore(GL_SCISSOR_TEST, wasScissor);
}

// Works in place on the set's selection texture and returns quietly when the mesh, a stage, the
// texture or the surface is missing. It does not mark the set as written, so no composite is
// requested for it here.
void Renderer::dilateSelection(int set)
{
    if (!m_stages->layerTextures.isInitialized() || !m_stages->gbufferBuilder.isInitialized() ||
        !m_stages->dilationRenderer.isInitialized() || !m_mesh)
        return;
    const GLuint selection = m_stages->layerTextures.selectionTex(set);
    const int res = m_stages->layerTextures.canvasResolution(set);
    if (selection == 0 || res <= 0)
        return;
    // The surface is asked for at the canvas resolution so that its coverage lines up texel for
    // texel with the selection.
    const GBufferBuilder::View view = m_stages->gbufferBuilder.gbufferFor(set, m_mesh, res);
    if (!view.valid || view.uvMaskTex == 0)
        return;
    // The set's gutter map names what the flood would copy; the flood itself only when there is none.
    if (const DilationRenderer::GutterMap* map = m_stages->compositeCoordinator.gutterMapFor(set, view))
        m_stages->dilationRenderer.dispatchGutterGather(selection, *map, DilationRenderer::GatherSource::Flood,
                                                        DilationRenderer::JfaResolveFormat::R8);
    else
        m_stages->dilationRenderer.dispatchJFA(selection, view.uvMaskTex, res,
                                               DilationRenderer::JfaResolveFormat::R8);
    m_gl->glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

} // namespace tsln::render

#include "viewport/Viewport3D.h"

#include "commands/GradientCommand.h"
#include "model/Project.h"
#include "render/facade/Renderer.h"
#include "viewport/GradientComposite.h"

#include <QOpenGLContext>

namespace tsln {

QImage Viewport3D::captureViewForEditing(int scale)
{
    m_captureViewProj = m_camera->projection(m_aspect) * m_camera->view();
    m_captureEye = m_camera->position();
    m_captureValid = true;
    m_captureLayerId = 0;
    if (project()) {
        if (const TextureSet* set = project()->activeTextureSet())
            m_captureLayerId = set->layerStack.activeLayerId;
    }
    return renderViewCapture(scale);
}

void Viewport3D::applyCapturedEdit(const QImage& image, bool through, float normalAngle)
{
    if (!m_captureValid || image.isNull() || !project())
        return;
    reprojectIntoSet(project()->activeTextureSetIndex, image, m_captureViewProj, m_captureEye, through, normalAngle,
                     "Apply External Edit", m_captureLayerId);
}

void Viewport3D::applyCapturedEditAllSets(const QImage& image, bool through, float normalAngle)
{
    if (!m_captureValid || image.isNull() || !project())
        return;
    const int active = project()->activeTextureSetIndex;
    for (int i = 0; i < int(project()->textureSets.size()); ++i)
        reprojectIntoSet(i, image, m_captureViewProj, m_captureEye, through, normalAngle,
                         "Apply External Edit (All Sets)", i == active ? m_captureLayerId : 0);
}

void Viewport3D::reprojectImageFromView(const QImage& image, bool through, float normalAngle)
{
    const QMatrix4x4 viewProj = m_camera->projection(m_aspect) * m_camera->view();
    reprojectIntoSet(project() ? project()->activeTextureSetIndex : -1, image, viewProj, m_camera->position(), through,
                     normalAngle, "Reproject Image", 0);
}

void Viewport3D::reprojectIntoSet(int set, const QImage& image, const QMatrix4x4& viewProj, const QVector3D& eye,
                                  bool through, float normalAngle, const char* commandName, std::uint32_t layerId)
{
    if (!renderer() || image.isNull() || !isValidSet(set))
        return;
    TextureSet& ts = project()->textureSets[size_t(set)];
    // The layer of the capture while it still is a paint layer, else the set's active paint layer.
    const Layer* target = layerId != 0 ? ts.layerStack.findLayer(layerId) : nullptr;
    if (!target || target->kind != LayerKind::Paint)
        target = ts.layerStack.activeLayer();
    if (!target || target->kind != LayerKind::Paint)
        return;
    const int channel = ts.activeChannelIndex;
    if (channel < 0 || channel >= int(ts.channels.size()))
        return;
    const std::uint32_t targetId = target->id;
    if (context() && QOpenGLContext::currentContext() != context())
        makeCurrent();

    const std::vector<QImage> captured = captureLayerChannels(set, targetId, {channel});
    const QImage before = captured.empty() ? QImage() : captured.front();
    const QImage projection = renderer()->renderReprojectImage(set, image, viewProj, eye, through, normalAngle);
    if (projection.isNull())
        return;
    const QImage after = compositeGradientOver(before, projection, ts.channels[size_t(channel)]);
    if (after.isNull())
        return;
    project()->undoStack.push(
        std::make_unique<GradientCommand>(this, project(), set, targetId, channel, before, after, commandName));
    update();
}

} // namespace tsln

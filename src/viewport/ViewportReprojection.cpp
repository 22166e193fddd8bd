/*
 * Renders the viewport to an image for editing elsewhere and projects an edited image back onto
 * the texture sets. A capture stores the view-projection matrix, eye position and active layer id,
 * and the apply calls reuse these, so the camera may move in between. Without a prior capture they
 * do nothing.
 */
#include "viewport/Viewport3D.h"

#include "model/Project.h"
#include "render/facade/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/ViewModes.h"

#include <algorithm>

namespace tsln {

QImage Viewport3D::captureViewForEditing(int scale)
{
    m_captureViewProj = m_camera->projection(m_aspect) * m_camera->view();
    m_captureEye = m_camera->position();
    m_captureValid = true;
    // Stays 0 when there is no project or active set.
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
    m_session->reprojectIntoSet(project()->activeTextureSetIndex, image, m_captureViewProj, m_captureEye, through, normalAngle,
                     "Apply External Edit", m_captureLayerId);
}

void Viewport3D::applyCapturedEditAllSets(const QImage& image, bool through, float normalAngle)
{
    if (!m_captureValid || image.isNull() || !project())
        return;
    const int active = project()->activeTextureSetIndex;
    // Only the set that is active now receives the captured layer id; the others get 0.
    for (int i = 0; i < int(project()->textureSets.size()); ++i)
        m_session->reprojectIntoSet(i, image, m_captureViewProj, m_captureEye, through, normalAngle,
                         "Apply External Edit (All Sets)", i == active ? m_captureLayerId : 0);
}

void Viewport3D::reprojectImageFromView(const QImage& image, bool through, float normalAngle)
{
    // Uses the camera as it stands now, not the captured one.
    const QMatrix4x4 viewProj = m_camera->projection(m_aspect) * m_camera->view();
    m_session->reprojectIntoSet(project() ? project()->activeTextureSetIndex : -1, image, viewProj, m_camera->position(), through,
                     normalAngle, "Reproject Image", 0);
}

QImage Viewport3D::renderViewCapture(int scale)
{
    if (!renderer())
        return {};
    renderer()->captureRequested = true;
    // A scale of 0 renders at 1, and 9 renders at 4.
    renderer()->captureScale = std::clamp(scale, 1, 4);
    // The capture is flat in the Flat mode and shaded in every other.
    renderer()->captureViewMode = m_viewMode == kViewModeFlat ? kViewModeFlat : kViewModeShaded;
    // The capture is taken by the frame this repaint runs now.
    grabFramebuffer();
    // Lowered once the frame has run, so that later repaints do not inherit the request.
    renderer()->captureRequested = false;
    QImage image = std::move(renderer()->capturedImage);
    renderer()->capturedImage = QImage();
    // A null image, when the frame delivered none, is returned unconverted.
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace tsln

/*
 * Renders the 3D view to an image and projects images back onto texture sets through a
 * view-projection matrix and eye point. captureViewForEditing stores the matrix, the eye and the
 * active layer id; the two applyCapturedEdit functions reuse them, so they do nothing until a
 * capture is held. reprojectImageFromView reads the live camera instead and leaves the held
 * capture alone.
 */
#include "viewport/ViewCapture.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/ViewModes.h"
#include "viewport/Viewport3D.h"

#include <algorithm>

namespace tsln {

QImage ViewCapture::captureViewForEditing(int scale)
{
    const OrbitCamera& camera = m_view.camera();
    m_viewProj = camera.projection(m_view.aspectRatio()) * camera.view();
    m_eye = camera.position();
    m_valid = true;
    // Reset first, so that the id of an earlier capture does not survive when there is no project
    // or no active set.
    m_layerId = 0;
    if (const Project* project = m_view.session().project()) {
        if (const TextureSet* set = project->activeTextureSet())
            m_layerId = set->layerStack.activeLayerId;
    }
    return renderViewCapture(scale);
}

void ViewCapture::applyCapturedEdit(const QImage& image, bool through, float normalAngle)
{
    DocumentSession& session = m_view.session();
    if (!m_valid || image.isNull() || !session.project())
        return;
    session.reprojectIntoSet(session.project()->activeTextureSetIndex, image, m_viewProj, m_eye, through, normalAngle,
                             "Apply External Edit", m_layerId);
}

void ViewCapture::applyCapturedEditAllSets(const QImage& image, bool through, float normalAngle)
{
    DocumentSession& session = m_view.session();
    const Project* project = session.project();
    if (!m_valid || image.isNull() || !project)
        return;
    const int active = project->activeTextureSetIndex;
    // The held layer id belongs to one set, so the others get 0: with three sets and index 1
    // active, the calls pass 0, m_layerId, 0.
    for (int i = 0; i < int(project->textureSets.size()); ++i)
        session.reprojectIntoSet(i, image, m_viewProj, m_eye, through, normalAngle, "Apply External Edit (All Sets)",
                                 i == active ? m_layerId : 0);
}

void ViewCapture::reprojectImageFromView(const QImage& image, bool through, float normalAngle)
{
    DocumentSession& session = m_view.session();
    const OrbitCamera& camera = m_view.camera();
    const QMatrix4x4 viewProj = camera.projection(m_view.aspectRatio()) * camera.view();
    session.reprojectIntoSet(session.project() ? session.project()->activeTextureSetIndex : -1, image, viewProj,
                             camera.position(), through, normalAngle, "Reproject Image", 0);
}

QImage ViewCapture::renderViewCapture(int scale)
{
    render::Renderer* renderer = m_view.session().renderer();
    if (!renderer)
        return {};
    // The capture is flat in the Flat mode and shaded in every other.
    renderer->requestCapture(m_view.viewMode() == kViewModeFlat ? kViewModeFlat : kViewModeShaded,
                             std::clamp(scale, 1, 4));
    // The capture is taken by the frame this repaint runs now.
    m_view.grabFramebuffer();
    QImage image = renderer->takeCapturedImage();
    // A null image is returned as it is; any other reaches the caller as RGBA8888, whatever format
    // the renderer gave.
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

void ViewCapture::drop()
{
    // Clearing the flag is enough to stop both apply functions. The old matrix and eye stay in
    // place, unread until the next capture overwrites them.
    m_valid = false;
    m_layerId = 0;
}

} // namespace tsln

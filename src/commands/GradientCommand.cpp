#include "commands/GradientCommand.h"

#include "commands/CommandMemory.h"
#include "model/Project.h"

#include <utility>

namespace tsln {

GradientCommand::GradientCommand(CommandViewport* viewport, Project* project, int setIndex, std::uint32_t layerId,
                                 int channel, QImage before, QImage after, const char* name)
    : m_target{project, viewport, setIndex, layerId}, m_channel(channel), m_before(std::move(before)),
      m_after(std::move(after)), m_name(name)
{
    const Layer* layer = findLayer();
    m_wasBaked = layer && layer->baked;
    m_bytes = imageBytes(m_before) + imageBytes(m_after);
}

void GradientCommand::upload(const QImage& image)
{
    CommandViewport* view = m_target.viewport;
    if (!view)
        return;
    queueDeferredTextureRestore(
        view, PendingTextureUpload(DocTextureKey::layerPaint(m_target.setIndex, m_target.layerId, m_channel),
                                   image));
    markBoth(view, -1);
}

void GradientCommand::redo()
{
    if (Layer* layer = findLayer())
        layer->baked = true;
    upload(m_after);
}

void GradientCommand::undo()
{
    if (Layer* layer = findLayer())
        layer->baked = m_wasBaked;
    CommandViewport* view = m_target.viewport;
    if (!m_before.isNull() || !view) {
        upload(m_before);
        return;
    }
    // The channel had no texture when the before image was read: the step made it, and its undo
    // removes it again (the view applies what is queued first).
    view->dropTexture(DocTextureKey::layerPaint(m_target.setIndex, m_target.layerId, m_channel));
    markBoth(view, -1);
}

} // namespace tsln

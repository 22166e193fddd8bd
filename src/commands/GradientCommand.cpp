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
    queueDeferredTextureRestore(view,
                                PendingTextureUpload::layerPaint(m_target.setIndex, m_target.layerId, m_channel, image));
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
    if (!m_before.isNull() || !m_target.viewport) {
        upload(m_before);
        return;
    }
    // The channel had no texture when the before image was read: it was transparent.
    QImage cleared;
    if (const TextureSet* set = m_target.textureSet(); set && set->resolution > 0) {
        cleared = QImage(set->resolution, set->resolution, QImage::Format_RGBA8888);
        cleared.fill(Qt::transparent);
    }
    upload(cleared);
}

} // namespace tsln

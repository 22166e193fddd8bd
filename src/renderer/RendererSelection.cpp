/*
 * Passes selection queries and edits on to the renderer's texture store, which keeps the flag that
 * a set has a selection apart from the texture holding its pixels. Dilation alone goes back to the
 * renderer, because it needs the mesh surface and the dilation stage as well as the store. The
 * handle itself holds only two pointers, so handles made from the same renderer act on the same
 * selection. An edit is a run of pixel operations closed by markChanged, without which a later
 * clip may still deliver the earlier bytes.
 */
#include "renderer/RendererSelection.h"

#include "render/LayerTextures.h"
#include "renderer/Renderer.h"

namespace tsln::render {

bool RendererSelection::hasSelection(int set) const
{
    return m_store->hasSelection(set);
}

void RendererSelection::setHasSelection(int set, bool present)
{
    m_store->setHasSelection(set, present);
}

bool RendererSelection::hasSelectionTexture(int set) const
{
    return m_store->selectionTex(set) != 0;
}

// Returns 0 in two cases: the selection is switched off, even if its texture still holds pixels,
// or it is switched on but has no texture yet.
GLuint RendererSelection::activeSelectionTexture(int set) const
{
    return m_store->hasSelection(set) ? m_store->selectionTex(set) : 0;
}

void RendererSelection::ensureSelectionTexture(int set)
{
    m_store->ensureSelectionTex(set);
}

void RendererSelection::fill(int set, float value)
{
    m_store->selectionFill(set, value);
}

bool RendererSelection::write(int set, const std::vector<std::uint8_t>& bytes, int size)
{
    return m_store->writeSelection(set, bytes, size);
}

bool RendererSelection::read(int set, std::vector<std::uint8_t>& bytes, int& size, int dilate)
{
    return m_store->readSelection(set, bytes, size, dilate);
}

void RendererSelection::invert(int set)
{
    m_store->selectionInvert(set);
}

void RendererSelection::grow(int set, int iterations, const std::vector<std::uint8_t>& region)
{
    m_store->selectionGrow(set, iterations, region);
}

void RendererSelection::shrink(int set, int iterations, const std::vector<std::uint8_t>& region)
{
    m_store->selectionShrink(set, iterations, region);
}

void RendererSelection::feather(int set, int radius, const std::vector<std::uint8_t>& region)
{
    m_store->selectionFeather(set, radius, region);
}

void RendererSelection::applyMask(int set, const std::vector<std::uint8_t>& mask, int size, bool add,
                                  bool subtract, int grow)
{
    m_store->applySelectionMask(set, mask, size, add, subtract, grow);
}

bool RendererSelection::clip(int set, int dilate, std::vector<std::uint8_t>& bytes, int& size)
{
    return m_store->selectionClip(set, dilate, bytes, size);
}

void RendererSelection::markChanged(int set)
{
    m_store->markSelectionChanged(set);
}

// Reports nothing back: without a mesh or a selection texture the pixels simply stay as they are.
// Call it before markChanged, so that the next clip includes the gutters.
void RendererSelection::dilate(int set)
{
    m_renderer->dilateSelection(set);
}

int RendererSelection::canvasResolution(int set) const
{
    return m_store->canvasResolution(set);
}

} // namespace tsln::render

#pragma once

#include <qopengl.h>

#include <cstdint>
#include <vector>

namespace tsln::render {

class LayerTextures;
class Renderer;

// The texel selection of the texture sets, as the selection tools and the strokes edit and read it:
// whether a set has one, its R8 pixels (255 selected) and the edits on them. A handle on the
// renderer's store, from Renderer::selection(); valid while the renderer lives. Byte images are
// size x size, row-major, row 0 first, tightly packed.
class RendererSelection
{
public:
    bool hasSelection(int set) const;
    void setHasSelection(int set, bool present);
    // Whether the set's selection texture exists (it may hold pixels while switched off).
    bool hasSelectionTexture(int set) const;
    // The selection texture while the set has a selection, else 0.
    GLuint activeSelectionTexture(int set) const;
    void ensureSelectionTexture(int set);
    void fill(int set, float value);
    bool write(int set, const std::vector<std::uint8_t>& bytes, int size);
    bool read(int set, std::vector<std::uint8_t>& bytes, int& size, int dilate);
    void invert(int set);
    void grow(int set, int iterations, const std::vector<std::uint8_t>& region);
    void shrink(int set, int iterations, const std::vector<std::uint8_t>& region);
    void feather(int set, int radius, const std::vector<std::uint8_t>& region);
    void applyMask(int set, const std::vector<std::uint8_t>& mask, int size, bool add, bool subtract,
                   int grow);
    // The selection as a stroke's clip mask, read back only when it changed since the last call.
    bool clip(int set, int dilate, std::vector<std::uint8_t>& bytes, int& size);
    // Ends an edit: the next clip reads the texture again. The pixel operations above do not.
    void markChanged(int set);
    // Spreads the selection into the UV gutters.
    void dilate(int set);
    int canvasResolution(int set) const;

private:
    friend class Renderer;
    RendererSelection(Renderer& renderer, LayerTextures& store) : m_renderer(&renderer), m_store(&store) {}

    Renderer* m_renderer;
    LayerTextures* m_store;
};

} // namespace tsln::render

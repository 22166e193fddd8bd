#pragma once

#include <QPointF>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace tsln {

class ViewportToolContext;

namespace render {
class RendererSelection;
}

// The 3D viewport's side of texel selections: snapshots in run-length form, the one routine that
// turns every change into an undo step, the undo/redo target, the Select menu, paint-select strokes
// and the commit of lasso, polyline and rectangle polygons. Acts on the viewport's renderer and
// project; every operation makes the viewport's context current before it touches a texture.
//
// A set whose selection flag is clear counts as empty wherever texels are combined with the current
// selection (Invert, the add and subtract modes): texels a Deselect left in the texture never come
// back by themselves.
class TexelSelection
{
public:
    struct Snapshot
    {
        bool active = false;    // the set had a selection with a non-zero texel
        int resolution = 0;     // 0 when inactive
        std::vector<std::uint8_t> data; // run-length encoded, empty when inactive
    };

    struct Remembered
    {
        std::vector<std::uint8_t> texels;
        int resolution = 0;
    };

    explicit TexelSelection(ViewportToolContext& view) : m_view(view) {}

    // A new project: remembered selections and the paint-select state are dropped.
    void reset();

    Snapshot capture(int set);
    // Bumps the set's selection revision, updates the remembered selection and records one undo
    // step unless nothing changed; repaints and announces the cue for the active set.
    void finishEdit(int set, const char* name, const Snapshot& before, const Snapshot& after);
    // Undo and redo target.
    void applyState(int set, bool active, const std::vector<std::uint8_t>& texels, int resolution);

    // Select menu, on the active set.
    void selectAll();
    void deselectAll();
    void invert();
    void grow(int texels);
    void shrink(int texels);
    void feather(int texels);
    void reselect();
    void maskToSelection();
    void selectionToMask();

    // The active set's UV coverage as resolution^2 bytes; empty without a matching G-buffer view.
    std::vector<std::uint8_t> activeUvMaskBytes(int resolution);

    // Paint-select strokes: start, stroke end, and the step recorded after the next frame.
    bool prepStroke(int set, bool add, bool subtract);
    void endStroke();
    bool strokeActive() const { return m_strokeActive; }
    bool finishPending() const { return m_finishPending; }
    void finishStrokeAfterFrame();

    // Polygon commits: screen points (widget pixels) through the camera, or UV points (0..1, y down
    // the rows). Fewer than three points or missing inputs change nothing.
    void commitScreenPolygon(const std::vector<QPointF>& points, bool add, bool subtract);
    void commitUvPolygon(const std::vector<QPointF>& points, bool add, bool subtract);
    // Whether the last screen commit took the GPU pass (false: the CPU path, or nothing ran).
    bool lastCommitUsedGpu() const { return m_lastCommitUsedGpu; }
    // The CPU path only, for comparison with the GPU pass; empty when inputs are missing.
    std::vector<std::uint8_t> cpuScreenPolygonMask(const std::vector<QPointF>& points);
    std::vector<std::uint8_t> gpuScreenPolygonMask(const std::vector<QPointF>& points);

    const std::map<int, Remembered>& remembered() const { return m_remembered; }

private:
    // Renderer, project and an active set that exists; the context made current. -1 otherwise.
    int readyActiveSet();
    void clearWhenInactive(int set);
    // Grow, shrink or feather limited to the covered texels, then the gutter dilation.
    using Morphology = void (render::RendererSelection::*)(int, int, const std::vector<std::uint8_t>&);
    void morph(int texels, const char* name, Morphology operation);
    void applyMask(int set, const std::vector<std::uint8_t>& mask, int resolution, bool add, bool subtract);
    void announce(int set);
    struct ScreenSetup;
    bool screenSetup(ScreenSetup& setup);

    ViewportToolContext& m_view;
    std::map<int, Remembered> m_remembered;
    bool m_strokeActive = false;
    bool m_finishPending = false;
    Snapshot m_strokeBefore;
    int m_strokeSet = -1;
    bool m_lastCommitUsedGpu = false;
};

} // namespace tsln

/*
 * Edits the texel selection of a texture set held by the renderer and records the edits for undo.
 * An edit typically finds the active set, captures the state before, changes the texture and the
 * set's flag, captures again and hands both snapshots to finishEdit. Paint strokes spread the same
 * sequence over several calls, from prepStroke through endStroke to finishStrokeAfterFrame.
 * Polygon commits first build a byte mask and then join the common path in applyMask. Undo and
 * redo come back through applyState, which writes the texture without recording a new step.
 */
#include "viewport/TexelSelection.h"

#include "commands/MaskCommands.h"
#include "commands/SelectionEditCommand.h"
#include "commands/SelectionRunLength.h"
#include "mesh/Mesh.h"
#include "mesh/WeldKey.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "renderer/RendererSelection.h"
#include "viewport/OrbitCamera.h"
#include "viewport/PolygonSelection.h"
#include "viewport/ViewportToolContext.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tsln {
namespace {

// The rows of a square image as size^2 grey bytes (an alpha-only image gives its alpha); empty when
// it is not square or null.
std::vector<std::uint8_t> squareGreyBytes(const QImage& image)
{
    const QImage grey =
        image.format() == QImage::Format_Alpha8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    const int size = grey.width();
    if (grey.isNull() || size <= 0 || grey.height() != size)
        return {};
    std::vector<std::uint8_t> bytes(size_t(size) * size_t(size));
    // QImage aligns the rows it allocates to four bytes, so a row 5 pixels wide can take 8;
    // copying row by row drops the padding and leaves the bytes tightly packed.
    for (int y = 0; y < size; ++y)
        std::memcpy(bytes.data() + size_t(y) * size_t(size), grey.constScanLine(y), size_t(size));
    return bytes;
}

// Keeps the written texels, or takes the selection away when the write was refused; the gutter
// dilation follows a successful write.
void writeWhole(render::Renderer& renderer, int set, const std::vector<std::uint8_t>& texels, int size)
{
    render::RendererSelection store = renderer.selection();
    const bool written = store.write(set, texels, size);
    store.setHasSelection(set, written);
    if (written)
        renderer.dilateSelection(set);
}

} // namespace

void TexelSelection::reset()
{
    m_remembered.clear();
    m_strokeActive = false;
    // A stroke that ended but was not yet recorded is dropped here, otherwise its step would go
    // onto the next project's undo stack.
    m_finishPending = false;
    m_strokeBefore = Snapshot{};
    m_strokeSet = -1;
}

int TexelSelection::readyActiveSet()
{
    Project* project = m_view.project();
    if (!m_view.renderer() || !project)
        return -1;
    const int set = project->activeTextureSetIndex;
    // The range test comes before the store is touched: with no texture sets, index 0 is already
    // out of range and gives -1.
    if (set < 0 || set >= int(project->textureSets.size()) || !m_view.bringStoreUpToDate())
        return -1;
    return set;
}

// Reads the selection back and packs it, but is not a pure read: when the read fails or every
// texel is zero it also clears the set's flag. Edits rely on this for their closing capture, so a
// Shrink that removes the last texel ends as no selection rather than as an active empty one.
TexelSelection::Snapshot TexelSelection::capture(int set)
{
    Snapshot snapshot;
    render::Renderer* renderer = m_view.renderer();
    if (!renderer || !renderer->selection().hasSelection(set))
        return snapshot;
    render::RendererSelection store = renderer->selection();
    std::vector<std::uint8_t> texels;
    int size = 0;
    if (!store.read(set, texels, size, 0) || size <= 0) {
        store.setHasSelection(set, false);
        return snapshot;
    }
    if (std::all_of(texels.begin(), texels.end(), [](std::uint8_t v) { return v == 0; })) {
        store.setHasSelection(set, false);
        return snapshot;
    }
    snapshot.active = true;
    snapshot.resolution = size;
    snapshot.data = encodeSelectionRuns(texels);
    return snapshot;
}

// Undo can reach a set that is not the active one; the repaint is requested either way, but the
// cue describes the active set only and is left alone then.
void TexelSelection::announce(int set)
{
    m_view.requestRepaint();
    Project* project = m_view.project();
    render::Renderer* renderer = m_view.renderer();
    if (project && renderer && set == project->activeTextureSetIndex)
        m_view.announceSelectionActive(renderer->selection().hasSelection(set));
}

void TexelSelection::finishEdit(int set, const char* name, const Snapshot& before, const Snapshot& after)
{
    render::Renderer* renderer = m_view.renderer();
    Project* project = m_view.project();
    if (!renderer || !project)
        return;
    // The revision moves even when the comparison below finds no change, because the texture may
    // have been rewritten on the way.
    renderer->selection().markChanged(set);
    bool unchanged = false;
    // Only a non-empty result replaces the remembered selection, so after a Deselect the last real
    // one is still there for reselect. Comparing the encoded runs and the resolution stands in for
    // comparing texels: a second Select All in a row yields equal snapshots and records no step.
    if (after.active) {
        m_remembered[set] = Remembered{decodeSelectionRuns(after.data, after.resolution), after.resolution};
        unchanged = before.active && before.resolution == after.resolution && before.data == after.data;
    } else {
        // Two inactive snapshots count as equal whatever texels the texture still holds.
        unchanged = !before.active;
    }
    if (!unchanged)
        project->undoStack.push(std::make_unique<SelectionEditCommand>(
            &m_view.commandView(), set, name, before.active, before.data, before.resolution, after.active,
            after.data, after.resolution));
    announce(set);
}

// Restores a recorded state without pushing an undo step, since undo and redo are its callers. An
// inactive state, a resolution of zero or a texel count other than resolution squared clears the
// flag and leaves the texels as they are; 16 texels fit resolution 4, 15 do not.
void TexelSelection::applyState(int set, bool active, const std::vector<std::uint8_t>& texels, int resolution)
{
    Project* project = m_view.project();
    if (!project || set < 0 || set >= int(project->textureSets.size()) || !m_view.bringStoreUpToDate())
        return;
    render::RendererSelection store = m_view.renderer()->selection();
    if (!active || resolution <= 0) {
        store.setHasSelection(set, false);
    } else if (texels.size() == size_t(resolution) * size_t(resolution)) {
        const bool written = store.write(set, texels, resolution);
        store.setHasSelection(set, written);
        if (written)
            m_remembered[set] = Remembered{texels, resolution};
    } else {
        store.setHasSelection(set, false);
    }
    store.markChanged(set);
    announce(set);
}

void TexelSelection::clearWhenInactive(int set)
{
    // Zeroes leftover texels but leaves the flag clear; the caller sets it after combining.
    // Without this, Invert after a Deselect would work on the old selection instead of turning an
    // empty one into a full one.
    render::RendererSelection store = m_view.renderer()->selection();
    if (!store.hasSelection(set))
        store.fill(set, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Select menu

void TexelSelection::selectAll()
{
    const int set = readyActiveSet();
    if (set < 0)
        return;
    render::RendererSelection store = m_view.renderer()->selection();
    // The state before has to be read ahead of the fill, which overwrites it.
    const Snapshot before = capture(set);
    store.fill(set, 1.0f);
    // The flag follows the existence of the texture, so a set that has none is not marked as
    // selected.
    store.setHasSelection(set, store.hasSelectionTexture(set));
    finishEdit(set, "Select All", before, capture(set));
}

void TexelSelection::deselectAll()
{
    const int set = readyActiveSet();
    if (set < 0)
        return;
    const Snapshot before = capture(set);
    // Only the flag is cleared. The old texels stay in the texture, which is why invert, applyMask
    // and prepStroke empty an inactive set before combining with it.
    m_view.renderer()->selection().setHasSelection(set, false);
    finishEdit(set, "Deselect", before, capture(set));
}

void TexelSelection::invert()
{
    const int set = readyActiveSet();
    if (set < 0)
        return;
    render::Renderer& renderer = *m_view.renderer();
    render::RendererSelection store = renderer.selection();
    const Snapshot before = capture(set);
    // This must come before the inversion, and the gutter dilation after it, so that the dilation
    // works from the final texels.
    clearWhenInactive(set);
    store.invert(set);
    store.setHasSelection(set, store.hasSelectionTexture(set));
    renderer.dilateSelection(set);
    finishEdit(set, "Invert Selection", before, capture(set));
}

// Shared body of grow, shrink and feather, which differ only in the step name and the
// RendererSelection method passed in. Without an active selection nothing is touched and no step
// is recorded. The coverage is asked for at the canvas resolution and comes out empty when the
// active UV mask has another size.
void TexelSelection::morph(int texels, const char* name, Morphology operation)
{
    const int set = readyActiveSet();
    render::Renderer* renderer = set >= 0 ? m_view.renderer() : nullptr;
    if (!renderer || !renderer->selection().hasSelection(set))
        return;
    render::RendererSelection store = renderer->selection();
    const Snapshot before = capture(set);
    (store.*operation)(set, texels, activeUvMaskBytes(store.canvasResolution(set)));
    renderer->dilateSelection(set);
    finishEdit(set, name, before, capture(set));
}

void TexelSelection::grow(int texels)
{
    morph(texels, "Grow Selection", &render::RendererSelection::grow);
}

void TexelSelection::shrink(int texels)
{
    morph(texels, "Shrink Selection", &render::RendererSelection::shrink);
}

void TexelSelection::feather(int texels)
{
    morph(texels, "Feather Selection", &render::RendererSelection::feather);
}

void TexelSelection::reselect()
{
    const int set = readyActiveSet();
    if (set < 0)
        return;
    const auto it = m_remembered.find(set);
    if (it == m_remembered.end())
        return;
    // A copy, because the map entry is replaced below, here and again in finishEdit.
    Remembered remembered = it->second;
    const int g = remembered.resolution;
    if (g <= 0 || remembered.texels.size() != size_t(g) * size_t(g))
        return;
    render::Renderer& renderer = *m_view.renderer();
    render::RendererSelection store = renderer.selection();
    const Snapshot before = capture(set);
    const int c = store.canvasResolution(set);
    // The canvas may have been resized since the selection was remembered: one kept at 1024 is
    // scaled to 2048 for a 2048 canvas, and the scaled version replaces the remembered one.
    if (c > 0 && c != g) {
        // This QImage wraps the vector's memory without copying it, with g bytes per row because
        // the rows are packed. scaled returns an image with its own pixels, so the vector can be
        // replaced afterwards.
        const QImage source(remembered.texels.data(), g, g, g, QImage::Format_Grayscale8);
        remembered.resolution = c;
        remembered.texels = squareGreyBytes(source.scaled(c, c, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_remembered[set] = remembered;
    }
    writeWhole(renderer, set, remembered.texels, remembered.resolution);
    // A failed write took the selection away; that is recorded like any other change.
    finishEdit(set, "Reselect", before, capture(set));
}

void TexelSelection::maskToSelection()
{
    const int set = readyActiveSet();
    if (set < 0)
        return;
    const Layer* layer = m_view.project()->textureSets[size_t(set)].layerStack.activeLayer();
    if (!layer || !layer->mask)
        return;
    render::Renderer& renderer = *m_view.renderer();
    const Snapshot before = capture(set);
    const QImage evaluated = renderer.readLayerMaskEvaluated(set, layer->id);
    if (evaluated.isNull())
        return;
    // Grey mask values carry over as partial selection. A mask that is not square gives no bytes,
    // and the current selection is then left in place.
    const std::vector<std::uint8_t> texels = squareGreyBytes(evaluated);
    if (texels.empty())
        return;
    writeWhole(renderer, set, texels, evaluated.width());
    finishEdit(set, "Mask to Selection", before, capture(set));
}

void TexelSelection::selectionToMask()
{
    const int set = readyActiveSet();
    if (set < 0)
        return;
    Project& project = *m_view.project();
    const Layer* layer = project.textureSets[size_t(set)].layerStack.activeLayer();
    render::RendererSelection store = m_view.renderer()->selection();
    if (!layer || !store.hasSelection(set))
        return;
    std::vector<std::uint8_t> texels;
    int size = 0;
    if (!store.read(set, texels, size, 0) || size < 1)
        return;
    // The wrapping image borrows the local vector; copy gives the command pixels that outlive this
    // function.
    const QImage image = QImage(texels.data(), size, size, size, QImage::Format_Grayscale8).copy();
    if (image.isNull())
        return;
    // The selection itself does not change here, so this pushes its own command and does not go
    // through finishEdit.
    project.undoStack.push(
        std::make_unique<SelectionToMaskCommand>(&project, &m_view.commandView(), set, layer->id, image));
}

std::vector<std::uint8_t> TexelSelection::activeUvMaskBytes(int resolution)
{
    render::Renderer* renderer = m_view.renderer();
    if (!renderer || resolution <= 0)
        return {};
    const render::GBufferView view = renderer->activeGbufferView();
    if (!view.valid || !view.cpuUvMask || view.cpuUvMask->width() != resolution ||
        view.cpuUvMask->height() != resolution)
        return {};
    return squareGreyBytes(*view.cpuUvMask);
}

// ---------------------------------------------------------------------------------------------
// Paint-select strokes

bool TexelSelection::prepStroke(int set, bool add, bool subtract)
{
    render::Renderer* renderer = m_view.renderer();
    if (!renderer || set < 0 || !m_view.bringStoreUpToDate())
        return false;
    m_strokeActive = true;
    render::RendererSelection store = renderer->selection();
    // Taken before any fill, as the undo state of the whole stroke. It may also clear the flag of
    // an all-zero selection, which the test below then treats as no selection.
    m_strokeBefore = capture(set);
    m_strokeSet = set;
    store.ensureSelectionTexture(set);
    // Replace mode starts empty, and so do add and subtract on a set without a selection.
    if ((!add && !subtract) || !store.hasSelection(set))
        store.fill(set, 0.0f);
    store.setHasSelection(set, true);
    // Without a texture there is nothing to paint into, so the stroke and the flag are taken back
    // and the caller gets false.
    if (!store.hasSelectionTexture(set)) {
        m_strokeActive = false;
        store.setHasSelection(set, false);
        return false;
    }
    store.markChanged(set);
    m_view.setPaintSelect(true, subtract);
    return true;
}

// Leaves paint-select mode but records nothing yet: the texture is read back in
// finishStrokeAfterFrame, once the next frame is drawn. A call without a running stroke does
// nothing.
void TexelSelection::endStroke()
{
    if (!m_strokeActive)
        return;
    m_finishPending = true;
    m_strokeActive = false;
    m_view.setPaintSelect(false, false);
}

void TexelSelection::finishStrokeAfterFrame()
{
    if (!m_finishPending)
        return;
    render::Renderer* renderer = m_view.renderer();
    Project* project = m_view.project();
    // The step is recorded only while the stroke's set is still the active one. The stroke state
    // below is cleared in either case, so one stroke is finished at most once.
    if (renderer && project && m_strokeSet == project->activeTextureSetIndex && m_view.bringStoreUpToDate()) {
        renderer->dilateSelection(m_strokeSet);
        finishEdit(m_strokeSet, "Paint Select", m_strokeBefore, capture(m_strokeSet));
    }
    m_strokeBefore = Snapshot{};
    m_strokeSet = -1;
    m_finishPending = false;
}

// ---------------------------------------------------------------------------------------------
// Polygon commits

struct TexelSelection::ScreenSetup
{
    int set = -1;
    render::GBufferView view;
    std::vector<std::uint8_t> coverage;
    // Holds a pointer to the coverage member above, so the struct is filled in place through a
    // reference; a copy would still point into the original.
    polygon_selection::ScreenInputs inputs;
};

// Collects what both polygon paths need and returns false as soon as a required input is missing.
// The positions must hold four values per texel, so a resolution of 1024 needs at least 4194304,
// and the UV coverage must have the same resolution as the surface view.
bool TexelSelection::screenSetup(ScreenSetup& s)
{
    s.set = readyActiveSet();
    if (s.set < 0)
        return false;
    render::Renderer& renderer = *m_view.renderer();
    s.view = renderer.activeGbufferSurfaceView();
    const int res = s.view.resolution;
    if (!s.view.valid || res <= 0 || !s.view.cpuWorldPos ||
        s.view.cpuWorldPos->size() < size_t(res) * size_t(res) * 4)
        return false;
    s.coverage = activeUvMaskBytes(res);
    if (s.coverage.empty())
        return false;
    polygon_selection::ScreenInputs& in = s.inputs;
    in.positions = s.view.cpuWorldPos;
    in.normals = s.view.cpuWorldNormal;
    in.coverage = &s.coverage;
    in.resolution = res;
    // At least 1, since gpuScreenPolygonMask divides by the width and height.
    in.width = std::max(1, m_view.viewSize().width());
    in.height = std::max(1, m_view.viewSize().height());
    const OrbitCamera& camera = m_view.camera();
    in.viewProj = camera.projection(m_view.aspectRatio()) * camera.view();
    in.eye = camera.position();
    const Project& project = *m_view.project();
    in.selectThrough = project.brush.selectThrough;
    const Mesh* mesh = m_view.mesh().get();
    // A diagonal of -1 tells the tolerance function that there is no mesh.
    in.depthTolerance =
        polygon_selection::depthToleranceForDiagonal(mesh ? float(boundsDiagonal(*mesh)) : -1.0f);
    if (mesh && project.symmetry.enabled && project.symmetry.type == 0) {
        in.mirror = true;
        in.mirrorAxis = std::clamp(project.symmetry.axis, 0, 2);
        // The mirror plane sits at the middle of the mesh bounds plus the user's offset: bounds
        // from -1 to 3 with an offset of 0.5 put it at 1.5.
        in.mirrorPlane = 0.5f * (mesh->boundsMin[size_t(in.mirrorAxis)] + mesh->boundsMax[size_t(in.mirrorAxis)]) +
                         project.symmetry.axisOffset[size_t(in.mirrorAxis)];
    }
    return true;
}

std::vector<std::uint8_t> TexelSelection::cpuScreenPolygonMask(const std::vector<QPointF>& points)
{
    ScreenSetup s;
    if (points.size() < 3 || !screenSetup(s))
        return {};
    return polygon_selection::screenPolygonMask(points, s.inputs);
}

std::vector<std::uint8_t> TexelSelection::gpuScreenPolygonMask(const std::vector<QPointF>& points)
{
    ScreenSetup s;
    if (points.size() < 3 || !screenSetup(s))
        return {};
    std::vector<QPointF> normalised;
    normalised.reserve(points.size());
    // Widget pixels become fractions of the view with y turned upwards: (400, 150) in an 800 by
    // 600 view becomes (0.5, 0.75).
    for (const QPointF& p : points)
        normalised.emplace_back(p.x() / double(s.inputs.width), 1.0 - p.y() / double(s.inputs.height));
    const polygon_selection::ScreenInputs& in = s.inputs;
    return m_view.renderer()->gpuPolygonSelectionMask(s.set, normalised, in.viewProj, in.eye, in.selectThrough,
                                                      in.mirror, in.mirrorAxis, in.mirrorPlane);
}

void TexelSelection::commitScreenPolygon(const std::vector<QPointF>& points, bool add, bool subtract)
{
    m_lastCommitUsedGpu = false;
    ScreenSetup s;
    if (points.size() < 3 || !screenSetup(s))
        return;
    const size_t texels = size_t(s.inputs.resolution) * size_t(s.inputs.resolution);
    std::vector<std::uint8_t> mask = gpuScreenPolygonMask(points);
    // The GPU result counts only if it has exactly one byte per texel. An empty or differently
    // sized one sends the same points through the CPU path with the inputs already gathered.
    m_lastCommitUsedGpu = mask.size() == texels;
    if (!m_lastCommitUsedGpu)
        mask = polygon_selection::screenPolygonMask(points, s.inputs);
    if (mask.size() != texels)
        return;
    applyMask(s.set, mask, s.inputs.resolution, add, subtract);
}

void TexelSelection::commitUvPolygon(const std::vector<QPointF>& points, bool add, bool subtract)
{
    const int set = readyActiveSet();
    if (points.size() < 3 || set < 0)
        return;
    const render::GBufferView view = m_view.renderer()->activeGbufferView();
    if (!view.valid || view.resolution <= 0)
        return;
    const std::vector<std::uint8_t> coverage = activeUvMaskBytes(view.resolution);
    // The points are already in UV space, so no camera, depth tolerance or mirroring takes part,
    // unlike in the screen commit.
    const std::vector<std::uint8_t> mask = polygon_selection::uvPolygonMask(points, coverage, view.resolution);
    if (mask.empty())
        return;
    applyMask(set, mask, view.resolution, add, subtract);
}

void TexelSelection::applyMask(int set, const std::vector<std::uint8_t>& mask, int resolution, bool add,
                               bool subtract)
{
    if (!m_view.bringStoreUpToDate())
        return;
    render::Renderer& renderer = *m_view.renderer();
    render::RendererSelection store = renderer.selection();
    const Snapshot before = capture(set);
    // Replace mode does not need the old texels emptied; add and subtract combine with them, so
    // leftovers of an inactive set must go first.
    if (add || subtract)
        clearWhenInactive(set);
    store.applyMask(set, mask, resolution, add, subtract, 2);
    // Set even if a subtract removed everything; the capture in the last line finds only zeros
    // then and clears it again.
    store.setHasSelection(set, store.hasSelectionTexture(set));
    renderer.dilateSelection(set);
    finishEdit(set, "Selection", before, capture(set));
}

} // namespace tsln

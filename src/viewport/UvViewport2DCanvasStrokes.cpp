// The UV canvas's paint strokes: where a press may start one, the stroke's set-up on the 3D
// viewport and the renderer, straight lines, and the end that leaves one undo step.
#include "viewport/UvViewport2DCanvas.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "viewport/stroke/DabEmission.h"
#include "viewport/stroke/FillRegionMask.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/stroke/StrokeConfigBuilder.h"
#include "viewport/stroke/Uv2DStrokeDriver.h"
#include "viewport/ViewportToolContext.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace tsln {

// The tests come first and change nothing; then the stroke is opened on the viewport, next on the
// renderer, and last in the driver, whose first sample needs both. The caller sets m_strokeActive
// when this returns true.
bool UvViewport2DCanvas::tryBeginStrokeAt(QPointF position, float pressure)
{
    render::Renderer* renderer = tools() ? tools()->renderer() : nullptr;
    if (!renderer || !m_driver || !project())
        return false;
    if (tools()->rendererBusy())
        return false;
    // Paint-select branches off before the layer target is worked out, since it needs a texture
    // set but no paintable layer.
    if (tools()->tool() == ViewportTool::Select)
        return beginPaintSelectAt(position, pressure);
    TextureSet* set = renderer->activeTextureSet();
    if (!set)
        return false;
    const QPointF uv = widgetToUv(placement(), position);
    if (!insideUvSquare(uv))
        return false;
    std::array<float, 3> world{};
    // The surface position under the press is needed to open the stroke, so a press on a part of
    // the square where none can be read is refused.
    if (!sampleSurface(float(uv.x()), float(uv.y()), world))
        return false;
    DabTarget target;
    if (!resolveDabTarget(*set, target))
        return false;
    const int channel = set->activeChannelIndex;
    // This is the last step that can refuse. Everything after it assumes an open stroke, which
    // endPaintStroke must close.
    if (!tools()->strokes().beginStrokeFromExternal({float(uv.x()), float(uv.y())}, world, target.layerId,
                                                    channel, target.toMask))
        return false;

    // m_straightLine has to be set before this function is called, because it is read here, once,
    // for the whole stroke.
    const ui::StrokeConfig config = buildStrokeConfig(renderer->brush(), tools()->tool(), m_straightLine,
                                                      tools()->strokes().smoothIntensity());
    m_driver->setConfig(config);
    beginRendererStroke(config, renderer->activeTextureSetIndex(), target.layerId, target.toMask,
                        target.maskEntryId, channel, uv);
    // The target is set before beginStroke so that the first dab already goes to the right layer
    // or mask.
    m_driver->setStrokeTarget(target);
    m_driver->beginStroke(position, pressure);
    update();
    return true;
}

bool UvViewport2DCanvas::refusedWhileBusy()
{
    // An empty notice means the renderer is free. It is also the answer without tools, in which
    // case tryBeginStrokeAt refuses later without a message.
    const QString notice = tools() ? tools()->rendererBusyNotice() : QString();
    if (notice.isEmpty())
        return false;
    tools()->announceStrokeRefused(notice);
    return true;
}

void UvViewport2DCanvas::beginRendererStroke(const ui::StrokeConfig& config, int set, std::uint32_t layerId,
                                             bool toMask, std::uint32_t maskEntryId, int channel, QPointF uv)
{
    render::Renderer& renderer = *tools()->renderer();
    render::StrokeContext context;
    context.doMasking = config.doMasking;
    if (context.doMasking) {
        const TextureSet* active = renderer.activeTextureSet();
        context.resolution = active ? active->resolution : 0;
        context.maskedTextures =
            tools()->strokes().maskedTexturesFor(set, layerId, toMask, maskEntryId, channel);
    }
    // The update runs only for a brush kept to its island, and comes before the view is read.
    // Unlike paintGL, this asks for the G-buffer itself and not just for one already built.
    if (renderer.brush().constrainToUvIsland && tools()->bringStoreUpToDate()) {
        const render::GBufferView view = renderer.activeGbufferView();
        const int n = view.valid && view.cpuUvMask ? view.cpuUvMask->width() : 0;
        if (n > 0) {
            // Turns UV into a texel of the mask: with n = 1024, u = 0.5 gives 512, and u = 1.0
            // gives 1024, which the clamp brings back to the last texel, 1023.
            const int x = std::clamp(int(std::floor(n * uv.x())), 0, n - 1);
            const int y = std::clamp(int(std::floor(n * uv.y())), 0, n - 1);
            const std::vector<std::uint8_t> island = floodFillIsland(*view.cpuUvMask, x, y, n);
            if (!island.empty())
                recordIslandClip(island, n);
        }
    }
    // Comes after the island is recorded, so the context receives the narrowed clip and not the
    // bare selection.
    tools()->strokeClip().handTo(context);
    // A mask stroke is a mask target, so its masks are evaluated live and at the end.
    context.maskTarget = toMask;
    // The context is moved away here, so it must be complete by this line and not be used after
    // it.
    renderer.beginStroke(std::move(context));
}

void UvViewport2DCanvas::recordIslandClip(const std::vector<std::uint8_t>& island, int side)
{
    // The stroke's records keep the island, so a replay of the layer stays on it as the live dabs do.
    // The selection clip taken at the stroke start, when it has the same side, narrows it further.
    std::vector<std::uint8_t>& clip = tools()->strokeClip().mask;
    // Texels can be compared one by one only if both masks have the same side and length.
    // Otherwise, or with no clip yet, the island replaces the clip.
    if (clip.empty() || tools()->strokeClip().size != side || clip.size() != island.size()) {
        clip = island;
        tools()->strokeClip().size = side;
        return;
    }
    // The smaller value wins, so a texel must lie in both: 255 and 0 give 0, while a soft
    // selection of 128 inside the island stays 128.
    for (size_t i = 0; i < clip.size(); ++i)
        clip[i] = std::min(clip[i], island[i]);
}

// The driver is ended first because it may still send dabs, and they need the stroke on the
// viewport to be open.
void UvViewport2DCanvas::endPaintStroke()
{
    if (m_driver)
        m_driver->endStroke();
    if (tools() && m_selectStroke) {
        // The stroke's last dabs go to the renderer while its selection stroke is still open.
        tools()->forwardPendingDabs();
        tools()->strokes().endSelectStroke();
    } else if (tools())
        tools()->strokes().endStrokeIfActive();
    // The flags are cleared even when the tools are gone, so the canvas does not stay in a stroke
    // after its document is destroyed.
    m_selectStroke = false;
    m_strokeActive = false;
    update();
}

void UvViewport2DCanvas::paintStraightLine(QPointF from, QPointF to)
{
    // Set before the stroke starts, as its settings are built from it, and cleared on both ways
    // out so that the next freehand stroke is not taken for a line.
    m_straightLine = true;
    if (!tryBeginStrokeAt(from, 1.0f)) {
        m_straightLine = false;
        return;
    }
    m_strokeActive = true;
    const QPointF delta = to - from;
    // From (0, 0) to (30, 40) the length is 50, so n = 25 and the samples lie 2 pixels apart. A
    // line of 1 pixel would give 0, which max raises to 1; that also avoids dividing by zero
    // below.
    const int n = std::max(1, int(std::floor(std::hypot(delta.x(), delta.y()) * 0.5)));
    // Counting starts at 1 because beginStroke has already taken the first point, and i = n lands
    // on the end point.
    for (int i = 1; i <= n; ++i)
        m_driver->addSample(from + delta * (double(i) / double(n)), 1.0f);
    endPaintStroke();
    m_straightLine = false;
}

void UvViewport2DCanvas::straightLineTo(QPointF at)
{
    QPointF end = at;
    if (m_hasLastPoint) {
        if (tools())
            end = tools()->strokes().applyLineAngleSnap(m_lastPoint, at);
        paintStraightLine(m_lastPoint, end);
    } else {
        // Even the single dab is built with straight-line settings, the same as those of the line
        // that may follow from it.
        m_straightLine = true;
        if (tryBeginStrokeAt(at, 1.0f)) {
            m_strokeActive = true;
            endPaintStroke(); // a single dab
        }
        m_straightLine = false;
    }
    // The snapped end, not the raw click, becomes the next start, so a chain of lines joins
    // without gaps.
    m_lastPoint = end;
    m_hasLastPoint = true;
    update();
}

// Decides for the pen what mousePressEvent decides by the order of its tests, so a change to one
// needs the same change in the other. False leaves the press to come back as a mouse event.
bool UvViewport2DCanvas::pressPaints(Qt::KeyboardModifiers modifiers) const
{
    if (modifiers.testFlag(Qt::AltModifier))
        return false;
    if (modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier))
        return false;
    // Without tools no other gesture can claim the press; tryBeginStrokeAt then refuses it.
    if (!tools())
        return true;
    const ViewportTool tool = tools()->tool();
    if (tool == ViewportTool::Gradient)
        return false;
    return !(tool == ViewportTool::Select && tools()->selectMode() != 0);
}

} // namespace tsln

#pragma once

#include "mesh/Raycast.h"
#include "viewport/BakedHistoryCapture.h"
#include "viewport/stroke/ViewportStrokeDriver.h"

#include <QPointF>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace tsln {

class PaintStrokeCommand;
class ViewportToolContext;
struct Layer;

// The life of one paint stroke in the 3D view: whether a press may start it, its set-up (undo
// command, before-images of a baked layer, stroke configuration, the renderer's stroke context with
// its masked textures, Fill region and clip mask), the samples and straight lines that feed the
// driver, and the end that turns the records the stroke added into exactly one undo step. The UV
// view starts its strokes through beginStrokeFromExternal and ends them through endStrokeIfActive.
class PaintStrokeLifecycle
{
public:
    explicit PaintStrokeLifecycle(ViewportToolContext& view);
    ~PaintStrokeLifecycle();
    PaintStrokeLifecycle(const PaintStrokeLifecycle&) = delete;
    PaintStrokeLifecycle& operator=(const PaintStrokeLifecycle&) = delete;

    // Starts a stroke at a widget position; false (and nothing changed) when refused.
    bool tryBeginPaintStrokeAt(QPointF pos, float pressure);
    // The texture set whose part the last refused start hit, when that part belongs to another set
    // than the active one; -1 otherwise.
    int refusedOnSet() const { return m_refusedOnSet; }
    void addPaintSampleAt(QPointF pos, float pressure);
    // One straight stroke, a sample every two pixels; only for paint tools.
    void paintStraightLine(QPointF from, QPointF to);
    // The end of a straight line with its angle rounded to the snap step when snapping is on.
    QPointF applyLineAngleSnap(QPointF from, QPointF to) const;
    static QPointF snapLineAngle(QPointF from, QPointF to, bool snapOn, int stepDegrees);

    void endPaintStrokeFromInput();
    void endStrokeIfActive();
    // Forwards the queue, repaints at once and completes a deferred undo step.
    void flushPendingPaint();
    void finishPendingStrokeCommand(Layer* layer);
    // Pushes a baked-layer step waiting for its after-images once a frame came after the release;
    // the read of the after-images paints what the stroke left queued.
    void flushDeferredBakedFinish();
    // A paint stroke's end leaves its last dabs to the next frame; once that frame applied the end,
    // the status says when the stroke reached no texel. Both wait while the end does.
    bool strokeVerdictPending() const { return m_verdictTicket != 0; }
    void takeStrokeVerdict();
    // Before a new stroke: paints what the ended stroke left queued in the renderer, then pushes a
    // baked-layer step still waiting for its after-images (running the frame it needs); false when
    // that step still cannot be pushed.
    bool completeDeferredBeforeNewStroke();
    bool beginStrokeFromExternal(const std::array<float, 2>& uv, const std::array<float, 3>& worldPos,
                                 std::uint32_t layerId, int channel, bool toMask);
    // Paint-select strokes from the UV view: the start at a surface point (Shift adds, Ctrl
    // subtracts), and the end of any paint-select stroke; the undo step follows after the next frame.
    void beginSelectStrokeFromExternal(const std::array<float, 2>& uv, const std::array<float, 3>& world,
                                       bool add, bool subtract);
    void endSelectStroke();
    // The textures a stroke on this target paints through the masked path: the mask's painted base
    // or paint entry, else the layer's paint texture of each channel kind of the brush's channel set
    // (the active channel's alone for an empty set); created where missing, with the context current.
    std::vector<std::uint32_t> maskedTexturesFor(int set, std::uint32_t layerId, bool toMask,
                                                 std::uint32_t maskEntryId, int channel);
    // Ends a running stroke without an undo step and drops the pending one.
    void cancel();

    // Undo and redo shift the record range a running stroke's command covers: callers wait until
    // this is false.
    bool strokeRunning() const;
    // The keyboard modifiers of the press that may start the next stroke (a paint-select stroke
    // adds with Shift and subtracts with Ctrl).
    void setPressModifiers(Qt::KeyboardModifiers modifiers) { m_pressModifiers = modifiers; }
    bool straightLine() const { return m_straightLine; }
    void setStraightLine(bool on) { m_straightLine = on; }
    // Kernel half-width of Shift smoothing strokes, 1..8.
    int smoothIntensity() const { return m_smoothIntensity; }
    void setSmoothIntensity(int value) { m_smoothIntensity = std::clamp(value, 1, 8); }

    ui::ViewportStrokeDriver& driver() { return m_driver; }
    BakedHistoryCapture& bakedHistory() { return m_capture; }
    PaintStrokeCommand* pendingStrokeCommand() const { return m_pendingCommand.get(); }

private:
    struct TargetChoice
    {
        const Layer* layer = nullptr;
        bool toMask = false;
        std::uint32_t maskEntryId = 0;
        int channel = 0;
    };
    void createCommand(int set, std::uint32_t layerId, bool toMask, int channel, std::size_t start);
    // Narrows the stroke's recorded clip mask to the set's selection (the selection alone when no Fill
    // region set one).
    void takeSelectionClip(int set);
    bool beginPaintSelectAt(QPointF pos, float pressure, const RayHit& hit, int setIndex, bool add, bool subtract);
    void finishStroke();
    void reportStrokeReachedNothing(const QString& setName);

    ViewportToolContext& m_view;
    ui::ViewportStrokeDriver m_driver;
    std::unique_ptr<PaintStrokeCommand> m_pendingCommand;
    BakedHistoryCapture m_capture;
    bool m_straightLine = false;
    Qt::KeyboardModifiers m_pressModifiers;
    int m_smoothIntensity = 2;
    int m_refusedOnSet = -1;
    // Frame counter when the step was deferred: it waits for a later frame.
    std::uint32_t m_deferredAtFrame = 0;
    // The paint stroke whose "Nothing was painted" verdict waits for its end (0: none), and the
    // name of the set it was painted on.
    std::uint64_t m_verdictTicket = 0;
    QString m_verdictSetName;
};

} // namespace tsln

#pragma once

#include "model/Channel.h"
#include "panels/ImageThumbnailCache.h"
#include "panels/kit/ColorSwatch.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tsln {

class PanelContext;
class Project;
struct ChannelLayerState;
struct Layer;
struct PreLitDiffuseParams;
struct RowWant;
struct TextureRef;
template <typename R>
struct ParamField;

// The properties page of a fill layer: one block per channel of the texture set (an enable box,
// the source header, then the uniform value or colour, or the bound source's settings) closed by
// the texture transform block (TextureTransformBlock.h), or, for a pre-lit diffuse layer, the pre-lit page (FillLayerPreLitPage.cpp). Every edit is one undo step
// through the panel context's gate and marks the view through its command port.
//
// The editor keeps the texture-set index and the layer id of its target, never a pointer into the
// project: every handler finds the layer again and does nothing when it is gone, since a step made
// elsewhere (Edit › Undo, a drop on the viewport) can move or remove it before the next refresh.
// Thumbnails of imported images are decoded once per project.
class FillLayerEditor : public QWidget
{
    Q_OBJECT

public:
    explicit FillLayerEditor(PanelContext& context, QWidget* parent = nullptr);

    // The fill layer `layerId` of texture set `setIndex` of the context's project (0: none), shown
    // from the model at once. The scroll position is kept when the target stays the same.
    void setTarget(int setIndex, std::uint32_t layerId);
    // No target any more, and the thumbnails of the old project are forgotten: the project is
    // about to be replaced.
    void forgetProject();
    int targetSetIndex() const { return setIndex; }
    std::uint32_t targetLayerId() const { return layerId; }

    // Shows the model: the channels page keeps the rows whose controls stay the same and sets them in
    // place; another page is built again.
    void rebuild();
    // A header's reported binding as a "Set Channel Source" step.
    void applyChannelBinding(int channel, bool bound, const TextureRef& ref);
    // The colour dialog for a channel's uniform colour, then an undo step.
    void pickColor(int channel);

    // Whether the user holds one of the page's sliders or dials pressed; rebuilding now would cut
    // the drag off. dragFinished follows the release, from the event loop.
    bool dragging() const { return !heldControl.isNull(); }

    // The colour dialog, replaceable so that tests answer it without a modal loop.
    ColorPicker colorDialog = pickColorWithDialog;

    const ImageThumbnailCache& thumbnails() const { return thumbnailCache; }
    // The thumbnails of bound sources through this editor's cache, for the other pages of the dock:
    // an imported image of the context's project, decoded whatever its format; null otherwise.
    std::function<QPixmap(const TextureRef&)> thumbnailProvider();

signals:
    // The layer's look in the layer rows changed (enable, source, colour).
    void layerVisualChanged();
    void dragFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Project* project() const;
    // The target found again in the project; null when it is gone.
    Layer* targetLayer() const;
    // Pushes onto the project's history unless the gate is shut; whether it pushed.
    bool gateOpen() const;
    void closeMergeWindow();
    // Watches a slider or dial for the press and release of a drag.
    void watchDrag(QWidget* control);

    // The channels page as kept rows (KeptRows.h): the title, per channel its header (enable box,
    // source) and its value row, then the transform block. A refresh builds only the rows whose look
    // (which controls they hold) changed; the controls' values follow the model in place.
    void keepChannelRows(QVBoxLayout& page, Layer& layer);
    QWidget* buildChannelHeader(int channel, const QString& name, bool bound, const ChannelLayerState& state,
                                const std::vector<std::pair<unsigned, QString>>& images,
                                const std::function<QPixmap(const TextureRef&)>& thumbnail);
    QWidget* buildChannelValue(int channel, bool bound, const ChannelLayerState& state, ChannelFormat format,
                               const std::array<float, 4>& fill);
    // Brings the page to `wanted` (keepRows), then sets every kept row's controls from the layer.
    void keepPageRows(QVBoxLayout& page, const std::vector<RowWant>& wanted,
                      const std::vector<std::function<QWidget*()>>& builders, const Layer& layer);
    // Drops every row and builds the page again: for a control that shows what the model refused.
    void rebuildAfresh();
    // The pre-lit page as kept rows: the title, the note and one row per group (its header and its
    // controls). A group is built again only when the flag that shows or hides its light rig or
    // gradient changed; the controls' values follow the model in place.
    void keepPreLitRows(QVBoxLayout& page, const Layer& layer);
    // Pre-lit handlers: the row of the table they edit, looked up again in the layer. The page's
    // controls (FillLayerPreLitPage.cpp) call them.
    friend struct PreLitPageRows;
    void editPreLit(const ParamField<PreLitDiffuseParams>& row, double value);
    void togglePreLit(const ParamField<PreLitDiffuseParams>& row, bool on);
    void pickPreLitColor(const ParamField<PreLitDiffuseParams>& row);
    void pushPreLit(const PreLitDiffuseParams& before, const PreLitDiffuseParams& after,
                    const ParamField<PreLitDiffuseParams>& row);

    QScrollArea* enclosingScrollArea() const;

    PanelContext& context;
    int setIndex = -1;
    std::uint32_t layerId = 0;
    ImageThumbnailCache thumbnailCache;
    QPointer<QWidget> heldControl;
    // Which page's rows a rebuild keeps (none after another page or none at all); and what sets the
    // controls of each of its rows from the layer.
    enum class KeptPage : std::uint8_t { None, Channels, PreLit };
    KeptPage keptPage = KeptPage::None;
    QHash<const QWidget*, std::function<void(const Layer&)>> rowFollowers;
};

} // namespace tsln

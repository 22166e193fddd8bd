#pragma once

#include "model/ParamTable.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ProjectObserver.h"

#include <QByteArray>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tsln {

class Project;
struct Brush;
struct BrushLine;
struct BrushPageRows;
class PanelContext;

// The brush editor: one column of labelled rows that edits the project's brush in place (tip size,
// hardness, opacity, flow, spacing, rotation, scatter, the channels a stroke paints into) and
// either the material the brush lays down or, in mask mode, the value it paints into a mask.
// The page's table (BrushSettingsPage.h) lays the rows out, one line per control over a row of the
// brush's parameter table, which gives the labels, ranges and tooltips.
//
// Brush edits are settings, not document edits: no undo step, no document notice, no unsaved
// mark; like every edit they wait for the context's gate, and a refused one puts its control back.
// Material and mask values also repaint the viewport. Hosts call rebuild whenever they show the
// editor, so it always shows the model, including what keys and gestures in the viewport changed.
// As a project observer it rebuilds at every panel refresh. A rebuild keeps the rows while they
// stay the same ones (the lines shown, and the set's channels while they have boxes) and sets every
// control from the brush in place.
class BrushSettingsWidget : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    // `context`'s view is repainted after material and mask value edits.
    explicit BrushSettingsWidget(PanelContext& context, QWidget* parent = nullptr);

    void setProject(Project* project) override;
    void refresh() override { rebuild(); }
    // Mask mode edits the value painted into masks instead of the material; rebuilds on a change.
    void setPaintingMask(bool paintingMask);
    bool paintingMask() const { return paintingMaskFlag; }
    // Shows the model: sets the rows in place, or builds them again when other rows are wanted.
    void rebuild();

    // The two swatches' pickers.
    void openColorPicker();
    void openEmissivePicker();

    // The colour dialog, replaceable so that tests answer it without a modal loop.
    ColorPicker pickColor = pickColorWithDialog;

private:
    friend struct BrushPageRows;

    // Opens the colour dialog of a swatch line and writes the colour picked into its field.
    void pickInto(const BrushLine& line);
    // Asks the context's gate before a user edit; refused, every control shows the brush again.
    bool admitEdit();
    void repaintView();
    // What decides which rows the page holds.
    QByteArray rowsShape() const;

    Project* project = nullptr;
    QPointer<PanelContext> context;
    bool paintingMaskFlag = false;
    // Bumped by every setProject: a colour picked for an earlier project is not written.
    std::uint64_t projectGeneration = 0;
    // The swatches of the rows shown, by field.
    std::vector<std::pair<const ParamField<Brush>*, QPointer<ClickableSwatch>>> swatches;
    // The rows' shape when they were built, and what sets each control from the brush.
    QByteArray builtShape;
    std::vector<std::function<void(const Brush&)>> followers;
};

} // namespace tsln

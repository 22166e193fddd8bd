#pragma once

#include "model/Brush.h"
#include "model/GradientStop.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/GradientPresetStore.h"
#include "panels/kit/ProjectObserver.h"

#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QToolBar>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QStackedWidget;

namespace tsln {

class PanelContext;
class Project;

// The bar under "Main" that shows the options of the active tool, one page per group of tools:
// falloff and line-angle snapping for Paint and Airbrush, the fill mode, smudge strength and mixing
// for Smudge and Blend, the selection mode, and for Gradient the colour ramp with its presets and
// blending (ToolOptionsGradientPage.cpp). Hidden for tools without options.
//
// Options are written straight into the project's brush: no undo step, no document notice, no
// repaint; the stroke and gesture code read them when they next start. Only the selection mode is
// also announced. The gradient ramp and settings belong to the bar, not to the project: they
// survive project changes and reach the view's gradient tool, through the panel context, with
// pushGradientRamp and pushGradientSettings. As a project observer it rebuilds its pages only when the project
// changes, not at panel refreshes.
class ToolOptionsBar : public QToolBar, public ProjectObserver
{
    Q_OBJECT

public:
    enum class Page { Brush, Airbrush, Fill, Select, Smudge, Gradient, Empty };

    // Shows the context's project and registers with it as an observer; the context's view's
    // gradient tool takes the ramp, the settings, Confirm and Cancel.
    explicit ToolOptionsBar(PanelContext& context, QWidget* parent = nullptr);

    // Rebuilds every page over `project` (or none), keeping the page shown.
    void setProject(Project* project) override;

    // The page of a ViewportTool value; Empty for tools without options and unknown values.
    static Page pageForTool(int toolId);
    Page currentPage() const;

    // The gradient state the view's gradient tool gets.
    const std::vector<GradientStop>& gradientRamp() const { return gradientStops; }
    int gradientShape() const { return gradientType; }
    int gradientBlendMode() const { return gradientBlend; }
    float gradientDepositOpacity() const { return gradientOpacity; }

    // Spaces the stops evenly and hands the ramp to the view's gradient tool; nothing without a
    // view.
    void pushGradientRamp();
    // Hands the shape, blend mode and opacity to the view's gradient tool, which shows them at
    // once; nothing without a view.
    void pushGradientSettings();

    // The stop editor: one button per stop, 2 to 8 stops from the page's own buttons.
    void rebuildGradientSwatches();
    void editGradientStop(int index);
    void addGradientStop();
    void removeGradientStop();
    // The preset list: "Custom", the built-ins, then the user's presets starred.
    void rebuildPresetCombo();
    void onPresetActivated(int index);
    void saveCurrentAsPreset();
    void deleteSelectedPreset();
    void markPresetCustom();

    // The picture of a ramp in the preset list: its stops spaced evenly across 56 × 14, colours
    // clamped and opaque, in a one-pixel dark outline.
    static QPixmap presetIcon(const std::vector<GradientStop>& stops);

    // The dialogs the page opens, replaceable so that tests answer them without a modal loop. The
    // defaults are the Qt dialogs, parented to the bar.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                         const QString& text)>
        askText;
    std::function<bool(QWidget* parent, const QString& title, const QString& question)> askYesNo;
    ColorPicker pickColor = pickColorWithDialog;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;

public slots:
    // Shows the page of `toolId` and hides the bar for tools without options.
    void setActiveTool(int toolId);

signals:
    // The user chose a selection mode (0 paint-select, 1 lasso, 2 polyline, 3 rectangle).
    void selectModeChanged(int mode);

private:
    void buildPages();
    QWidget* newPage(QHBoxLayout*& layout);
    QWidget* buildBrushSection();
    QWidget* buildAirbrushSection();
    QWidget* buildFillSection();
    QWidget* buildSmudgeSection();
    QWidget* buildSelectSection();
    QWidget* buildGradientSection();
    QWidget* buildEmptySection();
    QWidget* makeFalloffControl();
    QWidget* makeAngleSnapControl();
    QWidget* makeFillModeControl();
    // A check box over a flag row of the brush's table: its label, tooltip and the project's value;
    // each toggle writes the project's brush.
    QCheckBox* makeFlagBox(const ParamField<Brush>& field, QWidget* parent);
    // Writes each item picked in `combo` (its index, clamped to the field's range) into `field` of
    // the project's brush, then runs `after`.
    void writeChoice(QComboBox* combo, const ParamField<Brush>& field, std::function<void()> after = {});
    // Writes the user presets; on failure says so in a box titled `title` and returns false.
    bool storeUserPresets(const QString& title);
    void updateVisibility();

    Project* project = nullptr;
    QPointer<PanelContext> context;
    QStackedWidget* pages = nullptr;
    int brushPage = -1;
    int airbrushPage = -1;
    int fillPage = -1;
    int selectPage = -1;
    int smudgePage = -1;
    int gradientPage = -1;
    int emptyPage = -1;

    // The gradient state: kept across page rebuilds and project changes.
    std::vector<GradientStop> gradientStops;
    int gradientType = 0;    // 0 linear, 1 radial, 2 reflected
    int gradientBlend = 0;   // 0 normal ... 7 lighten
    float gradientOpacity = 1.0f;
    QPointer<QWidget> swatchHost;
    QPointer<QHBoxLayout> swatchLayout;
    std::vector<QPointer<QPushButton>> swatches;
    QPointer<QComboBox> presetCombo;
    QPointer<QPushButton> deletePresetButton;
    std::vector<gradientpresets::GradientPreset> userPresets;
    std::vector<gradientpresets::GradientPreset> allPresets;
    int builtinCount = 0;
};

} // namespace tsln

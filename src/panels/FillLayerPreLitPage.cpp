// The pre-lit diffuse page of the fill layer editor: tints, two light rigs, the gradient and the
// post-process grading of a pre-lit diffuse fill layer, in groups that fold away, kept from one
// refresh to the next. Rows, labels and
// ranges come from the parameter table of PreLitDiffuseParams; every change replaces the layer's
// whole parameter set as one "Edit Pre-lit Diffuse" step, one per slider or dial drag.
#include "panels/FillLayerEditor.h"

#include "commands/CommandFrame.h"
#include "commands/LayerEffectCommands.h"
#include "commands/MergeKey.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

namespace tsln {

namespace {

using P = PreLitDiffuseParams;
using Row = ParamField<P>;


QString groupText(bool open, const QString& title)
{
    return (open ? QStringLiteral("\u25BE  ") : QStringLiteral("\u25B8  ")) + title.toUpper();
}

const std::array<float, 3>* colorOf(const Row& r, const P& params)
{
    const auto* member = std::get_if<std::array<float, 3> P::*>(&r.member);
    return member ? &(params.**member) : nullptr;
}

} // namespace

void FillLayerEditor::keepPreLitRows(QVBoxLayout& page, const Layer& layer)
{
    const P& params = *layer.prelit;
    // Every row's callbacks capture the target; its look starts with it.
    const QByteArray target = QByteArray::number(setIndex) + ':' + QByteArray::number(layerId) + ':';

    // The group being built: its controls' column, and what sets each control from the parameters.
    QVBoxLayout* section = nullptr;
    std::vector<std::function<void(const P&)>>* shows = nullptr;
    const auto addLabel = [&](const QString& text) {
        auto* label = new QLabel(text);
        label->setObjectName(QStringLiteral("aboveLabel"));
        section->addWidget(label);
        return label;
    };
    const auto addSubtitle = [&](const QString& text) { section->addWidget(makeSectionTitle(text)); };
    const auto addColorRow = [&](const Row& r) {
        addLabel(paramLabel(r.label));
        const std::array<float, 3>* colour = colorOf(r, params);
        ClickableSwatch* swatch =
            makePickSwatch(colour ? QColor(swatchHex((*colour)[0], (*colour)[1], (*colour)[2])) : QColor(),
                           [this, &r] { pickPreLitColor(r); });
        section->addWidget(swatch);
        shows->push_back([swatch, &r](const P& now) {
            if (const std::array<float, 3>* c = colorOf(r, now))
                swatch->setColor(QColor(swatchHex((*c)[0], (*c)[1], (*c)[2])));
        });
    };
    const auto addSlider = [&](const Row& r) {
        addLabel(paramLabel(r.label));
        // Values from files may be out of range or not a number: the slider shows them clamped.
        ParamSlider* slider = makeParamSlider(r.range, paramValue(r, params));
        connect(slider, &ParamSlider::valueChanged, this, [this, &r](double v) { editPreLit(r, v); });
        connect(slider, &ParamSlider::editingFinished, this, &FillLayerEditor::closeMergeWindow);
        watchDrag(slider);
        section->addWidget(slider);
        shows->push_back([slider, &r](const P& now) {
            const bool blocked = slider->blockSignals(true);
            slider->setValue(paramValue(r, now));
            slider->blockSignals(blocked);
        });
    };
    const auto addCheck = [&](const Row& r) {
        auto* box = new QCheckBox(paramLabel(r.label));
        box->setChecked(paramValue(r, params) >= 0.5);
        connect(box, &QCheckBox::toggled, this, [this, &r](bool on) { togglePreLit(r, on); });
        section->addWidget(box);
        shows->push_back([box, &r](const P& now) {
            const bool blocked = box->blockSignals(true);
            box->setChecked(paramValue(r, now) >= 0.5);
            box->blockSignals(blocked);
        });
    };
    const auto addDial = [&](const Row& r) {
        auto* cell = new QWidget;
        auto* cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(2);
        auto* label = new QLabel(paramLabel(r.label), cell);
        label->setObjectName(QStringLiteral("aboveLabel"));
        cellLayout->addWidget(label, 0, Qt::AlignHCenter);
        auto* dial = new AngleDial(cell);
        dial->setFixedSize(48, 48);
        dial->setAngle(float(paramValue(r, params)));
        connect(dial, &AngleDial::valueChanged, this, [this, &r](float deg) { editPreLit(r, deg); });
        connect(dial, &AngleDial::editingFinished, this, &FillLayerEditor::closeMergeWindow);
        watchDrag(dial);
        cellLayout->addWidget(dial, 0, Qt::AlignHCenter);
        shows->push_back([dial, &r](const P& now) {
            const bool blocked = dial->blockSignals(true);
            dial->setAngle(float(paramValue(r, now)));
            dial->blockSignals(blocked);
        });
        return cell;
    };
    const auto addLightRig = [&](const Row& colour, const Row& height, const Row& rotation, const Row& exponent,
                                 const Row& count, const Row& opacity) {
        addColorRow(colour);
        auto* dials = new QWidget;
        auto* dialsLayout = new QHBoxLayout(dials);
        dialsLayout->setContentsMargins(0, 0, 0, 0);
        dialsLayout->setSpacing(14);
        dialsLayout->addWidget(addDial(height));
        dialsLayout->addWidget(addDial(rotation));
        dialsLayout->addStretch(1);
        section->addWidget(dials);
        addSlider(exponent);
        addSlider(count);
        addSlider(opacity);
    };
    // A group as one row: a header that folds its controls away until the next refresh, and the
    // controls.
    const auto makeGroup = [&](const QString& groupTitle, const std::function<void()>& addRows) -> QWidget* {
        auto* group = new QWidget(this);
        auto* column = new QVBoxLayout(group);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(page.spacing());
        auto* header = new QToolButton(group);
        header->setCheckable(true);
        header->setChecked(true);
        header->setCursor(Qt::PointingHandCursor);
        header->setToolButtonStyle(Qt::ToolButtonTextOnly);
        header->setText(groupText(true, groupTitle));
        header->setObjectName(QStringLiteral("preLitGroup"));
        auto* content = new QWidget(group);
        section = new QVBoxLayout(content);
        section->setContentsMargins(8, 0, 0, 4);
        section->setSpacing(6);
        connect(header, &QToolButton::toggled, content, [header, content, groupTitle](bool open) {
            content->setVisible(open);
            header->setText(groupText(open, groupTitle));
        });
        column->addWidget(header);
        column->addWidget(content);
        auto groupShows = std::make_shared<std::vector<std::function<void(const P&)>>>();
        shows = groupShows.get();
        addRows();
        // Every refresh shows the groups open again, kept or built.
        rowFollowers.insert(group, [header, groupShows](const Layer& l) {
            header->setChecked(true);
            if (l.prelit) {
                for (const auto& show : *groupShows)
                    show(*l.prelit);
            }
        });
        return group;
    };

    std::vector<RowWant> wanted;
    std::vector<std::function<QWidget*()>> builders;
    const auto addRow = [&](const char* key, const QByteArray& look, std::function<QWidget*()> build) {
        wanted.push_back({QString::fromLatin1(key), target + look});
        builders.push_back(std::move(build));
    };
    addRow("title", {}, [] { return makeSectionTitle(tr("Pre-lit Diffuse")); });
    addRow("note", {}, [this] {
        auto* note = new QLabel(
            tr("Shaded base color generated from the baked maps (AO, World-Space Normal, Curvature, Position)."), this);
        note->setWordWrap(true);
        note->setObjectName(QStringLiteral("noteLabel"));
        return note;
    });
    addRow("diffuse", {}, [&] {
        return makeGroup(tr("Diffuse"), [&] {
            addColorRow(tableRow<&P::baseColor>());
            addSlider(tableRow<&P::aoOpacity>());
            addSlider(tableRow<&P::aoPower>());
            addSubtitle(tr("Shadow"));
            addColorRow(tableRow<&P::shadowColor>());
            addSlider(tableRow<&P::shadowOpacity>());
            addSlider(tableRow<&P::shadowPower>());
            addSubtitle(tr("Curvature"));
            addColorRow(tableRow<&P::curvatureColor>());
            addSlider(tableRow<&P::curvatureOpacity>());
        });
    });
    addRow("baseLight", {}, [&] {
        return makeGroup(tr("Base Light"), [&] {
            addLightRig(tableRow<&P::baseLightColor>(), tableRow<&P::baseLightElevation>(),
                        tableRow<&P::baseLightAzimuth>(), tableRow<&P::baseLightExponent>(),
                        tableRow<&P::baseLightCount>(), tableRow<&P::baseLightOpacity>());
        });
    });
    addRow("secondaryLight", params.useSecondaryLight ? "rig" : "", [&] {
        return makeGroup(tr("Secondary Light"), [&] {
            addCheck(tableRow<&P::useSecondaryLight>());
            if (params.useSecondaryLight)
                addLightRig(tableRow<&P::secLightColor>(), tableRow<&P::secLightElevation>(),
                            tableRow<&P::secLightAzimuth>(), tableRow<&P::secLightExponent>(),
                            tableRow<&P::secLightCount>(), tableRow<&P::secLightOpacity>());
        });
    });
    addRow("gradient", params.useGradient ? "gradient" : "", [&] {
        return makeGroup(tr("Gradient"), [&] {
            addCheck(tableRow<&P::useGradient>());
            if (params.useGradient) {
                addCheck(tableRow<&P::invertGradient>());
                addColorRow(tableRow<&P::gradientDarkColor>());
                addSlider(tableRow<&P::darkGradientPower>());
                addColorRow(tableRow<&P::gradientLightColor>());
                addSlider(tableRow<&P::lightGradientPower>());
            }
        });
    });
    addRow("postProcess", {}, [&] {
        return makeGroup(tr("Post Process"), [&] {
            addSlider(tableRow<&P::contrast>());
            addSlider(tableRow<&P::brightness>());
            addSlider(tableRow<&P::saturation>());
        });
    });
    keepPageRows(page, wanted, builders, layer);
}

void FillLayerEditor::pushPreLit(const PreLitDiffuseParams& before, const PreLitDiffuseParams& after, const Row& r)
{
    Project* p = project();
    const auto table = kParamTable<P>;
    const int index = int(&r - table.data());
    p->undoStack.push(std::make_unique<EditLayerPreLitCommand>(
        p, context.commandView(), setIndex, layerId, before, after,
        fieldMergeKey(MergeRecord::PreLit, {setIndex, layerId}, index), "Edit Pre-lit Diffuse"));
}

void FillLayerEditor::editPreLit(const Row& r, double value)
{
    const Layer* layer = targetLayer();
    if (!layer || !layer->prelit || !gateOpen())
        return;
    const P before = *layer->prelit;
    P after = before;
    // Clamped to the row's range; whole numbers (the light counts) round, so 3.6 lights are 4.
    setParamValue(r, after, value);
    if (after == before)
        return;
    pushPreLit(before, after, r);
}

void FillLayerEditor::togglePreLit(const Row& r, bool on)
{
    const Layer* layer = targetLayer();
    if (layer && layer->prelit && gateOpen()) {
        const P before = *layer->prelit;
        P after = before;
        setParamValue(r, after, on ? 1.0 : 0.0);
        if (!(after == before)) {
            pushPreLit(before, after, r);
            closeMergeWindow();
        }
    }
    // Shows or hides the controls that depend on the flag, and the model's state when nothing was
    // pushed.
    rebuild();
}

void FillLayerEditor::pickPreLitColor(const Row& r)
{
    const Layer* layer = targetLayer();
    if (!layer || !layer->prelit)
        return;
    const std::array<float, 3>* stored = colorOf(r, *layer->prelit);
    if (!stored)
        return;
    const QColor initial = swatchColor((*stored)[0], (*stored)[1], (*stored)[2]);
    const Project* p = project();
    const int pickedSet = setIndex;
    const std::uint32_t pickedLayer = layerId;
    const QColor chosen = colorDialog ? colorDialog(initial, this, tr("Color")) : QColor();
    if (!chosen.isValid())
        return;
    // The dialog's event loop may have replaced the project, retargeted the page or removed the layer.
    if (project() != p || setIndex != pickedSet || layerId != pickedLayer)
        return;
    layer = targetLayer();
    if (!layer || !layer->prelit || !gateOpen())
        return;
    const P before = *layer->prelit;
    P after = before;
    const auto* member = std::get_if<std::array<float, 3> P::*>(&r.member);
    after.**member = {float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF())};
    pushPreLit(before, after, r);
    closeMergeWindow();
    rebuild();
    emit layerVisualChanged();
}

} // namespace tsln

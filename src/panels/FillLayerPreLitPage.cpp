// The pre-lit diffuse page of the fill layer editor: tints, two light rigs, the gradient and the
// post-process grading of a pre-lit diffuse fill layer, in groups that fold away. Rows, labels and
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
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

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

void FillLayerEditor::buildPreLitPage(QVBoxLayout* page, const Layer& layer)
{
    const P& params = *layer.prelit;

    page->addWidget(makeSectionTitle(tr("Pre-lit Diffuse")));
    auto* note =
        new QLabel(tr("Shaded base color generated from the baked maps (AO, World-Space Normal, Curvature, Position)."),
                   this);
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("noteLabel"));
    page->addWidget(note);

    QVBoxLayout* section = page;
    const auto addGroup = [&](const QString& groupTitle) {
        auto* header = new QToolButton(this);
        header->setCheckable(true);
        header->setChecked(true);
        header->setCursor(Qt::PointingHandCursor);
        header->setToolButtonStyle(Qt::ToolButtonTextOnly);
        header->setText(groupText(true, groupTitle));
        header->setObjectName(QStringLiteral("preLitGroup"));
        auto* content = new QWidget(this);
        section = new QVBoxLayout(content);
        section->setContentsMargins(8, 0, 0, 4);
        section->setSpacing(6);
        connect(header, &QToolButton::toggled, content, [header, content, groupTitle](bool open) {
            content->setVisible(open);
            header->setText(groupText(open, groupTitle));
        });
        page->addWidget(header);
        page->addWidget(content);
    };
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
        section->addWidget(makePickSwatch(colour ? QColor(swatchHex((*colour)[0], (*colour)[1], (*colour)[2])) : QColor(),
                                          [this, &r] { pickPreLitColor(r); }));
    };
    const auto addSlider = [&](const Row& r) {
        addLabel(paramLabel(r.label));
        // Values from files may be out of range or not a number: the slider shows them clamped.
        ParamSlider* slider = makeParamSlider(r.range, paramValue(r, params));
        connect(slider, &ParamSlider::valueChanged, this, [this, &r](double v) { editPreLit(r, v); });
        connect(slider, &ParamSlider::editingFinished, this, &FillLayerEditor::closeMergeWindow);
        watchDrag(slider);
        section->addWidget(slider);
    };
    const auto addCheck = [&](const Row& r) {
        auto* box = new QCheckBox(paramLabel(r.label));
        box->setChecked(paramValue(r, params) >= 0.5);
        connect(box, &QCheckBox::toggled, this, [this, &r](bool on) { togglePreLit(r, on); });
        section->addWidget(box);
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

    addGroup(tr("Diffuse"));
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

    addGroup(tr("Base Light"));
    addLightRig(tableRow<&P::baseLightColor>(), tableRow<&P::baseLightElevation>(), tableRow<&P::baseLightAzimuth>(),
                tableRow<&P::baseLightExponent>(), tableRow<&P::baseLightCount>(), tableRow<&P::baseLightOpacity>());

    addGroup(tr("Secondary Light"));
    addCheck(tableRow<&P::useSecondaryLight>());
    if (params.useSecondaryLight) {
        addLightRig(tableRow<&P::secLightColor>(), tableRow<&P::secLightElevation>(), tableRow<&P::secLightAzimuth>(),
                    tableRow<&P::secLightExponent>(), tableRow<&P::secLightCount>(), tableRow<&P::secLightOpacity>());
    }

    addGroup(tr("Gradient"));
    addCheck(tableRow<&P::useGradient>());
    if (params.useGradient) {
        addCheck(tableRow<&P::invertGradient>());
        addColorRow(tableRow<&P::gradientDarkColor>());
        addSlider(tableRow<&P::darkGradientPower>());
        addColorRow(tableRow<&P::gradientLightColor>());
        addSlider(tableRow<&P::lightGradientPower>());
    }

    addGroup(tr("Post Process"));
    addSlider(tableRow<&P::contrast>());
    addSlider(tableRow<&P::brightness>());
    addSlider(tableRow<&P::saturation>());

    page->addStretch(1);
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

#include "panels/BrushSettingsWidget.h"

#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/ParamSlider.h"
#include "render/StrokeRecording.h"
#include "session/ViewControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tsln {

namespace {

// Lighter than the #6a6a6a of the first design, which does not read on the panel's background.

// The values shown without a project.
const Brush& defaultBrush()
{
    static const Brush brush;
    return brush;
}

QWidget* makeBrushRow(const QString& label, QWidget* control)
{
    return makeLabelledRow(label, control, 80);
}

bool setHasChannel(const TextureSet* set, ChannelKind kind)
{
    return set && std::any_of(set->channels.begin(), set->channels.end(),
                              [kind](const Channel& c) { return c.kind == kind; });
}

} // namespace

BrushSettingsWidget::BrushSettingsWidget(PanelContext& context_, QWidget* parent) : QWidget(parent), context(&context_)
{
    setObjectName(QStringLiteral("panelBg"));
    rebuild();
}

void BrushSettingsWidget::setProject(Project* project_)
{
    project = project_;
    ++projectGeneration;
    rebuild();
}

void BrushSettingsWidget::setPaintingMask(bool paintingMask)
{
    if (paintingMask == paintingMaskFlag)
        return;
    paintingMaskFlag = paintingMask;
    rebuild();
}

QByteArray BrushSettingsWidget::rowsShape() const
{
    const bool live = project != nullptr;
    const TextureSet* set = live ? project->activeTextureSet() : nullptr;
    QByteArray shape;
    shape += live ? 'p' : '-';
    shape += paintingMaskFlag ? 'm' : '-';
    shape += live && stampKindForTip(project->brush.stampRef) != 0 ? 'r' : '-';
    if (set) {
        for (const Channel& channel : set->channels)
            shape += QByteArray::number(int(channel.kind)) + ':' + QByteArray::fromStdString(channel.name) + '\0';
    }
    return shape;
}

void BrushSettingsWidget::rebuild()
{
    const bool live = project != nullptr;
    const Brush& shown = live ? project->brush : defaultBrush();
    // The same rows: every control shows the brush again in place.
    if (layout() && rowsShape() == builtShape) {
        for (const auto& follower : followers)
            follower(shown);
        return;
    }
    clearRebuiltContent(this);
    baseColorSwatch = nullptr;
    emissiveSwatch = nullptr;
    followers.clear();
    builtShape = rowsShape();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    const TextureSet* set = live ? project->activeTextureSet() : nullptr;
    // Sets a control from the brush without an edit, at every rebuild that keeps the rows.
    const auto follow = [this](auto* control, auto show) {
        followers.push_back([control, show](const Brush& brush) {
            const bool blocked = control->blockSignals(true);
            show(*control, brush);
            control->blockSignals(blocked);
        });
    };

    // A slider row over a field of the brush's table; connected only with a project.
    const auto sliderRow = [&](const ParamField<Brush>& field, const QString& suffix, bool repaint) {
        ParamSlider* slider = makeParamSlider(field.range, paramValue(field, shown));
        slider->setSuffix(suffix);
        column->addWidget(makeBrushRow(paramLabel(field.label), slider));
        follow(slider, [&field](ParamSlider& s, const Brush& brush) { s.setValue(paramValue(field, brush)); });
        if (live) {
            connect(slider, &ParamSlider::valueChanged, this, [this, &field, repaint](double v) {
                if (!project || !admitEdit())
                    return;
                setParamValue(field, project->brush, v);
                if (repaint)
                    repaintView();
            });
        }
        return slider;
    };
    // A combo box over a whole-number field: shows the stored value clamped to its items and
    // writes only when the user picks one.
    const auto comboRow = [&](const ParamField<Brush>& field, std::initializer_list<const char*> items) {
        auto* combo = new QComboBox;
        for (const char* item : items)
            combo->addItem(tr(item));
        combo->setCurrentIndex(std::clamp(int(paramValue(field, shown)), 0, combo->count() - 1));
        column->addWidget(makeBrushRow(paramLabel(field.label), combo));
        follow(combo, [&field](QComboBox& c, const Brush& brush) {
            c.setCurrentIndex(std::clamp(int(paramValue(field, brush)), 0, c.count() - 1));
        });
        connect(combo, &QComboBox::activated, this, [this, &field](int index) {
            if (project && admitEdit())
                setParamValue(field, project->brush, index);
        });
    };

    column->addWidget(makeSectionTitle(tr("Paint Brush")));
    sliderRow(tableRow<&Brush::sizePixels>(), QStringLiteral(" px"), false);
    for (const ParamField<Brush>* field : {&tableRow<&Brush::hardness>(), &tableRow<&Brush::opacity>(),
                                           &tableRow<&Brush::flow>(), &tableRow<&Brush::spacing>()})
        sliderRow(*field, QString(), false);

    if (live) {
        const bool rotatable = stampKindForTip(shown.stampRef) != 0;
        if (rotatable) {
            // The dial and the slider show the same angle; each follows the other without writing.
            const ParamField<Brush>& rotation = tableRow<&Brush::rotation>();
            auto* pair = new QWidget;
            auto* pairLayout = new QHBoxLayout(pair);
            pairLayout->setContentsMargins(0, 0, 0, 0);
            pairLayout->setSpacing(8);
            auto* dial = new AngleDial(pair);
            dial->setAngle(shown.rotation);
            ParamSlider* slider = makeParamSlider(rotation.range, paramValue(rotation, shown), pair);
            slider->setSuffix(QStringLiteral("°"));
            pairLayout->addWidget(dial, 0);
            pairLayout->addWidget(slider, 1);
            follow(dial, [](AngleDial& d, const Brush& brush) { d.setAngle(brush.rotation); });
            follow(slider, [&rotation](ParamSlider& s, const Brush& brush) { s.setValue(paramValue(rotation, brush)); });
            column->addWidget(makeBrushRow(paramLabel(rotation.label), pair));
            connect(dial, &AngleDial::valueChanged, this, [this, slider, &rotation](float deg) {
                if (!project || !admitEdit())
                    return;
                setParamValue(rotation, project->brush, deg);
                const bool blocked = slider->blockSignals(true);
                slider->setValue(deg);
                slider->blockSignals(blocked);
            });
            connect(slider, &ParamSlider::valueChanged, this, [this, dial, &rotation](double v) {
                if (!project || !admitEdit())
                    return;
                setParamValue(rotation, project->brush, v);
                const bool blocked = dial->blockSignals(true);
                dial->setAngle(float(v));
                dial->blockSignals(blocked);
            });
        }

        column->addSpacing(6);
        column->addWidget(makeSectionTitle(tr("Scatter")));
        sliderRow(tableRow<&Brush::sizeScatter>(), QString(), false);
        sliderRow(tableRow<&Brush::flowScatter>(), QString(), false);
        if (rotatable)
            sliderRow(tableRow<&Brush::rotationScatter>(), QStringLiteral("°"), false);
        sliderRow(tableRow<&Brush::scatter>(), QString(), false);
        comboRow(tableRow<&Brush::scatterAxis>(), {"Both axes", "X only", "Y only"});
        comboRow(tableRow<&Brush::scatterDistribution>(), {"Uniform", "Gaussian"});

        if (!paintingMaskFlag) {
            column->addSpacing(6);
            column->addWidget(makeSectionTitle(tr("Channels Affected")));
            auto* grid = new QWidget;
            auto* gridLayout = new QGridLayout(grid);
            gridLayout->setContentsMargins(0, 0, 0, 0);
            gridLayout->setSpacing(4);
            if (set) {
                for (std::size_t i = 0; i < set->channels.size(); ++i) {
                    const Channel& channel = set->channels[i];
                    auto* box = new QCheckBox(QString::fromStdString(channel.name), grid);
                    box->setChecked(shown.channelMask.count(channel.kind) > 0);
                    const ChannelKind kind = channel.kind;
                    follow(box, [kind](QCheckBox& b, const Brush& brush) { b.setChecked(brush.channelMask.count(kind) > 0); });
                    connect(box, &QCheckBox::toggled, this, [this, kind](bool on) {
                        if (!project || !admitEdit())
                            return;
                        if (on)
                            project->brush.channelMask.insert(kind);
                        else
                            project->brush.channelMask.erase(kind);
                    });
                    gridLayout->addWidget(box, int(i / 2), int(i % 2));
                }
            }
            column->addWidget(grid);
        }
    }

    column->addSpacing(6);
    if (paintingMaskFlag) {
        column->addWidget(makeSectionTitle(tr("Mask Value")));
        sliderRow(tableRow<&Brush::maskValue>(), QString(), true);
        auto* hint = new QLabel(tr("1 = reveal · 0 = hide · X to swap"));
        hint->setObjectName(QStringLiteral("brushNote"));
        column->addWidget(hint);
    } else {
        column->addWidget(makeSectionTitle(tr("Material")));
        const auto swatchRow = [&](const ParamField<Brush>& field, std::array<float, 4> Brush::* member,
                                   const QColor& colour, void (BrushSettingsWidget::*open)()) {
            ClickableSwatch* swatch = makePickSwatch(colour, [this, open] { (this->*open)(); }, 0);
            // Without a project the base colour shows a fixed sample; the rows keep that shape.
            if (live) {
                follow(swatch, [member](ClickableSwatch& s, const Brush& brush) {
                    const std::array<float, 4>& rgba = brush.*member;
                    s.setColor(QColor(swatchHex(rgba[0], rgba[1], rgba[2])));
                });
            }
            column->addWidget(makeBrushRow(paramLabel(field.label), swatch));
            return swatch;
        };
        baseColorSwatch = swatchRow(tableRow<&Brush::color>(), &Brush::color,
                                    live ? QColor(swatchHex(shown.color[0], shown.color[1], shown.color[2])) : QColor(0xb8, 0x5e, 0x3a),
                                    &BrushSettingsWidget::openColorPicker);
        sliderRow(tableRow<&Brush::roughness>(), QString(), true);
        sliderRow(tableRow<&Brush::metallic>(), QString(), true);
        if (setHasChannel(set, ChannelKind::Emissive))
            emissiveSwatch = swatchRow(tableRow<&Brush::emissive>(), &Brush::emissive, QColor(swatchHex(shown.emissive[0], shown.emissive[1], shown.emissive[2])),
                                       &BrushSettingsWidget::openEmissivePicker);
        if (setHasChannel(set, ChannelKind::AmbientOcclusion))
            sliderRow(tableRow<&Brush::aoValue>(), QString(), true);
        if (setHasChannel(set, ChannelKind::Opacity))
            sliderRow(tableRow<&Brush::opacityValue>(), QString(), true);
        if (setHasChannel(set, ChannelKind::Height)) {
            // Stored 0..1 with 0.5 neutral, shown -1..1 with 0 neutral.
            const ParamField<Brush>& height = tableRow<&Brush::heightValue>();
            ParamSlider* slider = makeParamSlider({-1.0, 1.0, 0.01}, 2.0 * shown.heightValue - 1.0);
            column->addWidget(makeBrushRow(paramLabel(height.label), slider));
            follow(slider, [](ParamSlider& s, const Brush& brush) { s.setValue(2.0 * brush.heightValue - 1.0); });
            connect(slider, &ParamSlider::valueChanged, this, [this, &height](double v) {
                if (!project || !admitEdit())
                    return;
                setParamValue(height, project->brush, (v + 1.0) / 2.0);
                repaintView();
            });
        }
    }

    column->addSpacing(6);
    column->addWidget(makeSectionTitle(tr("Alpha")));
    auto* alpha = new QWidget;
    auto* alphaLayout = new QGridLayout(alpha);
    alphaLayout->setContentsMargins(0, 0, 0, 0);
    auto* preview = new QFrame(alpha);
    preview->setFixedSize(38, 38);
    preview->setObjectName(QStringLiteral("alphaPreview"));
    alphaLayout->addWidget(preview, 0, 0);
    auto* pick = new QLabel(tr("Pick from Shelf → Alphas"), alpha);
    pick->setObjectName(QStringLiteral("brushNote"));
    alphaLayout->addWidget(pick, 0, 1);
    alphaLayout->setColumnStretch(1, 1);
    column->addWidget(alpha);
    column->addStretch();
    // The rows show at once, not from the event loop: long work that follows the refresh (an undo's
    // replay) would otherwise find the page empty.
    for (int i = 0; i < column->count(); ++i) {
        if (QWidget* row = column->itemAt(i)->widget())
            showAddedRow(*row);
    }
    shareLabelColumn(this);
}

void BrushSettingsWidget::openColorPicker()
{
    pickInto(&Brush::color, baseColorSwatch, tr("Base Color"));
}

void BrushSettingsWidget::openEmissivePicker()
{
    pickInto(&Brush::emissive, emissiveSwatch, tr("Emissive Color"));
}

void BrushSettingsWidget::pickInto(std::array<float, 4> Brush::* field, const QPointer<ClickableSwatch>& swatch,
                                   const QString& title)
{
    if (!project)
        return;
    const Project* openedFor = project;
    const std::uint64_t generation = projectGeneration;
    const std::array<float, 4>& stored = project->brush.*field;
    const QColor chosen = pickColor(swatchColor(stored[0], stored[1], stored[2]), this, title);
    if (!chosen.isValid())
        return;
    // The dialog's loop may have replaced the project or rebuilt the rows.
    if (!project || project != openedFor || projectGeneration != generation || !admitEdit())
        return;
    project->brush.*field = {float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF()), 1.0f};
    if (swatch)
        swatch->setColor(QColor(chosen.name(QColor::HexRgb)));
    repaintView();
}

bool BrushSettingsWidget::admitEdit()
{
    if (!context || context->admitEdit())
        return true;
    // Refused: the control that asked shows the stored value again (the rows stay the same ones).
    rebuild();
    return false;
}

void BrushSettingsWidget::repaintView()
{
    if (ViewControls* view = context ? context->view() : nullptr)
        view->scheduleRepaint();
}

} // namespace tsln

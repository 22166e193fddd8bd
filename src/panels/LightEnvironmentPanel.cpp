/*
 * Shows a project's lighting as a column of controls and writes changes straight back into it.
 * rebuild makes the rows from the stored values, and setProject and the reset button run it again,
 * because the controls do not watch the record. Handlers share one pattern: ask admitEdit, then
 * store and emit lightingChanged, or leave the record as it was. Light directions are stored as
 * vectors but edited as two angles, and the two free functions convert between these forms.
 * Colours take a longer path, through a dialog during which the project or the rows may change, so
 * they are addressed by slot and not by reference.
 */
#include "panels/LightEnvironmentPanel.h"

#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tsln {

namespace {

// Degrees in one radian: multiplying turns radians into degrees, dividing goes the other way.
constexpr double kDegrees = 180.0 / std::numbers::pi;

QWidget* makeLightRow(const QString& label, QWidget* control)
{
    return makeLabelledRow(label, control, 72);
}

void styleSwatch(QPushButton* swatch, const std::array<float, 3>& rgb)
{
    swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #2a2a2a; border-radius: 3px;")
                              .arg(swatchHex(rgb[0], rgb[1], rgb[2])));
}

// The colour a slot names in `lighting`.
std::array<float, 3>& colorOf(LightingConfig& lighting, LightEnvironmentPanel::ColorSlot slot)
{
    using S = LightEnvironmentPanel::ColorSlot;
    // The three lights are indexed by their distance from KeyLight, so RimLight gives 2 - 0 = 2.
    // This holds only while the light slots stay adjacent in the enum and in the order of the
    // lights array. Background leaves the switch and takes the final return, so there is a
    // reference to return for any value.
    switch (slot) {
    case S::KeyLight:
    case S::FillLight:
    case S::RimLight:
        return lighting.lights[std::size_t(slot) - std::size_t(S::KeyLight)].color;
    case S::AmbientTop:
        return lighting.ambientTop;
    case S::AmbientBottom:
        return lighting.ambientBottom;
    case S::Background:
        break;
    }
    return lighting.backgroundColor;
}

} // namespace

LightAngles lightAnglesFromDirection(const std::array<float, 3>& direction)
{
    double x = direction[0], y = direction[1], z = direction[2];
    // Squares of float components cannot overflow or lose a length of 1e-4 in double.
    const double squared = x * x + y * y + z * z;
    // The limit is the square of the length 1e-4. Written as a negated comparison, the test also
    // catches not-a-number, which fails every ordinary comparison.
    if (!(squared >= 1e-8) || !std::isfinite(squared))
        return {};
    const double length = std::sqrt(squared);
    // A direction already within 1e-5 of unit length is used as it is, without a division that
    // would only add rounding.
    if (std::abs(length - 1.0) > 1e-5) {
        x /= length;
        y /= length;
        z /= length;
    }
    LightAngles angles;
    // The length may still be slightly over 1 here, and asin of such a y would not be a number,
    // hence the clamp.
    angles.elevation = float(std::asin(std::clamp(y, -1.0, 1.0)) * kDegrees);
    // With x first, the angle is measured from +z towards +x. The direction (-1, 0, 0) gives -90,
    // which becomes 270 below. Straight up, (0, 1, 0), gives azimuth 0 and elevation 90.
    double azimuth = std::atan2(x, z) * kDegrees;
    if (azimuth < 0.0)
        azimuth += 360.0;
    angles.azimuth = float(azimuth);
    return angles;
}

// The inverse of lightAnglesFromDirection. Azimuth 90 with elevation 30 gives about (0.87, 0.5,
// 0).
std::array<float, 3> lightDirectionFromAngles(float azimuthDegrees, float elevationDegrees)
{
    const double a = azimuthDegrees / kDegrees;
    const double e = elevationDegrees / kDegrees;
    return {float(std::sin(a) * std::cos(e)), float(std::sin(e)), float(std::cos(a) * std::cos(e))};
}

LightEnvironmentPanel::LightEnvironmentPanel(PanelContext& context_, QWidget* parent)
    : QWidget(parent), context(&context_), project(context_.project())
{
    rebuild();
    context_.addObserver(this);
}

// Once the context is gone there is no gate left to ask, and edits are let through.
bool LightEnvironmentPanel::admitEdit() const
{
    return !context || context->admitEdit();
}

void LightEnvironmentPanel::setProject(Project* project_)
{
    project = project_;
    // Bumped even when the same project is set again, so a colour dialog open across any call of
    // setProject has its pick dropped.
    ++projectGeneration;
    rebuild();
}

void LightEnvironmentPanel::rebuild()
{
    // "Reset to Defaults" rebuilds from its own handler: the old rows go later.
    QVBoxLayout* column = rebuildPanelContent(this);
    // Cleared before the project check, so that without a project the accessors return null and
    // not controls of the previous build.
    dials = {};
    elevations = {};
    swatches = {};

    if (!project) {
        column->addWidget(new QLabel(tr("No project loaded.")));
        column->addStretch();
        return;
    }
    // The handlers write into the lighting of this build's project; setProject rebuilds before the
    // project goes.
    LightingConfig* lighting = &project->lighting;

    // A slider over a number of a lighting record, storing each change.
    const auto numberSlider = [this](const auto& field, auto& record, const QString& format, const QString& suffix) {
        ParamSlider* slider = makeParamSlider(field.range, paramValue(field, record));
        if (!format.isEmpty())
            slider->setFormat(format);
        slider->setSuffix(suffix);
        // The handler keeps references to the field and the record, not copies, so both must
        // outlive the slider.
        connect(slider, &ParamSlider::valueChanged, this, [this, slider, &field, &record](double v) {
            if (!admitEdit()) {
                // Without the blocker, putting the stored value back would call this handler again
                // as if the user had edited.
                const QSignalBlocker quiet(slider);
                slider->setValue(paramValue(field, record));
                return;
            }
            setParamValue(field, record, float(v));
            emit lightingChanged();
        });
        return slider;
    };

    column->addWidget(makeSectionTitle(tr("Exposure")));
    const auto& exposure = tableRow<&LightingConfig::exposureEV>();
    column->addWidget(makeLightRow(paramLabel(exposure.label),
                              numberSlider(exposure, *lighting, QStringLiteral("%+.2f"), QStringLiteral(" EV"))));

    for (int k = 0; k < 3; ++k) {
        LightingConfig::Light& light = lighting->lights[k];
        column->addSpacing(6);
        auto* enabled = new QCheckBox(tr(LightingConfig::kLightNames[k]));
        enabled->setStyleSheet(QStringLiteral("font-weight: bold;"));
        enabled->setChecked(light.enabled);
        column->addWidget(enabled);
        connect(enabled, &QCheckBox::toggled, this, [this, enabled, &light](bool on) {
            if (!admitEdit()) {
                const QSignalBlocker quiet(enabled);
                enabled->setChecked(light.enabled);
                return;
            }
            light.enabled = on;
            emit lightingChanged();
        });

        const LightAngles angles = lightAnglesFromDirection(light.direction);
        auto* direction = new QWidget;
        auto* grid = new QGridLayout(direction);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(8);
        auto* dial = new AngleDial(direction);
        dial->setAngle(angles.azimuth);
        ParamSlider* elevation = makeParamSlider({-90.0, 90.0, 1.0}, angles.elevation, direction);
        elevation->setFormat(QStringLiteral("%+.0f"));
        elevation->setSuffix(QStringLiteral("°"));
        grid->addWidget(new QLabel(tr("Azimuth"), direction), 0, 0);
        grid->addWidget(dial, 0, 1);
        grid->addWidget(new QLabel(tr("Elevation"), direction), 0, 2);
        grid->addWidget(elevation, 0, 3);
        grid->setColumnStretch(3, 1);
        column->addWidget(direction);
        dials[k] = dial;
        elevations[k] = elevation;
        // A refused turn shows the stored direction again.
        const auto showStored = [&light, dial, elevation] {
            const LightAngles stored = lightAnglesFromDirection(light.direction);
            // Both controls are silenced, since either one's valueChanged would otherwise come
            // back as a new edit of the direction.
            const QSignalBlocker quietDial(dial);
            const QSignalBlocker quietElevation(elevation);
            dial->setAngle(stored.azimuth);
            elevation->setValue(stored.elevation);
        };
        // Each control reads the other's current value; neither moves the other.
        connect(dial, &AngleDial::valueChanged, this, [this, &light, elevation, showStored](float a) {
            if (!admitEdit())
                return showStored();
            // The whole vector is computed anew from both angles, so a stored direction of another
            // length becomes a unit one at the first turn.
            light.direction = lightDirectionFromAngles(a, float(elevation->value()));
            emit lightingChanged();
        });
        connect(elevation, &ParamSlider::valueChanged, this, [this, &light, dial, showStored](double e) {
            if (!admitEdit())
                return showStored();
            light.direction = lightDirectionFromAngles(dial->value(), float(e));
            emit lightingChanged();
        });

        const auto& intensity = tableRow<&LightingConfig::Light::intensity>();
        column->addWidget(makeLightRow(paramLabel(intensity.label), numberSlider(intensity, light, QString(), QString())));
        // Relies on the slots of the key, fill and rim lights following one another as the loop
        // index does.
        column->addWidget(makeLightRow(paramLabel(tableRow<&LightingConfig::Light::color>().label),
                                  makeSwatch(ColorSlot(int(ColorSlot::KeyLight) + k))));
    }

    column->addSpacing(8);
    column->addWidget(makeSectionTitle(tr("Ambient")));
    column->addWidget(
        makeLightRow(paramLabel(tableRow<&LightingConfig::ambientTop>().label), makeSwatch(ColorSlot::AmbientTop)));
    column->addWidget(makeLightRow(paramLabel(tableRow<&LightingConfig::ambientBottom>().label),
                              makeSwatch(ColorSlot::AmbientBottom)));
    const auto& strength = tableRow<&LightingConfig::ambientStrength>();
    column->addWidget(makeLightRow(paramLabel(strength.label), numberSlider(strength, *lighting, QString(), QString())));

    column->addSpacing(8);
    column->addWidget(makeSectionTitle(tr("Background")));
    column->addWidget(makeLightRow(paramLabel(tableRow<&LightingConfig::backgroundColor>().label),
                              makeSwatch(ColorSlot::Background)));

    column->addSpacing(12);
    auto* reset = new QPushButton(tr("Reset to Defaults"));
    column->addWidget(reset);
    connect(reset, &QPushButton::clicked, this, [this] {
        if (!project || !admitEdit())
            return;
        // The record is replaced first so that rebuild reads the defaults, and the signal comes
        // last so that its receivers find the new controls.
        project->lighting = LightingConfig{};
        rebuild();
        emit lightingChanged();
    });
    column->addStretch();
}

// Needs a project, as it reads the slot's colour at once; rebuild calls it only after its own null
// check.
QPushButton* LightEnvironmentPanel::makeSwatch(ColorSlot slot)
{
    auto* swatch = new QPushButton;
    swatch->setFixedSize(40, 20);
    swatch->setCursor(Qt::PointingHandCursor);
    styleSwatch(swatch, colorOf(project->lighting, slot));
    swatches[std::size_t(slot)] = swatch;
    // From the event loop, once the click is over: the dialog's own loop may rebuild the panel and
    // delete this button.
    connect(swatch, &QPushButton::clicked, this, [this, slot] { pickSwatchColor(slot); }, Qt::QueuedConnection);
    return swatch;
}

void LightEnvironmentPanel::pickSwatchColor(ColorSlot slot)
{
    if (!project || !admitEdit())
        return;
    const std::uint64_t generation = projectGeneration;
    // This reference points into the project open now and must not be used after pickColor
    // returns, as that project may be gone by then.
    const std::array<float, 3>& shown = colorOf(project->lighting, slot);
    const QColor chosen = pickColor(swatchColor(shown[0], shown[1], shown[2]), this, tr("Pick color"));
    // An invalid colour means that nothing was picked, and the stored one stays.
    if (!chosen.isValid())
        return;
    // The dialog's loop may have replaced the project (a mesh over the live link) or rebuilt the
    // rows: the pick belongs to the project it was opened for, and is found again by its slot.
    if (!project || projectGeneration != generation || !admitEdit())
        return;
    std::array<float, 3>& stored = colorOf(project->lighting, slot);
    // The components come as fractions in 0..1, and the alpha of the pick is not kept.
    stored = {float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF())};
    // No rebuild follows a pick, so the button is restyled here. The guarded pointer is null if
    // the button has been deleted meanwhile.
    if (QPushButton* shown = swatches[std::size_t(slot)])
        styleSwatch(shown, stored);
    emit lightingChanged();
}

} // namespace tsln

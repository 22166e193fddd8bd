#pragma once

#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ProjectObserver.h"

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>


namespace tsln {

class AngleDial;
class PanelContext;
class ParamSlider;
class Project;

// A light's direction as the panel shows it, in degrees: the azimuth 0..360 about the up axis
// (0 towards +z, 90 towards +x) and the elevation -90..90 above the horizon.
struct LightAngles
{
    float azimuth = 0.0f;
    float elevation = 0.0f;
};

// The angles of a direction of any length; a direction shorter than 1e-4 (or not finite) reads
// as 0 and 0.
LightAngles lightAnglesFromDirection(const std::array<float, 3>& direction);
// The unit direction of an azimuth and an elevation: (sin a cos e, sin e, cos a cos e).
std::array<float, 3> lightDirectionFromAngles(float azimuthDegrees, float elevationDegrees);

// The lighting the 3D viewport shades with: exposure, the key, fill and rim lights (on or off, a
// direction as an azimuth dial and an elevation slider, intensity, colour), the two ambient colours
// and their strength, the background, and a reset. Writes straight into the project and emits
// lightingChanged after every edit; the window repaints and marks the project unsaved. No undo step;
// but, like every edit, made only while the context's gate is open (a refused edit puts its
// control back).
class LightEnvironmentPanel : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    // A colour the panel edits, named by what it is, so that a pick finds it again in whatever
    // project is open when the colour dialog returns.
    enum class ColorSlot { KeyLight, FillLight, RimLight, AmbientTop, AmbientBottom, Background };

    // Shows the context's project and registers with it as an observer.
    explicit LightEnvironmentPanel(PanelContext& context, QWidget* parent = nullptr);

    void setProject(Project* project) override;
    // Replaces the content with rows built from the project's lighting.
    void rebuild();

    // The colour dialog; tests answer it without a modal loop.
    ColorPicker pickColor = pickColorWithDialog;

    // The controls of light `light` (0 key, 1 fill, 2 rim) and the swatch of a colour; null without a
    // project.
    AngleDial* azimuthDial(int light) const { return dials.at(light); }
    ParamSlider* elevationSlider(int light) const { return elevations.at(light); }
    QPushButton* swatch(ColorSlot slot) const { return swatches.at(std::size_t(slot)); }

signals:
    void lightingChanged();

private:
    QPushButton* makeSwatch(ColorSlot slot);
    void pickSwatchColor(ColorSlot slot);
    // Whether the gate lets an edit through now; says why not where the user looks.
    bool admitEdit() const;

    QPointer<PanelContext> context;
    Project* project = nullptr;
    // Bumped by every setProject: a pick made for an earlier project is dropped.
    std::uint64_t projectGeneration = 0;
    std::array<AngleDial*, 3> dials{};
    std::array<ParamSlider*, 3> elevations{};
    std::array<QPointer<QPushButton>, 6> swatches;
};

} // namespace tsln

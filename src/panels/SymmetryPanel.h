#pragma once

#include "panels/kit/ProjectObserver.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <array>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

namespace tsln {

class PanelContext;
class ParamSlider;
class Project;
struct Mesh;

// The half-range of the axis positions for a mesh: the largest half-size of its bounding box, 1.0
// when none is above 0 (an empty or flat-to-a-point mesh).
float symmetrySceneExtent(const Mesh& mesh);

// Where the radial diagram draws its dots: one at the top (-90°) for fewer than two copies, else
// copy i of n at (i / n) * span - 90° with the span clamped into 1..360, each at `radius` from
// `centre` (screen y grows downwards, so the copies follow clockwise).
std::vector<QPointF> radialDotCentres(int count, float spanDegrees, QPointF centre, double radius);

// The small diagram of where the radial copies fall: the first white, the others red.
class RadialPreview : public QWidget
{
    Q_OBJECT

public:
    explicit RadialPreview(QWidget* parent = nullptr);

    void setCopies(int count, float span);
    int count() const { return copies; }
    float span() const { return angleSpan; }
    // The dots of the current copies at this widget's size.
    std::vector<QPointF> dotCentres() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int copies = 6;
    float angleSpan = 360.0f;
};

// The "Symmetry" tool window: mirror or radial symmetry, the axis, the position of the mirror plane
// or rotation axis within the mesh's extent, the radial copies and their span, and the guides the
// viewport draws. Writes straight into the project's symmetry settings and emits settingsChanged
// after every user edit; the window repaints and marks the project unsaved. No undo step; but, like
// every edit, made only while the context's gate is open (a refused edit shows the settings
// again). The toolbar owns the on/off switch. Built once and reused for every project.
class SymmetryPanel : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    // Shows the context's project and registers with it as an observer.
    explicit SymmetryPanel(PanelContext& context, QWidget* parent = nullptr);

    void setProject(Project* project) override;
    // Copies the project's settings into the controls with their signals blocked; emits nothing.
    void refresh() override;
    // A replacement of the project begins: the window goes.
    void projectReplaced() override { hide(); }

    // Half the range of the axis-position sliders; at least 0.001.
    void setSceneExtent(float extent);
    float sceneExtent() const { return extent; }

    // The controls, for tests.
    QComboBox* typeBox() const { return typeCombo; }
    QRadioButton* axisButton(int axis) const { return axisButtons.at(axis); }
    ParamSlider* offsetSlider(int axis) const { return offsetSliders.at(axis); }
    QPushButton* resetOffsetButton() const { return resetButton; }
    QWidget* radialSettings() const { return radialBox; }
    ParamSlider* countControl() const { return countSlider; }
    ParamSlider* spanControl() const { return spanSlider; }
    RadialPreview* radialPreview() const { return preview; }
    QCheckBox* flipBox() const { return flipCheck; }
    // Show intersection, show plane, show cursor, hide while painting, show manipulator.
    QCheckBox* displayBox(int index) const { return displayChecks.at(index); }
    ParamSlider* manipulatorSizeControl() const { return manipulatorSizeSlider; }

signals:
    // A user edit reached the settings (or would have, without a project).
    void settingsChanged();

private:
    void buildUi();
    void updateRadialVisibility();
    void updateOffsetEnabled();
    void onAnyEdit();
    // Whether a user edit may reach the project now: the gate is asked (and says why not) only
    // with a project; a refused edit shows the settings again.
    bool admitEdit();

    QPointer<PanelContext> context;
    Project* project = nullptr;
    bool refreshing = false;
    float extent = 1.0f;
    QComboBox* typeCombo = nullptr;
    QButtonGroup* axisGroup = nullptr;
    std::array<QRadioButton*, 3> axisButtons{};
    std::array<ParamSlider*, 3> offsetSliders{};
    QPushButton* resetButton = nullptr;
    QWidget* radialBox = nullptr;
    ParamSlider* countSlider = nullptr;
    ParamSlider* spanSlider = nullptr;
    RadialPreview* preview = nullptr;
    QCheckBox* flipCheck = nullptr;
    std::array<QCheckBox*, 5> displayChecks{};
    ParamSlider* manipulatorSizeSlider = nullptr;
};

} // namespace tsln

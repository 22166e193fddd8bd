#pragma once

#include <QString>
#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;

namespace tsln {

struct CurveOption;
class EditGate;
class ParamSlider;

namespace ui {
class CubicCurveEditor;
}

// Edits one curve option of the brush dynamics in place: the combine mode, the strength, the
// minimum output, and per sensor (pressure, tilt, speed, distance, fade) whether it counts and its
// response curve. A setting, not a document edit: no undo step, no notice; made only while `gate`
// (when given) is open, else the controls show the option again.
class BrushDynamicsPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSensorRows = 5;

    explicit BrushDynamicsPanel(QString title, const EditGate* gate = nullptr, QWidget* parent = nullptr);

    // Null disables the panel; the combo box and the sliders keep what they showed.
    void setCurveOption(CurveOption* option);
    // Shows the option's values without writing anything back.
    void refreshFromOption();

    // The controls, for the stroke feel panel's tests and the window's.
    QComboBox* combineBox() const { return combo; }
    ParamSlider* strengthSlider() const { return strength; }
    ParamSlider* minimumSlider() const { return minimum; }
    QCheckBox* sensorBox(int row) const { return sensorBoxes.at(row); }
    ui::CubicCurveEditor* sensorEditor(int row) const { return sensorEditors.at(row); }

private:
    void buildLayout();
    // Whether an edit may be made now; a refused one shows the option again.
    bool admitEdit();

    QString title;
    const EditGate* gate = nullptr;
    CurveOption* option = nullptr;
    QComboBox* combo = nullptr;
    ParamSlider* strength = nullptr;
    ParamSlider* minimum = nullptr;
    std::array<QCheckBox*, kSensorRows> sensorBoxes{};
    std::array<ui::CubicCurveEditor*, kSensorRows> sensorEditors{};
};

} // namespace tsln

/*
 * Builds the controls for one CurveOption and keeps the two in step in both directions. A user's
 * change runs a handler from buildLayout, which needs an option and admitEdit's consent before it
 * writes straight into the option. The other way, setCurveOption and refused edits go through
 * refreshFromOption, which fills the controls with their signals blocked so that showing a value
 * never writes one. The panel doesn't own the option or the gate, so both must outlive their use
 * here.
 */
#include "panels/BrushDynamicsPanel.h"

#include "model/CurveOption.h"
#include "panels/ParamRows.h"
#include "panels/kit/EditGate.h"
#include "panels/kit/CubicCurveEditor.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <iterator>

namespace tsln {

namespace {

struct SensorRow
{
    // Source text marked for translation under the panel's own context, where tr() looks it up
    // when the row is built.
    const char* name;
    SensorKind kind; // the kind a default option holds at this row; row i edits sensor i
};

constexpr SensorRow kSensors[] = {
    {QT_TRANSLATE_NOOP("tsln::BrushDynamicsPanel", "Pressure"), SensorKind::Pressure},
    {QT_TRANSLATE_NOOP("tsln::BrushDynamicsPanel", "Tilt Elevation"), SensorKind::TiltElevation},
    {QT_TRANSLATE_NOOP("tsln::BrushDynamicsPanel", "Speed"), SensorKind::Speed},
    {QT_TRANSLATE_NOOP("tsln::BrushDynamicsPanel", "Distance"), SensorKind::Distance},
    {QT_TRANSLATE_NOOP("tsln::BrushDynamicsPanel", "Fade"), SensorKind::Fade},
};
// The loops below index this table and the header's control arrays with the same counter, so their
// lengths must agree.
static_assert(std::size(kSensors) == BrushDynamicsPanel::kSensorRows);

} // namespace

BrushDynamicsPanel::BrushDynamicsPanel(QString title_, const EditGate* gate_, QWidget* parent)
    : QWidget(parent), title(std::move(title_)), gate(gate_)
{
    // Comes after the initialisers because the layout reads the title and hands the gate to each
    // curve editor.
    buildLayout();
}

// Without a gate, edits are always admitted. On refusal the control already shows the new value,
// so the refresh puts the stored one back.
bool BrushDynamicsPanel::admitEdit()
{
    if (!gate || gate->admitEdit())
        return true;
    refreshFromOption();
    return false;
}

void BrushDynamicsPanel::buildLayout()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* heading = new QLabel(title, this);
    heading->setStyleSheet(QStringLiteral("color: #d8d8d8; font-weight: 600;"));
    column->addWidget(heading);

    auto* rows = new QWidget(this);
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);
    int row = 0;
    const auto addRow = [&](const char* label, QWidget* control) {
        auto* text = new QLabel(paramLabel(label), rows);
        text->setMinimumWidth(60);
        text->setStyleSheet(QStringLiteral("color: #b0b0b0; font-size: 11px;"));
        grid->addWidget(text, row, 0);
        grid->addWidget(control, row, 1);
        ++row;
    };

    const ParamField<CurveOption>& combineField = tableRow<&CurveOption::combine>();
    // The item's index is what gets stored, so the names must stand in the numeric order of the
    // combine modes.
    combo = new QComboBox(rows);
    for (const char* name : kCombineModeNames)
        combo->addItem(tr(name));
    addRow(combineField.label, combo);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, &combineField](int index) {
        // The order matters: admitEdit comes last, so the gate is asked only when there is
        // something to write. Index -1 means no item and is not stored.
        if (option && index >= 0 && admitEdit())
            setParamValue(combineField, *option, index);
    });

    const ParamField<CurveOption>& strengthField = tableRow<&CurveOption::strength>();
    strength = makeParamSlider(strengthField.range, 1.0, rows);
    addRow(strengthField.label, strength);
    connect(strength, &ParamSlider::valueChanged, this, [this, &strengthField](double v) {
        if (option && admitEdit())
            setParamValue(strengthField, *option, v);
    });

    const ParamField<CurveOption>& minimumField = tableRow<&CurveOption::minOutput>();
    minimum = makeParamSlider(minimumField.range, 0.0, rows);
    addRow(minimumField.label, minimum);
    connect(minimum, &ParamSlider::valueChanged, this, [this, &minimumField](double v) {
        if (option && admitEdit())
            setParamValue(minimumField, *option, v);
    });
    column->addWidget(rows);

    for (int i = 0; i < kSensorRows; ++i) {
        auto* sensorRow = new QWidget(this);
        auto* sensorLayout = new QVBoxLayout(sensorRow);
        sensorLayout->setContentsMargins(8, 2, 0, 2);
        sensorLayout->setSpacing(2);
        auto* box = new QCheckBox(tr(kSensors[i].name), sensorRow);
        box->setStyleSheet(QStringLiteral("color: #c8c8c8;"));
        auto* editor = new ui::CubicCurveEditor(sensorRow);
        editor->setEditGate(gate);
        editor->setFixedHeight(110);
        // Matches the box, which starts unchecked; toggled fires only on a change, so nothing else
        // would hide the editor at first.
        editor->hide();
        sensorLayout->addWidget(box);
        sensorLayout->addWidget(editor);
        column->addWidget(sensorRow);
        sensorBoxes[i] = box;
        sensorEditors[i] = editor;
        connect(box, &QCheckBox::toggled, this, [this, i, editor](bool on) {
            // The sensor is looked up on every toggle, since the panel may have been given another
            // option, or one with fewer sensors, since it was built.
            if (!option || i >= int(option->sensors.size()) || !admitEdit())
                return;
            DynamicSensor& sensor = option->sensors[i];
            sensor.enabled = on;
            editor->setVisible(on);
            // The editor gets the address of the option's own curve. After anything that moves or
            // replaces the sensors, refreshFromOption has to run to hand out the new addresses.
            editor->setCurve(on ? &sensor.curve : nullptr);
        });
    }
}

void BrushDynamicsPanel::setCurveOption(CurveOption* option_)
{
    option = option_;
    refreshFromOption();
}

void BrushDynamicsPanel::refreshFromOption()
{
    setEnabled(option != nullptr);
    if (!option) {
        for (int i = 0; i < kSensorRows; ++i) {
            sensorBoxes[i]->setChecked(false); // its handler finds no option and writes nothing
            // Detaches the editor from the curve of the option shown before, which may be about to
            // go away.
            sensorEditors[i]->setCurve(nullptr);
            sensorEditors[i]->hide();
        }
        return;
    }
    {
        const QSignalBlocker comboBlock(combo);
        const QSignalBlocker strengthBlock(strength);
        const QSignalBlocker minimumBlock(minimum);
        // An unknown stored mode shows no item and stays stored.
        const int combine = int(option->combine);
        // With three items, for example, modes 0 to 2 select their item, while 3 or a negative
        // number selects none.
        combo->setCurrentIndex(combine >= 0 && combine < combo->count() ? combine : -1);
        strength->setValue(option->strength);
        minimum->setValue(option->minOutput);
    }
    for (int i = 0; i < kSensorRows; ++i) {
        // An option may hold fewer sensors than there are rows: with three, rows 3 and 4 are
        // unchecked and disabled, and their editors hidden.
        const bool exists = i < int(option->sensors.size());
        DynamicSensor* sensor = exists ? &option->sensors[i] : nullptr;
        const bool on = sensor && sensor->enabled;
        {
            // Unblocked, a changed box would run its handler, which writes the option and asks the
            // gate. As the handler stays silent, the editor's visibility and curve are set by hand
            // below.
            const QSignalBlocker block(sensorBoxes[i]);
            sensorBoxes[i]->setChecked(on);
        }
        sensorBoxes[i]->setEnabled(exists);
        sensorEditors[i]->setVisible(on);
        sensorEditors[i]->setCurve(on ? &sensor->curve : nullptr);
    }
}

} // namespace tsln

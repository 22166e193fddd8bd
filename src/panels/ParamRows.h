#pragma once

// Controls set up from a row of a parameter table (model/ParamTable.h): the row gives the label,
// the range and the step that fixes how many decimals a slider shows, so an editor names the
// field and nothing else.

#include "model/ParamTable.h"
#include "panels/kit/ParamSlider.h"

#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tsln {

// A row's label as shown (translated in the context "ParamTable"); empty for a row without one.
QString paramLabel(const char* label);
// A row's tooltip as shown, translated like its label; empty for a row without one.
QString paramTooltip(const char* tooltip);

// A slider over `range` in its format, showing `value` clamped into the range. It emits nothing
// while it takes the value, so a caller connects it afterwards and filling a panel writes nothing
// back.
ParamSlider* makeParamSlider(const ParamRange& range, double value, QWidget* parent = nullptr);

// The row of a member in its record's table, looked up once.
template <auto Member>
const ParamField<detail::RecordOf<Member>>& tableRow()
{
    static const auto* row = paramField<Member>();
    return *row;
}

// Every label these make shows its text as plain text: names and notes come from documents and
// files, and a label that guessed markup would load the images a name points at.

// A labelled row of a panel: the label, at least `labelWidth` pixels wide, in column 0 of a grid and
// the control in column 1, which stretches.
QWidget* makeLabelledRow(const QString& label, QWidget* control, int labelWidth);
// One label column for the labelled rows under `section`: every row label becomes as wide as the
// widest, so the controls line up and no label is cut to the others' width.
void shareLabelColumn(QWidget* section);
// A section title of a panel (object name "sectionTitle", which the style sheet dresses).
QLabel* makeSectionTitle(const QString& text);
// A word-wrapping note under a panel's controls (object name "noteLabel").
QLabel* makeNoteLabel(const QString& text);
// Empties a panel that rebuilds its rows: takes every item out of its layout and deletes the layout.
// The widgets go later, not at once, since a row's own handler may be what asked for the rebuild.
void clearRebuiltContent(QWidget* panel);
// Clears a panel as clearRebuiltContent does and lays it out anew as one "panelBg" widget; returns
// that widget's column (margins 10, spacing 6), where the rows go.
QVBoxLayout* rebuildPanelContent(QWidget* panel);

} // namespace tsln

#pragma once

// Controls set up from a row of a parameter table (model/ParamTable.h): the row gives the label,
// the range and the step that fixes how many decimals a slider shows, so an editor names the
// field and nothing else.

#include "model/ParamTable.h"

#include <QString>

class QWidget;

namespace tsln {

class ParamSlider;

// A printf format showing values at the row's step: "%.0f" for whole steps, else as many decimals
// as the step needs ("%.2f" for 0.01).
QString paramFormat(const ParamRange& range);

// A row's label as shown (translated in the context "ParamTable"); empty for a row without one.
QString paramLabel(const char* label);

// A slider over `range` in its format, showing `value` clamped into the range. It emits nothing
// while it takes the value, so a caller connects it afterwards and filling a panel writes nothing
// back.
ParamSlider* makeParamSlider(const ParamRange& range, double value, QWidget* parent = nullptr);

} // namespace tsln

#include "panels/ParamRows.h"

#include "panels/kit/ParamSlider.h"

#include <QCoreApplication>

#include <cmath>

namespace tsln {

QString paramFormat(const ParamRange& range)
{
    if (!(range.step > 0.0) || range.step >= 1.0)
        return QStringLiteral("%.0f");
    // 0.01 needs two decimals, 0.005 three; the small margin keeps 0.1 at one.
    const int decimals = int(std::ceil(-std::log10(range.step) - 1e-9));
    return QStringLiteral("%.%1f").arg(decimals);
}

QString paramLabel(const char* label)
{
    return label ? QCoreApplication::translate("ParamTable", label) : QString();
}

ParamSlider* makeParamSlider(const ParamRange& range, double value, QWidget* parent)
{
    auto* slider = new ParamSlider(parent);
    const bool blocked = slider->blockSignals(true);
    slider->setRange(range.minimum, range.maximum);
    slider->setFormat(paramFormat(range));
    slider->setValue(value);
    slider->blockSignals(blocked);
    return slider;
}

} // namespace tsln

#pragma once

#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <string>
#include <vector>

namespace tsln::test {

// Texts a user may type into a number field that no field may take as they are.
inline const std::vector<const char*>& hostileNumberTexts()
{
    static const std::vector<const char*> texts = {
        "nan", "NaN", "inf", "-inf", "1e308", "-1e308", "-5", "1e3", "99999999999999999999"};
    return texts;
}

// Types every hostile text into every enabled spin box under `root` through key input (all the text
// selected, the text typed, Tab; not Enter, which a dialog's default button would take) and names each field
// whose value, or any value it announced on the way, left its range or was not finite, and each field whose
// range is not finite. Those announced values are what the window stores.
struct TypedNumbers
{
    int fields = 0; // the spin boxes typed into
    std::vector<std::string> faults;
};

inline TypedNumbers typeHostileNumbers(QWidget* root)
{
    TypedNumbers result;
    std::vector<std::string>& faults = result.faults;
    const auto check = [&faults](const QAbstractSpinBox* box, const char* text, double value, double low,
                                 double high) {
        if (!std::isfinite(value) || value < low || value > high || !std::isfinite(low) ||
            !std::isfinite(high))
            faults.push_back((box->objectName().isEmpty() ? box->metaObject()->className()
                                                          : box->objectName().toStdString()) +
                             " took " + std::to_string(value) + " from \"" + text + "\"");
    };
    for (QAbstractSpinBox* box : root->findChildren<QAbstractSpinBox*>()) {
        if (!box->isEnabled() || !box->isVisibleTo(root) || box->isReadOnly())
            continue;
        ++result.fields;
        for (const char* text : hostileNumberTexts()) {
            QMetaObject::Connection announced;
            if (auto* spin = qobject_cast<QSpinBox*>(box)) {
                announced = QObject::connect(spin, &QSpinBox::valueChanged, spin, [=](int v) {
                    check(spin, text, v, spin->minimum(), spin->maximum());
                });
            } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(box)) {
                announced = QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin, [=](double v) {
                    check(spin, text, v, spin->minimum(), spin->maximum());
                });
            }
            box->setFocus(Qt::TabFocusReason);
            box->selectAll();
            QTest::keyClicks(box, QString::fromLatin1(text));
            QTest::keyClick(box, Qt::Key_Tab);
            box->clearFocus();
            QObject::disconnect(announced);
            if (auto* spin = qobject_cast<QSpinBox*>(box))
                check(spin, text, spin->value(), spin->minimum(), spin->maximum());
            else if (auto* spin = qobject_cast<QDoubleSpinBox*>(box))
                check(spin, text, spin->value(), spin->minimum(), spin->maximum());
        }
    }
    return result;
}

} // namespace tsln::test

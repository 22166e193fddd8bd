#pragma once

// A page of an editor as its user meets it, for tests that pin a page down while its code is
// rebuilt: one line per widget in layout order (texts, tooltips, items, values, slider ranges,
// fixed sizes, how the layouts place it; nothing that depends on the fonts), and the undo step that
// each control's edit makes.
#include "LayersPanelFixtures.h"

#include "panels/kit/AngleDial.h"
#include "panels/kit/ChannelResourceHeader.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ParamSlider.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QSignalBlocker>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tsln::test {

// The first line where two descriptions part, for a failure message that shows it.
inline std::string firstDifference(const std::string& kept, const std::string& built)
{
    std::istringstream a(kept);
    std::istringstream b(built);
    std::string lineA;
    std::string lineB;
    for (int line = 1;; ++line) {
        const bool moreA = bool(std::getline(a, lineA));
        const bool moreB = bool(std::getline(b, lineB));
        if (!moreA && !moreB)
            return {};
        if (!moreA || !moreB || lineA != lineB)
            return "line " + std::to_string(line) + ": kept [" + (moreA ? lineA : "end") + "], fresh [" +
                   (moreB ? lineB : "end") + "]";
    }
}

inline std::string numberText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A slider's ends, found by pushing its value past each (without a signal) and back.
inline std::string sliderRange(ParamSlider& slider)
{
    const QSignalBlocker quiet(&slider);
    const double shown = slider.value();
    slider.setValue(-std::numeric_limits<double>::max());
    const double low = slider.value();
    slider.setValue(std::numeric_limits<double>::max());
    const double high = slider.value();
    slider.setValue(shown);
    return numberText(low) + ".." + numberText(high);
}

struct PageRows
{
    std::string text;
    std::vector<QWidget*> controls; // what a user edits, in layout order
};

inline void describeRowsOfLayout(QLayout& layout, PageRows& rows, int depth);

inline void describeRowWidget(QWidget& w, PageRows& rows, int depth)
{
    std::string line = std::string(std::size_t(depth) * 2, ' ') + w.metaObject()->className();
    if (!w.objectName().isEmpty())
        line += " #" + w.objectName().toStdString();
    if (!w.toolTip().isEmpty())
        line += " tip[" + w.toolTip().toStdString() + "]";
    line += w.isHidden() ? " hidden" : "";
    line += w.isEnabled() ? "" : " off";
    if (w.minimumWidth() == w.maximumWidth())
        line += " width " + std::to_string(w.minimumWidth());
    if (w.minimumHeight() == w.maximumHeight())
        line += " height " + std::to_string(w.minimumHeight());
    if (const auto* label = qobject_cast<const QLabel*>(&w))
        line += " [" + label->text().toStdString() + "]" + (label->wordWrap() ? " wraps" : "");
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        line += " [" + button->text().toStdString() + "]";
        line += button->isCheckable() ? (button->isChecked() ? " checked" : " unchecked") : "";
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&w)) {
        line += " items[";
        for (int i = 0; i < combo->count(); ++i)
            line += (i ? "|" : "") + combo->itemText(i).toStdString();
        line += "] current " + std::to_string(combo->currentIndex());
    }
    if (auto* slider = dynamic_cast<ParamSlider*>(&w))
        line += " value " + numberText(slider->value()) + " shows[" + slider->displayText().toStdString() +
                "] range " + sliderRange(*slider);
    if (const auto* dial = dynamic_cast<const AngleDial*>(&w))
        line += " angle " + numberText(dial->value());
    if (const auto* swatch = dynamic_cast<const ClickableSwatch*>(&w))
        line += " colour " + swatch->color().name().toStdString();
    rows.text += line + "\n";
    if (qobject_cast<QCheckBox*>(&w) || qobject_cast<QComboBox*>(&w) || dynamic_cast<ParamSlider*>(&w) ||
        dynamic_cast<AngleDial*>(&w) || dynamic_cast<ClickableSwatch*>(&w))
        rows.controls.push_back(&w);
    // A source header is a kit widget of its own: its texts stand for it.
    if (dynamic_cast<ChannelResourceHeader*>(&w)) {
        for (const char* name : {"titleLabel", "sourceLabel"}) {
            if (const auto* label = w.findChild<QLabel*>(QString::fromLatin1(name)))
                rows.text += std::string(std::size_t(depth + 1) * 2, ' ') + name + " [" +
                             label->text().toStdString() + "]\n";
        }
        return;
    }
    if (w.layout())
        describeRowsOfLayout(*w.layout(), rows, depth + 1);
}

inline void describeRowsOfLayout(QLayout& layout, PageRows& rows, int depth)
{
    const QMargins m = layout.contentsMargins();
    rows.text += std::string(std::size_t(depth) * 2, ' ') + layout.metaObject()->className() + " margins " +
                 std::to_string(m.left()) + "," + std::to_string(m.top()) + "," + std::to_string(m.right()) + "," +
                 std::to_string(m.bottom()) + " spacing " + std::to_string(layout.spacing()) + "\n";
    const auto* box = qobject_cast<const QBoxLayout*>(&layout);
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        std::string placed;
        if (box && box->stretch(i) != 0)
            placed += " stretch " + std::to_string(box->stretch(i));
        if (item->alignment() != Qt::Alignment())
            placed += " align " + std::to_string(int(item->alignment()));
        if (!placed.empty())
            rows.text += std::string(std::size_t(depth + 1) * 2, ' ') + "(next" + placed + ")\n";
        if (QWidget* child = item->widget())
            describeRowWidget(*child, rows, depth + 1);
        else if (QLayout* inner = item->layout())
            describeRowsOfLayout(*inner, rows, depth + 1);
        else if (item->spacerItem())
            rows.text += std::string(std::size_t(depth + 1) * 2, ' ') + "spacer\n";
    }
}

inline PageRows pageRows(QWidget& page)
{
    PageRows rows;
    if (page.layout())
        describeRowsOfLayout(*page.layout(), rows, 0);
    return rows;
}

// Makes one edit with the control a user would: a box ticked or cleared, a combo's next item, a
// slider moved to the middle of its range (or its low end when it is there), a dial turned a
// quarter, a swatch clicked (the caller's colour dialog answers it).
inline void editControl(QWidget& w)
{
    if (auto* box = qobject_cast<QCheckBox*>(&w)) {
        box->click();
    } else if (auto* combo = qobject_cast<QComboBox*>(&w)) {
        const int next = (combo->currentIndex() + 1) % combo->count();
        combo->setCurrentIndex(next);
        emit combo->activated(next);
    } else if (auto* slider = dynamic_cast<ParamSlider*>(&w)) {
        double low = 0.0;
        double high = 0.0;
        {
            const QSignalBlocker quiet(slider);
            const double shown = slider->value();
            slider->setValue(-std::numeric_limits<double>::max());
            low = slider->value();
            slider->setValue(std::numeric_limits<double>::max());
            high = slider->value();
            slider->setValue(shown);
        }
        const double middle = (low + high) / 2.0;
        slider->setValue(slider->value() == middle ? low : middle);
        emit slider->editingFinished();
    } else if (auto* dial = dynamic_cast<AngleDial*>(&w)) {
        emit dial->valueChanged(float(int(dial->value() + 90.0f) % 360));
        emit dial->editingFinished();
    } else if (auto* swatch = dynamic_cast<ClickableSwatch*>(&w)) {
        QTest::mouseClick(swatch, Qt::LeftButton);
    }
    QCoreApplication::processEvents();
    dropOldRows();
}

// The steps each control of a page makes, one line per control in layout order: the page is shown
// afresh by `show`, the n-th control edited once and every step it made undone again. `watch`,
// called before each edit, gives what tells the fields the edit changed.
inline std::string editSteps(const std::function<QWidget*()>& show, const UndoStack& stack,
                             const std::function<void()>& undo,
                             const std::function<std::function<std::string()>()>& watch)
{
    std::string out;
    const std::size_t count = pageRows(*show()).controls.size();
    for (std::size_t n = 0; n < count; ++n) {
        PageRows rows = pageRows(*show());
        if (n >= rows.controls.size()) {
            out += "control " + std::to_string(n) + " gone\n";
            break;
        }
        QWidget& control = *rows.controls[n];
        std::string what = control.metaObject()->className();
        if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
            what += " [" + button->text().toStdString() + "]";
        const std::function<std::string()> changed = watch();
        editControl(control);
        out += what + ": " + undoNames(stack) + " (" + changed() + ")\n";
        while (!stack.undoCommands.empty())
            undo();
    }
    return out;
}

} // namespace tsln::test

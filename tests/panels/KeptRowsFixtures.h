/*
 * Writes a widget tree out as text, so that two panels can be compared as strings, and tells which
 * rows of a column kept their widget from one snapshot to the next. described() starts
 * describeWidget() at depth zero, and that function calls itself for the widgets in each layout,
 * all appending to one string. keptRowsOf() takes a snapshot by key and replacedBetween() compares
 * two of them by address, without reading the widgets. PanelOnContext supplies the freshly built
 * panel that a refreshed one is held against.
 */
#pragma once

// What the tests of kept rows compare: a widget's full description, and the kept rows of a column.
#include "panels/LevelsWidget.h"
#include "panels/PanelContext.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ParamSlider.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/LayerRowWidgets.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <map>
#include <string>

namespace tsln::test {

// Everything a widget shows and reacts to, with its children in layout order.
inline void describeWidget(const QWidget& w, std::string& out, int depth)
{
    // Two spaces per level put the nesting into the text, so the same widgets under different
    // parents give different strings.
    out += std::string(size_t(depth) * 2, ' ') + w.metaObject()->className() + " #" +
           w.objectName().toStdString();
    out += " ss[" + w.styleSheet().toStdString() + "] tip[" + w.toolTip().toStdString() + "]";
    out += w.isEnabled() ? " on" : " off";
    // isHidden() and not !isVisible(): a child under a hidden parent is not reported as hidden
    // itself, so its line does not depend on its ancestors.
    out += w.isHidden() ? " hidden" : "";
    out += " min " + std::to_string(w.minimumWidth()) + "x" + std::to_string(w.minimumHeight());
    out += " max " + std::to_string(w.maximumWidth()) + "x" + std::to_string(w.maximumHeight());
    // The properties the theme's selectors read, and the colours the widgets paint themselves.
    for (const QByteArray& name : w.dynamicPropertyNames()) {
        // Names that start with "tsln" are left out, so two widgets that differ just in those
        // properties read alike.
        if (!name.startsWith("tsln"))
            out += " " + name.toStdString() + "=" + w.property(name.constData()).toString().toStdString();
    }
    // The type checks from here on are separate ifs, so a widget that matches several gets the
    // text of each. HexArgb keeps the alpha, which makes colours that differ only in opacity
    // differ here too.
    if (const auto* row = dynamic_cast<const ClickableRow*>(&w))
        out += " stripe " + row->stripe.name(QColor::HexArgb).toStdString();
    if (const auto* thumb = dynamic_cast<const ClickableThumb*>(&w))
        out += " swatch " + thumb->swatch().name(QColor::HexArgb).toStdString();
    if (const auto* tinted = dynamic_cast<const TintedLabel*>(&w))
        out += " tint " + tinted->tint.name(QColor::HexArgb).toStdString();
    // The cache key stands for the pixmap's shared data, not its pixels: copies of one pixmap
    // match, while two drawn separately differ even when they look the same.
    if (const auto* label = qobject_cast<const QLabel*>(&w))
        out +=
            " text[" + label->text().toStdString() + "] pixmap " + std::to_string(label->pixmap().cacheKey());
    if (const auto* combo = qobject_cast<const QComboBox*>(&w))
        out += " current " + std::to_string(combo->currentIndex()) + " of " + std::to_string(combo->count());
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(&w))
        out += " value[" + spin->text().toStdString() + "]";
    if (const auto* edit = qobject_cast<const QLineEdit*>(&w))
        out += " text[" + edit->text().toStdString() + "]" + (edit->isReadOnly() ? " ro" : "");
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        out += " text[" + button->text().toStdString() + "]" + (button->icon().isNull() ? "" : " icon");
        out += button->isCheckable() ? (button->isChecked() ? " checked" : " unchecked") : "";
    }
    if (const auto* slider = dynamic_cast<const ParamSlider*>(&w))
        out += " value " + std::to_string(slider->value()) + " shows[" + slider->displayText().toStdString() + "]";
    if (const auto* levels = dynamic_cast<const LevelsWidget*>(&w)) {
        out += " levels " + std::to_string(levels->inputLow()) + " " + std::to_string(levels->inputMid()) + " " +
               std::to_string(levels->inputHigh()) + " " + std::to_string(levels->outputLow()) + " " +
               std::to_string(levels->outputHigh()) + (levels->clampOn() ? " clamp" : "") +
               (levels->invertOn() ? " invert" : "") + " mode " + std::to_string(levels->componentMode());
    }
    if (const auto* swatch = dynamic_cast<const ClickableSwatch*>(&w))
        out += " colour " + swatch->color().name(QColor::HexArgb).toStdString();
    // A callback counts by whether it is set; two rows with different handlers in the same place
    // read alike.
    if (const auto* row = dynamic_cast<const ClickableRow*>(&w)) {
        out += " row " + std::to_string(row->layerId) + (row->acceptsChildren ? " folder" : "") +
               (row->onHoverExpand ? " expands" : "") + (row->onContextMenuRequested ? " menu" : "") +
               (row->onLayerDropped ? " drops" : "");
    }
    if (const auto* label = dynamic_cast<const ClickableLabel*>(&w))
        out += label->onContextMenuRequested ? " menu" : "";
    if (const auto* thumb = dynamic_cast<const ClickableThumb*>(&w))
        out += thumb->onContextMenuRequested ? " menu" : "";
    out += "\n";
    // The children are reached through the layout, so a widget without one ends here with its own
    // line.
    const QLayout* layout = w.layout();
    if (!layout)
        return;
    const QMargins m = layout->contentsMargins();
    out += std::string(size_t(depth) * 2, ' ') + " margins " + std::to_string(m.left()) + "," +
           std::to_string(m.top()) + "," + std::to_string(m.right()) + "," + std::to_string(m.bottom()) +
           " spacing " + std::to_string(layout->spacing()) + "\n";
    // Null for a layout that is not a box, which then gets no stretch lines.
    const auto* box = qobject_cast<const QBoxLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (box)
            out += std::string(size_t(depth) * 2, ' ') + " stretch " + std::to_string(box->stretch(i)) + "\n";
        if (QWidget* child = item->widget())
            describeWidget(*child, out, depth + 1);
        else if (item->spacerItem())
            out += std::string(size_t(depth + 1) * 2, ' ') + "spacer\n";
    }
}

// The description of a widget and everything under it.
inline std::string described(const QWidget& w)
{
    std::string out;
    describeWidget(w, out, 0);
    return out;
}

// The kept rows of a column by key, and how many of those shown in both snapshots were replaced.
inline std::map<std::string, const QWidget*> keptRowsOf(const QLayout& layout)
{
    std::map<std::string, const QWidget*> widgets;
    for (int i = 0; i < layout.count(); ++i) {
        // Spacers, nested layouts and widgets without a key are passed over. Should two rows share
        // a key, the later one in the layout stays in the map.
        const QWidget* w = layout.itemAt(i)->widget();
        if (w && !keptRowKey(*w).isEmpty())
            widgets[keptRowKey(*w).toStdString()] = w;
    }
    return widgets;
}

// Rows found in one snapshot only do not count: from {a: w1, b: w2} to {a: w1, b: w3, c: w4} the
// result is 1, for b. The rows of the first snapshot have to be alive when the second is taken, or
// a new widget could sit at an old address and pass as kept.
inline int replacedBetween(const std::map<std::string, const QWidget*>& before,
                           const std::map<std::string, const QWidget*>& after)
{
    int replaced = 0;
    for (const auto& [key, widget] : after) {
        const auto it = before.find(key);
        // The end check comes first because it->second may not be read at end(); the bool adds 0
        // or 1.
        replaced += it != before.end() && it->second != widget;
    }
    return replaced;
}

// A panel on a context of its own, shown at the given size; the tests bind it to their project
// through its context. A refreshed panel is compared with one of these built afresh.
template <typename P>
struct PanelOnContext
{
    PanelOnContext(int width, int height)
    {
        panel.resize(width, height);
        panel.show();
    }
    // Has to stay above the panel: members are built in this order and destroyed in reverse, so
    // the context exists before the panel receives it and outlasts it.
    PanelContext context;
    P panel{context};
};

} // namespace tsln::test

/*
 * Builds the widgets that parameter panels are made of and empties or relays a panel when its rows
 * change. A panel first gets a fresh column from rebuildPanelContent, then fills it with rows,
 * titles and notes, and calls shareLabelColumn once the rows are in place. Rows and the sharing
 * step work together through the label's object name and a property that remembers the width first
 * asked for.
 */
#include "panels/ParamRows.h"

#include "panels/kit/ParamSlider.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

// The label width a labelled row was made with.
const char kRowLabelWidthProperty[] = "tslnRowLabelWidth";

} // namespace

QString paramLabel(const char* label)
{
    return label ? QCoreApplication::translate("ParamTable", label) : QString();
}

QString paramTooltip(const char* tooltip)
{
    return paramLabel(tooltip);
}

ParamSlider* makeParamSlider(const ParamRange& range, double value, QWidget* parent)
{
    auto* slider = new ParamSlider(parent);
    const bool blocked = slider->blockSignals(true);
    // The range goes in before the value, so the value is held against this row's limits and not
    // the slider's initial ones.
    slider->setRange(range.minimum, range.maximum);
    slider->setFormat(paramFormat(range));
    slider->setValue(value);
    slider->blockSignals(blocked);
    return slider;
}

QWidget* makeLabelledRow(const QString& label, QWidget* control, int labelWidth)
{
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    auto* text = new QLabel(label, row);
    text->setObjectName(QStringLiteral("rowLabel"));
    text->setTextFormat(Qt::PlainText);
    text->setMinimumWidth(labelWidth);
    // Kept apart from the minimum width, which shareLabelColumn overwrites.
    text->setProperty(kRowLabelWidthProperty, labelWidth);
    grid->addWidget(text, 0, 0);
    // The grid makes the row the control's parent. The row itself has no parent yet, so the caller
    // must place it in a layout to give it an owner.
    grid->addWidget(control, 0, 1);
    grid->setColumnStretch(1, 1);
    return row;
}

void shareLabelColumn(QWidget* section)
{
    const QList<QLabel*> labels = section->findChildren<QLabel*>(QStringLiteral("rowLabel"));
    int widest = 0;
    for (QLabel* label : labels) {
        // The width the label's text takes in the font the style sheets give it, and the width its
        // row asked for; not the width an earlier sharing gave it, or the column would only grow.
        label->ensurePolished();
        const QVariant asked = label->property(kRowLabelWidthProperty);
        // Two labels that asked for 80 and need 95 and 60 pixels both end at 95. If the longer one
        // goes, the next sharing brings the column back to 80.
        widest = std::max({widest, asked.isValid() ? asked.toInt() : label->minimumWidth(), label->sizeHint().width()});
    }
    for (QLabel* label : labels)
        label->setMinimumWidth(widest);
}

QLabel* makeSectionTitle(const QString& text)
{
    auto* title = new QLabel(text);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("sectionTitle"));
    return title;
}

QLabel* makeNoteLabel(const QString& text)
{
    auto* note = new QLabel(text);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("noteLabel"));
    return note;
}

void clearRebuiltContent(QWidget* panel)
{
    QLayout* old = panel->layout();
    if (!old)
        return;
    while (QLayoutItem* item = old->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The widget lives on until the event loop deletes it, so it is hidden and detached
            // now; otherwise it would still count as a child of the panel.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // A widget takes no second layout while one is installed, so the old one must be gone before
    // rebuildPanelContent creates its own.
    delete old;
}

QVBoxLayout* rebuildPanelContent(QWidget* panel)
{
    clearRebuiltContent(panel);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* background = new QWidget;
    background->setObjectName(QStringLiteral("panelBg"));
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    return column;
}

} // namespace tsln

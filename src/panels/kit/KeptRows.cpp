#include "panels/kit/KeptRows.h"

#include <QBoxLayout>
#include <QHash>
#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace tsln {

namespace {

const char kRowKeyProperty[] = "tslnRowKey";
const char kRowLookProperty[] = "tslnRowLook";

} // namespace

void showAddedRow(QWidget& widget)
{
    if (!widget.isHidden() || !widget.testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget.show();
}

QString keptRowKey(const QWidget& widget)
{
    return widget.property(kRowKeyProperty).toString();
}

namespace {

void setPolishedProperty(QWidget& widget, const char* name, const QVariant& value)
{
    widget.setProperty(name, value);
    if (!widget.testAttribute(Qt::WA_WState_Polished))
        return;
    widget.style()->unpolish(&widget);
    widget.style()->polish(&widget);
    widget.update();
}

} // namespace

void setLookProperty(QWidget& widget, const char* name, bool value)
{
    const QVariant now = widget.property(name);
    if (!now.isValid() || now.toBool() != value)
        setPolishedProperty(widget, name, value);
}

void setLookProperty(QWidget& widget, const char* name, const QString& value)
{
    const QVariant now = widget.property(name);
    if (!now.isValid() || now.toString() != value)
        setPolishedProperty(widget, name, value);
}

std::size_t keepRows(QBoxLayout& layout, const std::vector<RowWant>& wanted,
                     const std::function<QWidget*(std::size_t index)>& build,
                     const std::function<void(QWidget*)>& retire)
{
    // The rows shown now, by key; a second row of one key (never made here) goes.
    QHash<QString, QWidget*> shown;
    std::vector<QWidget*> unwanted;
    for (int i = 0; i < layout.count(); ++i) {
        QWidget* widget = layout.itemAt(i)->widget();
        if (!widget)
            continue;
        const QString key = keptRowKey(*widget);
        if (key.isEmpty() || shown.contains(key))
            unwanted.push_back(widget);
        else
            shown.insert(key, widget);
    }

    std::vector<QWidget*> next(wanted.size(), nullptr);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto it = shown.find(wanted[i].key);
        if (it == shown.end())
            continue;
        if (it.value()->property(kRowLookProperty).toByteArray() == wanted[i].look)
            next[i] = it.value();
        else
            unwanted.push_back(it.value());
        shown.erase(it);
    }
    for (QWidget* widget : std::as_const(shown))
        unwanted.push_back(widget);
    for (QWidget* widget : unwanted) {
        layout.removeWidget(widget);
        retire(widget);
    }

    // The kept rows are in the layout in their old order and the rows taken out are gone: walk the
    // wanted order and move or insert only where the layout differs.
    //
    // A row shown in a shown column makes the toolkit lay the whole column out again at once, which
    // for every row of a big rebuild would make the rebuild quadratic: the layout is off meanwhile
    // and lays the column out once at the end.
    const bool enabled = layout.isEnabled();
    layout.setEnabled(false);
    std::size_t built = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const int at = static_cast<int>(i);
        QWidget* widget = next[i];
        if (!widget) {
            widget = build(i);
            widget->setProperty(kRowKeyProperty, wanted[i].key);
            widget->setProperty(kRowLookProperty, wanted[i].look);
            ++built;
        } else {
            QLayoutItem* item = layout.itemAt(at);
            if (item && item->widget() == widget)
                continue;
            layout.removeWidget(widget);
        }
        layout.insertWidget(at, widget);
        showAddedRow(*widget);
    }
    layout.setEnabled(enabled);
    if (enabled && layout.parentWidget() && layout.parentWidget()->isVisible())
        layout.activate();
    return built;
}

} // namespace tsln

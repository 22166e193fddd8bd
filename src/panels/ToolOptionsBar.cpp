/*
 * Shows a page of brush settings for the active viewport tool and writes changes straight into the
 * project's brush, without an undo step. buildPages fills the stack and records each page's index;
 * setActiveTool goes from tool id to page kind to that index, and the bar hides when the empty
 * page is current. The controls read their first values while being built and are connected only
 * if there is a project. A new project therefore replaces all pages through setProject instead of
 * refilling them. Labels, ranges and tooltips come mostly from the brush's parameter table.
 */
#include "panels/ToolOptionsBar.h"

#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/ParamSlider.h"
#include "viewport/stroke/ViewportTool.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

const QString kFieldStyle = QStringLiteral("color: #b0b0b0;");
// Lighter than the #808080 of the first design, which does not read on the bar's #252525.
const QString kHintStyle = QStringLiteral("color: #8f8f8f;");

// The pages, sized by the page shown: the wide gradient page never keeps a window wide while
// another tool is active.
// As wide as the page it shows, and as tall as the tallest page it has shown: the bar keeps one
// height through tool switches and page rebuilds, so the viewport under it is not resized (and
// redrawn) each time.
class PageStack : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;

    // The width follows the current page alone, while the height comes from tallest. An empty
    // stack, as during a rebuild in setProject, falls back to the base class.
    QSize sizeHint() const override
    {
        QSize hint = currentWidget() ? currentWidget()->sizeHint() : QStackedWidget::sizeHint();
        hint.setHeight(tallest(hint.height(), &QWidget::sizeHint, tallestHint));
        return hint;
    }
    QSize minimumSizeHint() const override
    {
        QSize hint = currentWidget() ? currentWidget()->minimumSizeHint() : QStackedWidget::minimumSizeHint();
        hint.setHeight(tallest(hint.height(), &QWidget::minimumSizeHint, tallestMinimum));
        return hint;
    }

private:
    // Takes the largest of the given height, the hints of all pages in the stack, shown or not,
    // and the record in seen. The record can grow but not shrink: after 30 and then 42 it stays
    // 42, even once the page that needed 42 is gone. The member pointer lets both size functions
    // share the loop.
    int tallest(int height, QSize (QWidget::*hintOf)() const, int& seen) const
    {
        for (int i = 0; i < count(); ++i)
            height = std::max(height, (widget(i)->*hintOf)().height());
        seen = std::max(seen, height);
        return seen;
    }

    // Mutable because Qt's size functions are const. Preferred and minimum heights have separate
    // records, or the larger preferred height would become the minimum too.
    mutable int tallestHint = 0;
    mutable int tallestMinimum = 0;
};

QLabel* fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(kFieldStyle);
    return label;
}

QLabel* hintLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(kHintStyle);
    return label;
}

// A control's own row: margins 8, 2, 8, 2 and spacing 6.
QHBoxLayout* controlLayout(QWidget* control)
{
    auto* layout = new QHBoxLayout(control);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(6);
    return layout;
}

template <auto Member>
QString brushLabel()
{
    return paramLabel(tableRow<Member>().label);
}

// A slider over a row of the brush's table, 120 pixels wide with the row's tooltip, showing the
// project's value (the row's minimum without a project). Not connected.
ParamSlider* rowSlider(const ParamField<Brush>& field, const Project* project, QWidget* parent)
{
    ParamSlider* slider = makeParamSlider(field.range, project ? paramValue(field, project->brush) : 0.0, parent);
    slider->setFixedWidth(120);
    slider->setToolTip(paramTooltip(field.tooltip));
    return slider;
}

// Brings a stored value into a combo's range for display: with 8 items, 12 gives 7 and -1 gives 0.
// The count must be at least 1, since std::clamp needs its bounds in order.
int clampedIndex(std::int32_t value, int count)
{
    return std::clamp(int(value), 0, count - 1);
}

// The text is the untranslated source, which comboWithItems translates; a null tooltip leaves the
// item without one.
struct Item
{
    const char* text;
    const char* tooltip;
};

// The callers store the combo's index as the brush value, so the order of the items passed in is
// part of the stored data.
QComboBox* comboWithItems(std::initializer_list<Item> items, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    for (const Item& item : items) {
        combo->addItem(ToolOptionsBar::tr(item.text));
        if (item.tooltip)
            combo->setItemData(combo->count() - 1, ToolOptionsBar::tr(item.tooltip), Qt::ToolTipRole);
    }
    return combo;
}

} // namespace

// The project is taken from the context before the pages are built, so the first pages already
// show its values. The order in the body matters: setActiveTool needs the indices that buildPages
// records, and registration as an observer comes last, when there are pages for setProject to
// replace.
ToolOptionsBar::ToolOptionsBar(PanelContext& context_, QWidget* parent)
    : QToolBar(tr("Tool Options"), parent), project(context_.project()), context(&context_),
      gradientStops{{0.0f, 1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}}
{
    // Cancelling gives nullopt, which keeps it distinct from an empty text the user confirmed.
    askText = [](QWidget* parent, const QString& title, const QString& label,
                 const QString& text) -> std::optional<QString> {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
        if (!ok)
            return std::nullopt;
        return answer;
    };
    // Closing the box without an answer counts as No, because only Yes gives true.
    askYesNo = [](QWidget* parent, const QString& title, const QString& question) {
        return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    warn = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };

    setObjectName(QStringLiteral("toolOptionsBar"));
    setMovable(false);
    setFloatable(false);
    pages = new PageStack(this);
    buildPages();
    addWidget(pages);
    setActiveTool(0);
    context_.addObserver(this);
}

// Expects an empty stack. The pages are added in the same order each time, so an index taken
// before a rebuild names the same kind of page afterwards; setProject relies on this to stay on
// the current page.
void ToolOptionsBar::buildPages()
{
    brushPage = pages->addWidget(buildBrushSection());
    airbrushPage = pages->addWidget(buildAirbrushSection());
    fillPage = pages->addWidget(buildFillSection());
    selectPage = pages->addWidget(buildSelectSection());
    smudgePage = pages->addWidget(buildSmudgeSection());
    gradientPage = pages->addWidget(buildGradientSection());
    emptyPage = pages->addWidget(buildEmptySection());
}

// Rebuilds the pages for the new project, or unconnected ones for null, and keeps the current
// page. The controls are not refilled in place because those built without a project have no
// connections.
void ToolOptionsBar::setProject(Project* project_)
{
    project = project_;
    if (!pages)
        return;
    const int current = pages->currentIndex();
    // The old pages go later, not at once: a page's own dialog may be what replaced the project,
    // and its handler is still on the stack.
    while (pages->count() > 0) {
        // removeWidget takes the page out of the stack but does not delete it. It is hidden before
        // it loses its parent, since a widget without a parent is a window of its own.
        QWidget* page = pages->widget(0);
        pages->removeWidget(page);
        page->hide();
        page->setParent(nullptr);
        page->deleteLater();
    }
    presetCombo = nullptr;
    deletePresetButton = nullptr;
    swatchHost = nullptr;
    swatchLayout = nullptr;
    swatches.clear();
    buildPages();
    // An empty stack reports -1, which the clamp turns into the first page.
    pages->setCurrentIndex(std::clamp(current, 0, pages->count() - 1));
    pages->updateGeometry();
    updateVisibility();
}

// Smudge and Blend share a page. Tools without options, and ids that match no case, end at the
// empty page.
ToolOptionsBar::Page ToolOptionsBar::pageForTool(int toolId)
{
    switch (ViewportTool(toolId)) {
    case ViewportTool::Paint:
        return Page::Brush;
    case ViewportTool::Airbrush:
        return Page::Airbrush;
    case ViewportTool::Fill:
        return Page::Fill;
    case ViewportTool::Smudge:
    case ViewportTool::Blend:
        return Page::Smudge;
    case ViewportTool::Select:
        return Page::Select;
    case ViewportTool::Gradient:
        return Page::Gradient;
    default:
        return Page::Empty;
    }
}

// The reverse of the lookup in setActiveTool. The table is built on each call because the indices
// are members that buildPages assigns. The empty page is not listed: it falls through to the last
// return, as does -1 from an empty stack.
ToolOptionsBar::Page ToolOptionsBar::currentPage() const
{
    const int index = pages->currentIndex();
    const std::pair<int, Page> known[] = {{brushPage, Page::Brush},   {airbrushPage, Page::Airbrush},
                                          {fillPage, Page::Fill},     {selectPage, Page::Select},
                                          {smudgePage, Page::Smudge}, {gradientPage, Page::Gradient}};
    for (const auto& [pageIndex, page] : known) {
        if (pageIndex == index)
            return page;
    }
    return Page::Empty;
}

// For example, the Blend tool maps to Page::Smudge and from there to smudgePage, the index
// recorded when that page was added.
void ToolOptionsBar::setActiveTool(int toolId)
{
    const int index = [&] {
        switch (pageForTool(toolId)) {
        case Page::Brush:
            return brushPage;
        case Page::Airbrush:
            return airbrushPage;
        case Page::Fill:
            return fillPage;
        case Page::Select:
            return selectPage;
        case Page::Smudge:
            return smudgePage;
        case Page::Gradient:
            return gradientPage;
        case Page::Empty:
            break;
        }
        return emptyPage;
    }();
    pages->setCurrentIndex(index);
    // The stack's size hint depends on its current page, so the surrounding layout has to be told
    // to ask again.
    pages->updateGeometry();
    updateVisibility();
}

// Has to follow each change of the current page; otherwise the bar would stay hidden after leaving
// a tool without options, or remain as an empty strip after choosing one.
void ToolOptionsBar::updateVisibility()
{
    setVisible(pages->currentIndex() != emptyPage);
}

// Hands back the page and, through the reference, the layout the caller fills. The bar is the
// parent at first; adding the page to the stack moves it there.
QWidget* ToolOptionsBar::newPage(QHBoxLayout*& layout)
{
    auto* page = new QWidget(this);
    layout = new QHBoxLayout(page);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(8);
    return page;
}

// The handler keeps a reference to the field, not a copy, so the field must outlive the box;
// callers pass rows of the brush's table. Without a project the box is unchecked and unconnected.
QCheckBox* ToolOptionsBar::makeFlagBox(const ParamField<Brush>& field, QWidget* parent)
{
    auto* box = new QCheckBox(paramLabel(field.label), parent);
    box->setStyleSheet(kFieldStyle);
    box->setToolTip(paramTooltip(field.tooltip));
    if (project) {
        // Checked before the connection is made, so showing the stored flag does not write it
        // back.
        box->setChecked(paramValue(field, project->brush) >= 0.5);
        connect(box, &QCheckBox::toggled, this, [this, &field](bool on) {
            // Tests the member again because the project can be replaced by null while an old page
            // still waits for its deletion.
            if (project)
                setParamValue(field, project->brush, on ? 1.0 : 0.0);
        });
    }
    return box;
}

// currentIndexChanged also fires for changes made by code, so callers must set the starting index
// first. Otherwise a stored 12 shown as item 7 would be overwritten with 7 merely by being shown.
// The optional after callback runs once the value is stored, and not when there is no project or
// no selection. The field must outlive the combo.
void ToolOptionsBar::writeChoice(QComboBox* combo, const ParamField<Brush>& field, std::function<void()> after)
{
    connect(combo, &QComboBox::currentIndexChanged, this, [this, &field, after = std::move(after)](int index) {
        if (!project || index < 0)
            return;
        setParamValue(field, project->brush, index);
        if (after)
            after();
    });
}

QWidget* ToolOptionsBar::makeFalloffControl()
{
    auto* control = new QWidget;
    QHBoxLayout* layout = controlLayout(control);
    layout->addWidget(fieldLabel(brushLabel<&Brush::falloffPreset>(), control));
    // The item's position is the stored preset, from Smooth as 0 to InvSquare as 7, so new entries
    // belong at the end.
    QComboBox* combo = comboWithItems({{"Smooth", "Default cubic smooth falloff (smoothstep)."},
                                       {"Sharp", "Concave: sharp center, soft halo."},
                                       {"Sphere", "Half-sphere profile (Pythagorean)."},
                                       {"Root", "Wide flat top, fast edge fall."},
                                       {"Linear", "Linear cone — even falloff."},
                                       {"Constant", "Hard disk: full strength to the edge."},
                                       {"Pow4", "Very pointy peak (p⁴)."},
                                       {"InvSquare", "Wide soft body (p·(2−p))."}},
                                      control);
    layout->addWidget(combo);
    if (project) {
        const ParamField<Brush>& field = tableRow<&Brush::falloffPreset>();
        combo->setCurrentIndex(clampedIndex(std::int32_t(paramValue(field, project->brush)), combo->count()));
        writeChoice(combo, field);
    }
    return control;
}

QWidget* ToolOptionsBar::makeAngleSnapControl()
{
    auto* control = new QWidget;
    QHBoxLayout* layout = controlLayout(control);
    layout->addWidget(makeFlagBox(tableRow<&Brush::angleSnapEnabled>(), control));

    const ParamField<Brush>& degrees = tableRow<&Brush::angleSnapDegrees>();
    ParamSlider* slider = rowSlider(degrees, project, control);
    slider->setSuffix(QStringLiteral("°"));
    layout->addWidget(slider);
    if (!project)
        return control;

    connect(slider, &ParamSlider::valueChanged, this, [this, slider, &degrees](double v) {
        if (!project)
            return;
        // Whole steps only: the slider moves in steps of 5 without feeding its own change back.
        const double step = degrees.range.step;
        // With a step of 5, 47.3 gives 9.46 steps, rounds to 9 and stores 45. The clamp matters
        // where a limit is not a multiple of the step, since rounding could then pass it. The step
        // must not be 0.
        const double snapped = std::clamp(std::round(v / step) * step, degrees.range.minimum, degrees.range.maximum);
        setParamValue(degrees, project->brush, snapped);
        // The slider's value is compared as a whole number: at 47.3 it reads 47 and is moved to
        // 45, while at 45.3 it reads 45 and stays where it is. The brush holds 45 in both cases.
        if (snapped != double(std::lround(slider->value()))) {
            const bool blocked = slider->blockSignals(true);
            slider->setValue(snapped);
            slider->blockSignals(blocked);
        }
    });
    return control;
}

// Unlike the other combos, this one stores the item's data and not its index, because the mode
// numbers have a gap: Mesh Fill sits at index 2 but stores 3. That is why it makes its own
// connection instead of using writeChoice.
QWidget* ToolOptionsBar::makeFillModeControl()
{
    auto* control = new QWidget;
    QHBoxLayout* layout = controlLayout(control);
    layout->addWidget(fieldLabel(brushLabel<&Brush::fillMode>(), control));
    auto* combo = new QComboBox(control);
    const struct
    {
        const char* text;
        int mode;
        const char* tooltip;
    } items[] = {
        {"UV Island", 0, "Fill the whole UV shell under the cursor."},
        {"Triangle", 1, "Fill the single triangle under the cursor."},
        {"Mesh Fill", 3,
         "Fill the whole connected mesh part under the cursor (crosses UV seams; one connected part at a time)."},
    };
    for (const auto& item : items) {
        combo->addItem(tr(item.text), item.mode);
        combo->setItemData(combo->count() - 1, tr(item.tooltip), Qt::ToolTipRole);
    }
    layout->addWidget(combo);
    if (project) {
        // A mode without an item shows the first and stays stored until the user picks one.
        combo->setCurrentIndex(std::max(0, combo->findData(int(project->brush.fillMode))));
        connect(combo, &QComboBox::currentIndexChanged, this, [this, combo](int index) {
            if (project && index >= 0)
                setParamValue(tableRow<&Brush::fillMode>(), project->brush, combo->itemData(index).toInt());
        });
    }
    return control;
}

QWidget* ToolOptionsBar::buildBrushSection()
{
    QHBoxLayout* layout = nullptr;
    QWidget* page = newPage(layout);
    layout->addWidget(makeFalloffControl());
    layout->addWidget(makeAngleSnapControl());
    layout->addStretch();
    return page;
}

QWidget* ToolOptionsBar::buildAirbrushSection()
{
    // The same fields as the brush page, in widgets of its own.
    return buildBrushSection();
}

QWidget* ToolOptionsBar::buildFillSection()
{
    QHBoxLayout* layout = nullptr;
    QWidget* page = newPage(layout);
    layout->addWidget(makeFillModeControl());
    layout->addStretch();
    return page;
}

// Both the Smudge and the Blend tool show this page, so they edit the same strength and mix mode.
QWidget* ToolOptionsBar::buildSmudgeSection()
{
    QHBoxLayout* layout = nullptr;
    QWidget* page = newPage(layout);

    const ParamField<Brush>& strength = tableRow<&Brush::smudgeStrength>();
    layout->addWidget(fieldLabel(paramLabel(strength.label), page));
    ParamSlider* slider = rowSlider(strength, project, page);
    layout->addWidget(slider);

    const ParamField<Brush>& mix = tableRow<&Brush::smudgeMixMode>();
    layout->addWidget(fieldLabel(paramLabel(mix.label), page));
    // The items have no tooltips of their own; the one set on the combo below describes the field
    // as a whole.
    QComboBox* combo = comboWithItems({{"No mix", nullptr},
                                       {"Additive", nullptr},
                                       {"Subtractive", nullptr},
                                       {"Perceptual", nullptr}},
                                      page);
    combo->setToolTip(paramTooltip(mix.tooltip));
    layout->addWidget(combo);
    if (project) {
        combo->setCurrentIndex(clampedIndex(std::int32_t(paramValue(mix, project->brush)), combo->count()));
        // Connected after rowSlider has set the value, so building the page writes nothing. The
        // value is stored as it comes, without the snapping of the angle slider.
        connect(slider, &ParamSlider::valueChanged, this, [this, &strength](double v) {
            if (project)
                setParamValue(strength, project->brush, v);
        });
        writeChoice(combo, mix);
    }
    layout->addWidget(hintLabel(tr("Drag to smear paint across the surface  ·  works across UV seams"), page));
    layout->addStretch();
    return page;
}

QWidget* ToolOptionsBar::buildSelectSection()
{
    QHBoxLayout* layout = nullptr;
    QWidget* page = newPage(layout);

    const ParamField<Brush>& mode = tableRow<&Brush::selectMode>();
    layout->addWidget(fieldLabel(paramLabel(mode.label), page));
    QComboBox* combo = comboWithItems(
        {{"Paint-select", "Brush the selection."},
         {"Lasso", "Drag a freehand region; release to commit."},
         {"Polyline", "Click points; double-click / Enter to commit, Esc to cancel."},
         {"Rectangle", "Drag a rectangle; release to commit (Shift add / Ctrl subtract)."}},
        page);
    layout->addWidget(combo);

    layout->addWidget(makeFlagBox(tableRow<&Brush::selectThrough>(), page));
    if (project) {
        combo->setCurrentIndex(clampedIndex(std::int32_t(paramValue(mode, project->brush)), combo->count()));
        // writeChoice has already checked the project and stored the new index when this runs, so
        // the signal carries the new mode: picking Lasso stores 1 before listeners hear of it.
        writeChoice(combo, mode, [this] { emit selectModeChanged(project->brush.selectMode); });
    }
    layout->addWidget(hintLabel(tr("Shift = add  ·  Ctrl = subtract"), page));
    layout->addStretch();
    return page;
}

// A bare widget that gives tools without options an index in the stack; updateVisibility hides the
// bar while it is current.
QWidget* ToolOptionsBar::buildEmptySection()
{
    return new QWidget(this);
}

} // namespace tsln

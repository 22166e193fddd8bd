/*
 * Turns the active texture set into two rows of checkable buttons and keeps one view mode current.
 * Each rebuild first describes the wanted tabs as plain data, compares that with what the rows
 * hold, and makes new buttons if the two differ. Clicks and shortcuts both end in selectMode,
 * which stores the mode, checks its button and announces a change. The button group ties the parts
 * together: a button's id in it is its view mode, so a mode's tab is found by asking the group.
 */
#include "viewport/ChannelTabsOverlay.h"

#include "model/TextureSet.h"
#include "viewport/ChannelTabsDocument.h"
#include "viewport/ViewModes.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tsln {
namespace {

constexpr const char* kPanelStyle = "QFrame {  background: rgba(0,0,0,0.5);  border-radius: 4px;  padding: 2px;}";
constexpr const char* kTabStyle =
    "QPushButton {  background: rgba(0,0,0,0.5);  color: #999;  border: 1px solid rgba(255,255,255,0.05);  "
    "border-radius: 2px;  padding: 4px 10px;  font-size: 11px;  min-width: 28px;}"
    "QPushButton:hover { color: #d0d0d0; background: rgba(56,56,56,0.6); }"
    "QPushButton:checked {  background: #cc6e1a;  color: #fff;  border-color: #ff9933;}";

// The order of the baked-map row.
constexpr BakedMap kBakedRowOrder[] = {BakedMap::Position, BakedMap::WorldNormal, BakedMap::Curvature,
                                       BakedMap::AO, BakedMap::Thickness, BakedMap::Normal,
                                       BakedMap::MaterialID};

// The texts come from tables of C strings, so they are looked up under this fixed context name. A
// translation filed under another context is not found, and the source text is shown instead.
QString translated(const char* text)
{
    return QCoreApplication::translate("ChannelTabsOverlay", text);
}

QFrame* makeSep()
{
    auto* sep = new QFrame;
    sep->setFixedSize(1, 16);
    sep->setStyleSheet("background: rgba(255,255,255,0.15);");
    return sep;
}

void addSeparator(QHBoxLayout* row)
{
    row->addSpacing(4);
    row->addWidget(makeSep());
    row->addSpacing(4);
}

// takeAt hands over the layout item but not the widget in it, so both need deleting; spacing items
// have no widget. The widget is hidden at once because deleteLater waits for the event loop, which
// also keeps a button valid if the rebuild runs inside its own click.
void emptyRow(QHBoxLayout* row)
{
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

ChannelTabsOverlay::ChannelTabsOverlay(ChannelTabsDocument& document, QWidget* parent)
    : QWidget(parent), m_document(&document)
{
    setStyleSheet("background: transparent;");

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* panel = new QFrame(this);
    panel->setStyleSheet(kPanelStyle);
    // The stretches on either side keep the panel centred at its own width.
    outer->addStretch();
    outer->addWidget(panel, 0, Qt::AlignTop);
    outer->addStretch();

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    m_tabRowWidget = new QWidget(panel);
    m_tabRow = new QHBoxLayout(m_tabRowWidget);
    m_tabRow->setContentsMargins(0, 0, 0, 0);
    m_tabRow->setSpacing(2);
    column->addWidget(m_tabRowWidget);
    m_bakedRowWidget = new QWidget(panel);
    m_bakedRowWidget->setObjectName(QStringLiteral("bakedMapRow"));
    m_bakedRow = new QHBoxLayout(m_bakedRowWidget);
    m_bakedRow->setContentsMargins(0, 0, 0, 0);
    m_bakedRow->setSpacing(2);
    column->addWidget(m_bakedRowWidget);
    // The second row keeps its place while it has no tab, and both rows keep a tab's height while
    // their new buttons wait to be shown, so that the strip, and the 3D view under it, keep their
    // sizes when the tabs change (a map baked or linked, a channel added): a resized view moves under
    // the cursor mid-stroke and draws a frame at once, inside the event that resized it.
    QSizePolicy rowPolicy = m_bakedRowWidget->sizePolicy();
    rowPolicy.setRetainSizeWhenHidden(true);
    m_bakedRowWidget->setSizePolicy(rowPolicy);
    m_bakedRowWidget->hide();

    // One exclusive group spans both rows, so checking a baked-map tab unchecks a channel tab and
    // the reverse.
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    // idClicked follows clicks and not setChecked, so selectMode can check a button without being
    // called again.
    connect(m_group, &QButtonGroup::idClicked, this, &ChannelTabsOverlay::selectMode);

    const std::pair<QKeySequence, int> shortcuts[] = {
        {QKeySequence(Qt::Key_QuoteLeft), kViewModeShaded}, {QKeySequence(Qt::Key_1), 1},
        {QKeySequence(Qt::Key_2), 2}, {QKeySequence(Qt::Key_3), 3}, {QKeySequence(Qt::Key_4), 4},
        {QKeySequence(Qt::Key_M), kViewModeMask}};
    for (const auto& [keys, mode] : shortcuts) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::ApplicationShortcut);
        // The mode is copied into the lambda, which outlives the loop and its table.
        connect(shortcut, &QShortcut::activated, this, [this, m = mode] { selectMode(m); });
    }
    // The signal reports later changes, so the first set of tabs needs the direct call below.
    connect(&document, &ChannelTabsDocument::tabsChanged, this, &ChannelTabsOverlay::rebuild);
    rebuild();
}

void ChannelTabsOverlay::rebuild()
{
    std::vector<TabSpec> tabs = describeTabs();
    // The rows always hold the fixed tabs, so nothing built yet never equals a description.
    if (tabs != m_built)
        buildTabs(tabs);
    m_built = std::move(tabs);
    // This runs even when the buttons were kept: selectMode accepts a mode that has no tab, for
    // example from a shortcut, and the next rebuild then returns to Shaded.
    if (!m_group->button(m_currentMode)) {
        m_currentMode = kViewModeShaded;
        m_group->button(kViewModeShaded)->setChecked(true);
        emit viewModeChanged(kViewModeShaded);
    }
}

void ChannelTabsOverlay::selectMode(int mode)
{
    const bool changed = mode != m_currentMode;
    m_currentMode = mode;
    if (QAbstractButton* button = m_group->button(mode))
        button->setChecked(true);
    // Emitted last, so a listener that asks currentMode() gets the new mode.
    if (changed)
        emit viewModeChanged(mode);
}

void ChannelTabsOverlay::addTab(QHBoxLayout* row, const TabSpec& tab)
{
    auto* button = new QPushButton(tab.text);
    button->setCheckable(true);
    // Exclusivity is left to the group; auto-exclusive buttons exclude just those with the same
    // parent, and the two rows are different parents.
    button->setAutoExclusive(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(kTabStyle);
    if (!tab.toolTip.isEmpty())
        button->setToolTip(tab.toolTip);
    row->addWidget(button);
    // The mode serves as the id and must not be -1, for which the group would choose an id of its
    // own. buildTabs keeps separators, whose mode is -1, away from here.
    m_group->addButton(button, tab.mode);
    // Done after joining the group, so that checking this button unchecks any other. It also
    // carries the current mode over to the new buttons.
    button->setChecked(tab.mode == m_currentMode);
}

// Lists both rows in display order, the top row first. A set with three channels and one map that
// is baked and linked gives 2 fixed tabs, a separator, 3 channels, a separator, 2 fixed tabs and 1
// map: 10 entries. Without a set, the four fixed tabs and both separators remain.
std::vector<ChannelTabsOverlay::TabSpec> ChannelTabsOverlay::describeTabs() const
{
    std::vector<TabSpec> tabs;
    // A tab's tip names what it shows and, where the mode has one, its key.
    auto tip = [](int mode, const QString& name) {
        const ViewModeInfo* info = viewModeInfo(mode);
        const QString key = info && *info->key ? QString::fromLatin1(info->key) : QString();
        // Both values go into a single arg call, so a "%2" inside a channel name stays as text and
        // is not replaced by the key.
        return key.isEmpty() || name.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, key);
    };
    auto fixedTab = [&](bool baked, int mode) {
        const ViewModeInfo* info = viewModeInfo(mode);
        tabs.push_back({baked, mode, translated(info->text), tip(mode, translated(info->tooltip))});
    };
    // A default TabSpec has mode -1 and bakedRow false, which makes it a separator of the top row.
    auto separator = [&] { tabs.push_back({}); };

    fixedTab(false, kViewModeShaded);
    fixedTab(false, kViewModeFlat);
    separator();
    // The pointer turns null when the document is destroyed, which is treated like having no
    // active set.
    const TextureSet* set = m_document ? m_document->activeTextureSet() : nullptr;
    if (set) {
        for (const Channel& channel : set->channels) {
            const int mode = viewModeForChannelKind(channel.kind);
            const bool known = int(channel.kind) >= 0 && int(channel.kind) < kChannelKindCount;
            // An unknown kind shows "?" and gets no key, but still a tab of the Shaded mode.
            const QString name = QString::fromStdString(channel.name);
            tabs.push_back({false, mode, known ? translated(viewModeInfo(mode)->text) : QStringLiteral("?"),
                            known ? tip(mode, name) : name});
        }
    }
    separator();
    fixedTab(false, kViewModeMask);
    fixedTab(false, kViewModeFinalNormal);

    if (set) {
        for (BakedMap map : kBakedRowOrder) {
            const size_t m = size_t(map);
            // A map that is baked but not linked gets no tab, and neither does a linked one whose
            // status is not Baked.
            if (set->status[m] == BakedMapStatus::Baked && set->linked[m])
                fixedTab(true, viewModeForBakedMap(map));
        }
    }
    return tabs;
}

void ChannelTabsOverlay::buildTabs(const std::vector<TabSpec>& tabs)
{
    emptyRow(m_tabRow);
    emptyRow(m_bakedRow);
    // The old buttons live on until the event loop deletes them. Left in the group, they would
    // still answer for their modes beside the new ones. buttons() returns a list of its own, so
    // removing while looping over it is fine.
    for (QAbstractButton* button : m_group->buttons())
        m_group->removeButton(button);

    bool bakedTabs = false;
    for (const TabSpec& tab : tabs) {
        QHBoxLayout* row = tab.bakedRow ? m_bakedRow : m_tabRow;
        if (tab.mode < 0) {
            addSeparator(row);
            continue;
        }
        addTab(row, tab);
        bakedTabs = bakedTabs || tab.bakedRow;
    }
    // The Shaded tab is always there, and its button is every tab's.
    const int rowHeight = m_group->button(kViewModeShaded)->sizeHint().height();
    m_tabRowWidget->setMinimumHeight(rowHeight);
    m_bakedRowWidget->setMinimumHeight(rowHeight);
    m_bakedRowWidget->setVisible(bakedTabs);
}

} // namespace tsln

// The blocks under layer rows that list a layer's mask entries or colour effects, top entry first:
// each row's eye, kind glyph, name and caption, its move and delete buttons, and what a click on the
// row selects.
#include "panels/LayersPanel.h"

#include "commands/CommandViewport.h"
#include "commands/LayerEffectCommands.h"
#include "commands/MaskEntryCommands.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/LayerRowWidgets.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tsln {

namespace {

using EditTarget = LayerStack::EditTarget;

// What tells the two blocks apart; the theme styles each by its object name (its highlighted rows
// as well, by the block they sit in).
struct BlockLook
{
    const char* objectName;
    const char* header; // translated, with the count and the plural ending
    const char* addTip;
    const char* upTip;
    const char* downTip;
    const char* deleteTip;
};

const BlockLook kMaskLook{
    "maskSubStack",
    QT_TRANSLATE_NOOP("LayersPanel", "Mask \u00B7 %1 entr%2"),
    QT_TRANSLATE_NOOP("LayersPanel", "Add mask entry"),
    QT_TRANSLATE_NOOP("LayersPanel", "Move entry up"),
    QT_TRANSLATE_NOOP("LayersPanel", "Move entry down"),
    QT_TRANSLATE_NOOP("LayersPanel", "Delete entry"),
};

const BlockLook kEffectLook{
    "effectSubStack",
    QT_TRANSLATE_NOOP("LayersPanel", "Effects \u00B7 %1 entr%2"),
    QT_TRANSLATE_NOOP("LayersPanel", "Add color effect"),
    QT_TRANSLATE_NOOP("LayersPanel", "Move effect up"),
    QT_TRANSLATE_NOOP("LayersPanel", "Move effect down"),
    QT_TRANSLATE_NOOP("LayersPanel", "Delete effect"),
};

const char kEffectGlyphColour[] = "#5aa9ff";
const char kEmptyMaskHint[] =
    QT_TRANSLATE_NOOP("LayersPanel", "Empty stack \u2014 add a generator, filter, or paint entry.");

const BlockLook& lookOf(EntryStack which)
{
    return which == EntryStack::Mask ? kMaskLook : kEffectLook;
}

// Every entry row has three of these icons and the rows are rebuilt at every refresh: each is
// cropped and faded once.
QIcon entryIcon(const char* path)
{
    static QHash<QString, QIcon> icons;
    const QString key = QString::fromLatin1(path);
    auto it = icons.constFind(key);
    if (it == icons.constEnd())
        it = icons.insert(key, makeFadedDisabledIcon(key));
    return *it;
}

QToolButton* entryButton(const char* icon, const QString& tip, bool enabled)
{
    auto* button = new QToolButton;
    button->setIcon(entryIcon(icon));
    button->setIconSize(QSize(12, 12));
    button->setFixedSize(16, 16);
    button->setObjectName(QStringLiteral("entryButton"));
    button->setToolTip(tip);
    button->setEnabled(enabled);
    // A click leaves the keyboard focus where it was, so tool keys keep reaching the viewport.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

const std::vector<MaskEntry>* entriesOf(const Layer& layer, EntryStack which)
{
    if (which == EntryStack::Mask)
        return layer.mask ? &layer.mask->stack : nullptr;
    return layer.effects ? &layer.effects->stack : nullptr;
}

std::uint32_t activeEntryOf(const Layer& layer, EntryStack which)
{
    if (which == EntryStack::Mask)
        return layer.mask ? layer.mask->activeEntryId : 0;
    return layer.effects ? layer.effects->activeEntryId : 0;
}

} // namespace

QFrame* LayersPanel::buildMaskSubStackBlock(const Layer& layer, int setIndex)
{
    return buildSubStackBlock(layer, setIndex, EntryStack::Mask);
}

QFrame* LayersPanel::buildEffectSubStackBlock(const Layer& layer, int setIndex)
{
    return buildSubStackBlock(layer, setIndex, EntryStack::Effect);
}

QFrame* LayersPanel::buildSubStackBlock(const Layer& layer, int setIndex, EntryStack which)
{
    const BlockLook& look = lookOf(which);
    auto* block = new QFrame;
    block->setObjectName(QLatin1String(look.objectName));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(28, 4, 4, 4);
    column->setSpacing(2);
    fillSubStackBlock(*block, layer, setIndex, which);
    return block;
}

// The header (count and add button), one row per entry, top entry first, and for an empty mask the
// hint. The block's key names the set, the layer and the stack; each of its rows' keys and looks name
// the rest.
void LayersPanel::fillSubStackBlock(QFrame& block, const Layer& layer, int setIndex, EntryStack which)
{
    const BlockLook& look = lookOf(which);
    const std::vector<MaskEntry> none;
    const std::vector<MaskEntry>* found = entriesOf(layer, which);
    const std::vector<MaskEntry>& entries = found ? *found : none;
    const int count = static_cast<int>(entries.size());
    const std::uint32_t activeId = activeEntryOf(layer, which);
    const std::uint32_t layerId = layer.id;

    std::vector<RowWant> wanted;
    std::vector<int> entryAt; // the entry index of each wanted row; -1 for the header, -2 for the hint
    wanted.push_back({QStringLiteral("head"), QByteArray::number(count)});
    entryAt.push_back(-1);
    for (int i = count - 1; i >= 0; --i) {
        const MaskEntry& entry = entries[size_t(i)];
        QByteArray rowLook = QByteArray::number(int(entry.kind)) + ',' + char('0' + entry.visible) +
                             char('0' + (entry.id == activeId)) + char('0' + (i < count - 1)) + char('0' + (i > 0)) +
                             ',' + QByteArray::fromStdString(entry.name);
        wanted.push_back({QStringLiteral("e%1").arg(entry.id), std::move(rowLook)});
        entryAt.push_back(i);
    }
    if (count == 0 && which == EntryStack::Mask) {
        wanted.push_back({QStringLiteral("hint"), QByteArray()});
        entryAt.push_back(-2);
    }

    const auto build = [&](std::size_t row) -> QWidget* {
        const int i = entryAt[row];
        if (i >= 0) {
            const MaskEntry& entry = entries[size_t(i)];
            return buildEntryRow(entry, layer, setIndex, which, i, count, entry.id == activeId);
        }
        if (i == -2) {
            auto* hint = new QLabel(tr(kEmptyMaskHint));
            hint->setObjectName(QStringLiteral("subStackHint"));
            hint->setWordWrap(true);
            return hint;
        }
        auto* header = new QWidget;
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 0, 0);
        headerRow->setSpacing(6);
        auto* title =
            new QLabel(tr(look.header).arg(count).arg(count == 1 ? QStringLiteral("y") : QStringLiteral("ies")));
        title->setObjectName(QStringLiteral("subStackTitle"));
        headerRow->addWidget(title, 1);
        auto* add = new QToolButton;
        add->setText(QStringLiteral("+"));
        add->setToolTip(tr(look.addTip));
        add->setFixedSize(20, 20);
        add->setFocusPolicy(Qt::NoFocus);
        connect(add, &QToolButton::clicked, this, [this, add, layerId, which] {
            // The menu drops down below the button's left edge.
            const QPoint at = add->mapToGlobal(QPoint(0, add->height()));
            if (which == EntryStack::Mask)
                showAddMaskEntryMenu(layerId, at);
            else
                showAddLayerEffectMenu(layerId, at);
        });
        headerRow->addWidget(add);
        return header;
    };
    keepRows(*static_cast<QBoxLayout*>(block.layout()), wanted, build,
             [this](QWidget* widget) { retireRow(widget); });
}

ClickableRow* LayersPanel::buildEntryRow(const MaskEntry& entry, const Layer& layer, int setIndex, EntryStack which,
                                         int index, int count, bool highlighted)
{
    const BlockLook& look = lookOf(which);
    const std::uint32_t layerId = layer.id;
    const std::uint32_t entryId = entry.id;
    // Layer id 0: an entry row neither starts a layer drag nor takes a dropped one.
    auto* row = new ClickableRow(
        [this, setIndex, layerId, which, entryId](QMouseEvent*) { selectEntry(setIndex, layerId, which, entryId); },
        nullptr, 0);
    if (which == EntryStack::Mask) {
        row->onContextMenuRequested = [this, setIndex, layerId, entryId](QPoint at) {
            selectEntry(setIndex, layerId, EntryStack::Mask, entryId);
            showMaskEntryContextMenu(layerId, entryId, at);
        };
    }
    row->setMinimumHeight(26);
    row->setObjectName(highlighted ? QStringLiteral("entrySel") : QStringLiteral("entry"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(highlighted ? 4 : 6, 2, 4, 2);
    layout->setSpacing(6);

    auto* eye = new ClickableLabel(entry.visible ? QStringLiteral("\u25C9") : QStringLiteral("\u25EF"),
                                   [this, setIndex, layerId, which, entryId] {
                                       toggleEntryVisibility(setIndex, layerId, which, entryId);
                                   });
    eye->setCursor(Qt::PointingHandCursor);
    eye->setObjectName(QStringLiteral("entryEye"));
    eye->setFixedWidth(14);
    layout->addWidget(eye);

    const EntryKindLook kind = entryKindLook(entry.kind);
    auto* glyph = new TintedLabel(QString::fromUtf8(kind.glyph),
                                  QColor(QLatin1String(which == EntryStack::Mask ? kind.maskColour : kEffectGlyphColour)));
    glyph->setObjectName(QStringLiteral("entryGlyph"));
    glyph->setFixedWidth(14);
    layout->addWidget(glyph);

    auto* name = new QLabel(QString::fromStdString(entry.name));
    name->setObjectName(QStringLiteral("entryName"));
    // Names come from files: shown as they are, never as markup.
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name, 1);

    auto* caption = new QLabel(QString::fromUtf8(kind.caption));
    caption->setObjectName(QStringLiteral("entryKind"));
    layout->addWidget(caption);

    QToolButton* up = entryButton(":/icons/reorder_UP_toolbar.png", tr(look.upTip), index < count - 1);
    QToolButton* down = entryButton(":/icons/reorder_DOWN_toolbar.png", tr(look.downTip), index > 0);
    QToolButton* remove = entryButton(":/icons/delete_toolbar.png", tr(look.deleteTip), true);
    connect(up, &QToolButton::clicked, this,
            [this, setIndex, layerId, which, entryId] { moveEntry(setIndex, layerId, which, entryId, +1); });
    connect(down, &QToolButton::clicked, this,
            [this, setIndex, layerId, which, entryId] { moveEntry(setIndex, layerId, which, entryId, -1); });
    connect(remove, &QToolButton::clicked, this,
            [this, setIndex, layerId, which, entryId] { deleteEntry(setIndex, layerId, which, entryId); });
    layout->addWidget(up);
    layout->addWidget(down);
    layout->addWidget(remove);
    return row;
}

// ---- Entry actions --------------------------------------------------------------------------

// The entry becomes the edit target; the properties editor follows the selection at the refresh.
void LayersPanel::selectEntry(int setIndex, std::uint32_t layerId, EntryStack which, std::uint32_t entryId)
{
    if (!project)
        return;
    if (TextureSet* set = rowSet(setIndex)) {
        LayerStack& stack = set->layerStack;
        if (which == EntryStack::Mask) {
            stack.setActiveLayer(layerId, EditTarget::MaskEntry);
            stack.setActiveMaskEntry(layerId, entryId);
        } else {
            stack.setActiveLayer(layerId, EditTarget::LayerEffect);
            stack.setActiveLayerEffectEntry(layerId, entryId);
        }
    }
    notifySelectionChanged();
}

// Every toggle is a step of its own. Undo and redo rebuild the rows through the change callback,
// which holds the panel weakly: the step may outlive it.
void LayersPanel::toggleEntryVisibility(int setIndex, std::uint32_t layerId, EntryStack which,
                                        std::uint32_t entryId)
{
    static constexpr FlagField<MaskEntry> kMaskEntryVisibility =
        tableFlagField<&MaskEntry::visible>("Toggle Mask Entry Visibility", bothMarks);
    static constexpr FlagField<MaskEntry> kEffectVisibility =
        tableFlagField<&MaskEntry::visible>("Toggle Effect Visibility", bothMarks);
    if (!context || !rowSet(setIndex))
        return;
    QPointer<LayersPanel> self(this);
    toggleEntryFlag(*context, {setIndex, layerId, which, entryId},
                    which == EntryStack::Mask ? kMaskEntryVisibility : kEffectVisibility, [self] {
                        if (self)
                            self->notifySelectionChanged();
                    });
}

void LayersPanel::moveEntry(int setIndex, std::uint32_t layerId, EntryStack which, std::uint32_t entryId, int step)
{
    if (!rowSet(setIndex))
        return;
    if (which == EntryStack::Mask) {
        if (push(std::make_unique<ReorderMaskEntryCommand>(project, commandView(), setIndex, layerId, entryId, step)))
            refresh();
    } else if (push(std::make_unique<ReorderLayerEffectCommand>(project, commandView(), setIndex, layerId, entryId,
                                                                step))) {
        notifySelectionChanged();
    }
}

void LayersPanel::deleteEntry(int setIndex, std::uint32_t layerId, EntryStack which, std::uint32_t entryId)
{
    if (!rowSet(setIndex))
        return;
    const bool pushed =
        which == EntryStack::Mask
            ? push(std::make_unique<RemoveMaskEntryCommand>(project, commandView(), setIndex, layerId, entryId))
            : push(std::make_unique<RemoveLayerEffectCommand>(project, commandView(), setIndex, layerId, entryId));
    if (pushed)
        notifySelectionChanged();
}

} // namespace tsln

// The export window's Presets tab: the preset list and its actions, the output cards that edit a
// user preset, and the store after every change.
#include "export/ui/ExportDialog.h"

#include "export/ExportFileNames.h"
#include "export/ui/ExportLabels.h"
#include "model/Channel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <array>

namespace tsln {

namespace {

// Plain text is forced because preset names are typed by the user, and a QLabel left on automatic
// detection would render markup in them. The object name selects the style sheet rule. The label
// has no parent until a layout takes it.
QLabel* plainLabel(const QString& text, const char* objectName)
{
    auto* l = new QLabel(text);
    l->setObjectName(QLatin1String(objectName));
    l->setTextFormat(Qt::PlainText);
    return l;
}

// An output field's label as the editor shows it, from the field's table row.
QString outputLabel(const ParamField<ExportOutput>* row)
{
    return row && row->label ? ExportDialog::tr(row->label) : QString();
}

// A missing row or tooltip gives an empty string, which Qt treats as no tooltip.
QString outputTooltip(const ParamField<ExportOutput>* row)
{
    return row && row->tooltip ? ExportDialog::tr(row->tooltip) : QString();
}

// Push buttons in a QDialog are auto-default, so without turning that off, Enter in a text field
// could click one of these.
QPushButton* smallButton(const QString& text)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QStringLiteral("smallBtn"));
    b->setAutoDefault(false);
    return b;
}

// The enum's value becomes the channel index, so it has to agree with the indices slotSourceList
// uses for the combo to find its entry.
ExportSource channelSource(ExportSourceKind kind, ChannelKind channel)
{
    return {kind, int32_t(channel), -1, 0.0f};
}

// A PNG output of base colour's RGB with a constant alpha of 1, alpha not written.
ExportOutput baseColourOutput(const char* stem, uint8_t colorSpace)
{
    ExportOutput out;
    out.filenameStem = stem;
    out.channels = {channelSource(ExportSourceKind::ChannelR, ChannelKind::BaseColor),
                    channelSource(ExportSourceKind::ChannelG, ChannelKind::BaseColor),
                    channelSource(ExportSourceKind::ChannelB, ChannelKind::BaseColor),
                    ExportSource{ExportSourceKind::Constant, -1, -1, 1.0f}};
    // 1 is sRGB and any other value is shown as linear, as the colour space combo of the output
    // card reads it.
    out.colorSpace = colorSpace;
    out.flipNormalY = false;
    out.writeAlpha = false;
    out.enabled = true;
    out.format = ExportFormat::PNG;
    out.bitDepth = ExportBitDepth::Bit8;
    out.jpegQuality = 95;
    return out;
}

// Decides only whether the quality box is shown. The stored quality survives a change to PNG and
// is there again on return to JPEG.
bool hasQuality(ExportFormat format)
{
    return format == ExportFormat::JPEG || format == ExportFormat::WebP;
}

QString extensionText(ExportFormat format)
{
    return QLatin1Char('.') + ExportFileNames::extensionFor(format);
}

} // namespace

// Builds the list column on the left and an empty scrolling editor on the right, then lets the
// refresh methods fill both. The page is returned without a parent, so the caller has to place it
// in a widget that owns it.
QWidget* ExportDialog::buildPresetsTab()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dialogBody"));
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(14);

    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(plainLabel(tr("Presets"), "sectionLabel"));
    ui.presetListWidget = new QListWidget;
    ui.presetListWidget->setObjectName(QStringLiteral("presetList"));
    ui.presetListWidget->setFixedWidth(190);
    left->addWidget(ui.presetListWidget, 1);
    auto* firstRow = new QHBoxLayout;
    firstRow->setSpacing(4);
    ui.create = smallButton(tr("Create"));
    ui.duplicate = smallButton(tr("Duplicate"));
    firstRow->addWidget(ui.create);
    firstRow->addWidget(ui.duplicate);
    auto* secondRow = new QHBoxLayout;
    secondRow->setSpacing(4);
    ui.rename = smallButton(tr("Rename"));
    ui.remove = smallButton(tr("Delete"));
    secondRow->addWidget(ui.rename);
    secondRow->addWidget(ui.remove);
    left->addLayout(firstRow);
    left->addLayout(secondRow);
    layout->addLayout(left);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("outputsContainer"));
    scroll->setWidgetResizable(true);
    // With no horizontal bar, cards have to fit the width of the view, which is why the slot
    // combos are allowed to shrink.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("dialogBody"));
    // Kept in ui because refreshPresetEditor empties and refills this layout; the editor widget
    // around it stays the same throughout.
    ui.editorLayout = new QVBoxLayout(editor);
    ui.editorLayout->setContentsMargins(12, 10, 12, 10);
    ui.editorLayout->setSpacing(8);
    scroll->setWidget(editor);
    layout->addWidget(scroll, 1);

    connect(ui.presetListWidget, &QListWidget::currentRowChanged, this, &ExportDialog::onPresetListRow);
    connect(ui.create, &QPushButton::clicked, this, &ExportDialog::onPresetCreate);
    connect(ui.duplicate, &QPushButton::clicked, this, &ExportDialog::onPresetDuplicate);
    connect(ui.rename, &QPushButton::clicked, this, &ExportDialog::onPresetRename);
    connect(ui.remove, &QPushButton::clicked, this, &ExportDialog::onPresetDelete);

    // These need the ui pointers set above. The list refresh blocks the list's signals, so filling
    // it does not run onPresetListRow although that is already connected.
    refreshPresetList();
    refreshPresetEditor();
    return page;
}

// ---- Selection and lists ----

ExportPreset* ExportDialog::activePreset()
{
    // Null when no preset is active, as during a deletion, when the index is -1. The pointer aims
    // into the vector, so adding or erasing presets can leave it dangling; look it up again after
    // either.
    const int index = presets.activePresetIndex;
    return index >= 0 && index < int(presets.presets.size()) ? &presets.presets[std::size_t(index)] : nullptr;
}

// Checks range only. After an earlier output is removed, an old index may still pass while naming
// a different output, so cards must be rebuilt when outputs shift.
bool ExportDialog::validOutput(int presetIndex, int outputIndex) const
{
    return presetIndex >= 0 && presetIndex < int(presets.presets.size()) && outputIndex >= 0 &&
           outputIndex < int(presets.presets[std::size_t(presetIndex)].outputs.size());
}

void ExportDialog::refreshPresetList()
{
    if (!ui.presetListWidget)
        return;
    // Clearing the list and setting the row would emit currentRowChanged and run onPresetListRow,
    // which could switch the active preset halfway through the refill.
    const QSignalBlocker block(ui.presetListWidget);
    ui.presetListWidget->clear();
    for (const ExportPreset& preset : presets.presets)
        ui.presetListWidget->addItem(QString::fromStdString(preset.name));
    if (presets.activePresetIndex >= 0 && presets.activePresetIndex < ui.presetListWidget->count())
        ui.presetListWidget->setCurrentRow(presets.activePresetIndex);
}

void ExportDialog::rebuildPresetCombo()
{
    if (!ui.presetCombo)
        return;
    // The first item added to an empty combo becomes current by itself, so without the blocker the
    // refill would announce a choice of preset 0. With an active index of -1 the combo rests on
    // that first item until selectPreset sets another.
    const QSignalBlocker block(ui.presetCombo);
    ui.presetCombo->clear();
    for (const ExportPreset& preset : presets.presets)
        ui.presetCombo->addItem(QString::fromStdString(preset.name));
    if (presets.activePresetIndex >= 0 && presets.activePresetIndex < ui.presetCombo->count())
        ui.presetCombo->setCurrentIndex(presets.activePresetIndex);
}

// The single route for changing the active preset: it stores the index, brings the combo and the
// list into line, then rebuilds what depends on it. An index out of range is ignored. Selecting
// the preset already active still refreshes everything, which addUserPreset and onPresetDelete can
// count on.
void ExportDialog::selectPreset(int index)
{
    if (index < 0 || index >= int(presets.presets.size()))
        return;
    presets.activePresetIndex = index;
    if (ui.presetCombo && ui.presetCombo->currentIndex() != index) {
        // Blocked so that moving one widget to match the other does not come back as a new
        // selection.
        const QSignalBlocker block(ui.presetCombo);
        ui.presetCombo->setCurrentIndex(index);
    }
    if (ui.presetListWidget && ui.presetListWidget->currentRow() != index) {
        const QSignalBlocker block(ui.presetListWidget);
        ui.presetListWidget->setCurrentRow(index);
    }
    // Built-in presets come first in the vector: with a builtinCount of 5, index 5 is the first
    // user preset.
    const bool user = index >= presets.builtinCount;
    if (ui.rename)
        ui.rename->setEnabled(user);
    if (ui.remove)
        ui.remove->setEnabled(user);
    refreshSettingsDetail();
    refreshPresetEditor();
}

void ExportDialog::onPresetIndexChanged(int index)
{
    selectPreset(index);
}

void ExportDialog::onPresetListRow(int row)
{
    // Row -1 means the list has no current row. Skipping the active row avoids rebuilding the
    // editor for nothing.
    if (row >= 0 && row != presets.activePresetIndex)
        selectPreset(row);
}

// ---- The editor column ----

void ExportDialog::refreshPresetEditor()
{
    if (!ui.editorLayout)
        return;
    // A handler of a widget inside the column may be running: widgets go after the current event.
    while (QLayoutItem* item = ui.editorLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden and detached at once, so the old cards do not stay visible beside the new
            // ones while they wait for deletion.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting it does not delete the widget
        // it held.
        delete item;
    }
    const ExportPreset* preset = activePreset();
    if (!preset)
        return;
    const int presetIndex = presets.activePresetIndex;
    const bool user = presetIndex >= presets.builtinCount;

    ui.editorLayout->addWidget(plainLabel(QString::fromStdString(preset->name), "sectionLabel"));
    if (!user) {
        QLabel* banner =
            plainLabel(tr("Built-in preset — read-only. Use Duplicate to make an editable copy."), "builtinBanner");
        banner->setWordWrap(true);
        ui.editorLayout->addWidget(banner);
    }
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("dialogBody"));
    auto* cards = new QVBoxLayout(container);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    // Each card remembers its preset and output index, not a pointer, so the cards are valid only
    // while those positions hold.
    for (std::size_t i = 0; i < preset->outputs.size(); ++i)
        cards->addWidget(buildOutputEditCard(presetIndex, int(i)));
    if (preset->outputs.empty())
        cards->addWidget(plainLabel(tr("No outputs yet — add one below."), "sectionLabelHint"));
    if (user) {
        QPushButton* add = smallButton(tr("+ Add output"));
        cards->addWidget(add, 0, Qt::AlignLeft);
        connect(add, &QPushButton::clicked, this, [this, presetIndex] { addOutput(presetIndex); });
    }
    cards->addStretch(1);
    // Disabling the container greys out every control of a built-in preset in one step. For a user
    // preset, a control disabled on its own, such as the alpha source, stays disabled.
    container->setEnabled(user);
    ui.editorLayout->addWidget(container, 1);
}

// Lists the depths of a format and selects the requested one if it can be chosen, otherwise the
// first that can. A 16-bit output moved from PNG to TIFF keeps 16-bit; moved to JPEG it shows
// 8-bit. Signals are blocked, so a caller that wants the resulting depth stored must read it back
// from the combo.
void ExportDialog::fillDepthCombo(QComboBox* combo, ExportFormat format, ExportBitDepth depth)
{
    const QSignalBlocker block(combo);
    combo->clear();
    // A QComboBox uses a QStandardItemModel unless given another, and single entries can be
    // disabled only through it. If the cast fails, entries stay enabled.
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    int chosen = -1;
    for (const auto& [value, allowed] : ExportLabels::allowedDepths(format)) {
        combo->addItem(ExportLabels::depthLabel(int(value)), int(value));
        if (model && !allowed)
            model->item(combo->count() - 1)->setEnabled(false);
        if (allowed && value == depth)
            chosen = combo->count() - 1;
    }
    if (chosen < 0 && model) {
        for (int i = 0; i < combo->count() && chosen < 0; ++i) {
            if (model->item(i)->isEnabled())
                chosen = i;
        }
    }
    // When no depth can be chosen, as for EXR, chosen is still -1 and the combo stays on its first
    // entry, which became current when it was added.
    if (chosen >= 0)
        combo->setCurrentIndex(chosen);
}

// Builds a combo whose items carry whole ExportSource values, so a handler reads the choice
// straight from the item data. That relies on the metatype declaration in ExportLabels.h.
QComboBox* ExportDialog::makeSlotCombo(const ExportSource& source)
{
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("slotCombo"));
    // Four of them share a card's width: they may be narrower than their longest label.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(6);
    int current = -1;
    for (const ExportLabels::SlotSource& entry : ExportLabels::slotSourceList()) {
        combo->addItem(entry.label, QVariant::fromValue(entry.source));
        // The first match wins; later entries are still added.
        if (current < 0 && ExportLabels::sameSlotSource(entry.source, source))
            current = combo->count() - 1;
    }
    // A source the list lacks, such as a constant of 0.5, gets an entry of its own at the end.
    // Without it the combo would show some other source than the one stored.
    if (current < 0) {
        combo->addItem(ExportLabels::sourceLabel(source), QVariant::fromValue(source));
        current = combo->count() - 1;
    }
    combo->setCurrentIndex(current);
    return combo;
}

QFrame* ExportDialog::buildOutputEditCard(int presetIndex, int outputIndex)
{
    // Valid only while the card is being built. The handlers must not capture it, because adding
    // or removing outputs moves the elements; they capture the two indices instead. Both have to
    // be in range here, as nothing checks them.
    const ExportOutput& output = presets.presets[std::size_t(presetIndex)].outputs[std::size_t(outputIndex)];
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("outputEditCard"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(10, 8, 10, 8);
    rows->setSpacing(8);

    // Every control shows the output before it is connected, so building never edits the preset.
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* include = new QCheckBox;
    include->setChecked(output.enabled);
    include->setToolTip(outputTooltip(paramField<&ExportOutput::enabled>()));
    auto* stem = new QLineEdit(QString::fromStdString(output.filenameStem));
    stem->setObjectName(QStringLiteral("stemEdit"));
    stem->setToolTip(outputTooltip(paramField<&ExportOutput::filenameStem>()));
    QLabel* ext = plainLabel(extensionText(output.format), "filenameExt");
    auto* remove = new QPushButton(QStringLiteral("×"));
    remove->setObjectName(QStringLiteral("removeOutputBtn"));
    remove->setAutoDefault(false);
    remove->setFixedWidth(22);
    remove->setProperty("glyph", true);
    remove->setToolTip(tr("Remove this output"));
    first->addWidget(include);
    first->addWidget(stem, 1);
    first->addWidget(ext);
    first->addWidget(remove);
    rows->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    auto* format = new QComboBox;
    format->setObjectName(QStringLiteral("slotCombo"));
    format->setToolTip(outputTooltip(paramField<&ExportOutput::format>()));
    // Row and enum value are the same number, which needs the formats to run from 0 with EXR last.
    // The lines below rely on it, using the value as a row.
    for (int f = 0; f <= int(ExportFormat::EXR); ++f)
        format->addItem(ExportLabels::formatName(f), f);
    if (auto* model = qobject_cast<QStandardItemModel*>(format->model()))
        model->item(int(ExportFormat::EXR))->setEnabled(false);
    // A stored value beyond EXR shows as the first format; the preset itself is not changed by
    // that.
    format->setCurrentIndex(int(output.format) <= int(ExportFormat::EXR) ? int(output.format) : 0);
    auto* depth = new QComboBox;
    depth->setObjectName(QStringLiteral("slotCombo"));
    depth->setToolTip(outputTooltip(paramField<&ExportOutput::bitDepth>()));
    fillDepthCombo(depth, output.format, output.bitDepth);
    const ParamRange qualityRange = paramField<&ExportOutput::jpegQuality>()->range;
    auto* quality = new QSpinBox;
    quality->setObjectName(QStringLiteral("miniSpin"));
    // The range has to come before the value: a new spin box stops at 99 and would cut a stored
    // 100.
    quality->setRange(int(qualityRange.minimum), int(qualityRange.maximum));
    quality->setSuffix(QStringLiteral("%"));
    quality->setValue(output.jpegQuality);
    quality->setToolTip(outputTooltip(paramField<&ExportOutput::jpegQuality>()));
    quality->setVisible(hasQuality(output.format));
    second->addWidget(plainLabel(outputLabel(paramField<&ExportOutput::format>()), "metaLabel"));
    second->addWidget(format);
    second->addSpacing(8);
    second->addWidget(plainLabel(outputLabel(paramField<&ExportOutput::bitDepth>()), "metaLabel"));
    second->addWidget(depth);
    second->addSpacing(8);
    second->addWidget(quality);
    second->addStretch(1);
    rows->addLayout(second);

    auto* third = new QHBoxLayout;
    third->setSpacing(10);
    auto* space = new QComboBox;
    space->setObjectName(QStringLiteral("slotCombo"));
    space->addItems({tr("Linear"), tr("sRGB")});
    space->setCurrentIndex(output.colorSpace == 1 ? 1 : 0);
    auto* flip = new QCheckBox(outputLabel(paramField<&ExportOutput::flipNormalY>()));
    flip->setChecked(output.flipNormalY);
    flip->setToolTip(outputTooltip(paramField<&ExportOutput::flipNormalY>()));
    auto* alpha = new QCheckBox(outputLabel(paramField<&ExportOutput::writeAlpha>()));
    alpha->setChecked(output.writeAlpha);
    alpha->setToolTip(outputTooltip(paramField<&ExportOutput::writeAlpha>()));
    third->addWidget(plainLabel(outputLabel(paramField<&ExportOutput::colorSpace>()), "metaLabel"));
    third->addWidget(space);
    third->addSpacing(8);
    third->addWidget(flip);
    third->addWidget(alpha);
    third->addStretch(1);
    rows->addLayout(third);

    auto* sourceGrid = new QGridLayout;
    sourceGrid->setHorizontalSpacing(6);
    sourceGrid->setVerticalSpacing(4);
    const char* const tags[] = {"R", "G", "B", "A"};
    const char* const tagNames[] = {"slotTagR", "slotTagG", "slotTagB", "slotTagA"};
    QComboBox* alphaSource = nullptr;
    std::array<QComboBox*, 4> sourceCombos{};
    for (int slot = 0; slot < 4; ++slot) {
        // Tag and combo alternate along one row: slot 2 puts its tag in column 4 and its combo in
        // column 5. Only combo columns stretch, so the four share the spare width.
        sourceGrid->addWidget(plainLabel(QLatin1String(tags[slot]), tagNames[slot]), 0, 2 * slot);
        QComboBox* combo = makeSlotCombo(output.channels[std::size_t(slot)]);
        sourceGrid->addWidget(combo, 0, 2 * slot + 1);
        sourceGrid->setColumnStretch(2 * slot + 1, 1);
        sourceCombos[std::size_t(slot)] = combo;
    }
    alphaSource = sourceCombos[3];
    // The alpha source matters only when alpha is written. Disabling the combo keeps the stored
    // source, ready for when alpha is switched on again.
    alphaSource->setEnabled(output.writeAlpha);
    rows->addLayout(sourceGrid);

    // Every handler looks its output up again and does nothing when it is gone.
    const auto edit = [this, presetIndex, outputIndex](auto change, bool detail = true) {
        if (!validOutput(presetIndex, outputIndex))
            return;
        // The change runs before store, so what is saved already includes it. It also runs before
        // this lambda returns, so a change may capture the signal's arguments by reference, as the
        // file stem handler does.
        change(presets.presets[std::size_t(presetIndex)].outputs[std::size_t(outputIndex)]);
        store(presetIndex);
        if (detail)
            refreshSettingsDetail();
    };
    connect(include, &QCheckBox::toggled, this, [edit](bool on) { edit([on](ExportOutput& o) { o.enabled = on; }); });
    // textEdited fires for typing only, not for text set by code, and each keystroke is stored.
    connect(stem, &QLineEdit::textEdited, this, [edit](const QString& text) {
        edit([&text](ExportOutput& o) { o.filenameStem = text.toStdString(); });
    });
    connect(remove, &QPushButton::clicked, this,
            [this, presetIndex, outputIndex] { removeOutput(presetIndex, outputIndex); });
    connect(format, &QComboBox::currentIndexChanged, this, [=](int) {
        edit([=](ExportOutput& o) {
            o.format = static_cast<ExportFormat>(format->currentData().toInt());
            // Order matters: the format is set, the depths are refilled for it, and the depth is
            // read back, because the refill is silent and the depth combo's own handler does not
            // run. Switching a 16-bit PNG to JPEG thus stores JPEG and 8-bit together in one save.
            fillDepthCombo(depth, o.format, o.bitDepth);
            if (depth->currentIndex() >= 0)
                o.bitDepth = static_cast<ExportBitDepth>(depth->currentData().toInt());
            quality->setVisible(hasQuality(o.format));
            ext->setText(extensionText(o.format));
        });
    });
    connect(depth, &QComboBox::currentIndexChanged, this, [=](int index) {
        // -1 means an empty combo, whose missing data would read as depth 0.
        if (index < 0)
            return;
        edit([=](ExportOutput& o) { o.bitDepth = static_cast<ExportBitDepth>(depth->currentData().toInt()); });
    });
    connect(quality, &QSpinBox::valueChanged, this,
            [edit](int value) { edit([value](ExportOutput& o) { o.jpegQuality = value; }, false); });
    connect(space, &QComboBox::currentIndexChanged, this,
            [edit](int index) { edit([index](ExportOutput& o) { o.colorSpace = index == 1 ? 1 : 0; }); });
    connect(flip, &QCheckBox::toggled, this, [edit](bool on) { edit([on](ExportOutput& o) { o.flipNormalY = on; }); });
    connect(alpha, &QCheckBox::toggled, this, [edit, alphaSource](bool on) {
        edit([on, alphaSource](ExportOutput& o) {
            o.writeAlpha = on;
            alphaSource->setEnabled(on);
        });
    });
    for (int slot = 0; slot < 4; ++slot) {
        QComboBox* combo = sourceCombos[std::size_t(slot)];
        // The combo pointer and slot are captured by value, since the local array and the loop
        // variable are gone by the time the signal arrives.
        connect(combo, &QComboBox::currentIndexChanged, this, [edit, combo, slot](int) {
            edit([combo, slot](ExportOutput& o) {
                o.channels[std::size_t(slot)] = combo->currentData().value<ExportSource>();
            });
        });
    }
    return card;
}

// ---- Outputs ----

void ExportDialog::addOutput(int presetIndex)
{
    if (presetIndex < 0 || presetIndex >= int(presets.presets.size()))
        return;
    // Starts as linear, unlike the sRGB output that onPresetCreate puts into a new preset. The new
    // output needs a card, so the editor is rebuilt after saving.
    presets.presets[std::size_t(presetIndex)].outputs.push_back(baseColourOutput("$mesh_$textureSet_New", 0));
    store(presetIndex);
    refreshPresetEditor();
    refreshSettingsDetail();
}

void ExportDialog::removeOutput(int presetIndex, int outputIndex)
{
    if (!validOutput(presetIndex, outputIndex))
        return;
    auto& outputs = presets.presets[std::size_t(presetIndex)].outputs;
    // Later outputs move down by one: removing output 1 of three turns output 2 into output 1. The
    // rebuild below gives every card its new index; the old ones would edit the wrong output.
    outputs.erase(outputs.begin() + outputIndex);
    store(presetIndex);
    refreshPresetEditor();
    refreshSettingsDetail();
}

// ---- Storing ----

void ExportDialog::store(int presetIndex)
{
    // A change to a built-in preset is never saved. For a user preset the save covers the user
    // presets together, not just this one.
    if (presetIndex >= presets.builtinCount)
        noteStored(presets.persistUserPresets());
}

void ExportDialog::storeAll()
{
    // Takes no index, so it also serves after a deletion, when the preset that changed no longer
    // exists.
    noteStored(presets.persistUserPresets());
}

int ExportDialog::addUserPreset(const ExportPreset& preset)
{
    bool stored = false;
    // Callers pass a copy of their own and not an element of presets.presets, which can move when
    // the vector grows.
    const int index = presets.addUserPreset(preset, &stored);
    noteStored(stored);
    // Both lists are refilled before selecting, because selectPreset can only move them to a row
    // that already exists.
    rebuildPresetCombo();
    refreshPresetList();
    selectPreset(index);
    return index;
}

// ---- Preset actions ----

void ExportDialog::onPresetCreate()
{
    QString name;
    // Cancelling and entering only spaces both end here with nothing created.
    if (!askText(tr("New Preset"), tr("Name for the new preset:"), tr("New Preset"), name) || name.trimmed().isEmpty())
        return;
    ExportPreset preset;
    preset.name = name.trimmed().toStdString();
    preset.description = tr("Custom preset").toStdString();
    preset.outputs.push_back(baseColourOutput("$mesh_$textureSet_BaseColor", 1));
    addUserPreset(preset);
}

void ExportDialog::onPresetDuplicate()
{
    const ExportPreset* active = activePreset();
    if (!active)
        return;
    // A real copy, so the name can change without touching the original, and it stays intact while
    // the vector grows.
    ExportPreset copy = *active;
    copy.name += " (custom)";
    addUserPreset(copy);
}

void ExportDialog::onSavePresetClicked()
{
    const ExportPreset* active = activePreset();
    if (!active)
        return;
    QString name;
    // The pointer found above is used only to build the suggested name, before the question opens.
    if (!askText(tr("Save Preset"), tr("Name for this preset:"),
                 QString::fromStdString(active->name) + QStringLiteral(" (custom)"), name) ||
        name.trimmed().isEmpty())
        return;
    ExportPreset copy = *activePreset(); // looked up again: the question turned the event loop
    copy.name = name.trimmed().toStdString();
    addUserPreset(copy);
}

void ExportDialog::onPresetRename()
{
    const int index = presets.activePresetIndex;
    if (index < presets.builtinCount || !activePreset())
        return;
    QString name;
    if (!askText(tr("Rename Preset"), tr("New name:"), QString::fromStdString(activePreset()->name), name) ||
        name.trimmed().isEmpty())
        return;
    // The question runs its own event loop, so the selection may have changed meanwhile; the new
    // name then belongs to no certain preset and is dropped.
    if (index != presets.activePresetIndex || !activePreset())
        return;
    activePreset()->name = name.trimmed().toStdString();
    storeAll();
    // The name appears in the combo, in the list and as the editor's heading, so all three are
    // refreshed.
    rebuildPresetCombo();
    refreshPresetList();
    refreshPresetEditor();
}

void ExportDialog::onPresetDelete()
{
    const int index = presets.activePresetIndex;
    if (index < presets.builtinCount || !activePreset())
        return;
    const QMessageBox::StandardButton answer =
        showBox(QMessageBox::Question, tr("Delete Preset"),
                tr("Delete preset \"%1\"? This cannot be undone.").arg(QString::fromStdString(activePreset()->name)),
                QMessageBox::Yes | QMessageBox::No);
    // Also stops if another preset became active while the question was open, so that the one
    // named in it is the only one that can be erased.
    if (answer != QMessageBox::Yes || index != presets.activePresetIndex)
        return;
    presets.presets.erase(presets.presets.begin() + index);
    storeAll();
    // The old index now names the following preset or none at all, so it is cleared while the
    // lists are rebuilt and selectPreset sets a new one.
    presets.activePresetIndex = -1;
    rebuildPresetCombo();
    refreshPresetList();
    // Moves to the preset that took the deleted one's place, or to the new last one: with seven
    // presets, deleting index 5 selects 5, and deleting index 6 also selects 5.
    const int next = std::min(index, int(presets.presets.size()) - 1);
    if (next >= 0)
        selectPreset(next);
}

} // namespace tsln

// The export window: the Settings tab with its overrides and the preview of the files a run will
// write, the footer, and the export itself with progress and cancel. The Presets tab is in
// ExportPresetEditor.cpp.
#include "export/ui/ExportDialog.h"

#include "export/ui/ElidedPathLabel.h"
#include "export/ui/ExportDialogStyle.h"
#include "export/ui/ExportLabels.h"
#include "export/ui/ExportPreview.h"
#include "model/Project.h"
#include "panels/kit/WindowContext.h"
#include "session/DocumentSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tsln {

namespace {

// Settings keys, shared by the code that restores a control and the handler that stores it. The
// resolution is stored as a combo index; file type, bit depth and padding mode are stored as item
// data.
const QString kLastDirKey = QStringLiteral("export/lastDir");
const QString kResolutionKey = QStringLiteral("export/resolutionOverride");
const QString kPaddingModeKey = QStringLiteral("export/paddingMode");
const QString kPaddingPxKey = QStringLiteral("export/paddingPx");
const QString kFileTypeKey = QStringLiteral("export/fileTypeOverride");
const QString kBitDepthKey = QStringLiteral("export/bitDepthOverride");

// Negative, so it cannot clash with a texture set's index in the same item data; code that needs a
// set tests for index >= 0.
constexpr int kGlobalRow = -1;      // item data of the "Global settings" row
constexpr int kMaxListedFiles = 12; // existing files named in the overwrite question

void writeSetting(const QString& key, const QVariant& value)
{
    QSettings().setValue(key, value);
}

QLabel* label(const QString& text, const char* objectName, QWidget* parent = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(objectName));
    // Texts include names from the project and presets; plain text stops Qt from detecting markup
    // in them.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QPushButton* button(const QString& text, const char* objectName, QWidget* parent = nullptr)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(objectName));
    // Push buttons in a QDialog are auto-default otherwise, and Enter would press whichever has
    // the focus. Export is made the default explicitly in the footer.
    b->setAutoDefault(false);
    return b;
}

// Takes every item out of `layout`: widgets are hidden, detached and deleted after the current
// event (a handler inside them may be running), the items at once.
void emptyLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

int comboData(const QComboBox* combo, int fallback)
{
    // The fallback stands in for a combo that has not been built yet.
    return combo ? combo->currentData().toInt() : fallback;
}

} // namespace

ExportDialog::ExportDialog(WindowContext& context_, QWidget* parent) : QDialog(parent), context(context_)
{
    qRegisterMetaType<ExportSource>();
    setWindowTitle(tr("Export Textures"));
    setModal(true);
    setObjectName(QStringLiteral("exportDialog"));
    setStyleSheet(QLatin1String(exportDialogStyleSheet()));
    resize(940, 700);

    // Loaded before the tabs are built, because the top bar fills its preset combo while it is
    // being constructed.
    presets.loadUserPresets();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    ui.tabs = new QTabWidget(this);
    ui.tabs->setObjectName(QStringLiteral("exportTabs"));
    ui.tabs->addTab(buildSettingsTab(), tr("Settings"));
    ui.tabs->addTab(buildPresetsTab(), tr("Presets"));
    outer->addWidget(ui.tabs, 1);
    outer->addWidget(buildFooter());

    // Needs the controls of the Settings tab, so it runs after both the tabs and the footer exist.
    restoreOverrides();
    if (!presets.presets.empty()) {
        presets.activePresetIndex = 0;
        {
            // The signal is held back and selectPreset called directly: the combo may already
            // stand at 0, in which case setting the index would emit nothing.
            const QSignalBlocker block(ui.presetCombo);
            ui.presetCombo->setCurrentIndex(0);
        }
        selectPreset(0);
    }
    // From here on every wiring hands it the project and every replacement closes it.
    context.addObserver(this, this);
}

ExportDialog::~ExportDialog() = default;

// ---- Building ----

QWidget* ExportDialog::buildSettingsTab()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dialogBody"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    column->addWidget(buildTopBar());

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);
    body->addWidget(buildSetColumn());
    ui.detail = new QStackedWidget(page);
    // The stack's order is relied on by refreshSettingsDetail: page 0 holds the global settings,
    // page 1 the preview of one set.
    ui.detail->addWidget(buildGlobalPage());
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("outputsContainer"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* previewBody = new QWidget;
    previewBody->setObjectName(QStringLiteral("dialogBody"));
    // refreshSetPreview empties and refills this layout; the scroll area and the body widget
    // around it stay.
    ui.previewLayout = new QVBoxLayout(previewBody);
    ui.previewLayout->setContentsMargins(12, 10, 12, 10);
    ui.previewLayout->setSpacing(0);
    scroll->setWidget(previewBody);
    ui.detail->addWidget(scroll);
    body->addWidget(ui.detail, 1);
    column->addLayout(body, 1);
    return page;
}

QWidget* ExportDialog::buildTopBar()
{
    auto* bar = new QWidget;
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(label(tr("Output folder"), "sectionLabel"), 0, 0);
    grid->addWidget(label(tr("Preset"), "sectionLabel"), 0, 1);

    auto* folderRow = new QWidget;
    auto* row = new QHBoxLayout(folderRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    ui.folder = new QLineEdit;
    ui.folder->setObjectName(QStringLiteral("pathInput"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Set before textChanged is connected, so filling in the remembered folder does not trigger a
    // refresh of pages that do not exist yet. Without a stored folder the user's documents folder
    // is used.
    ui.folder->setText(QSettings().value(kLastDirKey, documents).toString());
    row->addWidget(ui.folder, 1);
    QPushButton* browse = button(tr("Browse…"), "browseBtn");
    row->addWidget(browse);
    grid->addWidget(folderRow, 1, 0);
    connect(browse, &QPushButton::clicked, this, &ExportDialog::onBrowseDirectory);
    // The preview names files relative to the folder, so it follows every edit of it.
    connect(ui.folder, &QLineEdit::textChanged, this, &ExportDialog::refreshSettingsDetail);

    ui.presetCombo = new QComboBox;
    ui.presetCombo->setObjectName(QStringLiteral("mainPresetCombo"));
    // Filled before the index signal is connected, so building the list does not count as choosing
    // a preset.
    rebuildPresetCombo();
    grid->addWidget(ui.presetCombo, 1, 1);
    connect(ui.presetCombo, &QComboBox::currentIndexChanged, this, &ExportDialog::onPresetIndexChanged);
    return bar;
}

QWidget* ExportDialog::buildSetColumn()
{
    auto* column = new QWidget;
    column->setFixedWidth(210);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label(tr("Texture sets"), "sectionLabel"));
    ui.setList = new QListWidget;
    ui.setList->setObjectName(QStringLiteral("presetList"));
    layout->addWidget(ui.setList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    // The numbers are the modes of setAllChecks: 1 ticks, 0 unticks, 2 inverts.
    const std::pair<QString, int> modes[] = {{tr("All"), 1}, {tr("None"), 0}, {tr("Invert"), 2}};
    for (const auto& [text, mode] : modes) {
        QPushButton* b = button(text, "smallBtn");
        buttons->addWidget(b);
        // The init-capture copies `mode`, as a structured binding cannot be captured by name in
        // C++17.
        connect(b, &QPushButton::clicked, this, [this, mode = mode] { setAllChecks(mode); });
    }
    layout->addLayout(buttons);
    connect(ui.setList, &QListWidget::currentRowChanged, this, &ExportDialog::refreshSettingsDetail);
    // A tick changes the files written, and with them the rows another set collides with.
    connect(ui.setList, &QListWidget::itemChanged, this, &ExportDialog::refreshSettingsDetail);
    // No project has been set at this point, so the list starts with just its "Global settings"
    // row.
    refreshTextureSetList();
    return column;
}

QWidget* ExportDialog::buildGlobalPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dialogBody"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(10);
    layout->addWidget(label(tr("General Export Parameters"), "sectionLabel"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);

    auto combo = [] {
        auto* c = new QComboBox;
        c->setObjectName(QStringLiteral("configCombo"));
        return c;
    };
    ui.resolution = combo();
    // exportOptions reads the chosen size by parsing the item's text, so the entries after the
    // first have to stay plain numbers. The setting stores the index, so inserting or reordering
    // entries changes what a stored value means.
    ui.resolution->addItems({tr("Use texture set"), QStringLiteral("512"), QStringLiteral("1024"),
                             QStringLiteral("2048"), QStringLiteral("4096")});
    grid->addWidget(label(tr("Resolution override"), "sectionLabel"), 0, 0);
    grid->addWidget(ui.resolution, 0, 1, 1, 2);

    ui.fileType = combo();
    // Item data -1 means no override; the other entries carry their ExportFormat value.
    ui.fileType->addItem(tr("Based on preset"), -1);
    // Runs over the enum's values from 0 up to TGA, so a format placed after TGA would not be
    // offered without moving this bound.
    for (int format = 0; format <= int(ExportFormat::TGA); ++format)
        ui.fileType->addItem(ExportLabels::formatName(format), format);
    ui.bitDepth = combo();
    ui.bitDepth->setMinimumWidth(120);
    ui.bitDepth->setToolTip(
        tr("Bit depth for the forced file type. Locked to the preset when File type is 'Based on preset'."));
    grid->addWidget(label(tr("File type"), "sectionLabel"), 1, 0);
    grid->addWidget(ui.fileType, 1, 1);
    grid->addWidget(ui.bitDepth, 1, 2);

    ui.padding = combo();
    // Item data is cast straight to PaddingMode in exportOptions, so these numbers have to match
    // that enum. Modes 2 and 3 are the ones that use the distance beside the combo.
    ui.padding->addItem(tr("No padding"), 0);
    ui.padding->addItem(tr("Dilation infinite"), 1);
    ui.padding->addItem(tr("Dilation + transparent"), 2);
    ui.padding->addItem(tr("Dilation + background color"), 3);
    ui.padding->setToolTip(tr("How the empty UV gutter is filled. Infinite (default) fills it entirely — mip-safe."));
    ui.paddingPx = new QSpinBox;
    ui.paddingPx->setObjectName(QStringLiteral("miniSpin"));
    ui.paddingPx->setRange(1, 512);
    ui.paddingPx->setValue(16);
    ui.paddingPx->setSuffix(QStringLiteral(" px"));
    ui.paddingPx->setToolTip(tr("Dilation distance for the finite modes (output pixels)"));
    grid->addWidget(label(tr("Padding (dilation)"), "sectionLabel"), 2, 0);
    grid->addWidget(ui.padding, 2, 1);
    grid->addWidget(ui.paddingPx, 2, 2);
    layout->addLayout(grid);
    layout->addStretch(1);

    // Connected after the combos have been filled, so adding the items does not overwrite the
    // stored settings with defaults.
    connect(ui.resolution, &QComboBox::currentIndexChanged, this, &ExportDialog::onResolutionChanged);
    connect(ui.fileType, &QComboBox::currentIndexChanged, this, &ExportDialog::onFileTypeChanged);
    connect(ui.bitDepth, &QComboBox::currentIndexChanged, this, &ExportDialog::onBitDepthChanged);
    connect(ui.padding, &QComboBox::currentIndexChanged, this, &ExportDialog::onPaddingChanged);
    connect(ui.paddingPx, &QSpinBox::valueChanged, this, [](int value) { writeSetting(kPaddingPxKey, value); });
    return page;
}

QFrame* ExportDialog::buildFooter()
{
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footer"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(20, 12, 20, 12);
    column->setSpacing(6);
    ui.presetWarning =
        label(tr("Your export presets could not be saved; changes will be lost when Tessaline closes."), "presetWarning");
    ui.presetWarning->setWordWrap(true);
    ui.presetWarning->hide();
    column->addWidget(ui.presetWarning);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    ui.summary = new QLabel(QStringLiteral("0 files · 0 KB · estimated 0 s"));
    ui.summary->setObjectName(QStringLiteral("summaryLabel"));
    // Any text set here is read as markup, so names from the project or a preset must not be put
    // into it.
    ui.summary->setTextFormat(Qt::RichText); // numbers only
    row->addWidget(ui.summary, 1);
    ui.progress = new QProgressBar;
    ui.progress->setTextVisible(false);
    ui.progress->setMaximumWidth(220);
    ui.progress->hide();
    row->addWidget(ui.progress);
    ui.cancel = button(tr("Cancel"), "footerBtn");
    ui.savePreset = button(tr("Save preset…"), "footerBtn");
    ui.exportButton = button(tr("Export"), "footerBtnPrimary");
    ui.exportButton->setDefault(true);
    row->addWidget(ui.cancel);
    row->addWidget(ui.savePreset);
    row->addWidget(ui.exportButton);
    column->addLayout(row);
    // The same button serves both states: reject() closes the window when idle and asks a running
    // export to stop.
    connect(ui.cancel, &QPushButton::clicked, this, &ExportDialog::reject);
    connect(ui.savePreset, &QPushButton::clicked, this, &ExportDialog::onSavePresetClicked);
    connect(ui.exportButton, &QPushButton::clicked, this, &ExportDialog::onExportClicked);
    return footer;
}

// Puts the stored overrides back into the controls. The combos are set with their signals blocked,
// so reading a setting does not write it again or refresh the preview; a value that matches no
// entry falls back to the default. File type comes before bit depth, because the depths on offer
// depend on it.
void ExportDialog::restoreOverrides()
{
    QSettings settings;
    {
        const QSignalBlocker block(ui.resolution);
        const int v = settings.value(kResolutionKey, 0).toInt();
        if (v >= 0 && v < ui.resolution->count())
            ui.resolution->setCurrentIndex(v);
    }
    {
        const QSignalBlocker block(ui.padding);
        // Looked up by mode, not by position. An unknown mode selects index 1, infinite dilation,
        // which is also the default.
        const int at = ui.padding->findData(settings.value(kPaddingModeKey, 1).toInt());
        ui.padding->setCurrentIndex(at >= 0 ? at : 1);
    }
    // The change (a stored value outside 1..512) writes the clamped value back.
    ui.paddingPx->setValue(std::clamp(settings.value(kPaddingPxKey, 16).toInt(), 1, 512));
    // The combo's signal was blocked above, so onPaddingChanged did not run and the distance field
    // is enabled or disabled here.
    const int mode = ui.padding->currentData().toInt();
    ui.paddingPx->setEnabled(mode == 2 || mode == 3);
    {
        const QSignalBlocker block(ui.fileType);
        const int at = ui.fileType->findData(settings.value(kFileTypeKey, -1).toInt());
        ui.fileType->setCurrentIndex(at >= 0 ? at : 0);
    }
    rebuildGlobalDepthCombo(settings.value(kBitDepthKey, -1).toInt());
}

// ---- Project and sets ----

void ExportDialog::setProject(Project* newProject)
{
    // The project is borrowed. The list is rebuilt with every set ticked, and its signals are
    // blocked meanwhile, so the detail page has to be refreshed explicitly afterwards.
    project = newProject;
    refreshTextureSetList();
    refreshSettingsDetail();
}

void ExportDialog::reread()
{
    setProject(context.project());
}

// Closes the window and then drops the pointer, so no later refresh reads the old project. close()
// ends in reject(), so during an export it requests a cancel and the window stays open until the
// run returns.
void ExportDialog::projectReplaced()
{
    close();
    setProject(nullptr);
}

void ExportDialog::setMeshName(const QString& name)
{
    // The mesh name is passed on when output files are planned, so the preview has to be rebuilt
    // with it.
    meshName = name;
    refreshSettingsDetail();
}

void ExportDialog::refreshTextureSetList()
{
    if (!ui.setList)
        return;
    // Clearing and refilling would otherwise emit row and item changes for each step, refreshing
    // the preview from a half-filled list.
    const QSignalBlocker block(ui.setList);
    ui.setList->clear();
    auto* global = new QListWidgetItem(tr("Global settings"), ui.setList);
    global->setData(Qt::UserRole, kGlobalRow);
    // Without the user-checkable flag this row has no tick box, and both setAllChecks and
    // checkedSetIndices skip it for that reason.
    global->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (project) {
        for (std::size_t i = 0; i < project->textureSets.size(); ++i) {
            auto* item = new QListWidgetItem(QString::fromStdString(project->textureSets[i].name), ui.setList);
            // The index into project->textureSets. It is valid only for the project the list was
            // built from, so a change to that vector calls for a new list.
            item->setData(Qt::UserRole, int(i));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(Qt::Checked);
        }
    }
    ui.setList->setCurrentRow(0);
}

void ExportDialog::setAllChecks(int mode)
{
    {
        // Each tick would otherwise rebuild the preview; blocked, the whole change costs one
        // refresh after the loop.
        const QSignalBlocker block(ui.setList);
        for (int row = 0; row < ui.setList->count(); ++row) {
            QListWidgetItem* item = ui.setList->item(row);
            if (!(item->flags() & Qt::ItemIsUserCheckable))
                continue;
            const bool on = mode == 2 ? item->checkState() != Qt::Checked : mode == 1;
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
    refreshSettingsDetail();
}

// Indices of the ticked sets in list order, which is ascending project order. The preview, the
// footer count and the export all take their sets from here, so they agree on what a run would
// write.
std::vector<int> ExportDialog::checkedSetIndices() const
{
    std::vector<int> sets;
    if (!ui.setList)
        return sets;
    for (int row = 0; row < ui.setList->count(); ++row) {
        const QListWidgetItem* item = ui.setList->item(row);
        const int index = item->data(Qt::UserRole).toInt();
        if ((item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked && index >= 0)
            sets.push_back(index);
    }
    return sets;
}

// ---- Overrides ----

Exporter::Options ExportDialog::exportOptions() const
{
    // Gathers the overrides from the controls at the time of the call. The preview and the run
    // both use it, so what is listed matches what is written. A control not built yet yields its
    // default: infinite padding, 16 pixels, and no override of type or depth.
    Exporter::Options options;
    // Index 0 is "Use texture set" and leaves the resolution override at the value Options starts
    // with.
    if (ui.resolution && ui.resolution->currentIndex() > 0) {
        bool ok = false;
        const int size = ui.resolution->currentText().toInt(&ok);
        options.resolutionOverride = ok && size > 0 ? size : 0;
    }
    options.paddingMode = static_cast<PaddingMode>(comboData(ui.padding, 1));
    options.paddingPx = ui.paddingPx ? ui.paddingPx->value() : 16;
    options.fileTypeOverride = comboData(ui.fileType, -1);
    options.bitDepthOverride = comboData(ui.bitDepth, -1);
    return options;
}

QString ExportDialog::outputFolder() const
{
    return ui.folder ? ui.folder->text().trimmed() : QString();
}

// Refills the depth list for the current file type and keeps `wantedDepth` if that type offers it,
// otherwise returns to "Based on preset". Signals are blocked, so nothing is stored here: a caller
// that wants the result kept has to write the setting itself.
void ExportDialog::rebuildGlobalDepthCombo(int wantedDepth)
{
    if (!ui.fileType || !ui.bitDepth)
        return;
    const QSignalBlocker block(ui.bitDepth);
    ui.bitDepth->clear();
    ui.bitDepth->addItem(tr("Based on preset"), -1);
    const int fileType = ui.fileType->currentData().toInt();
    // With no forced type each output keeps its own format, so a single forced depth could not be
    // checked against it; the combo is locked at -1.
    if (fileType < 0) {
        ui.bitDepth->setCurrentIndex(0);
        ui.bitDepth->setEnabled(false);
        return;
    }
    for (const auto& [depth, allowed] : ExportLabels::allowedDepths(static_cast<ExportFormat>(fileType))) {
        if (allowed)
            ui.bitDepth->addItem(ExportLabels::depthLabel(int(depth)), int(depth));
    }
    ui.bitDepth->setEnabled(true);
    const int at = ui.bitDepth->findData(wantedDepth);
    ui.bitDepth->setCurrentIndex(at >= 0 ? at : 0);
}

void ExportDialog::onFileTypeChanged()
{
    writeSetting(kFileTypeKey, ui.fileType->currentData().toInt());
    // The current depth is read as a number before the rebuild clears the combo. The depth stored
    // afterwards may differ: one the new type does not offer has become -1.
    rebuildGlobalDepthCombo(ui.bitDepth->currentData().toInt());
    writeSetting(kBitDepthKey, ui.bitDepth->currentData().toInt());
    refreshSettingsDetail();
}

void ExportDialog::onBitDepthChanged()
{
    writeSetting(kBitDepthKey, ui.bitDepth->currentData().toInt());
    refreshSettingsDetail();
}

void ExportDialog::onResolutionChanged(int index)
{
    writeSetting(kResolutionKey, index);
    refreshSettingsDetail();
}

void ExportDialog::onPaddingChanged(int)
{
    const int mode = ui.padding->currentData().toInt();
    writeSetting(kPaddingModeKey, mode);
    // The distance applies to the two finite modes; the others ignore it, so the field is greyed
    // out.
    ui.paddingPx->setEnabled(mode == 2 || mode == 3);
}

void ExportDialog::onBrowseDirectory()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Choose export directory"), ui.folder->text(),
                                                             QFileDialog::ShowDirsOnly);
    // Empty means the user cancelled, and the old folder stays.
    if (chosen.isEmpty())
        return;
    // Refreshes the preview through textChanged. A folder typed by hand is stored later, when an
    // export has found that it exists.
    ui.folder->setText(chosen);
    writeSetting(kLastDirKey, chosen);
}

// ---- Detail page and preview ----

void ExportDialog::refreshSettingsDetail()
{
    if (!ui.detail || !ui.setList)
        return;
    const QListWidgetItem* current = ui.setList->currentItem();
    const int setIndex = current ? current->data(Qt::UserRole).toInt() : kGlobalRow;
    if (setIndex >= 0) {
        refreshSetPreview(setIndex);
        ui.detail->setCurrentIndex(1);
    } else {
        ui.detail->setCurrentIndex(0);
    }
    refreshFooterSummary();
}

void ExportDialog::refreshSetPreview(int setIndex)
{
    emptyLayout(ui.previewLayout);
    // The old label is queued for deletion by emptyLayout, so the pointer is cleared before any
    // early return could leave it dangling.
    ui.previewFolder = nullptr;
    const ExportPreset* preset = activePreset();
    // The page stays blank when there is no preset or project, or when the index lies past the end
    // of the sets.
    if (!preset || !project || setIndex < 0 || setIndex >= int(project->textureSets.size()))
        return;

    const QString folder = outputFolder();
    const Exporter::Options options = exportOptions();
    const Exporter exporter;
    const TextureSet& set = project->textureSets[std::size_t(setIndex)];
    // The size every output of the set is written at.
    const int res = exporter.planFile(set, ExportOutput{}, folder, meshName, options).N;

    ui.previewFolder = new ElidedPathLabel;
    ui.previewFolder->setObjectName(QStringLiteral("outputFolder"));
    ui.previewFolder->setPath(QDir::toNativeSeparators(QDir(folder).absolutePath()));
    ui.previewLayout->addWidget(ui.previewFolder);
    ui.previewLayout->addSpacing(6);
    // "²" counts as a digit to QString::arg: the heading is joined, not substituted.
    ui.previewLayout->addWidget(label(
        QString::fromStdString(set.name) + QStringLiteral("  ·  ") + QString::number(res) + QStringLiteral("² px"),
        "sectionLabel"));

    // The header and each row are separate grids; equal margins, stretch and minimum widths keep
    // their columns in line.
    auto gridOf = [](QWidget* widget) {
        auto* grid = new QGridLayout(widget);
        grid->setContentsMargins(10, 8, 10, 8);
        grid->setHorizontalSpacing(6);
        grid->setColumnStretch(0, 1);
        grid->setColumnMinimumWidth(1, 80);
        grid->setColumnMinimumWidth(2, 110);
        return grid;
    };
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("outputsHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    QGridLayout* headerGrid = gridOf(header);
    headerGrid->addWidget(label(tr("Output file"), "outputsHeaderCell"), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    headerGrid->addWidget(label(tr("Format"), "outputsHeaderCell"), 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    headerGrid->addWidget(label(tr("Size"), "outputsHeaderCell"), 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    ui.previewLayout->addWidget(header);

    // The ticked sets are passed along with the previewed one, because two sets may plan the same
    // file and such rows carry a refusal text.
    const std::vector<ExportPreviewRow> rows =
        exportPreviewRows(exporter, *project, *preset, setIndex, checkedSetIndices(), folder, meshName, options);
    for (const ExportPreviewRow& row : rows) {
        auto* frame = new QFrame;
        frame->setObjectName(QStringLiteral("outputRow"));
        QGridLayout* grid = gridOf(frame);
        auto* nameCell = new QWidget;
        auto* nameRow = new QHBoxLayout(nameCell);
        nameRow->setContentsMargins(0, 0, 0, 0);
        nameRow->setSpacing(0);
        auto* include = new QCheckBox;
        // Set before `toggled` is connected, so building the row does not store the preset again.
        include->setChecked(row.enabled);
        include->setToolTip(tr("Include this output map in the export (applies to all sets)"));
        nameRow->addWidget(include);
        nameRow->addSpacing(6);
        QLabel* name = label(row.name, "filenameLabel");
        QLabel* ext = label(QLatin1Char('.') + row.extension, "filenameExt");
        QLabel* format = label(row.formatText, "metaLabel");
        QLabel* size = label(row.sizeText, "metaLabel");
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The check box itself stays enabled, so an excluded output can be included again.
        for (QLabel* l : {name, ext, format})
            l->setEnabled(row.enabled);
        if (!row.refusal.isEmpty()) {
            name->setProperty("refused", true);
            ext->setProperty("refused", true);
            frame->setToolTip(row.refusal);
        }
        nameRow->addWidget(name);
        nameRow->addWidget(ext);
        nameRow->addStretch(1);
        grid->addWidget(nameCell, 0, 0);
        grid->addWidget(format, 0, 1);
        grid->addWidget(size, 0, 2);
        ui.previewLayout->addWidget(frame);
        // The handler captures two indices instead of a pointer into the preset list, and
        // setIncluded checks them again before use. A row may still deliver a signal after the
        // presets have changed.
        const int presetIndex = presets.activePresetIndex;
        const int outputIndex = row.outputIndex;
        connect(include, &QCheckBox::toggled, this,
                [this, presetIndex, outputIndex](bool on) { setIncluded(presetIndex, outputIndex, on); });
    }
    ui.previewLayout->addStretch(1);
}

void ExportDialog::setIncluded(int presetIndex, int outputIndex, bool on)
{
    // Indices come from a preview row built earlier, so they may no longer name an output.
    if (!validOutput(presetIndex, outputIndex))
        return;
    // The flag belongs to the preset, not to the set being previewed, so it changes the output for
    // all sets.
    presets.presets[std::size_t(presetIndex)].outputs[std::size_t(outputIndex)].enabled = on;
    store(presetIndex);
    // The row itself, the rows that collided with it and the card of the Presets tab follow.
    refreshSettingsDetail();
    if (presetIndex == presets.activePresetIndex)
        refreshPresetEditor();
}

// ---- Footer ----

int ExportDialog::footerFileCount() const
{
    // Counts enabled outputs times ticked sets: 3 outputs and 2 ticked sets make 6 files. The
    // count comes from the preset alone and does not plan any paths.
    const ExportPreset* preset = const_cast<ExportDialog*>(this)->activePreset();
    if (!preset || !project || project->textureSets.empty())
        return 0; // nothing would be written without a set
    const int outputs = int(std::count_if(preset->outputs.begin(), preset->outputs.end(),
                                          [](const ExportOutput& o) { return o.enabled; }));
    // The "Global settings" row takes one entry, so a count above 1 means the list holds sets.
    // Otherwise all sets of the project are counted.
    const int sets = ui.setList && ui.setList->count() > 1 ? int(checkedSetIndices().size())
                                                           : int(project->textureSets.size());
    return sets * outputs;
}

int ExportDialog::resolutionForActivePreset() const
{
    // One size stands for the whole run in the footer's estimate: the override if set, else the
    // largest resolution in the project, else 1024. Sets of 1024 and 4096 without an override give
    // 4096.
    const int override = exportOptions().resolutionOverride;
    if (override > 0)
        return override;
    int largest = 0;
    if (project) {
        for (const TextureSet& set : project->textureSets)
            largest = std::max(largest, std::max(0, int(set.resolution)));
    }
    return largest > 0 ? largest : 1024;
}

void ExportDialog::refreshFooterSummary()
{
    // During a run the label shows progress, which an unrelated refresh must not replace.
    if (!ui.summary || running)
        return;
    ui.summary->setText(ExportLabels::footerSummary(footerFileCount(), resolutionForActivePreset()));
}

void ExportDialog::noteStored(bool ok)
{
    // A later successful save hides the warning again.
    if (ui.presetWarning)
        ui.presetWarning->setVisible(!ok);
}

// ---- Export ----

QMessageBox::StandardButton ExportDialog::showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, this);
    // Names of materials, meshes and presets come from outside and are never read as markup.
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool ExportDialog::askText(const QString& title, const QString& labelText, const QString& initial, QString& text)
{
    bool ok = false;
    // `text` is overwritten on cancel too, so callers have to look at the result before using it.
    text = QInputDialog::getText(this, title, labelText, QLineEdit::Normal, initial, &ok);
    return ok;
}

// Checks everything a run depends on and shows a box for the first obstacle that has a message. It
// can run twice for one click, since waiting for layers handles events and the answers may change
// meanwhile.
bool ExportDialog::checkReadyToExport()
{
    const auto warn = [this](const QString& text) {
        showBox(QMessageBox::Warning, tr("Export"), text);
        return false;
    };
    // A true result implies a session, which onExportClicked relies on when it dereferences
    // context.session() straight after.
    const DocumentSession* session = context.session();
    if (!project || !session)
        return warn(tr("No active project / viewport."));
    if (context.projectBusy())
        return warn(tr("A project is being saved or opened. Export once it has finished."));
    // The run would read mesh maps that the bake is rewriting.
    if (!session->bakeRunOver())
        return warn(tr("Mesh maps are still being baked. Export once the bake has finished."));
    // After an open or a smart material the layers are rebuilt over frames; a file read meanwhile
    // would hold them part rebuilt, and files read later in the run more of them.
    if (context.layersRebuilding())
        return warn(tr("Layers are still being rebuilt from their strokes. Export once they have finished."));
    if (!activePreset())
        return false;
    const QString folder = outputFolder();
    if (folder.isEmpty())
        return warn(tr("Output directory is empty."));
    if (!QFileInfo(folder).isDir())
        return warn(tr("Output directory doesn't exist:\n%1").arg(folder));
    // Stored only once the folder is known to exist, so a mistyped path is not remembered.
    writeSetting(kLastDirKey, folder);
    if (checkedSetIndices().empty()) {
        return warn(project->textureSets.empty() ? tr("Project has no texture sets.")
                                                 : tr("No texture sets are checked for export."));
    }
    return true;
}

// True when nothing would be overwritten or the user agrees. Expects the caller to have set the
// wait cursor.
bool ExportDialog::confirmOverwrite(const std::vector<QString>& paths, const QString& folder)
{
    QStringList existing;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path))
            existing.append(pathInFolder(path, folder));
    }
    if (existing.isEmpty())
        return true;
    const int n = int(existing.size());
    // With 15 existing files the box names 12 and adds "…and 3 more", which keeps it from
    // outgrowing the screen.
    QString list = existing.mid(0, kMaxListedFiles).join(QLatin1Char('\n'));
    if (n > kMaxListedFiles)
        list += tr("\n…and %1 more").arg(n - kMaxListedFiles);
    // The wait cursor is lifted while the question is open and set again afterwards, so the
    // caller's own restore still finds one to remove.
    QApplication::restoreOverrideCursor();
    const QMessageBox::StandardButton answer =
        showBox(QMessageBox::Question, tr("Overwrite Files?"),
                tr("%1 file%2 already exist in:\n%3\n\n%4\n\nOverwrite them?")
                    .arg(QString::number(n), n == 1 ? QString() : QStringLiteral("s"), folder, list),
                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return answer == QMessageBox::Yes;
}

// Builds an exporter whose hooks read through the current session and report back to this window.
// The hooks capture `this`, so the exporter must not outlive the dialog.
Exporter ExportDialog::makeExporter()
{
    Exporter exporter;
    // Each provider asks the context's session at the moment of the read; an empty hook gives a null
    // image.
    using Read = std::function<QImage(int, int)> ViewportReadbacks::*;
    const auto readThrough = [this](Read hook) {
        return [this, hook](int set, int value) {
            const DocumentSession* session = context.session();
            return session && (session->readbacks.*hook) ? (session->readbacks.*hook)(set, value) : QImage();
        };
    };
    exporter.channelImageProvider = readThrough(&ViewportReadbacks::readChannelComposite);
    exporter.bakedMapProvider = readThrough(&ViewportReadbacks::readBakeOutput);
    exporter.bakedMapHighRangeProvider = readThrough(&ViewportReadbacks::readBakeOutputHDR);
    exporter.coverageProvider = readThrough(&ViewportReadbacks::uvCoverageForSet);
    exporter.finalNormalProvider = [this](int set, int size) {
        DocumentSession* session = context.session();
        return session ? session->readFinalNormal(set, size) : QImage();
    };
    exporter.progress = [this](int written, int planned) {
        // At least 1, because a range of 0 to 0 turns the bar into a busy indicator.
        ui.progress->setRange(0, std::max(planned, 1));
        ui.progress->setValue(written);
        // Names the file being worked on: with 3 of 8 written it says 4 of 8, and the minimum
        // keeps the last call at 8 of 8.
        ui.summary->setText(tr("Exporting %1 of %2 files…").arg(std::min(written + 1, planned)).arg(planned));
        emit exportProgress(written, planned);
        // The window draws and takes Cancel between reads and writes.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return !cancelRequested;
    };
    return exporter;
}

void ExportDialog::setRunning(bool on)
{
    // Set before the footer refresh below, which does nothing while `running` is true.
    running = on;
    // Reset at both ends of a run, so whoever needs the answer has to read it before calling
    // setRunning(false).
    cancelRequested = false;
    ui.tabs->setEnabled(!on);
    ui.savePreset->setEnabled(!on);
    ui.exportButton->setEnabled(!on);
    ui.progress->setVisible(on);
    if (on) {
        ui.progress->setRange(0, 1);
        ui.progress->setValue(0);
        // The Export button has just been disabled; with the focus on Cancel, the keyboard can
        // stop the run.
        ui.cancel->setFocus();
    } else {
        refreshFooterSummary();
    }
}

// Waits for the layers to be rebuilt, with the window in its running state so that Cancel works.
// Returns false when the user cancelled.
bool ExportDialog::awaitLayerRebuild()
{
    setRunning(true);
    // Follows setRunning, which sets a normal range; 0 to 0 shows a busy bar, as no count is
    // known.
    ui.progress->setRange(0, 0);
    ui.summary->setText(tr("Exporting: rebuilding layer \u2026"));
    if (DocumentSession* session = context.session()) {
        // The callback returns false once Cancel has been pressed, which tells the session to stop
        // waiting.
        session->awaitLayerRebuild([this] { return !cancelRequested; });
    }
    // Copied first, as setRunning(false) clears the flag.
    const bool cancelled = cancelRequested;
    setRunning(false);
    return !cancelled;
}

// Runs one export from click to result: check, wait for layers, plan the paths, ask about existing
// files, write, report. Planning and writing get the same arguments, so the question covers the
// files that the run goes on to write.
void ExportDialog::onExportClicked()
{
    if (running || !checkReadyToExport())
        return;
    // The files are read once those layers are whole, not by a first read that finishes them in one
    // stretch; what the window did meanwhile (another project) is asked again.
    if (context.session()->layerRebuildOpen() && (!awaitLayerRebuild() || !checkReadyToExport()))
        return;
    const QString folder = outputFolder();
    const std::vector<int> sets = checkedSetIndices();
    // A copy, not the pointer: events are handled during the run, and the preset used has to stay
    // the same from the first file to the last.
    const ExportPreset preset = *activePreset();
    const Exporter::Options options = exportOptions();

    // Each way out from here has to restore the cursor once, including the early return when
    // overwriting is declined.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Exporter exporter = makeExporter();
    const std::vector<QString> paths = exporter.plannedOutputPaths(*project, preset, sets, folder, meshName, options);
    if (!confirmOverwrite(paths, folder)) {
        QApplication::restoreOverrideCursor();
        return;
    }
    // Only now does the window switch to its running state; until the overwrite question is
    // answered, nothing has been written.
    setRunning(true);
    const Exporter::Result result = exporter.run(*project, preset, sets, folder, meshName, options);
    setRunning(false);
    QApplication::restoreOverrideCursor();
    showResult(result, int(paths.size()), folder);
}

// Success closes the window. After a cancel or a failure it stays open, with its settings intact
// for another try.
void ExportDialog::showResult(const Exporter::Result& result, int planned, const QString& folder)
{
    const int written = int(result.writtenPaths.size());
    if (result.ok) {
        showBox(QMessageBox::Information, tr("Export"),
                tr("%1\n\n%2 file%3 written to %4.")
                    .arg(result.message, QString::number(written), written == 1 ? QString() : QStringLiteral("s"),
                         folder));
        accept();
    } else if (result.cancelled) {
        showBox(QMessageBox::Information, tr("Export"),
                tr("Export cancelled — %1 of %2 files were written to %3.")
                    .arg(QString::number(written), QString::number(planned), folder));
    } else {
        showBox(QMessageBox::Critical, tr("Export Failed"), result.message);
    }
}

void ExportDialog::reject()
{
    // Cancel, Escape and the window's close button all arrive here. During a run the window has to
    // stay, because the export is still on the call stack and uses its widgets; the flag stops the
    // run at its next progress call.
    if (running) {
        cancelRequested = true;
        return;
    }
    QDialog::reject();
}

} // namespace tsln

/*
 * Builds the live-link window and keeps its app list, set rows and send buttons in step with the
 * manager and the project. The constructor builds the three tabs first, because the refresh
 * methods write into widgets that the builders store in ui. A change of clients then runs
 * refreshConnection, a replaced project or a show event runs refreshSets, and both end in
 * refreshSendEnabled, which decides whether Send and Update can be clicked. Combo indices double
 * as positions in the manager's client list and in blenderInstalls, so they are checked against
 * the list before use.
 */
#include "link/ui/TessalinkWindow.h"

#include "link/GodotAddonInstaller.h"
#include "link/LiveLinkManager.h"
#include "model/AppVersion.h"
#include "model/Project.h"
#include "panels/kit/ColumnScrollArea.h"
#include "panels/kit/FieldWidth.h"
#include "panels/kit/WindowContext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tsln::link {

namespace {

// Set on the window itself, so the rules reach the tabs and group boxes inside it without each
// builder styling its own widgets.
const char* const kStyle =
    "QTabWidget::pane { border: 1px solid #0f0f0f; background: #1e1e1e; }"
    "QTabBar::tab { background: #252525; color: #999999; padding: 6px 16px; border: 1px solid #0f0f0f;"
    " border-bottom: none; margin-right: 1px; }"
    "QTabBar::tab:selected { background: #1e1e1e; color: #ff9933; }"
    "QTabBar::tab:hover:!selected { background: #2e2e2e; color: #d0d0d0; }"
    "QGroupBox { border: 1px solid #353535; border-radius: 3px; margin-top: 9px; padding-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: #999999; font-weight: bold; }";

// The order matters for the first entry only: a combo filled from this list starts at index 0, so
// a new set row follows the project size until the user picks another.
const char* const kSizes[] = {"Use Project Size", "128", "256", "512", "1024", "2048", "4096", "8192"};

// The fixed width makes the fields of stacked rows start at the same x position, whatever the
// length of their labels.
QLabel* fixedLabel(const QString& text, int width)
{
    auto* label = new QLabel(text);
    label->setFixedWidth(width);
    return label;
}

// Read-only and disabled at once: the text cannot be edited, and the field is greyed and takes no
// focus, so it reads as a display.
QLineEdit* readOnlyField(const QString& text = QString())
{
    auto* field = new QLineEdit(text);
    field->setReadOnly(true);
    field->setEnabled(false);
    return field;
}

// Word wrap lets a long sentence grow downwards instead of forcing the tab wider.
QLabel* noteLabel(const QString& text)
{
    auto* note = new QLabel(text);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return note;
}

} // namespace

// The three std::function members get their defaults before any widget exists, so a caller can
// replace them once the constructor returns. The manager may be null, which leaves the window
// usable but with the send buttons disabled.
TessalinkWindow::TessalinkWindow(LiveLinkManager* manager, WindowContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), manager(manager), context(context)
{
    chooseFolder = [](QWidget* parent, const QString& title, const QString& start) {
        // A cancelled dialog gives an empty string, which the browse handlers take as "keep the
        // old path".
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    };
    // The box is modal: exec runs its own event loop and returns only when the user dismisses it,
    // so the caller's next step waits for that.
    showMessage = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        // Names chosen by an add-on and folder paths: never read as markup.
        QMessageBox box(icon, title, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    setWindowTitle(tr("Tessalink"));
    resize(460, 720);
    setStyleSheet(QString::fromLatin1(kStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ui.tabs = new QTabWidget;
    layout->addWidget(ui.tabs);
    // The builders fill ui as they go. Both refresh calls below need that: refreshConnection uses
    // the port field and the app combo without a null check.
    ui.tabs->addTab(buildExportTab(), tr("Export"));
    ui.tabs->addTab(buildChannelsTab(), tr("Channels"));
    ui.tabs->addTab(buildClientsTab(), tr("Clients"));
    ui.tabs->setCurrentIndex(0);

    // With this window as the connection's context object, the lambda is disconnected when the
    // window is destroyed and cannot run on a dead one.
    if (manager)
        connect(manager, &LiveLinkManager::clientsChanged, this, [this] { refreshConnection(); });
    refreshConnection();
    refreshSets();
    // Every wiring of a replaced project rebuilds its set rows.
    context.addObserver(this, this);
}

TessalinkWindow::~TessalinkWindow() = default;

// The argument is ignored; refreshSets asks the window context for the current project instead.
void TessalinkWindow::setProject(Project*)
{
    // Rows keep set names and indices: after a replacement they would name another project's sets.
    refreshSets();
}

// Sets may have been added, removed or renamed while the window was hidden. The rebuild makes new
// rows, so ticks and sizes chosen before are reset each time the window is shown.
void TessalinkWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshSets();
}

// Every message of the installers passes through here, with one title. An emptied showMessage
// turns messages off instead of throwing on the call.
void TessalinkWindow::say(QMessageBox::Icon icon, const QString& text)
{
    if (showMessage)
        showMessage(icon, tr("Tessalink"), text);
}

// Returns the scroll area to put into the tab widget and hands back, through the reference, the
// layout of the page inside it. Callers add their sections to that layout, not to the returned
// widget.
QWidget* TessalinkWindow::makeScrollTab(QVBoxLayout*& layout)
{
    auto* scroll = new ColumnScrollArea;
    auto* page = new QWidget;
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(6);
    scroll->setWidget(page);
    return scroll;
}

QWidget* TessalinkWindow::buildExportTab()
{
    QVBoxLayout* layout = nullptr;
    QWidget* tab = makeScrollTab(layout);
    layout->addWidget(buildConnectionSection());
    layout->addWidget(buildSettingsSection());
    layout->addWidget(buildSetsSection());

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 0, 10, 0);
    ui.sendButton = new QPushButton(tr("Send"));
    ui.updateButton = new QPushButton(tr("Update"));
    // Both start disabled, since nothing is ticked yet; from then on refreshSendEnabled decides.
    ui.sendButton->setEnabled(false);
    ui.updateButton->setEnabled(false);
    buttons->addWidget(ui.sendButton);
    buttons->addWidget(ui.updateButton);
    layout->addLayout(buttons);
    // Both buttons share onSend and differ only in the first argument, which asks for the mesh as
    // well. The second is false because these are sends the user asked for.
    connect(ui.sendButton, &QPushButton::clicked, this, [this] { onSend(true, false); });
    connect(ui.updateButton, &QPushButton::clicked, this, [this] { onSend(false, false); });

    auto* live = new QHBoxLayout;
    live->setContentsMargins(10, 0, 10, 0);
    ui.liveUpdateCheck = new QCheckBox(tr("Live Update (auto-send while painting)"));
    ui.liveUpdateCheck->setToolTip(tr("When on, re-exports and pushes to Blender shortly after you stop painting. "
                                      "Off = use the Update button manually."));
    live->addWidget(ui.liveUpdateCheck);
    layout->addLayout(live);

    // "Sending… n of m maps" while a Send or Update writes its files.
    ui.sendStatus = new QLabel;
    ui.sendStatus->setContentsMargins(10, 0, 10, 0);
    ui.sendStatus->setStyleSheet(QStringLiteral("color: palette(mid);"));
    ui.sendStatus->hide();
    layout->addWidget(ui.sendStatus);
    layout->addStretch(1);

    // Single shot, so one start leads to one doLiveUpdate. Starting it again while it runs begins
    // the wait anew, which is how a run of quick edits ends in one update.
    ui.liveTimer = new QTimer(this);
    ui.liveTimer->setSingleShot(true);
    connect(ui.liveTimer, &QTimer::timeout, this, [this] { doLiveUpdate(); });
    return tab;
}

QWidget* TessalinkWindow::buildConnectionSection()
{
    auto* group = new QGroupBox(tr("CONNECTION"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(3);
    // Returns the row so that a caller can append to it, as the App line does with its rescan
    // button. The field takes the stretch, so the extra button keeps its natural width.
    const auto line = [layout](const QString& label, QWidget* field) {
        auto* row = new QHBoxLayout;
        row->addWidget(fixedLabel(label, 70));
        row->addWidget(field, 1);
        layout->addLayout(row);
        return row;
    };
    line(tr("Version:"), readOnlyField(QString::fromLatin1(kAppVersion)));
    ui.portField = readOnlyField();
    line(tr("UID:"), ui.portField);
    ui.appCombo = new QComboBox;
    QHBoxLayout* appRow = line(tr("App:"), ui.appCombo);
    auto* rescan = new QToolButton;
    rescan->setText(QStringLiteral("…"));
    rescan->setToolTip(tr("Rescan for connected apps"));
    appRow->addWidget(rescan);
    ui.engineField = readOnlyField();
    line(tr("Render:"), ui.engineField);
    ui.colorspaceCombo = new QComboBox;
    // The visible label is translated while the item data stays the same in every language, so
    // code should compare the data and not the text. The preset combo below follows the same rule.
    ui.colorspaceCombo->addItem(tr("sRGB"), QStringLiteral("srgb"));
    ui.colorspaceCombo->addItem(tr("Linear"), QStringLiteral("linear"));
    ui.colorspaceCombo->addItem(tr("sRGB to ACES"), QStringLiteral("srgbtoaces"));
    ui.colorspaceCombo->addItem(tr("ACES"), QStringLiteral("aces"));
    line(tr("Colorspace:"), ui.colorspaceCombo);
    ui.presetCombo = new QComboBox;
    ui.presetCombo->addItem(tr("Standard"), QStringLiteral("standard"));
    ui.presetCombo->addItem(tr("ORM (Packed)"), QStringLiteral("orm"));
    line(tr("Preset:"), ui.presetCombo);

    connect(rescan, &QToolButton::clicked, this, [this] { refreshConnection(); });
    // Connected while the combo is still empty. Later fills do fire it, even halfway through
    // refreshConnection, so the handler has to cope with a partly filled list.
    connect(ui.appCombo, &QComboBox::currentIndexChanged, this, [this] { onAppSelectionChanged(); });
    return group;
}

// Rebuilds the app list from the manager and tries to keep the user's choice. Runs at
// construction, on each clientsChanged and from the rescan button.
void TessalinkWindow::refreshConnection()
{
    ui.portField->setText(manager && manager->isRunning() ? QString::number(manager->port()) : QStringLiteral("—"));
    // Taken before clear, which empties the current text. The choice is remembered by text and not
    // by index, because an app that leaves shifts the positions of those after it.
    const QString remembered = ui.appCombo->currentText();
    ui.appCombo->clear();
    if (manager && !manager->clients().isEmpty()) {
        for (const LinkClient& client : manager->clients())
            ui.appCombo->addItem(QStringLiteral("%1 (port %2)").arg(client.name).arg(client.port));
        // The text holds name and port, so "Blender (port 5000)" is found again at its new
        // position, but the same app on another port is not. With no match, index 0 stays current,
        // as the first entry added to an empty combo becomes the current one.
        const int again = ui.appCombo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (again >= 0)
            ui.appCombo->setCurrentIndex(again);
        ui.appCombo->setEnabled(true);
    } else {
        // The placeholder sits at index 0 although there is no client 0. Readers of the index
        // therefore compare it with the client count: 0 < 0 fails, and they treat it as nothing
        // selected.
        ui.appCombo->addItem(tr("(no app connected)"));
        ui.appCombo->setEnabled(false);
    }
    // Called directly so the engine, colour space and buttons match the finished list, whichever
    // index signals the refill sent.
    onAppSelectionChanged();
}

// Shows the engine of the selected client and locks the colour space for a Godot target. Without a
// valid selection both strings stay empty, which gives a dash and an unlocked colour space.
void TessalinkWindow::onAppSelectionChanged()
{
    QString engine;
    QString target;
    const int at = ui.appCombo->currentIndex();
    if (manager && at >= 0 && at < manager->clients().size()) {
        engine = manager->clients()[at].engine;
        target = manager->clients()[at].target;
    }
    ui.engineField->setText(engine.isEmpty() ? QStringLiteral("—") : engine);
    if (target == QLatin1String("godot")) {
        // Only the control is locked. Its current entry is left alone, so the user's earlier
        // choice is back when another app is selected.
        ui.colorspaceCombo->setEnabled(false);
        ui.colorspaceCombo->setToolTip(tr("Auto — Godot sets albedo=sRGB, data=linear itself"));
    } else {
        ui.colorspaceCombo->setEnabled(true);
        ui.colorspaceCombo->setToolTip(tr("Match your Blender scene's color management"));
    }
    refreshSendEnabled();
}

// Empty when no client is selected, including when the combo shows its placeholder.
QString TessalinkWindow::selectedTarget() const
{
    const int at = ui.appCombo->currentIndex();
    return manager && at >= 0 && at < manager->clients().size() ? manager->clients()[at].target : QString();
}

// Falls back to a translated phrase, so the result can be put into a sentence even when no client
// is selected.
QString TessalinkWindow::selectedName() const
{
    const int at = ui.appCombo->currentIndex();
    return manager && at >= 0 && at < manager->clients().size() ? manager->clients()[at].name
                                                                 : tr("the connected app");
}

QWidget* TessalinkWindow::buildSetsSection()
{
    auto* group = new QGroupBox(tr("SETS"));
    auto* layout = new QVBoxLayout(group);
    auto* tools = new QHBoxLayout;
    const auto tool = [tools](const QString& text) {
        auto* button = new QToolButton;
        button->setText(text);
        tools->addWidget(button);
        return button;
    };
    QToolButton* reload = tool(tr("Reload"));
    QToolButton* all = tool(tr("All"));
    QToolButton* none = tool(tr("None"));
    tools->addStretch(1);
    layout->addLayout(tools);
    // A layout of its own for the rows, so refreshSets can empty it completely without touching
    // the tool buttons above.
    ui.setsLayout = new QVBoxLayout;
    ui.setsLayout->setSpacing(3);
    layout->addLayout(ui.setsLayout);
    connect(reload, &QToolButton::clicked, this, [this] { refreshSets(); });
    connect(all, &QToolButton::clicked, this, [this] { setAllSets(true); });
    connect(none, &QToolButton::clicked, this, [this] { setAllSets(false); });
    return group;
}

// Throws away all rows and builds one per texture set, plus the mesh box. New boxes start
// unchecked, so a rebuild also clears the selection.
void TessalinkWindow::refreshSets()
{
    if (!ui.setsLayout)
        return;
    // The rows hold plain pointers to the widgets removed below, so they go first; nothing can
    // then reach a dying checkbox through setRows or meshCheck.
    setRows.clear();
    ui.meshCheck = nullptr;
    // takeAt hands the layout item to the caller, hence the delete at the end of the loop.
    // Deleting the item does not delete its widget, which needs its own deleteLater.
    while (QLayoutItem* item = ui.setsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater acts only once control is back in the event loop. Hidden at once, the
            // old row does not show among the new ones until then.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    Project* project = context.project();

    // Made anew each time because the loop above removed the old one with the rows. It is there
    // even when no project is open.
    ui.meshCheck = new QCheckBox(tr("3D Model"));
    connect(ui.meshCheck, &QCheckBox::toggled, this, [this] { refreshSendEnabled(); });
    ui.setsLayout->addWidget(ui.meshCheck);

    if (project && !project->textureSets.empty()) {
        for (std::size_t i = 0; i < project->textureSets.size(); ++i) {
            const QString name = QString::fromStdString(project->textureSets[i].name);
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* check = new QCheckBox(name);
            auto* size = new QComboBox;
            for (const char* item : kSizes)
                size->addItem(QString::fromLatin1(item));
            line->addWidget(check, 1);
            line->addWidget(new QLabel(tr("Size")));
            line->addWidget(size);
            connect(check, &QCheckBox::toggled, this, [this] { refreshSendEnabled(); });
            ui.setsLayout->addWidget(row);
            // Keeps the set's name and its position, not a pointer into the project. With sets
            // "Body" and "Head", the second row stores "Head" and 1.
            setRows.push_back({check, size, name, int(i)});
        }
    } else {
        auto* hint = new QLabel(tr("No texture sets — open a project with a mesh."));
        hint->setStyleSheet(QStringLiteral("color: palette(mid);"));
        ui.setsLayout->addWidget(hint);
    }
    // New boxes send no toggled signal, so without this call the buttons would keep the state that
    // the old ticks gave them.
    refreshSendEnabled();
}

// Needs no refresh of its own: each box that changes sends toggled, which runs refreshSendEnabled.
// Boxes already in the wanted state stay silent.
void TessalinkWindow::setAllSets(bool on)
{
    if (ui.meshCheck)
        ui.meshCheck->setChecked(on);
    for (const SetRow& row : setRows)
        row.check->setChecked(on);
}

// The mesh box counts as a selection too, so this is true with "3D Model" ticked and no set
// chosen.
bool TessalinkWindow::anySetSelected() const
{
    if (ui.meshCheck && ui.meshCheck->isChecked())
        return true;
    for (const SetRow& row : setRows) {
        if (row.check->isChecked())
            return true;
    }
    return false;
}

void TessalinkWindow::refreshSendEnabled()
{
    // The sections above the buttons are built first, so a call made during that time finds no
    // button and has nothing to set.
    if (!ui.sendButton)
        return;
    // All four must hold: no send in progress, a manager, at least one client and something
    // ticked. The null test comes before clients() and guards it.
    const bool on = !sending && manager && !manager->clients().isEmpty() && anySetSelected();
    ui.sendButton->setEnabled(on);
    ui.updateButton->setEnabled(on);
}

QWidget* TessalinkWindow::buildClientsTab()
{
    QVBoxLayout* layout = nullptr;
    QWidget* tab = makeScrollTab(layout);

    auto* blender = new QGroupBox(tr("INSTALL CLIENT"));
    auto* blenderLayout = new QVBoxLayout(blender);
    auto* blenderRow = new QHBoxLayout;
    blenderRow->setSpacing(5);
    auto* blenderLabel = new QLabel(tr("Blender:"));
    blenderLabel->setMinimumWidth(70);
    ui.blenderVersionCombo = new QComboBox;
    ui.blenderAddonsEdit = new QLineEdit;
    ui.blenderAddonsEdit->setMinimumWidth(fieldWidthFor(ui.blenderAddonsEdit, kFieldCharacters));
    auto* browseBlender = new QToolButton;
    browseBlender->setText(QStringLiteral("…"));
    browseBlender->setToolTip(tr("Choose the Blender addons folder"));
    auto* openBlender = new QToolButton;
    openBlender->setText(tr("Open"));
    openBlender->setToolTip(tr("Open the folder in the file browser"));
    auto* installBlender = new QPushButton(tr("Install"));
    blenderRow->addWidget(blenderLabel);
    blenderRow->addWidget(ui.blenderVersionCombo);
    blenderRow->addWidget(ui.blenderAddonsEdit, 1);
    blenderRow->addWidget(browseBlender);
    blenderRow->addWidget(openBlender);
    blenderRow->addWidget(installBlender);
    blenderLayout->addLayout(blenderRow);
    blenderLayout->addWidget(
        noteLabel(tr("After installing, enable \"Tessalink\" in Blender: Edit ▸ Preferences ▸ Add-ons.")));
    layout->addWidget(blender);

    auto* godot = new QGroupBox(tr("INSTALL CLIENT — Godot"));
    auto* godotLayout = new QVBoxLayout(godot);
    auto* godotRow = new QHBoxLayout;
    godotRow->setSpacing(5);
    auto* godotLabel = new QLabel(tr("Godot:"));
    godotLabel->setMinimumWidth(70);
    ui.godotProjectEdit = new QLineEdit;
    ui.godotProjectEdit->setMinimumWidth(fieldWidthFor(ui.godotProjectEdit, kFieldCharacters));
    ui.godotProjectEdit->setPlaceholderText(tr("Godot project folder (with project.godot)"));
    auto* browseGodot = new QToolButton;
    browseGodot->setText(QStringLiteral("…"));
    browseGodot->setToolTip(tr("Choose the Godot project folder"));
    auto* installGodot = new QPushButton(tr("Install"));
    godotRow->addWidget(godotLabel);
    godotRow->addWidget(ui.godotProjectEdit, 1);
    godotRow->addWidget(browseGodot);
    godotRow->addWidget(installGodot);
    godotLayout->addLayout(godotRow);
    godotLayout->addWidget(noteLabel(
        tr("Installs into <project>/addons/tessalink, then enable it in Project ▸ Project Settings ▸ Plugins.")));
    layout->addWidget(godot);
    layout->addStretch(1);

    // Looked up once, when the tab is built. Entries are added in list order, so combo index i
    // belongs to blenderInstalls[i], which onBlenderVersionChanged relies on.
    blenderInstalls = BlenderAddonInstaller::detect();
    for (const BlenderInstall& install : blenderInstalls)
        ui.blenderVersionCombo->addItem(install.version);
    if (!blenderInstalls.isEmpty())
        ui.blenderAddonsEdit->setText(blenderInstalls.front().addonsDir);
    else
        ui.blenderVersionCombo->addItem(tr("(none found — use …)"));
    // At least 80 px, and as wide as its longest entry, the note shown when no install was found
    // included.
    ui.blenderVersionCombo->ensurePolished();
    // A hint of 64 gives a minimum of 80, while a hint of 143 gives 143.
    ui.blenderVersionCombo->setMinimumWidth(std::max(80, ui.blenderVersionCombo->sizeHint().width()));

    // After filling, so the first entry does not come through the change handler.
    connect(ui.blenderVersionCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { onBlenderVersionChanged(index); });
    connect(browseBlender, &QToolButton::clicked, this, [this] { onBrowseBlender(); });
    connect(openBlender, &QToolButton::clicked, this, [this] { onOpenBlenderFolder(); });
    connect(installBlender, &QPushButton::clicked, this, [this] { onInstallBlender(); });
    connect(browseGodot, &QToolButton::clicked, this, [this] { onBrowseGodot(); });
    connect(installGodot, &QPushButton::clicked, this, [this] { onInstallGodot(); });
    return tab;
}

// With no install found the list is empty and no index passes the check, so the note in the combo
// never overwrites a path the user typed. The check also drops the -1 of an empty combo.
void TessalinkWindow::onBlenderVersionChanged(int index)
{
    if (index >= 0 && index < blenderInstalls.size())
        ui.blenderAddonsEdit->setText(blenderInstalls[index].addonsDir);
}

// The dialog starts from the path now in the field. An empty result leaves that path as it was.
void TessalinkWindow::onBrowseBlender()
{
    const QString folder = chooseFolder ? chooseFolder(this, tr("Select Blender addons folder"), ui.blenderAddonsEdit->text())
                                        : QString();
    if (!folder.isEmpty())
        ui.blenderAddonsEdit->setText(QDir::cleanPath(folder));
}

void TessalinkWindow::onBrowseGodot()
{
    const QString folder = chooseFolder ? chooseFolder(this, tr("Select Godot project folder"), ui.godotProjectEdit->text())
                                        : QString();
    if (!folder.isEmpty())
        ui.godotProjectEdit->setText(QDir::cleanPath(folder));
}

void TessalinkWindow::onOpenBlenderFolder()
{
    const QString folder = ui.blenderAddonsEdit->text();
    // fromLocalFile builds a file URL, so a plain path with spaces or a drive letter is not parsed
    // as a web address.
    if (!folder.isEmpty() && openUrl)
        openUrl(QUrl::fromLocalFile(folder));
}

// Callers build both texts beforehand; the error is used only when installed is false.
void TessalinkWindow::reportInstall(bool installed, const QString& error, const QString& done)
{
    say(installed ? QMessageBox::Information : QMessageBox::Warning,
        installed ? done : tr("Install failed:\n%1").arg(error));
}

void TessalinkWindow::onInstallBlender()
{
    QString error;
    // Takes the text of the field, not the combo, so a folder typed or browsed to by hand is the
    // one installed into.
    const QString folder = ui.blenderAddonsEdit->text();
    const bool installed = BlenderAddonInstaller::install(folder, &error, addonAppDir);
    reportInstall(installed, error,
                  tr("Add-on installed to:\n%1/tessalink\n\nNow enable \"Tessalink\" in Blender:\n"
                     "Edit ▸ Preferences ▸ Add-ons ▸ search \"Tessalink\".")
                      .arg(QDir::cleanPath(folder)));
}

// Same course as for Blender, but the field holds the project folder and not the add-ons folder,
// so the reported path has "addons" added to it.
void TessalinkWindow::onInstallGodot()
{
    QString error;
    const QString folder = ui.godotProjectEdit->text();
    const bool installed = GodotAddonInstaller::install(folder, &error, addonAppDir);
    reportInstall(installed, error,
                  tr("Add-on installed to:\n%1/addons/tessalink\n\nNow enable it in Godot:\n"
                     "Project ▸ Project Settings ▸ Plugins ▸ Tessalink.")
                      .arg(QDir::cleanPath(folder)));
}

} // namespace tsln::link

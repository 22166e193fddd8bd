// The menu bar beyond the File menu: Edit with the guarded Undo and Redo and the history limits,
// View, the Layer menu's layer, mask and projection entries, Link and Help; the live-link manager starts
// here too.
#include "MainWindow.h"

#include "DevConsole.h"
#include "DockManager.h"
#include "ExternalEditRoundTrip.h"
#include "PreferencesDialog.h"
#include "UndoLimits.h"

#include "link/LiveLinkManager.h"
#include "model/AppVersion.h"
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/PanelContext.h"
#include "shelf/ui/ShelfPanel.h"
#include "viewport/TexelSelection.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>

namespace tsln {

// Builds the menus of the main window and keeps their entries in step with the project, the
// viewport and the docks. The helper objects for files and for the external round trip must exist
// before the menus that use them are built, while panels, viewport and docks may come later, as
// their entries look them up when triggered. Undo and redo pass through the panel context's gate
// before they reach the project's undo stack. Entries that change state are kept as members, so
// that the refresh methods can enable, check or rename them afterwards. Accepted preferences are
// stored first and then applied to the running objects.
void MainWindow::createFileMenu()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction* newAction = file->addAction(tr("New Project…"), files, &ProjectFiles::onNewProject);
    newAction->setShortcut(QKeySequence::New);
    QAction* openAction = file->addAction(tr("Open…"), files, &ProjectFiles::onOpenProject);
    openAction->setShortcut(QKeySequence::Open);
    files->setRecentFilesMenu(file->addMenu(tr("Recent Files")));
    file->addSeparator();
    QAction* saveAction = file->addAction(tr("Save"), files, &ProjectFiles::onSaveProject);
    saveAction->setShortcut(QKeySequence::Save);
    QAction* saveAsAction = file->addAction(tr("Save As…"), files, &ProjectFiles::onSaveProjectAs);
    // X11 outside GNOME and KDE has no standard Save As key.
    QList<QKeySequence> saveAsKeys = QKeySequence::keyBindings(QKeySequence::SaveAs);
    if (saveAsKeys.isEmpty())
        saveAsKeys.append(QKeySequence(tr("Ctrl+Shift+S"), QKeySequence::NativeText));
    saveAsAction->setShortcuts(saveAsKeys);
    file->addSeparator();
    file->addAction(tr("Close Project"), files, &ProjectFiles::onCloseProject);
    file->addSeparator();
    exportAction = file->addAction(tr("Export Textures…"), this, &MainWindow::onOpenExportDialog);
    exportAction->setShortcut(QKeySequence(tr("Ctrl+E"), QKeySequence::NativeText));
    file->addSeparator();
    QAction* quitAction = file->addAction(tr("Quit"), this, &QWidget::close);
    quitAction->setShortcut(QKeySequence::Quit);
}

// Undo and Redo go to the guarded slots and not straight to the stack, so the shortcuts pass the
// same gate as a click. Both actions are kept for refreshUndoMenu, which sets their text and
// enabled state.
void MainWindow::createEditMenu()
{
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    undoAction = edit->addAction(tr("Undo"), this, &MainWindow::onGuardedUndo);
    undoAction->setShortcut(QKeySequence::Undo);
    redoAction = edit->addAction(tr("Redo"), this, &MainWindow::onGuardedRedo);
    redoAction->setShortcuts({QKeySequence(tr("Ctrl+Y"), QKeySequence::NativeText),
                              QKeySequence(tr("Ctrl+Shift+Z"), QKeySequence::NativeText)});
    edit->addSeparator();
    QMenu* purge = edit->addMenu(tr("Purge"));
    purge->addAction(tr("Histories"), this, [this] {
        // Tested when the entry is triggered, since there may be no project at that moment.
        if (project)
            project->undoStack.clear();
    });
    edit->addAction(tr("Preferences…"), this, &MainWindow::onEditPreferences);
}

void MainWindow::createViewMenu()
{
    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    QAction* fullScreen = view->addAction(tr("Toggle fullscreen"), this, [this] {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
    });
    fullScreen->setShortcut(QKeySequence(tr("F11"), QKeySequence::NativeText));
    view->addSeparator();
    consoleAction = view->addAction(tr("Dev Console"));
    consoleAction->setCheckable(true);
    consoleAction->setShortcut(QKeySequence(tr("Ctrl+`"), QKeySequence::NativeText));
    // Opens and closes the console's dock (the docks exist later; followConsoleDock ties the two).
    connect(consoleAction, &QAction::triggered, this, [this](bool on) {
        QDockWidget* dock = consoleDock();
        if (!dock)
            return;
        // The dock's own action opens and closes it, as from the Window menu.
        QAction* open = dockManager->toggleAction(dock);
        // trigger() flips the dock's action, so it runs only when the two states differ. If the
        // dock is already open and on is true, an unconditional trigger would close it.
        if (open->isChecked() != on)
            open->trigger();
        // An opened dock can still be hidden behind another tab of its group, or its floating
        // window behind other windows, so it is brought forward as well.
        if (on) {
            dockManager->setCurrentTab(dock);
            if (dock->isFloating())
                dock->activateWindow();
        }
    });
}

// Null as long as there is no dock manager, or when it finds no dock under this title; both
// callers test for that.
QDockWidget* MainWindow::consoleDock() const
{
    return dockManager ? dockManager->findDock(QStringLiteral("Dev Console")) : nullptr;
}

// Has to run after both the View menu and the docks have been created, and does nothing if either
// is missing. Once is enough, as every further call would add another connection.
void MainWindow::followConsoleDock()
{
    QDockWidget* dock = consoleDock();
    if (!dock || !consoleAction)
        return;
    // The entry is checked exactly while the dock is open, whoever opened or closed it.
    QAction* open = dockManager->toggleAction(dock);
    // The connection below reports later changes only, so the present state is copied first.
    consoleAction->setChecked(open->isChecked());
    // setChecked emits toggled but not triggered, so following the dock does not run the entry's
    // own handler and cannot start a loop.
    connect(open, &QAction::toggled, consoleAction, &QAction::setChecked);
}

// Needs roundTrip already in place, as it fills the projection submenu during this call. The
// layers panel, in contrast, may still be missing: its entries then do nothing.
void MainWindow::createLayerMenu()
{
    QMenu* layer = menuBar()->addMenu(tr("&Layer"));
    layer->setObjectName(QStringLiteral("layerMenu"));
    // The panel is read at the trigger: the menu exists before it. Each entry calls its panel slot
    // in a closure of its own: a member-function pointer captured by a closure made inside another
    // closure is read out of a dead stack frame in the sanitizer build when the entry triggers.
    const auto onPanel = [this](auto call) {
        // The operation is captured by value, because the parameter of onPanel is gone long before
        // the entry is triggered.
        return [this, call] {
            if (layersPanel)
                call(*layersPanel);
        };
    };
    layer->addAction(tr("Add Paint layer"), this, onPanel([](LayersPanel& p) { p.onAddPaintLayer(); }));
    layer->addAction(tr("Add Fill layer"), this, onPanel([](LayersPanel& p) { p.onAddFillLayer(); }));
    layer->addSeparator();
    layer->addAction(tr("Add Black mask"), this, onPanel([](LayersPanel& p) { p.onAddBlackMask(); }));
    layer->addAction(tr("Add White mask"), this, onPanel([](LayersPanel& p) { p.onAddWhiteMask(); }));
    layer->addSeparator();
    roundTrip->fillMenu(layer->addMenu(tr("Projection / External Edit")));
}

// Every entry here goes through onView, which asks the panel context for permission to edit, even
// for entries that only change the selection. A new entry should be wrapped in the same way.
void MainWindow::createSelectMenu()
{
    QMenu* select = menuBar()->addMenu(tr("&Select"));
    select->setObjectName(QStringLiteral("selectMenu"));
    // The viewport is read at the trigger: the menu exists before it. The operation is a closure,
    // not a member-function pointer (see createLayerMenu).
    const auto onView = [this](auto call) {
        return [this, call] {
            // The viewport is tested first, so without one the context is not asked at all.
            if (viewport && panelContext->admitEdit())
                call(*viewport);
        };
    };
    const auto withShortcut = [](QAction* action, const QString& key) {
        action->setShortcut(QKeySequence(key, QKeySequence::NativeText));
    };
    withShortcut(select->addAction(tr("All"), this, onView([](Viewport3D& v) { v.selection().selectAll(); })), tr("Ctrl+A"));
    withShortcut(select->addAction(tr("Deselect"), this, onView([](Viewport3D& v) { v.selection().deselectAll(); })),
                 tr("Ctrl+D"));
    withShortcut(select->addAction(tr("Reselect"), this, onView([](Viewport3D& v) { v.selection().reselect(); })),
                 tr("Ctrl+Shift+D"));
    withShortcut(select->addAction(tr("Invert"), this, onView([](Viewport3D& v) { v.selection().invert(); })),
                 tr("Ctrl+Shift+I"));
    select->addSeparator();
    select->addAction(tr("Grow"), this, onView([](Viewport3D& v) { v.selection().grow(2); }));
    select->addAction(tr("Shrink"), this, onView([](Viewport3D& v) { v.selection().shrink(2); }));
    select->addAction(tr("Feather"), this, onView([](Viewport3D& v) { v.selection().feather(4); }));
    select->addSeparator();
    select->addAction(tr("Selection to Mask"), this, onView([](Viewport3D& v) { v.selection().selectionToMask(); }));
    select->addAction(tr("Mask to Selection"), this, onView([](Viewport3D& v) { v.selection().maskToSelection(); }));
}

void MainWindow::startLiveLink()
{
    // The add-ons can reach the program from start-up, whether or not the link's window is opened.
    liveLinkShell = new LiveLinkShell(*panelContext, this);
    // Queued: the server answers the request at once, and the mesh loads (and may ask the user)
    // after that, however long it takes.
    connect(liveLinkShell->manager(), &link::LiveLinkManager::meshReceived, this, &MainWindow::onLinkMeshReceived,
            Qt::QueuedConnection);
}

void MainWindow::createHelpMenu()
{
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction* docs = help->addAction(tr("Documentation"), this, [this] {
        // Looked up beside the program and not in the working directory: a program in /opt/app
        // expects /opt/app/docs/index.html. If the file is missing, the message below names the
        // path that was tried.
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/docs/index.html");
        if (QFileInfo::exists(path)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
            return;
        }
        QMessageBox::information(this, tr("Documentation"),
                                 tr("Documentation files weren't found next to the application (expected at %1).")
                                     .arg(QDir::toNativeSeparators(path)));
    });
    docs->setShortcut(QKeySequence(Qt::Key_F1));
    help->addSeparator();
    help->addAction(tr("About Tessaline"), this, [this] {
        QMessageBox::about(
            this, tr("About Tessaline"),
            tr("<h3>Tessaline %1</h3>"
               "<p>A 3D texture painting application with a procedural mask / generator workflow and a painterly "
               "toolset.</p>"
               "<p>Built with the Qt toolkit and OpenGL 4.5, with open-source libraries for mesh import, "
               "image files and compression. Released under an open-source licence.</p>"
               "<p><a href=\"https://tessaline.example.org\">Tessaline</a></p>")
                .arg(QString::fromLatin1(kAppVersionLabel)));
    });
}

// The gate is asked at each trigger, because the enabled state of the entry reflects only whether
// there are steps, not whether undoing is admitted right now.
void MainWindow::onGuardedUndo()
{
    if (!panelContext->admitUndo() || !project)
        return;
    project->undoStack.undo();
}

void MainWindow::onGuardedRedo()
{
    if (!panelContext->admitUndo() || !project)
        return;
    project->undoStack.redo();
}

// Export and bake need a project with an active texture set and a viewport with a mesh. A project
// whose mesh is not loaded leaves both disabled. Call this again whenever one of these changes, as
// nothing here watches them.
void MainWindow::updateActionsEnabled()
{
    const bool ready = project && project->activeTextureSet() && viewport && viewport->mesh();
    // Each action is tested, so the method can be called before the menus exist.
    if (exportAction)
        exportAction->setEnabled(ready);
    if (bakeAction)
        bakeAction->setEnabled(ready);
}

// The limits are held by the project's own undo stack, so another project needs this call again to
// get the stored values.
void MainWindow::applyUndoPrefs()
{
    if (!project)
        return;
    const UndoLimits limits = UndoLimits::fromSettings();
    UndoStack& stack = project->undoStack;
    stack.setMinSteps(limits.minSteps);
    stack.setMaxSteps(limits.maxSteps);
    stack.setByteBudget(limits.byteBudget);
}

// Reads the two command lists directly and has to be called after they change. With steps present
// the entry names the next one, so an undo text of Fill gives Undo Fill; with none, or without a
// project, it falls back to the plain word and is disabled.
void MainWindow::refreshUndoMenu()
{
    if (!undoAction || !redoAction)
        return;
    const bool canUndo = project && !project->undoStack.undoCommands.empty();
    const bool canRedo = project && !project->undoStack.redoCommands.empty();
    undoAction->setEnabled(canUndo);
    redoAction->setEnabled(canRedo);
    undoAction->setText(canUndo ? tr("Undo %1").arg(QString::fromUtf8(project->undoStack.undoText())) : tr("Undo"));
    redoAction->setText(canRedo ? tr("Redo %1").arg(QString::fromUtf8(project->undoStack.redoText())) : tr("Redo"));
}

// Cancelling leaves before anything is written or applied.
void MainWindow::onEditPreferences()
{
    PreferencesDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    dialog.writeExternalEditorSettings();
    roundTrip->setAutoApply(dialog.autoApplyChecked());
    // Must come before applyUndoPrefs, which takes the limits from the settings and not from the
    // dialog; the other way round, the old limits would be applied.
    dialog.writeUndoSettings();
    applyUndoPrefs();
    // Stored before the shelf is told, so that the new library settings are already in place when
    // it reacts.
    dialog.writeLibrarySettings();
    if (shelfPanel)
        shelfPanel->libraryChanged();
}

} // namespace tsln

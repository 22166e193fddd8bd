// The main window's dock layouts: the one stored at exit and restored at start, the built-in ones,
// the ones the user saves by name (Workspace menu) and Window › Reset Layout.
#include "MainWindow.h"

#include "DockManager.h"
#include "WorkspaceLayouts.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>
#include <iterator>

namespace tsln {

namespace {

// The state and its version are written as a pair by saveDockLayout and removed as a pair by
// resetLayout. restoreDockLayout uses the state only when the version beside it matches.
const QString kStateKey = QStringLiteral("ui/adsDockState");
const QString kStateVersionKey = QStringLiteral("ui/adsDockStateVersion");
const QString kGeometryKey = QStringLiteral("ui/windowGeometry");
const QString kWorkspacesGroup = QStringLiteral("workspaces");
// A start-up state stored under another number is deleted instead of restored, so changing this
// value sends the next start to the default layout. Named workspaces are saved and restored with
// the same number.
constexpr int kStateVersion = 3;
constexpr int kNoticeMs = 4000;

// The slash places the name inside the group that savedWorkspaceNames lists: "Paint" is stored as
// workspaces/Paint.
QString workspaceKey(const QString& name)
{
    return kWorkspacesGroup + QLatin1Char('/') + name;
}

// The names of the saved workspaces, sorted ignoring letter case.
QStringList savedWorkspaceNames()
{
    QSettings settings;
    settings.beginGroup(kWorkspacesGroup);
    // Only keys directly in the group are returned. A name containing a slash would be stored a
    // level deeper and not be listed, which is why saveCurrentWorkspace refuses one.
    QStringList names = settings.childKeys();
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

} // namespace

// Falls back to 1480 by 900 when no geometry was stored, as on a first start, or when Qt rejects
// the stored bytes.
void MainWindow::restoreWindowGeometry()
{
    const QByteArray geometry = QSettings().value(kGeometryKey).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(1480, 900);
}

// Tries the layout stored at exit, then the built-in default, and stops at the first that
// succeeds. The default closed docks are dealt with one by one only when both have failed.
void MainWindow::restoreStartupLayout()
{
    if (restoreDockLayout() || applyDefaultWorkspace())
        return;
    applyDefaultClosedDocks();
    // No stored layout and no default layout applied: give the docks right of the viewport their
    // first-start share once the window has its size.
    if (!QSettings().contains(kStateKey))
        scheduleFirstStartDockSizes();
}

// Returns true only when a state of the current version was stored and the dock manager accepted
// it. A false result sends restoreStartupLayout on to the default layout.
bool MainWindow::restoreDockLayout()
{
    if (!dockManager)
        return false;
    QSettings settings;
    // A missing version reads as 0, which differs from 3, so a first start comes through here too.
    // With both keys removed, restoreStartupLayout later finds no stored state and can still
    // schedule the first-start sizes.
    if (settings.value(kStateVersionKey, 0).toInt() != kStateVersion) {
        settings.remove(kStateKey);
        settings.remove(kStateVersionKey);
        return false;
    }
    const QByteArray state = settings.value(kStateKey).toByteArray();
    const bool restored = !state.isEmpty() && dockManager->restoreState(state, kStateVersion);
    // Runs whether or not the state was restored.
    showToolOptionsForActiveTool();
    return restored;
}

void MainWindow::saveDockLayout()
{
    if (!dockManager)
        return;
    QSettings settings;
    settings.setValue(kStateKey, dockManager->saveState(kStateVersion));
    settings.setValue(kStateVersionKey, kStateVersion);
}

// Applies a saved workspace to the running window. An empty blob fails before any dock is touched;
// unlike the restore at start, this one runs inside rearrange.
bool MainWindow::restoreWorkspaceBlob(const QByteArray& blob)
{
    if (!dockManager || blob.isEmpty())
        return false;
    const bool restored = dockManager->rearrange([&] { return dockManager->restoreState(blob, kStateVersion); });
    if (!restored)
        qWarning("restoreWorkspaceBlob: restoreState failed (%lld bytes, version %d)", static_cast<long long>(blob.size()),
                 kStateVersion);
    showToolOptionsForActiveTool();
    return restored;
}

bool MainWindow::applyDefaultWorkspace()
{
    if (!dockManager)
        return false;
    const bool applied =
        dockManager->rearrange([&] { return applyBuiltinLayout(*dockManager, BuiltinLayout::Default); });
    showToolOptionsForActiveTool();
    return applied;
}

// The row counts through kBuiltinWorkspaces in the order the Workspace menu lists it. A row
// outside the table returns false instead of reading past its end.
bool MainWindow::applyBuiltinWorkspace(int row)
{
    if (!dockManager || row < 0 || row >= static_cast<int>(std::size(kBuiltinWorkspaces)))
        return false;
    const bool applied =
        dockManager->rearrange([&] { return applyBuiltinLayout(*dockManager, kBuiltinWorkspaces[row].layout); });
    showToolOptionsForActiveTool();
    return applied;
}

void MainWindow::applyDefaultClosedDocks()
{
    for (QDockWidget* dock : defaultClosedDocks) {
        if (!dock->isHidden())
            dockManager->closeDock(dock);
    }
}

// A name that is not in the settings reads as an empty array, which restoreWorkspaceBlob answers
// with false, so the menu reports that the workspace couldn't be applied.
bool MainWindow::applyCustomWorkspace(const QString& name)
{
    return restoreWorkspaceBlob(QSettings().value(workspaceKey(name)).toByteArray());
}

// Builds the whole menu anew from the built-in table and the stored names. Saving and deleting a
// workspace both call it, or the Custom list would go on showing the old names.
void MainWindow::rebuildWorkspaceMenu()
{
    if (!workspaceMenu)
        return;
    workspaceMenu->clear();
    workspaceMenu->addAction(tr("Restore Default"), this, [this] {
        statusBar()->showMessage(applyDefaultWorkspace() ? tr("Restored the default workspace.")
                                                         : tr("Couldn't restore the default workspace."),
                                 kNoticeMs);
    });
    for (int row = 0; row < static_cast<int>(std::size(kBuiltinWorkspaces)); ++row) {
        const QString label = tr(kBuiltinWorkspaces[row].label);
        // Row and label are captured by value because the action is triggered after this loop has
        // ended.
        workspaceMenu->addAction(label, this, [this, row, label] {
            statusBar()->showMessage(applyBuiltinWorkspace(row) ? tr("Applied the %1 workspace.").arg(label)
                                                                : tr("Couldn't apply the %1 workspace.").arg(label),
                                     kNoticeMs);
        });
    }
    workspaceMenu->addSeparator();
    workspaceMenu->addAction(tr("Save Current Workspace…"), this, &MainWindow::saveCurrentWorkspace);

    const QStringList names = savedWorkspaceNames();
    if (names.isEmpty())
        return;
    QMenu* custom = workspaceMenu->addMenu(tr("Custom"));
    for (const QString& name : names) {
        custom->addAction(name, this, [this, name] {
            statusBar()->showMessage(applyCustomWorkspace(name) ? tr("Applied workspace \"%1\".").arg(name)
                                                                : tr("Couldn't apply workspace \"%1\".").arg(name),
                                     kNoticeMs);
        });
    }
    custom->addSeparator();
    custom->addAction(tr("Delete…"), this, &MainWindow::deleteCustomWorkspace);
}

// Every early return leaves the settings untouched: the key is written only after the name has
// passed all the checks and a replacement has been confirmed.
void MainWindow::saveCurrentWorkspace()
{
    if (!dockManager)
        return;
    bool ok = false;
    // Trimming comes before the checks, so " Paint " is the same as "Paint", and a name of nothing
    // but spaces ends the command like an empty one.
    QString name = QInputDialog::getText(this, tr("Save Workspace"), tr("Workspace name:"), QLineEdit::Normal, QString(), &ok)
                       .trimmed();
    if (!ok || name.isEmpty())
        return;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        QMessageBox::warning(this, tr("Save Workspace"), tr("A workspace name can't contain '/' or '\\'."));
        return;
    }
    // The comparison uses the translated labels, the text the user sees in the menu. Restore
    // Default is added by hand because rebuildWorkspaceMenu doesn't take that entry from the
    // table.
    QStringList builtin{tr("Restore Default")};
    for (const BuiltinWorkspace& row : kBuiltinWorkspaces)
        builtin.append(tr(row.label));
    if (builtin.contains(name, Qt::CaseInsensitive)) {
        QMessageBox::warning(this, tr("Save Workspace"),
                             tr("\"%1\" is a built-in workspace name. Please choose another.").arg(name));
        return;
    }
    for (const QString& existing : savedWorkspaceNames()) {
        // With "Paint" stored, entering "PAINT" matches here, asks about "Paint" and then
        // overwrites that key.
        if (existing.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const auto answer = QMessageBox::question(this, tr("Replace Workspace"),
                                                  tr("A workspace named \"%1\" already exists. Replace it?").arg(existing),
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The stored spelling stays, so names differing only in letter case never coexist.
        name = existing;
        break;
    }
    QSettings().setValue(workspaceKey(name), dockManager->saveState(kStateVersion));
    rebuildWorkspaceMenu();
    statusBar()->showMessage(tr("Saved workspace \"%1\".").arg(name), kNoticeMs);
}

void MainWindow::deleteCustomWorkspace()
{
    const QStringList names = savedWorkspaceNames();
    if (names.isEmpty())
        return;
    bool ok = false;
    const QString name =
        QInputDialog::getItem(this, tr("Delete Workspace"), tr("Workspace to delete:"), names, 0, false, &ok);
    // The name must not be empty below: the key would then stand for the group itself, and
    // removing it would delete every saved workspace.
    if (!ok || name.isEmpty())
        return;
    const auto answer = QMessageBox::question(this, tr("Delete Workspace"),
                                              tr("Delete the workspace \"%1\"? This can't be undone.").arg(name),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QSettings().remove(workspaceKey(name));
    rebuildWorkspaceMenu();
    statusBar()->showMessage(tr("Deleted workspace \"%1\".").arg(name), kNoticeMs);
}

// Takes effect at the next start, when the missing version makes restoreDockLayout fail and the
// default layout is tried. The flag keeps storeLayoutAtExit from writing the present layout back.
// Named workspaces are kept.
void MainWindow::resetLayout()
{
    QSettings settings;
    settings.remove(kStateKey);
    settings.remove(kStateVersionKey);
    layoutResetRequested = true;
}

void MainWindow::addResetLayoutEntry()
{
    windowMenu->addSeparator();
    windowMenu->addAction(tr("Reset Layout (restart required)"), this, &MainWindow::resetLayout);
}

// The window geometry is stored even after a reset, which concerns the docks alone.
void MainWindow::storeLayoutAtExit()
{
    if (!layoutResetRequested)
        saveDockLayout();
    QSettings().setValue(kGeometryKey, saveGeometry());
}

} // namespace tsln

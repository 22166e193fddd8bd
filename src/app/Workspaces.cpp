// The main window's dock layouts: the one stored at exit and restored at start, the built-in ones,
// the ones the user saves by name (Workspace menu) and Window › Reset Layout.
#include "Workspaces.h"

#include "DockManager.h"
#include "WorkspaceLayouts.h"

#include <QAction>
#include <QDockWidget>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace tsln {

namespace {

const QString kStateKey = QStringLiteral("ui/adsDockState");
const QString kStateVersionKey = QStringLiteral("ui/adsDockStateVersion");
const QString kGeometryKey = QStringLiteral("ui/windowGeometry");
const QString kWorkspacesGroup = QStringLiteral("workspaces");
// Passed to every saveState and restoreState call. Raising it makes restoreDockLayout discard the
// layout stored at exit. Named workspaces have no version key beside them, so they stay in the
// settings and restoreState decides whether to accept them.
constexpr int kStateVersion = 3;
constexpr int kNoticeMs = 4000;

// QSettings treats '/' as a group separator, so the name itself must not contain one: "a/b" would
// land in a subgroup that childKeys() doesn't list. saveCurrentWorkspace refuses such names.
QString workspaceKey(const QString& name)
{
    return kWorkspacesGroup + QLatin1Char('/') + name;
}

// The names of the saved workspaces, sorted ignoring letter case.
QStringList savedWorkspaceNames()
{
    QSettings settings;
    settings.beginGroup(kWorkspacesGroup);
    QStringList names = settings.childKeys();
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

} // namespace

// As a child of the window this object can't outlive it, which keeps the m_window reference valid.
Workspaces::Workspaces(QMainWindow& window) : QObject(&window), m_window(window) {}

void Workspaces::setMenu(QMenu* menu)
{
    m_menu = menu;
    rebuildMenu();
}

// Must come before restoreStartupLayout, whose fallbacks work on these docks. Until then the apply
// and restore methods return false and saving does nothing.
void Workspaces::setDocks(DockManager* docks, const QList<QDockWidget*>& closedAtStart)
{
    m_docks = docks;
    m_closedAtStart = closedAtStart;
}

void Workspaces::showNotice(const QString& text) const
{
    m_window.statusBar()->showMessage(text, kNoticeMs);
}

void Workspaces::scheduleFirstStartDockSizes()
{
    // A zero timer runs once control is back in the event loop, so the widths read below are those
    // after pending layout work. With `this` as context, the call is dropped if the object is
    // destroyed first.
    QTimer::singleShot(0, this, [this] {
        QDockWidget* layers = m_docks->findDock(QStringLiteral("Layers"));
        if (!layers || !m_docks->centralWidget() || layers->isFloating() || layers->isHidden())
            return;
        // The viewport and the docks right of it share their width 780 to 220.
        const int total = m_docks->centralWidget()->width() + layers->width();
        // Multiplied before dividing, since 220 / 1000 is 0 in integers. A viewport of 900 and
        // Layers of 300 give 1200 * 220 / 1000 = 264.
        m_docks->resizeDocks({layers}, {total * 220 / 1000}, Qt::Horizontal);
    });
}

void Workspaces::restoreWindowGeometry()
{
    const QByteArray geometry = QSettings().value(kGeometryKey).toByteArray();
    // restoreGeometry returns false for data it can't use, so a damaged entry ends in the same
    // first size as a missing one.
    if (geometry.isEmpty() || !m_window.restoreGeometry(geometry))
        m_window.resize(1480, 900);
}

void Workspaces::restoreStartupLayout()
{
    // The default workspace is tried only when the stored layout could not be restored.
    if (restoreDockLayout() || applyDefaultWorkspace())
        return;
    // restoreDockLayout has already removed a layout of another version, so that case counts as
    // "none stored" below. A layout of the current version that failed to restore keeps its key,
    // and the first-start share is then not scheduled.
    applyDefaultClosedDocks();
    // No stored layout and no default layout applied: give the docks right of the viewport their
    // first-start share once the window has its size.
    if (!QSettings().contains(kStateKey))
        scheduleFirstStartDockSizes();
}

bool Workspaces::restoreDockLayout()
{
    if (!m_docks)
        return false;
    QSettings settings;
    // A missing version reads as 0 and so never matches; state and version are always removed
    // together.
    if (settings.value(kStateVersionKey, 0).toInt() != kStateVersion) {
        settings.remove(kStateKey);
        settings.remove(kStateVersionKey);
        return false;
    }
    const QByteArray state = settings.value(kStateKey).toByteArray();
    const bool restored = !state.isEmpty() && m_docks->restoreState(state, kStateVersion);
    // Sent whether or not the state was accepted; only the return value tells success.
    emit rearranged();
    return restored;
}

void Workspaces::saveDockLayout()
{
    if (!m_docks)
        return;
    QSettings settings;
    settings.setValue(kStateKey, m_docks->saveState(kStateVersion));
    settings.setValue(kStateVersionKey, kStateVersion);
}

bool Workspaces::restoreWorkspaceBlob(const QByteArray& blob)
{
    if (!m_docks || blob.isEmpty())
        return false;
    // Unlike the start-up restore, a change to a running window goes through rearrange().
    const bool restored = m_docks->rearrange([&] { return m_docks->restoreState(blob, kStateVersion); });
    if (!restored)
        qWarning("restoreWorkspaceBlob: restoreState failed (%lld bytes, version %d)", static_cast<long long>(blob.size()),
                 kStateVersion);
    emit rearranged();
    return restored;
}

bool Workspaces::applyDefaultWorkspace()
{
    if (!m_docks)
        return false;
    const bool applied =
        m_docks->rearrange([&] { return applyBuiltinLayout(*m_docks, BuiltinLayout::Default); });
    emit rearranged();
    return applied;
}

bool Workspaces::applyBuiltinWorkspace(int row)
{
    // Valid rows are 0 to 2, the entries of kBuiltinWorkspaces. The default layout is not among
    // them and has its own method. A bad row returns without sending rearranged().
    if (!m_docks || row < 0 || row >= static_cast<int>(std::size(kBuiltinWorkspaces)))
        return false;
    const bool applied =
        m_docks->rearrange([&] { return applyBuiltinLayout(*m_docks, kBuiltinWorkspaces[row].layout); });
    emit rearranged();
    return applied;
}

void Workspaces::applyDefaultClosedDocks()
{
    for (QDockWidget* dock : m_closedAtStart) {
        // isHidden() rather than !isVisible(): before the main window is shown no dock is visible,
        // yet only those explicitly hidden count as hidden.
        if (!dock->isHidden())
            m_docks->closeDock(dock);
    }
}

bool Workspaces::applyCustomWorkspace(const QString& name)
{
    // An unknown name reads as an empty array, which restoreWorkspaceBlob turns into false.
    return restoreWorkspaceBlob(QSettings().value(workspaceKey(name)).toByteArray());
}

// Builds the whole menu anew from the built-in table and the settings, so whatever changes the
// saved names has to call it afterwards.
void Workspaces::rebuildMenu()
{
    if (!m_menu)
        return;
    m_menu->clear();
    m_menu->addAction(tr("Restore Default"), this, [this] {
        showNotice(applyDefaultWorkspace() ? tr("Restored the default workspace.")
                                                         : tr("Couldn't restore the default workspace."));
    });
    for (int row = 0; row < static_cast<int>(std::size(kBuiltinWorkspaces)); ++row) {
        const QString label = tr(kBuiltinWorkspaces[row].label);
        // row and label are captured by value because the action runs long after this loop has
        // ended.
        m_menu->addAction(label, this, [this, row, label] {
            showNotice(applyBuiltinWorkspace(row) ? tr("Applied the %1 workspace.").arg(label)
                                                                : tr("Couldn't apply the %1 workspace.").arg(label));
        });
    }
    m_menu->addSeparator();
    m_menu->addAction(tr("Save Current Workspace…"), this, &Workspaces::saveCurrentWorkspace);

    const QStringList names = savedWorkspaceNames();
    // With nothing saved there is no Custom submenu, and so no Delete entry either.
    if (names.isEmpty())
        return;
    QMenu* custom = m_menu->addMenu(tr("Custom"));
    for (const QString& name : names) {
        custom->addAction(name, this, [this, name] {
            showNotice(applyCustomWorkspace(name) ? tr("Applied workspace \"%1\".").arg(name)
                                                                : tr("Couldn't apply workspace \"%1\".").arg(name));
        });
    }
    custom->addSeparator();
    custom->addAction(tr("Delete…"), this, &Workspaces::deleteCustomWorkspace);
}

void Workspaces::saveCurrentWorkspace()
{
    if (!m_docks)
        return;
    bool ok = false;
    QString name = QInputDialog::getText(&m_window, tr("Save Workspace"), tr("Workspace name:"), QLineEdit::Normal, QString(), &ok)
                       .trimmed();
    if (!ok || name.isEmpty())
        return;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        QMessageBox::warning(&m_window, tr("Save Workspace"), tr("A workspace name can't contain '/' or '\\'."));
        return;
    }
    // Compared in the language of the running program, ignoring case: in English "side columns" is
    // refused because the menu already offers "Side Columns".
    QStringList builtin{tr("Restore Default")};
    for (const BuiltinWorkspace& row : kBuiltinWorkspaces)
        builtin.append(tr(row.label));
    if (builtin.contains(name, Qt::CaseInsensitive)) {
        QMessageBox::warning(&m_window, tr("Save Workspace"),
                             tr("\"%1\" is a built-in workspace name. Please choose another.").arg(name));
        return;
    }
    for (const QString& existing : savedWorkspaceNames()) {
        if (existing.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const auto answer = QMessageBox::question(&m_window, tr("Replace Workspace"),
                                                  tr("A workspace named \"%1\" already exists. Replace it?").arg(existing),
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The stored spelling stays, so names differing only in letter case never coexist.
        name = existing;
        // With "Paint" stored, entering "paint" and answering Yes overwrites "Paint" and adds no
        // second entry.
        break;
    }
    // QSettings objects for the same store share their changes within the process, so rebuildMenu
    // sees the new name at once.
    QSettings().setValue(workspaceKey(name), m_docks->saveState(kStateVersion));
    rebuildMenu();
    showNotice(tr("Saved workspace \"%1\".").arg(name));
}

void Workspaces::deleteCustomWorkspace()
{
    const QStringList names = savedWorkspaceNames();
    if (names.isEmpty())
        return;
    bool ok = false;
    const QString name =
        QInputDialog::getItem(&m_window, tr("Delete Workspace"), tr("Workspace to delete:"), names, 0, false, &ok);
    // An empty name must not get through: the key would then stand for the whole workspaces group,
    // and remove() also deletes everything below a key.
    if (!ok || name.isEmpty())
        return;
    const auto answer = QMessageBox::question(&m_window, tr("Delete Workspace"),
                                              tr("Delete the workspace \"%1\"? This can't be undone.").arg(name),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QSettings().remove(workspaceKey(name));
    rebuildMenu();
    showNotice(tr("Deleted workspace \"%1\".").arg(name));
}

// The docks on screen stay as they are. The flag is needed because storeLayoutAtExit would
// otherwise write the current arrangement back.
void Workspaces::resetLayout()
{
    QSettings settings;
    settings.remove(kStateKey);
    settings.remove(kStateVersionKey);
    m_resetRequested = true;
}

void Workspaces::storeLayoutAtExit()
{
    // After a reset only the layout is left out; the window geometry is still stored.
    if (!m_resetRequested)
        saveDockLayout();
    QSettings().setValue(kGeometryKey, m_window.saveGeometry());
}

} // namespace tsln

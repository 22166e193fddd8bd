/*
 * Hosts the shelf's tabs and decides when their pages are rebuilt. The constructor makes five tab
 * objects and registers each one's page through addTab, with its slot, rebuild function and
 * library categories. Project changes, tab switches and library folder changes all lead to
 * requestRebuild, which rebuilds at once or, while a RebuildHold is alive, marks the page as
 * pending. When the last hold ends, runHeldRebuilds catches up from the event loop.
 */
#include "ShelfPanel.h"

#include "ImportAssetDialog.h"
#include "ShelfAlphasTab.h"
#include "ShelfBakesTab.h"
#include "ShelfFillLayersTab.h"
#include "ShelfImagesTab.h"
#include "ShelfSmartMaterialsTab.h"

#include "panels/kit/WindowContext.h"
#include "shelf/AssetLibrary.h"

#include <QDesktopServices>
#include <QDrag>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QMimeData>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tsln {

namespace {

// The selectors match by object name, so they apply only while the tab widget is called shelfTabs.
const char kShelfTabsStyle[] = "QTabWidget#shelfTabs::pane { border: 0; background: #2e2e2e; }"
                               "QTabWidget#shelfTabs > QTabBar { background: #161616; }"
                               "QTabWidget#shelfTabs > QTabBar::tab { background: #161616; color: #888;"
                               " padding: 5px 12px; min-height: 22px; border: 0; border-right: 1px solid #2a2a2a; }"
                               "QTabWidget#shelfTabs > QTabBar::tab:hover { color: #d0d0d0; }"
                               "QTabWidget#shelfTabs > QTabBar::tab:selected { background: #2e2e2e; color: #ffffff;"
                               " font-weight: 600; }";

ShelfPanel::Modals realDialogs()
{
    ShelfPanel::Modals m;
    m.chooseFiles = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
    };
    m.askImport = &ImportAssetDialog::ask;
    m.askText = [](QWidget* parent, const QString& title, const QString& label,
                   const QString& text) -> std::optional<QString> {
        bool ok = false;
        const QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
        // Cancel gives nullopt, while accepting an empty field gives an empty string, so the two
        // can be told apart.
        return ok ? std::optional<QString>(typed) : std::nullopt;
    };
    m.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    m.warn = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    };
    m.askReplace = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        QPushButton* replace = box.addButton(ShelfPanel::tr("Replace"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // Comparing the clicked button makes Cancel and Escape both count as no.
        return box.clickedButton() == replace;
    };
    m.reportRefused = [](QWidget* parent, const QString& text) {
        QMessageBox::warning(parent, ShelfPanel::tr("Import Images"), text, QMessageBox::Ok);
    };
    m.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return m;
}

} // namespace

ShelfPanel::ShelfPanel(WindowContext& context, QWidget* parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("shelfDock"));
    setWindowTitle(tr("Shelf"));

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("shelfTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setStyleSheet(QString::fromLatin1(kShelfTabsStyle));

    // Filled before the tab objects exist, since each of them receives this panel.
    m_modals = realDialogs();
    m_alphas = std::make_unique<ShelfAlphasTab>(*this);
    m_fillLayers = std::make_unique<ShelfFillLayersTab>(*this);
    m_smartMaterials = std::make_unique<ShelfSmartMaterialsTab>(*this);
    m_images = std::make_unique<ShelfImagesTab>(*this);
    m_bakes = std::make_unique<ShelfBakesTab>(*this);
    // The rebuild lambdas capture plain pointers; the panel owns the tab objects as well as the
    // list that holds the lambdas.
    ShelfAlphasTab* alphasTab = m_alphas.get();
    ShelfSmartMaterialsTab* materialsTab = m_smartMaterials.get();
    ShelfImagesTab* imagesTab = m_images.get();
    ShelfBakesTab* bakesTab = m_bakes.get();
    addTab({TabSlot::Alphas,
            tr("Alphas"),
            alphasTab->buildAlphasTab(),
            [alphasTab] { alphasTab->rebuildAlphasTab(); },
            true,
            {QString::fromLatin1(AssetLibrary::kAlphas)}});
    // With no rebuild function, requestRebuild returns early for this page, so it stays as built
    // here.
    addTab({TabSlot::FillLayers, tr("Fill Layers"), m_fillLayers->buildFillLayersTab(), {}, false, {}});
    addTab({TabSlot::SmartMaterials,
            tr("Smart Materials"),
            materialsTab->buildSmartMaterialsTab(),
            [materialsTab] { materialsTab->rebuildSmartMaterialsTab(); },
            false,
            {QString::fromLatin1(AssetLibrary::kSmartMaterials)}});
    addTab({TabSlot::Images,
            tr("Images"),
            imagesTab->buildImagesTab(),
            [imagesTab] { imagesTab->rebuildImagesIfChanged(); },
            true,
            {QString::fromLatin1(AssetLibrary::kTextures)}});
    imagesTab->rebuildImagesIfChanged(); // "No project loaded." until the first project
    addTab({TabSlot::Bakes,
            tr("Bakes"),
            bakesTab->buildBakesTab(),
            [bakesTab] { bakesTab->rebuildBakesTab(); },
            true,
            {}});

    // Starts without folders; watchLibraryFolders fills it, from setProject and libraryChanged.
    m_watcher = new QFileSystemWatcher(this);
    // A copy of many files sends a burst of changes: one rebuild, shortly after the last.
    m_libraryChange = new QTimer(this);
    m_libraryChange->setSingleShot(true);
    m_libraryChange->setInterval(kLibraryChangeDelayMs);
    // Starting a running timer begins its interval again, so ten quick changes end in one timeout.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_libraryChange, qOverload<>(&QTimer::start));
    connect(m_libraryChange, &QTimer::timeout, this, &ShelfPanel::onCurrentTabOrLibraryChanged);
    connect(m_tabs, &QTabWidget::currentChanged, this, &ShelfPanel::onCurrentTabOrLibraryChanged);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    bakesTab->followSession();
    // Registered last, because setProject uses the tab objects, the tab list and the watcher.
    context.addObserver(this, this);
}

// Defined here, where the included headers make the tab types complete, as unique_ptr needs to
// delete them.
ShelfPanel::~ShelfPanel() = default;

void ShelfPanel::addTab(TabSpec spec)
{
    if (!spec.page)
        return;
    int index = 0;
    // Keeps the list sorted by slot, with a new tab after those of equal slot: among slots 0, 1
    // and 3, slot 2 goes in at index 2.
    while (index < int(m_tabList.size()) && m_tabList[size_t(index)].spec.slot <= spec.slot)
        ++index;
    // Page and title are copied out before spec is moved into the list.
    QWidget* page = spec.page;
    const QString title = spec.title;
    m_tabList.insert(m_tabList.begin() + index, Tab{std::move(spec), false});
    // Signals would reach onCurrentTabOrLibraryChanged before the list is consistent otherwise.
    const bool blocked = m_tabs->blockSignals(true);
    m_tabs->insertTab(index, page, title);
    m_tabs->blockSignals(blocked);
}

bool ShelfPanel::mayEdit() const
{
    return m_context.admitEdit();
}

// The pointer is valid only until m_tabList changes. A null page finds nothing, since addTab
// refuses tabs without one.
ShelfPanel::Tab* ShelfPanel::tabFor(QWidget* page)
{
    const auto it = std::find_if(m_tabList.begin(), m_tabList.end(), [page](const Tab& t) { return t.spec.page == page; });
    return it == m_tabList.end() ? nullptr : &*it;
}

void ShelfPanel::setProject(Project* project)
{
    m_project = project;
    // Thumbnails and actions of the old project must not reach the new one.
    ++m_projectGeneration;
    // The tabs that hold something of the project; the others are rebuilt below or follow no project.
    m_images->setProject(project);
    m_bakes->setProject(project);
    watchLibraryFolders();
    // Runs after m_project is set and the tabs above are told, so the rebuilds see the new
    // project. Tabs that follow the project are rebuilt even when they are not the current one.
    for (Tab& tab : m_tabList) {
        if (tab.spec.followsProject)
            requestRebuild(tab.spec.page);
    }
}

void ShelfPanel::refresh()
{
    m_bakes->refresh();
    m_alphas->refresh();
}

// Rebuilds only the current tab, and only if it shows library categories; another such tab catches
// up when it is switched to.
void ShelfPanel::libraryChanged()
{
    watchLibraryFolders();
    if (Tab* tab = tabFor(m_tabs->currentWidget()); tab && !tab->spec.categories.isEmpty())
        requestRebuild(tab->spec.page);
}

void ShelfPanel::watchLibraryFolders()
{
    const QStringList watched = m_watcher->directories();
    // Qt warns when asked to remove an empty list, hence the check.
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    QStringList folders;
    for (const Tab& tab : m_tabList) {
        for (const QString& category : tab.spec.categories) {
            for (const QString& dir : AssetLibrary::categoryDirsForScan(category)) {
                // A folder that serves several categories is watched once.
                if (!folders.contains(dir))
                    folders.append(dir);
            }
        }
    }
    if (!folders.isEmpty())
        m_watcher->addPaths(folders);
}

// Serves both the tab switch and the library timer. A library change while Bakes is current
// rebuilds nothing; switching to Alphas then rebuilds that page.
void ShelfPanel::onCurrentTabOrLibraryChanged()
{
    Tab* tab = tabFor(m_tabs->currentWidget());
    if (tab && !tab->spec.categories.isEmpty())
        requestRebuild(tab->spec.page);
}

void ShelfPanel::requestRebuild(QWidget* page)
{
    Tab* tab = tabFor(page);
    if (!tab || !tab->spec.rebuild)
        return;
    if (m_holdDepth > 0) {
        // Many requests during one hold collapse into this flag, so the page is rebuilt once
        // afterwards.
        tab->rebuildPending = true;
        return;
    }
    // Cleared before the rebuild runs, so a request held during it stays pending.
    tab->rebuildPending = false;
    // The copy keeps the function alive while it runs, even if the rebuild changes m_tabList and
    // its elements move.
    const std::function<void()> rebuild = tab->spec.rebuild;
    rebuild();
}

void ShelfPanel::runHeldRebuilds()
{
    // Cleared before the depth check, so that the close of a hold still open can queue a new run.
    m_flushQueued = false;
    if (m_holdDepth > 0)
        return; // another menu or drag opened meanwhile; its close runs them
    // Collected first, because a rebuild runs tab code that could change the list under the loop.
    // requestRebuild then looks each page up again and skips one that is gone.
    std::vector<QWidget*> pages;
    for (const Tab& tab : m_tabList) {
        if (tab.rebuildPending)
            pages.push_back(tab.spec.page);
    }
    for (QWidget* page : pages)
        requestRebuild(page);
}

ShelfPanel::RebuildHold::RebuildHold(ShelfPanel& panel) : m_panel(&panel)
{
    // Holds nest by counting, so a dialog opened from a menu keeps rebuilds held until both have
    // closed.
    ++panel.m_holdDepth;
}

ShelfPanel::RebuildHold::~RebuildHold()
{
    ShelfPanel* panel = m_panel.data();
    // Of two nested holds, the inner one takes the depth from 2 to 1 and returns; the outer one
    // reaches 0 and queues the run. The panel may have been destroyed while the hold was open, and
    // a run already queued is enough.
    if (!panel || --panel->m_holdDepth > 0 || panel->m_flushQueued)
        return;
    // From the event loop: the handler that opened the menu or drag is still on the stack here.
    panel->m_flushQueued = true;
    QMetaObject::invokeMethod(panel, &ShelfPanel::runHeldRebuilds, Qt::QueuedConnection);
}

Qt::DropAction ShelfPanel::runDrag(QMimeData* data, const QPixmap& picture, const QPoint& hotSpot)
{
    // Lives until either return below, so no requested rebuild replaces the dragged tile while the
    // drag runs.
    RebuildHold hold(*this);
    if (m_dragRunner)
        return m_dragRunner(data, picture, hotSpot);
    // A child of the panel, not of the tile: the tile may be replaced once the drag ends.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(picture);
    drag->setHotSpot(hotSpot);
    // Blocks until the drop or cancel; only copying is offered, so a drop target cannot ask for a
    // move.
    return drag->exec(Qt::CopyAction);
}

} // namespace tsln

// The main window's "Main" toolbar, the tool options bar under it, the tool rail, the status bar and
// the frame-rate readout.
#include "MainWindow.h"

#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/SymmetryPanel.h"
#include "panels/ToolOptionsBar.h"
#include "panels/ToolRail.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QFileDialog>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>

namespace tsln {

namespace {

QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #8f8f8f; padding: 0 6px;"));
    return label;
}

QLabel* statusLabel(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

} // namespace

void MainWindow::createTopToolbar()
{
    QToolBar* bar = new QToolBar(tr("Main"), this);
    bar->setObjectName(QStringLiteral("mainToolbar"));
    bar->setMovable(false);
    bar->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, bar);

    // Projection mode: an indicator only; UV projection is the one mode.
    bar->addWidget(sectionLabel(tr("Projection"), bar));
    auto* projectionModes = new QActionGroup(bar);
    projectionModes->setExclusive(true);
    QAction* uvMode = bar->addAction(QStringLiteral("UV"));
    uvMode->setCheckable(true);
    uvMode->setChecked(true);
    projectionModes->addAction(uvMode);
    bar->addSeparator();

    bar->addWidget(sectionLabel(tr("Symmetry"), bar));
    symmetryAction = bar->addAction(tr("Mirror/Radial"));
    symmetryAction->setToolTip(tr("Toggle symmetry painting"));
    symmetryAction->setCheckable(true);
    connect(symmetryAction, &QAction::toggled, this, &MainWindow::onSymmetryToggled);
    symmetrySettingsAction = bar->addAction(QStringLiteral("⚙"));
    symmetrySettingsAction->setToolTip(tr("Symmetry settings"));
    connect(symmetrySettingsAction, &QAction::triggered, this, &MainWindow::onSymmetrySettings);
    bar->addSeparator();

    bar->addWidget(sectionLabel(tr("Stencil"), bar));
    stencilAction = bar->addAction(tr("On"));
    stencilAction->setToolTip(
        tr("Toggle the stencil widget (drag its handles to move / resize / rotate; paints through it)"));
    stencilAction->setCheckable(true);
    stencilAction->setChecked(false);
    stencilOptionsAction = bar->addAction(QStringLiteral("⚙"));
    stencilOptionsAction->setToolTip(tr("Stencil image + options"));
    connect(stencilAction, &QAction::toggled, this, [this](bool on) {
        if (viewport)
            viewport->setStencilEnabled(on);
    });
    connect(stencilOptionsAction, &QAction::triggered, this, &MainWindow::onStencilOptions);
    bar->addSeparator();

    projectionAction = bar->addAction(QIcon(QStringLiteral(":/icons/perspective_view.png")), QString());
    projectionAction->setToolTip(tr("Perspective — click for orthographic"));
    projectionAction->setCheckable(true);
    projectionAction->setChecked(false);
    connect(projectionAction, &QAction::toggled, this, &MainWindow::onProjectionToggled);
}

void MainWindow::onStencilOptions()
{
    // Made for each opening: nothing of it is kept between two.
    QMenu menu(this);
    QAction* load = menu.addAction(tr("Load image…"));
    QAction* restore = menu.addAction(tr("Restore default size"));
    QAction* chosen = menu.exec(QCursor::pos());
    if (!chosen || !viewport)
        return;
    if (chosen == restore) {
        viewport->restoreStencilDefault();
        return;
    }
    if (chosen != load)
        return;
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Load Stencil Image"), QString(), tr("Images (*.png *.jpg *.jpeg *.bmp *.tga *.tif *.tiff);;All files (*)"));
    if (path.isEmpty() || !viewport)
        return;
    // Read from the file, so that the reader is chosen by its name as well as its bytes (a TGA has
    // no signature to be known by).
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        QMessageBox::warning(this, tr("Load Stencil Image"), tr("Could not load:\n%1").arg(path));
        return;
    }
    viewport->setStencilImage(image);
    // Its own toggle handler switches the stencil on.
    stencilAction->setChecked(true);
}

void MainWindow::createToolOptionsBar()
{
    toolOptions = new ToolOptionsBar(*panelContext, this); // an observer of the context from here on
    connect(toolOptions, &ToolOptionsBar::selectModeChanged, this, [this](int mode) {
        if (viewport)
            viewport->setSelectMode(mode);
    });
    // A row of its own, under "Main".
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, toolOptions);
}

void MainWindow::createToolRail()
{
    toolRailBar = new ToolRail(this);
    addToolBar(Qt::LeftToolBarArea, toolRailBar);
    // The viewport first, then the options: a click and a tool key take the same road.
    connect(toolRailBar, &ToolRail::toolChanged, this, [this](int tool) {
        if (viewport)
            viewport->setTool(Viewport3D::Tool(tool));
        if (toolOptions)
            toolOptions->setActiveTool(tool);
    });
}

void MainWindow::onToolShortcut(int tool)
{
    if (toolRailBar)
        toolRailBar->selectTool(tool);
}

void MainWindow::showToolOptionsForActiveTool()
{
    if (toolOptions && toolRailBar)
        toolOptions->setActiveTool(toolRailBar->checkedTool());
}

void MainWindow::onSymmetryToggled(bool checked)
{
    // A symmetry edit like the window's others: refused, the switch shows the project's state again.
    if (!panelContext->admitEdit()) {
        const bool blocked = symmetryAction->blockSignals(true);
        symmetryAction->setChecked(project && project->symmetry.enabled);
        symmetryAction->blockSignals(blocked);
        return;
    }
    project->symmetry.enabled = checked;
    if (viewport)
        viewport->update();
    // The switch is saved with the project.
    files->setDirty(true);
}

void MainWindow::onSymmetrySettings()
{
    if (!symmetryPopup) {
        // From here on every wiring, panel refresh and replacement reaches it.
        symmetryPopup = new SymmetryPanel(*panelContext, this);
        // Its axis positions span the mesh shown now; later meshes set it again as they come.
        if (const Mesh* shown = documentSession->mesh().get())
            symmetryPopup->setSceneExtent(symmetrySceneExtent(*shown));
        connect(symmetryPopup, &SymmetryPanel::settingsChanged, this, [this] {
            if (viewport)
                viewport->update();
            files->setDirty(true);
        });
    }
    if (symmetryPopup->isVisible()) {
        symmetryPopup->hide();
        return;
    }
    // The walks keep its project; a refresh still waiting in the throttle is not waited for.
    symmetryPopup->refresh();
    symmetryPopup->move(QCursor::pos());
    symmetryPopup->show();
    symmetryPopup->raise();
}

void MainWindow::onProjectionToggled(bool checked)
{
    if (viewport)
        viewport->setCameraOrthographic(checked);
    if (checked) {
        projectionAction->setIcon(QIcon(QStringLiteral(":/icons/ortho_view.png")));
        projectionAction->setToolTip(tr("Orthographic — click for perspective"));
    } else {
        projectionAction->setIcon(QIcon(QStringLiteral(":/icons/perspective_view.png")));
        projectionAction->setToolTip(tr("Perspective — click for orthographic"));
    }
}

void MainWindow::createStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->addWidget(statusLabel(tr("● OpenGL ready"), QStringLiteral("color: #4a90e2;"), bar));
    bar->addWidget(statusLabel(tr("VRAM — / —"), QStringLiteral("color: #8f8f8f;"), bar));
    bar->addPermanentWidget(statusLabel(tr("Coord — · Pixel —"), QStringLiteral("color: #8f8f8f;"), bar));
    bar->addPermanentWidget(statusLabel(tr("Channel: Base Color"), QStringLiteral("color: #8f8f8f;"), bar));
}

QString MainWindow::frameRateText(int frames, qint64 elapsedMs)
{
    const double fps = elapsedMs > 0 ? 1000.0 * frames / static_cast<double>(elapsedMs) : 0.0;
    const double frameMs = frames > 0 ? static_cast<double>(elapsedMs) / frames : 0.0;
    return QString::asprintf("%.1f fps · %.2f ms", fps, frameMs);
}

void MainWindow::updateFps()
{
    if (!viewport || !fpsLabel)
        return;
    const qint64 elapsedMs = fpsClock.restart();
    // Frames painted since the previous readout; unsigned arithmetic survives the counter wrapping.
    const std::uint32_t counter = viewport->frameCounter();
    const int frames = static_cast<int>(counter - fpsFrameMark);
    fpsFrameMark = counter;
    if (elapsedMs > 0)
        fpsLabel->setText(frameRateText(frames, elapsedMs));
}

} // namespace tsln

// The external-editor round trip as the main window runs it: the Layer menu's entries, the status
// texts and the warnings; the files, the editor and the watch are the session's.
#include "MainWindow.h"

#include "ExternalEditSession.h"

#include "export/ui/ExportDialog.h"
#include "io/UserImageReader.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"
#include "viewport/ViewCapture.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>

namespace tsln {

namespace {

// Carries a picture of the 3D view out to an image editor and projects the edited paint back onto
// the model. A capture goes from the viewport into a session that is made on first use and kept;
// the session writes the file, the editor is launched on it, and the watch can be started later.
// Coming back, the paint is read through the session and handed to the viewport's capture, which
// must still be valid. The menu entries ask the panel context for permission before they change
// the project. One further entry projects an image picked by the user, without any session.
ExternalEditSession* ensureSession(MainWindow* window, ExternalEditSession*& session)
{
    if (!session)
        session = new ExternalEditSession(window);
    return session;
}

struct ReprojectSettings
{
    bool through = false;
    float normalAngle = 80.0f;
};

// Read anew for each application, so a changed preference counts from the next one. With nothing
// stored the result is false and 80, the same as the struct's defaults; the braces fill the fields
// in declaration order.
ReprojectSettings readReprojectSettings()
{
    const QSettings settings;
    return {settings.value(QStringLiteral("external/reprojThrough"), false).toBool(),
            settings.value(QStringLiteral("external/reprojNormalAngle"), 80).toFloat()};
}

// True when `step` left a new newest undo step. The viewport's reprojection reports nothing itself
// and skips a set whose target is not a paint layer or whose projection could not be rendered.
template <typename Step>
bool pushesUndoStep(Project* project, Step&& step)
{
    if (!project)
        return false;
    // Held by reference, so the check after step() sees the list as the step left it. Comparing
    // the newest command instead of the count also works where the count stays the same.
    const auto& steps = project->undoStack.undoCommands;
    const Command* newest = steps.empty() ? nullptr : steps.back().get();
    step();
    return !steps.empty() && steps.back().get() != newest;
}

} // namespace

void MainWindow::captureViewForExternalEdit()
{
    if (!viewport)
        return;
    // Clamped because the stored value may be anything: 0 or unreadable text gives 1, and 9 gives
    // 4.
    const int scale = std::clamp(QSettings().value(QStringLiteral("external/captureScale"), 1).toInt(), 1, 4);
    const QImage picture = viewport->capture().captureViewForEditing(scale);
    if (picture.isNull()) {
        QMessageBox::warning(this, tr("Capture View"), tr("Could not capture the view."), QMessageBox::Ok);
        return;
    }
    beginExternalEdit(picture);
}

bool MainWindow::beginExternalEdit(const QImage& picture)
{
    ExternalEditSession* session = ensureSession(this, externalEditSession);
    // An empty apply callback marks a session that is not wired yet. The session outlives a single
    // capture, so connecting again each time would show every message twice.
    if (!session->apply) {
        session->apply = [this] { return doApplyExternalEdit(); };
        // An export turns the event loop between its reads: the layers must not change under it.
        session->busy = [this] {
            return !panelContext->canEdit() || (exportDialog && exportDialog->isExporting());
        };
        connect(session, &ExternalEditSession::applied, this,
                [this] { statusBar()->showMessage(tr("External edit applied."), 2000); });
        connect(session, &ExternalEditSession::applyGaveUp, this, &MainWindow::warnEditUnreadable);
    }
    // Set outside the block above, since the preference may have changed since the session was
    // wired.
    session->autoApply = autoApplyOnSave;
    QString failed;
    if (!session->begin(picture, captureFolder.isEmpty() ? ExternalEditSession::defaultFolder() : captureFolder,
                        failed)) {
        QMessageBox::warning(this, tr("Capture View"), tr("Could not write the capture to:\n%1").arg(failed),
                             QMessageBox::Ok);
        return false;
    }
    // Only after begin() succeeded, because the editor is opened on the file it wrote.
    launchExternalEditor(session->capturePath());
    // Shown without a timeout, so the text stays until another message replaces it.
    statusBar()->showMessage(ExternalEditSession::statusText(session->capturePath(), autoApplyOnSave));
    return true;
}

void MainWindow::launchExternalEditor(const QString& path)
{
    ExternalEditSession::launchEditor(QSettings().value(QStringLiteral("external/imageEditorPath")).toString(), path);
}

void MainWindow::startCaptureWatch()
{
    if (externalEditSession)
        externalEditSession->startWatch();
}

QImage MainWindow::loadExternalEditNewPaint()
{
    return externalEditSession ? externalEditSession->loadNewPaint() : QImage();
}

bool MainWindow::hasExternalEditCapture() const
{
    // A replacement of the project drops the viewport's capture even where the file stays.
    return externalEditSession && externalEditSession->isActive() && viewport && viewport->capture().captureValid();
}

// Serves both the session's apply callback and the menu entry. True means that a new undo step
// exists; no valid capture, unreadable paint or a projection that pushed nothing all give false.
bool MainWindow::doApplyExternalEdit()
{
    if (!hasExternalEditCapture())
        return false;
    const QImage paint = loadExternalEditNewPaint();
    if (paint.isNull())
        return false;
    const ReprojectSettings reproject = readReprojectSettings();
    // The closure may capture the locals by reference because pushesUndoStep runs it before
    // returning. Without a project it is not run.
    return pushesUndoStep(project.get(),
                          [&] { viewport->capture().applyCapturedEdit(paint, reproject.through, reproject.normalAngle); });
}

void MainWindow::clearExternalEditState()
{
    if (externalEditSession)
        externalEditSession->clear();
}

void MainWindow::warnEditUnreadable()
{
    QString reason;
    // Reads the paint once more just to obtain the reason, which the earlier attempt did not ask
    // for.
    if (externalEditSession)
        externalEditSession->loadNewPaint(&reason);
    QString text = tr("Could not read the edited paint from:\n%1")
                       .arg(externalEditSession ? externalEditSession->capturePath() : QString());
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    QMessageBox::warning(this, tr("Apply External Edit"), text, QMessageBox::Ok);
}

// Shows the warning itself, so a caller only has to stop when this returns false.
bool MainWindow::checkExternalEditCapture()
{
    if (hasExternalEditCapture())
        return true;
    QMessageBox::warning(this, tr("Apply External Edit"), tr("Capture a view first (Capture View for External Edit…)."),
                         QMessageBox::Ok);
    return false;
}

void MainWindow::onApplyExternalEditFromMenu()
{
    if (!panelContext->admitEdit())
        return;
    // Without a capture the check has already warned, and the && stops there, so the user gets one
    // message and not two.
    if (checkExternalEditCapture() && !doApplyExternalEdit())
        warnEditUnreadable();
}

void MainWindow::onApplyExternalEditToAllSetsFromMenu()
{
    if (!panelContext->admitEdit() || !checkExternalEditCapture())
        return;
    // Read and tested once here, before the projection that covers all sets.
    const QImage paint = loadExternalEditNewPaint();
    if (paint.isNull()) {
        warnEditUnreadable();
        return;
    }
    const ReprojectSettings reproject = readReprojectSettings();
    viewport->capture().applyCapturedEditAllSets(paint, reproject.through, reproject.normalAngle);
}

void MainWindow::onSetExternalEditor()
{
    const QString current = QSettings().value(QStringLiteral("external/imageEditorPath")).toString();
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Choose External Image Editor"), current, tr("All files (*)"));
    // A cancelled dialog gives an empty path, and the stored editor is kept.
    if (chosen.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("external/imageEditorPath"), chosen);
    statusBar()->showMessage(tr("External editor set: %1").arg(chosen), 3000);
}

void MainWindow::onProjectImageFromView()
{
    if (!viewport)
        return;
    const QString path = QFileDialog::getOpenFileName(this, tr("Project Image onto Model"), QString(),
                                                      tr("Images (*.png *.jpg *.jpeg *.tga *.bmp *.tif *.tiff)"));
    if (path.isEmpty())
        return;
    const QImage image = UserImageReader(path).read();
    if (image.isNull()) {
        QMessageBox::warning(this, tr("Project Image"), tr("Could not load the image."), QMessageBox::Ok);
        return;
    }
    // The dialog ran an event loop of its own: ask the gate only now.
    if (!panelContext->admitEdit())
        return;
    // A fixed, head-on projection: the round trip's reprojection preferences do not apply here.
    viewport->capture().reprojectImageFromView(image, false, 80.0f);
}

} // namespace tsln

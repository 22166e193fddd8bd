// The external-editor round trip as the main window runs it: the Layer menu's entries, the status
// texts and the warnings; the files, the editor and the watch are the session's.
#include "MainWindow.h"

#include "ExternalEditSession.h"

#include "viewport/Viewport3D.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>

namespace tsln {

namespace {

ExternalEditSession* ensureSession(MainWindow* window, ExternalEditSession*& session)
{
    if (!session)
        session = new ExternalEditSession(window);
    return session;
}

} // namespace

void MainWindow::captureViewForExternalEdit()
{
    if (!viewport)
        return;
    // The view cannot be captured until the viewport keeps the camera of a capture; the entry is
    // disabled until then.
    QMessageBox::warning(this, tr("Capture View"), tr("Could not capture the view."), QMessageBox::Ok);
}

bool MainWindow::beginExternalEdit(const QImage& picture)
{
    ExternalEditSession* session = ensureSession(this, externalEditSession);
    if (!session->apply) {
        session->apply = [this] { return doApplyExternalEdit(); };
        connect(session, &ExternalEditSession::applied, this,
                [this] { statusBar()->showMessage(tr("External edit applied."), 2000); });
        connect(session, &ExternalEditSession::applyGaveUp, this, [this](const QString& path, const QString& reason) {
            QString text = tr("Could not read the edited paint from:\n%1").arg(path);
            if (!reason.isEmpty())
                text += QLatin1Char('\n') + reason;
            QMessageBox::warning(this, tr("Apply External Edit"), text, QMessageBox::Ok);
        });
    }
    session->autoApply = autoApplyOnSave;
    QString failed;
    if (!session->begin(picture, captureFolder.isEmpty() ? ExternalEditSession::defaultFolder() : captureFolder,
                        failed)) {
        QMessageBox::warning(this, tr("Capture View"), tr("Could not write the capture to:\n%1").arg(failed),
                             QMessageBox::Ok);
        return false;
    }
    launchExternalEditor(session->capturePath());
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
    // The viewport does not keep the camera of a capture yet, so no capture can be applied.
    return false;
}

bool MainWindow::doApplyExternalEdit()
{
    // Reprojecting needs the camera of the capture, which the viewport does not keep yet: nothing is
    // applied, and nothing is reported as applied.
    return false;
}

void MainWindow::clearExternalEditState()
{
    if (externalEditSession)
        externalEditSession->clear();
}

void MainWindow::onApplyExternalEditFromMenu()
{
    if (!hasExternalEditCapture()) {
        QMessageBox::warning(this, tr("Apply External Edit"), tr("Capture a view first (Capture View for External Edit…)."),
                             QMessageBox::Ok);
        return;
    }
    if (!doApplyExternalEdit())
        QMessageBox::warning(this, tr("Apply External Edit"),
                             tr("Could not read the edited paint from:\n%1").arg(externalEditSession->capturePath()),
                             QMessageBox::Ok);
}

void MainWindow::onApplyExternalEditToAllSetsFromMenu()
{
    onApplyExternalEditFromMenu();
}

void MainWindow::onSetExternalEditor()
{
    const QString current = QSettings().value(QStringLiteral("external/imageEditorPath")).toString();
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Choose External Image Editor"), current, tr("All files (*)"));
    if (chosen.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("external/imageEditorPath"), chosen);
    statusBar()->showMessage(tr("External editor set: %1").arg(chosen), 3000);
}

void MainWindow::onProjectImageFromView()
{
    // Joins once the viewport projects images from its camera; the entry is disabled until then.
}

} // namespace tsln

// The external-editor round trip as the main window runs it: the Layer menu's entries, the status
// texts and the warnings; the files, the editor and the watch are the session's.
#include "ExternalEditRoundTrip.h"

#include "ExternalEditSession.h"

#include "io/UserImageReader.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "viewport/ViewCapture.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>

namespace tsln {

namespace {

// The two preferences that applyEdit and the all-sets entry hand to the view's reprojection. The
// member defaults repeat the fallbacks used when reading the settings, so the two places must be
// changed together.
struct ReprojectSettings
{
    bool through = false;
    float normalAngle = 80.0f;
};

// Read afresh at each apply, so a changed preference holds from the next apply on, even for a view
// captured before the change.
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
    // Without a project the step is not run at all, so false here also means that nothing was
    // projected.
    if (!project)
        return false;
    // A reference, not a copy: the check after the step must see the stack as the step left it.
    const auto& steps = project->undoStack.undoCommands;
    // The newest command is remembered by address and compared, not dereferenced, later. With A
    // and B on the stack, a step that pushes C leaves C at the back, which differs from B and
    // gives true; a step that pushes nothing leaves B and gives false. The length of the stack
    // plays no part.
    const Command* newest = steps.empty() ? nullptr : steps.back().get();
    step();
    return !steps.empty() && steps.back().get() != newest;
}

} // namespace

// The window becomes the QObject parent and deletes this object with itself. The context is held
// by reference and must live as long as this object can be used.
ExternalEditRoundTrip::ExternalEditRoundTrip(QMainWindow& window, PanelContext& context)
    : QObject(&window), m_window(window), m_context(context)
{
}

void ExternalEditRoundTrip::showStatus(const QString& text, int timeoutMs) const
{
    // A timeout of 0, the default, keeps the message until another one replaces it or it is
    // cleared.
    m_window.statusBar()->showMessage(text, timeoutMs);
}

void ExternalEditRoundTrip::fillMenu(QMenu* projection)
{
    projection->addAction(tr("Project Image from View…"), this, &ExternalEditRoundTrip::onProjectImageFromView);
    projection->addSeparator();
    projection->addAction(tr("Capture View for External Edit…"), this, &ExternalEditRoundTrip::captureView);
    projection->addAction(tr("Apply External Edit"), this, &ExternalEditRoundTrip::onApplyFromMenu);
    QAction* allSets =
        projection->addAction(tr("Apply External Edit to All Sets"), this, &ExternalEditRoundTrip::onApplyToAllSetsFromMenu);
    allSets->setToolTip(tr("Reproject the edit into every texture set — for an edit that spans multiple sets / materials."));
    projection->addSeparator();
    // Until the menu is filled, m_autoApply holds its member default; from here on it holds the
    // stored choice. A value passed to setAutoApply earlier is overwritten by this read.
    m_autoApply = QSettings().value(QStringLiteral("external/autoApplyOnSave"), true).toBool();
    m_autoApplyAction = projection->addAction(tr("Auto-apply on Save"));
    m_autoApplyAction->setCheckable(true);
    // Set before the toggled signal is connected, so that showing the stored state does not write
    // it back to the settings.
    m_autoApplyAction->setChecked(m_autoApply);
    m_autoApplyAction->setToolTip(tr("Automatically reproject when you save the captured image in your editor "
                                     "(otherwise use Apply External Edit)."));
    connect(m_autoApplyAction, &QAction::toggled, this, [this](bool on) {
        m_autoApply = on;
        QSettings().setValue(QStringLiteral("external/autoApplyOnSave"), on);
    });
    QAction* editor =
        projection->addAction(tr("Set External Image Editor…"), this, &ExternalEditRoundTrip::onSetExternalEditor);
    editor->setToolTip(tr("Choose the image editor that Capture launches (for example GIMP or Krita). When none "
                          "is set, the system's default application opens the image."));
    // QMenu does not show the tool tips of its actions by default; without this call the texts set
    // above would stay hidden.
    projection->setToolTipsVisible(true);
}

// Changes the flag and the check mark but leaves the settings alone, since the caller is a dialog
// that sets the preference itself. The action is null until fillMenu has run.
void ExternalEditRoundTrip::setAutoApply(bool on)
{
    m_autoApply = on;
    if (m_autoApplyAction) {
        // With signals blocked, setChecked does not run the toggled handler, which would store the
        // value. The former blocking state is put back afterwards instead of plain false, so an
        // outer block survives.
        const bool blocked = m_autoApplyAction->blockSignals(true);
        m_autoApplyAction->setChecked(on);
        m_autoApplyAction->blockSignals(blocked);
    }
}

void ExternalEditRoundTrip::captureView()
{
    if (!m_view)
        return;
    // The stored scale is kept within 1 to 4: a stored 9 becomes 4, and a 0 or a text that is no
    // number, which toInt turns into 0, becomes 1.
    const int scale = std::clamp(QSettings().value(QStringLiteral("external/captureScale"), 1).toInt(), 1, 4);
    const QImage picture = m_view->capture().captureViewForEditing(scale);
    if (picture.isNull()) {
        QMessageBox::warning(&m_window, tr("Capture View"), tr("Could not capture the view."), QMessageBox::Ok);
        return;
    }
    begin(picture);
}

bool ExternalEditRoundTrip::begin(const QImage& picture)
{
    // The session is made once and reused by later captures, so its callbacks and connections are
    // set up here a single time; connecting again at each capture would show every message
    // repeatedly.
    if (!m_session) {
        m_session = new ExternalEditSession(this);
        // The return value steers the session: true makes it report the edit as applied, false
        // makes it try again until its retry window ends.
        m_session->apply = [this] { return applyEdit(); };
        // An export turns the event loop between its reads: the layers must not change under it.
        m_session->busy = [this] { return !m_context.canEdit() || (m_exportRunning && m_exportRunning()); };
        // Emitted by the session's own delayed apply; the menu entries call the reprojection
        // directly and do not pass through here.
        connect(m_session, &ExternalEditSession::applied, this,
                [this] { showStatus(tr("External edit applied."), 2000); });
        connect(m_session, &ExternalEditSession::applyGaveUp, this, &ExternalEditRoundTrip::warnEditUnreadable);
    }
    m_session->autoApply = m_autoApply;
    QString failed;
    // On failure the session has already cleared itself, so an earlier capture is over too and
    // hasCapture turns false.
    if (!m_session->begin(picture, m_captureFolder.isEmpty() ? ExternalEditSession::defaultFolder() : m_captureFolder,
                          failed)) {
        QMessageBox::warning(&m_window, tr("Capture View"), tr("Could not write the capture to:\n%1").arg(failed),
                             QMessageBox::Ok);
        return false;
    }
    // The editor starts after the file is written and watched, so even a very quick first save is
    // noticed.
    launchEditor(m_session->capturePath());
    showStatus(ExternalEditSession::statusText(m_session->capturePath(), m_autoApply));
    return true;
}

void ExternalEditRoundTrip::launchEditor(const QString& path)
{
    ExternalEditSession::launchEditor(QSettings().value(QStringLiteral("external/imageEditorPath")).toString(), path);
}

// Needs both halves of the round trip: a session with a capture file and a view that still holds
// the matching capture. Callers rely on true meaning that m_session and m_view are not null.
bool ExternalEditRoundTrip::hasCapture() const
{
    // A replacement of the project drops the view's capture even where the file stays.
    return m_session && m_session->isActive() && m_view && m_view->capture().captureValid();
}

// Serves both the menu entry and the session's delayed apply, so it shows no message itself and
// leaves that to its callers. The file is read before the undo stack is looked at, so an
// unreadable file leaves the project untouched.
bool ExternalEditRoundTrip::applyEdit()
{
    if (!hasCapture())
        return false;
    const QImage paint = m_session->loadNewPaint();
    if (paint.isNull())
        return false;
    const ReprojectSettings reproject = readReprojectSettings();
    return pushesUndoStep(m_context.project(),
                          [&] { m_view->capture().applyCapturedEdit(paint, reproject.through, reproject.normalAngle); });
}

void ExternalEditRoundTrip::clear()
{
    // The session object stays, with its callbacks, ready for the next begin.
    if (m_session)
        m_session->clear();
}

void ExternalEditRoundTrip::warnEditUnreadable()
{
    QString reason;
    // The file is read once more just to learn the reason, and the picture is dropped. If this
    // read succeeds, the reason stays empty and the warning names the path alone.
    if (m_session)
        m_session->loadNewPaint(&reason);
    QString text = tr("Could not read the edited paint from:\n%1").arg(m_session ? m_session->capturePath() : QString());
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    QMessageBox::warning(&m_window, tr("Apply External Edit"), text, QMessageBox::Ok);
}

bool ExternalEditRoundTrip::checkCapture()
{
    if (hasCapture())
        return true;
    QMessageBox::warning(&m_window, tr("Apply External Edit"), tr("Capture a view first (Capture View for External Edit…)."),
                         QMessageBox::Ok);
    return false;
}

void ExternalEditRoundTrip::onApplyFromMenu()
{
    // The edit gate is asked before the capture test, so a refused edit does not also bring up the
    // capture warning.
    if (!m_context.admitEdit())
        return;
    // The order avoids two dialogs: checkCapture shows its own warning when it fails, and the
    // short circuit then skips both the apply and the second warning.
    if (checkCapture() && !applyEdit())
        warnEditUnreadable();
}

void ExternalEditRoundTrip::onApplyToAllSetsFromMenu()
{
    if (!m_context.admitEdit() || !checkCapture())
        return;
    // m_session cannot be null here, because checkCapture has just passed. The paint is loaded
    // once and the same picture goes to the call for all sets.
    const QImage paint = m_session->loadNewPaint();
    if (paint.isNull()) {
        warnEditUnreadable();
        return;
    }
    const ReprojectSettings reproject = readReprojectSettings();
    m_view->capture().applyCapturedEditAllSets(paint, reproject.through, reproject.normalAngle);
}

void ExternalEditRoundTrip::onSetExternalEditor()
{
    const QString current = QSettings().value(QStringLiteral("external/imageEditorPath")).toString();
    const QString chosen =
        QFileDialog::getOpenFileName(&m_window, tr("Choose External Image Editor"), current, tr("All files (*)"));
    // A cancelled dialog returns an empty path, and the editor chosen earlier stays in force.
    if (chosen.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("external/imageEditorPath"), chosen);
    showStatus(tr("External editor set: %1").arg(chosen), 3000);
}

void ExternalEditRoundTrip::onProjectImageFromView()
{
    // This entry needs a view but no capture: it projects a file the user picks and leaves a
    // running round trip alone.
    if (!m_view)
        return;
    const QString path = QFileDialog::getOpenFileName(&m_window, tr("Project Image onto Model"), QString(),
                                                      tr("Images (*.png *.jpg *.jpeg *.tga *.bmp *.tif *.tiff)"));
    if (path.isEmpty())
        return;
    const QImage image = UserImageReader(path).read();
    if (image.isNull()) {
        QMessageBox::warning(&m_window, tr("Project Image"), tr("Could not load the image."), QMessageBox::Ok);
        return;
    }
    // The dialog ran an event loop of its own: ask the gate only now.
    if (!m_context.admitEdit())
        return;
    // A fixed, head-on projection: the round trip's reprojection preferences do not apply here.
    m_view->capture().reprojectImageFromView(image, false, 80.0f);
}

} // namespace tsln

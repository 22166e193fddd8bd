#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QImage;
class QMainWindow;
class QMenu;

namespace tsln::test {
class MainWindowProbe;
}

namespace tsln {

class ExternalEditSession;
class PanelContext;
class Viewport3D;

// The external-editor round trip as the window runs it: the Layer menu's projection entries
// (project an image from the view, capture the view for an external edit, apply the edit to the
// active set or to every set, auto-apply on save, choose the editor), their status texts and their
// warnings. The files, the editor and the watch are the ExternalEditSession's.
class ExternalEditRoundTrip : public QObject
{
    Q_OBJECT

public:
    ExternalEditRoundTrip(QMainWindow& window, PanelContext& context);

    // The view that captures and reprojects; the round trip does nothing without one.
    void setView(Viewport3D* view) { m_view = view; }
    // True while an export reads the layers, which must not change under it.
    void setExportRunning(std::function<bool()> running) { m_exportRunning = std::move(running); }
    // Fills the Layer menu's "Projection / External Edit" submenu.
    void fillMenu(QMenu* projection);

    // Writes a captured picture, watches it and starts the editor; false (after its warning) when
    // no capture file could be written.
    bool begin(const QImage& picture);
    // Reprojects the edited paint into the active set as one undo step; false when there is no
    // capture or no readable paint, or nothing changed.
    bool applyEdit();
    // Ends the round trip: a replaced or re-imported document is no longer what was captured.
    void clear();

    // Auto-apply on save, as the Preferences dialog set it: the Layer menu's entry follows.
    void setAutoApply(bool on);
    bool autoApply() const { return m_autoApply; }

private:
    friend class test::MainWindowProbe;

    // Captures the view and starts the round trip on it.
    void captureView();
    void launchEditor(const QString& path);
    // Whether the view still holds the camera of the current capture.
    bool hasCapture() const;
    // The capture test of the apply entries, with its warning.
    bool checkCapture();
    // "Could not read the edited paint from:" with the capture path and, when known, the reason.
    void warnEditUnreadable();
    void onApplyFromMenu();
    void onApplyToAllSetsFromMenu();
    void onSetExternalEditor();
    void onProjectImageFromView();
    void showStatus(const QString& text, int timeoutMs = 0) const;

    QMainWindow& m_window;
    PanelContext& m_context;
    Viewport3D* m_view = nullptr;
    std::function<bool()> m_exportRunning;
    ExternalEditSession* m_session = nullptr; // made at the first capture
    QAction* m_autoApplyAction = nullptr;
    bool m_autoApply = true;
    QString m_captureFolder; // where captures go instead of the per-user data folder (tests)
};

} // namespace tsln

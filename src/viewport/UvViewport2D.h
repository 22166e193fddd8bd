#pragma once

#include <QPointer>
#include <QWidget>

namespace tsln {

class Project;
class UvViewport2DCanvas;
class DocumentSession;

// The UV view's dockable panel: a header row over the canvas. It hands the canvas the project and
// the document session, whose shared view tools (the 3D view's) the canvas works through, and
// repaints it whenever the session's renderer has drawn a frame or those tools change what the
// views show (the view mode, a 3D view attached or gone). The session may be destroyed first;
// every call skips a session that is gone.
class UvViewport2D : public QWidget
{
    Q_OBJECT

public:
    explicit UvViewport2D(QWidget* parent = nullptr);
    ~UvViewport2D() override;

    // Called on every project wiring; forgets the canvas's last stroke point.
    void setProject(Project* project);
    void setSession(DocumentSession* session);

    UvViewport2DCanvas* canvas() const { return m_canvas; }
    Project* project() const { return m_project; }
    DocumentSession* session() const;

public slots:
    void refreshDisplay();

private:
    // Registers the repaint listener with the session's renderer (replacing an earlier one); nothing
    // while the session has no renderer yet.
    void listenToRenderer();
    void stopListening();

    UvViewport2DCanvas* m_canvas = nullptr;
    Project* m_project = nullptr;
    QPointer<DocumentSession> m_session;
};

} // namespace tsln

#pragma once

#include <QPointer>
#include <QWidget>

namespace tsln {

class Project;
class UvViewport2DCanvas;
class Viewport3D;

// The UV view's dockable panel: a header row over the canvas. It hands the canvas the project and
// the 3D viewport and repaints it whenever the viewport's renderer has drawn a frame or the view
// mode changes. The viewport may be destroyed first; every call skips a viewport that is gone.
class UvViewport2D : public QWidget
{
    Q_OBJECT

public:
    explicit UvViewport2D(QWidget* parent = nullptr);
    ~UvViewport2D() override;

    // Called on every project wiring; forgets the canvas's last stroke point.
    void setProject(Project* project);
    void setViewport(Viewport3D* viewport);

    UvViewport2DCanvas* canvas() const { return m_canvas; }
    Project* project() const { return m_project; }
    Viewport3D* viewport() const { return m_viewport.data(); }

public slots:
    void refreshDisplay();

private:
    // Registers the repaint listener with the viewport's renderer (replacing an earlier one); nothing
    // while the viewport has no renderer yet.
    void listenToRenderer();
    void stopListening();

    UvViewport2DCanvas* m_canvas = nullptr;
    Project* m_project = nullptr;
    QPointer<Viewport3D> m_viewport;
};

} // namespace tsln

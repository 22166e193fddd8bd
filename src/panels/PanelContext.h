#pragma once

#include "panels/kit/EditGate.h"
#include "panels/kit/ProjectObserver.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <cstdint>
#include <functional>
#include <vector>

namespace tsln {

class CommandViewport;
class Project;
namespace render {
class SandboxShaders;
}
class Viewport3D;
struct ViewportReadbacks;

// What every panel and window of the main window plugs into, owned by the main window: the open
// project, the ports a panel may use, the viewport's signals re-emitted (so a panel never connects
// to a viewport that may be replaced), the throttled refresh, the registered observers and the one
// gate for editing.
//
// A panel registers once with addObserver; the main window calls setProject, refreshAll and
// announceReplacement, which walk the observers in the order of registration. Edits go through
// the helpers of PanelEdits.h, which ask canEdit() first.
class PanelContext : public QObject, public EditGate
{
    Q_OBJECT

public:
    explicit PanelContext(QObject* parent = nullptr);
    ~PanelContext() override;

    // ---- Set by the main window.

    // The 3D viewport: the command port, the read-back hooks, the signals re-emitted below and the
    // view half of the gate. Null detaches; the same viewport again changes nothing.
    void setViewport(Viewport3D* viewport);
    // Another port for the commands than the viewport (tests put a headless view here). Null:
    // commands edit the model only.
    void setCommandView(CommandViewport* view);
    // Whether the window runs a save or an open.
    void setProjectBusy(bool busy) { m_projectBusy = busy; }
    // The view half of the gate as EditBlock bits; setViewport installs the viewport's own.
    void setViewActivityProbe(std::function<unsigned()> activity);
    // Starts the window's throttled panel refresh.
    void setRefreshRequest(std::function<void()> request);

    // ---- The observers.

    // Registers once (a second call for the same observer does nothing). `lifetime` is the object
    // whose destruction takes the observer out of the walk; usually the observer itself.
    void addObserver(ProjectObserver* observer, QObject* lifetime);
    template <typename Panel>
        requires std::derived_from<Panel, QObject> && std::derived_from<Panel, ProjectObserver>
    void addObserver(Panel* panel)
    {
        addObserver(static_cast<ProjectObserver*>(panel), static_cast<QObject*>(panel));
    }
    // Live observers, in the order of registration.
    std::vector<ProjectObserver*> observers() const;

    // The walks. setProject also becomes project(); a null project detaches every observer before
    // the old one is destroyed.
    void setProject(Project* project);
    void refreshAll();
    void announceReplacement();

    // ---- What panels use.

    Project* project() const { return m_project; }
    CommandViewport* commandView() const { return m_commandView; }
    // For the view operations the port does not name (tool settings, gradient, selection mode).
    // Connect to this context's signals, never to the viewport's.
    Viewport3D* viewport() const { return m_viewport; }
    // Null without a viewport; each hook is empty until the viewport's GL start.
    const ViewportReadbacks* readbacks() const;
    // The renderer's user mask shaders; null until the viewport's GL start.
    render::SandboxShaders* sandboxShaders() const;

    // The gate (EditGate.h): the window's save or open, and the view half.
    unsigned editBlocks() const override;

    // Asks for the throttled refresh of every observer.
    void requestRefresh();

signals:
    // The viewport's signals, from whichever viewport is set.
    void bakeFinished(std::uint32_t mapMask);
    void idPickModeChanged(bool active);
    void idColorPicked(const QColor& color);
    void brushColorPicked();
    void brushAdjustedByGesture();
    void selectionActiveChanged(bool active);
    void stencilEnabledChanged(bool on);
    void viewModeChanged(int mode);

private:
    struct Entry
    {
        ProjectObserver* observer = nullptr;
        QPointer<QObject> lifetime;
    };
    // Drops the observers that are gone and returns a copy to walk, so that an observer may
    // register or go during the walk.
    std::vector<Entry> liveEntries();

    Project* m_project = nullptr;
    Viewport3D* m_viewport = nullptr;
    CommandViewport* m_commandView = nullptr;
    bool m_projectBusy = false;
    std::function<unsigned()> m_viewActivity;
    std::function<void()> m_refreshRequest;
    std::vector<Entry> m_entries;
    QList<QMetaObject::Connection> m_viewportConnections;
};

} // namespace tsln

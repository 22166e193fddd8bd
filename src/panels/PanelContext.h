#pragma once

#include "panels/kit/ProjectObserver.h"
#include "panels/kit/WindowContext.h"
#include "session/ViewControls.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <cstdint>
#include <functional>
#include <vector>

class QTimer;

namespace tsln {

class CommandViewport;
class DocumentSession;
class Project;
namespace render {
class SandboxShaders;
}
class ViewControls;
struct ViewportReadbacks;

// What every panel and window of the main window plugs into, owned by the main window: the open
// project, the document session (the command port, the read-backs, the document's operations and
// signals), the 3D view's tool controls, the view's signals re-emitted (so a panel never connects
// to a view that may be replaced), the throttled refresh, the registered observers and the one
// gate for editing. The windows beside the panels see it as their WindowContext.
//
// A panel registers once with addObserver; the main window calls setProject, refreshAll and
// announceReplacement, which walk the observers in the order of registration. Edits go through
// the helpers of PanelEdits.h, which ask admitEdit() first.
class PanelContext : public QObject, public WindowContext
{
    Q_OBJECT

public:
    explicit PanelContext(QObject* parent = nullptr);
    ~PanelContext() override;

    // ---- Set by the main window.

    // The document session: the command port, the read-back hooks, bakeFinished and the
    // document half of the gate (a full replay, a bake). Null detaches; the same session again
    // changes nothing.
    void setSession(DocumentSession* session);
    // The 3D view whose tools the panels drive: its signals below and the stroke half of the gate.
    // Null detaches; a view that goes detaches itself.
    template <typename View>
        requires std::derived_from<View, QObject> && std::derived_from<View, ViewControls>
    void setView(View* view)
    {
        if (!setViewControls(view) || !view)
            return;
        m_viewConnections = {
            connect(view, &View::idPickModeChanged, this, &PanelContext::idPickModeChanged),
            connect(view, &View::idColorPicked, this, &PanelContext::idColorPicked),
            connect(view, &View::brushColorPicked, this, &PanelContext::brushColorPicked),
            connect(view, &View::brushAdjustedByGesture, this, &PanelContext::brushAdjustedByGesture),
            connect(view, &View::lightAdjustedByGesture, this, &PanelContext::lightAdjustedByGesture),
            connect(view, &View::selectionActiveChanged, this, &PanelContext::selectionActiveChanged),
            connect(view, &View::stencilEnabledChanged, this, &PanelContext::stencilEnabledChanged),
            connect(view, &View::viewModeChanged, this, &PanelContext::viewModeChanged),
            // A view that goes first leaves no dangling controls behind.
            connect(view, &QObject::destroyed, this, [this] { setViewControls(nullptr); }),
        };
    }
    // Another port for the commands than the session (tests put a headless view here). Null:
    // commands edit the model only.
    void setCommandView(CommandViewport* view);
    // Whether the window runs a save or an open.
    void setProjectBusy(bool busy) { m_projectBusy = busy; }
    // The session and view halves of the gate as EditBlock bits, in place of the session's and
    // the view's own.
    void setViewActivityProbe(std::function<unsigned()> activity);
    // Starts the window's throttled panel refresh.
    void setRefreshRequest(std::function<void()> request);
    // Where the gate says that an edit was not made or waits (the window's status bar).
    void setNotice(std::function<void(const QString&)> say);

    // ---- The observers.

    // Registers once (a second call for the same observer does nothing). `lifetime` is the object
    // whose destruction takes the observer out of the walk; usually the observer itself.
    void addObserver(ProjectObserver* observer, QObject* lifetime) override;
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

    Project* project() const override { return m_project; }
    CommandViewport* commandView() const { return m_commandView; }
    // The document's operations and signals; null before the window sets it.
    DocumentSession* session() const override { return m_session; }
    // The session's mesh and read-backs (WindowContext.h).
    std::shared_ptr<const Mesh> mesh() const override;
    bool canReadBack() const override { return m_session != nullptr; }
    QImage readChannelComposite(int set, int channel) const override;
    QImage readFinalNormal(int set, int size) const override;
    // The 3D view's tools (gradient, ID pick, stroke flush, repaint); null without a view. Connect
    // to this context's signals, never to the view's.
    ViewControls* view() const { return m_view; }
    // Null without a session; each hook is empty until the session's GL start.
    const ViewportReadbacks* readbacks() const;
    // The renderer's user mask shaders; null until the session's GL start.
    render::SandboxShaders* sandboxShaders() const;

    // The gate (EditGate.h): the window's save or open, the session's replay and bake, the view's
    // stroke.
    unsigned editBlocks() const override;
    // An edit the user asked for that may as well be made a little later: made now when the gate
    // is open; held while layers are being rebuilt and nothing else blocks, and made (in the
    // order asked) once the gate opens, unless `lifetime` went or the project was replaced
    // meanwhile; otherwise refused. The notice says which.
    void editWhenFree(QObject* lifetime, std::function<void()> edit);
    // Edits held back and not yet made.
    std::size_t heldEdits() const { return m_held.size(); }

    // Asks for the throttled refresh of every observer.
    void requestRefresh();

signals:
    // The session's bake signal, and the view's signals, from whichever view is set.
    void bakeFinished(std::uint32_t mapMask);
    // The session's layersRebuilt: read-backs put off while layers were redrawn may be made now.
    void layersRebuilt();
    // The session's long work besides a bake: what runs and how far it is (a
    // render::Renderer::WorkProgress kind, done of total), and once when nothing runs any more.
    void longWorkProgress(int kind, qint64 done, qint64 total);
    void longWorkEnded();
    void idPickModeChanged(bool active);
    void idColorPicked(const QColor& color);
    void brushColorPicked();
    void brushAdjustedByGesture();
    // A view gesture turned the project's environment light.
    void lightAdjustedByGesture();
    void selectionActiveChanged(bool active);
    void stencilEnabledChanged(bool on);
    void viewModeChanged(int mode);

protected:
    void noteRefused(unsigned blocks) const override;

private:
    struct Entry
    {
        ProjectObserver* observer = nullptr;
        QPointer<QObject> lifetime;
    };
    struct HeldEdit
    {
        QPointer<QObject> lifetime;
        std::function<void()> edit;
    };
    void say(const QString& notice) const;
    // Makes the held edits once the gate is open; checked while any are held.
    void makeHeldEdits();
    // Drops the observers that are gone and returns a copy to walk, so that an observer may
    // register or go during the walk.
    std::vector<Entry> liveEntries();
    // Keeps `view` and drops the old view's connections; false when it is the view already set.
    bool setViewControls(ViewControls* view);

    Project* m_project = nullptr;
    DocumentSession* m_session = nullptr;
    ViewControls* m_view = nullptr;
    CommandViewport* m_commandView = nullptr;
    bool m_projectBusy = false;
    std::function<unsigned()> m_viewActivity;
    std::function<void()> m_refreshRequest;
    std::function<void(const QString&)> m_notice;
    std::vector<HeldEdit> m_held;
    QTimer* m_heldCheck = nullptr;
    std::vector<Entry> m_entries;
    QList<QMetaObject::Connection> m_sessionConnections;
    QList<QMetaObject::Connection> m_viewConnections;
};

} // namespace tsln

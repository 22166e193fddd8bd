#include "panels/PanelContext.h"

#include "session/DocumentSession.h"
#include "session/ViewportReadbacks.h"
#include "viewport/Viewport3D.h"

#include <algorithm>

namespace tsln {

namespace {

// The view half of the gate, from the viewport's own states.
unsigned viewportActivity(const Viewport3D& viewport)
{
    unsigned blocks = PanelContext::kEditFree;
    if (viewport.session().fullReplayRunning())
        blocks |= PanelContext::kBlockFullReplay;
    if (!viewport.session().bakeRunOver())
        blocks |= PanelContext::kBlockBake;
    if (viewport.strokeRunning())
        blocks |= PanelContext::kBlockStroke;
    return blocks;
}

} // namespace

PanelContext::PanelContext(QObject* parent) : QObject(parent) {}

PanelContext::~PanelContext() = default;

void PanelContext::setViewport(Viewport3D* viewport)
{
    if (viewport == m_viewport)
        return;
    for (const QMetaObject::Connection& c : m_viewportConnections)
        disconnect(c);
    m_viewportConnections.clear();
    m_viewport = viewport;
    m_commandView = viewport ? &viewport->session() : nullptr;
    m_viewActivity = nullptr;
    if (!viewport)
        return;
    m_viewActivity = [viewport] { return viewportActivity(*viewport); };
    m_viewportConnections = {
        connect(&viewport->session(), &DocumentSession::bakeFinished, this, &PanelContext::bakeFinished),
        connect(viewport, &Viewport3D::idPickModeChanged, this, &PanelContext::idPickModeChanged),
        connect(viewport, &Viewport3D::idColorPicked, this, &PanelContext::idColorPicked),
        connect(viewport, &Viewport3D::brushColorPicked, this, &PanelContext::brushColorPicked),
        connect(viewport, &Viewport3D::brushAdjustedByGesture, this, &PanelContext::brushAdjustedByGesture),
        connect(viewport, &Viewport3D::selectionActiveChanged, this, &PanelContext::selectionActiveChanged),
        connect(viewport, &Viewport3D::stencilEnabledChanged, this, &PanelContext::stencilEnabledChanged),
        connect(viewport, &Viewport3D::viewModeChanged, this, &PanelContext::viewModeChanged),
        // A viewport that goes first leaves no dangling port behind.
        connect(viewport, &QObject::destroyed, this, [this] { setViewport(nullptr); }),
    };
}

void PanelContext::setCommandView(CommandViewport* view)
{
    m_commandView = view;
}

void PanelContext::setViewActivityProbe(std::function<unsigned()> activity)
{
    m_viewActivity = std::move(activity);
}

void PanelContext::setRefreshRequest(std::function<void()> request)
{
    m_refreshRequest = std::move(request);
}

void PanelContext::addObserver(ProjectObserver* observer, QObject* lifetime)
{
    if (!observer || !lifetime)
        return;
    const bool known = std::any_of(m_entries.begin(), m_entries.end(), [observer](const Entry& e) {
        return e.observer == observer && !e.lifetime.isNull();
    });
    if (known)
        return;
    m_entries.push_back({observer, lifetime});
}

std::vector<PanelContext::Entry> PanelContext::liveEntries()
{
    std::erase_if(m_entries, [](const Entry& e) { return e.lifetime.isNull(); });
    return m_entries;
}

std::vector<ProjectObserver*> PanelContext::observers() const
{
    std::vector<ProjectObserver*> out;
    for (const Entry& e : m_entries) {
        if (!e.lifetime.isNull())
            out.push_back(e.observer);
    }
    return out;
}

void PanelContext::setProject(Project* project)
{
    m_project = project;
    for (const Entry& e : liveEntries()) {
        if (!e.lifetime.isNull())
            e.observer->setProject(project);
    }
}

void PanelContext::refreshAll()
{
    for (const Entry& e : liveEntries()) {
        if (!e.lifetime.isNull())
            e.observer->refresh();
    }
}

void PanelContext::announceReplacement()
{
    for (const Entry& e : liveEntries()) {
        if (!e.lifetime.isNull())
            e.observer->projectReplaced();
    }
}

const ViewportReadbacks* PanelContext::readbacks() const
{
    return m_viewport ? &m_viewport->session().readbacks : nullptr;
}

render::SandboxShaders* PanelContext::sandboxShaders() const
{
    const ViewportReadbacks* hooks = readbacks();
    return hooks && hooks->sandboxShaders ? hooks->sandboxShaders() : nullptr;
}

unsigned PanelContext::editBlocks() const
{
    unsigned blocks = kEditFree;
    if (m_projectBusy)
        blocks |= kBlockProjectBusy;
    if (m_viewActivity)
        blocks |= m_viewActivity();
    return blocks;
}

void PanelContext::requestRefresh()
{
    if (m_refreshRequest)
        m_refreshRequest();
}

} // namespace tsln

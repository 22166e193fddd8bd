#include "panels/PanelContext.h"

#include "session/DocumentSession.h"
#include "session/ViewportReadbacks.h"

#include <algorithm>

namespace tsln {

PanelContext::PanelContext(QObject* parent) : QObject(parent) {}

PanelContext::~PanelContext() = default;

void PanelContext::setSession(DocumentSession* session)
{
    if (session == m_session)
        return;
    for (const QMetaObject::Connection& c : m_sessionConnections)
        disconnect(c);
    m_sessionConnections.clear();
    m_session = session;
    m_commandView = session;
    if (!session)
        return;
    m_sessionConnections = {
        connect(session, &DocumentSession::bakeFinished, this, &PanelContext::bakeFinished),
        // A session that goes first leaves no dangling port behind.
        connect(session, &QObject::destroyed, this, [this] { setSession(nullptr); }),
    };
}

bool PanelContext::setViewControls(ViewControls* view)
{
    if (view == m_view)
        return false;
    for (const QMetaObject::Connection& c : m_viewConnections)
        disconnect(c);
    m_viewConnections.clear();
    m_view = view;
    return true;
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
    return m_session ? &m_session->readbacks : nullptr;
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
        return blocks | m_viewActivity();
    if (m_session && m_session->fullReplayRunning())
        blocks |= kBlockFullReplay;
    if (m_session && !m_session->bakeRunOver())
        blocks |= kBlockBake;
    if (m_view && m_view->strokeRunning())
        blocks |= kBlockStroke;
    return blocks;
}

void PanelContext::requestRefresh()
{
    if (m_refreshRequest)
        m_refreshRequest();
}

} // namespace tsln

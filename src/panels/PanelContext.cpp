/*
 * Passes project changes and refreshes on to registered observers, forwards the signals of the
 * current session, and decides whether an edit may run now. Session, view and project are raw
 * pointers, replaced through setters that drop the old connections first. editBlocks gathers the
 * reasons against editing as bits; editWhenFree uses them to run an edit, queue it or refuse it.
 * Queued edits are made by a timer that asks the gate again until the queue is empty.
 */
#include "panels/PanelContext.h"

#include "session/DocumentSession.h"
#include "session/EditWaitNotice.h"
#include "session/ViewportReadbacks.h"

#include <QTimer>

#include <algorithm>

namespace tsln {

namespace {

// Which work a refusal names when several run at once: a save or an open first, then the layer
// rebuild (which holds undo as well), then the bake, then the stroke.
EditWait waitOf(unsigned blocks)
{
    if (blocks & EditGate::kBlockProjectBusy)
        return EditWait::ProjectFile;
    if (blocks & EditGate::kRebuildBlocks)
        return EditWait::LayerRebuild;
    if (blocks & EditGate::kBlockBake)
        return EditWait::Bake;
    // Any bits not tested above end up here, so a new kind of block needs its own test to be named
    // correctly.
    return EditWait::Stroke;
}

// The gate is polled while edits are held, so one may start about 30 ms after the gate opens.
constexpr int kHeldCheckMs = 30;

} // namespace

PanelContext::PanelContext(QObject* parent) : QObject(parent)
{
    m_heldCheck = new QTimer(this);
    m_heldCheck->setInterval(kHeldCheckMs);
    connect(m_heldCheck, &QTimer::timeout, this, &PanelContext::makeHeldEdits);
}

PanelContext::~PanelContext() = default;

void PanelContext::setSession(DocumentSession* session)
{
    if (session == m_session)
        return;
    for (const QMetaObject::Connection& c : m_sessionConnections)
        disconnect(c);
    m_sessionConnections.clear();
    m_session = session;
    // The session becomes the command port as well, replacing one given to setCommandView earlier;
    // a separate port must therefore be set after the session.
    m_commandView = session;
    if (!session)
        return;
    m_sessionConnections = {
        connect(session, &DocumentSession::bakeFinished, this, &PanelContext::bakeFinished),
        connect(session, &DocumentSession::layersRebuilt, this, &PanelContext::layersRebuilt),
        connect(session, &DocumentSession::longWorkProgress, this, &PanelContext::longWorkProgress),
        connect(session, &DocumentSession::longWorkEnded, this, &PanelContext::longWorkEnded),
        // A session that goes first leaves no dangling port behind.
        connect(session, &QObject::destroyed, this, [this] { setSession(nullptr); }),
    };
}

// The result tells setView whether to connect: false for the view already set keeps its signals
// from being connected twice.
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

void PanelContext::setNotice(std::function<void(const QString&)> say)
{
    m_notice = std::move(say);
}

void PanelContext::addObserver(ProjectObserver* observer, QObject* lifetime)
{
    if (!observer || !lifetime)
        return;
    // An entry whose lifetime object is gone does not count as known, since a new observer may
    // have been created at the same address.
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
    // Edits held for one project are never made on another.
    if (project != m_project) {
        m_held.clear();
        m_heldCheck->stop();
    }
    // Set before the walk, so an observer that asks project() during its call gets the new one.
    m_project = project;
    // The walk runs over a copy, whose QPointers still turn null when an earlier observer destroys
    // a later one; hence the second check inside the loop. An observer added during the walk is
    // first called in the next one.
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
    // Points into the session, so it must not be kept beyond it.
    return m_session ? &m_session->readbacks : nullptr;
}

std::shared_ptr<const Mesh> PanelContext::mesh() const
{
    return m_session ? m_session->mesh() : nullptr;
}

QImage PanelContext::readChannelComposite(int set, int channel) const
{
    const ViewportReadbacks* hooks = readbacks();
    // Without a session, or while the hook is still empty, the result is a null image.
    return hooks && hooks->readChannelComposite ? hooks->readChannelComposite(set, channel) : QImage();
}

QImage PanelContext::readFinalNormal(int set, int size) const
{
    return m_session ? m_session->readFinalNormal(set, size) : QImage();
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
    // The probe stands in for the session and view checks below, but a busy project is still
    // reported with it.
    if (m_viewActivity)
        return blocks | m_viewActivity();
    if (m_session && m_session->fullReplayRunning())
        blocks |= kBlockFullReplay;
    if (m_session && m_session->layerRebuildOpen())
        blocks |= kBlockLayerReplay;
    if (m_session && !m_session->bakeRunOver())
        blocks |= kBlockBake;
    if (m_view && m_view->strokeRunning())
        blocks |= kBlockStroke;
    return blocks;
}

void PanelContext::say(const QString& notice) const
{
    if (m_notice)
        m_notice(notice);
}

void PanelContext::noteRefused(unsigned blocks) const
{
    say(editWaitNotice(waitOf(blocks)));
}

void PanelContext::editWhenFree(QObject* lifetime, std::function<void()> edit)
{
    if (!edit)
        return;
    const unsigned blocks = editBlocks();
    // Edits held earlier are made first, in the order asked.
    if (blocks == kEditFree && m_held.empty()) {
        edit();
        return;
    }
    // Only rebuild blocks let an edit wait. With a rebuild and a stroke together, the stroke bit
    // is left after masking, so the edit is refused, and waitOf names the rebuild.
    if ((blocks & ~kRebuildBlocks) != kEditFree) {
        noteRefused(blocks);
        return;
    }
    // From here lifetime matters: a null one is no hindrance to an edit made at once, but a held
    // edit with it is dropped.
    m_held.push_back({lifetime, std::move(edit)});
    // With the gate open, the edit only queues behind earlier ones, and no notice is given.
    if (blocks != kEditFree)
        say(editHeldNotice(EditWait::LayerRebuild));
    m_heldCheck->start();
}

void PanelContext::makeHeldEdits()
{
    const Project* project = m_project;
    // Asked anew before each edit, because the one just made may have closed the gate or replaced
    // the project. What is left then waits for a later tick.
    while (!m_held.empty() && canEdit() && m_project == project) {
        // Taken out of the queue before it runs, since the edit may itself hold further edits or
        // clear the queue through setProject.
        HeldEdit next = std::move(m_held.front());
        m_held.erase(m_held.begin());
        if (!next.lifetime.isNull())
            next.edit();
    }
    if (m_held.empty())
        m_heldCheck->stop();
}

void PanelContext::requestRefresh()
{
    if (m_refreshRequest)
        m_refreshRequest();
}

} // namespace tsln

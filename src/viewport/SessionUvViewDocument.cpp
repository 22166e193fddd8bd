/*
 * Feeds a UV view from a document session by turning the session's tool changes and its renderer's
 * document changes into shownChanged. The renderer may appear after this object does, so listening
 * is attempted at construction and again when the session reports a new renderer.
 */
#include "viewport/SessionUvViewDocument.h"

#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/ViewportToolContext.h"

namespace tsln {

SessionUvViewDocument::SessionUvViewDocument(DocumentSession* session, QObject* parent)
    : UvViewDocument(parent), m_session(session)
{
    if (!session)
        return;
    connect(session, &DocumentSession::viewToolsChanged, this, &UvViewDocument::shownChanged);
    // Usually made before the first view's GL start, which makes the renderer.
    connect(session, &DocumentSession::rendererCreated, this, &SessionUvViewDocument::listenToRenderer);
    // Covers a renderer that already exists, whose creation signal has already passed.
    listenToRenderer();
}

SessionUvViewDocument::~SessionUvViewDocument()
{
    stopListening();
}

void SessionUvViewDocument::setProject(Project* project)
{
    m_project = project;
    emit projectChanged();
}

ViewportToolContext* SessionUvViewDocument::viewTools() const
{
    // The session carries only the 3D view's tool context as the tools the views share.
    return m_session ? dynamic_cast<ViewportToolContext*>(m_session->viewTools()) : nullptr;
}

DocumentSession* SessionUvViewDocument::session() const
{
    return m_session.data();
}

void SessionUvViewDocument::listenToRenderer()
{
    if (!m_session || !m_session->renderer())
        return;
    // The guard turns a late callback into a no-op once this object is gone.
    QPointer<SessionUvViewDocument> self = this;
    m_session->renderer()->addDocumentChangedListener(this, [self](const QRect&) {
        if (self)
            emit self->shownChanged();
    });
}

void SessionUvViewDocument::stopListening()
{
    // Removes by the same key used to register; a session or renderer that is already gone needs
    // nothing.
    if (m_session && m_session->renderer())
        m_session->renderer()->removeDocumentChangedListener(this);
}

} // namespace tsln

#include "viewport/UvViewport2D.h"

#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/UvViewport2DCanvas.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tsln {

UvViewport2D::UvViewport2D(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("uvViewport2D"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setStyleSheet(QStringLiteral("background: #252525; border-bottom: 1px solid #0f0f0f;"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(6, 4, 6, 4);
    auto* title = new QLabel(tr("UV"), header);
    title->setStyleSheet(QStringLiteral("color: #aaa; font-weight: 600;"));
    auto* hint = new QLabel(tr("LMB paint \u00b7 Alt/MMB pan \u00b7 wheel zoom"), header);
    hint->setStyleSheet(QStringLiteral("color: #8f8f8f; font-size: 10px;"));
    row->addWidget(title);
    row->addStretch();
    row->addWidget(hint);
    layout->addWidget(header);

    m_canvas = new UvViewport2DCanvas(this);
    layout->addWidget(m_canvas, 1);
}

UvViewport2D::~UvViewport2D()
{
    stopListening();
}

void UvViewport2D::setProject(Project* project)
{
    m_project = project;
    m_canvas->setProject(project);
    m_canvas->forgetLastPoint();
    m_canvas->update();
}

void UvViewport2D::setSession(DocumentSession* session)
{
    if (m_session && m_session != session) {
        stopListening();
        disconnect(m_session, nullptr, this, nullptr);
    }
    m_session = session;
    m_canvas->setSession(session);
    m_canvas->update();
    if (!session)
        return;
    connect(session, &DocumentSession::viewToolsChanged, this, &UvViewport2D::refreshDisplay,
            Qt::UniqueConnection);
    // The first wiring usually comes before the first view's GL start, which makes the renderer.
    connect(session, &DocumentSession::rendererCreated, this, &UvViewport2D::listenToRenderer,
            Qt::UniqueConnection);
    listenToRenderer();
}

DocumentSession* UvViewport2D::session() const
{
    return m_session.data();
}

void UvViewport2D::refreshDisplay()
{
    m_canvas->update();
}

void UvViewport2D::listenToRenderer()
{
    if (!m_session || !m_session->renderer())
        return;
    QPointer<UvViewport2DCanvas> canvas = m_canvas;
    m_session->renderer()->addDocumentChangedListener(this, [canvas](const QRect&) {
        if (canvas)
            canvas->update();
    });
}

void UvViewport2D::stopListening()
{
    if (m_session && m_session->renderer())
        m_session->renderer()->removeDocumentChangedListener(this);
}

} // namespace tsln

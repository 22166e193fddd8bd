#pragma once

#include "viewport/UvViewDocument.h"

#include <QPointer>

namespace tsln {

class DocumentSession;

// The UV view's document over a document session: the session's shared view tools (the 3D
// view's), and a repaint whenever the session's renderer has drawn a frame or those tools change
// what the views show (the view mode, a 3D view attached or gone). The project is the one its
// owner sets (the main window's follows the panel context's walk). The session may be destroyed
// first; every call skips a session that is gone.
class SessionUvViewDocument : public UvViewDocument
{
    Q_OBJECT

public:
    explicit SessionUvViewDocument(DocumentSession* session, QObject* parent = nullptr);
    ~SessionUvViewDocument() override;

    // Emits projectChanged, also for the same project.
    void setProject(Project* project);

    Project* project() const override { return m_project; }
    ViewportToolContext* viewTools() const override;
    DocumentSession* session() const;

private:
    // Registers the repaint listener with the session's renderer (replacing an earlier one); nothing
    // while the session has no renderer yet.
    void listenToRenderer();
    void stopListening();

    Project* m_project = nullptr;
    QPointer<DocumentSession> m_session;
};

} // namespace tsln

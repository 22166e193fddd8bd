#pragma once

#include "panels/kit/ProjectObserver.h"
#include "viewport/SessionUvViewDocument.h"

namespace tsln {

class PanelContext;

// The UV view's document, made from the panel context: the context's session, and the project
// the context's walk hands it (null too, before the old project goes).
class ContextUvViewDocument final : public SessionUvViewDocument, public ProjectObserver
{
    Q_OBJECT

public:
    // Registers with `context` for the walks; make it before the panels, so the view follows a
    // project before any panel does. The context has its session already.
    explicit ContextUvViewDocument(PanelContext& context, QObject* parent = nullptr);

    void setProject(Project* project) override;
};

} // namespace tsln

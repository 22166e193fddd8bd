/*
 * Registers a session-based UV view document with the panel context and hands each project it
 * receives to the base class.
 */
#include "ContextUvViewDocument.h"

#include "panels/PanelContext.h"

namespace tsln {

ContextUvViewDocument::ContextUvViewDocument(PanelContext& context, QObject* parent)
    : SessionUvViewDocument(context.session(), parent)
{
    context.addObserver(this);
}

void ContextUvViewDocument::setProject(Project* project)
{
    SessionUvViewDocument::setProject(project);
}

} // namespace tsln

/*
 * Parks a departing view's document on the project as a child object of the notifier, where it is
 * found again by its type. keep removes any earlier child first, so a project holds at most one,
 * and take empties it.
 */
#include "viewport/DocumentHandOver.h"

#include "model/Project.h"

#include <utility>

namespace tsln {

DocumentHandOver::DocumentHandOver(ViewportFrameLink::KeptDocument kept, QObject* parent)
    : QObject(parent), m_kept(std::move(kept))
{
}

void DocumentHandOver::keep(Project& project, ViewportFrameLink::KeptDocument kept)
{
    if (!project.notifier)
        return;
    // Runs for an empty `kept` too, so that call drops the older document.
    delete project.notifier->findChild<DocumentHandOver*>(QString(), Qt::FindDirectChildrenOnly);
    if (!kept.empty())
        new DocumentHandOver(std::move(kept), project.notifier.get());
}

ViewportFrameLink::KeptDocument DocumentHandOver::take(Project& project)
{
    DocumentHandOver* handOver =
        project.notifier ? project.notifier->findChild<DocumentHandOver*>(QString(), Qt::FindDirectChildrenOnly)
                         : nullptr;
    if (!handOver)
        return {};
    // Moved out before the delete, which would destroy it.
    ViewportFrameLink::KeptDocument kept = std::move(handOver->m_kept);
    delete handOver;
    return kept;
}

bool DocumentHandOver::holds(const Project& project)
{
    return project.notifier &&
           project.notifier->findChild<DocumentHandOver*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

} // namespace tsln

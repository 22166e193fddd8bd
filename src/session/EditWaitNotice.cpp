/*
 * Words an EditWait as translated status text, either for an edit that was refused or for one held
 * back until later.
 */
#include "session/EditWaitNotice.h"

#include <QCoreApplication>

namespace tsln {
namespace {

QString tr(const char* text)
{
    // Context and source text together form the lookup key, so changing either loses its existing
    // translation and shows the English text.
    return QCoreApplication::translate("EditWaitNotice", text);
}

} // namespace

QString editWaitNotice(EditWait wait)
{
    switch (wait) {
    case EditWait::ProjectFile: return tr("Saving or opening the project: edits wait until it ends");
    case EditWait::Bake: return tr("Baking: edits wait until the bake ends");
    case EditWait::LayerRebuild: return tr("Rebuilding layers: edits wait until every layer is rebuilt");
    case EditWait::Surface: return tr("Preparing the surface: edits wait until it is ready");
    case EditWait::Stroke: return tr("Painting: edits wait until the stroke ends");
    }
    // Reached only by a value outside the enumerators; the result is a null string.
    return {};
}

QString editHeldNotice(EditWait wait)
{
    switch (wait) {
    case EditWait::LayerRebuild: return tr("Rebuilding layers: the edit is made once every layer is rebuilt");
    // Other waits, such as Bake, get the refusal wording.
    default: return editWaitNotice(wait);
    }
}

} // namespace tsln

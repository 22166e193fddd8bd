#pragma once

namespace tsln {

class Project;

// A panel or window that shows the open project. It registers once with the panel context
// (PanelContext::addObserver); the main window then walks every registered observer, in the order
// of registration, after the document session (the documents of the view-mode tabs and the UV
// view come first, then the panels and windows): setProject at every wiring, refresh at
// every throttled panel refresh, projectReplaced when a replacement begins. An observer destroyed
// before the window simply drops out of the walk.
//
// It lives in the widget kit so that the windows of the bake, export, shelf and live-link
// subsystems, which sit beside the panels rather than above them, implement it too.
class ProjectObserver
{
public:
    virtual ~ProjectObserver() = default;

    // The project to show from now on; null when it is about to be destroyed. Non-owning: valid
    // until the next call, so keep set indices and ids, never pointers into it.
    virtual void setProject(Project* project) = 0;

    // Rebuild from the model: the document changed (throttled, at most one call per 50 ms).
    virtual void refresh() {}

    // A replacement of the open project begins (New, Close, Open, a mesh received over the live
    // link). Windows bound to the project close here; the project is still alive during the call,
    // and an open that fails afterwards keeps it. Panels need nothing here: setProject follows.
    virtual void projectReplaced() {}
};

} // namespace tsln

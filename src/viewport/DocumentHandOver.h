#pragma once

#include "viewport/ViewportFrameLink.h"

#include <QObject>

namespace tsln {

class Project;

// A project's document between two 3D views: what the texture store of a view that goes while the
// project stays held (the only copy of baked layers, imported pixels and mesh maps), until the next
// view given the project takes it. It lives as a child of the project's notifier, so it goes with
// the project: a closed project leaves no copy behind, and another project never sees it.
class DocumentHandOver final : public QObject
{
    Q_OBJECT

public:
    // Replaces what was kept for the project (the view that goes last holds the newest pixels);
    // nothing is kept when `kept` is empty.
    static void keep(Project& project, ViewportFrameLink::KeptDocument kept);
    // What was kept for the project, once; empty when nothing was.
    static ViewportFrameLink::KeptDocument take(Project& project);
    // Whether something is kept for the project.
    static bool holds(const Project& project);

private:
    DocumentHandOver(ViewportFrameLink::KeptDocument kept, QObject* parent);

    ViewportFrameLink::KeptDocument m_kept;
};

} // namespace tsln

#pragma once

#include <QOpenGLWidget>

#include <memory>

namespace tsln {

// Releases the GPU objects `owner` (a renderer or pass drawing into `widget`) holds in the widget's
// context, then drops it; nothing when there is none. The context must still exist: called from the
// widget's destructor while it has one, and when the context is about to be destroyed.
template <typename GpuOwner>
void releaseInContext(QOpenGLWidget& widget, std::unique_ptr<GpuOwner>& owner)
{
    if (!owner)
        return;
    widget.makeCurrent();
    owner->shutdown();
    widget.doneCurrent();
    owner.reset();
}

} // namespace tsln

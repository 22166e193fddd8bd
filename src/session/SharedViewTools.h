#pragma once

namespace tsln {

// The tool state the views of one document share: the 3D view's tools (strokes, selection,
// gradient, the active tool and the view mode), which the UV view paints and selects through. The
// session only carries it from the view that owns it to the views that follow it; what it offers
// is the view library's own (its tool context derives from this).
class SharedViewTools
{
public:
    virtual ~SharedViewTools() = default;
};

} // namespace tsln

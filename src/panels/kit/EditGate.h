#pragma once

namespace tsln {

// The one question every editor asks before it changes the document: may it now? No while a save
// or an open runs, while every layer is rebuilt from its strokes, while a bake handed to the view
// has not finished, and while a stroke is painted. The panel context answers it; windows below
// the panels receive it as this interface.
class EditGate
{
public:
    virtual ~EditGate() = default;
    virtual bool canEdit() const = 0;
};

} // namespace tsln

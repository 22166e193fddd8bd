#pragma once

#include <QString>

namespace tsln {

// What long work an edit waits for, for the one status-bar notice that says so when an edit is
// refused or held back: the panels' gate and the views' presses word it alike.
enum class EditWait {
    ProjectFile,  // a save or an open runs
    Bake,         // a bake handed to the view is queued or running
    LayerRebuild, // every layer is being rebuilt from its strokes
    Surface,      // the active set's surface is being prepared for painting
    Stroke,       // a stroke is being painted
};

// "Baking: edits wait until the bake ends" and its kin: what runs, and that the edit was not made.
QString editWaitNotice(EditWait wait);
// What runs, and that the edit is made once it ends (an edit held back until the layers are rebuilt).
QString editHeldNotice(EditWait wait);

} // namespace tsln

#pragma once

namespace tsln {

// The one question every editor asks before it changes the document: may it now? No while a save
// or an open runs, while layers are rebuilt from their strokes (every layer, or those an undo or a
// redo asked for), while a bake handed to the view has not finished, and while a stroke is
// painted. The panel context answers it; the windows beside the panels (bake, export, live link
// and the shelf) ask it as their window context. Those
// that need not wait for everything ask for their own reasons alone (a live-link send for a save
// or an open; an export also for a bake and a rebuild of every layer).
class EditGate
{
public:
    // Why editing must wait; editBlocks() ORs them.
    enum EditBlock : unsigned {
        kEditFree = 0,
        kBlockProjectBusy = 1u << 0, // a save or an open runs (the window reports it)
        kBlockFullReplay = 1u << 1,  // every layer is being rebuilt from its strokes
        kBlockBake = 1u << 2,        // a bake handed to the view is queued or running
        kBlockStroke = 1u << 3,      // a paint or selection stroke is being drawn
        kBlockLayerReplay = 1u << 4, // layers an undo or a redo asked for are being rebuilt
    };
    // The rebuilds: an edit held back for them is made once they end.
    static constexpr unsigned kRebuildBlocks = kBlockFullReplay | kBlockLayerReplay;

    virtual ~EditGate() = default;

    virtual unsigned editBlocks() const = 0;

    bool canEdit() const { return editBlocks() == kEditFree; }
    // Undo and Redo of the Edit menu wait for everything but a bake and the rebuild of the layers
    // an undo or a redo asked for: a bake's undo step is pushed when it ends, and undoing earlier
    // steps meanwhile is allowed; a further undo asks for its layer's rebuild in turn.
    bool canUndo() const { return (editBlocks() & kUndoBlocks) == kEditFree; }
    // The same answers for an edit the user asked for: a refusal is said, once, where the user
    // looks (the window's status bar), so that no edit is dropped without a word. Probes that only
    // enable or disable a control ask canEdit and canUndo instead.
    bool admitEdit() const { return admit(editBlocks()); }
    bool admitUndo() const { return admit(editBlocks() & kUndoBlocks); }
    // A save or an open reads or replaces the document.
    bool projectBusy() const { return (editBlocks() & kBlockProjectBusy) != 0; }
    // A bake handed to the view is queued or running: its mesh maps are being rewritten.
    bool bakeRunning() const { return (editBlocks() & kBlockBake) != 0; }
    // Every layer is being rebuilt from its strokes: what is read back now is part rebuilt.
    bool layersRebuilding() const { return (editBlocks() & kBlockFullReplay) != 0; }

protected:
    static constexpr unsigned kUndoBlocks = ~unsigned(kBlockBake | kBlockLayerReplay);

    // Says that an edit was not made while these blocks hold; the gate says nothing by default.
    virtual void noteRefused(unsigned /*blocks*/) const {}

private:
    bool admit(unsigned blocks) const
    {
        if (blocks == kEditFree)
            return true;
        noteRefused(blocks);
        return false;
    }
};

} // namespace tsln

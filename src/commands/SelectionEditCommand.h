#pragma once

#include "model/UndoStack.h"

#include <cstdint>
#include <vector>

namespace tsln {

class CommandViewport;

// One change of a texture set's texel selection (not part of the saved document, but undoable).
// Holds the selection before and after in run-length form (SelectionRunLength.h) and writes one or
// the other back through the view, which announces the selection cue for the active set. A record
// command: the view has written the new selection when it pushes, so the first redo only sets the
// applied flag.
class SelectionEditCommand : public Command
{
public:
    SelectionEditCommand(CommandViewport* viewport, int setIndex, const char* name, bool beforeActive,
                         std::vector<std::uint8_t> beforeBytes, int beforeSize, bool afterActive,
                         std::vector<std::uint8_t> afterBytes, int afterSize);

    // Decodes and hands the selection to the view; a size outside 1..8192 is an inactive selection.
    // Nothing without a view or renderer.
    void apply(bool active, const std::vector<std::uint8_t>& bytes, int size);

    void redo() override;
    void undo() override { apply(m_beforeActive, m_beforeBytes, m_beforeSize); }
    const char* name() const override { return m_name; }
    // The encoded snapshots, not the decoded ones.
    std::uint64_t approxBytes() const override { return m_bytes; }

private:
    CommandViewport* m_viewport;
    int m_setIndex;
    const char* m_name;
    bool m_beforeActive;
    std::vector<std::uint8_t> m_beforeBytes;
    int m_beforeSize;
    bool m_afterActive;
    std::vector<std::uint8_t> m_afterBytes;
    int m_afterSize;
    bool m_applied = false;
    std::uint64_t m_bytes = 0;
};

} // namespace tsln

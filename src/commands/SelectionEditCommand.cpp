/*
 * Keeps two encoded selections and decodes one of them only when undo or a later redo hands it to
 * the view.
 */
#include "commands/SelectionEditCommand.h"

#include "commands/CommandViewport.h"
#include "commands/SelectionRunLength.h"

#include <utility>

namespace tsln {

// The name is kept as a pointer, not copied, so the string must outlive the command.
SelectionEditCommand::SelectionEditCommand(CommandViewport* viewport, int setIndex, const char* name,
                                           bool beforeActive, std::vector<std::uint8_t> beforeBytes, int beforeSize,
                                           bool afterActive, std::vector<std::uint8_t> afterBytes, int afterSize)
    : m_viewport(viewport), m_setIndex(setIndex), m_name(name), m_beforeActive(beforeActive),
      m_beforeBytes(std::move(beforeBytes)), m_beforeSize(beforeSize), m_afterActive(afterActive),
      m_afterBytes(std::move(afterBytes)), m_afterSize(afterSize)
{
    // Capacity is counted instead of size, because that is what the vectors occupy. The sum is
    // taken once, as the snapshots do not change afterwards.
    m_bytes = std::uint64_t(m_beforeBytes.capacity()) + std::uint64_t(m_afterBytes.capacity());
}

void SelectionEditCommand::apply(bool active, const std::vector<std::uint8_t>& bytes, int size)
{
    if (!m_viewport || !m_viewport->hasRenderer())
        return;
    // An active selection of size 0 or 8193 fails here and is handed on as inactive with no
    // texels, so the decoder is only called with a size it accepts.
    const bool valid = active && size >= 1 && size <= kMaxSelectionSize;
    if (!valid) {
        m_viewport->applySelectionState(m_setIndex, false, {}, 0);
        return;
    }
    m_viewport->applySelectionState(m_setIndex, true, decodeSelectionRuns(bytes, size), size);
}

void SelectionEditCommand::redo()
{
    if (!m_applied) {
        m_applied = true;
        return;
    }
    apply(m_afterActive, m_afterBytes, m_afterSize);
}

} // namespace tsln

#pragma once

#include "model/UndoStack.h"

#include <functional>
#include <utility>

namespace tsln {

// A record edited as a whole: redo writes the snapshot taken after the edit, undo the one from
// before. The creator's writer finds the target again by ids at every call (doing nothing when it is
// gone), stores the snapshot as the edit requires and marks what changed. A step of its own: it
// never merges.
template <typename Record>
class SnapshotEditCommand : public Command
{
public:
    using Write = std::function<void(const Record&)>;

    SnapshotEditCommand(const char* name, Record before, Record after, Write write)
        : m_name(name), m_before(std::move(before)), m_after(std::move(after)), m_write(std::move(write))
    {
    }

    void redo() override { m_write(m_after); }
    void undo() override { m_write(m_before); }
    const char* name() const override { return m_name; }

    const Record& before() const { return m_before; }
    const Record& after() const { return m_after; }

private:
    const char* m_name;
    Record m_before;
    Record m_after;
    Write m_write;
};

} // namespace tsln

#pragma once

#include "commands/CommandFrame.h"
#include "model/UndoStack.h"

#include <array>
#include <cstdint>
#include <functional>

namespace tsln {

// One float property written through the creator's setter; the creator's change callback runs after
// every write and does the marking and announcing. Successive edits with one non-zero merge key
// merge, so a slider drag is one step. A record edited as a whole is a SnapshotEditCommand.
class ScalarEditCommand : public Command
{
public:
    ScalarEditCommand(const char* name, std::uint64_t key, float oldValue, float newValue,
                      std::function<void(float)> setter, std::function<void()> onChanged);

    void redo() override { write(m_newValue); }
    void undo() override { write(m_oldValue); }
    const char* name() const override { return m_name; }
    // Takes over the newer command's after-value; name, before-value and callbacks stay this one's.
    bool coalesceWith(Command& newer) override;

    std::uint64_t key() const { return m_key; }
    float oldValue() const { return m_oldValue; }
    float newValue() const { return m_newValue; }

private:
    void write(float value);

    const char* m_name;
    std::uint64_t m_key;
    float m_oldValue;
    float m_newValue;
    std::function<void(float)> m_setter;
    std::function<void()> m_onChanged;
};

// One boolean property: the getter is read once, at construction; redo writes its inverse and undo
// writes it back, whatever the current value is by then.
class ToggleBoolCommand : public Command
{
public:
    ToggleBoolCommand(const char* name, std::function<bool()> getter, std::function<void(bool)> setter,
                      std::function<void()> onChanged);

    void redo() override { write(!m_initial); }
    void undo() override { write(m_initial); }
    const char* name() const override { return m_name; }

private:
    void write(bool value);

    const char* m_name;
    bool m_initial = false;
    std::function<bool()> m_getter;
    std::function<void(bool)> m_setter;
    std::function<void()> m_onChanged;
};

// One channel fill colour of a layer. Redo writes the picked colour opaque; undo writes the colour
// from before exactly, alpha included.
class FillBaseColorCommand : public Command
{
public:
    FillBaseColorCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t layerId, int channel,
                         const std::array<float, 4>& before, const std::array<float, 4>& after,
                         const char* name = nullptr);

    void redo() override { apply(m_after, true); }
    void undo() override { apply(m_before, false); }
    const char* name() const override { return m_name; }

private:
    void apply(const std::array<float, 4>& color, bool opaque);

    CommandTarget m_target;
    int m_channel;
    std::array<float, 4> m_before;
    std::array<float, 4> m_after;
    const char* m_name;
};

} // namespace tsln

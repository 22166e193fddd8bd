/*
 * Carries out undoable edits of a single value, with redo and undo sharing one write path per
 * command that stores the value first and announces it afterwards. The float and boolean commands
 * reach their target through callbacks given by the creator, while the colour command looks its
 * layer up again on every call. Of the three, only the float command overrides merging.
 */
#include "commands/ValueCommands.h"

#include "commands/MergeKey.h"
#include "model/Project.h"

#include <utility>

namespace tsln {

ScalarEditCommand::ScalarEditCommand(const char* name, std::uint64_t key, float oldValue, float newValue,
                                     std::function<void(float)> setter, std::function<void()> onChanged)
    : m_name(name), m_key(key), m_oldValue(oldValue), m_newValue(newValue), m_setter(std::move(setter)),
      m_onChanged(std::move(onChanged))
{
}

void ScalarEditCommand::write(float value)
{
    if (m_setter)
        m_setter(value);
    // Runs after the setter, so the callback sees the new value. Both functions are tested because
    // calling an empty std::function throws.
    if (m_onChanged)
        m_onChanged();
}

bool ScalarEditCommand::coalesceWith(Command& newer)
{
    auto* other = dynamic_cast<ScalarEditCommand*>(&newer);
    if (!other || m_key == kNoMergeKey || other->m_key != m_key)
        return false;
    // Edits from 0.2 to 0.3 and then 0.3 to 0.5 become one step from 0.2 to 0.5.
    m_newValue = other->m_newValue;
    return true;
}

// The getter is called before it is moved away because m_initial is declared ahead of m_getter; an
// empty getter counts as false.
ToggleBoolCommand::ToggleBoolCommand(const char* name, std::function<bool()> getter, std::function<void(bool)> setter,
                                     std::function<void()> onChanged)
    : m_name(name), m_initial(getter ? getter() : false), m_getter(std::move(getter)), m_setter(std::move(setter)),
      m_onChanged(std::move(onChanged))
{
}

void ToggleBoolCommand::write(bool value)
{
    if (m_setter)
        m_setter(value);
    if (m_onChanged)
        m_onChanged();
}

FillBaseColorCommand::FillBaseColorCommand(Project* project, CommandViewport* viewport, int setIndex,
                                           std::uint32_t layerId, int channel, const std::array<float, 4>& before,
                                           const std::array<float, 4>& after, const char* name)
    : m_target{project, viewport, setIndex, layerId}, m_channel(channel), m_before(before), m_after(after),
      m_name(name ? name : "Edit Channel Color")
{
}

void FillBaseColorCommand::apply(const std::array<float, 4>& color, bool opaque)
{
    Layer* layer = m_target.layer();
    // A missing layer or a slot outside its fills ends the call before anything is marked or
    // announced.
    if (!layer || m_channel < 0 || m_channel >= static_cast<int>(layer->channelFills.size()))
        return;
    std::array<float, 4>& fill = layer->channelFills[static_cast<size_t>(m_channel)];
    fill = color;
    if (opaque)
        fill[3] = 1.0f;
    if (CommandViewport* view = m_target.viewport) {
        view->mark(contentMarks(m_target.setIndex));
    }
    if (DocumentNotifier* notifier = m_target.notifier())
        emit notifier->layerDataChanged(m_target.setIndex, m_target.layerId, 7);
}

} // namespace tsln

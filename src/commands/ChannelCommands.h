#pragma once

#include "commands/CommandViewport.h"

#include "model/Channel.h"
#include "model/ChannelLayerState.h"
#include "model/Layer.h"
#include "model/UndoStack.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsln {

class Project;

// Undo steps that change the channel list of one texture set. The set's own channel operations keep
// every layer's fills and states aligned with the list; these commands call them and restore what
// they discard. The GPU store keys paint textures by channel kind, not index, so a reorder or a
// rename needs no GPU work. Every step marks the layers and every set's composite.

// Adds a channel of a kind the set lacks. When the kind's paint textures were being kept from an
// earlier removal, the add puts them back in use, and its undo keeps them again, so that undoing the
// removal after it still finds the pixels.
class AddChannelCommand : public Command
{
public:
    AddChannelCommand(Project* project, CommandViewport* viewport, int setIndex, ChannelKind kind, int insertAt);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Add Channel"; }

private:
    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    ChannelKind m_kind;
    int m_requestedPosition;
    int m_insertedIndex = -1;
    int m_savedActiveChannel = 0;
    bool m_kindWasOrphaned = false;
};

// Removes a channel without losing its paint: every layer's fill and state of the channel and its
// effect stack (whose content fills lose the channel's entry) are kept here, the stroke records stay
// in the layers (naming no slot while the kind is gone), and the painted pixels stay on the GPU only
// as orphaned textures of the channel's kind in the texture store. Nothing of the pixels is held by
// the command itself; undo (or adding the kind again) puts the kept textures back in use.
class RemoveChannelCommand : public Command
{
public:
    RemoveChannelCommand(Project* project, CommandViewport* viewport, int setIndex, int channelIndex);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Remove Channel"; }

private:
    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    int m_channelIndex;
    int m_savedActiveChannel = 0;
    bool m_captured = false;
    Channel m_savedChannel;
    std::vector<std::array<float, 4>> m_savedFills; // one per layer of the tree, in walk order
    std::vector<ChannelLayerState> m_savedStates;
    std::vector<std::optional<EffectStack>> m_savedEffects;
};

class ReorderChannelCommand : public Command
{
public:
    ReorderChannelCommand(Project* project, CommandViewport* viewport, int setIndex, int fromIndex, int toIndex);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Reorder Channel"; }

private:
    void move(int from, int to);

    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    int m_fromIndex;
    int m_toIndex;
};

// Successive renames with one merge key (not kNoMergeKey) form one step that keeps the first old name.
class RenameChannelCommand : public Command
{
public:
    RenameChannelCommand(Project* project, CommandViewport* viewport, int setIndex, int channelIndex,
                         std::string oldName, std::string newName, std::uint64_t mergeKey);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Rename Channel"; }
    bool coalesceWith(Command& next) override;

private:
    void apply(const std::string& text);

    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    int m_channelIndex;
    std::string m_oldName;
    std::string m_newName;
    std::uint64_t m_mergeKey;
};

// Changes a channel's storage format. The kind's paint textures are dropped and rebuilt in the new
// format by a full stroke replay. Baked layers have no strokes to replay from: their pixels of the
// channel are read before the first drop, converted to the new format's texel layout and written
// into the recreated textures; undo writes the pixels as read back into the old format. A step whose
// first redo found the format already set does nothing either way.
class SetChannelFormatCommand : public Command
{
public:
    SetChannelFormatCommand(Project* project, CommandViewport* viewport, int setIndex, int channelIndex,
                            ChannelFormat format);

    void redo() override;
    void undo() override;
    const char* name() const override { return "Set Channel Format"; }
    std::uint64_t approxBytes() const override { return m_bytes; }

private:
    struct BakedPixels
    {
        std::uint32_t layerId = 0;
        QImage before; // as read, in the old format's layout
        QImage after;  // the same pixels in the new format's layout
    };

    void captureBakedPixels();
    void applyFormat(ChannelFormat format, bool after);

    Project* m_project;
    CommandViewport* m_viewport;
    int m_setIndex;
    int m_channelIndex;
    ChannelFormat m_newFormat;
    ChannelFormat m_oldFormat = ChannelFormat::RGBA8;
    bool m_captured = false;
    bool m_changes = false; // the first redo found another format set
    std::vector<BakedPixels> m_bakedPixels;
    std::uint64_t m_bytes = 0;
};

// A paint texture read back as 8-bit RGBA, rewritten for the texel layout of another storage format:
// single-component formats hold (value, coverage) in their first two components, colour formats
// (value, value, value, coverage) for a scalar; sRGB formats hold encoded colour. A null image stays
// null.
QImage convertPaintSnapshot(const QImage& image, ChannelFormat from, ChannelFormat to);

} // namespace tsln

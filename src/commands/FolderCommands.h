#pragma once

#include "commands/CommandFrame.h"
#include "commands/KeptLayer.h"
#include "commands/MaskPixelSnapshot.h"
#include "model/Layer.h"
#include "model/UndoStack.h"

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace tsln {

class Project;

// Creates an empty folder on top of a folder's children (0 = the top level). The first redo creates
// it; later redos put back the same folder with the same id.
class AddFolderCommand : public Command
{
public:
    AddFolderCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t parentId,
                     std::string name);

    void redo() override;
    void undo() override;
    const char* name() const override;
    std::uint64_t approxBytes() const override;

    std::uint32_t createdFolderId() const { return m_folderId; }

private:
    Project* m_project = nullptr;
    CommandViewport* m_viewport = nullptr;
    int m_setIndex = -1;
    std::uint32_t m_parentId = 0;
    std::string m_name;
    std::uint32_t m_folderId = 0;
    std::uint32_t m_previousActiveId = 0;
    KeptLayer m_kept;
};

// Dissolves a folder: its children take its place in its parent's list, in their order. The folder
// (with its mask and effects) is kept, and so are the pixels of its mask (painted base and paint
// entries), which the next reconciliation drops and nothing could rebuild.
class UngroupFolderCommand : public Command
{
public:
    UngroupFolderCommand(Project* project, CommandViewport* viewport, int setIndex, std::uint32_t folderId);

    void redo() override;
    void undo() override;
    const char* name() const override;
    std::uint64_t approxBytes() const override;

private:
    Project* m_project = nullptr;
    CommandViewport* m_viewport = nullptr;
    int m_setIndex = -1;
    std::uint32_t m_folderId = 0;
    Layer m_folder;
    std::uint32_t m_parentId = 0;
    std::int32_t m_index = -1;
    std::uint32_t m_previousActiveId = 0;
    bool m_recorded = false;
    MaskPixelSnapshot m_maskPixels;
    std::uint64_t m_bytes = 0;
};

} // namespace tsln

#pragma once

// The merge table: one row per command class that merges. A row makes the step-th edit (1, 2, 3)
// of one property of one object in texture set 0 or 1 (same ids in both sets) and reads that
// property in both sets. MergeTableTest checks every row: three edits with one key are one step,
// a push, undo or redo in between starts a new step, and equal ids in two sets never merge.
//
// Adding rows, in a *Test.cpp of tests/commands:
//     static const tsln::test::MergeRowRegistrar kRenameRows({{"RenameLayer", edit, read}});
#include "model/Project.h"
#include "model/UndoStack.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tsln::test {

struct MergeRow
{
    std::string name; // unique; letters, digits and '_'
    std::function<std::unique_ptr<Command>(Project& project, int setIndex, int step)> edit;
    std::function<std::string(const Project& project)> read;
    // The project the edits run on; empty: two default texture sets of 16 texels.
    std::function<std::unique_ptr<Project>()> fixture = nullptr;
};

inline std::vector<MergeRow>& mergeRows()
{
    static std::vector<MergeRow> rows;
    return rows;
}

struct MergeRowRegistrar
{
    explicit MergeRowRegistrar(std::vector<MergeRow> rows)
    {
        for (MergeRow& row : rows)
            mergeRows().push_back(std::move(row));
    }
};

inline void PrintTo(const MergeRow& row, std::ostream* out)
{
    *out << row.name;
}

inline std::unique_ptr<Project> twoSetProject()
{
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeDefault("Front", 16));
    project->textureSets.push_back(TextureSet::makeDefault("Back", 16));
    return project;
}

} // namespace tsln::test

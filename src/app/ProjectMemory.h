#pragma once

#include "UndoLimits.h"

#include "model/Channel.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tsln {

struct Mesh;

// Whether a project built from a mesh fits in the memory of this machine. Each material of the mesh
// becomes a texture set with its textures at the chosen resolution, so a mesh of many materials can
// ask for far more than the machine has; New Project, Import Mesh and a live-link mesh ask here
// before they replace anything.
namespace project_memory {

// What the estimate is made from.
struct Shape
{
    std::int64_t sets = 1;
    int resolution = 1024;
    std::vector<ChannelKind> kinds; // the channels of every set
    std::uint64_t meshBytes = 0;
    UndoLimits undo;
};

// Bytes one texel of one set keeps: per channel its composite with mip levels, the base fill layer's
// texture and the first paint layer's texture; per set the UV-space G-buffer (GPU textures and the
// CPU planes kept beside them), the seven mesh maps once baked and the painting scratch.
std::uint64_t setBytesPerTexel(const std::vector<ChannelKind>& kinds);

// Bytes the project keeps: every set's texels at the resolution, the mesh with its GPU copy, and the
// undo history: its byte budget, or the floor of steps it keeps whatever their size when that is
// more, each step a stroke on a baked layer holding every channel before and after.
std::uint64_t estimate(const Shape& shape);

// The memory a project may take: three quarters of what this process can have, which is the
// physical memory, lowered by a control-group limit or by the address space left under a limit.
// The rest is for the program, the mesh, the driver, a save's read-backs and the rest of the
// desktop. Physical memory rather than what is free now: the answer does not change with the
// project being replaced or with what else happens to be open.
std::uint64_t budget();
// Replaces budget() while set, for tests; an empty value goes back to the machine's.
void setBudgetOverride(std::optional<std::uint64_t> bytes);

// The largest resolution the new-project dialog offers below the shape's that fits the budget;
// 0 when none does.
int largestFittingResolution(Shape shape, std::uint64_t budgetBytes);

// The mesh's own memory: its vertex and index arrays and their GPU copy.
std::uint64_t meshBytes(const Mesh& mesh);

// The text of the refusal box when the sets of `mesh` at `resolution` would not fit the budget;
// empty when they fit. Names the material count, the estimate, the budget and what fits.
QString refusal(const Mesh& mesh, const QString& fileName, int resolution, const std::vector<ChannelKind>& kinds,
                std::uint64_t budgetBytes);
// The title of that box.
QString refusalTitle();

} // namespace project_memory

} // namespace tsln

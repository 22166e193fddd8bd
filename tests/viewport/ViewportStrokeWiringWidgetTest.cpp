#include "viewport/Viewport3D.h"

#include "model/Project.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/stroke/PaintStrokeDriver.h"
#include "viewport/ViewportToolContext.h"

#include <gtest/gtest.h>

namespace tsln {
namespace {

// An opened project holds strokes whose ids an earlier run handed out; wiring it into the viewport
// moves the counter past them, so a new stroke never merges with an old one in replay.
TEST(ViewportStrokeWiringWidgetTest, WiringAProjectRaisesStrokeIdsPastTheStoredOnes)
{
    auto project = Project::makeDefault();
    Mesh mesh;
    project->rebuildTextureSetsFromMesh(mesh, 16);
    project->textureSets.push_back(project->textureSets.front());
    const uint32_t stored = ui::PaintStrokeDriver::allocateStrokeId() + 1000;
    StrokeRecord record;
    record.strokeId = stored;
    // In the second set, below the first: every set and layer counts.
    project->textureSets[1].layerStack.layers.front().strokes.push_back(record);

    Viewport3D view;
    view.session().setProject(project.get());
    EXPECT_EQ(ui::PaintStrokeDriver::allocateStrokeId(), stored + 1);
    view.session().setProject(nullptr);
}

// The Mesh Fill components follow the viewport's mesh.
TEST(ViewportStrokeWiringWidgetTest, MeshFillComponentsFollowTheMesh)
{
    Viewport3D view;
    EXPECT_TRUE(view.toolContext().meshFillTriComponents().empty());
    view.setMesh(test::makeGridCube(2));
    EXPECT_EQ(view.toolContext().meshFillTriComponents().size(), 48u);
    view.setMesh(test::makeQuad());
    EXPECT_EQ(view.toolContext().meshFillTriComponents().size(), 2u);
}

} // namespace
} // namespace tsln

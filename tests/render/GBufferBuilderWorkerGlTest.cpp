// The G-buffer builder's worker never outlives the builder: a builder destroyed while its raster
// runs waits for it, so no thread of its pool is left running (or ending) after its owner, at the
// process's exit least of all.
#include "render/GBufferBuilder.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <memory>
#include <optional>

namespace tsln::render {
namespace {

using GBufferBuilderWorkerGlTest = test::GlTest;

// The raster holds the mesh while it runs and lets it go when it ends: the mesh outliving the
// builder would mean the worker still ran. A large canvas keeps the raster running well past the
// builder's end; the attempts that found it already done show nothing and are not counted.
TEST_F(GBufferBuilderWorkerGlTest, ABuilderDestroyedWhileItsRasterRunsWaitsForIt)
{
    int destroyedWhileRunning = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::shared_ptr<const Mesh> mesh = test::makeUvSphere(1.0f, 96, 48);
        const std::weak_ptr<const Mesh> watched = mesh;
        std::optional<GBufferBuilder> builder(std::in_place, gl());
        builder->initialize();
        builder->setBackgroundFrom(1);
        builder->prepare(0, mesh, 2048);
        mesh.reset();
        const bool running = builder->building();
        builder.reset();
        EXPECT_TRUE(watched.expired()) << "a raster still held the mesh after its builder was destroyed";
        destroyedWhileRunning += running ? 1 : 0;
    }
    EXPECT_GT(destroyedWhileRunning, 0);
}

} // namespace
} // namespace tsln::render

// The memory a project built from a mesh would keep, against what the machine can give it.
#include "app/ProjectMemory.h"

#include "AppTestSupport.h"
#include "mesh/Mesh.h"
#include "support/AddressSpaceCap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>

using namespace tsln;
using K = ChannelKind;

namespace {

constexpr std::uint64_t kMiB = 1048576;
const std::vector<ChannelKind> kDefault = {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height};

// Bytes per texel of one set, worked out from what the stores allocate: each channel's composite
// (RGBA8 with mips, 16/3), base fill texture (storage format) and paint texture (two components for
// a scalar), rounded up once per set, plus 61 for the G-buffer, 44 for the mesh maps and 15 for the
// painting scratch.
TEST(ProjectMemoryTest, BytesPerSetTexelFollowTheChannelFormats)
{
    struct Case
    {
        std::vector<ChannelKind> kinds;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        // sRGB8 4 + 4, L8 1 + 2 twice, RGB8 4 + 4, L16F 2 + 4: 80/3 + 28 = 54.7 -> 55
        {kDefault, 55 + 120},
        {{K::BaseColor}, 14 + 120},                      // 16/3 + 8
        {{K::Roughness}, 9 + 120},                       // 16/3 + 3
        {{}, 14 + 120},                                  // a set without kinds gets BaseColor
        {{K::Roughness, K::Roughness, K::Roughness}, 9 + 120}, // one channel per kind
        // all eight: 128/3 + 8 + 3 + 3 + 8 + 6 + 8 + 3 + 3 = 84.7 -> 85
        {{K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height, K::Emissive, K::Opacity,
          K::AmbientOcclusion},
         85 + 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds.size());
        EXPECT_EQ(project_memory::setBytesPerTexel(c.kinds), c.bytes);
    }
}

TEST(ProjectMemoryTest, EstimateAddsSetsMeshAndTheLargerOfUndoBudgetAndFloor)
{
    struct Case
    {
        const char* what;
        std::int64_t sets;
        int resolution;
        int minSteps;
        std::uint64_t undoBudget;
        std::uint64_t meshBytes;
        std::uint64_t bytes;
    };
    constexpr std::uint64_t k1k = 1024ull * 1024, k2k = 2048ull * 2048, k4k = 4096ull * 4096;
    const Case cases[] = {
        // The floor of ten strokes on a baked layer, 8 bytes a channel each, stays below the budget.
        {"one set at 1024", 1, 1024, 10, 512 * kMiB, 0, 175 * k1k + 512 * kMiB},
        {"mesh bytes add", 1, 1024, 10, 512 * kMiB, 12345, 175 * k1k + 512 * kMiB + 12345},
        // At 4096 the floor passes the budget: ten steps of 5 channels x 8 bytes.
        {"one set at 4096", 1, 4096, 10, 512 * kMiB, 0, 175 * k4k + 10 * 40 * k4k},
        {"no floor", 1, 4096, 0, 16 * kMiB, 0, 175 * k4k + 16 * kMiB},
        // A mesh of 101 one-triangle materials.
        {"101 sets at 2048", 101, 2048, 10, 512 * kMiB, 0, 101 * 175 * k2k + 10 * 40 * k2k},
        {"no sets counts one", 0, 1024, 10, 512 * kMiB, 0, 175 * k1k + 512 * kMiB},
        {"saturates", std::numeric_limits<std::int64_t>::max(), 4096, 10, 512 * kMiB, 0,
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project_memory::Shape shape;
        shape.sets = c.sets;
        shape.resolution = c.resolution;
        shape.kinds = kDefault;
        shape.meshBytes = c.meshBytes;
        shape.undo.minSteps = c.minSteps;
        shape.undo.byteBudget = c.undoBudget;
        EXPECT_EQ(project_memory::estimate(shape), c.bytes);
    }
}

TEST(ProjectMemoryTest, LargestFittingResolutionIsAnOfferedOneBelowTheAskedOne)
{
    struct Case
    {
        std::int64_t sets;
        int asked;
        std::uint64_t budget;
        int fitting;
    };
    constexpr std::uint64_t kGiB = 1024 * kMiB;
    const Case cases[] = {
        {101, 2048, 17 * kGiB, 512},  // three quarters of 23 GB: 1024 needs 19.1 GB
        {101, 2048, 30 * kGiB, 1024},
        {101, 2048, 1 * kGiB, 0},     // not even 256 (1.7 GB)
        {1, 4096, 4 * kGiB, 2048},    // 0.7 GB of sets and 1.7 GB of undo floor
        {1, 1000, 64 * kGiB, 512},    // a live-link size: the next offered one below
        {1, 256, 64 * kGiB, 0},       // nothing offered below 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sets) + " sets at " + std::to_string(c.asked));
        project_memory::Shape shape;
        shape.sets = c.sets;
        shape.resolution = c.asked;
        shape.kinds = kDefault;
        EXPECT_EQ(project_memory::largestFittingResolution(shape, c.budget), c.fitting);
    }
}

TEST(ProjectMemoryTest, RefusalNamesMaterialsEstimateBudgetAndWhatFits)
{
    const tsln::test::SettingsSandbox settings; // default undo limits
    Mesh mesh;
    mesh.materialNames = {"A", "B", "C"};
    project_memory::Shape shape;
    shape.sets = 3;
    shape.kinds = kDefault;
    shape.meshBytes = project_memory::meshBytes(mesh);
    shape.resolution = 2048;
    const std::uint64_t at2048 = project_memory::estimate(shape);
    shape.resolution = 512;
    const std::uint64_t at512 = project_memory::estimate(shape);
    shape.resolution = 256;
    const std::uint64_t at256 = project_memory::estimate(shape);

    EXPECT_EQ(project_memory::refusal(mesh, "body.obj", 2048, kDefault, at2048), QString());
    const QString refused = project_memory::refusal(mesh, "body.obj", 2048, kDefault, at512);
    EXPECT_TRUE(refused.startsWith("\"body.obj\" has 3 materials, and each becomes a texture set of its own. At "
                                   "2048 × 2048 they would need about "))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(" of memory, more than the " + QLocale::c().formattedDataSize(qint64(at512), 1) +
                                 " this computer can give them."))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains("\n\nAt 512 × 512 they would need about " +
                                 QLocale::c().formattedDataSize(qint64(at512), 1) + ", which fits.\n\nNothing was "
                                                                                    "changed."))
        << refused.toStdString();
    const QString none = project_memory::refusal(mesh, "body.obj", 2048, kDefault, at256 - 1);
    EXPECT_TRUE(none.contains("\n\nEven at 256 × 256 they would not fit; the mesh needs fewer materials."))
        << none.toStdString();
    // A mesh without material names still makes one set; a name with a % stays as it is.
    const QString single = project_memory::refusal(Mesh(), "100%2.obj", 2048, kDefault, 0);
    EXPECT_TRUE(single.startsWith("\"100%2.obj\" has 1 material, and each")) << single.toStdString();
}

TEST(ProjectMemoryTest, BudgetIsThreeQuartersOfWhatTheProcessCanHave)
{
    project_memory::setBudgetOverride(123456);
    EXPECT_EQ(project_memory::budget(), 123456u);
    project_memory::setBudgetOverride(std::nullopt);

    const std::uint64_t physical = std::uint64_t(sysconf(_SC_PHYS_PAGES)) * std::uint64_t(sysconf(_SC_PAGE_SIZE));
    const std::uint64_t machine = project_memory::budget();
    EXPECT_GT(machine, 0u);
    EXPECT_LE(machine, physical / 4 * 3);

    // Under an address-space limit only the space left counts.
    constexpr qint64 kHeadroom = 512 * 1024 * 1024;
    tsln::test::AddressSpaceCap cap(kHeadroom);
    ASSERT_TRUE(cap.active());
    const std::uint64_t capped = project_memory::budget();
    EXPECT_LE(capped, std::uint64_t(kHeadroom) / 4 * 3);
    EXPECT_GT(capped, std::uint64_t(kHeadroom) / 2);
}

} // namespace

// The bake renderer's passes that read only the G-buffer (position, vertex-colour ID), the resolve
// and the thickness normalisation against CPU formulas, and its lifecycle: uniform block layouts,
// group table, curvature smoothing, failures reported as such, no GL name after shutdown.
#include "BakeTestUtil.h"

#include "bake/MeshNameMatch.h"
#include "render/ComputePassTestUtil.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include "mesh/BvhBuilder.h"
#include "mesh/CurvatureBuilder.h"

#include <QSemaphore>
#include <QThread>

namespace tsln::render {
namespace {

using test::BakeGlTest;
using BakeRendererGlTest = BakeGlTest;

// Each C++ block struct is uploaded as raw bytes, so its sizeof has to equal the block size GL
// reports for the linked program. A member added on one side only, or padding that differs from
// the shader's layout, shows up here as a size mismatch.
TEST_F(BakeRendererGlTest, UniformBlocksMatchTheLinkedPrograms)
{
    struct Case {
        const char* program;
        const char* block;
        GLint size;
    };
    const Case cases[] = {
        {"bake_position", "PositionBlock", GLint(sizeof(BakeRenderer::PositionBlock))},
        {"bake_worldnormal", "ProjectionBlock", GLint(sizeof(BakeRenderer::ProjectionBlock))},
        {"bake_color_id_highpoly", "ProjectionBlock", GLint(sizeof(BakeRenderer::ProjectionBlock))},
        {"bake_curvature", "CurvatureBlock", GLint(sizeof(BakeRenderer::CurvatureBlock))},
        {"bake_normal", "NormalBlock", GLint(sizeof(BakeRenderer::NormalBlock))},
        {"bake_ao_thickness", "AOThicknessBlock", GLint(sizeof(BakeRenderer::AOThicknessBlock))},
        {"bake_downsample", "DownsampleBlock", GLint(sizeof(BakeRenderer::DownsampleBlock))},
    };
    for (const Case& c : cases) {
        // A name of 0 means the program is not there. ASSERT stops the test at that point, because
        // asking program 0 for a block size would only add a second, misleading failure.
        const GLuint program = bake->program(c.program);
        ASSERT_NE(program, 0u) << c.program;
        EXPECT_EQ(test::uniformBlockSize(gl(), program, c.block), c.size) << c.program;
    }
    // These three programs have no block struct in the table above, so the check is limited to
    // their existence.
    EXPECT_NE(bake->program("bake_color_id"), 0u);
    EXPECT_NE(bake->program("bake_thickness_minmax"), 0u);
    EXPECT_NE(bake->program("bake_thickness_remap"), 0u);
}

// Position is (P - min) / extent on covered texels and transparent black elsewhere; the colour ID
// copies the colour plane.
TEST_F(BakeRendererGlTest, PositionAndColorIdMatchTheGBuffer)
{
    struct Case {
        const char* what;
        std::shared_ptr<const Mesh> mesh;
    };
    auto quad = test::makeQuad(0.1f, 0.2f, 0.8f, 0.9f);
    auto cube = test::makeTwoMaterialCube();
    // Red rises with x and blue falls with z, so a swapped or constant channel in the colour ID
    // would be noticed. For coordinates between -1 and 1 both stay within 0.25 to 0.75, inside the
    // range a colour can hold.
    for (Mesh::Vertex& v : cube->vertices) {
        v.color[0] = 0.5f + 0.25f * v.position[0];
        v.color[1] = 0.25f;
        v.color[2] = 0.5f - 0.25f * v.position[2];
    }
    const Case cases[] = {{"quad", quad}, {"cube", cube}};
    const int res = 32;
    for (const Case& c : cases) {
        const GBufferBuilder::View view = gbufferOf(c.mesh, res);
        BakeRenderer::PositionInputs in;
        // The inputs also carry the box that the expected value below reads back through in.boxMin
        // and in.boxExtent, so shader and CPU formula normalise by the same numbers.
        fillCommon(in, view, target(GL_RGBA16F, res));
        ASSERT_TRUE(bake->dispatchPosition(in)) << c.what;
        const std::vector<float> got = readRgba(in.target, res);
        int coveredTexels = 0;
        for (int i = 0; i < res * res; ++i) {
            const float* g = got.data() + size_t(i) * 4;
            if (!covered(view, i)) {
                ASSERT_EQ(g[0] + g[1] + g[2] + g[3], 0.0f) << c.what << " texel " << i;
                continue;
            }
            ++coveredTexels;
            const test::Vec3 p = cpuPos(view, i);
            for (int a = 0; a < 3; ++a) {
                // The floor of 1e-6 on the extent matters for a mesh that is flat along an axis:
                // there P - min and the extent are both 0, and the quotient becomes 0 / 1e-6 = 0
                // instead of NaN. The tolerance on the next line leaves room for half-float
                // storage, whose step just below 1 is about 0.0005.
                const float expect = std::clamp((p[a] - in.boxMin[a]) / std::max(in.boxExtent[a], 1e-6f), 0.0f, 1.0f);
                ASSERT_NEAR(g[a], expect, 2e-3f) << c.what << " texel " << i << " axis " << a;
            }
            ASSERT_EQ(g[3], 1.0f);
        }
        // Without this check an empty mask would pass the loop, since every texel would take the
        // uncovered branch. At 32 x 32 more than 256 texels have to be covered.
        EXPECT_GT(coveredTexels, res * res / 4) << c.what;

        BakeRenderer::ColorIdInputs id;
        id.target = target(GL_RGBA16F, res);
        // The plane comes from the shared G-buffer builder, so it has to be requested after
        // gbufferOf has run for this case's mesh; the mask in view belongs to the same build.
        id.colorPlane = gbuffer->ensureColorPlane(0);
        id.uvMask = view.uvMaskTex;
        id.renderSize = res;
        ASSERT_TRUE(bake->dispatchColorId(id)) << c.what;
        const std::vector<float> plane = readRgba(id.colorPlane, res);
        const std::vector<float> ids = readRgba(id.target, res);
        for (int i = 0; i < res * res; ++i) {
            // The comparison is exact because the pass is expected to copy texels without
            // arithmetic. Only the three colour channels are compared, not alpha.
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(ids[size_t(i) * 4 + k], covered(view, i) ? plane[size_t(i) * 4 + k] : 0.0f) << c.what;
        }
    }
}

// The resolve of a random source against the CPU formula, for every mode at factors 1, 2 and 4,
// with and without coverage weighting and renormalisation.
TEST_F(BakeRendererGlTest, DownsampleMatchesACpuResolve)
{
    // The fixed seed gives the same source and coverage on each run, so a reported texel can be
    // reproduced.
    test::TestRng rng(7);
    for (int factor : {1, 2, 4}) {
        const int dst = 8, src = dst * factor;
        std::vector<float> source(size_t(src) * src * 4), coverage(size_t(src) * src);
        for (float& v : source)
            v = rng.uniform(0.0f, 1.0f);
        // Roughly one texel in three is uncovered. At factor 1 a block is a single texel, so about
        // 21 of the 64 output texels have a total weight of zero, which exercises that branch far
        // more often than the larger blocks do.
        for (float& c : coverage)
            c = rng.below(3) == 0 ? 0.0f : 1.0f;
        // Source and output are 32-bit float, which keeps storage rounding out of the comparison
        // and allows the tight tolerance of 1e-4.
        const GLuint sourceTex = target(GL_RGBA32F, src);
        const GLuint coverageTex = target(GL_R32F, src);
        test::writeTight(gl(), sourceTex, src, src, GL_RGBA, GL_FLOAT, source.data());
        test::writeTight(gl(), coverageTex, src, src, GL_RED, GL_FLOAT, coverage.data());
        // As the CPU side below spells out, mode 0 averages the block, mode 1 takes its first
        // texel and mode 2 averages and then thresholds. Coverage weights count in mode 0 only;
        // the other modes are still run with a coverage texture to show that it changes nothing.
        for (int mode : {0, 1, 2}) {
            for (bool withCoverage : {false, true}) {
                for (bool renormalise : {false, true}) {
                    const GLuint out = target(GL_RGBA32F, dst);
                    ASSERT_TRUE(bake->dispatchDownsample(sourceTex, out, dst, factor, mode,
                                                         withCoverage ? coverageTex : 0, renormalise));
                    const std::vector<float> got = readRgba(out, dst);
                    for (int y = 0; y < dst; ++y) {
                        for (int x = 0; x < dst; ++x) {
                            float expect[4] = {0, 0, 0, 0};
                            // Index of the block's first source texel. With factor 2 the source is
                            // 16 wide, so output texel (3, 1) starts at 1 * 2 * 16 + 3 * 2 = 38,
                            // and its last sample (sx = 1, sy = 1) is 38 + 16 + 1 = 55.
                            const size_t base = (size_t(y) * factor * src + size_t(x) * factor);
                            if (mode == 1) {
                                std::copy_n(source.data() + base * 4, 4, expect);
                            } else {
                                float weight = 0.0f;
                                for (int sy = 0; sy < factor; ++sy)
                                    for (int sx = 0; sx < factor; ++sx) {
                                        const size_t s = base + size_t(sy) * src + sx;
                                        // Weights of 1 make the division by the total weight below
                                        // a plain mean over factor * factor samples.
                                        const float w = mode == 0 && withCoverage ? coverage[s] : 1.0f;
                                        for (int k = 0; k < 4; ++k)
                                            expect[k] += source[s * 4 + k] * w;
                                        weight += w;
                                    }
                                // A block with no covered sample resolves to zero in all four
                                // channels rather than dividing by zero.
                                for (float& e : expect)
                                    e = weight > 0.0f ? e / weight : 0.0f;
                                // The weight test keeps empty blocks at zero. Without it (0, 0, 0)
                                // would decode to (-1, -1, -1), be normalised and come back as
                                // about 0.21 per channel.
                                if (renormalise && weight > 0.0f) {
                                    // Normals are stored as n * 0.5 + 0.5, so they are decoded,
                                    // normalised and encoded again. Alpha keeps its plain average.
                                    test::Vec3 v{expect[0] * 2 - 1, expect[1] * 2 - 1, expect[2] * 2 - 1};
                                    v = test::normalized(v);
                                    for (int k = 0; k < 3; ++k)
                                        expect[k] = v[k] * 0.5f + 0.5f;
                                }
                                // The mask result is decided by red alone and written to all four
                                // channels, alpha included. Renormalising beforehand cannot change
                                // it: scaling the decoded vector keeps the sign of its x, so red
                                // stays on the same side of 0.5. An average of exactly 0.5 gives
                                // 0.
                                if (mode == 2)
                                    std::fill_n(expect, 4, expect[0] > 0.5f ? 1.0f : 0.0f);
                            }
                            for (int k = 0; k < 4; ++k)
                                ASSERT_NEAR(got[(size_t(y) * dst + x) * 4 + k], expect[k], 1e-4f)
                                    << "factor " << factor << " mode " << mode << " coverage " << withCoverage
                                    << " renormalise " << renormalise << " at " << x << "," << y << " channel " << k;
                        }
                    }
                }
            }
        }
    }
}

// Opposite normals that cancel in a 2 x 2 block keep their plain average instead of becoming NaN.
TEST_F(BakeRendererGlTest, RenormalisingResolveOfCancellingNormalsKeepsTheAverage)
{
    // The four texels decode to +x, -x, +y and -y. Their sum is the zero vector, which has no
    // direction to normalise to, and the encoded average is 0.5 in each colour channel. Alpha is 1
    // throughout and has to stay 1.
    const float source[16] = {1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 0.5f, 0.5f, 1.0f,
                              0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f};
    const GLuint sourceTex = target(GL_RGBA16F, 2);
    test::writeTight(gl(), sourceTex, 2, 2, GL_RGBA, GL_FLOAT, source);
    const GLuint out = target(GL_RGBA16F, 1);
    // One output texel from a 2 x 2 block: factor 2, averaging mode 0, no coverage texture,
    // renormalisation on.
    ASSERT_TRUE(bake->dispatchDownsample(sourceTex, out, 1, 2, 0, 0, true));
    const std::vector<float> got = readRgba(out, 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[size_t(k)], 0.5f, 1e-3f) << "channel " << k;
    EXPECT_EQ(got[3], 1.0f);
}

// Covered values stretch to [0, 1]; constant bakes, bakes without coverage and uncovered texels
// stay as they are. Both target formats: the R16 bake texture and the RGBA16F intermediate.
TEST_F(BakeRendererGlTest, ThicknessNormalisationStretchesCoveredValuesInBothFormats)
{
    const int res = 20; // not a multiple of the work-group size
    std::vector<float> coverage(size_t(res) * res);
    for (int i = 0; i < res * res; ++i)
        coverage[size_t(i)] = (i % res) < res - 3 ? 1.0f : 0.0f; // the last three columns uncovered
    const GLuint coverageTex = target(GL_R8, res);
    test::writeTight(gl(), coverageTex, res, res, GL_RED, GL_FLOAT, coverage.data());
    // Used by the last case only. The coverage array on the CPU still describes coverageTex, so
    // that case relies on stretched being false to expect no change.
    const GLuint noCoverage = target(GL_R8, res, 0.0f);

    struct Case {
        const char* what;
        std::function<float(int)> value; // by texel index
        GLuint coverage;
        // Whether covered texels are expected to be rescaled; false means the texture has to come
        // back unchanged.
        bool stretched;
    };
    // The stepped case maps 0.25 to 0 and 0.75 to 1. In the ramp, covered columns 0 to 16 run from
    // 0.2 to 0.6, so column 8 with 0.4 becomes (0.4 - 0.2) / 0.4 = 0.5. The constant case has a
    // range of zero, where the same formula would divide by zero.
    const Case cases[] = {
        {"stepped", [](int i) { return (i / res) < res / 2 ? 0.25f : 0.75f; }, coverageTex, true},
        {"ramp", [](int i) { return 0.2f + 0.5f * float(i % res) / float(res); }, coverageTex, true},
        {"constant", [](int) { return 0.4f; }, coverageTex, false},
        {"nothing covered", [](int i) { return 0.1f * float(i % 5); }, noCoverage, false},
    };
    for (GLenum format : {GLenum(GL_R16), GLenum(GL_RGBA16F)}) {
        for (const Case& c : cases) {
            std::vector<float> input(size_t(res) * res * 4);
            for (int i = 0; i < res * res; ++i) {
                const float v = c.value(i);
                // The uncovered columns hold values outside the covered range, which must not count.
                const float stored = coverage[size_t(i)] > 0.5f ? v : 0.95f;
                // The value 0.95 lies above the covered values in the table, so counting it would
                // shift the result visibly: the upper step would end at 0.5 / 0.7, about 0.71,
                // instead of 1.
                std::fill_n(input.data() + size_t(i) * 4, 4, stored);
                input[size_t(i) * 4 + 3] = 1.0f;
            }
            const GLuint tex = target(format, res);
            test::writeTight(gl(), tex, res, res, GL_RGBA, GL_FLOAT, input.data());
            // The expectation starts from what the texture really stores, not from input: R16 and
            // half float both round, and R16 keeps only the red channel.
            const std::vector<float> before = readRgba(tex, res);
            ASSERT_TRUE(bake->dispatchThicknessNormalize(tex, c.coverage, res)) << c.what;
            const std::vector<float> after = readRgba(tex, res);
            // The range starts inverted, so the first covered texel sets both ends. This works
            // because the stored values lie within [0, 1].
            float lo = 1.0f, hi = 0.0f;
            for (int i = 0; i < res * res; ++i) {
                if (coverage[size_t(i)] > 0.5f) {
                    lo = std::min(lo, before[size_t(i) * 4]);
                    hi = std::max(hi, before[size_t(i) * 4]);
                }
            }
            for (int i = 0; i < res * res; ++i) {
                // Uncovered texels are part of the check too: they have to keep their 0.95 even in
                // the cases that are stretched.
                const bool touched = c.stretched && coverage[size_t(i)] > 0.5f;
                const float expect = touched ? (before[size_t(i) * 4] - lo) / (hi - lo) : before[size_t(i) * 4];
                ASSERT_NEAR(after[size_t(i) * 4], expect, 2e-3f) << c.what << " format " << format << " texel " << i;
                // Green tells a rewritten texel from one left alone: the pass leaves 0 there when
                // it rescales, while an untouched texel still holds its input. R16 has no green
                // channel, so the check applies to the RGBA16F target only.
                if (format == GL_RGBA16F) {
                    ASSERT_EQ(after[size_t(i) * 4 + 1], touched ? 0.0f : before[size_t(i) * 4 + 1]) << c.what;
                }
            }
            if (c.stretched) {
                EXPECT_NEAR(*std::min_element(after.begin(), after.begin() + res - 3), 0.0f, 2e-3f) << c.what;
            }
        }
    }
}

// The bool a dispatch returns says whether something was drawn. The cases start from valid inputs
// and spoil one thing at a time, so a false result has a single cause, and the valid inputs are
// dispatched at the end to show that they do draw.
TEST_F(BakeRendererGlTest, PassesReportWhatTheyCouldNotDraw)
{
    const int res = 16;
    auto quad = test::makeQuad();
    const GBufferBuilder::View view = gbufferOf(quad, res);
    // Capturing starts after the G-buffer has been built, so the warning counts below concern the
    // passes under test.
    test::LogCapture log;

    BakeRenderer::PositionInputs position;
    fillCommon(position, view, target(GL_RGBA16F, res));
    BakeRenderer::PositionInputs noTarget = position;
    noTarget.target = 0;
    EXPECT_FALSE(bake->dispatchPosition(noTarget));
    BakeRenderer::PositionInputs noSize = position;
    noSize.renderSize = 0;
    EXPECT_FALSE(bake->dispatchPosition(noSize));

    // A texture without storage cannot be attached: the framebuffer is incomplete.
    GLuint bare = 0;
    // glCreateTextures returns a name that is already a texture object, yet it has no image until
    // storage is allocated. The target is therefore non-zero and passes a check for a missing one;
    // it can fail only at the framebuffer.
    gl()->glCreateTextures(GL_TEXTURE_2D, 1, &bare);
    BakeRenderer::PositionInputs incomplete = position;
    incomplete.target = bare;
    EXPECT_FALSE(bake->dispatchPosition(incomplete));
    EXPECT_EQ(log.warningCount(QStringLiteral("bake FBO incomplete")), 1);
    gl()->glDeleteTextures(1, &bare);

    // No hierarchy: AO draws nothing; the high-poly ID has no high poly.
    BakeRenderer::AOThicknessInputs ao;
    fillCommon(ao, view, target(GL_R16, res));
    EXPECT_FALSE(bake->dispatchAOThickness(ao));
    EXPECT_EQ(log.warningCount(QStringLiteral("dispatchAOThickness: no BVH ready.")), 1);
    BakeRenderer::ColorIdHighPolyInputs hp;
    fillCommon(hp, view, target(GL_RGBA16F, res));
    EXPECT_FALSE(bake->dispatchColorIdHighPoly(hp));
    // With a low poly set there is a hierarchy, but the pass still has to refuse: it must not fall
    // back to the low poly in place of the absent high poly.
    bake->setLowPolyMesh(quad);
    EXPECT_FALSE(bake->dispatchColorIdHighPoly(hp)) << "the low poly has no material colours";

    // The fallbacks still count as drawn: a flat tangent normal without any mesh.
    BakeRenderer brandNew(gl());
    brandNew.initialize();
    BakeRenderer::NormalInputs normal;
    fillCommon(normal, view, target(GL_RGBA16F, res));
    EXPECT_TRUE(brandNew.dispatchNormal(normal));
    EXPECT_EQ(log.warningCount(QStringLiteral("no BVH ready. Identity normal.")), 1);
    const std::vector<float> flat = readRgba(normal.target, res);
    for (int i = 0; i < res * res; ++i) {
        if (covered(view, i)) {
            // The tangent-space normal (0, 0, 1) encoded as n * 0.5 + 0.5 is (0.5, 0.5, 1).
            ASSERT_NEAR(flat[size_t(i) * 4 + 0], 0.5f, 1e-3f);
            ASSERT_NEAR(flat[size_t(i) * 4 + 1], 0.5f, 1e-3f);
            ASSERT_NEAR(flat[size_t(i) * 4 + 2], 1.0f, 1e-3f);
        }
    }
    brandNew.shutdown();

    EXPECT_TRUE(bake->dispatchPosition(position));
    // A failed pass leaves the caller's state as it was.
    GLint fbo = -1;
    // The variable starts at -1 so that a query that writes nothing is not mistaken for the
    // default framebuffer, 0.
    gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    EXPECT_EQ(fbo, 0);
}

// The group table holds the counts and both group lists, grows only, and is rewritten in place
// when it fits.
TEST_F(BakeRendererGlTest, GroupTableGrowsOnlyAndReadsBackAsBuilt)
{
    // Cuts a mesh into named parts without touching its triangles: part p gets triangle p and the
    // last part takes the remainder. For 12 triangles and three parts the index counts are 3, 3
    // and 30. The mesh needs at least as many triangles as parts, since the unsigned subtraction
    // for the last one would otherwise wrap. The mesh passed in is modified and returned as const.
    auto names = [](std::shared_ptr<Mesh> mesh, std::vector<std::string> parts) {
        mesh->subMeshes.clear();
        const uint32_t triangles = uint32_t(mesh->indices.size() / 3);
        for (size_t p = 0; p < parts.size(); ++p) {
            Mesh::SubMesh sub;
            sub.name = parts[p];
            sub.firstIndex = uint32_t(p) * 3;
            sub.indexCount = p + 1 < parts.size() ? 3 : (triangles - uint32_t(p)) * 3;
            mesh->subMeshes.push_back(sub);
        }
        return std::shared_ptr<const Mesh>(mesh);
    };
    auto readTable = [&] {
        // Capacity counts 32-bit entries, not bytes. The whole buffer is read, so after a smaller
        // table has been written the tail may still hold older entries.
        std::vector<uint32_t> table(size_t(bake->groupLutCapacity()));
        gl()->glGetNamedBufferSubData(bake->groupLutBuffer(), 0, GLsizeiptr(table.size() * 4), table.data());
        return table;
    };
    const uint32_t N = kNoMeshGroup;
    bake->prepareGroupLut("_low", "_high");
    EXPECT_EQ(bake->groupLutBuffer(), 0u) << "no low mesh, no table";

    bake->setLowPolyMesh(names(test::makeGridCube(1), {"bark_low", "leaves_low", "trunk"}));
    bake->setHighPolyMesh(names(test::makeGridCube(1), {"bark_high", "leaves_high", "leaves_high.001", "rock_high"}));
    test::LogCapture log;
    bake->prepareGroupLut("_low", "_high");
    // Layout: low count 3, high count 4, the low groups, then the high groups, 2 + 3 + 4 = 9
    // entries. bark is group 0 and leaves group 1 on both sides; trunk lacks the suffix and gets
    // no group. leaves_high.001 joins leaves despite its numeric ending, and rock_high has a group
    // of its own although no low part shares it.
    EXPECT_EQ(readTable(), (std::vector<uint32_t>{3, 4, 0, 1, N, 0, 1, 1, 2}));
    EXPECT_EQ(log.warningCount(QStringLiteral("low parts=3 (2 suffixed '_low'), high parts=4 (4 suffixed '_high'), 2 "
                                              "low part(s) matched a high group")),
              1);
    const GLuint first = bake->groupLutBuffer();

    // Without a high mesh the table needs 2 + 3 = 5 entries, which fit into the existing 9, so
    // name and capacity stay the same.
    bake->setHighPolyMesh(nullptr);
    bake->prepareGroupLut("_low", "_high");
    EXPECT_EQ(bake->groupLutBuffer(), first);
    EXPECT_EQ(bake->groupLutCapacity(), 9);
    const std::vector<uint32_t> shrunk = readTable();
    // Only the first five entries are compared, because the remaining four are outside the current
    // table. The low parts keep groups 0 and 1 even though there is no high part to match.
    EXPECT_EQ(std::vector<uint32_t>(shrunk.begin(), shrunk.begin() + 5), (std::vector<uint32_t>{3, 0, 0, 1, N}));

    // Twelve low parts and no high ones need 2 + 12 = 14 entries, more than the 9 available, so
    // this time the buffer has to grow.
    bake->setLowPolyMesh(names(test::makeGridCube(2), std::vector<std::string>(12, "a_low")));
    bake->prepareGroupLut("_low", "_high");
    EXPECT_EQ(bake->groupLutCapacity(), 14);
    EXPECT_EQ(readTable()[0], 12u);
}

// A background build whose mesh or smoothing is replaced before it is uploaded is never uploaded:
// the side ends with the buffers a build of the replacement made at once would hold.
TEST_F(BakeRendererGlTest, ABuildReplacedBeforeItsUploadIsNeverUploaded)
{
    // Reads a buffer back as raw bytes. For name 0 the result stays zero-filled, which avoids a GL
    // error on a buffer that does not exist.
    const auto buffer = [&](GLuint name, size_t bytes) {
        std::vector<uint8_t> out(bytes);
        if (name != 0 && bytes > 0)
            gl()->glGetNamedBufferSubData(name, 0, GLsizeiptr(bytes), out.data());
        return out;
    };
    // Comparing bytes demands identical content and spares the element types an equality operator.
    const auto asBytes = [](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(v.data());
        return std::vector<uint8_t>(p, p + v.size() * sizeof(v[0]));
    };
    const std::shared_ptr<const Mesh> first = test::makeUvSphere(1.0f, 12, 6);
    const std::shared_ptr<const Mesh> second = test::makeGridCube(2);
    for (const bool replaceMesh : {true, false}) {
        SCOPED_TRACE(replaceMesh ? "mesh replaced" : "smoothing replaced");
        // Both rounds begin from a finished state, the first mesh with smoothing 0, so the only
        // builds pending afterwards are the two started below.
        bake->setLowPolyMesh(first);
        bake->ensureCurvatureSmoothing(0);
        QSemaphore gate;
        // The hook holds a build at its start until the gate opens, so the replacement is certain
        // to arrive before the first build is done. The wait is limited to ten seconds, so a
        // failing test cannot hang forever.
        bake->setBuildStartHook([&] { gate.tryAcquire(1, 10000); });
        if (replaceMesh) {
            bake->beginLowPolyMesh(second);
        } else {
            bake->beginCurvatureSmoothing(2);
        }
        EXPECT_FALSE(bake->advanceHierarchies()); // held back
        // While a replacement is pending the side must not count as usable, so that no pass draws
        // with the previous hierarchy.
        EXPECT_FALSE(bake->lowPolySet().usable());
        if (replaceMesh)
            bake->beginLowPolyMesh(first);
        else
            bake->beginCurvatureSmoothing(5);
        // Two permits, one for the replaced build and one for its replacement, so neither stays
        // blocked in the hook.
        gate.release(2);
        // Uploading takes repeated calls from this thread, and true means nothing is left to do.
        // The bound on the loop turns a build that never finishes into a failure of the assertion
        // below.
        for (int i = 0; i < 10000 && !bake->advanceHierarchies(); ++i)
            QThread::msleep(1);
        // The hook refers to gate, a local of this loop body. It has to be removed before the
        // assertion, which may return early and would leave the hook with a dangling reference.
        bake->setBuildStartHook(nullptr);
        ASSERT_FALSE(bake->hierarchiesBuilding());

        const int smoothing = replaceMesh ? 0 : 5;
        // The expected buffers are built directly from the first mesh with the final smoothing. In
        // the mesh round a stale upload would show in the triangles; in the smoothing round both
        // builds share one mesh, so the curvature data is what can give it away.
        const std::vector<float> curvature = CurvatureBuilder::computePerVertex(*first, smoothing);
        const BvhBuilder::Result want = BvhBuilder::build(*first, &curvature, false, true);
        const BakeRenderer::BvhSet& got = bake->lowPolySet();
        ASSERT_EQ(got.triCount, int(want.tris.size()));
        ASSERT_EQ(got.nodeCount, int(want.nodes.size()));
        EXPECT_EQ(buffer(got.tris[0], want.tris.size() * sizeof(want.tris[0])), asBytes(want.tris));
        EXPECT_EQ(buffer(got.curv, want.triCurv.size() * sizeof(want.triCurv[0])), asBytes(want.triCurv));
        EXPECT_EQ(bake->curvatureSmoothing(), smoothing);
    }
}

// Follows the renderer through loading both sides, changing the smoothing, dropping one side,
// shutting down and starting again. The order matters: the GL names have to be collected while the
// renderer still holds them.
TEST_F(BakeRendererGlTest, CurvatureSmoothingRebuildsOnlyOnChangeAndShutdownReleasesEverything)
{
    auto low = test::makeUvSphere(1.0f, 12, 6);
    auto high = test::makeUvSphere(1.0f, 16, 8);
    bake->setLowPolyMesh(low);
    bake->setHighPolyMesh(high);
    bake->prepareGroupLut("_low", "_high");
    EXPECT_TRUE(bake->lowPolySet().usable());
    EXPECT_TRUE(bake->highPolySet().usable());
    // Only the high side carries a colour buffer, which is the data the high-poly colour ID needs.
    EXPECT_NE(bake->highPolySet().color, 0u);
    EXPECT_EQ(bake->lowPolySet().color, 0u);
    EXPECT_EQ(bake->lowPolySet().triCount, int(low->indices.size() / 3));

    const int uploads = bake->hierarchyUploads();
    // Passing the current value back must not cause an upload. The change to 3 then has to rebuild
    // both sides, hence two more uploads; this presumes that the initial smoothing is not 3.
    bake->ensureCurvatureSmoothing(bake->curvatureSmoothing());
    EXPECT_EQ(bake->hierarchyUploads(), uploads);
    bake->ensureCurvatureSmoothing(3);
    EXPECT_EQ(bake->hierarchyUploads(), uploads + 2);
    EXPECT_TRUE(bake->lowPolySet().usable() && bake->highPolySet().usable());

    bake->setHighPolyMesh(nullptr);
    EXPECT_EQ(bake->highPolySet().nodes, 0u);
    EXPECT_EQ(bake->highPolySet().triCount, 0);

    // Names are copied before shutdown because the renderer gives them up there. The high side was
    // released just above, so only the low side and the group table contribute buffers.
    std::vector<GLuint> programs, buffers{bake->lowPolySet().nodes, bake->lowPolySet().tris[0], bake->lowPolySet().curv,
                                          bake->lowPolySet().group, bake->groupLutBuffer()};
    for (const char* label : {"bake_position", "bake_color_id", "bake_color_id_highpoly", "bake_worldnormal",
                              "bake_curvature", "bake_normal", "bake_ao_thickness", "bake_thickness_minmax",
                              "bake_thickness_remap", "bake_downsample"})
        programs.push_back(bake->program(label));
    bake->shutdown();
    EXPECT_FALSE(bake->holdsGlObjects());
    // GL only flags a program for deletion while it is in use, and glIsProgram stays true until it
    // is really gone. The check therefore also fails if shutdown leaves one of these programs
    // bound.
    for (GLuint program : programs)
        EXPECT_FALSE(gl()->glIsProgram(program)) << program;
    for (GLuint buffer : buffers)
        EXPECT_FALSE(gl()->glIsBuffer(buffer)) << buffer;
    EXPECT_FALSE(bake->ready());
    // Shutdown is not final: the same object has to become ready again after another initialize.
    bake->initialize();
    EXPECT_TRUE(bake->ready());
}

} // namespace
} // namespace tsln::render

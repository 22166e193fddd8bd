// Surface-space gather against CPU gathers over the same G-buffer: a brute force over every island
// texel for radii inside the budget, and the un-shortened cell-by-cell walk of the grid where the
// stride thins the candidates. Seams, thin walls, gutters, regions and refused calls.
#include "render/SmoothGatherRenderer.h"

#include "mesh/SurfaceGrid.h"
#include "render/GBufferBuilder.h"

#include "ComputePassTestUtil.h"
#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace tsln::render {
namespace {

TEST(SmoothGatherBudgetTest, BudgetAndStrideFollowTheFootprint)
{
    struct Case { float radius; int samples; int stride; };
    const Case cases[] = {
        {1.0f, 256, 1},   // 2 pi: raised to the floor
        {6.0f, 256, 1},   // 226
        {10.0f, 628, 1},  // fits between the bounds
        {36.0f, 8143, 1}, // just under the cap
        {100.0f, 8192, 8}, // about 62832 candidates: every 8th
    };
    for (const Case& c : cases) {
        const SmoothGatherRenderer::Budget b = SmoothGatherRenderer::budgetFor(c.radius);
        EXPECT_EQ(b.samples, c.samples) << c.radius;
        EXPECT_EQ(b.stride, c.stride) << c.radius;
    }
}

// A square plate 2 x 2 wide and `thickness` thick: front (+Z) and back (-Z) faces on separate UV
// halves, one material.
std::shared_ptr<Mesh> makeThinPlate(float thickness)
{
    auto mesh = std::make_shared<Mesh>();
    const float h = thickness * 0.5f;
    const float f[4][3] = {{-1, -1, h}, {1, -1, h}, {1, 1, h}, {-1, 1, h}};
    const float b[4][3] = {{-1, -1, -h}, {1, -1, -h}, {1, 1, -h}, {-1, 1, -h}};
    const float uf[4][2] = {{0.05f, 0.05f}, {0.45f, 0.05f}, {0.45f, 0.95f}, {0.05f, 0.95f}};
    const float ub[4][2] = {{0.55f, 0.05f}, {0.95f, 0.05f}, {0.95f, 0.95f}, {0.55f, 0.95f}};
    test::appendTriangle(*mesh, f[0], f[1], f[2], uf[0], uf[1], uf[2]);
    test::appendTriangle(*mesh, f[0], f[2], f[3], uf[0], uf[2], uf[3]);
    test::appendTriangle(*mesh, b[0], b[2], b[1], ub[0], ub[2], ub[1]); // wound to face -Z
    test::appendTriangle(*mesh, b[0], b[3], b[2], ub[0], ub[3], ub[2]);
    test::finishMesh(*mesh);
    return mesh;
}

// A flat 2 x 1 strip in the XY plane cut along x = 0 into two UV islands that lie apart in the atlas,
// so the cut is a UV seam inside a flat surface. Texel columns i and 31 - i (at 32 texels) lie
// mirrored about the cut.
std::shared_ptr<Mesh> makeSeamedStrip()
{
    auto mesh = std::make_shared<Mesh>();
    const float l[4][3] = {{-1, -0.5f, 0}, {0, -0.5f, 0}, {0, 0.5f, 0}, {-1, 0.5f, 0}};
    const float r[4][3] = {{0, -0.5f, 0}, {1, -0.5f, 0}, {1, 0.5f, 0}, {0, 0.5f, 0}};
    const float ul[4][2] = {{0.05f, 0.3f}, {0.45f, 0.3f}, {0.45f, 0.7f}, {0.05f, 0.7f}};
    const float ur[4][2] = {{0.55f, 0.3f}, {0.95f, 0.3f}, {0.95f, 0.7f}, {0.55f, 0.7f}};
    test::appendTriangle(*mesh, l[0], l[1], l[2], ul[0], ul[1], ul[2]);
    test::appendTriangle(*mesh, l[0], l[2], l[3], ul[0], ul[2], ul[3]);
    test::appendTriangle(*mesh, r[0], r[1], r[2], ur[0], ur[1], ur[2]);
    test::appendTriangle(*mesh, r[0], r[2], r[3], ur[0], ur[2], ur[3]);
    test::finishMesh(*mesh);
    return mesh;
}

class SmoothGatherTest : public test::GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (HasFatalFailure())
            return;
        m_builder.initialize();
        m_gather.initialize();
        ASSERT_NE(m_gather.colorProgram(), 0u);
        ASSERT_NE(m_gather.maskProgram(), 0u);
    }
    void TearDown() override
    {
        for (GLuint tex : m_textures)
            gl()->glDeleteTextures(1, &tex);
        m_gather.shutdown();
        m_builder.shutdown();
        GlTest::TearDown();
    }

    // Builds the G-buffer with its smoothing inputs and reads back what the gather reads.
    void prepare(const std::shared_ptr<const Mesh>& mesh, int res)
    {
        m_mesh = mesh;
        m_res = res;
        m_view = m_builder.gbufferFor(0, mesh, res);
        ASSERT_TRUE(m_view.valid);
        m_aux = m_builder.ensureSmoothAux(0);
        ASSERT_NE(m_aux.grid, nullptr);
        ASSERT_NE(m_aux.localWidthTex, 0u);
        m_pos = test::readFloats(gl(), m_view.worldPosTex, res, 4);
        m_nrm = test::readFloats(gl(), m_view.worldNormalTex, res, 4);
        m_width = test::readFloats(gl(), m_aux.localWidthTex, res, 1);
        m_cover = test::readTight(gl(), m_view.uvMaskTex, res, res, GL_RED, GL_UNSIGNED_BYTE, 1);
        m_entryPos = *m_builder.gbufferWithCpuSurface(0, mesh, res).cpuWorldPos;
        ASSERT_EQ(m_entryPos.size(), size_t(res) * size_t(res) * 4);
    }
    GLuint make(GLenum format, const void* data)
    {
        const GLuint tex = test::makeTexture(gl(), format, m_res, m_res);
        m_textures.push_back(tex);
        test::writeTight(gl(), tex, m_res, m_res, format == GL_R8 ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE, data);
        return tex;
    }
    bool covered(int t) const { return m_cover[size_t(t)] >= 128; }

    // Candidates in the order the gather visits them, cell by cell over the whole box (no row
    // shortcut), from the CPU build of the same grid.
    std::vector<int> gridOrder(int c, float R) const
    {
        const SurfaceGrid grid =
            SurfaceGrid::build(m_res, m_cover, m_entryPos, m_mesh->boundsMin, m_mesh->boundsMax);
        std::vector<int> order;
        int lo[3];
        int hi[3];
        for (int k = 0; k < 3; ++k) {
            const float p = m_entryPos[size_t(c) * 4 + size_t(k)];
            lo[k] = std::clamp(int(std::floor((p - R - grid.origin[k]) / grid.cellSize)), 0, grid.dims[k] - 1);
            hi[k] = std::clamp(int(std::floor((p + R - grid.origin[k]) / grid.cellSize)), 0, grid.dims[k] - 1);
        }
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x) {
                    const int cell = x + y * grid.dims[0] + z * grid.dims[0] * grid.dims[1];
                    const auto it = std::lower_bound(grid.occupiedCells.begin(), grid.occupiedCells.end(), cell);
                    if (it == grid.occupiedCells.end() || *it != cell)
                        continue;
                    const size_t slot = size_t(it - grid.occupiedCells.begin());
                    for (int e = grid.cellStart[slot]; e < grid.cellStart[slot + 1]; ++e) {
                        const uint32_t packed = grid.entryData[size_t(e)].packedXY;
                        order.push_back(int(packed >> 16) * m_res + int(packed & 0xffff));
                    }
                }
        return order;
    }

    // The gather of texel c on the CPU: calls accept(q, w) for each accepted sample. Centred on the
    // texel's world position at full precision, as the grid holds it.
    void cpuGather(int c, float radius, bool useGrid, const std::function<void(int, float)>& accept) const
    {
        const float* p = &m_entryPos[size_t(c) * 4];
        float n[3] = {m_nrm[size_t(c) * 4], m_nrm[size_t(c) * 4 + 1], m_nrm[size_t(c) * 4 + 2]};
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float& v : n)
            v /= len;
        const float R = radius * std::max(m_width[size_t(c)], 1e-12f);
        const float sigma = std::max(R * SmoothGatherRenderer::kSigmaRatio, 1e-4f);
        const SmoothGatherRenderer::Budget budget = SmoothGatherRenderer::budgetFor(radius);
        std::vector<int> order;
        if (useGrid) {
            order = gridOrder(c, R);
        } else {
            for (int t = 0; t < m_res * m_res; ++t)
                if (covered(t))
                    order.push_back(t);
        }
        int left = budget.samples;
        uint32_t seen = 0;
        for (int q : order) {
            const float* qp = &m_entryPos[size_t(q) * 4];
            const float d[3] = {qp[0] - p[0], qp[1] - p[1], qp[2] - p[2]};
            const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (d2 > R * R)
                continue;
            if (seen++ % uint32_t(budget.stride) != 0)
                continue;
            const float* qn = &m_nrm[size_t(q) * 4];
            const float qlen = std::sqrt(qn[0] * qn[0] + qn[1] * qn[1] + qn[2] * qn[2]);
            if ((n[0] * qn[0] + n[1] * qn[1] + n[2] * qn[2]) / qlen < SmoothGatherRenderer::kCosThreshold)
                continue;
            accept(q, std::exp(-d2 / (2.0f * sigma * sigma)));
            if (--left <= 0)
                break;
        }
        if (!useGrid) {
            EXPECT_EQ(budget.stride, 1); // the brute force visits in another order: only valid unthinned
        }
    }

    std::vector<float> expectedColor(const std::vector<uint8_t>& src, float radius, bool useGrid) const
    {
        std::vector<float> out(src.size());
        for (int c = 0; c < m_res * m_res; ++c) {
            const uint8_t* s = &src[size_t(c) * 4];
            if (!covered(c)) {
                for (int k = 0; k < 4; ++k)
                    out[size_t(c) * 4 + size_t(k)] = s[k] / 255.0f;
                continue;
            }
            double rgb[3] = {0, 0, 0};
            double cov = 0;
            double wsum = 0;
            cpuGather(c, radius, useGrid, [&](int q, float w) {
                const uint8_t* qs = &src[size_t(q) * 4];
                const double a = qs[3] / 255.0;
                for (int k = 0; k < 3; ++k)
                    rgb[k] += qs[k] / 255.0 * w * a;
                cov += w * a;
                wsum += w;
            });
            for (int k = 0; k < 3; ++k)
                out[size_t(c) * 4 + size_t(k)] = cov > 1e-6 ? float(rgb[k] / cov) : s[k] / 255.0f;
            out[size_t(c) * 4 + 3] = wsum > 1e-6 ? float(cov / wsum) : s[3] / 255.0f;
        }
        return out;
    }

    std::vector<float> expectedMask(const std::vector<uint8_t>& src, float radius, bool useGrid) const
    {
        std::vector<float> out(src.size());
        for (int c = 0; c < m_res * m_res; ++c) {
            if (!covered(c)) {
                out[size_t(c)] = src[size_t(c)] / 255.0f;
                continue;
            }
            double sum = 0;
            double wsum = 0;
            cpuGather(c, radius, useGrid, [&](int q, float w) {
                sum += w * (src[size_t(q)] / 255.0);
                wsum += w;
            });
            out[size_t(c)] = wsum > 1e-6 ? float(sum / wsum) : src[size_t(c)] / 255.0f;
        }
        return out;
    }

    void runColor(GLuint src, GLuint dst, float radius, int x = 0, int y = 0, int w = 0, int h = 0)
    {
        m_gather.dispatch(src, dst, m_view.worldPosTex, m_view.worldNormalTex, m_view.uvMaskTex, m_aux.localWidthTex,
                          *m_aux.grid, radius, SmoothGatherRenderer::kSigmaRatio, m_res, x, y, w, h);
    }
    void runMask(GLuint src, GLuint dst, float radius)
    {
        m_gather.dispatchMask(src, dst, m_view.worldPosTex, m_view.worldNormalTex, m_view.uvMaskTex,
                              m_aux.localWidthTex, *m_aux.grid, radius, SmoothGatherRenderer::kSigmaRatio, m_res, 0,
                              0, 0, 0, 1);
    }

    GBufferBuilder m_builder{gl()};
    SmoothGatherRenderer m_gather{gl()};
    std::shared_ptr<const Mesh> m_mesh;
    int m_res = 0;
    GBufferBuilder::View m_view;
    GBufferBuilder::SmoothAux m_aux;
    std::vector<float> m_pos, m_nrm, m_width, m_entryPos;
    std::vector<uint8_t> m_cover;
    std::vector<GLuint> m_textures;
};

std::vector<uint8_t> randomBytes(uint32_t seed, size_t count, bool someTransparent)
{
    test::TestRng rng(seed);
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = uint8_t(rng.below(256));
    if (someTransparent)
        for (size_t i = 3; i < count; i += 4 * 3)
            out[i] = 0; // unpainted texels
    return out;
}

// `mesh` moved by (dx, dy, dz) in world space.
std::shared_ptr<Mesh> moved(std::shared_ptr<Mesh> mesh, float dx, float dy, float dz)
{
    for (Mesh::Vertex& v : mesh->vertices) {
        v.position[0] += dx;
        v.position[1] += dy;
        v.position[2] += dz;
    }
    test::finishMesh(*mesh);
    return mesh;
}

// Both formats on the seamed cube and the thin plate, at radii inside the budget (brute force over
// every island texel) and beyond it (the stride thins the candidates; the grid walk's order counts).
// Away from the origin the G-buffer's half-float positions step by more than a texel (1 from 1024
// on, 5 texels of this cube): the gather is still centred on each texel's own position.
TEST_F(SmoothGatherTest, MatchesTheCpuGatherOnBothFormats)
{
    struct Case { const char* name; std::function<std::shared_ptr<Mesh>()> mesh; int res; float radius; bool grid; };
    const Case cases[] = {
        {"cube r2", [] { return test::makeTwoMaterialCube(); }, 32, 2.0f, false},
        {"cube r4", [] { return test::makeTwoMaterialCube(); }, 24, 4.0f, false},
        {"plate r3", [] { return makeThinPlate(0.02f); }, 32, 3.0f, false},
        {"cube r40 strided", [] { return test::makeTwoMaterialCube(); }, 32, 40.0f, true},
        // Finer grids, where the walk leaves out rows and the ends of rows beyond the sphere.
        {"cube r10 at 64", [] { return test::makeTwoMaterialCube(); }, 64, 10.0f, false},
        {"cube r40 strided at 64", [] { return test::makeTwoMaterialCube(); }, 64, 40.0f, true},
        {"cube far from the origin r3", [] { return moved(test::makeTwoMaterialCube(), 1500.0f, -1200.0f, 1100.0f); },
         32, 3.0f, false},
        {"plate far from the origin r40 strided",
         [] { return moved(makeThinPlate(0.02f), -700.0f, 600.0f, 1800.0f); }, 32, 40.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.mesh(), c.res);
        if (HasFatalFailure())
            return;
        // How far the stored half floats stray from the texels' own positions, in texels.
        float stray = 0.0f;
        for (int t = 0; t < c.res * c.res; ++t)
            if (covered(t))
                for (int k = 0; k < 3; ++k)
                    stray = std::max(stray, std::abs(m_pos[size_t(t) * 4 + size_t(k)] -
                                                     m_entryPos[size_t(t) * 4 + size_t(k)]) /
                                                m_width[size_t(t)]);
        if (std::strstr(c.name, "far"))
            EXPECT_GT(stray, 1.0f) << "the case must put the half floats' steps beyond a texel";
        const size_t texels = size_t(c.res) * size_t(c.res);
        const std::vector<uint8_t> color = randomBytes(11, texels * 4, true);
        const GLuint src = make(GL_RGBA8, color.data());
        const GLuint dst = make(GL_RGBA8, std::vector<uint8_t>(texels * 4, 0).data());
        runColor(src, dst, c.radius);
        const std::vector<uint8_t> got = test::readTight(gl(), dst, c.res, c.res, GL_RGBA, GL_UNSIGNED_BYTE, 4);
        const std::vector<float> want = expectedColor(color, c.radius, c.grid);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i] / 255.0f, want[i], 2.5f / 255.0f) << "texel " << i / 4 << " component " << i % 4;

        const std::vector<uint8_t> mask = randomBytes(12, texels, false);
        const GLuint msrc = make(GL_R8, mask.data());
        const GLuint mdst = make(GL_R8, std::vector<uint8_t>(texels, 0).data());
        runMask(msrc, mdst, c.radius);
        const std::vector<uint8_t> mgot = test::readTight(gl(), mdst, c.res, c.res, GL_RED, GL_UNSIGNED_BYTE, 1);
        const std::vector<float> mwant = expectedMask(mask, c.radius, c.grid);
        for (size_t i = 0; i < mgot.size(); ++i)
            ASSERT_NEAR(mgot[i] / 255.0f, mwant[i], 2.5f / 255.0f) << "texel " << i;
    }
}

// Two unit quads 0.3 apart in z (both facing +Z) drawn on the same UV square: each texel holds
// one of the two surfaces, and the sphere around it reaches texels of both.
std::shared_ptr<Mesh> makeOverlappingQuads()
{
    auto mesh = std::make_shared<Mesh>();
    const float uv[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}};
    for (float z : {0.0f, 0.3f}) {
        const float p[4][3] = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
        test::appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        test::appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
    }
    test::finishMesh(*mesh);
    return mesh;
}

// `mesh` with a bounding box smaller than its vertices' own, by `factor`: the grid clamps the
// texels outside it into its border cells.
std::shared_ptr<Mesh> withShrunkBounds(std::shared_ptr<Mesh> mesh, float factor)
{
    for (int k = 0; k < 3; ++k) {
        const float mid = 0.5f * (mesh->boundsMin[k] + mesh->boundsMax[k]);
        const float half = 0.5f * (mesh->boundsMax[k] - mesh->boundsMin[k]) * factor;
        mesh->boundsMin[k] = mid - half;
        mesh->boundsMax[k] = mid + half;
    }
    return mesh;
}

// The indexed walk (row starts, chunk boxes, the centre found by bisection) against the plain walk
// (a search per cell of the whole box, every entry looked at, the centre scanned for), bit for bit
// on both formats: seams, a thin plate, overlapping UVs, a cube on its bounding box's faces and one
// reaching past its stated box into the border cells, a UV sphere whose poles overrun the budget, a
// plate far from the origin. Radii 1 and 8, and wide radii where the stride thins the candidates;
// near-flat weights as well, so that one entry more or less shows in the bytes.
TEST_F(SmoothGatherTest, IndexedWalkMatchesThePlainWalkBitForBit)
{
    SmoothGatherRenderer plain(gl(), SmoothGatherRenderer::Walk::Plain);
    plain.initialize();
    ASSERT_NE(plain.colorProgram(), 0u);
    ASSERT_NE(plain.maskProgram(), 0u);
    struct Case { const char* name; std::function<std::shared_ptr<Mesh>()> mesh; int res; };
    const Case cases[] = {
        {"seamed strip", [] { return makeSeamedStrip(); }, 32},
        {"thin plate", [] { return makeThinPlate(0.02f); }, 32},
        {"overlapping UVs", [] { return makeOverlappingQuads(); }, 32},
        {"cube on its box's faces", [] { return test::makeTwoMaterialCube(); }, 64},
        {"cube past its stated box", [] { return withShrunkBounds(test::makeTwoMaterialCube(), 0.7f); }, 48},
        {"UV sphere", [] { return test::makeUvSphere(1.0f, 32, 16); }, 64},
        {"plate far from the origin", [] { return moved(makeThinPlate(0.02f), -700.0f, 600.0f, 1800.0f); }, 32},
    };
    const float radii[] = {1.0f, 8.0f, 40.0f, 100.0f};
    const float sigmaRatios[] = {SmoothGatherRenderer::kSigmaRatio, 50.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.mesh(), c.res);
        if (HasFatalFailure())
            return;
        const size_t texels = size_t(c.res) * size_t(c.res);
        const std::vector<uint8_t> color = randomBytes(31, texels * 4, true);
        const std::vector<uint8_t> mask = randomBytes(32, texels, false);
        const GLuint src = make(GL_RGBA8, color.data());
        const GLuint msrc = make(GL_R8, mask.data());
        const GLuint dst = make(GL_RGBA8, std::vector<uint8_t>(texels * 4, 0).data());
        const GLuint mdst = make(GL_R8, std::vector<uint8_t>(texels, 0).data());
        for (const float radius : radii) {
            for (const float sigmaRatio : sigmaRatios) {
                SCOPED_TRACE(testing::Message() << "radius " << radius << " sigma ratio " << sigmaRatio);
                std::vector<uint8_t> got[2];
                std::vector<uint8_t> mgot[2];
                for (int walk = 0; walk < 2; ++walk) {
                    SmoothGatherRenderer& r = walk == 0 ? m_gather : plain;
                    r.dispatch(src, dst, m_view.worldPosTex, m_view.worldNormalTex, m_view.uvMaskTex,
                               m_aux.localWidthTex, *m_aux.grid, radius, sigmaRatio, c.res, 0, 0, 0, 0);
                    got[walk] = test::readTight(gl(), dst, c.res, c.res, GL_RGBA, GL_UNSIGNED_BYTE, 4);
                    r.dispatchMask(msrc, mdst, m_view.worldPosTex, m_view.worldNormalTex, m_view.uvMaskTex,
                                   m_aux.localWidthTex, *m_aux.grid, radius, sigmaRatio, c.res, 0, 0, 0, 0, 1);
                    mgot[walk] = test::readTight(gl(), mdst, c.res, c.res, GL_RED, GL_UNSIGNED_BYTE, 1);
                }
                for (size_t i = 0; i < got[0].size(); ++i)
                    ASSERT_EQ(got[0][i], got[1][i]) << "texel " << i / 4 << " component " << i % 4;
                for (size_t i = 0; i < mgot[0].size(); ++i)
                    ASSERT_EQ(mgot[0][i], mgot[1][i]) << "texel " << i;
            }
        }
    }
    plain.shutdown();
}

// The two halves of a seamed strip in constant, different colours: texels that face each other
// across the seam end up with (nearly) the same colour; the back of a thin plate stays out of its
// front.
TEST_F(SmoothGatherTest, SeamsAgreeAndThinWallsDoNotBleed)
{
    constexpr int kRes = 32;
    prepare(makeSeamedStrip(), kRes);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> color(size_t(kRes) * kRes * 4, 0);
    for (int t = 0; t < kRes * kRes; ++t) {
        if (!covered(t))
            continue;
        const bool left = m_entryPos[size_t(t) * 4] < 0.0f; // left half red, right half blue
        color[size_t(t) * 4 + 0] = left ? 255 : 0;
        color[size_t(t) * 4 + 2] = left ? 0 : 255;
        color[size_t(t) * 4 + 3] = 255;
    }
    GLuint src = make(GL_RGBA8, color.data());
    GLuint dst = make(GL_RGBA8, color.data());
    runColor(src, dst, 4.0f);
    std::vector<uint8_t> got = test::readTight(gl(), dst, kRes, kRes, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    // Mirrored texels see mirrored neighbourhoods: red on one side equals blue on the other; next to
    // the cut both sides are a real mix, which they could only be by reading across the seam.
    int mixed = 0;
    for (int y = 0; y < kRes; ++y) {
        for (int x = 0; x < kRes / 2; ++x) {
            const size_t a = size_t(y * kRes + x);
            const size_t b = size_t(y * kRes + (kRes - 1 - x));
            ASSERT_EQ(covered(int(a)), covered(int(b)));
            if (!covered(int(a)))
                continue;
            EXPECT_NEAR(got[a * 4], got[b * 4 + 2], 2) << x << "," << y;
            EXPECT_NEAR(got[a * 4 + 2], got[b * 4], 2) << x << "," << y;
            if (got[a * 4 + 2] > 20 && got[b * 4] > 20)
                ++mixed;
        }
    }
    EXPECT_GT(mixed, 4);

    prepare(makeThinPlate(0.01f), kRes);
    ASSERT_FALSE(HasFatalFailure());
    for (int t = 0; t < kRes * kRes; ++t) {
        const bool front = m_nrm[size_t(t) * 4 + 2] > 0.5f;
        color[size_t(t) * 4 + 0] = front ? 255 : 0;
        color[size_t(t) * 4 + 2] = front ? 0 : 255;
        color[size_t(t) * 4 + 3] = covered(t) ? 255 : 0;
    }
    src = make(GL_RGBA8, color.data());
    dst = make(GL_RGBA8, color.data());
    runColor(src, dst, 4.0f);
    got = test::readTight(gl(), dst, kRes, kRes, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    for (int t = 0; t < kRes * kRes; ++t)
        if (covered(t)) {
            ASSERT_EQ(got[size_t(t) * 4 + 2], color[size_t(t) * 4 + 2]) << "texel " << t;
        }
}

// A sample scale of 2 gathers at every other texel and fills each 2 x 2 block from it; blocks
// whose sample texel is a gutter texel keep their source values.
TEST_F(SmoothGatherTest, MaskScaleFillsBlocksFromTheirFirstTexel)
{
    constexpr int kRes = 32;
    prepare(test::makeTwoMaterialCube(), kRes);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> mask = randomBytes(21, size_t(kRes) * kRes, false);
    const GLuint src = make(GL_R8, mask.data());
    const GLuint dst = make(GL_R8, std::vector<uint8_t>(size_t(kRes) * kRes, 0).data());
    m_gather.dispatchMask(src, dst, m_view.worldPosTex, m_view.worldNormalTex, m_view.uvMaskTex, m_aux.localWidthTex,
                          *m_aux.grid, 3.0f, SmoothGatherRenderer::kSigmaRatio, kRes, 0, 0, 0, 0, 2);
    const std::vector<uint8_t> got = test::readTight(gl(), dst, kRes, kRes, GL_RED, GL_UNSIGNED_BYTE, 1);
    const std::vector<float> want = expectedMask(mask, 3.0f, false);
    for (int y = 0; y < kRes; ++y) {
        for (int x = 0; x < kRes; ++x) {
            const size_t t = size_t(y * kRes + x);
            const size_t corner = size_t((y & ~1) * kRes + (x & ~1));
            const float expected = covered(int(corner)) ? want[corner] : mask[t] / 255.0f;
            ASSERT_NEAR(got[t] / 255.0f, expected, 2.5f / 255.0f) << x << "," << y;
        }
    }
}

TEST_F(SmoothGatherTest, RegionsGuttersAndRefusedCalls)
{
    constexpr int kRes = 16;
    prepare(test::makeTwoMaterialCube(), kRes);
    ASSERT_FALSE(HasFatalFailure());
    const size_t bytes = size_t(kRes) * kRes * 4;
    const std::vector<uint8_t> color = randomBytes(5, bytes, true);
    const std::vector<uint8_t> marker(bytes, 77);
    const GLuint src = make(GL_RGBA8, color.data());

    // A rectangle writes only inside itself; gutter texels inside it are copied unchanged.
    const GLuint dst = make(GL_RGBA8, marker.data());
    runColor(src, dst, 2.0f, 3, 5, 6, 4);
    const std::vector<uint8_t> got = test::readTight(gl(), dst, kRes, kRes, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    const std::vector<float> want = expectedColor(color, 2.0f, false);
    for (int y = 0; y < kRes; ++y) {
        for (int x = 0; x < kRes; ++x) {
            const size_t t = size_t(y * kRes + x);
            const bool inside = x >= 3 && x < 9 && y >= 5 && y < 9;
            for (size_t k = 0; k < 4; ++k) {
                if (!inside)
                    ASSERT_EQ(got[t * 4 + k], 77);
                else if (!covered(int(t)))
                    ASSERT_EQ(got[t * 4 + k], color[t * 4 + k]);
                else
                    ASSERT_NEAR(got[t * 4 + k] / 255.0f, want[t * 4 + k], 2.5f / 255.0f);
            }
        }
    }

    // Refused: the source as target, a zero radius, a missing input. Each leaves the target alone.
    const GLuint self = make(GL_RGBA8, color.data());
    runColor(self, self, 2.0f);
    EXPECT_EQ(test::readTight(gl(), self, kRes, kRes, GL_RGBA, GL_UNSIGNED_BYTE, 4), color);
    const GLuint untouched = make(GL_RGBA8, marker.data());
    runColor(src, untouched, 0.0f);
    m_gather.dispatch(src, untouched, m_view.worldPosTex, 0, m_view.uvMaskTex, m_aux.localWidthTex, *m_aux.grid, 2.0f,
                      SmoothGatherRenderer::kSigmaRatio, kRes, 0, 0, 0, 0);
    EXPECT_EQ(test::readTight(gl(), untouched, kRes, kRes, GL_RGBA, GL_UNSIGNED_BYTE, 4), marker);
}

} // namespace
} // namespace tsln::render

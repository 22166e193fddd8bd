// The bake preview against CPU expectations: the shaded low poly against the shading formula for each
// face's normal, the cage and high-poly wires against the CPU projection of their vertices through an
// off-centre camera (a transposed matrix lands elsewhere), the cage points read back from their buffer,
// lazy uploads counted by buffer creations, the GL state a frame leaves and the lifecycle.
#include "bake/BakePreviewRenderer.h"
#include "mesh/Mesh.h"
#include "render/GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QVector4D>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace tsln::render {
namespace {

using Vec3 = std::array<float, 3>;
using Rgba = std::array<int, 4>;

// Rounds to the nearest byte, so 0.5 gives 127.5 and then 128. Values are expected in [0, 1],
// because nothing is clamped here.
Rgba toBytes(const float (&c)[4])
{
    Rgba out{};
    for (int i = 0; i < 4; ++i)
        out[i] = int(std::lround(c[i] * 255.0f));
    return out;
}

bool near(const Rgba& a, const Rgba& b, int tolerance = 2)
{
    // Only red, green and blue are compared; alpha is ignored. The tolerance is inclusive and
    // applies per channel, so with the default 2 a value of 12 matches 10 and 13 does not.
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

// The preview's shading of a surface with unit normal n, as floats in [0, 1].
Vec3 cpuShade(Vec3 n)
{
    // kLightDirection points the way the light travels. It is negated to get the direction towards
    // the light, then normalised, because the constant need not have unit length.
    const float* d = BakePreviewRenderer::kLightDirection;
    Vec3 l = {-d[0], -d[1], -d[2]};
    const float len = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    for (float& c : l)
        c /= len;
    // The clamped cosine is squeezed into [0.5, 1], so a face turned away from the light still
    // gets half its albedo. A face with cosine 0.6 gets 0.8.
    const float ndl = std::max(0.0f, n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) * 0.5f + 0.5f;
    // Maps the normal's height from [-1, 1] to [0, 1]: straight down takes the lo colour, straight
    // up takes hi and a vertical face takes the midpoint. With the quarter weight below, the sky
    // adds 0.075 to the red of a top face and 0.0375 to that of a bottom face.
    const float skyMix = 0.5f + 0.5f * n[1];
    const Vec3 lo = {0.15f, 0.13f, 0.12f}, hi = {0.30f, 0.35f, 0.42f};
    Vec3 out{};
    for (int i = 0; i < 3; ++i) {
        const float sky = lo[i] + (hi[i] - lo[i]) * skyMix;
        out[i] = BakePreviewRenderer::kLowPolyAlbedo[i] * ndl + sky * 0.25f;
    }
    return out;
}

// An asymmetric frustum, so that a transposed or mirrored matrix puts everything elsewhere.
QMatrix4x4 offCentreCamera(QVector3D eye, QVector3D centre)
{
    QMatrix4x4 projection;
    // The view axis does not hit the middle of the image. In x it lands at -(0.52 - 0.32) / 0.84 =
    // -0.238 in normalised coordinates, which is about pixel 36.6 of 96 instead of 48; in y it
    // lands at about 25.4 of 64 instead of 32.
    projection.frustum(-0.32f, 0.52f, -0.25f, 0.38f, 1.0f, 30.0f);
    QMatrix4x4 view;
    view.lookAt(eye, centre, QVector3D(0.0f, 1.0f, 0.0f));
    return projection * view;
}

// A mesh's copy with every position mapped; bounds recomputed.
std::shared_ptr<Mesh> transformed(const Mesh& source, const std::function<Vec3(Vec3)>& map)
{
    auto mesh = std::make_shared<Mesh>(source);
    // Only positions go through the map; the normals stay as in the source. A map that rotates or
    // mirrors would therefore leave normals that no longer fit the surface.
    for (Mesh::Vertex& v : mesh->vertices) {
        const Vec3 p = map({v.position[0], v.position[1], v.position[2]});
        std::copy(p.begin(), p.end(), v.position);
    }
    test::finishMesh(*mesh);
    return mesh;
}

// The cage point of every vertex: position + stored normal x distance.
std::vector<float> cpuCage(const Mesh& mesh, float distance)
{
    // The result is packed as three floats per vertex in vertex order, so float i belongs to
    // vertex i / 3 and axis i % 3. That is the layout readCage returns, which lets the two be
    // compared directly.
    std::vector<float> out;
    for (const Mesh::Vertex& v : mesh.vertices)
        for (int a = 0; a < 3; ++a)
            out.push_back(v.position[a] + v.normal[a] * distance);
    return out;
}

// Reads the stored bounds, not the vertices, so the bounds must be up to date. The unit quad gives
// sqrt(2), the factor some tests write out by hand.
float cpuDiagonal(const Mesh& mesh)
{
    float sq = 0.0f;
    for (int a = 0; a < 3; ++a)
        sq += (mesh.boundsMax[a] - mesh.boundsMin[a]) * (mesh.boundsMax[a] - mesh.boundsMin[a]);
    return std::sqrt(sq);
}

struct Image
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // row 0 at the bottom, as GL reads it

    Rgba at(int x, int y) const
    {
        // Rows are packed without padding: in a 96 pixel wide image, (2, 1) starts at byte (96 +
        // 2) * 4 = 392. The coordinates are not checked, so callers must stay inside the image.
        const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // Counts with the tolerance of near and without regard to alpha, so two colours that are to be
    // counted apart must differ by more than 2 in some channel.
    int count(const Rgba& colour) const
    {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                n += near(at(x, y), colour) ? 1 : 0;
        return n;
    }
    // Whether a pixel of the colour lies within one pixel of (x, y).
    bool colourNear(int x, int y, const Rgba& colour) const
    {
        // The 3x3 search absorbs the freedom a rasteriser has in choosing the pixels of a line.
        // Neighbours outside the image are skipped, so points on the border are allowed.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && px < width && py < height && near(at(px, py), colour))
                    return true;
            }
        return false;
    }
};

struct Point2
{
    float x = 0.0f;
    float y = 0.0f;
};

float distanceToSegment(Point2 p, Point2 a, Point2 b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    // Clamping t keeps the nearest point on the segment and off its extension. For a = (0, 0), b =
    // (10, 0) and p = (13, 4), t is 1.3 before the clamp and 1 after it, so the distance is 5. A
    // segment of zero length takes t = 0, which avoids the division and measures to a.
    const float t = len2 > 0.0f ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

class BakePreviewRendererGlTest : public test::GlTest
{
protected:
    static constexpr int kWidth = 96;
    static constexpr int kHeight = 64;

    // The target and the renderer are built after the base class's set-up because both make GL
    // calls. The two program checks stop a test early when a shader failed to build, since its
    // images would say nothing useful.
    void SetUp() override
    {
        GlTest::SetUp();
        makeTarget(kWidth, kHeight);
        preview = std::make_unique<BakePreviewRenderer>(gl());
        preview->initialize();
        ASSERT_NE(preview->litProgram(), 0u);
        ASSERT_NE(preview->lineProgram(), 0u);
    }
    void TearDown() override
    {
        // The test framework runs TearDown even after a failed assertion in SetUp, so the pointer
        // is tested first. The renderer and the target give up their GL names before the base
        // class's TearDown.
        if (preview)
            preview->shutdown();
        releaseTarget();
        GlTest::TearDown();
    }

    // May be called again by a test that wants another size, as the old target is released first.
    // The stored size is then used by frame, read and project, so all three stay in step with the
    // texture.
    void makeTarget(int width, int height)
    {
        releaseTarget();
        m_width = width;
        m_height = height;
        m_colour = test::makeTexture(gl(), GL_RGBA8, width, height);
        gl()->glCreateRenderbuffers(1, &m_depth);
        gl()->glNamedRenderbufferStorage(m_depth, GL_DEPTH_COMPONENT24, width, height);
        gl()->glCreateFramebuffers(1, &fbo);
        gl()->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, m_colour, 0);
        gl()->glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
        ASSERT_EQ(gl()->glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }
    void releaseTarget()
    {
        if (fbo)
            gl()->glDeleteFramebuffers(1, &fbo);
        if (m_colour)
            gl()->glDeleteTextures(1, &m_colour);
        if (m_depth)
            gl()->glDeleteRenderbuffers(1, &m_depth);
        // Zeroing the names makes a second release harmless and lets makeTarget start with one
        // even when no target exists yet.
        fbo = m_colour = m_depth = 0;
    }

    // Aims the frame at the fixture's own framebuffer and full size. Tests that need something
    // else change the returned struct before they render.
    BakePreviewRenderer::FrameInputs frame(const QMatrix4x4& viewProjection, bool low, bool cage, bool high) const
    {
        BakePreviewRenderer::FrameInputs in;
        in.viewProjection = viewProjection;
        in.showLowPoly = low;
        in.showCage = cage;
        in.showHighPoly = high;
        in.targetFramebuffer = fbo;
        in.width = m_width;
        in.height = m_height;
        return in;
    }
    // Fills the target with magenta, so that a frame that draws nothing shows, then renders.
    Image draw(BakePreviewRenderer& renderer, const BakePreviewRenderer::FrameInputs& in)
    {
        // Clears the texture directly, without binding a framebuffer or changing the clear colour,
        // so the state the renderer meets is not disturbed. Only colour is filled; the depth
        // buffer keeps what the previous frame left.
        const float magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
        gl()->glClearTexImage(m_colour, 0, GL_RGBA, GL_FLOAT, magenta);
        renderer.render(in);
        return read();
    }
    Image draw(const BakePreviewRenderer::FrameInputs& in) { return draw(*preview, in); }
    Image read()
    {
        Image image;
        image.width = m_width;
        image.height = m_height;
        image.rgba = test::readTight(gl(), m_colour, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, 4);
        return image;
    }
    // Window position of a world point, in pixels from the bottom-left corner.
    Point2 project(const QMatrix4x4& viewProjection, Vec3 p) const
    {
        // The perspective divide gives [-1, 1], which is then scaled to pixels: 0 becomes 48 of
        // 96. The result is continuous, so pixel x covers x to x + 1 and has its centre at x +
        // 0.5. The point must lie in front of the camera, as w is not checked.
        const QVector4D clip = viewProjection * QVector4D(p[0], p[1], p[2], 1.0f);
        return {(clip.x() / clip.w() * 0.5f + 0.5f) * float(m_width),
                (clip.y() / clip.w() * 0.5f + 0.5f) * float(m_height)};
    }
    std::vector<float> readCage()
    {
        // The size is asked from GL instead of being worked out from the mesh, so a cage buffer
        // that is too long or too short shows up as a wrong vector size. The cage exists only
        // after a frame has been rendered.
        GLint64 bytes = 0;
        gl()->glGetNamedBufferParameteri64v(preview->cageBuffer(), GL_BUFFER_SIZE, &bytes);
        std::vector<float> out(size_t(bytes) / sizeof(float));
        gl()->glGetNamedBufferSubData(preview->cageBuffer(), 0, GLsizeiptr(bytes), out.data());
        return out;
    }

    std::unique_ptr<BakePreviewRenderer> preview;
    GLuint fbo = 0;

private:
    int m_width = 0;
    int m_height = 0;
    GLuint m_colour = 0;
    GLuint m_depth = 0;
};

const Rgba kClear = toBytes(BakePreviewRenderer::kClearColor);
const Rgba kCage = toBytes(BakePreviewRenderer::kCageColor);
const Rgba kHigh = toBytes(BakePreviewRenderer::kHighPolyColor);

TEST_F(BakePreviewRendererGlTest, UniformBlocksMatchTheLinkedPrograms)
{
    // Each row pairs a field of the C++ struct with the uniform it must feed. The struct is
    // uploaded as raw bytes, so a differing offset would put values in the wrong uniform without
    // any GL error.
    struct Member {
        GLuint program;
        const char* block;
        GLint blockBytes;
        const char* name;
        GLint offset;
    };
    using B = BakePreviewRenderer;
    const Member members[] = {
        {preview->litProgram(), "MiniLitBlock", GLint(sizeof(B::LitBlock)), "viewProj", 0},
        {preview->litProgram(), "MiniLitBlock", GLint(sizeof(B::LitBlock)), "albedo", GLint(offsetof(B::LitBlock, albedo))},
        {preview->litProgram(), "MiniLitBlock", GLint(sizeof(B::LitBlock)), "lightDir",
         GLint(offsetof(B::LitBlock, lightDirection))},
        {preview->lineProgram(), "MiniLineBlock", GLint(sizeof(B::LineBlock)), "viewProj", 0},
        {preview->lineProgram(), "MiniLineBlock", GLint(sizeof(B::LineBlock)), "lineColor",
         GLint(offsetof(B::LineBlock, color))},
    };
    for (const Member& m : members) {
        const GLuint block = gl()->glGetProgramResourceIndex(m.program, GL_UNIFORM_BLOCK, m.block);
        ASSERT_NE(block, GL_INVALID_INDEX) << m.block;
        const GLenum blockProps[] = {GL_BUFFER_DATA_SIZE, GL_BUFFER_BINDING};
        // Starts at -1 because 0 is the expected binding; a query that wrote nothing would
        // otherwise pass. The offset below starts at -1 for the same reason, viewProj being
        // expected at 0.
        GLint blockValues[2] = {-1, -1};
        gl()->glGetProgramResourceiv(m.program, GL_UNIFORM_BLOCK, block, 2, blockProps, 2, nullptr, blockValues);
        EXPECT_EQ(blockValues[0], m.blockBytes) << m.block;
        EXPECT_EQ(blockValues[1], 0) << m.block;
        // The plain member name is enough for the lookup because members of a block declared
        // without an instance name are listed without a prefix.
        const GLuint member = gl()->glGetProgramResourceIndex(m.program, GL_UNIFORM, m.name);
        ASSERT_NE(member, GL_INVALID_INDEX) << m.name;
        const GLenum offsetProp = GL_OFFSET;
        GLint offset = -1;
        gl()->glGetProgramResourceiv(m.program, GL_UNIFORM, member, 1, &offsetProp, 1, nullptr, &offset);
        EXPECT_EQ(offset, m.offset) << m.block << "." << m.name;
    }
}

TEST_F(BakePreviewRendererGlTest, WithEveryFlagOffTheFrameIsOnlyCleared)
{
    // Both meshes are set, so an empty image is the result of the flags and not of missing
    // geometry.
    preview->setLowPolyMesh(test::makeGridCube(2));
    preview->setHighPolyMesh(test::makeUvSphere(1.3f));
    const Image image = draw(frame(offCentreCamera({2.5f, 3.0f, 4.0f}, {0, 0, 0}), false, false, false));
    EXPECT_EQ(image.count(kClear), kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i)
        ASSERT_EQ(image.at(i % kWidth, i / kWidth), kClear) << "pixel " << i; // exact, alpha too
}

// Each visible face of a flat-shaded cube, sampled at five points, equals the shading formula for its
// normal; seen from above and from below every face is checked once, and the top and bottom faces
// take different sky terms. A quad seen from behind is culled.
TEST_F(BakePreviewRendererGlTest, LowPolyFacesMatchTheCpuShading)
{
    auto cube = test::makeGridCube(2); // edge 2: the face of normal n is centred at n
    preview->setLowPolyMesh(cube);
    const Vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The first eye has all coordinates above 1 and sees the three positive faces; the second has
    // all below -1 and sees the three negative ones. Together they give the six checks counted at
    // the end.
    const QVector3D eyes[] = {{2.6f, 3.1f, 4.2f}, {-2.9f, -3.3f, -3.8f}};
    int facesChecked = 0;
    for (const QVector3D& eye : eyes) {
        const QMatrix4x4 vp = offCentreCamera(eye, {0, 0, 0});
        const Image image = draw(frame(vp, true, false, false));
        for (const Vec3& n : normals) {
            // Each face plane lies at distance 1 from the origin along its normal, so the eye sees
            // the face only when the dot product exceeds 1. For the first eye, +X gives 2.6 and is
            // checked, while -X gives -2.6 and is skipped.
            if (n[0] * eye.x() + n[1] * eye.y() + n[2] * eye.z() <= 1.0f)
                continue; // the eye is behind this face's plane
            ++facesChecked;
            const Vec3 expected = cpuShade(n);
            // Two in-plane axes of the face.
            const Vec3 u = n[0] != 0.0f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
            const Vec3 v = n[2] != 0.0f ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
            // Offsets of 0.5 stay halfway between the centre and the face's edge at 1, where no
            // neighbouring face or background can bleed in. On +X, the pair (0.5, -0.5) samples
            // the point (1, 0.5, -0.5).
            const float offsets[5][2] = {{0, 0}, {0.5f, 0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
            for (const auto& o : offsets) {
                Vec3 p{};
                for (int a = 0; a < 3; ++a)
                    p[a] = n[a] + u[a] * o[0] + v[a] * o[1];
                const Point2 w = project(vp, p);
                ASSERT_TRUE(w.x >= 1 && w.y >= 1 && w.x < kWidth - 1 && w.y < kHeight - 1) << "fixture off screen";
                const Rgba got = image.at(int(w.x), int(w.y));
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[c], expected[c] * 255.0f, 1.0f)
                        << "normal (" << n[0] << "," << n[1] << "," << n[2] << ") channel " << c << " at " << o[0]
                        << "," << o[1];
                EXPECT_EQ(got[3], 255);
            }
        }
    }
    EXPECT_EQ(facesChecked, 6);

    preview->setLowPolyMesh(test::makeQuad()); // faces +Z
    // The eye is at z = -3 and looks at the back of the quad, so only culling can leave the whole
    // frame in the clear colour.
    const Image behind = draw(frame(offCentreCamera({0.5f, 0.4f, -3.0f}, {0.5f, 0.5f, 0.0f}), true, false, false));
    EXPECT_EQ(behind.count(kClear), kWidth * kHeight);
}

// Cage points are the low-poly positions pushed along the stored normals by offset x diagonal; a
// point-like mesh takes the offset in world units.
TEST_F(BakePreviewRendererGlTest, CagePointsFollowTheNormalsByTheOffset)
{
    auto sphere = test::makeUvSphere(0.8f, 12, 6);
    // A distance of 0.2 * sqrt(2) = 0.283 times the normal length 2.5 must move these vertices by
    // 0.707. A renderer that normalised first would move them by only 0.283.
    auto longNormals = std::make_shared<Mesh>(*test::makeQuad());
    for (Mesh::Vertex& v : longNormals->vertices)
        v.normal[2] = 2.5f; // stored unnormalised: used as it is
    // Shrinks the quad to a diagonal of about 2.8e-5 and moves it away from the origin. Scaled by
    // that diagonal, an offset of 0.25 would hardly move the cage; the expected shift is the full
    // 0.25.
    auto pointLike = transformed(*test::makeQuad(), [](Vec3 p) { return Vec3{p[0] * 2e-5f + 3.0f, p[1] * 2e-5f, 1.0f}; });
    struct Case {
        const char* what;
        std::shared_ptr<const Mesh> mesh;
        float offset;
        float distance; // world units
    };
    const Case cases[] = {
        {"offset 0", sphere, 0.0f, 0.0f},
        {"sphere", sphere, 0.1f, 0.1f * cpuDiagonal(*sphere)},
        {"negative offset", sphere, -0.05f, -0.05f * cpuDiagonal(*sphere)},
        {"unnormalised normals", longNormals, 0.2f, 0.2f * std::sqrt(2.0f)},
        {"point-like mesh", pointLike, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        preview->setLowPolyMesh(c.mesh);
        preview->setCageOffset(c.offset);
        // A frame is needed because the setters do not upload. The cage is built even with every
        // layer hidden, so the camera does not matter and an identity matrix will do.
        preview->render(frame(QMatrix4x4(), false, false, false));
        const std::vector<float> got = readCage();
        const std::vector<float> expected = cpuCage(*c.mesh, c.distance);
        // The size is asserted before the loop because the loop indexes both vectors by the length
        // of the first.
        ASSERT_EQ(got.size(), c.mesh->vertices.size() * 3) << c.what;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 1e-5f) << c.what << " float " << i;
    }
    // Holds because the point-like mesh is the last case and is still loaded. A case added after
    // it would change this value.
    EXPECT_FLOAT_EQ(preview->lowPolyDiagonal(), 1.0f);
}

// At a positive offset the orange wire of a quad lies where the CPU projection of the pushed-out
// vertices falls, in front of the shaded quad: every orange pixel is on a projected cage edge and
// every projected edge is covered.
TEST_F(BakePreviewRendererGlTest, CageWireLiesOnTheProjectedOffsetQuad)
{
    auto quad = test::makeQuad();
    const float offset = 0.5f;
    preview->setLowPolyMesh(quad);
    preview->setCageOffset(offset);
    const QMatrix4x4 vp = offCentreCamera({1.9f, -1.2f, 2.3f}, {0.5f, 0.5f, 0.0f});
    const Image image = draw(frame(vp, true, true, false));

    // The quad lies at z = 0 with normals along +Z, so the cage is the same square moved to z =
    // 0.5 * sqrt(2) = 0.707. The lambda below can therefore add the distance to z alone.
    const float d = offset * std::sqrt(2.0f);
    std::vector<std::pair<Point2, Point2>> edges, flatEdges;
    // Walks every triangle edge, the shared diagonal included, because the wire is drawn from
    // triangles. The remainder by 3 joins the last corner to the first.
    for (size_t t = 0; t + 3 <= quad->indices.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            const Mesh::Vertex& a = quad->vertices[quad->indices[t + e]];
            const Mesh::Vertex& b = quad->vertices[quad->indices[t + (e + 1) % 3]];
            auto at = [&](const Mesh::Vertex& v, float dist) {
                return project(vp, {v.position[0], v.position[1], v.position[2] + dist});
            };
            edges.push_back({at(a, d), at(b, d)});
            flatEdges.push_back({at(a, 0.0f), at(b, 0.0f)});
        }
    auto nearestEdge = [&](Point2 p) {
        float best = 1e9f;
        for (const auto& [a, b] : edges)
            best = std::min(best, distanceToSegment(p, a, b));
        return best;
    };
    // The fixture separates the cage from the surface: most of the unpushed edges lie well away from
    // every cage edge, so a wire drawn without the offset would leave orange pixels there.
    int awayFromCage = 0, flatSamples = 0;
    for (const auto& [a, b] : flatEdges)
        for (float t = 0.1f; t < 0.95f; t += 0.1f, ++flatSamples)
            awayFromCage += nearestEdge({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}) > 4.0f ? 1 : 0;
    // Checks the camera and the offset, not the renderer: if the two outlines overlapped on
    // screen, the test could not tell a pushed-out cage from an unpushed one.
    ASSERT_GT(awayFromCage, flatSamples / 2);

    int orange = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (!near(image.at(x, y), kCage))
                continue;
            ++orange;
            EXPECT_LE(nearestEdge({x + 0.5f, y + 0.5f}), 1.5f) << "orange pixel " << x << "," << y;
        }
    // Without a minimum count, an image with no orange pixel would pass the loop above untested.
    EXPECT_GT(orange, 40);
    // The opposite direction to the pixel loop: that one rejects wire in the wrong place, this one
    // rejects wire that is missing. The ends of each edge are left out, with samples from 0.1 to
    // 0.9.
    for (const auto& [a, b] : edges)
        for (float t = 0.1f; t < 0.95f; t += 0.1f) {
            const Point2 p = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            ASSERT_TRUE(p.x >= 1 && p.y >= 1 && p.x < kWidth - 1 && p.y < kHeight - 1) << "fixture off screen";
            EXPECT_TRUE(image.colourNear(int(p.x), int(p.y), kCage)) << "no cage wire near " << p.x << "," << p.y;
        }
}

// A high-poly plane behind the shaded quad shows its wires only outside the quad's footprint.
TEST_F(BakePreviewRendererGlTest, WiresBehindTheShadedSurfaceAreHidden)
{
    auto quad = test::makeQuad();
    // Coordinates 0 and 1 map to -0.5 and 1.5, so the plane reaches past the unit quad on all
    // sides, and z = -0.3 puts it behind the quad as seen from z = 3.2.
    auto behind = transformed(*test::makePlaneGrid(6), [](Vec3 p) { return Vec3{p[0] * 2 - 0.5f, p[1] * 2 - 0.5f, -0.3f}; });
    preview->setLowPolyMesh(quad);
    preview->setHighPolyMesh(behind);
    const QMatrix4x4 vp = offCentreCamera({0.9f, 0.7f, 3.2f}, {0.5f, 0.5f, 0.0f});
    const Point2 corners[4] = {project(vp, {0, 0, 0}), project(vp, {1, 0, 0}), project(vp, {1, 1, 0}),
                               project(vp, {0, 1, 0})};
    // Inside the projected quad by more than 1.5 pixels (the corners run counter-clockwise on screen).
    auto deepInside = [&](float x, float y) {
        for (int i = 0; i < 4; ++i) {
            const Point2 a = corners[i], b = corners[(i + 1) % 4];
            const float ex = b.x - a.x, ey = b.y - a.y;
            // The cross product divided by the edge length is the signed distance in pixels,
            // positive to the left of the edge. For an edge from (0, 0) to (10, 0), the point (5,
            // 2) gives 2 and passes, while (5, 1) gives 1 and does not.
            const float side = (ex * (y - a.y) - ey * (x - a.x)) / std::sqrt(ex * ex + ey * ey);
            if (side < 1.5f)
                return false;
        }
        return true;
    };

    const Image withSurface = draw(frame(vp, true, false, true));
    // The same camera without the surface serves as the control: it shows that wires do cross the
    // footprint when nothing hides them.
    const Image wiresOnly = draw(frame(vp, false, false, true));
    int blueOutside = 0, blueInsideWithoutSurface = 0, inside = 0;
    const Vec3 shade = cpuShade({0, 0, 1});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool in = deepInside(x + 0.5f, y + 0.5f);
            const bool blue = near(withSurface.at(x, y), kHigh);
            // Pixels within 1.5 of the outline also land here. They are not tested for shading,
            // because either the surface or a wire may own them.
            if (!in) {
                blueOutside += blue ? 1 : 0;
                continue;
            }
            ++inside;
            blueInsideWithoutSurface += near(wiresOnly.at(x, y), kHigh) ? 1 : 0;
            const Rgba got = withSurface.at(x, y);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(got[c], shade[c] * 255.0f, 1.0f) << "pixel " << x << "," << y;
        }
    EXPECT_GT(inside, 200);
    EXPECT_GT(blueOutside, 40);
    EXPECT_GT(blueInsideWithoutSurface, 20); // the surface, not the fixture, hides them
}

// Setters only mark; the next frame uploads each change once, low poly before the cage.
TEST_F(BakePreviewRendererGlTest, UploadsHappenOnceAtTheNextFrame)
{
    auto quad = test::makeQuad();
    const QMatrix4x4 vp = offCentreCamera({0.8f, 1.5f, 4.5f}, {0.0f, 0.0f, 0.0f});
    preview->setLowPolyMesh(quad);
    preview->setHighPolyMesh(test::makeUvSphere(0.6f, 12, 6));
    EXPECT_EQ(preview->geometryBufferCreations(), 0);
    // Only the high poly is shown, yet the low poly and the cage are uploaded too: uploading
    // depends on what has changed, not on the flags.
    const Image first = draw(frame(vp, false, false, true));
    EXPECT_EQ(preview->geometryBufferCreations(), 5); // two per mesh and the cage
    EXPECT_GT(first.count(kHigh), 20);

    // Three changes before one frame cost a single new cage buffer, so the count goes from 5 to 6,
    // and the cage must hold the last value, 0.2.
    for (float offset : {0.1f, 0.7f, 0.2f})
        preview->setCageOffset(offset);
    EXPECT_EQ(preview->geometryBufferCreations(), 5);
    preview->render(frame(vp, true, true, true));
    EXPECT_EQ(preview->geometryBufferCreations(), 6);
    // This comparison is exact, unlike the 1e-5 used in the cage test. A different order of float
    // operations in the renderer or in cpuCage could make it fail.
    EXPECT_EQ(readCage(), cpuCage(*quad, 0.2f * std::sqrt(2.0f)));
    preview->render(frame(vp, true, true, true));
    EXPECT_EQ(preview->geometryBufferCreations(), 6);

    // Another vertex count: the cage follows in the same frame, so it always matches the index buffer.
    auto cube = test::makeGridCube(3);
    ASSERT_NE(cube->vertices.size(), quad->vertices.size());
    preview->setLowPolyMesh(cube);
    preview->render(frame(vp, true, true, true));
    // Three more than before: the new vertex and index buffers, and a cage rebuilt for the new
    // positions though the offset did not change.
    EXPECT_EQ(preview->geometryBufferCreations(), 9);
    EXPECT_EQ(preview->lowPolyIndexCount(), int(cube->indices.size()));
    EXPECT_EQ(readCage(), cpuCage(*cube, 0.2f * cpuDiagonal(*cube)));

    // A null mesh removes the layer: its index count falls to 0 and no buffer is created for it.
    preview->setHighPolyMesh(nullptr);
    const Image gone = draw(frame(vp, false, false, true));
    EXPECT_EQ(preview->highPolyIndexCount(), 0);
    EXPECT_EQ(gone.count(kClear), kWidth * kHeight);
    EXPECT_EQ(preview->geometryBufferCreations(), 9);

    // A low poly without indices draws nothing; its cage is still built.
    auto pointsOnly = std::make_shared<Mesh>(*quad);
    pointsOnly->indices.clear();
    preview->setLowPolyMesh(pointsOnly);
    const Image nothing = draw(frame(vp, true, true, false));
    EXPECT_EQ(preview->lowPolyIndexCount(), 0);
    EXPECT_EQ(nothing.count(kClear), kWidth * kHeight);
    EXPECT_EQ(readCage().size(), quad->vertices.size() * 3);
}

// A mesh whose buffers the driver cannot allocate is dropped with one warning and its index count at
// 0; its old buffers are gone and the frame still draws everything else.
TEST_F(BakePreviewRendererGlTest, AMeshTheDriverCannotHoldIsDroppedAndTheRestDraws)
{
    auto quad = test::makeQuad();
    auto dense = test::makeUvSphere(0.6f, 32, 16);
    const uint64_t quadBytes = quad->vertices.size() * sizeof(Mesh::Vertex);
    const uint64_t denseBytes = dense->vertices.size() * sizeof(Mesh::Vertex);
    // The limit set below is twice the size of the quad's vertex buffer. This check guarantees
    // that the quad fits under it and the dense mesh exceeds it by a clear margin.
    ASSERT_LT(quadBytes * 4, denseBytes);
    struct Case {
        const char* what;
        std::shared_ptr<const Mesh> low, high;
        const char* warned;
        bool lowDrawn, highDrawn;
    };
    const Case cases[] = {
        {"dense high poly", quad, dense, "high-poly vertex buffer", true, false},
        {"dense low poly", dense, quad, "low-poly vertex buffer", false, true},
    };
    const QMatrix4x4 vp = offCentreCamera({0.6f, 0.9f, 3.4f}, {0.2f, 0.3f, 0.0f});
    for (const Case& c : cases) {
        // Both held first, so that the refusal has old buffers to let go of.
        preview->setGeometryBufferLimit(0);
        preview->setLowPolyMesh(c.low);
        preview->setHighPolyMesh(c.high);
        preview->render(frame(vp, true, true, true));
        const BakePreviewRenderer::HeldNames before = preview->heldNames();
        // Seven is two uniform buffers, a vertex and an index buffer for each mesh, and the cage.
        // It also shows that a limit of 0 lets everything through, which undoes the limit left by
        // the previous case.
        ASSERT_EQ(before.buffers.size(), 7u) << c.what;

        preview->setGeometryBufferLimit(quadBytes * 2);
        // The meshes are the same as before, but setting them again is what makes the next frame
        // attempt the uploads, now under the limit.
        preview->setLowPolyMesh(c.low);
        preview->setHighPolyMesh(c.high);
        // Capturing starts just before the frame, so the warnings counted are from this one alone.
        test::LogCapture log;
        const Image image = draw(frame(vp, true, true, true));
        // A refused high poly costs one warning. A refused low poly costs two, as the cage is lost
        // with it; only one of them names the low-poly vertex buffer.
        EXPECT_EQ(log.warnings().size(), c.lowDrawn ? 1 : 2) << c.what << ": " << log.warnings().join(" | ").toStdString();
        EXPECT_EQ(log.warningCount(QString::fromLatin1(c.warned)), 1) << c.what;
        EXPECT_EQ(preview->lowPolyIndexCount() > 0, c.lowDrawn) << c.what;
        EXPECT_EQ(preview->highPolyIndexCount() > 0, c.highDrawn) << c.what;
        EXPECT_EQ(image.count(kHigh) > 20, c.highDrawn) << c.what;
        EXPECT_EQ(image.count(kCage) > 20, c.lowDrawn) << c.what;
        // Two uniform buffers, two buffers for the mesh that fits, and the cage when it fits.
        EXPECT_EQ(preview->heldNames().buffers.size(), c.lowDrawn ? 5u : 4u) << c.what;
        // The driver may hand a freed name out again for a new buffer, so a name still in the held
        // list proves nothing. Only names that are no longer held must have stopped being buffers.
        for (GLuint name : before.buffers) {
            const std::vector<GLuint> now = preview->heldNames().buffers;
            if (std::find(now.begin(), now.end(), name) == now.end()) {
                EXPECT_FALSE(gl()->glIsBuffer(name)) << c.what;
            }
        }
    }
}

TEST_F(BakePreviewRendererGlTest, AFrameLeavesTheStateItPromises)
{
    preview->setLowPolyMesh(test::makeGridCube(2));
    preview->setHighPolyMesh(test::makeUvSphere(1.2f, 12, 6));
    // With a width or height of 0 the viewport must stay as the test set it, while all the other
    // state is still expected to be put in place.
    struct Case {
        int width, height;
        std::array<GLint, 4> viewport;
    };
    const Case cases[] = {
        {kWidth, kHeight, {0, 0, kWidth, kHeight}},
        {0, kHeight, {3, 4, 5, 6}},
        {kWidth, 0, {3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        // Sets the framebuffer, viewport, polygon mode, culling, depth test and program to
        // something other than what the checks expect, so that leftovers from an earlier frame
        // cannot pass.
        gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl()->glViewport(3, 4, 5, 6);
        gl()->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        gl()->glDisable(GL_CULL_FACE);
        gl()->glCullFace(GL_FRONT);
        gl()->glDisable(GL_DEPTH_TEST);
        gl()->glUseProgram(preview->lineProgram());

        BakePreviewRenderer::FrameInputs in = frame(offCentreCamera({2.5f, 3.0f, 4.0f}, {0, 0, 0}), true, true, true);
        in.width = c.width;
        in.height = c.height;
        preview->render(in);

        // The program and the vertex array start at -1 because 0 is the value expected of them; a
        // query that wrote nothing would then fail.
        GLint viewport[4] = {}, polygonMode[2] = {}, cullMode = 0, program = -1, drawFbo = 0, vao = -1, depthFunc = 0;
        gl()->glGetIntegerv(GL_VIEWPORT, viewport);
        gl()->glGetIntegerv(GL_POLYGON_MODE, polygonMode);
        gl()->glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
        gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
        gl()->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        gl()->glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
        const std::array<GLint, 4> gotViewport = {viewport[0], viewport[1], viewport[2], viewport[3]};
        EXPECT_EQ(gotViewport, c.viewport) << c.width << "x" << c.height;
        EXPECT_EQ(polygonMode[0], GL_FILL);
        EXPECT_TRUE(gl()->glIsEnabled(GL_CULL_FACE));
        EXPECT_EQ(cullMode, GL_BACK);
        EXPECT_EQ(program, 0);
        EXPECT_TRUE(gl()->glIsEnabled(GL_DEPTH_TEST));
        EXPECT_EQ(depthFunc, GL_LEQUAL);
        EXPECT_EQ(GLuint(drawFbo), fbo);
        EXPECT_EQ(vao, 0);
        EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
    }
}

// Setters store without a context and before initialize; nothing is drawn or held until the renderer
// is initialised, and after shutdown no GL name survives.
TEST_F(BakePreviewRendererGlTest, LifecycleStoresFirstAndShutdownLeavesNoName)
{
    const QMatrix4x4 vp = offCentreCamera({2.5f, 3.0f, 4.0f}, {0, 0, 0});
    const Rgba magenta = {255, 0, 255, 255};
    auto cube = test::makeGridCube(2);

    BakePreviewRenderer tableless(nullptr);
    tableless.setLowPolyMesh(cube);
    tableless.initialize();
    EXPECT_FALSE(tableless.isInitialized());
    // The helper fills and reads the target through the fixture's function table, so it works for
    // a renderer that has none. Magenta everywhere means that render did not even clear.
    EXPECT_EQ(draw(tableless, frame(vp, true, true, true)).count(magenta), kWidth * kHeight);
    tableless.shutdown();

    BakePreviewRenderer renderer(gl());
    // With no context current, the three setters below have to manage without GL. The context must
    // be current again before the fixture's next GL call, hence the assertion on makeCurrent.
    test::GlTestContext::instance().context()->doneCurrent();
    renderer.setLowPolyMesh(cube);
    renderer.setHighPolyMesh(test::makeUvSphere(1.3f, 12, 6));
    renderer.setCageOffset(0.1f);
    ASSERT_TRUE(test::GlTestContext::instance().makeCurrent());
    EXPECT_EQ(renderer.geometryBufferCreations(), 0);
    EXPECT_EQ(draw(renderer, frame(vp, true, true, true)).count(magenta), kWidth * kHeight); // not initialised
    const BakePreviewRenderer::HeldNames none = renderer.heldNames();
    EXPECT_TRUE(none.programs.empty() && none.buffers.empty() && none.vertexArrays.empty());

    renderer.initialize();
    const Image drawn = draw(renderer, frame(vp, true, true, true));
    EXPECT_GT(drawn.count(kCage), 20);
    EXPECT_GT(drawn.count(kHigh), 20);
    EXPECT_EQ(renderer.geometryBufferCreations(), 5);

    // The names are taken before shutdown because the renderer's own list is empty afterwards. No
    // GL object is created between shutdown and the checks, so a freed name cannot have been given
    // to something else.
    const BakePreviewRenderer::HeldNames held = renderer.heldNames();
    EXPECT_EQ(held.programs.size(), 2u);
    EXPECT_EQ(held.buffers.size(), 7u);
    EXPECT_EQ(held.vertexArrays.size(), 2u);
    renderer.shutdown();
    EXPECT_FALSE(renderer.isInitialized());
    for (GLuint name : held.programs)
        EXPECT_FALSE(gl()->glIsProgram(name)) << name;
    for (GLuint name : held.buffers)
        EXPECT_FALSE(gl()->glIsBuffer(name)) << name;
    for (GLuint name : held.vertexArrays)
        EXPECT_FALSE(gl()->glIsVertexArray(name)) << name;
    const BakePreviewRenderer::HeldNames after = renderer.heldNames();
    EXPECT_TRUE(after.programs.empty() && after.buffers.empty() && after.vertexArrays.empty());
    EXPECT_EQ(renderer.lowPolyIndexCount(), 0);
    EXPECT_EQ(renderer.highPolyIndexCount(), 0);
    EXPECT_EQ(draw(renderer, frame(vp, true, true, true)).count(magenta), kWidth * kHeight);

    // Initialised again, it draws meshes only once they are set again.
    renderer.initialize();
    // The clear colour in place of magenta shows that the renderer runs again, and the absence of
    // anything else shows that shutdown dropped the meshes.
    EXPECT_EQ(draw(renderer, frame(vp, true, true, true)).count(kClear), kWidth * kHeight);
    renderer.setLowPolyMesh(cube);
    EXPECT_GT(draw(renderer, frame(vp, true, true, false)).count(kCage), 20);
    renderer.shutdown();
}

// All three layers together, saved for a person to look at.
TEST_F(BakePreviewRendererGlTest, CubeWithCageOverADenserHighPoly)
{
    // Replaces the target made in SetUp. The renderer needs no notice of it, because framebuffer
    // and size travel with each frame.
    makeTarget(128, 128);
    preview->setLowPolyMesh(test::makeGridCube(2));
    preview->setHighPolyMesh(test::makeUvSphere(1.25f, 40, 20));
    preview->setCageOffset(0.05f);
    QMatrix4x4 projection;
    projection.perspective(40.0f, 1.0f, 0.5f, 30.0f);
    QMatrix4x4 view;
    view.lookAt({3.2f, 2.6f, 4.4f}, {0, 0, 0}, {0, 1, 0});
    const Image image = draw(frame(projection * view, true, true, true));
    EXPECT_GT(image.count(kCage), 50);
    EXPECT_GT(image.count(kHigh), 50);
    // What is left after the clear colour and both wire colours are taken away counts as shaded
    // surface. This works only while the three colours and the shading stay apart by more than the
    // tolerance.
    const int surface = image.width * image.height - image.count(kClear) - image.count(kCage) - image.count(kHigh);
    EXPECT_GT(surface, 500);

    QImage png(image.width, image.height, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(png.scanLine(image.height - 1 - y), image.rgba.data() + size_t(y) * image.width * 4,
                    size_t(image.width) * 4);
    // The test checks only that the picture could be written; its content is covered by the pixel
    // counts above.
    EXPECT_TRUE(png.save(test::testOutputDir() + QStringLiteral("/bake_preview.png")));
}

} // namespace
} // namespace tsln::render

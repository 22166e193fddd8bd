// The paint coordinator's per-stroke GPU state and frame bookkeeping: what a stroke creates at its
// begin, what its end requests, what is released a frame later or at shutdown, how the smoothing
// source is chosen per target format, and how brush tip references resolve.

#include "PaintReplayFixture.h"

#include "render/FrameBudget.h"
#include "render/PaintSupport.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>

namespace tsln::test {
namespace {

class PaintCoordinatorGlTest : public PaintReplayTest
{
protected:
    // Every GL texture the frame state holds for the running stroke.
    std::vector<GLuint> strokeTextures() const
    {
        std::vector<GLuint> out;
        for (const auto& [target, entry] : state.maskingRecords)
            for (GLuint t : {entry.snapshotTex, entry.accumTex, entry.preBlurTex})
                if (t != 0)
                    out.push_back(t);
        if (state.fillMaskTex != 0)
            out.push_back(state.fillMaskTex);
        return out;
    }

    int liveCount(const std::vector<GLuint>& names)
    {
        int n = 0;
        for (GLuint t : names)
            n += gl()->glIsTexture(t) ? 1 : 0;
        return n;
    }

    // Begins a smoothing stroke over the three channels with an island mask and paints one frame.
    void beginSmoothingStroke()
    {
        render::StrokeContext context;
        for (int c = 0; c < 3; ++c)
            context.maskedTextures.push_back(textures.ensurePaintTex(0, kLayer, c));
        context.resolution = kRes;
        context.hasIslandMask = true;
        context.islandMask.assign(size_t(kRes) * kRes, 255);
        context.islandMaskSize = kRes;
        render::beginStroke(state, context);
        std::vector<PaintOperation> ops;
        for (int c = 0; c < 3; ++c) {
            PaintOperation op = dab(1, 0.0f, 0.0f);
            op.channel = c;
            op.doMasking = true;
            op.smooth = true;
            ops.push_back(op);
        }
        render::enqueuePaintOperations(state, ops);
        live->run(frame, state, &project);
    }
};

TEST_F(PaintCoordinatorGlTest, StrokeStateLivesUntilTheFrameAfterTheStrokeEndsAndShutdownReleasesIt)
{
    beginSmoothingStroke();
    ASSERT_TRUE(state.maskingActive);
    ASSERT_TRUE(state.fillMaskValid);
    ASSERT_EQ(state.maskingRecords.size(), 3u);
    const std::vector<GLuint> names = strokeTextures();
    EXPECT_EQ(liveCount(names), int(names.size()));
    EXPECT_TRUE(state.compositeDirty);
    EXPECT_TRUE(state.paintOps.empty());
    EXPECT_FALSE(state.dirtyTiles.empty()) << "the painted tiles are marked while the stroke runs";

    state.compositeDirty = false;
    render::endStroke(state, 0);
    live->run(frame, state, &project);
    EXPECT_TRUE(state.compositeDirty);
    EXPECT_TRUE(state.dirtySets.empty()) << "a content stroke composites its tiles only";
    EXPECT_EQ(state.endedStrokeSet, 0);
    EXPECT_TRUE(state.skipMaskEvaluation) << "a content stroke leaves masks as they are";
    EXPECT_FALSE(state.dirtyTiles.empty()) << "kept for the last composite of the stroke's tiles";
    EXPECT_EQ(liveCount(names), int(names.size())) << "released only at the next frame";
    EXPECT_TRUE(state.strokeReleasePending);

    live->run(frame, state, &project);
    EXPECT_EQ(liveCount(names), 0);
    EXPECT_TRUE(state.maskingRecords.empty());
    EXPECT_FALSE(state.maskingActive);
    EXPECT_FALSE(state.fillMaskValid);
    EXPECT_EQ(state.fillMaskTex, 0u);
    EXPECT_FALSE(state.strokeReleasePending);

    // A stroke still running at shutdown.
    beginSmoothingStroke();
    const std::vector<GLuint> running = strokeTextures();
    ASSERT_FALSE(running.empty());
    live->cleanupGpuResources(state);
    EXPECT_EQ(liveCount(running), 0);
    EXPECT_TRUE(state.maskingRecords.empty());
    EXPECT_FALSE(state.maskingActive);
    EXPECT_FALSE(state.fillMaskValid);
}

// A stroke's snapshot and coverage outlive it: the next stroke on a target of the same format and
// side takes them again instead of making (and this driver zero-filling) full-canvas textures at
// its press; a start keeps only what it took, and shutdown deletes what is kept.
TEST_F(PaintCoordinatorGlTest, AStrokeIsPaintedAndEndedInOneFrameAndTheNextStrokeTakesItsTextures)
{
    const auto strokeOn = [&](int channel) {
        render::StrokeContext context;
        context.maskedTextures = {textures.ensurePaintTex(0, kLayer, channel)};
        context.resolution = kRes;
        render::beginStroke(state, context);
        PaintOperation op = dab(1, 0.0f, 0.0f);
        op.channel = channel;
        op.doMasking = true;
        render::enqueuePaintOperations(state, {op});
        render::endStroke(state, 0);
        live->run(frame, state, &project);
    };
    strokeOn(0);
    EXPECT_TRUE(anyNonZero(readStored(textures.paintTex(0, kLayer, 0))));
    const std::vector<GLuint> names = strokeTextures();
    ASSERT_EQ(names.size(), 2u);
    live->run(frame, state, &project);
    EXPECT_TRUE(state.maskingRecords.empty());
    EXPECT_EQ(liveCount(names), 2) << "kept for the next stroke";

    strokeOn(0);
    std::vector<GLuint> again = strokeTextures();
    std::sort(again.begin(), again.end());
    std::vector<GLuint> first = names;
    std::sort(first.begin(), first.end());
    EXPECT_EQ(again, first) << "the second stroke on the target takes the first one's textures";

    // Channel 2 is stored as half floats: its snapshot is made anew, and the RGBA8 one no stroke
    // took is deleted at that start; its R8 coverage is taken again.
    live->run(frame, state, &project);
    strokeOn(2);
    const std::vector<GLuint> third = strokeTextures();
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(liveCount(names), 1);
    live->run(frame, state, &project);
    EXPECT_EQ(liveCount(third), 2);
    live->cleanupGpuResources(state);
    EXPECT_EQ(liveCount(third), 0) << "shutdown deletes the kept textures";
}

TEST_F(PaintCoordinatorGlTest, SmoothingIsPreBlurredForColourAndScalarTargetsAndBoxSmoothedOtherwise)
{
    beginSmoothingStroke();
    const auto entry = [&](int channel) { return state.maskingRecords.at(textures.paintTex(0, kLayer, channel)); };
    EXPECT_TRUE(entry(0).smoothingAttempted());
    EXPECT_NE(entry(0).preBlurTex, 0u) << "RGBA8 colour";
    EXPECT_TRUE(entry(1).smoothingAttempted());
    EXPECT_NE(entry(1).preBlurTex, 0u) << "value and coverage";
    EXPECT_TRUE(entry(2).smoothingAttempted());
    EXPECT_EQ(entry(2).preBlurTex, 0u) << "half-float storage falls back to the box smooth";

    // The scalar source holds (value, value, value, coverage): seeded from a pure-value snapshot
    // its colour channels agree wherever it has coverage.
    const std::vector<float> blurred = readStored(entry(1).preBlurTex);
    for (size_t i = 0; i < blurred.size(); i += 4)
        if (blurred[i + 3] > 0.0f) {
            ASSERT_EQ(blurred[i], blurred[i + 1]) << "texel " << i / 4;
            ASSERT_EQ(blurred[i], blurred[i + 2]) << "texel " << i / 4;
        }
}

// Groups of dabs handed over one a frame, painted by calls with no budget left: a call draws at
// most one slice past its budget, not one for every group queued (at a large canvas one smoothing
// dab may cost a frame or more), and the calls paint what one call without a limit paints.
TEST_F(PaintCoordinatorGlTest, OnceABatchHasSpentTheBudgetTheGroupsAfterItWaitForTheNextCall)
{
    const GLuint target = textures.ensurePaintTex(0, kLayer, 0);
    GLint format = 0;
    gl()->glGetTextureLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    GLuint kept = render::createTexture2D(gl(), GLenum(format), kRes, GL_NEAREST);
    ASSERT_NE(kept, 0u);
    gl()->glCopyImageSubData(target, GL_TEXTURE_2D, 0, 0, 0, 0, kept, GL_TEXTURE_2D, 0, 0, 0, 0, kRes, kRes, 1);
    const std::vector<PaintOperation> ops = line(1, 4, -0.3f, 0.0f, 0.2f, 0.0f);
    // The stroke from the kept canvas, its dabs handed over a group each, painted by `paint`, then
    // released.
    const auto stroke = [&](const std::function<void()>& paint) {
        gl()->glCopyImageSubData(kept, GL_TEXTURE_2D, 0, 0, 0, 0, target, GL_TEXTURE_2D, 0, 0, 0, 0, kRes, kRes, 1);
        render::StrokeContext context;
        context.maskedTextures = {target};
        context.resolution = kRes;
        render::beginStroke(state, context);
        for (PaintOperation op : ops) {
            op.doMasking = true;
            render::enqueuePaintOperations(state, {op});
        }
        render::endStroke(state, 0);
        paint();
        live->run(frame, state, &project);
        EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
        return readStored(target);
    };
    const std::vector<float> oneGo = stroke([&] { live->run(frame, state, &project); });
    EXPECT_TRUE(state.paintOps.empty());

    std::vector<size_t> queued;
    const std::vector<float> budgeted = stroke([&] {
        for (int call = 0; call < 20 && (call == 0 || !state.paintOps.empty()); ++call) {
            render::FrameAllowance spent(0);
            live->run(frame, state, &project, true, &spent);
            queued.push_back(state.paintOps.size());
            EXPECT_EQ(state.paintOpsWaiting, !state.paintOps.empty()) << "call " << call;
        }
    });
    // The start spends the first call; each call after it paints one group.
    EXPECT_EQ(queued, (std::vector<size_t>{4, 3, 2, 1, 0}));
    EXPECT_TRUE(anyNonZero(budgeted));
    EXPECT_EQ(budgeted, oneGo);
    gl()->glDeleteTextures(1, &kept);
}

TEST_F(PaintCoordinatorGlTest, DabsAreDroppedWithoutAMeshOrAnActiveSetAndNoCompositeIsAsked)
{
    live->setMesh(nullptr);
    render::enqueuePaintOperations(state, {dab(1, 0.0f, 0.0f)});
    live->run(frame, state, &project);
    EXPECT_TRUE(state.paintOps.empty());
    EXPECT_FALSE(state.compositeDirty);

    live->setMesh(mesh);
    project.activeTextureSetIndex = 4;
    render::enqueuePaintOperations(state, {dab(1, 0.0f, 0.0f)});
    live->run(frame, state, &project);
    EXPECT_TRUE(state.paintOps.empty());
    EXPECT_FALSE(state.compositeDirty);
    EXPECT_FALSE(anyNonZero(readStored(textures.paintTex(0, kLayer, 0))));

    // A mask-base dab of a layer whose painted base does not exist is skipped, nothing created.
    project.activeTextureSetIndex = 0;
    addPaintLayer(2);
    PaintOperation maskDab = dab(1, 0.0f, 0.0f);
    maskDab.layerId = 2;
    maskDab.toMask = true;
    render::enqueuePaintOperations(state, {maskDab});
    live->run(frame, state, &project);
    EXPECT_EQ(textures.maskBasePaintTex(0, 2), 0u);
}

TEST_F(PaintCoordinatorGlTest, StampReferencesResolveAlphasAndImportedImagesById)
{
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    ImageAsset asset;
    asset.id = 12;
    asset.bytes.assign(buffer.data().begin(), buffer.data().end());
    project.importedImages.push_back(asset);

    struct Row
    {
        const char* tip;
        bool resolves;
    };
    const Row rows[] = {
        {"image/12", true},
        {"image/12abc", true},
        {"image/012", true},
        {"image/", false},
        {"image/0", false},
        {"image/x12", false},
        {"image/13", false},
        {"image/4294967308", false}, // 2^32 + 12 must not wrap onto image 12
        {"image/99999999999999999999999", false},
        {"alpha/dirt_01", true},
        {"alpha/no_such_alpha", false},
        {"alpha/", false},
        {"procedural/circle", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(render::resolveStampTexture(row.tip, &alphas, &images, &project) != 0, row.resolves) << row.tip;
    EXPECT_EQ(render::resolveStampTexture("image/12", nullptr, &images, nullptr), 0u) << "no project";
    EXPECT_NE(render::resolveStampTexture("image/12", nullptr, &images, &project), 0u) << "no alpha library";
    EXPECT_EQ(render::resolveStampTexture("alpha/dirt_01", nullptr, &images, &project), 0u);
}

} // namespace
} // namespace tsln::test

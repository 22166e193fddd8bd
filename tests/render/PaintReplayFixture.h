#pragma once

// Shared set-up of the paint and replay coordinators' GL tests: every renderer and store the
// coordinators drive, a one-set project on a small cube whose faces own separate UV cells, a
// perspective camera that sees three faces, and drivers that paint strokes live (recording them as
// the viewport does) and replay a layer, reading every target texel for texel.

#include "render/AlphaLibrary.h"
#include "render/DilationRenderer.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/MaskRenderer.h"
#include "render/MeshPaintBvh.h"
#include "render/MeshRenderer.h"
#include "render/PaintBatching.h"
#include "render/PaintCoordinator.h"
#include "render/PaintReach.h"
#include "render/PaintRenderer.h"
#include "render/RecipeReplayCoordinator.h"
#include "render/SmoothGatherRenderer.h"
#include "render/StrokeFrame.h"
#include "render/StrokeRecording.h"

#include "model/Project.h"
#include "model/TextureSet.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QMatrix4x4>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tsln::test {

// One stroke as the viewport hands it over: its dabs, how many of them each frame queues, and the
// per-stroke state of the renderer's stroke context.
struct LiveStroke
{
    std::vector<PaintOperation> ops;
    size_t perFrame = 3;
    bool fill = false;
    std::vector<uint8_t> island;   // the Fill tool's region, kRes^2 bytes; empty = none
    bool useSelection = false;     // clip by the set's selection (already uploaded)
    bool intoSelection = false;    // paints the set's selection (recorded nowhere)
    std::string tip;               // the brush tip it begins with; empty = the brush's as it is
};

class PaintReplayTest : public GlTest
{
protected:
    static constexpr int kRes = 64;
    static constexpr uint32_t kLayer = 1;
    static constexpr uint32_t kEntry = 1;
    static constexpr int kViewport = 256;
    // The tiles live painting marks and takes its strokes' snapshots by; the canvas is one tile
    // unless a test sets a smaller size before SetUp.
    int liveTileSize = render::PaintCoordinator::kTileSize;

    void SetUp() override
    {
        GlTest::SetUp();
        if (HasFatalFailure())
            return;
        meshes.initialize();
        paint.initialize();
        textures.initialize();
        gbuffers.initialize();
        masks.initialize();
        dilation.initialize();
        gather.initialize();
        alphas.gl = gl();
        images.gl = gl();
        mesh = makeMesh();
        meshes.setMesh(mesh);
        meshes.uploadMeshIfPending();
        bvh.build(*mesh);
        bvh.buildTileLists(*mesh, kRes, liveTileSize);
        reach.build(mesh, bvh);

        live = std::make_unique<render::PaintCoordinator>(services(), &bvh, liveTileSize);
        replay = std::make_unique<render::RecipeReplayCoordinator>(services());

        project.textureSets.push_back(makeSet());
        project.activeTextureSetIndex = 0;
        textures.syncToProject(&project);
        setupFrame();
    }

    void TearDown() override
    {
        if (live)
            live->cleanupGpuResources(state);
        // Nothing of this test stays current: a program deleted while in use would live on as the
        // current program, and the next test's passes would try to put it back.
        gl()->glUseProgram(0);
        gl()->glBindVertexArray(0);
        textures.shutdown();
        gbuffers.shutdown();
        gather.shutdown();
        dilation.shutdown();
        masks.shutdown();
        alphas.shutdown();
        images.shutdown();
        paint.shutdown();
        meshes.shutdown();
        GlTest::TearDown();
    }

    // The paint mesh: the cube whose faces own separate UV cells.
    virtual std::shared_ptr<Mesh> makeMesh() const { return makeTwoMaterialCube(); }

    // The stages the coordinators drive. Without the reach every dab draws the whole mesh, which
    // the reach's own tests compare against; with it, as the renderer paints.
    render::PaintServices services(bool reached = false)
    {
        render::PaintServices s;
        s.gl = gl();
        s.paint = &paint;
        s.textures = &textures;
        s.meshes = &meshes;
        s.alphas = &alphas;
        s.images = &images;
        s.gbuffers = &gbuffers;
        s.masks = &masks;
        s.dilation = &dilation;
        s.gather = &gather;
        s.reach = reached ? &reach : nullptr;
        s.mesh = mesh;
        return s;
    }

    // BaseColor RGBA8 (colour, pre-blurred smoothing), Roughness L8 (value and coverage, scalar
    // smoothing) and Height RGB16F (box smoothing); one paint layer whose mask has a Paint entry.
    static TextureSet makeSet()
    {
        TextureSet set;
        set.resolution = kRes;
        Channel base;
        base.kind = ChannelKind::BaseColor;
        base.format = ChannelFormat::RGBA8;
        Channel rough;
        rough.kind = ChannelKind::Roughness;
        rough.format = ChannelFormat::L8;
        Channel height;
        height.kind = ChannelKind::Height;
        height.format = ChannelFormat::RGB16F;
        set.channels = {base, rough, height};
        Layer layer;
        layer.id = kLayer;
        layer.kind = LayerKind::Paint;
        layer.channelStates.resize(3);
        LayerMask mask;
        MaskEntry entry;
        entry.id = kEntry;
        entry.kind = MaskEntryKind::Paint;
        mask.stack.push_back(entry);
        mask.nextEntryId = kEntry + 1;
        layer.mask = mask;
        set.layerStack.layers.push_back(layer);
        set.layerStack.activeLayerId = kLayer;
        set.layerStack.recomputeNextIdAfterLoad();
        return set;
    }

    void setupFrame()
    {
        QMatrix4x4 proj;
        proj.perspective(45.0f, 1.0f, 0.1f, 20.0f);
        QMatrix4x4 view;
        view.lookAt(QVector3D(3.2f, 2.4f, 4.0f), QVector3D(0.0f, 0.0f, 0.0f), QVector3D(0.0f, 1.0f, 0.0f));
        frame.viewProj = proj * view;
        frame.invViewProj = frame.viewProj.inverted();
        frame.cameraPos = QVector3D(3.2f, 2.4f, 4.0f);
        frame.viewportWidth = kViewport;
        frame.viewportHeight = kViewport;
        frame.defaultFramebuffer = 0;
        frame.viewProj.copyDataTo(camera.viewProj.data());
        camera.position = {3.2f, 2.4f, 4.0f};
        camera.viewportPxW = kViewport;
        camera.viewportPxH = kViewport;
    }

    // The view turns and changes size after dabs were handed over with the camera before it, as
    // when they wait for a later frame: the frames that follow are drawn from elsewhere.
    void moveFrameCamera()
    {
        const QVector3D eye(4.4f, 0.6f, 1.2f);
        QMatrix4x4 proj;
        proj.perspective(38.0f, 1.25f, 0.1f, 20.0f);
        QMatrix4x4 view;
        view.lookAt(eye, QVector3D(0.2f, -0.1f, 0.0f), QVector3D(0.0f, 1.0f, 0.0f));
        frame.viewProj = proj * view;
        frame.invViewProj = frame.viewProj.inverted();
        frame.cameraPos = eye;
        frame.viewportWidth = kViewport + 64;
        frame.viewportHeight = kViewport;
    }

    Layer& layer(uint32_t id = kLayer) { return *project.textureSets[0].layerStack.findLayer(id); }

    // Adds a paint layer without a mask on top of the stack and creates its textures.
    void addPaintLayer(uint32_t id, bool baked = false)
    {
        Layer added;
        added.id = id;
        added.kind = LayerKind::Paint;
        added.channelStates.resize(3);
        added.baked = baked;
        project.textureSets[0].layerStack.layers.push_back(added);
        project.textureSets[0].layerStack.recomputeNextIdAfterLoad();
        textures.syncToProject(&project);
    }

    // A dab on the +X face (seen by the camera) around (1, y, z).
    static PaintOperation dab(uint32_t strokeId, float y, float z)
    {
        PaintOperation op;
        op.layerId = kLayer;
        op.channel = 0;
        op.worldPos = {1.0f, y, z};
        op.radius3D = 0.35f;
        op.radiusPx = 22.0f;
        op.radiusUV = 0.06f;
        op.uv = {0.5f, 0.5f};
        op.color = {0.9f, 0.3f, 0.1f, 1.0f};
        op.hardness = 0.4f;
        op.opacity = 0.7f;
        op.strokeId = strokeId;
        return op;
    }

    // Dabs along a short line on the +X face, each swept from the previous one.
    static std::vector<PaintOperation> line(uint32_t strokeId, int count, float y0, float z0, float dy, float dz)
    {
        std::vector<PaintOperation> ops;
        for (int i = 0; i < count; ++i) {
            PaintOperation op = dab(strokeId, y0 + dy * float(i), z0 + dz * float(i));
            if (i > 0) {
                op.hasPrevWorldPos = true;
                op.prevWorldPos = ops.back().worldPos;
                op.dragDirX = dz;
                op.dragDirY = -dy;
            }
            ops.push_back(op);
        }
        return ops;
    }

    GLuint targetOf(const PaintOperation& op)
    {
        if (op.toMask)
            return op.maskEntryId != 0 ? textures.ensureMaskEntryPaintTex(0, op.layerId, op.maskEntryId)
                                       : textures.maskBasePaintTex(0, op.layerId);
        return textures.ensurePaintTex(0, op.layerId, op.channel);
    }

    // Begins one stroke on the renderer's frame state as the viewport does; returns its clip mask
    // (the island, narrowed by the selection when the stroke uses it).
    std::vector<uint8_t> beginLive(const LiveStroke& stroke)
    {
        render::StrokeContext context;
        std::set<GLuint> masked;
        for (const PaintOperation& op : stroke.ops) {
            context.maskTarget = context.maskTarget || op.toMask;
            if (op.doMasking)
                masked.insert(targetOf(op));
        }
        context.doMasking = !masked.empty();
        context.maskedTextures.assign(masked.begin(), masked.end());
        context.resolution = kRes;
        context.fillStroke = stroke.fill;
        context.selectionStroke = stroke.intoSelection;
        if (!stroke.tip.empty())
            project.brush.stampRef = stroke.tip;
        context.brushTip = project.brush.stampRef;

        std::vector<uint8_t> clip = stroke.island;
        if (stroke.useSelection) {
            std::vector<uint8_t> selection;
            int side = 0;
            EXPECT_TRUE(textures.selectionClip(0, 0, selection, side));
            if (clip.empty())
                clip = selection;
            else
                for (size_t i = 0; i < clip.size() && i < selection.size(); ++i)
                    clip[i] = std::min(clip[i], selection[i]);
        }
        // The whole clip gates the live dabs, as the viewport hands it over.
        if (!clip.empty()) {
            context.hasIslandMask = true;
            context.islandMask = clip;
            context.islandMaskSize = kRes;
        }
        render::beginStroke(state, context);
        return clip;
    }

    StrokeRecordingInputs recordingInputs(const LiveStroke& stroke, const std::vector<uint8_t>& clip)
    {
        StrokeRecordingInputs in;
        in.camera = &camera;
        in.clipMask = clip.empty() ? nullptr : &clip;
        in.clipMaskSize = clip.empty() ? 0 : kRes;
        in.fillStroke = stroke.fill;
        in.paintSelectStroke = stroke.intoSelection;
        in.tipId = project.brush.stampRef;
        return in;
    }

    // Paints one stroke live, frame by frame, recording its dabs as the viewport does; the stroke
    // ends in the last frame and its GPU state is released in the frame after it. `runFrame` runs
    // a frame in place of the paint coordinator's plain run.
    void paintLive(const LiveStroke& stroke, const std::function<void()>& runFrame = {})
    {
        const auto nextFrame = [&] {
            if (runFrame)
                runFrame();
            else
                live->run(frame, state, &project);
        };
        const std::vector<uint8_t> clip = beginLive(stroke);
        ASSERT_FALSE(HasFailure());
        RecordedTargets recorded;
        const StrokeRecordingInputs in = recordingInputs(stroke, clip);

        for (size_t first = 0; first < stroke.ops.size(); first += stroke.perFrame) {
            const std::vector<PaintOperation> chunk(
                stroke.ops.begin() + long(first),
                stroke.ops.begin() + long(std::min(stroke.ops.size(), first + stroke.perFrame)));
            render::enqueuePaintOperations(state, chunk, &camera);
            recordPaintOperations(&project, chunk, in, recorded);
            if (first + stroke.perFrame >= stroke.ops.size())
                render::endStroke(state, 0);
            nextFrame();
            ASSERT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << "live frame at dab " << first;
        }
        nextFrame();
    }

    // Hands over strokes, begun, queued and ended one after another, before a single frame paints
    // them, as happens when the pointer is quicker than the frames (a double click). The first
    // `earlierOps` dabs of the first stroke are painted in a frame of their own before; `beforeFrame`
    // runs after the last stroke is handed over.
    void paintLiveInOneFrame(const std::vector<LiveStroke>& strokes, size_t earlierOps = 0,
                             const std::function<void()>& beforeFrame = {})
    {
        for (const LiveStroke& stroke : strokes) {
            const std::vector<uint8_t> clip = beginLive(stroke);
            RecordedTargets recorded;
            const StrokeRecordingInputs in = recordingInputs(stroke, clip);
            const size_t split = &stroke == &strokes.front() ? std::min(earlierOps, stroke.ops.size()) : 0;
            const std::vector<PaintOperation> before(stroke.ops.begin(), stroke.ops.begin() + long(split));
            const std::vector<PaintOperation> after(stroke.ops.begin() + long(split), stroke.ops.end());
            if (!before.empty()) {
                render::enqueuePaintOperations(state, before, &camera);
                recordPaintOperations(&project, before, in, recorded);
                live->run(frame, state, &project);
            }
            render::enqueuePaintOperations(state, after, &camera);
            recordPaintOperations(&project, after, in, recorded);
            render::endStroke(state, 0);
        }
        if (beforeFrame)
            beforeFrame();
        live->run(frame, state, &project);
        ASSERT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
        live->run(frame, state, &project);
    }

    // Every texture the layer paints into, by a readable name.
    std::map<std::string, GLuint> layerTargets(uint32_t id = kLayer)
    {
        std::map<std::string, GLuint> out;
        for (int c = 0; c < 3; ++c)
            out["channel " + std::to_string(c)] = textures.paintTex(0, id, c);
        out["mask base"] = textures.maskBasePaintTex(0, id);
        out["mask entry"] = textures.maskEntryPaintTex(0, id, kEntry);
        return out;
    }

    // Level 0 as stored, every component as float.
    std::vector<float> readStored(GLuint texture)
    {
        std::vector<float> out(size_t(kRes) * kRes * 4, 0.0f);
        if (texture == 0)
            return {};
        gl()->glGetTextureImage(texture, 0, GL_RGBA, GL_FLOAT, GLsizei(out.size() * sizeof(float)), out.data());
        return out;
    }

    std::map<std::string, std::vector<float>> readLayer(uint32_t id = kLayer)
    {
        std::map<std::string, std::vector<float>> out;
        for (const auto& [name, texture] : layerTargets(id))
            out[name] = readStored(texture);
        return out;
    }

    // Scribbles over every existing target, so that a replay that forgets to clear shows.
    void scribble(uint32_t id = kLayer)
    {
        const float v[4] = {0.25f, 0.75f, 0.5f, 0.5f};
        for (const auto& [name, texture] : layerTargets(id))
            if (texture != 0)
                gl()->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, v);
    }

    // Replays the layer to its end, over as many calls as its budget takes; false when it never ends.
    bool replayLayer()
    {
        state.replayRequested = true;
        state.replayLayers.insert({0, kLayer});
        for (int call = 0; call < 10000; ++call)
            if (replay->run(frame, state, &project))
                return true;
        return false;
    }

    // The layer's replay as a reader finishes it: at once, without a deadline, every dab whole.
    bool replayLayerAtOnce()
    {
        state.replayRequested = true;
        state.replayLayers.insert({0, kLayer});
        render::RecipeReplayCoordinator::takeUpLayerRequests(state, &project);
        const bool done = replay->finishLayerJobs(frame, state, &project);
        state.replayRequested = false;
        return done;
    }

    // The stroke id of every replay batch of a layer, in replay order.
    std::vector<uint32_t> batchStrokes(uint32_t layerId = kLayer)
    {
        const std::vector<StrokeRecord>& records = layer(layerId).strokes;
        std::vector<size_t> all(records.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        const std::vector<size_t> order = render::replayOrder(records, all);
        std::vector<uint32_t> out;
        for (size_t p = 0; p < order.size();) {
            size_t q = p + 1;
            while (q < order.size() && render::sameReplayBatch(records[order[p]], records[order[q]]))
                ++q;
            out.push_back(records[order[p]].strokeId);
            p = q;
        }
        return out;
    }

    // Texel and component of the first difference, or an empty text.
    static std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b,
                                       float tolerance = 0.0f)
    {
        if (a.size() != b.size())
            return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        for (size_t i = 0; i < a.size(); ++i)
            if (!(std::abs(a[i] - b[i]) <= tolerance))
                return "texel " + std::to_string(i / 4) + " component " + std::to_string(i % 4) + ": " +
                       std::to_string(a[i]) + " vs " + std::to_string(b[i]);
        return {};
    }

    static bool anyNonZero(const std::vector<float>& texels)
    {
        return std::any_of(texels.begin(), texels.end(), [](float v) { return v != 0.0f; });
    }

    render::MeshRenderer meshes{gl()};
    render::PaintRenderer paint{gl()};
    render::LayerTextures textures{gl()};
    render::GBufferBuilder gbuffers{gl()};
    render::MaskRenderer masks{gl()};
    render::DilationRenderer dilation{gl()};
    render::SmoothGatherRenderer gather{gl()};
    render::AlphaLibrary alphas;
    render::ImageLibrary images;
    render::MeshPaintBvh bvh;
    render::PaintReach reach;
    std::shared_ptr<Mesh> mesh;
    std::unique_ptr<render::PaintCoordinator> live;
    std::unique_ptr<render::RecipeReplayCoordinator> replay;
    Project project;
    render::FrameState state;
    render::MeshRenderer::FrameInputs frame;
    RecordCamera camera;
};

} // namespace tsln::test

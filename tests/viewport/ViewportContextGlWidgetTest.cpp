// The 3D view's GL context replaced, or the view itself, under a document: painted, baked and
// imported pixels live only in the session's texture store, which must keep every one of them and
// the undo steps that act on them.
#include "viewport/Viewport3D.h"

#include "commands/StoredTextureReads.h"
#include "io/StoredTextures.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/ImageFixtures.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/BakeUndoRecorder.h"
#include "session/DocumentSession.h"
#include "viewport/TexelSelection.h"
#include "viewport/ViewportToolContext.h"
#include "viewport/ViewportTestEvents.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <tuple>

namespace tsln {
namespace {

using namespace test::events;

constexpr int kContextRes = 32;

using TextureKey =
    std::tuple<int, int, std::uint32_t, int, std::uint32_t>; // kind, set, layer, channel or map, entry

// Every texture a save stores, read through the view as the save reads it; empty reads are kept
// as empty entries, so a texture that vanished shows as a difference.
std::map<TextureKey, ProjectTexture> readDocument(DocumentSession& v, const Project& project)
{
    std::map<TextureKey, ProjectTexture> out;
    for (ProjectFile::StoredTexture& stored : ProjectFile::storedTextures(project)) {
        ProjectTexture& r = stored.record;
        readStoredTexture(r, v);
        const int part = r.kind == ProjectTexture::Kind::MeshMap ? r.bakeMap : r.channelSlot;
        out[{int(r.kind), r.setIndex, r.layerId, part, r.maskEntryId}] = r;
    }
    return out;
}

void expectSameDocument(DocumentSession& v, const Project& project,
                        const std::map<TextureKey, ProjectTexture>& before)
{
    const std::map<TextureKey, ProjectTexture> after = readDocument(v, project);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [key, t] : before) {
        const ProjectTexture& a = after.at(key);
        EXPECT_EQ(a.image, t.image) << "kind " << std::get<0>(key) << " layer " << std::get<2>(key) << " part "
                                    << std::get<3>(key);
        EXPECT_EQ(a.raw, t.raw) << "kind " << std::get<0>(key) << " map " << std::get<3>(key);
    }
}

// A triangle selected in UV space on the active set, which holds only in the store.
void selectTriangle(Viewport3D& v)
{
    v.toolContext().selection().commitUvPolygon({QPointF(0.1, 0.1), QPointF(0.9, 0.2), QPointF(0.4, 0.8)},
                                                false, false);
}

void expectSameSelection(Viewport3D& v, const TexelSelection::Snapshot& before)
{
    const TexelSelection::Snapshot after = v.toolContext().selection().capture(0);
    EXPECT_TRUE(after.active) << "the selection was lost";
    EXPECT_EQ(after.resolution, before.resolution);
    EXPECT_TRUE(after.data == before.data) << "the selection changed";
}

class ViewportContextGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        m_project->textureSets = {TextureSet::makeWithChannels(
            "Set", kContextRes, {ChannelKind::BaseColor, ChannelKind::Roughness})};
        TextureSet& ts = m_project->textureSets[0];
        ts.bakeResolution = kContextRes;
        m_project->brush.sizePixels = 8.0f;
        m_project->brush.hardness = 1.0f;
        m_project->brush.falloffPreset = BrushFalloff::Constant;
        LayerStack& stack = ts.layerStack;
        m_painted = stack.activeLayerId;
        stack.activeLayer()->mask = LayerMask{};
        m_entry = stack.addMaskPaint(m_painted);
        m_imported = stack.addPaintLayer("Imported", int(ts.channels.size()));
        stack.findLayer(m_imported)->baked = true;
        stack.activeLayerId = m_painted;
    }

    // A painted stroke, a mask base and a mask entry, a baked layer's imported pixels, two baked mesh
    // maps and one assigned from an image, and a texel selection.
    void fillDocument(Viewport3D& v)
    {
        openHeadOn(v, m_project.get(), test::makeQuad());
        DocumentSession& session = v.session();
        session.mark(render::FrameDirtyMarks::layers());
        frame(v);
        drag(v, at(v, 0.2f, 0.4f), at(v, 0.8f, 0.6f));
        frame(v);
        session.queuePendingUpload(
            PendingTextureUpload(DocTextureKey::layerMask(0, m_painted),
                                 test::noiseImage(kContextRes, QImage::Format_Grayscale8, 3)));
        session.queuePendingUpload(
            PendingTextureUpload(DocTextureKey::maskEntryPaint(0, m_painted, m_entry),
                                 test::noiseImage(kContextRes, QImage::Format_Grayscale8, 40)));
        session.queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_imported, 0),
                                                  test::noiseImage(kContextRes, QImage::Format_RGBA8888, 1)));
        session.queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, m_imported, 1),
                                                  test::noiseImage(kContextRes, QImage::Format_RGBA8888, 2)));
        session.requestBake(0, (1u << int(BakedMap::AO)) | (1u << int(BakedMap::Position)));
        for (int i = 0; i < 60 && !(session.bakeRunOver() && !session.bakeUndoRecorder().hasPending()); ++i)
            frame(v);
        ASSERT_EQ(m_project->textureSets[0].status[size_t(BakedMap::AO)], BakedMapStatus::Baked);
        session.assignMeshMapImage(0, int(BakedMap::Normal),
                             test::noiseImage(kContextRes, QImage::Format_RGBA8888, 5), 7, false);
        frame(v);
        selectTriangle(v);
        frame(v);
    }

    std::unique_ptr<Project> m_project;
    std::uint32_t m_painted = 0;
    std::uint32_t m_entry = 0;
    std::uint32_t m_imported = 0;
};

// Widgets of a program that shares one context among all its windows keep theirs when they move;
// without sharing, every move to another window replaces it, which is the case shown here. (Qt
// warns that the attribute belongs before the application object; it takes effect all the same.)
class UnsharedContexts
{
public:
    UnsharedContexts() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false); }
    ~UnsharedContexts() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, m_was); }
    UnsharedContexts(const UnsharedContexts&) = delete;
    UnsharedContexts& operator=(const UnsharedContexts&) = delete;

private:
    bool m_was = QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts);
};

TEST_F(ViewportContextGlWidgetTest, EveryDocumentTextureSurvivesANewContext)
{
    const UnsharedContexts unshared;
    QWidget host; // outlives the view, which is its child for a while
    Viewport3D v;
    fillDocument(v);
    DocumentSession& session = v.session();
    const std::map<TextureKey, ProjectTexture> before = readDocument(session, *m_project);
    int present = 0;
    for (const auto& [key, t] : before)
        present += (!t.image.isNull() || !t.raw.isEmpty()) ? 1 : 0;
    // Painted channel (the stroke's), mask base, mask entry, two imported channels, three maps.
    ASSERT_GE(present, 8);
    const TexelSelection::Snapshot selection = v.toolContext().selection().capture(0);
    ASSERT_TRUE(selection.active);
    const QImage stroke = session.readTexture(DocTextureKey::layerPaint(0, m_painted, 0));
    ASSERT_FALSE(stroke.isNull());
    ASSERT_NE(stroke, QImage(stroke.size(), stroke.format())) << "the stroke painted nothing";

    // What the bake window and the high-poly import handed to the renderer goes to the next one too.
    render::BakeSettings settings = session.bakeSettings();
    settings.aoRays = 7;
    session.setBakeSettings(settings);
    const std::shared_ptr<const Mesh> highPoly = test::makePlaneGrid(3);
    session.renderer()->setHighPolyMesh(highPoly);
    const render::Renderer* const renderer = session.renderer();

    // Into another window, then out into a window of its own: each move replaces the context.
    host.resize(80, 80);
    for (const char* move : {"into another window", "back into its own window"}) {
        SCOPED_TRACE(move);
        QSignalSpy created(&v, &Viewport3D::deviceCreated);
        QSignalSpy rendererMade(&session, &DocumentSession::rendererCreated);
        if (v.parentWidget() == nullptr) {
            v.setParent(&host);
            v.move(0, 0);
            v.show();
            host.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        } else {
            v.setParent(nullptr);
            v.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        }
        frame(v);
        ASSERT_EQ(created.count(), 1) << "the context was not replaced";
        frame(v);
        EXPECT_EQ(session.renderer(), renderer) << "the document's renderer went with the view's context";
        EXPECT_EQ(rendererMade.count(), 0) << "a new context of the view announced a new renderer";
        EXPECT_EQ(session.renderer()->bakeSettings().aoRays, 7);
        EXPECT_EQ(test::RendererProbe(*session.renderer()).highPolyMesh(), highPoly);
        expectSameDocument(session, *m_project, before);
        expectSameSelection(v, selection);
    }
}

// A view that goes while its project stays takes nothing with it: the session keeps every pixel
// and every undo step, which still act (with no view, then through the next one).
TEST_F(ViewportContextGlWidgetTest, TheDocumentAndItsUndoStepsOutliveTheView)
{
    DocumentSession session;
    QSignalSpy rendererMade(&session, &DocumentSession::rendererCreated);
    auto first = std::make_unique<Viewport3D>(session);
    fillDocument(*first);
    EXPECT_EQ(rendererMade.count(), 1) << "the first view's GL start makes the document's renderer";
    const std::map<TextureKey, ProjectTexture> before = readDocument(session, *m_project);
    const TexelSelection::Snapshot selection = first->toolContext().selection().capture(0);
    ASSERT_TRUE(selection.active);
    const std::size_t steps = m_project->undoStack.undoCommands.size();
    ASSERT_GE(steps, 3u) << "the stroke, the bake, the assigned map and the selection each leave a step";
    first.reset();

    EXPECT_EQ(m_project->undoStack.undoCommands.size(), steps) << "the view took the project's undo steps";
    {
        SCOPED_TRACE("with no view");
        expectSameDocument(session, *m_project, before);
    }
    // The selection step is the last: undone with no view, the store alone drops the selection.
    m_project->undoStack.undo();

    // The next view shows the session's mesh.
    Viewport3D second(session);
    EXPECT_EQ(second.mesh(), session.mesh());
    openHeadOn(second, m_project.get(), session.mesh());
    frame(second);
    EXPECT_FALSE(second.toolContext().selection().capture(0).active) << "the undo with no view was lost";
    EXPECT_EQ(rendererMade.count(), 1) << "the next view made the document's renderer again";
    m_project->undoStack.redo();
    frame(second);
    expectSameDocument(session, *m_project, before);
    expectSameSelection(second, selection);
    // Undoing the assigned map through the next view gives the slot back as it was.
    m_project->undoStack.undo();
    m_project->undoStack.undo();
    frame(second);
    EXPECT_EQ(m_project->textureSets[0].meshMapImageId[size_t(BakedMap::Normal)], 0u);
    EXPECT_EQ(m_project->undoStack.undoCommands.size(), steps - 2);
}

// A session or view that outlives its project reads nothing of it when it goes.
TEST_F(ViewportContextGlWidgetTest, AViewAndSessionClosedAfterTheirProjectTouchNothing)
{
    for (const bool viewFirst : {true, false}) {
        SCOPED_TRACE(viewFirst);
        SetUp();
        auto session = std::make_unique<DocumentSession>();
        auto view = std::make_unique<Viewport3D>(*session);
        fillDocument(*view);
        m_project.reset(); // neither may read the project that went
        if (viewFirst)
            view.reset();
        session.reset();
        view.reset();
    }
}

// What a bake leaves behind: the statuses and texels of the maps, its undo step and what undoing
// it gives back, and the notices the footer followed.
struct BakeOutcome
{
    std::array<BakedMapStatus, kBakedMapCount> status{};
    std::array<QByteArray, kBakedMapCount> raw;
    std::size_t steps = 0;
    std::array<BakedMapStatus, kBakedMapCount> statusAfterUndo{};
    std::uint32_t finishedMaps = 0; // every map a bakeFinished named
    bool endedWithFinish = false;   // the last bake notice was a bakeFinished
    bool stepPending = true;
};

constexpr std::uint32_t kBakeTwoMaps = (1u << int(BakedMap::AO)) | (1u << int(BakedMap::Position));

// Bakes AO and Position (after the world normal they need) on a fresh project; after `mapsBefore`
// maps the bake may be cancelled and the view's context replaced by a move into another window.
void bakeThrough(int mapsBefore, bool cancel, bool replace, BakeOutcome& out)
{
    const UnsharedContexts unshared;
    Project project;
    project.textureSets = {TextureSet::makeWithChannels("Set", kContextRes, {ChannelKind::BaseColor})};
    project.textureSets[0].bakeResolution = kContextRes;
    QWidget host;
    Viewport3D v;
    openHeadOn(v, &project, test::makeQuad());
    DocumentSession& session = v.session();
    QObject::connect(&session, &DocumentSession::bakeProgress, &v, [&] { out.endedWithFinish = false; });
    QObject::connect(&session, &DocumentSession::bakeFinished, &v, [&](std::uint32_t maps) {
        out.finishedMaps |= maps;
        out.endedWithFinish = true;
    });
    // One map a frame (each in one slice, whatever the machine's load makes a slice cost), and no
    // frame from the event loop in between, so that both runs stop at the same map.
    test::RendererProbe(*session.renderer()).bakeCoordinator().setFixedSliceWork(int64_t(1) << 40);
    session.requestBake(0, kBakeTwoMaps);
    for (int i = 0; i < mapsBefore; ++i) {
        v.grabFramebuffer();
        test::events::workStep(v);
    }
    ASSERT_FALSE(session.bakeRunOver()) << "the bake is over already";
    if (cancel)
        session.cancelBake();
    if (replace) {
        QSignalSpy created(&v, &Viewport3D::deviceCreated);
        host.resize(80, 80);
        v.setParent(&host);
        v.move(0, 0);
        v.show();
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        frame(v);
        ASSERT_EQ(created.count(), 1) << "the context was not replaced";
    }
    for (int i = 0; i < 60 && !(session.bakeRunOver() && !session.bakeUndoRecorder().hasPending()); ++i)
        frame(v);
    frame(v);
    out.stepPending = session.bakeUndoRecorder().hasPending();
    const TextureSet& ts = project.textureSets[0];
    for (int m = 0; m < kBakedMapCount; ++m) {
        out.status[size_t(m)] = ts.status[size_t(m)];
        if (kBakeTwoMaps & (1u << m))
            out.raw[size_t(m)] = session.readTextureRaw(DocTextureKey::meshMap(0, m));
    }
    out.steps = project.undoStack.undoCommands.size();
    project.undoStack.undo();
    frame(v);
    for (int m = 0; m < kBakedMapCount; ++m)
        out.statusAfterUndo[size_t(m)] = ts.status[size_t(m)];
}

// A bake under way when the context is replaced ends as the same bake would without it: running on,
// the maps come out the same, as one undo step; being cancelled, it keeps what it had finished.
TEST_F(ViewportContextGlWidgetTest, ABakeUnderWayEndsAsWithoutANewContext)
{
    struct Case
    {
        const char* name;
        int mapsBefore;
        bool cancel;
    };
    for (const Case& c : {Case{"after the world normal", 1, false}, Case{"after the first map asked", 2, false},
                          Case{"being cancelled", 2, true}}) {
        SCOPED_TRACE(c.name);
        BakeOutcome live, replaced;
        bakeThrough(c.mapsBefore, c.cancel, false, live);
        bakeThrough(c.mapsBefore, c.cancel, true, replaced);
        if (c.cancel) {
            ASSERT_EQ(live.status[size_t(BakedMap::AO)], BakedMapStatus::Baked);
            ASSERT_EQ(live.status[size_t(BakedMap::Position)], BakedMapStatus::NotBaked) << "cancelled too late";
        } else {
            ASSERT_EQ(live.status[size_t(BakedMap::Position)], BakedMapStatus::Baked);
            ASSERT_EQ(live.steps, 1u);
        }
        EXPECT_FALSE(replaced.stepPending) << "the undo step was left open";
        EXPECT_TRUE(replaced.endedWithFinish) << "the footer was left with a bake under way";
        EXPECT_EQ(replaced.finishedMaps, live.finishedMaps);
        EXPECT_EQ(replaced.steps, live.steps);
        for (int m = 0; m < kBakedMapCount; ++m) {
            SCOPED_TRACE(m);
            EXPECT_EQ(replaced.status[size_t(m)], live.status[size_t(m)]);
            EXPECT_EQ(replaced.raw[size_t(m)], live.raw[size_t(m)]);
            EXPECT_EQ(replaced.statusAfterUndo[size_t(m)], live.statusAfterUndo[size_t(m)]);
        }
    }
}

} // namespace
} // namespace tsln

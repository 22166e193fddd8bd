// Property rows of the texture-set commands (channels, mesh-map settings, bakes, smart materials),
// and the GPU checks that need a real store: pixels kept through a removal, re-add and undo; a
// format change of baked pixels; a first bake's undo.
#include "commands/BakeCommand.h"
#include "commands/ChannelCommands.h"
#include "commands/MergeKey.h"
#include "commands/MeshMapSettingCommands.h"
#include "commands/SmartMaterialCommand.h"
#include "commands/gl/CommandPropertyHarness.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QFloat16>

#include <functional>

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

using F = StandardFixture;
using K = ChannelKind;

// 16-bit AO texels: the full range, end values included.
QByteArray aoTexels(int seed, int res = F::kRes)
{
    // The buffer can stay uninitialised because the loop writes every 16-bit texel.
    QByteArray raw(res * res * 2, Qt::Uninitialized);
    auto* texels = reinterpret_cast<std::uint16_t*>(raw.data());
    for (int i = 0; i < res * res; ++i)
        texels[i] = static_cast<std::uint16_t>(i == 0 ? 0 : i == 1 ? 65535 : (i * 2741 + seed * 977) & 0xFFFF);
    return raw;
}

// Half-float position texels, well outside 0..1 on both sides.
QByteArray positionTexels(int seed, int res = F::kRes)
{
    // Four half floats of two bytes each make eight bytes per texel.
    QByteArray raw(res * res * 8, Qt::Uninitialized);
    auto* texels = reinterpret_cast<qfloat16*>(raw.data());
    for (int i = 0; i < res * res; ++i) {
        // This runs from -3.5 to 2.5, as the remainder goes up to 96. With seed 1 the second
        // component runs from 2.25 down to -1.5, so clamping to 0..1 would damage both.
        texels[4 * i + 0] = qfloat16(-3.5f + 0.0625f * static_cast<float>((i + seed) % 97));
        texels[4 * i + 1] = qfloat16(2.25f * static_cast<float>(seed) - 0.125f * static_cast<float>(i % 31));
        texels[4 * i + 2] = qfloat16(-0.001953125f * static_cast<float>(i));
        texels[4 * i + 3] = qfloat16(1.0f);
    }
    return raw;
}

void setBaked(TextureSet& set, BakedMap map)
{
    set.status[static_cast<size_t>(map)] = BakedMapStatus::Baked;
}

// The standard fixture with baked AO, position and material-ID maps in set 0 at the canvas size.
std::unique_ptr<Project> meshMapFixture(HeadlessSessionHost& view)
{
    // The maps are added to the finished standard fixture, in two parts that belong together: the
    // status in the model and the texels in the session.
    std::unique_ptr<Project> project = buildStandardFixture(view);
    TextureSet& set = project->textureSets[0];
    set.bakeResolution = F::kRes;
    setBaked(set, BakedMap::AO);
    setBaked(set, BakedMap::Position);
    setBaked(set, BakedMap::MaterialID);
    // AO and position are queued as raw bytes to keep their precision, while the material-ID map
    // goes in as an image.
    view.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::AO)), QImage(), aoTexels(1)));
    view.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::Position)), QImage(),
                                                 positionTexels(1)));
    view.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::MaterialID)),
                                                 fixtureRgba(7), QByteArray()));
    view.session().mark(render::FrameDirtyMarks::layers());
    // A function that returns a value cannot use the ASSERT macros, so a failed settle is reported
    // and the project is returned all the same.
    EXPECT_TRUE(view.settle());
    return project;
}

// The order is status, linked, source, image id and flip. The literal {1, 1, 0, 0, 0} used further
// down therefore means baked and linked, with the other settings at zero.
BakeCommand::MapState mapState(const TextureSet& set, int map)
{
    const auto m = static_cast<size_t>(map);
    return {static_cast<std::uint8_t>(set.status[m]), static_cast<std::uint8_t>(set.linked[m]), set.meshMapSource[m],
            set.meshMapImageId[m], static_cast<std::uint8_t>(set.meshMapFlipY[m])};
}

// One side of a map as the viewport records it: settings, and pixels when the map is baked.
BakeCommand::Side readSide(Project& project, HeadlessSessionHost& view, int setIndex, int map)
{
    const TextureSet& set = project.textureSets[size_t(setIndex)];
    BakeCommand::Side side;
    side.state = mapState(set, map);
    side.bakeResolution = set.bakeResolution;
    // For a map that is not baked, the raw bytes and the image stay empty, so the side records
    // settings alone.
    if (set.status[size_t(map)] == BakedMapStatus::Baked) {
        // The texels are kept in both forms: raw bytes for maps of high precision, and an image.
        side.raw = view.session().readTextureRaw(DocTextureKey::meshMap(setIndex, map));
        side.image = view.session().readTexture(DocTextureKey::meshMap(setIndex, map));
    }
    return side;
}

// What a live change of one map looks like: new settings, and new texels uploaded (none to clear,
// which drops the map's texture).
struct LiveMapChange
{
    int setIndex;
    BakedMap map;
    // The settings to reach. Texels go into one of the two fields that follow, depending on the
    // map's format, and both stay empty for a clear.
    BakeCommand::MapState after;
    QByteArray raw;
    QImage image;
};

// Makes the change itself and returns a command that describes it. The steps must stay in order:
// first all the old sides, then the edits, then the new sides, then the byte count.
std::unique_ptr<Command> liveBake(CommandContext& c, const std::vector<LiveMapChange>& changes)
{
    auto command = std::make_unique<BakeCommand>();
    command->setTarget(&c.view.session(), &c.project);
    // The old sides of all maps are read before anything is edited, since the loop below
    // overwrites the status, the settings and the resolution they record. The new side stays empty
    // for now.
    for (const LiveMapChange& change : changes)
        command->addEntry({change.setIndex, int(change.map), readSide(c.project, c.view, change.setIndex, int(change.map)),
                           {}});
    for (const LiveMapChange& change : changes) {
        TextureSet& set = c.project.textureSets[size_t(change.setIndex)];
        const auto m = static_cast<size_t>(change.map);
        set.status[m] = change.after.status == 1 ? BakedMapStatus::Baked : BakedMapStatus::NotBaked;
        set.linked[m] = change.after.linked != 0;
        set.meshMapSource[m] = change.after.source;
        set.meshMapImageId[m] = change.after.imageId;
        set.meshMapFlipY[m] = change.after.flip != 0;
        // A set without a bake resolution gets the canvas size here. Its old side already holds
        // the earlier value, so undo can bring that back.
        if (set.bakeResolution <= 0)
            set.bakeResolution = F::kRes;
        // Given texels are uploaded. Without texels, a map that ends up unbaked loses its texture,
        // and one that stays baked keeps the texture it has.
        if (!change.raw.isEmpty() || !change.image.isNull())
            c.view.session().queuePendingUpload(PendingTextureUpload(
                DocTextureKey::meshMap(change.setIndex, int(change.map)), change.image, change.raw));
        else if (change.after.status != 1)
            c.view.session().dropTexture(
                DocTextureKey::meshMap(change.setIndex, int(change.map))); // a cleared slot keeps no texture
    }
    c.view.session().mark(render::FrameDirtyMarks::layers());
    // These reads follow the queued uploads with no settle in between, and what they return is
    // what redo will later put back.
    for (const LiveMapChange& change : changes)
        command->findEntry(change.setIndex, int(change.map))->after =
            readSide(c.project, c.view, change.setIndex, int(change.map));
    // Counted last, because the new sides were filled in after the entries had been added.
    command->recountBytes();
    return command;
}

// A material authored with roughness and base colour: a folder holding a baked layer with stored
// roughness pixels and a replayed layer with records of both kinds and a mask record.
SmartMaterial::Loaded smallMaterial()
{
    SmartMaterial::Loaded m;
    // Slot 0 is roughness here, while set 0 of the standard fixture has roughness on channel 1.
    // Applying the material must therefore move pixels and records to another slot.
    m.authoredChannels = {K::Roughness, K::BaseColor};
    Layer folder;
    folder.id = 10;
    folder.name = "Material";
    folder.kind = LayerKind::Folder;
    Layer baked;
    baked.id = 11;
    baked.name = "Baked";
    baked.baked = true;
    baked.channelFills.assign(2, {0.0f, 0.0f, 0.0f, 0.0f});
    baked.channelStates.resize(2);
    // Copied while the baked layer is complete, so both layers share the same fills and states,
    // and just the id, name, baked flag, mask and strokes are set anew.
    Layer painted = baked;
    painted.id = 12;
    painted.name = "Painted";
    painted.baked = false;
    painted.mask = LayerMask{};
    // The slots follow the authored order: base colour is 1 and roughness 0. The third record
    // paints the mask, for which the layer got an empty mask just above.
    painted.strokes = {uvDab(1, K::BaseColor, 0.3f, 0.2f, 0.2f, {0.1f, 0.2f, 0.9f, 1.0f}, 50),
                       uvDab(0, K::Roughness, 0.6f, 0.3f, 0.2f, {0.8f, 0.8f, 0.8f, 1.0f}, 51),
                       uvMaskDab(0, 0.4f, 0.25f, 0.1f, 0.0f, 52)};
    folder.children = {baked, painted};
    m.root = folder;
    // Stored pixels exist for the baked layer alone, on its roughness slot. The painted layer has
    // to get its pixels from its records.
    m.paintBlobs = {{11, 0, fixtureRgba(21)}};
    return m;
}

// The rows are registered while static objects are initialised, before any test runs. Each lambda
// builds its command when called, because it needs the project and session of the context it is
// given.
const CommandRowRegistrar kRows({
    {"AddChannel", [](CommandContext& c) {
         // The new channel goes in at index 1, where roughness is, so the layers' existing slots
         // and pixels have to make room.
         return std::make_unique<AddChannelCommand>(&c.project, &c.view.session(), 0, K::Emissive, 1);
     }, {}},
    {"RemoveChannelOfBakedAndReplayedPaint", [](CommandContext& c) {
         // Channel 1 is roughness, for which one layer holds baked pixels and another replays
         // strokes, so both ways of bringing paint back are exercised.
         return std::make_unique<RemoveChannelCommand>(&c.project, &c.view.session(), 0, 1);
     }, {}, true},
    {"RemoveChannelOfTheSecondSet", [](CommandContext& c) {
         return std::make_unique<RemoveChannelCommand>(&c.project, &c.view.session(), 1, 0);
     }, {}, true},
    {"ReorderChannel", [](CommandContext& c) {
         return std::make_unique<ReorderChannelCommand>(&c.project, &c.view.session(), 0, 0, 1);
     }, {}, true},
    {"RenameChannel", [](CommandContext& c) {
         return std::make_unique<RenameChannelCommand>(&c.project, &c.view.session(), 1, 1, "Roughness", "Gloss",
                                                       fieldMergeKey(MergeRecord::Channel, {1, 0, 1}, 1));
     }, {}},
    {"SetChannelFormatScalarToColour", [](CommandContext& c) {
         // The channel is L8 beforehand, so its single value has to be laid out as three.
         return std::make_unique<SetChannelFormatCommand>(&c.project, &c.view.session(), 0, 1, ChannelFormat::RGB16F);
     }, {}},
    {"SetChannelFormatSrgbToLinear", [](CommandContext& c) {
         return std::make_unique<SetChannelFormatCommand>(&c.project, &c.view.session(), 0, 0, ChannelFormat::RGB8);
     }, {}},
    {"SetChannelFormatAlreadySet", [](CommandContext& c) {
         // Asks for the format the channel already has, which makes this a step without any
         // change.
         return std::make_unique<SetChannelFormatCommand>(&c.project, &c.view.session(), 0, 1, ChannelFormat::L8);
     }, {}, false, false},
    {"UnlinkMeshMap", [](CommandContext& c) {
         return std::make_unique<SetBakedMapLinkedCommand>(&c.project, &c.view.session(), 0, BakedMap::Curvature,
                                                           false);
     }, {}},
    {"SetAoBakeMode", [](CommandContext& c) {
         return std::make_unique<SetAoBakeModeCommand>(&c.project, &c.view.session(), 1, 1);
     }, {}},
    {"SetHeightDepth", [](CommandContext& c) {
         return std::make_unique<SetHeightDepthCommand>(&c.project, &c.view.session(), 0, 0.5f);
     }, {}},
    {"SetIdSource", [](CommandContext& c) {
         return std::make_unique<SetIdSourceCommand>(&c.project, &c.view.session(), 0, 1);
     }, {}},
    {"RebakeHighPrecisionAndMaterialIdMaps", [](CommandContext& c) {
         // One command covers three maps and both forms of texels. The seeds 2 and 8 differ from
         // the 1 and 7 of the fixture, so old and new pixels can be told apart.
         return liveBake(c, {{0, BakedMap::AO, {1, 1, 0, 0, 0}, aoTexels(2), {}},
                             {0, BakedMap::Position, {1, 1, 0, 0, 0}, positionTexels(2), {}},
                             {0, BakedMap::MaterialID, {1, 1, 0, 0, 0}, {}, fixtureRgba(8)}});
     }, meshMapFixture},
    {"ClearPositionSlot", [](CommandContext& c) {
         // No texels and a status of 0 make the helper drop the texture. The fixture with baked
         // maps is needed so that there is something to clear.
         return liveBake(c, {{0, BakedMap::Position, {0, 0, 0, 0, 0}, {}, {}}});
     }, meshMapFixture},
    {"ApplySmartMaterial", [](CommandContext& c) {
         // Roughness and base colour are authored in slots 0 and 1, so fitting to this set has to
         // move the stored pixels and the records.
         return std::make_unique<ApplySmartMaterialCommand>(&c.project, &c.view.session(), 0, smallMaterial());
     }, {}},
});

class TextureSetCommandsGlTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // The host comes first because the fixture is built into its session.
        view = std::make_unique<HeadlessSessionHost>(makeTwoMaterialCube());
        project = buildStandardFixture(*view);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of the set-up. The commands on the project's undo stack
        // hold pointers to the view's session, so the project goes before the view.
        project.reset();
        view.reset();
        GlTest::TearDown();
    }

    std::unique_ptr<HeadlessSessionHost> view;
    std::unique_ptr<Project> project;
};

TEST_F(TextureSetCommandsGlTest, PixelsOfARemovedKindSurviveAReAddAndItsUndo)
{
    // Both kinds of layer are read: one whose pixels are stored as they are, and one whose pixels
    // can be painted again from strokes.
    const QImage baked = view->session().readLayerPaint(0, F::kBaked, 1);
    const QImage painted = view->session().readLayerPaint(0, F::kPainted, 1);
    ASSERT_FALSE(baked.isNull());
    ASSERT_FALSE(painted.isNull());
    UndoStack& undo = project->undoStack;

    undo.push(std::make_unique<RemoveChannelCommand>(project.get(), &view->session(), 0, 1));
    // Settling after each step lets the store act on the removal before the next command arrives.
    ASSERT_TRUE(view->settle());
    // The kind returns through a new command and not through undo, so the pixels must be found
    // again by kind and not through the removal's own record.
    undo.push(std::make_unique<AddChannelCommand>(project.get(), &view->session(), 0, K::Roughness, -1));
    ASSERT_TRUE(view->settle());
    EXPECT_EQ(view->session().readLayerPaint(0, F::kBaked, 1), baked) << "the re-added kind shows the kept pixels";
    undo.undo();
    ASSERT_TRUE(view->settle()); // a reconciliation runs while the kind is gone again
    // This undoes the removal, which must still have the pixels although the channel was added and
    // taken away in between.
    undo.undo();
    ASSERT_TRUE(view->settle());
    EXPECT_EQ(view->session().readLayerPaint(0, F::kBaked, 1), baked);
    EXPECT_EQ(view->session().readLayerPaint(0, F::kPainted, 1), painted);
}

// The first channel goes from under the painted layer's roughness strokes: their replay, in the
// session and after a reopen, paints what the live store shows, and undo gives the records back.
TEST_F(TextureSetCommandsGlTest, RemovingAChannelBelowPaintedOnesKeepsTheirReplayOnTheirChannels)
{
    const QImage roughness = view->session().readLayerPaint(0, F::kPainted, 1);
    ASSERT_FALSE(roughness.isNull());
    // A copy by value, since the removal rewrites the channel numbers in the records and undo is
    // compared against this state.
    const std::vector<Layer> layers = project->textureSets[0].layerStack.layers;
    UndoStack& undo = project->undoStack;

    // Roughness moves from channel 1 to channel 0, so each later read of the painted layer uses 0
    // until the undo.
    undo.push(std::make_unique<RemoveChannelCommand>(project.get(), &view->session(), 0, 0));
    ASSERT_TRUE(view->settle());
    ASSERT_EQ(project->textureSets[0].channels[0].kind, K::Roughness);
    EXPECT_EQ(view->session().readLayerPaint(0, F::kPainted, 0), roughness) << "live";
    // The live check passes if the texture merely moved along. Replaying paints from the records,
    // so one that still pointed at channel 1 would show here.
    view->session().markRecipeReplayPending(0, F::kPainted);
    ASSERT_TRUE(view->settle());
    EXPECT_EQ(view->session().readLayerPaint(0, F::kPainted, 0), roughness) << "replayed";

    QString error;
    // The reopened document has a session of its own, so its pixels cannot be left over from the
    // live store.
    HeadlessSessionHost::Reopened reopened = view->reopen(error);
    ASSERT_TRUE(reopened.project) << error.toStdString();
    EXPECT_EQ(reopened.view->session().readLayerPaint(0, F::kPainted, 0), roughness) << "reopened";
    // The project goes before its view, as in the teardown of the fixture.
    reopened.project.reset();
    reopened.view.reset();

    undo.undo();
    ASSERT_TRUE(view->settle());
    // Comparing whole layers shows that the channel numbers in the records are back, not just the
    // pixels.
    EXPECT_EQ(project->textureSets[0].layerStack.layers, layers);
    EXPECT_EQ(view->session().readLayerPaint(0, F::kPainted, 1), roughness);
}

// A channel kind added back while no paint of it is kept (its removal saved and reopened, or an
// add undone and redone after the store dropped the kind) shows the strokes its layers still
// record, as the reopened file does: in memory and after a save and reopen the painted layer reads
// on that channel the pixels it had before.
struct ReAddedKindCase
{
    const char* name;
    ChannelKind kind;
    // From the standard fixture in `p` and `v` (which it may replace) to the kind added back;
    // gives what the painted layer showed on the kind's channel before it went.
    std::function<QImage(std::unique_ptr<Project>& p, std::unique_ptr<HeadlessSessionHost>& v)> reAdd;
};

// Looks in the first texture set and returns the first channel of the kind, or -1 if there is
// none.
int channelOfKind(const Project& project, ChannelKind kind)
{
    const std::vector<Channel>& channels = project.textureSets[0].channels;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].kind == kind)
            return int(i);
    }
    return -1;
}

TEST_F(TextureSetCommandsGlTest, AKindAddedBackWithoutKeptPaintShowsItsRecordedStrokes)
{
    const ReAddedKindCase cases[] = {
        {"removed, saved and reopened, added", K::Roughness,
         [](std::unique_ptr<Project>& p, std::unique_ptr<HeadlessSessionHost>& v) {
             // Read before the removal, because this is the picture that the strokes must produce
             // again later.
             const QImage before = v->session().readLayerPaint(0, F::kPainted, 1);
             p->undoStack.push(std::make_unique<RemoveChannelCommand>(p.get(), &v->session(), 0, 1));
             EXPECT_TRUE(v->settle());
             QString error;
             HeadlessSessionHost::Reopened reopened = v->reopen(error);
             EXPECT_TRUE(reopened.project) << error.toStdString();
             // An ASSERT cannot be used in a lambda that returns a value. The failure is already
             // reported, so this just avoids using an empty project.
             if (!reopened.project)
                 return before;
             v = std::move(reopened.view);
             p = std::move(reopened.project);
             // Confirms the premise of the case: with no pixels stored, whatever shows after the
             // add must come from the strokes.
             EXPECT_TRUE(v->session().readLayerPaint(0, F::kPainted, 1).isNull()) << "nothing of the kind is kept";
             p->undoStack.push(std::make_unique<AddChannelCommand>(p.get(), &v->session(), 0, K::Roughness, -1));
             return before;
         }},
        {"added, painted, the add undone and the store reconciled, redone", K::Metallic,
         [](std::unique_ptr<Project>& p, std::unique_ptr<HeadlessSessionHost>& v) {
             p->undoStack.push(std::make_unique<AddChannelCommand>(p.get(), &v->session(), 0, K::Metallic, -1));
             // The add is not told a fixed slot, so the new channel is looked up by its kind.
             const int channel = channelOfKind(*p, K::Metallic);
             // The stroke goes straight into the model and not onto the undo stack, so the add
             // remains the step that the following undo takes back.
             p->textureSets[0].layerStack.findLayer(F::kPainted)->strokes.push_back(
                 uvDab(channel, K::Metallic, 0.5f, 0.25f, 0.15f, {0.6f, 0.6f, 0.6f, 1.0f}, 7));
             // Writing a record paints nothing by itself. The replay has to be requested before
             // the pixels can be read.
             v->session().markRecipeReplayPending(0, F::kPainted);
             EXPECT_TRUE(v->settle());
             const QImage before = v->session().readLayerPaint(0, F::kPainted, channel);
             p->undoStack.undo();
             // Settling while the kind is gone is what lets the store drop its pixels. Without it,
             // the redo might find them still there and the strokes would not be tested.
             EXPECT_TRUE(v->settle());
             EXPECT_FALSE(v->session().isPaintKindOrphaned(0, K::Metallic)) << "an undone add keeps nothing";
             // Left unsettled on purpose of the shared part below, which settles once for both
             // cases.
             p->undoStack.redo();
             return before;
         }},
    };
    for (const ReAddedKindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own host and project, because it may replace them with reopened
        // ones.
        auto v = std::make_unique<HeadlessSessionHost>(makeTwoMaterialCube());
        std::unique_ptr<Project> p = buildStandardFixture(*v);
        const QImage before = c.reAdd(p, v);
        // A null picture would equal another null one, and the comparisons below would then pass
        // without any paint.
        ASSERT_FALSE(before.isNull());
        ASSERT_TRUE(v->settle());
        const int channel = channelOfKind(*p, c.kind);
        ASSERT_GE(channel, 0);
        EXPECT_EQ(v->session().readLayerPaint(0, F::kPainted, channel), before) << "in memory";

        QString error;
        HeadlessSessionHost::Reopened reopened = v->reopen(error);
        ASSERT_TRUE(reopened.project) << error.toStdString();
        EXPECT_EQ(reopened.view->session().readLayerPaint(0, F::kPainted, channel), before) << "reopened";
        reopened.project.reset();
        reopened.view.reset();
        p.reset();
    }
}

TEST_F(TextureSetCommandsGlTest, FormatChangeKeepsBakedPixelsInTheNewLayout)
{
    const QImage before = view->session().readLayerPaint(0, F::kBaked, 1); // L8: (value, coverage)
    // The new format has room for more than a value and its coverage, so the stored pixels must be
    // laid out anew and not just copied.
    project->undoStack.push(
        std::make_unique<SetChannelFormatCommand>(project.get(), &view->session(), 0, 1, ChannelFormat::RGBA8));
    ASSERT_TRUE(view->settle());
    const QImage after = view->session().readLayerPaint(0, F::kBaked, 1);
    ASSERT_FALSE(after.isNull());
    ASSERT_EQ(after.size(), before.size());
    // Every third row and column is compared, about a ninth of the texels.
    for (int y = 0; y < after.height(); y += 3) {
        for (int x = 0; x < after.width(); x += 3) {
            const QColor b = before.pixelColor(x, y);
            // The value is repeated in the three colour components and the coverage moves to
            // alpha: a stored pair of 200 and 128 becomes 200, 200, 200, 128.
            EXPECT_EQ(after.pixelColor(x, y), QColor(b.red(), b.red(), b.red(), b.green())) << x << "," << y;
        }
    }
    project->undoStack.undo();
    ASSERT_TRUE(view->settle());
    // The original picture comes back exactly, with no trace of the conversion.
    EXPECT_EQ(view->session().readLayerPaint(0, F::kBaked, 1), before);
}

TEST_F(TextureSetCommandsGlTest, UndoOfAFirstBakeGivesBackTheDocumentAndRedoTheExactTexels)
{
    CommandContext c{*project, *view};
    const QByteArray baked = positionTexels(3);
    // Captured before the next statement, because building the bake command already edits the
    // project.
    const QByteArray json = captureDocumentState(*project, *view, true).json;
    // This is the map's first bake in the second set, so its old side has settings but no texels.
    project->undoStack.push(liveBake(c, {{1, BakedMap::Normal, {1, 1, 0, 0, 0}, baked, {}}}));
    ASSERT_TRUE(view->settle());
    EXPECT_EQ(view->session().readTextureRaw(DocTextureKey::meshMap(1, int(BakedMap::Normal))), baked);

    project->undoStack.undo();
    ASSERT_TRUE(view->settle());
    EXPECT_EQ(captureDocumentState(*project, *view, true).json, json) << "the map is unbaked and linked as before";
    EXPECT_TRUE(project->textureSets[1].linked[0]);
    EXPECT_TRUE(view->session().readTextureRaw(DocTextureKey::meshMap(1, int(BakedMap::Normal))).isEmpty())
        << "no texture is left in use";
    ASSERT_FALSE(view->bakeFinished.empty());
    // The value has one bit per map, and the undo reports the one map it changed.
    EXPECT_EQ(view->bakeFinished.back(), 1u << int(BakedMap::Normal));

    // Other texels, from seed 9, are put in the map's place first. Redo then has to write its own
    // seed 3 texels and cannot pass on whatever the texture still held.
    view->session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::meshMap(1, int(BakedMap::Normal)), QImage(), positionTexels(9)));
    project->undoStack.redo();
    ASSERT_TRUE(view->settle());
    EXPECT_EQ(view->session().readTextureRaw(DocTextureKey::meshMap(1, int(BakedMap::Normal))), baked);
}

} // namespace
} // namespace tsln::test

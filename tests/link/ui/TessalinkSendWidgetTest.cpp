// The send through the window: the files written into the live-link folder (names, sizes and
// pixels read back) and the messages the add-on received, over the window's choices; ORM packing
// against a packing written here; names that would leave the folder; failed writes keeping the last
// send's files; and live update.
#include "TessalinkFixtures.h"

#include "export/ExportPreset.h"
#include "export/Exporter.h"
#include "link/ui/TessalinkMapFiles.h"
#include "support/FileTestUtil.h"
#include "support/MeshFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tsln;
using link::TessalinkWindow;
using test::FakeAddon;

namespace {

// Body: base colour, roughness, metallic, normal, height, ambient occlusion at 8 px; Head: base
// colour, roughness, metallic, normal at 4 px (no occlusion).
void addBodyAndHead(Project& project)
{
    using K = ChannelKind;
    // The order of these two calls fixes the set numbers: Body is set 0 and Head is set 1. The
    // fake read-backs encode that number, so expectations such as fakeComposite(1, 0, 4, 4)
    // (Head's base colour) and w.sets()[0] (Body) depend on it. The order of the kinds matters in
    // the same way, since it gives the channel positions.
    project.textureSets.push_back(
        test::makeSet("Body", 8, {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height, K::AmbientOcclusion}));
    project.textureSets.push_back(test::makeSet("Head", 4, {K::BaseColor, K::Roughness, K::Metallic, K::Normal}));
}

// Finds a channel by comparing kinds, but returns its place in this set's list, because the fake
// composites are coloured by position and not by kind. In Body, "ao" gives 5; in Head, which has
// no occlusion, it gives -1.
int positionOf(const TextureSet& set, const QString& key)
{
    const int kind = link::channelKindIndex(key);
    for (std::size_t i = 0; i < set.channels.size(); ++i) {
        if (int(set.channels[i].kind) == kind)
            return int(i);
    }
    return -1;
}

// The packing of ambient occlusion, roughness and metallic, pixel by pixel: sources are half or
// equal the size of the first, so nearest-pixel scaling reads (x / f, y / f).
QImage ormOracle(const QImage& ao, const QImage& roughness, const QImage& metallic)
{
    // The output takes the size of the first source present, tried as roughness, occlusion,
    // metallic. With occlusion at 8 px and roughness at 16 px the result is 16 px.
    const QImage& first = !roughness.isNull() ? roughness : !ao.isNull() ? ao : metallic;
    QImage out(first.size(), QImage::Format_RGBA8888);
    const auto red = [](const QImage& source, int x, int y, int w, int fallback) {
        if (source.isNull())
            return fallback;
        // Whole-number scale factor, so a source must not be wider than the output, or f would be
        // 0 and the divisions below would fail. With an output 16 wide and a source 8 wide, f is 2
        // and pixel (5, 3) reads source pixel (2, 1).
        const int f = w / source.width();
        return int(source.convertToFormat(QImage::Format_RGBA8888).constScanLine(y / f)[4 * (x / f)]);
    };
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            uchar* p = out.scanLine(y) + 4 * x;
            // A missing source gives a constant instead of a pixel: 255 for occlusion, 128 for
            // roughness, 0 for metallic. Roughness alone therefore packs to (255, roughness, 0,
            // 255).
            p[0] = uchar(red(ao, x, y, out.width(), 255));
            p[1] = uchar(red(roughness, x, y, out.width(), 128));
            p[2] = uchar(red(metallic, x, y, out.width(), 0));
            p[3] = 255;
        }
    }
    return out;
}

// A read-back composite as the file of its channel holds it: base colour and emissive with red,
// green and blue exactly as their export writes them (the per-channel preset's output of that
// channel, through the sRGB curve), alpha kept; every other channel unchanged.
QImage asSent(const QString& key, const QImage& composite)
{
    // The stem doubles as the test for a colour channel: any other key leaves it empty, and the
    // composite is then handed back untouched, as is a null one.
    const QString stem = key == "basecolor" ? "_basecolor" : key == "emissive" ? "_emissive" : QString();
    if (stem.isEmpty() || composite.isNull())
        return composite;
    const auto kind = std::size_t(link::channelKindIndex(key));
    const ExportPreset preset = ExportPresets::perChannelRaw();
    const auto output = std::find_if(preset.outputs.begin(), preset.outputs.end(), [&](const ExportOutput& o) {
        return QString::fromStdString(o.filenameStem).endsWith(stem);
    });
    // ADD_FAILURE records the failure without leaving the function, and the fatal ASSERT macros
    // cannot be used where a value is returned. The explicit return keeps the end iterator from
    // being dereferenced below; callers then compare against a null image.
    if (output == preset.outputs.end()) {
        ADD_FAILURE() << "no export output for " << key.toStdString();
        return {};
    }
    // The exporter takes one slot per channel kind, indexed by kind. Only the channel under test
    // is filled; the rest stay null.
    std::vector<QImage> channels(kChannelKindCount);
    channels[kind] = composite.convertToFormat(QImage::Format_RGBA8888);
    const QImage rgb = Exporter().assembleOutput(*output, channels, {}, QImage(), composite.width())
                           .convertToFormat(QImage::Format_RGB888);
    // Starts from the RGBA original so that its alpha survives. The loop then overwrites three
    // bytes of each four-byte pixel with the exported red, green and blue, which is why the source
    // steps by 3 and the target by 4.
    QImage sent = channels[kind];
    for (int y = 0; y < sent.height(); ++y) {
        for (int x = 0; x < sent.width(); ++x)
            std::copy_n(rgb.constScanLine(y) + 3 * x, 3, sent.scanLine(y) + 4 * x);
    }
    return sent;
}

// The largest difference of any component, both as 8-bit RGBA.
int maxDifference(const QImage& a, const QImage& b)
{
    // Images of different sizes give 1000, above the 255 a component can differ by, so the result
    // exceeds even the JPEG tolerance. A file that could not be loaded has an empty size and fails
    // here too. Two null images would compare as equal, so a caller must know that one side is
    // real.
    if (a.size() != b.size())
        return 1000;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    int worst = 0;
    for (int r = 0; r < x.height(); ++r) {
        for (int c = 0; c < 4 * x.width(); ++c)
            worst = std::max(worst, std::abs(int(x.constScanLine(r)[c]) - int(y.constScanLine(r)[c])));
    }
    return worst;
}

// Shared by the send tests and, through an alias, by the live-update tests. The helpers work on
// the fixture's lazily built window, so a test that builds its own window cannot use them for it.
class Send : public test::LinkWindowTest
{
protected:
    // The fixture's constructor has already run and must have created the project. The sets are
    // added before window() is first called, so its rows are built from them.
    Send() { addBodyAndHead(*project); }

    // The files directly in `dir`, sorted, temporary ones included.
    static QStringList filesIn(const QString& dir)
    {
        // Hidden files are listed as well, so a leftover temporary file with a leading dot shows
        // up in the comparison. Sorting by name lets the result be compared directly with a fixed
        // list, and a folder that does not exist gives an empty list.
        return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // The "/material" body as lines: its fixed fields, then per set "name: channel file tag, ...".
    QStringList describe(const QJsonObject& material, const QString& dir) const
    {
        // An empty mesh name prints as "-" and any other as "?", so the expected "update
        // principled - opengl bump standard" also checks that no mesh name was sent.
        QStringList out{QStringLiteral("%1 %2 %3 %4 %5 %6")
                            .arg(material["op"].toString(), material["engine"].toString(),
                                 material["meshName"].toString().isEmpty() ? "-" : "?",
                                 material["normalConvention"].toString(), material["heightMode"].toString(),
                                 material["preset"].toString())};
        // A set without maps still gets its line, for example "Head: " with the trailing space.
        // This lets a test tell a set sent empty from a set left out.
        for (const QJsonValue& set : material["sets"].toArray()) {
            QStringList maps;
            for (const QJsonValue& map : set["maps"].toArray()) {
                // The bare file name is printed only for a file directly in `dir`. A map written
                // elsewhere prints with its full path and so fails the comparison.
                const QString path = map["path"].toString();
                maps << map["channel"].toString() + " "
                            + (QFileInfo(path).absolutePath() == dir ? QFileInfo(path).fileName() : path) + " "
                            + map["colorspace"].toString();
            }
            out << set["name"].toString() + ": " + maps.join(", ");
        }
        return out;
    }

    // Every map the message names holds the pixels its set and channel gave.
    void expectPixels(const QJsonObject& material, const QString& format)
    {
        // The checks inside use ASSERT, which leaves this helper but not the calling test. Sizes
        // are taken from the set's own resolution, so the helper suits sends that do not choose an
        // output size.
        for (const QJsonValue& set : material["sets"].toArray()) {
            const QString name = set["name"].toString();
            int index = -1;
            for (std::size_t i = 0; i < project->textureSets.size(); ++i) {
                // The search does not stop at a match, so of several sets with one name the last
                // is used. That agrees with the files, where a later set of the same name
                // overwrites the earlier one's.
                if (QString::fromStdString(project->textureSets[i].name) == name)
                    index = int(i);
            }
            ASSERT_GE(index, 0);
            const TextureSet& ts = project->textureSets[std::size_t(index)];
            const int n = ts.resolution;
            for (const QJsonValue& map : set["maps"].toArray()) {
                const QString key = map["channel"].toString();
                SCOPED_TRACE((name + " " + key).toStdString());
                const QImage file(map["path"].toString());
                ASSERT_FALSE(file.isNull());
                QImage expected;
                // Gives a null image for an unchecked row or a channel the set lacks, which
                // ormOracle turns into its constants. For "ORM with roughness alone" both
                // occlusion and metallic come back null here although Body has them.
                const auto composite = [&](const QString& k) {
                    const int p = positionOf(ts, k);
                    if (!row(qPrintable(k)).check->isChecked())
                        return QImage();
                    return p < 0 ? QImage() : test::fakeComposite(index, p, n, n, generation);
                };
                // The packed map has no channel of its own to look up, so its expectation is built
                // from the three sources and compared exactly. The cases that pack keep the
                // default PNG format, which loses nothing.
                if (key == "orm") {
                    expected = ormOracle(composite("ao"), composite("roughness"), composite("metallic"));
                    EXPECT_EQ(file.convertToFormat(QImage::Format_RGBA8888), expected);
                    continue;
                }
                // The normal is expected from the final-normal provider and not from the channel's
                // composite. The same pixels are expected for either normal convention; the
                // convention shows in the message alone.
                expected = key == "normal" ? test::fakeFinalNormal(index, n) : asSent(key, composite(key));
                // PNG is the one format where the normal must keep 16 bits per component. The
                // other formats are compared as 8-bit RGBA: exactly for tga and tiff, within 24 of
                // 255 for jpeg, which is lossy.
                if (format == "png" && key == "normal") {
                    EXPECT_EQ(file.format(), QImage::Format_RGBA64) << "the final normal keeps its 16 bits";
                    EXPECT_EQ(file.convertToFormat(QImage::Format_RGBA64), expected);
                } else {
                    EXPECT_LE(maxDifference(file, expected), format == "jpeg" ? 24 : 0);
                }
            }
        }
    }

    // Resets the window to its defaults, writing into a fresh sub-folder, Body chosen.
    QString freshWindowInto(const QString& name)
    {
        // Dropping the old window comes first, since window() would otherwise return the existing
        // one with the last case's choices. References and rows taken from the old window are
        // invalid afterwards. The sub-folder is only named here; creating it is left to the send.
        dropWindow();
        const QString dir = QDir(folder()).filePath(name);
        TessalinkWindow& w = window();
        setFolder(dir);
        chooseSets({"Body"});
        (void)w;
        return dir;
    }

    // The row is returned by value, but its members point at the window's live widgets, so changes
    // made through the copy reach the window. Fetch it again after freshWindowInto().
    TessalinkWindow::ChannelRow row(const char* key)
    {
        for (const TessalinkWindow::ChannelRow& r : window().channels()) {
            if (r.key == key)
                return r;
        }
        ADD_FAILURE() << key;
        return {};
    }
    // Sets the state of each row, so channels checked by default are unchecked unless named. A key
    // that matches no row is ignored without a failure, so a typo shows up later as a missing
    // file.
    void checkOnly(const QStringList& keys)
    {
        for (const TessalinkWindow::ChannelRow& r : window().channels())
            r.check->setChecked(keys.contains(r.key));
    }
};

// Table-driven: each case gets a fresh window and its own sub-folder, while the fake add-on and
// its request list are shared by them all. One send is then checked from four sides: files on
// disk, the box, the messages and the pixels.
TEST_F(Send, FilesAndMessagesFollowTheChoices)
{
    test::FakeAddon addon;
    registerAddon(addon, "Blender", "blender", "CYCLES");
    // The source file has to exist on disk, because a mesh path whose file is gone is not sent, as
    // the next test shows.
    const QString mesh = out.filePath("source.obj");
    ASSERT_TRUE(test::writeFileBytes(mesh, "o cube\n"));
    project->meshPath = mesh.toStdString();

    struct Case
    {
        const char* what;
        std::function<void(TessalinkWindow&)> choose;
        // The button decides more than the mesh: Send puts "create" in the message's op field and
        // Update puts "update". Only Send may be preceded by a "/mesh" request.
        bool send; // Send, else Update
        // In name order, to match filesIn(). The maps in `material` follow the window's channel
        // order instead, so the two lists can differ: the defaults end with roughness on disk but
        // with normal in the message.
        QStringList files;
        QStringList material;
        QString mesh; // the "/mesh" path, empty for none
        QString box;
    };
    QString glbWritten;
    const std::vector<Case> cases = {
        {"defaults", [](TessalinkWindow&) {}, false,
         {"Body_basecolor.png", "Body_metallic.png", "Body_normal.png", "Body_roughness.png"},
         {"update principled - opengl bump standard",
          "Body: basecolor Body_basecolor.png sRGB, metallic Body_metallic.png Non-Color, roughness "
          "Body_roughness.png Non-Color, normal Body_normal.png Non-Color"},
         "", "Sent 4 maps to Blender."},
        {"base colour and metallic", [&](TessalinkWindow&) { checkOnly({"basecolor", "metallic"}); }, false,
         {"Body_basecolor.png", "Body_metallic.png"},
         {"update principled - opengl bump standard",
          "Body: basecolor Body_basecolor.png sRGB, metallic Body_metallic.png Non-Color"},
         "", "Sent 2 maps to Blender."},
        {"suffixes: spaced, blank, holding a separator",
         [&](TessalinkWindow&) {
             // Three suffix rules at once: "  col " is trimmed to "col", a blank one falls back to
             // the channel key, and one holding a separator drops its map. Three channels are
             // checked, yet two files are written and counted.
             checkOnly({"basecolor", "metallic", "roughness"});
             row("basecolor").suffixEdit->setText("  col ");
             row("metallic").suffixEdit->setText("   ");
             row("roughness").suffixEdit->setText("../rough");
         },
         false, {"Body_col.png", "Body_metallic.png"},
         {"update principled - opengl bump standard",
          "Body: basecolor Body_col.png sRGB, metallic Body_metallic.png Non-Color"},
         "", "Sent 2 maps to Blender."},
        {"ORM with roughness alone of the three", [&](TessalinkWindow& w) {
             // One source is enough to write the packed file, and roughness then gets no file of
             // its own. The two unchecked channels are packed as constants.
             checkOnly({"basecolor", "roughness"});
             w.widgets().presetCombo->setCurrentIndex(1);
         },
         false, {"Body_basecolor.png", "Body_orm.png"},
         {"update principled - opengl bump orm", "Body: basecolor Body_basecolor.png sRGB, orm Body_orm.png Non-Color"},
         "", "Sent 2 maps to Blender."},
        {"ORM with all three", [&](TessalinkWindow& w) {
             // The box counts files and not checked channels: three sources packed together report
             // "Sent 1 map".
             checkOnly({"roughness", "metallic", "ao"});
             w.widgets().presetCombo->setCurrentIndex(1);
         },
         false, {"Body_orm.png"}, {"update principled - opengl bump orm", "Body: orm Body_orm.png Non-Color"}, "",
         "Sent 1 map to Blender."},
        {"ORM with none of the three", [&](TessalinkWindow& w) {
             // With none of the three sources checked no packed file is written, but the message
             // still carries the chosen preset, "orm".
             checkOnly({"basecolor", "height"});
             w.widgets().presetCombo->setCurrentIndex(1);
         },
         false, {"Body_basecolor.png", "Body_height.png"},
         {"update principled - opengl bump orm",
          "Body: basecolor Body_basecolor.png sRGB, height Body_height.png Non-Color"},
         "", "Sent 2 maps to Blender."},
        {"linear working space tags occlusion like colour", [&](TessalinkWindow& w) {
             // The working space changes the tag of base colour and occlusion but not that of
             // metallic, which stays Non-Color.
             checkOnly({"basecolor", "metallic", "ao"});
             w.widgets().colorspaceCombo->setCurrentIndex(1);
         },
         false, {"Body_ao.png", "Body_basecolor.png", "Body_metallic.png"},
         {"update principled - opengl bump standard",
          "Body: basecolor Body_basecolor.png Linear Rec.709, metallic Body_metallic.png Non-Color, ao Body_ao.png "
          "Linear Rec.709"},
         "", "Sent 3 maps to Blender."},
        {"sRGB to ACES and ACES", [&](TessalinkWindow& w) {
             checkOnly({"basecolor"});
             w.widgets().colorspaceCombo->setCurrentIndex(3);
             chooseSets({"Body", "Head"});
         },
         false, {"Body_basecolor.png", "Head_basecolor.png"},
         {"update principled - opengl bump standard", "Body: basecolor Body_basecolor.png ACEScg",
          "Head: basecolor Head_basecolor.png ACEScg"},
         "", "Sent 2 maps to Blender."},
        {"a set without occlusion writes none", [&](TessalinkWindow& w) {
             // Head is chosen but has no occlusion, so the message names it with an empty map list
             // and the count covers Body's file alone.
             checkOnly({"ao"});
             w.widgets().colorspaceCombo->setCurrentIndex(2);
             chooseSets({"Body", "Head"});
         },
         false, {"Body_ao.png"}, {"update principled - opengl bump standard", "Body: ao Body_ao.png sRGB", "Head: "},
         "", "Sent 1 map to Blender."},
        {"DirectX normal", [&](TessalinkWindow&) {
             checkOnly({"normal"});
             row("normal").normalFormatCombo->setCurrentIndex(1);
         },
         false, {"Body_normal.png"}, {"update principled - directx bump standard", "Body: normal Body_normal.png Non-Color"},
         "", "Sent 1 map to Blender."},
        {"an unchecked DirectX normal", [&](TessalinkWindow&) {
             // The convention is reported only when a normal is sent: DirectX is selected here,
             // but with the row unchecked the message says "opengl".
             row("normal").normalFormatCombo->setCurrentIndex(1);
             checkOnly({"basecolor"});
         },
         false, {"Body_basecolor.png"}, {"update principled - opengl bump standard", "Body: basecolor Body_basecolor.png sRGB"},
         "", "Sent 1 map to Blender."},
        {"tga", [&](TessalinkWindow& w) { checkOnly({"basecolor", "normal"}); w.widgets().formatCombo->setCurrentIndex(1); },
         false, {"Body_basecolor.tga", "Body_normal.tga"},
         {"update principled - opengl bump standard",
          "Body: basecolor Body_basecolor.tga sRGB, normal Body_normal.tga Non-Color"},
         "", "Sent 2 maps to Blender."},
        {"tiff", [&](TessalinkWindow& w) { checkOnly({"basecolor", "normal"}); w.widgets().formatCombo->setCurrentIndex(2); },
         false, {"Body_basecolor.tiff", "Body_normal.tiff"},
         {"update principled - opengl bump standard",
          "Body: basecolor Body_basecolor.tiff sRGB, normal Body_normal.tiff Non-Color"},
         "", "Sent 2 maps to Blender."},
        {"jpeg", [&](TessalinkWindow& w) { checkOnly({"basecolor", "normal"}); w.widgets().formatCombo->setCurrentIndex(3); },
         false, {"Body_basecolor.jpeg", "Body_normal.jpeg"},
         {"update principled - opengl bump standard",
          "Body: basecolor Body_basecolor.jpeg sRGB, normal Body_normal.jpeg Non-Color"},
         "", "Sent 2 maps to Blender."},
        {"Send with the source mesh", [&](TessalinkWindow&) { checkOnly({"basecolor"}); chooseSets({"Body"}, true); },
         true, {"Body_basecolor.png"}, {"create principled - opengl bump standard", "Body: basecolor Body_basecolor.png sRGB"},
         mesh, "Sent 1 map to Blender."},
        {"Update with the mesh checked sends no mesh",
         [&](TessalinkWindow&) { checkOnly({"basecolor"}); chooseSets({"Body"}, true); }, false, {"Body_basecolor.png"},
         {"update principled - opengl bump standard", "Body: basecolor Body_basecolor.png sRGB"}, "",
         "Sent 1 map to Blender."},
        {"the mesh alone", [&](TessalinkWindow&) { chooseSets({}, true); }, true, {},
         {"create principled - opengl bump standard"}, mesh, "Sent 0 maps to Blender."},
    };
    // Counts the requests of the earlier cases, since the add-on's list grows across the whole
    // table. The first message of a case is at this index.
    int seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's position in the table names its folder: "0", "1" and so on. The pointer
        // difference works because `c` is a reference into the vector and not a copy.
        const QString dir = freshWindowInto(QString::number(&c - cases.data()));
        TessalinkWindow& w = window();
        c.choose(w);
        const QString format = w.widgets().formatCombo->currentText();
        boxes.clear();
        (c.send ? w.widgets().sendButton : w.widgets().updateButton)->click();
        // The click returns with the files written and the box recorded, so those checks need no
        // waiting. Delivery to the add-on goes on in the event loop, which is why the requests are
        // waited for below.
        EXPECT_FALSE(w.isSending());
        EXPECT_EQ(filesIn(dir), c.files);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
        const int expected = seen + (c.mesh.isEmpty() ? 1 : 2);
        ASSERT_TRUE(waitForRequests(addon, expected));
        // The wait above ends as soon as enough requests have arrived. This short pause gives a
        // surplus one time to come in, so that the exact count can catch it.
        QTest::qWait(20);
        ASSERT_EQ(int(addon.requests.size()), expected) << received(addon).join("\n").toStdString();
        if (!c.mesh.isEmpty()) {
            // The mesh must arrive before the material, so it is at `seen` and the material is
            // last.
            EXPECT_EQ(addon.requests[seen].path, "/mesh");
            EXPECT_EQ(bodyOf(addon.requests[seen]), (QJsonObject{{"path", c.mesh}}));
        }
        const FakeAddon::Request& material = addon.requests.back();
        EXPECT_EQ(material.path, "/material");
        EXPECT_EQ(describe(bodyOf(material), dir), c.material);
        expectPixels(bodyOf(material), format);
        seen = expected;
    }
}

// Two add-ons are registered at once, with the App combo choosing between them. The choice decides
// which mesh file is used and whose name the box shows, but not who receives the messages.
TEST_F(Send, MeshChoiceForGodotAndAMissingSource)
{
    test::FakeAddon blender;
    test::FakeAddon godot;
    registerAddon(blender, "Blender", "blender");
    registerAddon(godot, "Godot", "godot", "forward_plus");
    const QString dir = freshWindowInto("mesh");
    TessalinkWindow& w = window();
    const std::shared_ptr<const Mesh> mesh = test::makeQuad();
    checkOnly({"basecolor"});
    chooseSets({"Body"}, true);
    // This file is never created, so the Blender case has a path but no source to send. The Godot
    // case does not need it, because its mesh is written from the one shown.
    project->meshPath = out.filePath("gone.obj").toStdString();

    struct Case
    {
        const char* what;
        int app;       // the App combo's position
        bool writerOk; // whether a mesh is shown for the GLB writer
        QString mesh;  // the "/mesh" path, empty for none
    };
    const QString glb = dir + "/tessalink_mesh.glb";
    const std::vector<Case> cases = {
        {"Godot: the GLB is written and named", 1, true, glb},
        {"Godot: no mesh to write sends no mesh (and no source)", 1, false, ""},
        {"Blender: a deleted source mesh sends no mesh", 0, true, ""},
    };
    int seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's file, so the existence check at the end of the loop speaks
        // about this send alone.
        QFile::remove(glb);
        context.shownMesh = c.writerOk ? mesh : nullptr;
        w.widgets().appCombo->setCurrentIndex(c.app);
        w.widgets().sendButton->click();
        const int perAddon = c.mesh.isEmpty() ? 1 : 2;
        ASSERT_TRUE(waitForRequests(blender, seen + perAddon));
        ASSERT_TRUE(waitForRequests(godot, seen + perAddon));
        QTest::qWait(20);
        // Every add-on gets the same messages, whichever is chosen.
        for (const FakeAddon* addon : {&blender, &godot}) {
            ASSERT_EQ(int(addon->requests.size()), seen + perAddon);
            if (!c.mesh.isEmpty()) {
                EXPECT_EQ(addon->requests[seen].path, "/mesh");
                EXPECT_EQ(bodyOf(addon->requests[seen]), (QJsonObject{{"path", c.mesh}}));
            }
            EXPECT_EQ(bodyOf(addon->requests.back())["op"].toString(), "create");
        }
        // A shown mesh is not enough for the file to be written: the Blender case has one too, and
        // no GLB may appear there.
        EXPECT_EQ(QFileInfo::exists(glb), c.writerOk && c.app == 1);
        seen += perAddon;
    }
    // The boxes are not cleared between cases, so only the last one is compared. It names Blender,
    // the app of the last case, although Godot got the message as well.
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes.back().text, "Sent 1 map to Blender.");
}

TEST_F(Send, OrmPacksSourcesOfDifferentSizesAndSizesScaleTheFiles)
{
    test::FakeAddon addon;
    registerAddon(addon, "Blender", "blender");
    using K = ChannelKind;
    // Roughness at 16 and occlusion at 8 in one set: the provider gives each channel its own size.
    project->textureSets.push_back(test::makeSet("Mixed", 16, {K::Roughness, K::AmbientOcclusion}));
    // "Mixed" was added third, so it is set 2, with roughness at position 0 and occlusion at
    // position 1. It is added before the window is built so that it gets a row.
    const QString dir = freshWindowInto("orm");
    TessalinkWindow& w = window();
    // Replaced after the window was built, so the window has to read the provider at the time of
    // the send. Position 1, the occlusion, comes back at half the size of the roughness.
    context.channelComposite = [](int set, int position) {
        const int n = position == 1 ? 8 : 16;
        return test::fakeComposite(set, position, n, n);
    };
    chooseSets({"Mixed"});
    checkOnly({"roughness", "ao"});
    w.widgets().presetCombo->setCurrentIndex(1);
    w.widgets().updateButton->click();
    ASSERT_TRUE(waitForRequests(addon, 1));
    EXPECT_EQ(filesIn(dir), QStringList{"Mixed_orm.png"});
    const QImage packed(dir + "/Mixed_orm.png");
    EXPECT_EQ(packed.size(), QSize(16, 16));
    EXPECT_EQ(packed.convertToFormat(QImage::Format_RGBA8888),
              ormOracle(test::fakeComposite(2, 1, 8, 8), test::fakeComposite(2, 0, 16, 16), QImage()));

    // A set's own size, else the global Size, scales each file; the final normal is asked at it.
    checkOnly({"basecolor", "normal"});
    w.widgets().presetCombo->setCurrentIndex(0);
    chooseSets({"Body", "Head"});
    // Body's own size takes precedence over the global one set next, so Body is written at 128 and
    // Head, without its own size, at 256.
    w.sets()[0].sizeCombo->setCurrentText("128"); // Body
    w.widgets().outputSizeCombo->setCurrentIndex(2); // 256x256, for Head
    context.channelComposite = [this](int set, int position) {
        const int n = project->textureSets.at(std::size_t(set)).resolution;
        return test::fakeComposite(set, position, n, n);
    };
    normalSizes.clear();
    w.widgets().updateButton->click();
    ASSERT_TRUE(waitForRequests(addon, 2));
    // The normal is requested at the final size, one call per set in set order, and not read at 8
    // or 4 pixels and enlarged afterwards as the composites are.
    EXPECT_EQ(normalSizes, (std::vector<int>{128, 256}));
    EXPECT_EQ(QImage(dir + "/Body_basecolor.png").size(), QSize(128, 128));
    EXPECT_EQ(QImage(dir + "/Head_basecolor.png").size(), QSize(256, 256));
    EXPECT_EQ(QImage(dir + "/Body_normal.png").size(), QSize(128, 128));
    // The expected order is colour conversion first and smooth scaling after it. The other order
    // would blend different values, and no difference is tolerated here.
    EXPECT_LE(maxDifference(QImage(dir + "/Head_basecolor.png"),
                            asSent("basecolor", test::fakeComposite(1, 0, 4, 4))
                                .scaled(256, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              0);
}

TEST_F(Send, NamesThatWouldLeaveTheFolderAndSetsOfOneName)
{
    test::FakeAddon addon;
    registerAddon(addon, "Blender", "blender");
    // Renamed before the window exists, so the rows carry these names. chooseSets() selects by
    // name and therefore checks both rows called "Twin".
    project->textureSets[0].name = "../x";
    project->textureSets[1].name = "Twin";
    using K = ChannelKind;
    project->textureSets.push_back(test::makeSet("Twin", 4, {K::BaseColor}));
    const QString dir = freshWindowInto("names");
    chooseSets({"../x", "Twin"});
    checkOnly({"basecolor"});
    window().widgets().updateButton->click();
    ASSERT_TRUE(waitForRequests(addon, 1));
    // Nothing lands outside the folder; the second Twin's pixels replace the first's.
    EXPECT_EQ(filesIn(dir), QStringList{"Twin_basecolor.png"});
    // This is where "../x_basecolor.png" would land, seen from the sub-folder the send writes
    // into.
    EXPECT_FALSE(QFileInfo::exists(folder() + "/x_basecolor.png"));
    EXPECT_EQ(QImage(dir + "/Twin_basecolor.png").convertToFormat(QImage::Format_RGBA8888),
              asSent("basecolor", test::fakeComposite(2, 0, 4, 4)));
    // The set with the refused name stays in the message without maps. Both twins name the same
    // file, so the box counts 2 maps while one file is on disk.
    EXPECT_EQ(describe(bodyOf(addon.requests[0]), dir),
              (QStringList{"update principled - opengl bump standard", "../x: ",
                           "Twin: basecolor Twin_basecolor.png sRGB", "Twin: basecolor Twin_basecolor.png sRGB"}));
    EXPECT_EQ(boxes.back().text, "Sent 2 maps to Blender.");
}

TEST_F(Send, FailedWritesKeepTheLastSendsFilesWhole)
{
    test::FakeAddon addon;
    registerAddon(addon, "Blender", "blender");
    // Body's noise files are far past the limit below; Head's 4-pixel files well under it.
    project->textureSets[0].resolution = 128;
    const QString dir = freshWindowInto("full");
    chooseSets({"Body", "Head"});
    checkOnly({"basecolor", "metallic"});
    noise = true; // no encoder shrinks these
    window().widgets().updateButton->click();
    ASSERT_TRUE(waitForRequests(addon, 1));
    const QByteArray body = test::fileBytes(dir + "/Body_basecolor.png");
    const QByteArray head = test::fileBytes(dir + "/Head_basecolor.png");
    // Guards the test's own premise: if the noise were compressed below the 16384-byte limit,
    // Body's write would succeed and the first round would prove nothing. At 128 pixels the raw
    // image is 128 * 128 * 4 = 65536 bytes.
    ASSERT_GT(body.size(), 40000);

    // Changes the pixels of later sends. Otherwise a rewritten file could equal the old one, and
    // neither "kept" nor "written" could be told from its bytes.
    generation = 1;
    for (const auto& [what, limit] : std::vector<std::pair<const char*, rlim_t>>{{"part way", 16 * 1024}, {"every write", 0}}) {
        SCOPED_TRACE(what);
        boxes.clear();
        const int before = int(addon.requests.size());
        {
            // The limit lasts for this block alone. It is lifted before the test waits, reads
            // files back or reports, so that only the send runs under it.
            test::FileSizeLimit full(limit);
            ASSERT_TRUE(full.active());
            window().widgets().updateButton->click();
        }
        ASSERT_TRUE(waitForRequests(addon, before + 1));
        EXPECT_EQ(test::fileBytes(dir + "/Body_basecolor.png"), body) << "the previous file, byte for byte";
        EXPECT_EQ(filesIn(dir), (QStringList{"Body_basecolor.png", "Body_metallic.png", "Head_basecolor.png",
                                             "Head_metallic.png"}))
            << "no temporary file is left";
        // A set whose writes failed is still named, with no maps, so the add-on is not pointed at
        // files of an earlier send. At 16384 bytes Head's small files pass; at 0 nothing does.
        const QStringList expected =
            limit > 0 ? QStringList{"update principled - opengl bump standard", "Body: ",
                                    "Head: basecolor Head_basecolor.png sRGB, metallic Head_metallic.png Non-Color"}
                      : QStringList{"update principled - opengl bump standard", "Body: ", "Head: "};
        EXPECT_EQ(describe(bodyOf(addon.requests.back()), dir), expected);
        EXPECT_EQ(boxes.back().text, limit > 0 ? "Sent 2 maps to Blender." : "Sent 0 maps to Blender.");
        // Compared in the first round only: that round has already replaced Head's file, so in the
        // second it differs from `head` without having been written again.
        if (limit > 0)
            EXPECT_NE(test::fileBytes(dir + "/Head_basecolor.png"), head) << "the small files were written";
    }
}

// The refusals are checked through the last box shown, one after another on the same window, so
// each step must undo the condition of the one before it.
TEST_F(Send, RefusalsAndAPeerThatNeverAnswers)
{
    test::FakeAddon silent;
    silent.answer = false;
    registerAddon(silent, "Mute", "blender");
    TessalinkWindow& w = window();
    chooseSets({"Body"});
    checkOnly({});
    w.widgets().sendButton->click();
    EXPECT_EQ(boxes.back().text, "No channels are checked.");
    EXPECT_EQ(boxes.back().icon, QMessageBox::Warning);
    EXPECT_TRUE(filesIn(folder()).isEmpty());

    // A file where the folder should be.
    checkOnly({"basecolor"});
    const QString blocked = out.filePath("blocked");
    ASSERT_TRUE(test::writeFileBytes(blocked, "x"));
    // The parent of the requested folder is a regular file, so creating the folder fails whatever
    // the user's rights are.
    setFolder(blocked + "/sub");
    w.widgets().sendButton->click();
    EXPECT_EQ(boxes.back().text, "Cannot create output folder:\n" + blocked + "/sub");

    // A peer that takes the request and never answers does not hold the window.
    setFolder(out.filePath("ok"));
    w.widgets().sendButton->click();
    // The box is there as soon as the click returns, before the request is known to have arrived.
    // The second click below shows that an unanswered request does not block another send.
    EXPECT_EQ(boxes.back().text, "Sent 1 map to Mute.");
    ASSERT_TRUE(waitForRequests(silent, 1));
    EXPECT_TRUE(w.widgets().sendButton->isEnabled());
    w.widgets().updateButton->click();
    EXPECT_EQ(boxes.back().text, "Sent 1 map to Mute.");

    // Without read-backs.
    context.readsBack = false;
    w.widgets().sendButton->click();
    EXPECT_EQ(boxes.back().text, "Export is unavailable (no viewport bound).");
}

TEST_F(Send, TheClosingBoxShowsTheAddonsNameAsText)
{
    test::FakeAddon addon;
    registerAddon(addon, "<b>Bold</b>", "blender");
    // The window's own boxes, not the recording of the fixture.
    context.channelComposite = [](int set, int position) { return test::fakeComposite(set, position, 4, 4); };
    // Without a final-normal provider the normal is skipped, so the four default channels give the
    // "3 maps" expected below.
    context.finalNormal = {};
    TessalinkWindow w(&manager, context);
    const_cast<QLineEdit*>(w.widgets().pathEdit)->setText(out.filePath("bold"));
    w.sets()[0].check->setChecked(true);
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    // The click below does not return while the modal box is open. The timer must be running
    // before it: it fires inside the box's own event loop, notes the text and presses OK. Without
    // it the test would hang.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            format = box->textFormat();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start();
    w.widgets().updateButton->click();
    EXPECT_EQ(text.toStdString(), "Sent 3 maps to <b>Bold</b>.");
    // The text alone is not enough: with automatic detection the tags in the name would be
    // rendered as bold. Plain text shows them literally.
    EXPECT_EQ(format, Qt::PlainText);
}

using LiveUpdate = Send;

TEST_F(LiveUpdate, OneSilentUpdateAfterTheLastEdit)
{
    test::FakeAddon addon;
    registerAddon(addon, "Blender", "blender");
    TessalinkWindow& w = window();
    // The mesh is checked on purpose, so that the later request checks prove a live update leaves
    // it out.
    chooseSets({"Body"}, true);
    checkOnly({"basecolor"});
    // Restarted at every edit: the time since the last one, however long the waits between them took.
    QElapsedTimer sinceLastEdit;
    // Five edits 100 ms apart take 500 ms, longer than the 400 ms delay, while each gap is
    // shorter. A timer that was not restarted at each edit would fire within the burst. On return
    // about 100 ms have passed since the last edit.
    const auto burst = [&] {
        for (int i = 0; i < 5; ++i) {
            w.notifyDocumentMutated();
            sinceLastEdit.start();
            QTest::qWait(100);
        }
    };

    // Off: nothing.
    burst();
    QTest::qWait(600);
    EXPECT_TRUE(addon.requests.isEmpty());

    w.widgets().liveUpdateCheck->setChecked(true);
    burst();
    QTRY_COMPARE_WITH_TIMEOUT(addon.requests.size(), 1, 3000);
    // The margin below 400 ms allows for timer inaccuracy, yet still catches a delay counted from
    // the first edit: that request would be found right after the burst, at about 100 ms.
    EXPECT_GE(sinceLastEdit.elapsed(), 300) << "400 ms after the last edit, not the first";
    EXPECT_EQ(addon.requests[0].path, "/material");
    EXPECT_EQ(bodyOf(addon.requests[0])["op"].toString(), "update");
    EXPECT_TRUE(boxes.empty()) << "live update shows nothing";
    QTest::qWait(600);
    EXPECT_EQ(addon.requests.size(), 1) << "one update per burst, never a mesh";

    // Busy: none, then one once free.
    context.blocks = EditGate::kBlockProjectBusy;
    // One edit is made while the project is busy, and none after it is free again. The second
    // request can therefore come only from an update that was kept pending.
    w.notifyDocumentMutated();
    QTest::qWait(1000);
    EXPECT_EQ(addon.requests.size(), 1);
    context.blocks = EditGate::kEditFree;
    QTRY_COMPARE_WITH_TIMEOUT(addon.requests.size(), 2, 3000);

    // Nothing chosen: nothing.
    chooseSets({});
    w.notifyDocumentMutated();
    QTest::qWait(600);
    EXPECT_EQ(addon.requests.size(), 2);

    // The project replaced between two edits: the rows are rebuilt, unchecked, and nothing goes
    // out under the old names.
    chooseSets({"Body"});
    w.notifyDocumentMutated();
    // Destroys the old project while an update is pending. No event loop runs before setProject(),
    // so the live timer cannot fire in between and meet rows of the deleted sets.
    project = std::make_unique<Project>();
    project->textureSets.push_back(test::makeSet("Other", 4, {ChannelKind::BaseColor}));
    w.setProject(project.get());
    w.notifyDocumentMutated();
    QTest::qWait(700);
    EXPECT_EQ(addon.requests.size(), 2);
    EXPECT_FALSE(window().widgets().liveTimer->isActive());
}

TEST_F(LiveUpdate, ARowOfAReplacedProjectSendsNothingUnderItsName)
{
    test::FakeAddon addon;
    registerAddon(addon, "Blender", "blender");
    const QString dir = freshWindowInto("stale");
    checkOnly({"basecolor"});
    // Replaced without a wiring: the send itself skips a row whose set changed name or went.
    project->textureSets[0].name = "Other";
    project->textureSets.pop_back();
    chooseSets({"Body", "Head"});
    window().widgets().updateButton->click();
    ASSERT_TRUE(waitForRequests(addon, 1));
    EXPECT_TRUE(filesIn(dir).isEmpty());
    // The message still goes out, but with its fixed fields alone. Unlike a set whose writes
    // failed, a stale row is not even named.
    EXPECT_EQ(describe(bodyOf(addon.requests[0]), dir), QStringList{"update principled - opengl bump standard"});
}

} // namespace

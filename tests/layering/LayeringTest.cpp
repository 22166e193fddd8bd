#include "IncludeLayering.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <initializer_list>

namespace tsln::test {
namespace {

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(f.readAll()) : QString();
}

LayerTable projectTable()
{
    QString error;
    LayerTable table = LayerTable::parse(readText(TSLN_LAYER_TABLE), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return table;
}

QString joined(const std::vector<LayerViolation>& violations)
{
    QString text;
    for (const LayerViolation& v : violations)
        text += v.text() + '\n';
    return text;
}

// One file of a small source tree: its path below src/ and its text.
struct TreeFile
{
    const char* path;
    const char* text;
};

// Writes the files below `src`; false when one cannot be written.
bool writeTree(const QDir& src, std::initializer_list<TreeFile> files)
{
    for (const TreeFile& f : files) {
        const QString path = src.filePath(f.path);
        QFile out(path);
        if (!QDir().mkpath(QFileInfo(path).path()) || !out.open(QIODevice::WriteOnly) || out.write(f.text) < 0)
            return false;
    }
    return true;
}

TEST(LayeringTest, EveryIncludeOfTheSourceTreeFollowsTheLayerTable)
{
    const LayerTable table = projectTable();
    ASSERT_TRUE(table.contains("mesh"));
    const std::vector<LayerViolation> violations = findLayerViolations(TSLN_SOURCE_ROOT "/src", table);
    EXPECT_TRUE(violations.empty()) << joined(violations).toStdString();
}

TEST(LayeringTest, TheTableHasNoCycleAndTheBuildListsFoldersAfterWhatTheyInclude)
{
    const LayerTable table = projectTable();
    EXPECT_TRUE(table.cycle().isEmpty()) << table.cycle().join(" -> ").toStdString();

    const QStringList order = sourceFolderOrder(readText(TSLN_SOURCE_ROOT "/CMakeLists.txt"));
    ASSERT_FALSE(order.isEmpty());
    for (int i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(table.contains(order[i])) << order[i].toStdString() << " is built but not in the table";
        for (int j = i + 1; j < order.size(); ++j)
            EXPECT_FALSE(table.allows(order[i], order[j]) && order[i] != order[j])
                << order[i].toStdString() << " is built before " << order[j].toStdString()
                << ", which it includes";
    }
    // Every folder that is a library (has a CMakeLists.txt) is in the build list.
    for (const auto& entry : table.directEdges()) {
        const QString folder = entry.first;
        if (QFile::exists(QStringLiteral(TSLN_SOURCE_ROOT "/src/%1/CMakeLists.txt").arg(folder)))
            EXPECT_TRUE(order.contains(folder)) << folder.toStdString() << " is missing from TSLN_SOURCE_FOLDERS";
    }
}

// The check itself, on a small tree: it must name the file, the line and the edge of an include
// that runs up the layers, and leave alone the ones that run down, directly or through a folder.
TEST(LayeringTest, AnUpwardIncludeIsNamedWithItsFileLineAndEdge)
{
    QString error;
    const LayerTable table = LayerTable::parse("mesh:\nmodel: mesh\nrender: model\nrenderer: render\n"
                                               "viewport: renderer\napp: *\n",
                                               &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir src(dir.filePath("src"));
    ASSERT_TRUE(
        writeTree(src, {
                           {"mesh/Mesh.h", "#pragma once\n#include <vector>\n"},
                           {"model/Layer.h", "#include \"mesh/Mesh.h\"\n"},
                           // down, through model
                           {"render/Pass.cpp", "#include \"render/Pass.h\"\n#include \"mesh/Mesh.h\"\n"},
                           // up: line 3
                           {"render/Pass.h", "// a pass\n\n  #  include \"renderer/Renderer.h\"\n"},
                           // parent below
                           {"renderer/Renderer.h", "#include \"render/Pass.h\"\n#include \"ui_x.h\"\n"},
                           {"viewport/View.cpp", "#include \"app/Shell.h\"\n"}, // up: line 1
                           {"app/Shell.h", "#include \"viewport/View.h\"\n#include \"mesh/Mesh.h\"\n"},
                           {"tools/Stray.cpp", "int x;\n"}, // a folder the table lacks
                       }));

    const std::vector<LayerViolation> found = findLayerViolations(src.path(), table);
    ASSERT_EQ(found.size(), 3u) << joined(found).toStdString();
    EXPECT_EQ(found[0].text(), "src/render/Pass.h:3: render -> renderer runs against the layers");
    EXPECT_EQ(found[1].text(), "src/tools/Stray.cpp: folder tools is not in the layer table");
    EXPECT_EQ(found[2].text(), "src/viewport/View.cpp:1: viewport -> app runs against the layers");
}

// A bracketed edge is its folder's own: the folder and nothing above it through that edge may
// include the bracketed folder, while what lies below it stays reachable through other edges.
TEST(LayeringTest, ABracketedEdgeIsNotPassedOnToTheFoldersAbove)
{
    QString error;
    const LayerTable table = LayerTable::parse("mesh:\nrender: mesh\nrenderer: render\n"
                                               "viewport: (renderer) render\npanels: viewport\n"
                                               "app: *\n",
                                               &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(table.cycle().isEmpty());
    struct Case
    {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"viewport", "renderer", true}, {"viewport", "mesh", true},     {"panels", "viewport", true},
        {"panels", "render", true},          {"panels", "mesh", true},       {"panels", "renderer", false},
        {"app", "renderer", true},      {"render", "renderer", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.allows(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

// A header line narrows who may include one header below what the folder edges allow: the panels
// may include the view folder, but the 3D view's header only the view folder and the shell.
TEST(LayeringTest, AHeaderLineNamesTheOnlyFoldersThatMayIncludeIt)
{
    QString error;
    const LayerTable table = LayerTable::parse("session:\nviewport: session\npanels: viewport\napp: *\n"
                                               "viewport/Viewport3D.h: viewport app\n",
                                               &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(table.cycle().isEmpty());
    EXPECT_FALSE(table.contains("viewport/Viewport3D.h"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir src(dir.filePath("src"));
    ASSERT_TRUE(writeTree(src, {
                                   {"viewport/Viewport3D.h", "#include \"session/Session.h\"\n"},
                                   {"viewport/Viewport3D.cpp", "#include \"viewport/Viewport3D.h\"\n"},
                                   {"viewport/Controls.h", "#pragma once\n"},
                                   {"session/Session.h", "#pragma once\n"},
                                   {"panels/Panel.cpp",
                                    "#include \"viewport/Controls.h\"\n#include \"viewport/Viewport3D.h\"\n"},
                                   {"app/Shell.cpp", "#include \"viewport/Viewport3D.h\"\n"},
                               }));
    const std::vector<LayerViolation> found = findLayerViolations(src.path(), table);
    ASSERT_EQ(found.size(), 1u) << joined(found).toStdString();
    EXPECT_EQ(found[0].text(), "src/panels/Panel.cpp:2: panels -> viewport/Viewport3D.h runs against the layers");

    // A header line must name folders the table has.
    LayerTable::parse("viewport:\nviewport/Viewport3D.h: viewport nowhere\n", &error);
    EXPECT_EQ(error, "viewport/Viewport3D.h names nowhere, which has no line of its own");
}

TEST(LayeringTest, TablesThatCannotHoldAreRefused)
{
    struct Case
    {
        const char* text;
        bool parses;
        bool cyclic;
    };
    const Case cases[] = {
        {"mesh:\nmodel: mesh\n", true, false},
        {"mesh: model\nmodel: mesh\n", true, true},
        {"mesh:\napp: *\nmodel: app\n", true, true}, // nothing may include the top
        {"mesh: nowhere\n", false, false},
        {"mesh: (nowhere)\n", false, false},
        {"mesh: (model)\nmodel: (mesh)\n", true, true}, // an own edge still counts for cycles
        {"just words\n", false, false},
    };
    for (const Case& c : cases) {
        QString error;
        const LayerTable table = LayerTable::parse(c.text, &error);
        EXPECT_EQ(error.isEmpty(), c.parses) << c.text;
        if (c.parses)
            EXPECT_EQ(!table.cycle().isEmpty(), c.cyclic) << c.text;
    }
}

} // namespace
} // namespace tsln::test

// The generator pages of the mask entry editor in the main window: a colour selection entry picks
// its ID colour by a click on the model and reveals exactly the texels of that colour; a sandbox
// entry compiles a shader chosen with Browse…, shows the compiler's errors, and one whose path came
// with an opened project is compiled only after Reload.
#include "AppTestSupport.h"
#include "MaskEntryWindowFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"
#include "render/MaskRenderer.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;

namespace {

class MaskGeneratorPagesGlWidgetTest : public test::MaskEntryWindowTest
{
protected:
    MaskGeneratorPagesGlWidgetTest() : MaskEntryWindowTest(20000) {}

    QPushButton* button(const char* name)
    {
        for (QPushButton* b : editor()->body()->findChildren<QPushButton*>())
            if (b->objectName() == name || b->text() == QString::fromUtf8(name))
                return b;
        return nullptr;
    }
    QLabel* status() { return editor()->body()->findChild<QLabel*>(QStringLiteral("sandboxStatus")); }
    // The status follows the renderer's log from the event loop.
    bool statusReads(const QString& text)
    {
        return QTest::qWaitFor([&] { return status() && status()->text() == text; }, 5000);
    }
    bool writeShader(const QString& file, const QByteArray& text)
    {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    }
};

// Three vertical stripes: red, purple and blue (the purple is further from red than the tolerance).
QImage idStripes(int size)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixelColor(x, y, x < size / 3 ? QColor(230, 40, 40) : x < 2 * size / 3 ? QColor(135, 40, 135)
                                                                                           : QColor(40, 40, 230));
    return image;
}

TEST_F(MaskGeneratorPagesGlWidgetTest, AColourPickedOnTheModelRevealsItsTexels)
{
    ASSERT_TRUE(openQuad());
    const int size = resolution();
    const QImage ids = idStripes(size);
    view().session().assignMeshMapImage(0, int(BakedMap::MaterialID), ids, 0, false);
    ASSERT_TRUE(settle());

    MaskEntry* entry = addMaskEntry(QStringLiteral("Color Selection"));
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->generatorType, GeneratorType::ColorSelection);
    ASSERT_EQ(properties().currentPage(), PropertiesPanel::kMaskEntryPage);
    const std::uint32_t entryId = entry->id;

    // Pick color by a click, then a click on the left of the quad.
    QPushButton* pick = button("pickIdColour");
    ASSERT_TRUE(pick);
    ASSERT_TRUE(pick->isEnabled());
    QTest::mouseClick(pick, Qt::LeftButton);
    ASSERT_TRUE(view().idPickMode());
    EXPECT_TRUE(pick->isChecked());
    frame();
    const std::size_t steps = project().undoStack.undoCommands.size();
    const QPointF onRed = worldToScreen(&view(), QVector3D(0.15f, 0.5f, 0.0f));
    test::sendMouse(&view(), QEvent::MouseButtonPress, onRed, Qt::LeftButton, Qt::LeftButton);
    test::sendMouse(&view(), QEvent::MouseButtonRelease, onRed, Qt::LeftButton, Qt::NoButton);
    test::dropOldRows();
    EXPECT_FALSE(view().idPickMode());
    ASSERT_EQ(project().undoStack.undoCommands.size(), steps + 1);
    EXPECT_STREQ(project().undoStack.undoCommands.back()->name(), "Add ID Colour");
    const auto& params = std::get<GenColorSelectionParams>(stack().findLayer(layerId())->mask->stack.back().params);
    ASSERT_EQ(params.picked.size(), 1u);
    QStringList rows;
    for (QWidget* row : editor()->body()->findChildren<QWidget*>(QStringLiteral("idColourRow")))
        for (QLabel* label : row->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                rows << label->text();
    EXPECT_EQ(rows, QStringList{"R: 230   G: 40   B: 40"});
    EXPECT_FALSE(button("pickIdColour")->isChecked());

    // The evaluated mask against the ID image: revealed exactly where the colour is within the
    // tolerance.
    ASSERT_TRUE(settle());
    const QImage evaluated = evaluatedMask();
    ASSERT_EQ(evaluated.size(), QSize(size, size));
    int revealed = 0;
    int wrong = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QColor id = ids.pixelColor(x, y);
            const double d = std::hypot(id.redF() - params.picked[0][0], id.greenF() - params.picked[0][1],
                                        id.blueF() - params.picked[0][2]);
            const int expected = d <= params.tolerance ? 255 : 0;
            revealed += expected == 255;
            wrong += std::abs(qGray(evaluated.pixel(x, y)) - expected) > 1;
        }
    }
    EXPECT_GT(revealed, 0);
    EXPECT_LT(revealed, size * size);
    EXPECT_EQ(wrong, 0);

    // Four colours disable Pick color; removing one enables it again.
    auto& live = std::get<GenColorSelectionParams>(stack().findLayer(layerId())->mask->stack.back().params);
    live.picked.resize(4, {0.0f, 1.0f, 0.0f});
    properties().refresh();
    test::dropOldRows();
    EXPECT_FALSE(button("pickIdColour")->isEnabled());
    QTest::mouseClick(editor()->body()->findChildren<QWidget*>(QStringLiteral("idColourRow")).back()->findChild<QPushButton*>(),
                      Qt::LeftButton);
    test::dropOldRows();
    EXPECT_TRUE(button("pickIdColour")->isEnabled());
    project().undoStack.undo();
    live.picked.resize(1);
    properties().refresh();
    test::dropOldRows();

    // A pending pick outlasts a rebuild for the same entry, and ends when the editor moves to
    // another target or the dock shows another page.
    QTest::mouseClick(button("pickIdColour"), Qt::LeftButton);
    ASSERT_TRUE(view().idPickMode());
    properties().refresh();
    test::dropOldRows();
    EXPECT_TRUE(view().idPickMode());
    EXPECT_TRUE(button("pickIdColour")->isChecked());
    editor()->setTarget({});
    EXPECT_FALSE(view().idPickMode());
    properties().refresh();
    test::dropOldRows();
    QTest::mouseClick(button("pickIdColour"), Qt::LeftButton);
    ASSERT_TRUE(view().idPickMode());
    stack().activeEditTarget = LayerStack::EditTarget::Content;
    properties().refresh();
    EXPECT_FALSE(view().idPickMode());
    stack().activeEditTarget = LayerStack::EditTarget::MaskEntry;
    stack().findLayer(layerId())->mask->activeEntryId = entryId;
    properties().refresh();
    test::dropOldRows();

    // Undo takes the colour away.
    test::chooseFromMenu(*window, "&Edit", "Undo Add ID Colour");
    EXPECT_TRUE(std::get<GenColorSelectionParams>(stack().findLayer(layerId())->mask->stack.back().params)
                    .picked.empty());
}

// A constant in the sandbox protocol.
QByteArray constantShader(const char* value)
{
    return QByteArray(R"(#version 450 core
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140, binding = 0) uniform PC { ivec4 cfg; vec4 meta; vec4 params[4]; };
layout(binding = 0, r8) uniform image2D outputTex;
void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x >= cfg.x || c.y >= cfg.x)
        return;
    float v = )") + value + R"(;
    imageStore(outputTex, c, vec4(v, v, v, 1.0));
}
)";
}

bool maskIs(const QImage& image, int value)
{
    if (image.isNull())
        return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - value) > 1)
                return false;
    return true;
}

TEST_F(MaskGeneratorPagesGlWidgetTest, ASandboxShaderCompilesOnlyOnceTheUserConfirmsIt)
{
    ASSERT_TRUE(openQuad());
    const int size = resolution();
    QImage curvature(size, size, QImage::Format_RGBA8888);
    curvature.fill(QColor(128, 128, 128));
    view().session().assignMeshMapImage(0, int(BakedMap::Curvature), curvature, 0, false);
    ASSERT_TRUE(settle());

    MaskEntry* entry = addMaskEntry(QStringLiteral("Add Generator/Sandbox (shader)"));
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->generatorType, GeneratorType::Sandbox);
    const std::uint32_t entryId = entry->id;
    ASSERT_TRUE(settle());
    EXPECT_TRUE(maskIs(evaluatedMask(), 255)) << "no shader: the white mask passes through";

    // Browse… answered through the seam; after a frame the status reads the build.
    const QString shader = path("constant.comp");
    ASSERT_TRUE(writeShader(shader, constantShader("0.4")));
    editor()->chooseShaderFile = [&](QWidget*, const QString&, const QString&, const QString&) { return shader; };
    QTest::mouseClick(button("Browse…"), Qt::LeftButton);
    ASSERT_TRUE(settle());
    test::dropOldRows();
    ASSERT_TRUE(status());
    EXPECT_TRUE(statusReads("✓ Compiled OK")) << status()->text().toStdString();
    EXPECT_TRUE(maskIs(evaluatedMask(), 102));

    // Rewritten with errors: the status shows the compiler's first lines, the tooltip all of it.
    QByteArray broken = "#version 450 core\nlayout(local_size_x = 8, local_size_y = 8) in;\nvoid main() {\n";
    for (int i = 0; i < 12; ++i)
        broken += "    float v" + QByteArray::number(i) + " = undefined" + QByteArray::number(i) + ";\n";
    broken += "}\n";
    ASSERT_TRUE(writeShader(shader, broken));
    QTest::mouseClick(button("Reload"), Qt::LeftButton);
    ASSERT_TRUE(settle());
    const QString error = view().session().readbacks.sandboxShaders()->sandboxLog(shader.toStdString());
    ASSERT_FALSE(error.isEmpty());
    ASSERT_NE(error, "OK");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() && status()->toolTip().contains("undefined11"); }, 5000));
    QLabel* shown = status();
    EXPECT_TRUE(shown->text().startsWith(error.split('\n').front())) << shown->text().toStdString();
    EXPECT_LE(shown->text().count('\n'), 6);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    // The tooltip holds the whole log, escaped so that nothing in it is read as markup.
    QTextDocument tip;
    tip.setHtml(shown->toolTip());
    EXPECT_EQ(tip.toPlainText().trimmed(), error.trimmed());
    EXPECT_TRUE(maskIs(evaluatedMask(), 102)) << "the last good program keeps running";

    // A project naming a shader never confirmed in this run: it passes through until Reload.
    const QString foreign = path("foreign.comp");
    ASSERT_TRUE(writeShader(foreign, constantShader("0.2")));
    std::get<GenSandboxParams>(stack().findLayer(layerId())->mask->stack.back().params).shaderPath =
        foreign.toStdString();
    const QString file = path("sandbox.tsl");
    throughFileDialog([&] { windowProbe(window).files().onSaveProjectAs(); }, file);
    windowProbe(window).files().onCloseProject();
    ASSERT_TRUE(drained());
    throughFileDialog([&] { windowProbe(window).files().onOpenProject(); }, file);
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    Layer* layer = stack().findLayer(layerId());
    ASSERT_TRUE(layer && layer->mask);
    stack().activeEditTarget = LayerStack::EditTarget::MaskEntry;
    layer->mask->activeEntryId = entryId;
    properties().refresh();
    test::dropOldRows();
    ASSERT_EQ(properties().currentPage(), PropertiesPanel::kMaskEntryPage);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(maskIs(evaluatedMask(), 255)) << "an unconfirmed shader ran";
    ASSERT_TRUE(status());
    EXPECT_TRUE(status()->text().startsWith("Waiting for confirmation")) << status()->text().toStdString();
    EXPECT_TRUE(editor()->sandboxWatcher()->files().isEmpty());
    QTest::mouseClick(button("Reload"), Qt::LeftButton);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(statusReads("✓ Compiled OK")) << status()->text().toStdString();
    EXPECT_TRUE(maskIs(evaluatedMask(), 51));
}

} // namespace

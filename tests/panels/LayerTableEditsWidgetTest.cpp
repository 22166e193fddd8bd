// Edits of the layer table's rows made through the layers panel itself: each step is named for its
// field, a second edit of the same field of the same layer merges where the field merges, an edit
// of the same layer id in another set never does, and undo and redo bring back the document's bytes.
#include "LayersPanelFixtures.h"

#include "io/ProjectIO.h"
#include "panels/kit/ParamSlider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tsln;
using namespace tsln::test;

namespace {

// The saved texture sets; which set is shown is no part of an edit.
QByteArray projectBytes(const Project& project)
{
    const QJsonArray sets = ProjectIO::projectToJson(project).value(QStringLiteral("textureSets")).toArray();
    return QJsonDocument(sets).toJson(QJsonDocument::Compact);
}

void wheelOpacity(LayersPanel& panel, int steps)
{
    QWidget* w = panel.opacityControl();
    for (int i = 0; i < steps; ++i) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &event);
    }
}

// The row of the layer `id` of the shown set, found by its name now.
RowView rowOf(ShownPanel& f, int set, std::uint32_t id)
{
    return f.row(f.stack(set).findLayer(id)->name.c_str());
}

struct LayerFieldEdit
{
    const char* member;   // the table row's key
    const char* undoName;
    bool merges;
    // The `k`th edit of the field of layer `id` in the shown set `set`.
    std::function<void(ShownPanel&, int set, std::uint32_t id, int k)> edit;
};

const LayerFieldEdit kLayerFieldEdits[] = {
    {"opacity", "Edit Layer Opacity", true,
     [](ShownPanel& f, int set, std::uint32_t id, int k) {
         f.stack(set).setActiveLayer(id, LayerStack::EditTarget::Content);
         f.panel.refresh();
         wheelOpacity(f.panel, 2 + k);
     }},
    {"name", "Rename Layer", true,
     [](ShownPanel& f, int set, std::uint32_t id, int k) {
         EditableLabel* name = rowOf(f, set, id).name;
         ASSERT_TRUE(name);
         QTest::mouseDClick(name, Qt::LeftButton, Qt::NoModifier, QPoint(4, name->height() / 2));
         ASSERT_TRUE(name->isEditing());
         QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(name, Qt::Key_Backspace);
         QTest::keyClicks(name, QStringLiteral("Renamed %1").arg(k));
         QTest::keyClick(name, Qt::Key_Return);
         dropOldRows();
     }},
    {"visible", "Toggle Layer Visibility", false,
     [](ShownPanel& f, int set, std::uint32_t id, int) {
         ClickableLabel* eye = rowOf(f, set, id).eye;
         ASSERT_TRUE(eye);
         QTest::mouseClick(eye, Qt::LeftButton, Qt::NoModifier, QPoint(eye->width() / 2, eye->height() / 2));
         dropOldRows();
     }},
};

TEST(LayerTableEditsWidgetTest, EachFieldIsNamedMergesWithinItsLayerAndUndoesToTheSameBytes)
{
    for (const LayerFieldEdit& row : kLayerFieldEdits) {
        SCOPED_TRACE(row.member);
        bool rowFound = false;
        for (const ParamField<Layer>& f : kParamTable<Layer>)
            rowFound = rowFound || (f.key && std::string(f.key) == row.member && f.label);
        EXPECT_TRUE(rowFound) << "the field has a labelled row in the layer table";

        ShownPanel f;
        fillTwoSetProject(f.project);
        f.bind();
        const std::uint32_t id = idOf(f.stack(0), "Layer 1");
        ASSERT_EQ(idOf(f.stack(1), "Layer 1"), id) << "the same id in both sets";
        // The layer is the active one of both sets from the start: choosing it is no edit.
        for (int set : {0, 1})
            f.stack(set).setActiveLayer(id, LayerStack::EditTarget::Content);
        f.panel.refresh();
        const QByteArray before = projectBytes(f.project);

        row.edit(f, 0, id, 0);
        row.edit(f, 0, id, 1);
        EXPECT_EQ(f.steps(), row.merges ? 1u : 2u);
        EXPECT_STREQ(f.project.undoStack.undoCommands.back()->name(), row.undoName);
        const QByteArray setZeroEdited = projectBytes(f.project);

        f.project.setActiveTextureSetIndex(1);
        f.panel.refresh();
        const std::size_t stepsBefore = f.steps();
        row.edit(f, 1, id, 0);
        EXPECT_EQ(f.steps(), stepsBefore + 1) << "an edit of set 1 merged into set 0's step";
        EXPECT_STREQ(f.project.undoStack.undoCommands.back()->name(), row.undoName);
        const QByteArray after = projectBytes(f.project);
        EXPECT_NE(after, setZeroEdited);

        f.project.undoStack.undo();
        EXPECT_EQ(projectBytes(f.project), setZeroEdited) << "set 1's undo reached set 0";
        while (!f.project.undoStack.undoCommands.empty())
            f.project.undoStack.undo();
        EXPECT_EQ(projectBytes(f.project), before);
        while (!f.project.undoStack.redoCommands.empty())
            f.project.undoStack.redo();
        EXPECT_EQ(projectBytes(f.project), after);
    }
}

} // namespace

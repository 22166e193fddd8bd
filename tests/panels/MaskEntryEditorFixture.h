#pragma once

// The mask entry editor offscreen in a 360 x 900 scroll area, over a project the test builds: the
// set-up the editor's page tests share; and the check of a page kept across refreshes.
#include "KeptRowsFixtures.h"
#include "LayersPanelFixtures.h"
#include "PageRowsSnapshot.h"

#include "model/Project.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"

#include <QPointer>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <utility>

namespace tsln::test {

struct MaskEntryEditorFixture
{
    Project project;
    PanelContext context;
    QScrollArea area;
    MaskEntryEditor* editor = new MaskEntryEditor(context); // owned by the area once shown

    // Makes `set` the project's only and active set, shows the editor and hands it the project.
    void open(TextureSet set)
    {
        project.textureSets.clear();
        project.textureSets.push_back(std::move(set));
        project.activeTextureSetIndex = 0;
        area.setWidgetResizable(true);
        area.setWidget(editor);
        area.resize(360, 900);
        area.show();
        context.setProject(&project);
    }
};

// A change made behind a shown entry page, and whether the page keeps its body across the refresh
// that follows.
struct KeptPageChange
{
    const char* what;
    std::function<void()> apply;
    bool kept;
};

// Applies each change in turn and refreshes: the body is kept exactly when the change says so, with
// every widget under it, and the page then equals one that a fresh editor builds over the project.
// `prepareFresh` gives the fresh editor what the shown one holds besides the project (a confirmed
// shader file).
inline void expectKeptPagesMatchFresh(MaskEntryEditor& shown, PanelContext& context,
                                      const std::function<void()>& refresh, std::span<const KeptPageChange> changes,
                                      const std::function<void(MaskEntryEditor&)>& prepareFresh = {})
{
    for (const KeptPageChange& change : changes) {
        SCOPED_TRACE(change.what);
        const QPointer<QWidget> before = shown.body();
        const QList<QWidget*> widgetsBefore = before ? before->findChildren<QWidget*>() : QList<QWidget*>{};
        change.apply();
        refresh();
        dropOldRows();
        ASSERT_TRUE(shown.body());
        EXPECT_EQ(shown.body() == before.data(), change.kept);
        if (change.kept && before)
            EXPECT_EQ(shown.body()->findChildren<QWidget*>(), widgetsBefore) << "every widget of the page kept";

        // Shown like the page it is compared with: the label column follows the shown labels.
        MaskEntryEditor fresh(context);
        fresh.resize(shown.size());
        fresh.show();
        fresh.thumbnailProvider = shown.thumbnailProvider;
        if (prepareFresh)
            prepareFresh(fresh);
        fresh.setTarget(shown.target());
        const std::string kept = described(*shown.body());
        const std::string built = described(*fresh.body());
        EXPECT_TRUE(kept == built) << firstDifference(kept, built);
    }
}

} // namespace tsln::test

#pragma once

// The mask entry editor offscreen in a 360 x 900 scroll area, over a project the test builds: the
// set-up the editor's page tests share.
#include "model/Project.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"

#include <QScrollArea>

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

} // namespace tsln::test

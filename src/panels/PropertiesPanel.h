#pragma once

#include "panels/kit/ProjectObserver.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QScrollArea;
class QStackedWidget;

namespace tsln {

class BrushSettingsWidget;
class FillLayerEditor;
class MaskEntryEditor;
class PanelContext;
class Project;

// The content of the "Properties" dock: the editor of whatever the layers panel selects in the
// active texture set. A hint with nothing selected; the brush settings while a paint or folder
// layer's content is the target; the fill layer editor for a fill layer; the brush settings in
// mask-value mode while a mask is the target; the mask entry editor while an entry of a mask or
// effect stack is. It owns the editors, picks the page at every
// refresh and gives the chosen editor its target again; the editors apply their edits themselves.
//
// It registers with the panel context it is made with. A refresh that arrives while the user
// drags one of the fill layer editor's or the mask entry editor's controls waits for the release.
class PropertiesPanel : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    // The pages, in the order of the stack.
    enum Page : int { kHintPage = 0, kBrushPage = 1, kFillPage = 2, kMaskBrushPage = 3, kMaskEntryPage = 4 };

    explicit PropertiesPanel(PanelContext& context, QWidget* parent = nullptr);

    // A different project first takes every editor off the old one; then the brush pages take
    // the project and the panel refreshes.
    void setProject(Project* project) override;
    void refresh() override;

    Page currentPage() const;
    BrushSettingsWidget* brushSettings() const { return brushPage; }
    BrushSettingsWidget* maskBrushSettings() const { return maskBrushPage; }
    FillLayerEditor* fillLayerEditor() const { return fillEditor; }
    MaskEntryEditor* maskEntryEditor() const { return entryEditor; }

private:
    QScrollArea* scrolled(QWidget* editor);
    void showPage(Page page);

    QPointer<PanelContext> context;
    Project* project = nullptr;
    QStackedWidget* stack = nullptr;
    BrushSettingsWidget* brushPage = nullptr;
    FillLayerEditor* fillEditor = nullptr;
    BrushSettingsWidget* maskBrushPage = nullptr;
    MaskEntryEditor* entryEditor = nullptr;
    // A refresh that came during a drag, run at its release.
    bool refreshHeld = false;
};

} // namespace tsln

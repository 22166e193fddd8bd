#pragma once

#include "model/LayerStack.h"
#include "panels/LayerMenuSeams.h"
#include "panels/LayerPanelRules.h"
#include "panels/PanelEdits.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/ProjectObserver.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QFrame;
class QMenu;
class QPoint;
class QToolButton;
class QVBoxLayout;

namespace tsln {

class ClickableRow;
class Command;
class CommandViewport;
class DocumentSession;
class PanelContext;
class ParamSlider;
class Project;
class PropertiesPanel;
struct TextureSet;

// The content of the "Layers" dock: the layer tree of the active texture set, top layer first, with
// a header for the active layer's blend mode and opacity and a toolbar of layer actions. It owns no
// document data; every change of the document is one undo command, after which the panel rebuilds
// its rows from the model. Opening and closing folders and collapsing mask blocks are view state,
// never undone.
//
// It registers with the panel context it is made with, takes its commands' view from there (none:
// commands skip their marks) and pushes nothing while the context's gate is shut. Row callbacks
// capture the texture-set index and layer ids and look their layer up again when they run.
class LayersPanel : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    explicit LayersPanel(PanelContext& context, QWidget* parent = nullptr);
    ~LayersPanel() override;

    // Binds the panel to a project (null: none), forgets the collapsed mask blocks and rebuilds.
    void setProject(Project* project) override;
    Project* currentProject() const { return project; }

    // Rebuilds toolbar state, header and rows from the model; a call while one runs is dropped.
    void refresh() override;
    // After a selection change or a pushed command: repaints the viewport, rebuilds, then refreshes
    // the properties panel, if one is set, so that it shows the new selection's editor.
    void notifySelectionChanged();
    void setPropertiesPanel(PropertiesPanel* panel);
    void updateToolbarState();

    // A fill-layer template dropped from the shelf: "prelit" adds a pre-lit diffuse fill layer;
    // every other template id is accepted and changes nothing.
    void addFillLayerFromTemplate(const QString& templateId);

    // Whether the user hid the mask block of a layer (by clicking its content thumbnail).
    bool isMaskBlockCollapsed(int setIndex, std::uint32_t layerId) const
    {
        return maskCollapsed(setIndex, layerId);
    }

    // The controls, for the window's tests and the panel's own.
    QComboBox* blendModeCombo() const { return blendCombo; }
    ParamSlider* opacityControl() const { return opacitySlider; }
    QWidget* rowsWidget() const { return rowsHost; }
    QWidget* dropMarker() const { return dropIndicator; }

    // The menus' and dialogs' seams and the asset library's root; the window sets the root, tests
    // answer the rest.
    LayerMenuSeams& menuSeams() { return seams; }

public slots:
    void onAddPaintLayer();
    void onAddFillLayer();
    void onAddPreLitDiffuseLayer();
    void onAddFolder();
    void onUngroupActiveFolder();
    void onAddBlackMask();
    void onAddWhiteMask();
    void onDeleteLayer();
    void onDuplicateLayer();
    void onMergeDownLayer();
    void onMoveLayerUp();
    void onMoveLayerDown();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Header and toolbar (LayersPanel.cpp).
    QWidget* buildHeader();
    QWidget* buildToolbar();
    void syncHeader(const Layer& layer);
    // No layer is active (no texture set, or an empty stack): the header shows a new layer's
    // blend mode and opacity, and takes no edit.
    void clearHeader();
    void onBlendIndexChanged(int index);
    void onOpacityChanged(double value);
    void onOpacityEditingFinished();
    // Makes `edit` through the gate's editWhenFree: now, once the layers are rebuilt, or not at all.
    void whenFree(std::function<void()> edit);
    void addLayer(LayerKind kind, bool preLit);
    void addMask(bool black);
    // Pushes the command `make` builds for the active layer of the active set, if there is one.
    void pushOnActiveLayer(
        const std::function<std::unique_ptr<Command>(int setIndex, std::uint32_t layerId)>& make);
    void moveActiveLayer(int offset);

    // The active texture set and its index at this moment; null without a project or set.
    TextureSet* activeSet() const;
    int activeSetIndex() const;
    // The set a row was built for, while it is still the active one.
    TextureSet* rowSet(int setIndex) const;
    // The view the commands mark, or null.
    CommandViewport* commandView() const;
    // Pushes onto the project's history (which runs the command's first redo); false, and nothing
    // pushed, while the gate is shut.
    bool push(std::unique_ptr<Command> command);

    // Rows (LayersPanelRows.cpp). A refresh lists the rows the tree wants, each with its key and look,
    // and keeps the shown rows that match; only rows that changed are built or taken out.
    struct RowPlan
    {
        enum class Kind { Folder, Leaf, MaskBlock, EffectBlock };
        Kind kind;
        const Layer* layer;
        int depth;
        bool ancestorHidden;
    };
    void planRows(const std::vector<Layer>& siblings, int depth, bool ancestorHidden, int setIndex,
                  const LayerStack& stack, std::vector<RowWant>& wanted, std::vector<RowPlan>& plans) const;
    QWidget* buildPlannedRow(const RowPlan& plan, int setIndex, const LayerStack& stack);
    // A row no longer shown: hidden now, deleted from the event loop (or, during a row's drag, once
    // the drag has ended).
    void retireRow(QWidget* widget);
    void noteDragSource();
    ClickableRow* buildFolderRow(const Layer& layer, int depth, bool ancestorHidden,
                                 std::uint32_t activeLayerId, LayerStack::EditTarget target, int setIndex);
    ClickableRow* buildLeafRow(const Layer& layer, int depth, bool ancestorHidden,
                               std::uint32_t activeLayerId, LayerStack::EditTarget target, int setIndex);
    ClickableRow* rowFrame(const Layer& layer, int depth, bool selected, int setIndex);
    QWidget* eyeFor(const Layer& layer, bool ancestorHidden, bool folder, int setIndex);
    QWidget* maskThumbFor(const Layer& layer, std::uint32_t activeLayerId, LayerStack::EditTarget target,
                          int setIndex);
    QWidget* nameFieldFor(const Layer& layer, int setIndex);
    bool maskCollapsed(int setIndex, std::uint32_t layerId) const;

    void selectContent(int setIndex, std::uint32_t layerId);
    void openLayerMenu(int setIndex, std::uint32_t layerId, QPoint globalPos);
    void selectFromThumb(int setIndex, std::uint32_t layerId, bool mask);
    void toggleVisibility(int setIndex, std::uint32_t layerId, bool folder);
    void flipExpanded(int setIndex, std::uint32_t layerId);
    void expandByHover(int setIndex, std::uint32_t layerId);
    void renameLayer(int setIndex, std::uint32_t layerId, const QString& newName,
                     const QString& previousName);
    void mergeDown(int setIndex, std::uint32_t layerId);
    void showDropMarker(QFrame* row, LayerDropZone zone);
    void hideDropMarker();
    void dropLayer(int setIndex, std::uint32_t draggedId, std::uint32_t targetId, LayerDropZone zone);

    // Mask and effect blocks under layer rows (LayersPanelSubStacks.cpp).
    QFrame* buildMaskSubStackBlock(const Layer& layer, int setIndex);
    QFrame* buildEffectSubStackBlock(const Layer& layer, int setIndex);
    QFrame* buildSubStackBlock(const Layer& layer, int setIndex, EntryStack which);
    // Brings a block's header, entry rows and hint to the layer's stack, keeping the rows that match.
    void fillSubStackBlock(QFrame& block, const Layer& layer, int setIndex, EntryStack which);
    ClickableRow* buildEntryRow(const MaskEntry& entry, const Layer& layer, int setIndex, EntryStack which,
                                int index, int count, bool highlighted);
    void selectEntry(int setIndex, std::uint32_t layerId, EntryStack which, std::uint32_t entryId);
    void toggleEntryVisibility(int setIndex, std::uint32_t layerId, EntryStack which, std::uint32_t entryId);
    void moveEntry(int setIndex, std::uint32_t layerId, EntryStack which, std::uint32_t entryId, int step);
    void deleteEntry(int setIndex, std::uint32_t layerId, EntryStack which, std::uint32_t entryId);

    // Menus (LayersPanelMenus.cpp). Each show function builds its menu, runs it through the seam
    // and performs the chosen item; the builders return the menu with its items.
    void showAddMaskEntryMenu(std::uint32_t layerId, QPoint globalPos);
    void showAddLayerEffectMenu(std::uint32_t layerId, QPoint globalPos);
    void showMaskEntryContextMenu(std::uint32_t layerId, std::uint32_t entryId, QPoint globalPos);
    void showLayerContextMenu(std::uint32_t layerId, QPoint globalPos);
    std::unique_ptr<QMenu> buildAddMaskEntryMenu(const Layer& layer);
    std::unique_ptr<QMenu> buildAddLayerEffectMenu(const Layer& layer);
    std::unique_ptr<QMenu> buildMaskEntryContextMenu(const Layer& layer, std::uint32_t entryId);
    std::unique_ptr<QMenu> buildLayerContextMenu(const Layer& layer);
    QAction* runMenu(QMenu& menu, QPoint globalPos);
    void addMaskEntry(int setIndex, std::uint32_t layerId, int item);
    void addEffect(int setIndex, std::uint32_t layerId, int item);
    void performLayerItem(int setIndex, std::uint32_t layerId, int item);
    void beginRename(std::uint32_t layerId);
    void resetOpacity(int setIndex, std::uint32_t layerId);
    void saveSmartMaterial(std::uint32_t layerId);
    // Save as Smart Material: waits, with progress, for the layers an undo or a redo is redrawing.
    void awaitLayerRebuild(DocumentSession& session);
    void applySmartMaterial();

    QPointer<PanelContext> context;
    LayerMenuSeams seams = LayerMenuSeams::qtDefaults();
    QPointer<PropertiesPanel> propertiesPanel;
    Project* project = nullptr;
    bool refreshing = false;
    QWidget* rowsHost = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    QComboBox* blendCombo = nullptr;
    ParamSlider* opacitySlider = nullptr;
    // Mask blocks the user hid, by texture-set index and layer id (ids repeat across sets).
    std::set<std::pair<int, std::uint32_t>> collapsedMaskLayers;
    QToolButton* duplicateButton = nullptr;
    QToolButton* mergeDownButton = nullptr;
    QToolButton* moveUpButton = nullptr;
    QToolButton* moveDownButton = nullptr;
    QToolButton* deleteButton = nullptr;
    QToolButton* addMaskButton = nullptr;
    QWidget* dropIndicator = nullptr;
    // The row whose drag runs, once a rebuild has taken it out; rows taken out meanwhile wait under it.
    QPointer<ClickableRow> dragSource;
};

// An icon cropped to its visible pixels (alpha above 8), whose disabled image is the same picture at
// 30 % opacity; empty when the image cannot be loaded.
QIcon makeFadedDisabledIcon(const QString& path);

} // namespace tsln

#pragma once

#include "model/ChannelHistogram.h"
#include "model/TextureRef.h"
#include "panels/PanelEdits.h"
#include "panels/kit/ColorSwatch.h"

#include <QByteArray>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSignalBlocker>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QVBoxLayout;

namespace tsln {

namespace render {
class SandboxShaders;
}

class LevelsWidget;
class PanelContext;
class ParamSlider;
struct TextureSet;

// The properties page of one entry of a layer's mask or effect stack: a header (name, kind, blend
// mode, opacity) and a body built for the entry's kind (MaskEntryFilterPages.cpp: paint, fill,
// filter and anchor pages, and the Levels page; MaskEntryGeneratorPages.cpp: the generator pages
// and colour selection; MaskEntrySandboxPage.cpp: the sandbox shader page; MaskEntryTexturePages.cpp:
// the texture sample and content fill pages). Every edit is one undo step through the panel
// edits (PanelEdits.h); a whole slider or levels-handle drag is one step.
//
// The editor records its target as ids (set index, layer id, stack, entry id), never a pointer into
// the project: every handler finds the entry again and does nothing when it is gone, since a step
// made elsewhere can remove or move it before the next refresh. A setTarget updates the header in
// place. The body is kept while it shows the same entry of the same project, the entry changed only
// in fields its controls follow (sliders, boxes, combos, swatches, source headers, the Levels
// handles, the transform block's values) and what the page reads besides its entry keeps the shape
// it was built for (bodyInputs: the set's channels, the view's presence, a sandbox file's
// declarations). Those controls are set in place, together with what follows the view or the
// renderer (the brush page, the pick button, the sandbox status), so a refresh after an edit keeps
// every widget of the page. Any other change builds the body again.
//
// While a slider of the body is dragged with the mouse the session takes its quick filter path
// (DocumentSession::setFilterParamDragActive); the release, or a rebuild or destruction in the
// middle of the drag, turns it off again and asks for the full recomposite. The session may be
// absent.
class MaskEntryEditor : public QWidget
{
    Q_OBJECT

public:
    // The histogram a Levels page shows and Auto reads: for an effect entry the histogram of the
    // layer's channel `channelKind`, for a mask entry the histogram of the layer's mask. By default
    // the viewport's read-back hooks (all zeros without a viewport or before GL is up).
    using HistogramSource = std::function<ChannelHistogram(const EntryRef& ref, int channelKind)>;

    explicit MaskEntryEditor(PanelContext& context, QWidget* parent = nullptr);
    ~MaskEntryEditor() override;

    // Shows the entry `ref` names: the header in place, the body kept or built again (above); an
    // entry that is not there (or a default ref) clears both.
    void setTarget(const EntryRef& ref);
    const EntryRef& target() const { return ref; }
    // Discards the body and builds it again from the model.
    void rebuildBody();

    // Whether the user holds a slider or levels handle of the editor; rebuilding now would cut the
    // drag off. dragFinished follows the release, from the event loop.
    bool dragging() const;

    HistogramSource histogramSource;
    // Thumbnails of bound sources for the pages' channel headers; empty: none. The properties
    // panel hands in the fill layer editor's cached provider.
    std::function<QPixmap(const TextureRef&)> thumbnailProvider;
    // The content fill's colour dialog, replaceable so that tests answer it without a modal loop.
    ColorPicker colorDialog = pickColorWithDialog;

    // A texture-sample page's header binding (✕ or a drop on the header) as a "Set Fill Source" step.
    void applyTexSampleBinding(bool bound, const TextureRef& textureRef);
    // A content fill slot's header binding as a "Set Fill Source" step.
    void applyContentFillBinding(int slot, bool bound, const TextureRef& textureRef);

    // The sandbox page's Browse… dialog: (parent, caption, start path, filter) to the chosen file,
    // empty when cancelled. QFileDialog::getOpenFileName by default.
    using ShaderFileChooser =
        std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>;
    ShaderFileChooser chooseShaderFile;

    // Leaves the viewport's ID-pick mode, which the colour selection page's Pick color entered; the
    // owner calls it when it shows another page. A move to another entry does it by itself.
    void stopIdPick();
    // The sandbox page's watcher of the shader file; null until the first sandbox page.
    const QFileSystemWatcher* sandboxWatcher() const { return shaderWatcher; }

    QLabel* titleLabel() const { return title; }
    QLabel* kindLabel() const { return kind; }
    QComboBox* blendCombo() const { return blend; }
    QWidget* blendRow() const { return blendRowWidget; }
    ParamSlider* opacitySlider() const { return opacity; }
    QWidget* body() const { return bodyWidget; }
    // The Levels page's widget; null on other pages.
    LevelsWidget* levelsWidget() const { return levels; }

signals:
    void dragFinished();

private:
    // The entry shown, found again; null when gone or when there is no target.
    MaskEntry* targetEntry() const;
    // The entry as the body's structure sees it: the header's fields and the fields the body's
    // controls follow in place set to fixed values.
    MaskEntry bodyShapeOf(const MaskEntry& entry) const;
    // Whether the body built last can show `entry` by setting its controls in place.
    bool bodyFollows(const MaskEntry& entry) const;
    // What decides the shape of a page besides its entry: the set's channels of an effect's Levels
    // page and of a content fill, whether a view is there for colour selection, and which sliders a
    // sandbox file declares.
    QByteArray bodyInputs(const MaskEntry& entry) const;
    // Registers a control of the body that follows its field in place: `show` sets it from an entry
    // without an edit, `blank` sets the field of an entry's copy to a fixed value. Without `blank`,
    // `show` only sets controls: from what the page reads outside its entry (the brush, the view,
    // the renderer) or from fields another follower blanks.
    void follow(std::function<void(const MaskEntry&)> show, std::function<void(MaskEntry&)> blank = {});
    template <typename R, typename Control, typename Set>
    void followField(Control* control, const ParamField<R>& field, Set set)
    {
        follow(
            [control, &field, set](const MaskEntry& e) {
                if (const R* params = std::get_if<R>(&e.params)) {
                    const QSignalBlocker quiet(control);
                    set(*control, paramValue(field, *params));
                }
            },
            [&field](MaskEntry& e) {
                if (R* params = std::get_if<R>(&e.params))
                    setParamValue(field, *params, field.range.minimum);
            });
    }
    Project* project() const;
    void closeMergeWindow();
    void updateHeader(const MaskEntry* entry);

    // Binds a slider: each change runs `edit`; a mouse drag turns the quick filter path on, the
    // release closes the merge window and ends it.
    void wireSlider(ParamSlider* slider, std::function<void(double)> edit);
    void beginFilterDrag();
    void endFilterDrag();

    // The pages (MaskEntryFilterPages.cpp).
    void buildPage(QVBoxLayout* page, const MaskEntry& entry);
    void buildPaintPage(QVBoxLayout* page);
    void buildFillPage(QVBoxLayout* page, const MaskEntry& entry);
    void buildFilterPage(QVBoxLayout* page, const MaskEntry& entry);
    void buildLevelsPage(QVBoxLayout* page, const MaskEntry& entry);
    // MaskEntryTexturePages.cpp.
    void buildTextureSamplePage(QVBoxLayout* page, const MaskEntry& entry);
    void buildContentFillPage(QVBoxLayout* page, const MaskEntry& entry);
    // A content fill slot's two rows: its enable box and source header, then its source's settings
    // or its uniform value or colour.
    void addContentFillSlot(QVBoxLayout& page, const ContentFillParams& params, std::size_t slot,
                            const TextureSet* set, const std::vector<std::pair<unsigned, QString>>& images);
    // One row of a slot's state or texture as a step, written through the row; the slot is found
    // again in the entry.
    template <typename R>
    void editFillSlot(int slot, const char* undoName, const ParamField<R>& row, float value);
    void editFillValue(int slot, double value);
    void dropTexSampleSource(const TextureRef& dropped);
    void pickFillColor(int slot);
    // The transform block of the target's sample; its values follow the entry in place.
    QWidget* makeTransformBlock(const SampleParams* shown);
    template <typename R>
    void addTableSliders(QVBoxLayout* page, const MaskEntry& entry, const char* const* undoNames);
    // The Levels handlers.
    void editLevel(int field, double value);
    void loadHistogram();
    void resetLevels();
    void autoLevels();

    // The generator pages (MaskEntryGeneratorPages.cpp); row helpers live in GeneratorPageRows.
    friend struct GeneratorPageRows;
    void buildGeneratorPage(QVBoxLayout* page, const MaskEntry& entry);
    void buildLightPage(QVBoxLayout* page, const MaskEntry& entry);
    void buildColorSelectionPage(QVBoxLayout* page, const MaskEntry& entry);
    // One undo step changing the target's colour selection, then the page shows it; nothing when
    // the change leaves the parameters as they are.
    bool editColorSelection(const char* undoName, const std::function<void(GenColorSelectionParams&)>& change);
    // The sandbox page (MaskEntrySandboxPage.cpp).
    void buildSandboxPage(QVBoxLayout* page, const MaskEntry& entry);
    // The sandbox page's shape outside its entry: whether its file is confirmed, and the sliders it declares.
    QByteArray sandboxInputs(const MaskEntry& entry) const;
    render::SandboxShaders* sandboxShaders() const;
    bool shaderPathConfirmed(const std::string& path) const;
    // The user's own choice of a path (typed, Browse…, Reload): confirmed, stored without an undo
    // step, and the program invalidated when `reload`.
    void confirmShaderPath(const QString& path, bool reload);
    void shaderFileChanged(const QString& path);
    void watchShaderFile(const std::string& path);
    void showSandboxStatus();
    void followSandboxLog();
    void markSandboxChanged();

    QPointer<PanelContext> context;
    EntryRef ref;
    QVBoxLayout* rootLayout = nullptr;
    QLabel* title = nullptr;
    QLabel* kind = nullptr;
    QComboBox* blend = nullptr;
    QWidget* blendRowWidget = nullptr;
    ParamSlider* opacity = nullptr;
    QWidget* bodyWidget = nullptr;
    // What the body was built from: the shape of its entry, its other inputs, its target and project;
    // and the controls that follow their fields.
    struct BodyFollower
    {
        std::function<void(const MaskEntry&)> show;
        std::function<void(MaskEntry&)> blank;
    };
    std::vector<BodyFollower> followers;
    std::optional<MaskEntry> bodyShape;
    QByteArray bodyBuiltInputs;
    EntryRef bodyRef;
    const Project* bodyProject = nullptr;
    LevelsWidget* levels = nullptr;
    // The set whose quick filter path this editor turned on; -1 while it is off.
    int filterDragSet = -1;
    // The sandbox page: the watcher lives with the editor, the status label with the page.
    QFileSystemWatcher* shaderWatcher = nullptr;
    QPointer<QLabel> sandboxStatus;
    // Shader files the user confirmed through this editor, by identity path (for a view without
    // renderer; with one, the renderer's allowance decides).
    QSet<QString> confirmedShaders;
};

// A drop area for texture references dragged from the shelf: only the shelf's exact payload is
// taken (the kit's strict decoder); anything else is refused and calls nothing.
class TexRefDropReceiver : public QWidget
{
    Q_OBJECT

public:
    explicit TexRefDropReceiver(std::function<void(const TextureRef&)> onDrop, QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::function<void(const TextureRef&)> onDrop;
};

} // namespace tsln

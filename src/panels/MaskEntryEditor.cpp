/*
 * Edits one entry of a layer's mask or effect stack. A fixed header shows its name, kind, blend
 * mode and opacity, while the body below is built for the kind of entry. setTarget is the way in:
 * it looks the entry up, refreshes the header, then either lets the followers update the existing
 * body or has rebuildBody replace it. Wired sliders put the session into a drag mode while the
 * mouse holds them, and this has to end on release, on a rebuild or with the editor. The drop
 * receiver at the end turns a dragged texture reference into a callback.
 */
#include "panels/MaskEntryEditor.h"

#include "commands/CommandFrame.h"
#include "model/DragPayloads.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/LevelsWidget.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/ParamSlider.h"
#include "session/DocumentSession.h"
#include "session/ViewportReadbacks.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

constexpr int kEntryRowLabelWidth = 80;

const NumberField<MaskEntry> kEntryOpacityField = tableNumberField<&MaskEntry::opacity>("Edit Entry Opacity", bothMarks);
// The blend combo's index; a command's float rounds halves away from zero within the row's range.
const NumberField<MaskEntry> kEntryBlendField = tableNumberField<&MaskEntry::blend>("Edit Blend Mode", bothMarks);

// Both fill kinds share one word. A value outside the enum matches no case and gives an empty
// text.
QString entryKindWord(MaskEntryKind kind)
{
    switch (kind) {
    case MaskEntryKind::Paint:
        return MaskEntryEditor::tr("Paint");
    case MaskEntryKind::Fill:
    case MaskEntryKind::ContentFill:
        return MaskEntryEditor::tr("Fill");
    case MaskEntryKind::Generator:
        return MaskEntryEditor::tr("Generator");
    case MaskEntryKind::Filter:
        return MaskEntryEditor::tr("Filter");
    case MaskEntryKind::AnchorPoint:
        return MaskEntryEditor::tr("Anchor Point");
    }
    return {};
}

QString generatorTypeName(GeneratorType type)
{
    // Indexed by the enum's number, so the order must match GeneratorType. The array size rejects
    // a name too many but not one too few, which would leave a null pointer at the end.
    static const char* const names[kGeneratorTypeCount] = {
        "Curvature Wear", "AO Cavity", "Slope", "Position", "Fill", "Fill", "Thickness", "Light", "Color Selection",
        "Sandbox"};
    const int i = int(type);
    return i >= 0 && i < kGeneratorTypeCount ? MaskEntryEditor::tr(names[i]) : QString();
}

QString filterTypeName(FilterType type)
{
    // As with the generators, the position of a name is the number of its FilterType.
    static const char* const names[kFilterTypeCount] = {"Levels", "HSL", "Blur", "Sharpen", "Kuwahara"};
    const int i = int(type);
    return i >= 0 && i < kFilterTypeCount ? MaskEntryEditor::tr(names[i]) : QString();
}

QString entryKindText(const MaskEntry& entry)
{
    const QString word = entryKindWord(entry.kind);
    if (entry.kind == MaskEntryKind::Generator)
        return QStringLiteral("%1 · %2").arg(word, generatorTypeName(entry.generatorType));
    if (entry.kind == MaskEntryKind::Filter)
        return QStringLiteral("%1 · %2").arg(word, filterTypeName(entry.filterType));
    return word;
}

} // namespace

MaskEntryEditor::MaskEntryEditor(PanelContext& panelContext, QWidget* parent) : QWidget(parent), context(&panelContext)
{
    setObjectName(QStringLiteral("panelBg"));
    // The stack decides which readback is asked; the mask one takes no channel, so channelKind
    // counts only for effects. A missing context, missing hooks or an unset hook gives an empty
    // histogram.
    histogramSource = [this](const EntryRef& target, int channelKind) -> ChannelHistogram {
        const ViewportReadbacks* hooks = context ? context->readbacks() : nullptr;
        if (!hooks)
            return {};
        if (target.stack == EntryStack::Effect)
            return hooks->channelHistogram ? hooks->channelHistogram(target.setIndex, target.layerId, channelKind)
                                           : ChannelHistogram{};
        return hooks->maskHistogram ? hooks->maskHistogram(target.setIndex, target.layerId) : ChannelHistogram{};
    };
    chooseShaderFile = [](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, start, filter);
    };

    rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(10, 10, 10, 10);
    rootLayout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    title = new QLabel(this);
    // Entry names come from projects and smart materials: never read as markup.
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("entryTitle"));
    kind = new QLabel(this);
    kind->setTextFormat(Qt::PlainText);
    kind->setObjectName(QStringLiteral("entryHeaderKind"));
    header->addWidget(title);
    header->addWidget(kind);
    header->addStretch(1);
    rootLayout->addLayout(header);
    rootLayout->addWidget(makeSectionTitle(tr("Compositing")));

    blend = new QComboBox;
    // The position of an item is the number stored as the entry's blend: picking Overlay sends 3.
    // A new mode has to go where its number falls, and the upper bound in updateHeader has to grow
    // with it.
    blend->addItems({tr("Normal"), tr("Multiply"), tr("Screen"), tr("Overlay"), tr("Replace"), tr("Linear Light")});
    blendRowWidget = makeLabelledRow(paramLabel(tableRow<&MaskEntry::blend>().label), blend, kEntryRowLabelWidth);
    rootLayout->addWidget(blendRowWidget);
    // A histogram of a layer being redrawn from its strokes comes once the redraw is done.
    connect(context, &PanelContext::layersRebuilt, this, [this] {
        if (levels)
            loadHistogram();
    });
    // Connected only after the items are in, because filling an empty combo box selects its first
    // item and would send an edit. An index of -1 means no selection and is not stored.
    connect(blend, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (context && index >= 0)
            editEntryNumber(*context, ref, kEntryBlendField, float(index));
    });

    const ParamField<MaskEntry>& opacityRow = tableRow<&MaskEntry::opacity>();
    // A default entry supplies the first value; updateHeader replaces it with that of the target.
    opacity = makeParamSlider(opacityRow.range, paramValue(opacityRow, MaskEntry()));
    rootLayout->addWidget(makeLabelledRow(paramLabel(opacityRow.label), opacity, kEntryRowLabelWidth));
    wireSlider(opacity, [this](double v) {
        if (context)
            editEntryNumber(*context, ref, kEntryOpacityField, float(v));
    });

    bodyWidget = new QWidget(this);
    rootLayout->addWidget(bodyWidget);
    rootLayout->addStretch(1);
    updateHeader(nullptr);
}

MaskEntryEditor::~MaskEntryEditor()
{
    // Otherwise the session would stay in its drag mode after the editor is gone.
    endFilterDrag();
}

Project* MaskEntryEditor::project() const
{
    return context ? context->project() : nullptr;
}

// Looks the entry up anew at each call, so no pointer to it has to survive a change of the stack.
// An entry id of 0 stands for no target.
MaskEntry* MaskEntryEditor::targetEntry() const
{
    return ref.entryId != 0 ? findEntry(project(), ref) : nullptr;
}

// Run when a slider edit finishes, so that the next edit is not merged into the one just
// completed.
void MaskEntryEditor::closeMergeWindow()
{
    if (Project* p = project())
        p->undoStack.mergeOpen = false;
}

void MaskEntryEditor::setTarget(const EntryRef& newRef)
{
    // A pick started for one entry must not land its colour on another.
    if (newRef.setIndex != ref.setIndex || newRef.layerId != ref.layerId || newRef.stack != ref.stack ||
        newRef.entryId != ref.entryId)
        stopIdPick();
    // Set before the lookup, since targetEntry, bodyInputs and bodyFollows read it. If the entry
    // no longer exists, the reference is emptied so that later edits do not carry a stale id.
    ref = newRef;
    const MaskEntry* entry = targetEntry();
    if (!entry)
        ref = EntryRef{};
    updateHeader(entry);
    if (!entry || !bodyFollows(*entry)) {
        rebuildBody();
        return;
    }
    for (const BodyFollower& follower : followers)
        follower.show(*entry);
    // The histogram follows the layer, which may have changed without the entry.
    if (levels)
        loadHistogram();
}

// Reduces an entry to what the body's structure depends on, by setting everything that can be
// updated in place to a fixed value. Two states that differ only in opacity, say 0.3 and 0.8, give
// equal shapes and need no rebuild. The result depends on the followers registered at the time of
// the call.
MaskEntry MaskEntryEditor::bodyShapeOf(const MaskEntry& entry) const
{
    MaskEntry shape = entry;
    // The header shows these in place.
    shape.name.clear();
    for (const ParamField<MaskEntry>* row :
         {&tableRow<&MaskEntry::opacity>(), &tableRow<&MaskEntry::blend>(), &tableRow<&MaskEntry::visible>()})
        setParamValue(*row, shape, double(row->initial.v[0]));
    for (const BodyFollower& follower : followers) {
        // A follower without a blank function leaves its value in the shape, so a change of that
        // value still causes a rebuild.
        if (follower.blank)
            follower.blank(shape);
    }
    return shape;
}

QByteArray MaskEntryEditor::bodyInputs(const MaskEntry& entry) const
{
    QByteArray inputs;
    const bool levelsOfEffect = entry.kind == MaskEntryKind::Filter && entry.filterType == FilterType::Levels &&
                                ref.stack == EntryStack::Effect;
    // The content fill's slots take their titles and component choices from the channels.
    if (levelsOfEffect || entry.kind == MaskEntryKind::ContentFill) {
        if (const TextureSet* set = findTextureSet(project(), ref.setIndex)) {
            for (const Channel& c : set->channels)
                inputs += QByteArray::number(int(c.kind)) + ':' + QByteArray::number(int(c.format)) + ':' +
                          QByteArray::fromStdString(c.name) + '\n';
        }
    }
    if (entry.kind == MaskEntryKind::Generator && entry.generatorType == GeneratorType::ColorSelection)
        inputs += context && context->view() ? "view" : "no view";
    if (entry.kind == MaskEntryKind::Generator && entry.generatorType == GeneratorType::Sandbox)
        inputs += sandboxInputs(entry);
    return inputs;
}

// Whether the present body can be kept. The project is compared as well as the reference, because
// the same ids can occur in another project. An unset shape, before the first build or after one
// without an entry, forces a rebuild.
bool MaskEntryEditor::bodyFollows(const MaskEntry& entry) const
{
    if (!bodyShape || bodyProject != project())
        return false;
    const bool sameRef = bodyRef.setIndex == ref.setIndex && bodyRef.layerId == ref.layerId &&
                         bodyRef.stack == ref.stack && bodyRef.entryId == ref.entryId;
    return sameRef && bodyShapeOf(entry) == *bodyShape && bodyInputs(entry) == bodyBuiltInputs;
}

// Registers a control of the body: show copies the entry's value into it, and blank, which may be
// empty, takes that value out of the shape comparison.
void MaskEntryEditor::follow(std::function<void(const MaskEntry&)> show, std::function<void(MaskEntry&)> blank)
{
    followers.push_back({std::move(show), std::move(blank)});
}

void MaskEntryEditor::updateHeader(const MaskEntry* entry)
{
    title->setText(entry ? QString::fromStdString(entry->name) : QString());
    kind->setText(entry ? entryKindText(*entry) : QString());
    const bool filterOrAnchor =
        entry && (entry->kind == MaskEntryKind::Filter || entry->kind == MaskEntryKind::AnchorPoint);
    const int blendIndex = entry ? int(entry->blend) : 0;
    {
        // Signals are blocked because the combo's handler would otherwise write the shown index
        // back as an edit.
        const bool blocked = blend->blockSignals(true);
        // A stored number outside 0..5 is shown as Normal; the entry itself keeps it.
        blend->setCurrentIndex(blendIndex >= 1 && blendIndex <= 5 ? blendIndex : 0);
        blend->blockSignals(blocked);
    }
    // Filters and anchor points have no choice of blend mode, but a filter keeps its opacity,
    // which is disabled below only for anchor points or without a target.
    blend->setEnabled(entry && !filterOrAnchor);
    blendRowWidget->setVisible(!entry || entry->kind != MaskEntryKind::ContentFill);
    {
        const bool blocked = opacity->blockSignals(true);
        opacity->setValue(entry ? double(entry->opacity) : 1.0);
        opacity->blockSignals(blocked);
    }
    opacity->setEnabled(entry && entry->kind != MaskEntryKind::AnchorPoint);
}

void MaskEntryEditor::rebuildBody()
{
    // A drag cut off by the rebuild never sends its release: end the quick path here.
    endFilterDrag();
    // These pointers and the followers refer to controls of the old body, so they are dropped
    // before it is.
    levels = nullptr;
    sandboxStatus = nullptr;
    followers.clear();
    bodyShape.reset();
    const int at = rootLayout->indexOf(bodyWidget);
    if (at < 0)
        return;
    // Deletes only the layout's item; the widget is taken apart below.
    delete rootLayout->takeAt(at);
    // Later, not at once: a control's own handler may be what asked for the rebuild.
    bodyWidget->hide();
    bodyWidget->setParent(nullptr);
    bodyWidget->deleteLater();

    bodyWidget = new QWidget(this);
    auto* page = new QVBoxLayout(bodyWidget);
    page->setContentsMargins(0, 6, 0, 0);
    page->setSpacing(6);
    if (const MaskEntry* entry = targetEntry()) {
        buildPage(page, *entry);
        // Taken after buildPage, because bodyShapeOf blanks through the followers registered by
        // then. Taken earlier, the shape would still hold their values, and the next comparison
        // would fail.
        bodyShape = bodyShapeOf(*entry);
        bodyBuiltInputs = bodyInputs(*entry);
    }
    bodyRef = ref;
    bodyProject = project();
    rootLayout->insertWidget(at, bodyWidget);
    // At once, not from the event loop: long work that follows the refresh (an undo's replay) would
    // otherwise find the page without its body.
    showAddedRow(*bodyWidget);
    shareLabelColumn(this);
}

// The opacity slider and the levels widget are asked directly, the former being outside the body
// and the latter no slider. The body's sliders and dials are found by search, so a page need not
// list them.
bool MaskEntryEditor::dragging() const
{
    if (opacity->isDragging() || (levels && levels->dragging()))
        return true;
    const QList<ParamSlider*> sliders = bodyWidget->findChildren<ParamSlider*>();
    const QList<AngleDial*> dials = bodyWidget->findChildren<AngleDial*>();
    return std::any_of(sliders.begin(), sliders.end(), [](const ParamSlider* s) { return s->isDragging(); }) ||
           std::any_of(dials.begin(), dials.end(), [](const AngleDial* d) { return d->isDragging(); });
}

void MaskEntryEditor::wireSlider(ParamSlider* slider, std::function<void(double)> edit)
{
    connect(slider, &ParamSlider::valueChanged, this, [this, slider, edit = std::move(edit)](double v) {
        // Only a live mouse drag takes the quick path: a wheel step or a program change has no
        // release that would end it.
        if (slider->isDragging())
            beginFilterDrag();
        // Runs after beginFilterDrag, so that the first change of a drag is already made in drag
        // mode.
        edit(v);
    });
    connect(slider, &ParamSlider::editingFinished, this, [this] {
        closeMergeWindow();
        endFilterDrag();
        // Queued, so that whatever it sets off, such as a rebuild that drops this slider, runs
        // after the slider's own handler has returned.
        QMetaObject::invokeMethod(this, &MaskEntryEditor::dragFinished, Qt::QueuedConnection);
    });
}

// Called at every change of a drag; a set index of 0 or more means that the mode is already on,
// and the call does nothing.
void MaskEntryEditor::beginFilterDrag()
{
    if (filterDragSet >= 0 || !context || !context->session() || ref.entryId == 0)
        return;
    // Remembered because ref may point to another set by the time the drag ends.
    filterDragSet = ref.setIndex;
    context->session()->setFilterParamDragActive(true);
}

// Does nothing unless a drag is open, so release, rebuild and destructor can all call it without
// checking.
void MaskEntryEditor::endFilterDrag()
{
    if (filterDragSet < 0)
        return;
    const int set = filterDragSet;
    // Cleared before the calls below, so that a nested call returns at once.
    filterDragSet = -1;
    if (!context)
        return;
    if (DocumentSession* session = context->session())
        session->setFilterParamDragActive(false);
    // Marks the set in which the drag began. If it began in set 0 and setTarget has since moved
    // ref to set 1, set 0 is still the one marked.
    markBoth(context->commandView(), set);
}

// ---- Texture drops ------------------------------------------------------------------------------

TexRefDropReceiver::TexRefDropReceiver(std::function<void(const TextureRef&)> onDropped, QWidget* parent)
    : QWidget(parent), onDrop(std::move(onDropped))
{
    setAcceptDrops(true);
}

// Only the format's name is checked here; the bytes are parsed at the drop.
void TexRefDropReceiver::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kTextureRefMime))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The highlight stays until dragLeaveEvent or dropEvent clears the style sheet.
    setStyleSheet(QStringLiteral("TexRefDropReceiver { background-color: rgba(255, 153, 51, 60); border: 1px "
                                 "solid #ff9933; border-radius: 3px; }"));
}

void TexRefDropReceiver::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(kTextureRefMime)))
        event->acceptProposedAction();
}

void TexRefDropReceiver::dragLeaveEvent(QDragLeaveEvent*)
{
    setStyleSheet(QString());
}

void TexRefDropReceiver::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event when a drag ends in a drop, so the highlight is cleared here too,
    // whether or not the payload is accepted.
    setStyleSheet(QString());
    // Payloads can come from other processes: only the shelf's exact bytes name a source.
    const std::optional<TextureRef> dropped =
        textureRefFromPayload(event->mimeData()->data(QString::fromLatin1(kTextureRefMime)), TextureRef{});
    if (!dropped) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // An empty std::function would throw when called. The event is settled before the callback
    // runs, and nothing of the receiver is used after it.
    if (onDrop)
        onDrop(*dropped);
}

} // namespace tsln

// The generator pages of MaskEntryEditor: the generators that read a mesh map of the texture set
// (curvature wear, AO cavity, slope, position, thickness, light), the constant fill, and colour
// selection with its ID pick through the 3D view. The sandbox page is MaskEntrySandboxPage.cpp.
#include "panels/MaskEntryEditor.h"

#include "commands/CommandFrame.h"
#include "commands/MaskEntryCommands.h"
#include "commands/MergeKey.h"
#include "commands/SnapshotEditCommand.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ParamSlider.h"
#include "session/ViewControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace tsln {

namespace {

constexpr int kGenRowLabelWidth = 80;
// The colour selection shader takes the union of at most this many colours.
constexpr std::size_t kMaxIdColours = 4;

using GenAxis = std::array<float, 3>;

// The slope directions, in the order of the combo.
constexpr std::array<GenAxis, 6> kSlopeAxes{{{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}}};
// Only positive directions are offered, because positionAxisIndex ignores the sign. The order is
// that of the X, Y, Z items and of the index that function returns.
constexpr std::array<GenAxis, 3> kPositionAxes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Gives the position in kSlopeAxes, and so in the combo, that best describes a stored vector. Y is
// tested first, then X, then Z, so {0.6, 0.7, 0} counts as +Y although X also passes 0.5, while
// {0.4, 0.4, -0.8} gives 5, -Z.
int slopeAxisIndex(const GenAxis& a)
{
    if (a[1] > 0.5f)
        return 0;
    if (a[1] < -0.5f)
        return 1;
    if (a[0] > 0.5f)
        return 2;
    if (a[0] < -0.5f)
        return 3;
    if (a[2] > 0.5f)
        return 4;
    if (a[2] < -0.5f)
        return 5;
    // Reached when no component goes beyond 0.5 either way, as with a zero vector; the combo then
    // shows +Y.
    return 0;
}

// Chooses the component with the largest magnitude, so {0, 0, -1} shows as Z. X wins only when
// strictly larger than both others and Z only when strictly larger than Y. A tie of X and Y
// therefore gives Y, a tie of X and Z with a small Y gives Z, and a zero vector gives Y.
int positionAxisIndex(const GenAxis& a)
{
    const float x = std::fabs(a[0]);
    const float y = std::fabs(a[1]);
    const float z = std::fabs(a[2]);
    if (x > y && x > z)
        return 0;
    return z > y ? 2 : 1;
}

// The maps a colour selection can read, in the order of its Bake combo.
struct IdSourceItem
{
    // Marked for translation here and translated when buildColorSelectionPage fills the combo.
    const char* label;
    BakedMap map;
};
// The combo keeps the map as item data, so reordering this list does not change what a stored
// selection means. The first item has a second role: it is shown when the stored map is not in the
// list.
constexpr IdSourceItem kIdSourceItems[] = {
    {QT_TRANSLATE_NOOP("MaskEntryEditor", "ID"), BakedMap::MaterialID},
    {QT_TRANSLATE_NOOP("MaskEntryEditor", "Curvature"), BakedMap::Curvature},
    {QT_TRANSLATE_NOOP("MaskEntryEditor", "AO"), BakedMap::AO},
    {QT_TRANSLATE_NOOP("MaskEntryEditor", "Position"), BakedMap::Position},
    {QT_TRANSLATE_NOOP("MaskEntryEditor", "World Normal"), BakedMap::WorldNormal},
    {QT_TRANSLATE_NOOP("MaskEntryEditor", "Normal (Tangent)"), BakedMap::Normal},
    {QT_TRANSLATE_NOOP("MaskEntryEditor", "Thickness"), BakedMap::Thickness},
};

// Limits the component to 0..1 before scaling, so 1.2 gives 255 and -0.1 gives 0. lround rounds
// halves away from zero: 0.5 becomes 127.5 and then 128.
int idByte(float component)
{
    return int(std::lround(double(std::clamp(component, 0.0f, 1.0f)) * 255.0));
}

// An ID colour as its swatch paints it and its row reads it.
QColor idColour(const GenAxis& c)
{
    return QColor(idByte(c[0]), idByte(c[1]), idByte(c[2]));
}

QString idColourText(const GenAxis& c)
{
    // Uses the same idByte as the swatch, so the text and the painted colour agree. Each arg call
    // fills the lowest place marker left, and the inserted digits cannot form a new one. tr is
    // called through MaskEntryEditor because a free function has no translation context of its
    // own.
    return MaskEntryEditor::tr("R: %1   G: %2   B: %3").arg(idByte(c[0])).arg(idByte(c[1])).arg(idByte(c[2]));
}

QIcon pickColourIcon()
{
    QPixmap pixmap(32, 32);
    // A new QPixmap has undefined contents, so it is cleared before anything is painted on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(206, 206, 206);
    QPen pen(ink, 3.4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(8.5, 23.5), QPointF(20.5, 11.5));
    // The outline is switched off for the disc, since the wide pen used for the line would make it
    // larger than its rectangle.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(18.6, 4.6, 8.8, 8.8));
    return QIcon(pixmap);
}

} // namespace

// The rows of the generator pages, each from its row of the record's parameter table (label,
// range, format); the page gives the order and the undo names.
struct GeneratorPageRows
{
    // The helper is a local of the function that builds the page and is gone when a control is
    // used. Handlers therefore capture the editor's address and never this struct.
    MaskEntryEditor& editor;
    QVBoxLayout* page;
    // Read only for the initial values. Later edits find their entry through the editor's `ref`.
    const MaskEntry& entry;

    void row(const QString& label, QWidget* control)
    {
        page->addWidget(makeLabelledRow(label, control, kGenRowLabelWidth));
    }

    // A slider; without the page's parameters it rests at its minimum and its edits change nothing.
    template <typename R>
    ParamSlider* slider(const ParamField<R>& field, const char* undoName)
    {
        const R* params = std::get_if<R>(&entry.params);
        ParamSlider* control = makeParamSlider(field.range, params ? paramValue(field, *params) : field.range.minimum);
        row(paramLabel(field.label), control);
        // Copied to a local so that the lambdas below capture this pointer and not `this`. The
        // field is captured by reference, so its table row has to outlive the control.
        MaskEntryEditor* ed = &editor;
        ed->followField(control, field, [](ParamSlider& s, double v) { s.setValue(v); });
        ed->wireSlider(control, [ed, &field, undoName](double v) {
            if (ed->context)
                editEntryParam(*ed->context, ed->ref, field, v, undoName);
        });
        return control;
    }

    // A flag as an unlabelled check box; every toggle is a step of its own.
    template <typename R>
    void check(const ParamField<R>& field, const char* undoName)
    {
        const R* params = std::get_if<R>(&entry.params);
        auto* box = new QCheckBox;
        // Parameters travel as doubles, so a flag counts as set from 0.5 upwards. Without the
        // page's parameters the box starts unchecked.
        box->setChecked(params && paramValue(field, *params) >= 0.5);
        row(paramLabel(field.label), box);
        MaskEntryEditor* ed = &editor;
        ed->followField(box, field, [](QCheckBox& b, double v) { b.setChecked(v >= 0.5); });
        QObject::connect(box, &QCheckBox::toggled, ed, [ed, &field, undoName](bool on) {
            if (!ed->context)
                return;
            // Closing the window first keeps the toggle out of a slider step still open for
            // merging; closing it afterwards keeps a quick second toggle from joining this one.
            ed->closeMergeWindow();
            editEntryParam(*ed->context, ed->ref, field, on ? 1.0 : 0.0, undoName);
            ed->closeMergeWindow();
        });
    }

    // A whole-number field as a combo of `items`; the shown item is the stored number clamped into
    // the items, and nothing is written back until the user picks one.
    template <typename R>
    void choice(const ParamField<R>& field, const QStringList& items, const char* undoName)
    {
        const R* params = std::get_if<R>(&entry.params);
        auto* combo = new QComboBox;
        combo->addItems(items);
        const double stored = params ? paramValue(field, *params) : 0.0;
        // With three items, a stored 7 shows the last item, index 2, and the entry keeps its 7.
        // The signal is connected further down, so this selection is not taken for a pick.
        combo->setCurrentIndex(std::clamp(int(stored), 0, int(items.size()) - 1));
        row(paramLabel(field.label), combo);
        MaskEntryEditor* ed = &editor;
        const int last = int(items.size()) - 1;
        ed->followField(combo, field,
                        [last](QComboBox& c, double v) { c.setCurrentIndex(std::clamp(int(v), 0, last)); });
        QObject::connect(combo, &QComboBox::currentIndexChanged, ed, [ed, &field, undoName](int index) {
            if (!ed->context || index < 0)
                return;
            ed->closeMergeWindow();
            editEntryParam(*ed->context, ed->ref, field, double(index), undoName);
            ed->closeMergeWindow();
        });
    }

    // A direction picked from `axes`; the combo shows `shown` of the stored vector and a pick
    // stores the item's exact vector as one step.
    template <typename R, std::size_t N>
    void axis(const ParamField<R>& field, const QStringList& items, const std::array<GenAxis, N>& axes,
              int (*shown)(const GenAxis&), const char* undoName)
    {
        // The row must be one whose member is a three-float vector; rows with a plain number
        // belong to slider, check or choice.
        const auto member = std::get<GenAxis R::*>(field.member);
        const R* params = std::get_if<R>(&entry.params);
        auto* combo = new QComboBox;
        combo->addItems(items);
        // Without parameters the combo shows what {0, 1, 0} maps to: item 0, +Y, on the slope page
        // and item 1, Y, on the position page.
        combo->setCurrentIndex(params ? shown((*params).*member) : shown(GenAxis{0, 1, 0}));
        row(paramLabel(field.label), combo);
        MaskEntryEditor* ed = &editor;
        // followField carries a single number and cannot hold a vector, so the two functions are
        // written out here: one shows the stored direction with the combo's signals blocked, the
        // other sets the vector to a constant for the shape comparison.
        ed->follow(
            [combo, member, shown](const MaskEntry& e) {
                if (const R* now = std::get_if<R>(&e.params)) {
                    const bool blocked = combo->blockSignals(true);
                    combo->setCurrentIndex(shown((*now).*member));
                    combo->blockSignals(blocked);
                }
            },
            [member](MaskEntry& e) {
                if (R* blanked = std::get_if<R>(&e.params))
                    (*blanked).*member = GenAxis{0, 1, 0};
            });
        // `axes` is captured by value, so the handler has its own copy of the vectors. The index
        // is limited to the last vector, which keeps the access in range even if the combo had
        // more items than there are axes.
        QObject::connect(combo, &QComboBox::currentIndexChanged, ed, [ed, member, axes, undoName](int index) {
            if (index >= 0)
                editAxis<R>(*ed, member, axes[std::size_t(std::min(index, int(N) - 1))], undoName);
        });
    }

    // A vector member as one step: a switch between the vector before and after, never merged.
    template <typename R>
    static bool editAxis(MaskEntryEditor& ed, GenAxis R::* member, const GenAxis& value, const char* undoName)
    {
        PanelContext* context = ed.context;
        Project* project = context && context->admitEdit() ? context->project() : nullptr;
        const MaskEntry* entry = findEntry(project, ed.ref);
        const R* params = entry ? std::get_if<R>(&entry->params) : nullptr;
        // The comparison is exact, so choosing the vector already stored leaves no empty step on
        // the undo stack.
        if (!params || (*params).*member == value)
            return false;
        const GenAxis before = (*params).*member;
        CommandViewport* view = context->commandView();
        const EntryRef target = ed.ref;
        // Runs for undo and redo as well as for the first change. It captures the ids and no
        // editor, so the step still works after the page or the editor has been destroyed, and it
        // writes nothing if the entry is gone or has another record.
        auto write = [project, view, target, member](const GenAxis& chosen) {
            MaskEntry* found = findEntry(project, target);
            R* now = found ? std::get_if<R>(&found->params) : nullptr;
            if (!now)
                return;
            (*now).*member = chosen;
            markBoth(view, target.setIndex);
        };
        // Both calls are needed for a step of its own: the first ends whatever was still merging,
        // the second stops later edits from joining.
        ed.closeMergeWindow();
        project->undoStack.push(
            std::make_unique<SnapshotEditCommand<GenAxis>>(undoName, before, value, std::move(write)));
        ed.closeMergeWindow();
        return true;
    }
};

void MaskEntryEditor::stopIdPick()
{
    // The mode is switched off only when it is on, so calling this with no pick under way, or with
    // no view, has no effect.
    if (ViewControls* view = context ? context->view() : nullptr; view && view->idPickMode())
        view->setIdPickMode(false);
}

void MaskEntryEditor::buildGeneratorPage(QVBoxLayout* page, const MaskEntry& entry)
{
    // One helper serves every case below. Each case names the record P of its generator; if the
    // entry held a different record, the rows would still appear but their edits would change
    // nothing.
    GeneratorPageRows rows{*this, page, entry};
    switch (entry.generatorType) {
    case GeneratorType::CurvatureWear: {
        using P = GenCurvatureWearParams;
        page->addWidget(makeSectionTitle(tr("Shape")));
        rows.slider(tableRow<&P::contrast>(), "Edit Contrast");
        rows.slider(tableRow<&P::balance>(), "Edit Balance");
        // curvMode stores the item's position: 0 convex, 1 concave, 2 both. Reordering the texts
        // would change what existing entries show.
        rows.choice(tableRow<&P::curvMode>(), {tr("Convex (edges)"), tr("Concave (cavities)"), tr("Both")},
                    "Pick Curvature Mode");
        rows.slider(tableRow<&P::curvRange>(), "Edit Curvature Range");
        rows.slider(tableRow<&P::softness>(), "Edit Softness");
        rows.check(tableRow<&P::invert>(), "Toggle Invert");
        page->addWidget(
            makeNoteLabel(tr("Reads Curvature bake. Bake it from the Bake dialog first if Curvature is empty.")));
        break;
    }
    case GeneratorType::AOCavity: {
        using P = GenAOCavityParams;
        page->addWidget(makeSectionTitle(tr("Shape")));
        rows.slider(tableRow<&P::contrast>(), "Edit Contrast");
        rows.slider(tableRow<&P::balance>(), "Edit Balance");
        rows.slider(tableRow<&P::gamma>(), "Edit Gamma");
        rows.slider(tableRow<&P::softness>(), "Edit Softness");
        rows.check(tableRow<&P::invert>(), "Toggle Invert");
        page->addWidget(makeNoteLabel(tr("Reads AO bake (cavity = bright). Bake it from the Bake dialog first.")));
        break;
    }
    case GeneratorType::Slope: {
        using P = GenSlopeParams;
        page->addWidget(makeSectionTitle(tr("Axis")));
        // The items, kSlopeAxes and slopeAxisIndex share one order. Picking "-X" is index 3 and
        // stores {-1, 0, 0}, which slopeAxisIndex turns back into 3. A direction added to one of
        // them has to be added to all three.
        rows.axis(tableRow<&P::axis>(), {tr("+Y (top)"), tr("-Y (bottom)"), tr("+X"), tr("-X"), tr("+Z"), tr("-Z")},
                  kSlopeAxes, &slopeAxisIndex, "Pick Slope Axis");
        page->addWidget(makeSectionTitle(tr("Shape")));
        rows.slider(tableRow<&P::contrast>(), "Edit Contrast");
        rows.slider(tableRow<&P::balance>(), "Edit Balance");
        rows.slider(tableRow<&P::falloff>(), "Edit Softness");
        rows.check(tableRow<&P::invert>(), "Toggle Invert");
        page->addWidget(makeNoteLabel(tr("Reads WorldNormal bake. Bake it from the Bake dialog first.")));
        break;
    }
    case GeneratorType::Position: {
        using P = GenPositionParams;
        page->addWidget(makeSectionTitle(tr("Axis")));
        // Works with the same three-way agreement as the slope page, here between the items,
        // kPositionAxes and positionAxisIndex. A stored negative axis is shown under its positive
        // name and is replaced only when the user picks another item.
        rows.axis(tableRow<&P::axis>(), {tr("X"), tr("Y"), tr("Z")}, kPositionAxes, &positionAxisIndex,
                  "Pick Position Axis");
        rows.slider(tableRow<&P::position>(), "Edit Position");
        rows.slider(tableRow<&P::contrast>(), "Edit Contrast");
        rows.check(tableRow<&P::invert>(), "Toggle Invert");
        page->addWidget(makeNoteLabel(tr("Reads Position bake. Bake it from the Bake dialog first.")));
        break;
    }
    case GeneratorType::Fill:
        page->addWidget(makeSectionTitle(tr("Value")));
        rows.slider(tableRow<&GenFillParams::value>(), "Edit Fill Value");
        break;
    case GeneratorType::Thickness: {
        using P = GenThicknessParams;
        page->addWidget(makeSectionTitle(tr("Shape")));
        rows.slider(tableRow<&P::contrast>(), "Edit Contrast");
        rows.slider(tableRow<&P::balance>(), "Edit Balance");
        rows.slider(tableRow<&P::gamma>(), "Edit Gamma");
        rows.check(tableRow<&P::invert>(), "Toggle Invert");
        page->addWidget(makeNoteLabel(
            tr("Reads Thickness bake (thin = dark, thick = bright). Bake it from the Bake dialog first.")));
        break;
    }
    case GeneratorType::Light:
        buildLightPage(page, entry);
        break;
    case GeneratorType::ColorSelection:
        buildColorSelectionPage(page, entry);
        break;
    case GeneratorType::Sandbox:
        buildSandboxPage(page, entry);
        break;
    case GeneratorType::TextureSample:
        buildTextureSamplePage(page, entry);
        break;
    }
}

// ---- Light ----------------------------------------------------------------------------------------

void MaskEntryEditor::buildLightPage(QVBoxLayout* page, const MaskEntry& entry)
{
    using P = GenLightParams;
    // Null when the entry holds another record; the controls are still built, and each use below
    // tests for it.
    const P* params = std::get_if<P>(&entry.params);
    page->addWidget(makeSectionTitle(tr("Direction")));

    // Groups the dial and the slider that edit one angle. The array of these ends with the
    // function, so the handlers below copy out the pointers they need and do not refer to the
    // struct.
    struct Direction
    {
        const ParamField<P>& field;
        const char* undoName;
        AngleDial* dial = nullptr;
        ParamSlider* slider = nullptr;
    };
    // This order decides the order of the dial columns and of the sliders beneath them.
    std::array<Direction, 2> directions{{{tableRow<&P::azimuth>(), "Edit Light Azimuth"},
                                          {tableRow<&P::elevation>(), "Edit Light Elevation"}}};

    auto* dialRow = new QWidget;
    auto* dialLayout = new QHBoxLayout(dialRow);
    dialLayout->setContentsMargins(0, 0, 0, 0);
    dialLayout->setSpacing(14);
    for (Direction& d : directions) {
        auto* column = new QWidget;
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(2);
        auto* caption = new QLabel(paramLabel(d.field.label));
        // Fixes the format, as a QLabel otherwise guesses whether its text is markup.
        caption->setTextFormat(Qt::PlainText);
        columnLayout->addWidget(caption, 0, Qt::AlignHCenter);
        d.dial = new AngleDial;
        d.dial->setAngle(params ? float(paramValue(d.field, *params)) : 0.0f);
        columnLayout->addWidget(d.dial, 0, Qt::AlignHCenter);
        dialLayout->addWidget(column);
    }
    dialLayout->addStretch(1);
    page->addWidget(dialRow);

    for (Direction& d : directions) {
        d.slider = makeParamSlider(d.field.range, params ? paramValue(d.field, *params) : d.field.range.minimum);
        page->addWidget(makeLabelledRow(paramLabel(d.field.label), d.slider, kGenRowLabelWidth));
        // Dial and slider each register a follower for the same field. Both blank it to the same
        // minimum, so doing it twice does not disturb the shape comparison.
        followField(d.dial, d.field, [](AngleDial& dial, double v) { dial.setAngle(float(v)); });
        followField(d.slider, d.field, [](ParamSlider& slider, double v) { slider.setValue(v); });
    }

    // Dial and slider mirror each other; the commit leaves the quick filter path alone, and a
    // release closes the step so that one drag is one step.
    for (const Direction& d : directions) {
        // Takes the address of the table row that `d.field` refers to, not of the reference inside
        // `d`, so it stays valid after the array is gone.
        const ParamField<P>* field = &d.field;
        const char* undoName = d.undoName;
        AngleDial* dial = d.dial;
        ParamSlider* slider = d.slider;
        const auto commit = [this, field, undoName](double v) {
            if (context)
                editEntryParam(*context, ref, *field, v, undoName);
        };
        // The slider is moved with its signals blocked. Otherwise its valueChanged would commit
        // the same change again and set the dial from inside the dial's own signal.
        connect(dial, &AngleDial::valueChanged, this, [commit, slider](float deg) {
            commit(double(deg));
            const bool blocked = slider->blockSignals(true);
            slider->setValue(double(deg));
            slider->blockSignals(blocked);
        });
        connect(slider, &ParamSlider::valueChanged, this, [commit, dial](double v) {
            // Narrowed to float first, because the dial works in floats: whichever control is
            // used, the value stored is one that both can show.
            commit(double(float(v)));
            const bool blocked = dial->blockSignals(true);
            dial->setAngle(float(v));
            dial->blockSignals(blocked);
        });
        // Connected to the end of an edit on either control. dragFinished goes through the event
        // loop, so a listener that rebuilds the page does not delete the dial or slider while it
        // is still handling the release.
        const auto finished = [this] {
            closeMergeWindow();
            QMetaObject::invokeMethod(this, &MaskEntryEditor::dragFinished, Qt::QueuedConnection);
        };
        connect(dial, &AngleDial::editingFinished, this, finished);
        connect(slider, &ParamSlider::editingFinished, this, finished);
    }

    // From here on the rows use the common helper, so these sliders go through wireSlider and its
    // drag handling, unlike the two direction sliders above.
    GeneratorPageRows rows{*this, page, entry};
    page->addWidget(makeSectionTitle(tr("Shape")));
    rows.slider(tableRow<&P::contrast>(), "Edit Contrast");
    rows.slider(tableRow<&P::balance>(), "Edit Balance");
    rows.slider(tableRow<&P::softness>(), "Edit Softness");
    rows.check(tableRow<&P::invert>(), "Toggle Invert");
    page->addWidget(makeNoteLabel(tr("Directional light off the WorldNormal bake. Drag the dial to aim it. For "
                                     "self-shadowing, stack an AO Cavity entry below with Multiply.")));
}

// ---- Colour selection -----------------------------------------------------------------------------

bool MaskEntryEditor::editColorSelection(const char* undoName,
                                         const std::function<void(GenColorSelectionParams&)>& change)
{
    // The command addresses the entries of a layer's mask.
    Project* p = context && context->admitEdit() ? project() : nullptr;
    // For an entry of the effect stack this gives null, and the function returns false without
    // changing anything.
    MaskEntry* entry = p && ref.stack == EntryStack::Mask ? targetEntry() : nullptr;
    const auto* params = entry ? std::get_if<GenColorSelectionParams>(&entry->params) : nullptr;
    if (!params)
        return false;
    // The change is tried on a copy. The model is written only through the command, and only if
    // the copy differs. With four colours picked, for example, adding a fifth leaves the copy
    // equal and no step is made.
    GenColorSelectionParams after = *params;
    change(after);
    // A refused fifth colour or a stale removal changes nothing and is no step.
    if (after == *params)
        return false;
    closeMergeWindow();
    p->undoStack.push(std::make_unique<SetColorSelectionCommand>(p, context->commandView(), ref.setIndex, ref.layerId,
                                                                 ref.entryId, *params, after, undoName, kNoMergeKey));
    closeMergeWindow();
    // Kept while the number of colours stays; a colour added or removed builds the page again.
    setTarget(ref);
    // By now setTarget may have replaced the body, and with it the control whose signal led here,
    // so a handler should not touch the page's widgets after this call.
    return true;
}

void MaskEntryEditor::buildColorSelectionPage(QVBoxLayout* page, const MaskEntry& entry)
{
    using P = GenColorSelectionParams;
    const P* params = std::get_if<P>(&entry.params);
    ViewControls* view = context ? context->view() : nullptr;

    page->addWidget(makeSectionTitle(tr("Source")));
    auto* source = new QComboBox;
    for (const IdSourceItem& item : kIdSourceItems)
        source->addItem(tr(item.label), int(item.map));
    if (params) {
        // A stored map missing from the list gives -1 and shows the first item, without changing
        // the entry.
        source->setCurrentIndex(std::max(source->findData(int(params->texture.bake)), 0));
    }
    page->addWidget(makeLabelledRow(paramLabel(tableRow<&P::texture>().label), source, kGenRowLabelWidth));
    // Only the map is blanked for the shape comparison, not the kind of the reference. A change of
    // map therefore updates the combo in place, while a change of kind builds the page again.
    follow(
        [source](const MaskEntry& e) {
            if (const P* now = std::get_if<P>(&e.params)) {
                const bool blocked = source->blockSignals(true);
                source->setCurrentIndex(std::max(source->findData(int(now->texture.bake)), 0));
                source->blockSignals(blocked);
            }
        },
        [](MaskEntry& e) {
            if (P* now = std::get_if<P>(&e.params))
                now->texture.bake = BakedMap{};
        });
    connect(source, &QComboBox::currentIndexChanged, this, [this, source](int index) {
        if (index < 0)
            return;
        // The map is read from the item data, not derived from the position, so the order of the
        // list is free.
        const auto map = BakedMap(source->itemData(std::min(index, source->count() - 1)).toInt());
        // The kind is set along with the map, so a pick always leaves a reference to a baked map,
        // whatever the reference was before.
        editColorSelection("Pick ID Source", [map](P& p) {
            p.texture.kind = TextureRef::Kind::Bake;
            p.texture.bake = map;
        });
    });

    page->addWidget(makeSectionTitle(tr("Colours")));
    // The number of colours fixes the layout: how many rows there are, whether the button is
    // enabled and whether the limit note appears. It is never blanked by a follower, so a
    // different count leads to a new page.
    const std::size_t count = params ? params->picked.size() : 0;
    auto* pickRow = new QWidget;
    auto* pickLayout = new QHBoxLayout(pickRow);
    pickLayout->setContentsMargins(0, 0, 0, 0);
    pickLayout->addStretch(1);
    auto* pick = new QPushButton(pickColourIcon(), tr("Pick color"));
    pick->setObjectName(QStringLiteral("pickIdColour"));
    pick->setCheckable(true);
    pick->setCursor(Qt::PointingHandCursor);
    pick->setToolTip(tr("Click, then click a region on the model to add its ID colour. Bake the ID map first."));
    // Disabled without a view, as there is nothing to click on, and once the limit is reached.
    pick->setEnabled(view && count < kMaxIdColours);
    pick->setChecked(view && view->idPickMode());
    pickLayout->addWidget(pick);
    page->addWidget(pickRow);
    // The pick mode lives in the view.
    follow([this, pick](const MaskEntry&) {
        const ViewControls* shownView = context ? context->view() : nullptr;
        const bool blocked = pick->blockSignals(true);
        pick->setChecked(shownView && shownView->idPickMode());
        pick->blockSignals(blocked);
    });
    // The button only asks the view to change mode. The view's answer comes back through
    // idPickModeChanged below, where the button is set with its signals blocked so that the
    // request is not sent again.
    connect(pick, &QPushButton::toggled, this, [this](bool on) {
        if (ViewControls* v = context ? context->view() : nullptr)
            v->setIdPickMode(on);
    });
    // The context re-emits the view's pick signals; without a view they never come.
    if (context) {
        // The button is the receiver of both connections, so Qt drops them when it is deleted and
        // the lambdas cannot run with a dangling `pick`.
        connect(context, &PanelContext::idPickModeChanged, pick, [pick](bool on) {
            const bool blocked = pick->blockSignals(true);
            pick->setChecked(on);
            pick->blockSignals(blocked);
        });
        connect(context, &PanelContext::idColorPicked, pick, [this, pick](const QColor& colour) {
            // A page being replaced waits for its deletion: only the page shown takes the colour.
            if (!bodyWidget->isAncestorOf(pick))
                return;
            // The colour is stored as fractions from 0 to 1, not as bytes; idByte converts it only
            // for display.
            const GenAxis rgb{float(colour.redF()), float(colour.greenF()), float(colour.blueF())};
            // The limit is tested against the entry as it is when the colour arrives, not against
            // the count the page was built with. At the limit the copy stays unchanged, and
            // editColorSelection makes no step of it.
            editColorSelection("Add ID Colour", [rgb](P& p) {
                if (p.picked.size() < kMaxIdColours)
                    p.picked.push_back(rgb);
            });
        });
    }

    if (count == 0) {
        auto* none = new QLabel(tr("(no colours picked)"));
        none->setObjectName(QStringLiteral("noteLabel"));
        page->addWidget(none);
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Refers into the entry's own list and is used only while the row is built. The lambdas
        // keep the index `i`, because the list can change after that.
        const GenAxis& c = params->picked[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("idColourRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // No click handler is connected: on this page the swatch only displays the colour.
        auto* swatch = new ClickableSwatch;
        swatch->setFixedSize(34, 18);
        swatch->setColor(idColour(c));
        layout->addWidget(swatch);
        auto* text = new QLabel(idColourText(c));
        text->setTextFormat(Qt::PlainText);
        text->setObjectName(QStringLiteral("idColourText"));
        layout->addWidget(text);
        layout->addStretch(1);
        auto* remove = new QPushButton(QStringLiteral("\u2212"));
        remove->setFixedSize(22, 22);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setToolTip(tr("Remove this colour"));
        layout->addWidget(remove);
        page->addWidget(row);
        // The number of colours decides the rows; each row's colour follows in place.
        follow(
            [i, swatch, text](const MaskEntry& e) {
                const P* now = std::get_if<P>(&e.params);
                // The follower may be given an entry with fewer colours than the page has rows, so
                // the index is checked before it is used.
                if (!now || i >= now->picked.size())
                    return;
                const GenAxis& shown = now->picked[i];
                swatch->setColor(idColour(shown));
                text->setText(idColourText(shown));
            },
            [i](MaskEntry& e) {
                // Each row blanks its own colour and leaves the length of the list alone. Two
                // lists of three different colours compare equal and keep the page; a list of two
                // does not match a list of three.
                if (P* now = std::get_if<P>(&e.params); now && i < now->picked.size())
                    now->picked[i] = GenAxis{};
            });
        // `i` is the row's position when the page was built. Removing row 1 of three moves the
        // last colour from slot 2 to slot 1; the count has changed, so the page is built again and
        // the rows get fresh indices. The bounds check makes a click with an outdated index do
        // nothing.
        connect(remove, &QPushButton::clicked, this, [this, i] {
            editColorSelection("Remove ID Colour", [i](P& p) {
                if (i < p.picked.size())
                    p.picked.erase(p.picked.begin() + std::ptrdiff_t(i));
            });
        });
    }
    if (count >= kMaxIdColours)
        page->addWidget(makeNoteLabel(
            tr("Maximum of 4 ID colours (the shader's union cap). Remove one to pick another.")));

    GeneratorPageRows rows{*this, page, entry};
    // Unlike the other edits of this page, the tolerance goes through the common slider path,
    // whose changes can merge; a drag through editColorSelection would leave one step for every
    // change.
    rows.slider(tableRow<&P::tolerance>(), "Edit ID Tolerance");

    // Built by hand and not with rows.check, so that the toggle goes through editColorSelection
    // and its command like the colours and the source do.
    auto* invert = new QCheckBox;
    invert->setChecked(params && params->invert);
    page->addWidget(makeLabelledRow(paramLabel(tableRow<&P::invert>().label), invert, kGenRowLabelWidth));
    followField(invert, tableRow<&P::invert>(), [](QCheckBox& box, double v) { box.setChecked(v >= 0.5); });
    connect(invert, &QCheckBox::toggled, this,
            [this](bool on) { editColorSelection("Toggle ID Invert", [on](P& p) { p.invert = on; }); });

    page->addWidget(makeNoteLabel(tr("Reveals texels whose ID-map colour matches ANY picked colour (union). Bake the "
                                     "ID map first (Bake dialog), then click \"Pick color\" and click a region on "
                                     "the model — one click adds that colour and returns to the shaded view.")));
}

} // namespace tsln

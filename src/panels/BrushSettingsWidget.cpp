/*
 * Builds the brush page from the kBrushPage table and keeps its controls in step with the
 * project's brush. rebuild() works out which lines show, compares their shape with the one built
 * before, and either runs the stored followers over the existing controls or clears the page and
 * lets BrushPageRows make the rows again. Edits run the other way: a control's signal passes
 * admitEdit() and then writes straight into project->brush. Followers block signals while they set
 * a control, so showing the brush does not come back as an edit. Colour picks check the project
 * again after the dialog, because it may have changed meanwhile.
 */
#include "panels/BrushSettingsWidget.h"

#include "model/Project.h"
#include "panels/BrushSettingsPage.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/ParamSlider.h"
#include "render/StrokeRecording.h"
#include "session/ViewControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <set>

namespace tsln {

// What decides which lines of the page show.
struct BrushPageState
{
    // True with a project. Without one the rows show the default brush and the edit connections
    // are left out.
    bool live = false;
    bool mask = false;
    // The stamp kind looked up for the brush's tip is not zero; lines flagged kBrushTurningTip
    // need this.
    bool turning = false;
    // Borrowed from the project and null without an active set; it is read while rows are made,
    // and no callback keeps it.
    const TextureSet* set = nullptr;
};

namespace {

using BrushRow = ParamField<Brush>;

// The values shown without a project.
const Brush& defaultBrush()
{
    // Made on first use and kept until the program ends, so rebuild() can hold a reference to it
    // just as it does to a project's brush.
    static const Brush brush;
    return brush;
}

bool setHasChannel(const TextureSet* set, ChannelKind kind)
{
    // A null set has no channels, so lines tied to a channel stay hidden without an active set.
    return set && std::any_of(set->channels.begin(), set->channels.end(),
                              [kind](const Channel& c) { return c.kind == kind; });
}

BrushPageState pageState(const Project* project, bool paintingMask)
{
    BrushPageState state;
    state.live = project != nullptr;
    state.mask = paintingMask;
    state.turning = project && stampKindForTip(project->brush.stampRef) != 0;
    state.set = project ? project->activeTextureSet() : nullptr;
    return state;
}

// Each flag on a line is a condition and all must hold, so a line carrying both kBrushMaterial and
// kBrushMask would show in neither mode. A line without a channel skips the last test.
bool lineShown(const BrushLine& line, const BrushPageState& state)
{
    if ((line.flags & kBrushWithProject) && !state.live)
        return false;
    if ((line.flags & kBrushTurningTip) && !state.turning)
        return false;
    if ((line.flags & kBrushMaterial) && state.mask)
        return false;
    if ((line.flags & kBrushMask) && !state.mask)
        return false;
    return !line.channel || setHasChannel(state.set, *line.channel);
}

QString pageText(const char* text)
{
    return BrushSettingsWidget::tr(text);
}

// A slider line's range as shown: around zero for a value stored around one half.
ParamRange shownRange(const BrushLine& line)
{
    const ParamRange& stored = line.field->range;
    if (!(line.flags & kBrushAroundZero))
        return stored;
    // The step is a distance, so it doubles without the shift by one: a stored range of 0 to 1 in
    // steps of 0.01 shows as -1 to 1 in steps of 0.02.
    return {2.0 * stored.minimum - 1.0, 2.0 * stored.maximum - 1.0, 2.0 * stored.step, stored.any};
}

double shownValue(const BrushLine& line, const Brush& brush)
{
    const double v = paramValue(*line.field, brush);
    return (line.flags & kBrushAroundZero) ? 2.0 * v - 1.0 : v;
}

// The inverse of shownValue(), and the two must change together: a stored 0.75 shows as 0.5, and
// (0.5 + 1) / 2 gives 0.75 back.
double storedValue(const BrushLine& line, double shown)
{
    return (line.flags & kBrushAroundZero) ? (shown + 1.0) / 2.0 : shown;
}

std::array<float, 4> Brush::* colorMember(const BrushRow& field)
{
    // get_if yields null when the field's variant holds another kind of member; the null member
    // pointer returned then tells callers that the field is no colour.
    const auto* member = std::get_if<std::array<float, 4> Brush::*>(&field.member);
    return member ? *member : nullptr;
}

QColor swatchFill(const std::array<float, 4>& rgba)
{
    return QColor(swatchHex(rgba[0], rgba[1], rgba[2]));
}

// The page's swatch over `field`; null when the page has none.
const BrushLine* swatchLine(const BrushRow& field)
{
    for (const BrushLine& line : kBrushPage) {
        // Fields are matched by address, so the caller must pass the very table row the page line
        // points to, not a copy of it.
        if (line.control == BrushControl::Swatch && line.field == &field)
            return &line;
    }
    return nullptr;
}

int clampedItem(const BrushRow& field, const Brush& brush, int count)
{
    // The fraction is cut off before clamping, so 7.9 among four items gives 3. The count must be
    // at least 1, since std::clamp needs its upper bound not to lie below its lower one.
    return std::clamp(int(paramValue(field, brush)), 0, count - 1);
}

} // namespace

// The controls of the page's lines, added to the page's column: each shows its field of `shown`,
// is connected only with a project, and leaves what sets it from a later brush in the followers.
struct BrushPageRows
{
    // This struct lives for one rebuild, while the callbacks it makes live as long as the rows.
    // They may therefore capture the editor, a control or a line of kBrushPage, but not `this`,
    // `shown` or `state`.
    BrushSettingsWidget& editor;
    QVBoxLayout* column;
    const Brush& shown;
    const BrushPageState& state;

    // Sets a control from the brush without an edit, at every rebuild that keeps the rows.
    template <typename W, typename Show>
    void follow(W* control, Show show)
    {
        // The raw control pointer holds because rebuild() empties the followers whenever it clears
        // the rows. The earlier blocked state is put back rather than forced to false, so a caller
        // that had blocked the control keeps it blocked.
        editor.followers.push_back([control, show](const Brush& brush) {
            const bool blocked = control->blockSignals(true);
            show(*control, brush);
            control->blockSignals(blocked);
        });
    }

    void addRow(const BrushLine& line, QWidget* control)
    {
        if (line.field->tooltip)
            control->setToolTip(paramTooltip(line.field->tooltip));
        column->addWidget(makeLabelledRow(paramLabel(line.field->label), control, 80));
    }

    // Writes an edit the gate admits into the project's brush; false when there is none to write.
    static bool write(BrushSettingsWidget* editor, const BrushLine& line, double shownValue)
    {
        // The project is tested first, so the gate is not asked when there is nothing to write.
        // After a refusal admitEdit() has already put the controls back, and the caller has only
        // to stop.
        if (!editor->project || !editor->admitEdit())
            return false;
        setParamValue(*line.field, editor->project->brush, storedValue(line, shownValue));
        if (line.flags & kBrushRepaints)
            editor->repaintView();
        return true;
    }

    // Registers the follower but makes no edit connection, because slider() and turn() react to
    // the same signal differently.
    ParamSlider* makeSlider(const BrushLine& line, QWidget* parent = nullptr)
    {
        ParamSlider* slider = makeParamSlider(shownRange(line), shownValue(line, shown), parent);
        if (line.suffix)
            slider->setSuffix(QString::fromUtf8(line.suffix));
        follow(slider, [&line](ParamSlider& s, const Brush& brush) { s.setValue(shownValue(line, brush)); });
        return slider;
    }

    void slider(const BrushLine& line)
    {
        ParamSlider* control = makeSlider(line);
        addRow(line, control);
        if (state.live) {
            BrushSettingsWidget* ed = &editor;
            QObject::connect(control, &ParamSlider::valueChanged, ed, [ed, &line](double v) { write(ed, line, v); });
        }
    }

    // The dial and the slider show the same angle; each follows the other without writing.
    void turn(const BrushLine& line)
    {
        auto* pair = new QWidget;
        auto* pairLayout = new QHBoxLayout(pair);
        pairLayout->setContentsMargins(0, 0, 0, 0);
        pairLayout->setSpacing(8);
        auto* dial = new AngleDial(pair);
        dial->setAngle(float(shownValue(line, shown)));
        ParamSlider* control = makeSlider(line, pair);
        pairLayout->addWidget(dial, 0);
        pairLayout->addWidget(control, 1);
        follow(dial, [&line](AngleDial& d, const Brush& brush) { d.setAngle(float(shownValue(line, brush))); });
        addRow(line, pair);
        if (!state.live)
            return;
        BrushSettingsWidget* ed = &editor;
        QObject::connect(dial, &AngleDial::valueChanged, ed, [ed, control, &line](float deg) {
            // Stopping here matters after a refusal: both controls show the stored angle again,
            // and copying `deg` into the slider would bring the refused value back.
            if (!write(ed, line, deg))
                return;
            const bool blocked = control->blockSignals(true);
            control->setValue(deg);
            control->blockSignals(blocked);
        });
        QObject::connect(control, &ParamSlider::valueChanged, ed, [ed, dial, &line](double v) {
            if (!write(ed, line, v))
                return;
            // Without the block the dial would report the slider's angle as its own edit, write it
            // a second time and set the slider again.
            const bool blocked = dial->blockSignals(true);
            dial->setAngle(float(v));
            dial->blockSignals(blocked);
        });
    }

    // Shows the stored number clamped to the items and writes only when the user picks one.
    void choice(const BrushLine& line)
    {
        auto* combo = new QComboBox;
        for (const char* item : line.items)
            combo->addItem(pageText(item));
        // A stored number beyond the items stays in the brush as it is: 7 with four items shows
        // the last one, and the brush keeps 7 until the user picks.
        combo->setCurrentIndex(clampedItem(*line.field, shown, combo->count()));
        addRow(line, combo);
        follow(combo, [&line](QComboBox& c, const Brush& brush) {
            c.setCurrentIndex(clampedItem(*line.field, brush, c.count()));
        });
        if (state.live) {
            BrushSettingsWidget* ed = &editor;
            QObject::connect(combo, &QComboBox::activated, ed, [ed, &line](int index) { write(ed, line, index); });
        }
    }

    void swatch(const BrushLine& line)
    {
        // A Swatch line must name a colour field, because the member is dereferenced below
        // whenever there is a project.
        std::array<float, 4> Brush::* member = colorMember(*line.field);
        BrushSettingsWidget* ed = &editor;
        // Without a project a swatch shows a fixed sample; the rows keep that shape.
        ClickableSwatch* control =
            makePickSwatch(state.live ? swatchFill(shown.*member) : QColor(0xb8, 0x5e, 0x3a),
                           [ed, &line] { ed->pickInto(line); }, 0);
        // A follower without a project would paint the default brush's colour over the fixed
        // sample at the next rebuild.
        if (state.live) {
            follow(control, [member](ClickableSwatch& s, const Brush& brush) { s.setColor(swatchFill(brush.*member)); });
        }
        addRow(line, control);
        // Lets pickInto() reach the swatch by its field once the dialog has closed.
        editor.swatches.emplace_back(line.field, control);
    }

    // One box per channel of the active set, in channel order, two a row.
    void channels(const BrushLine& line)
    {
        auto* grid = new QWidget;
        auto* gridLayout = new QGridLayout(grid);
        gridLayout->setContentsMargins(0, 0, 0, 0);
        gridLayout->setSpacing(4);
        const BrushRow& field = *line.field;
        // Captured by copy in the followers; the field it refers to belongs to the parameter
        // table, not to this call. A field of another type gives null and an unticked box.
        const auto paints = [&field](const Brush& brush, ChannelKind kind) {
            const auto* kinds = otherField<std::set<ChannelKind>>(field, brush);
            return kinds && kinds->count(kind) > 0;
        };
        if (state.set) {
            for (std::size_t i = 0; i < state.set->channels.size(); ++i) {
                const Channel& channel = state.set->channels[i];
                auto* box = new QCheckBox(QString::fromStdString(channel.name), grid);
                const ChannelKind kind = channel.kind;
                box->setChecked(paints(shown, kind));
                follow(box, [kind, paints](QCheckBox& b, const Brush& brush) { b.setChecked(paints(brush, kind)); });
                BrushSettingsWidget* ed = &editor;
                // The brush stores channel kinds rather than positions, so a choice still holds
                // when the set's channels change order. insert and erase do nothing when the kind
                // is already in or out.
                QObject::connect(box, &QCheckBox::toggled, ed, [ed, &field, kind](bool on) {
                    if (!ed->project || !ed->admitEdit())
                        return;
                    if (auto* kinds = otherField<std::set<ChannelKind>>(field, ed->project->brush)) {
                        if (on)
                            kinds->insert(kind);
                        else
                            kinds->erase(kind);
                    }
                });
                // Channel 3 lands in row 1, column 1: the quotient by two is the row and the
                // remainder the column.
                gridLayout->addWidget(box, int(i / 2), int(i % 2));
            }
        }
        column->addWidget(grid);
    }

    static QLabel* note(const QString& text, QWidget* parent = nullptr)
    {
        auto* label = new QLabel(text, parent);
        label->setObjectName(QStringLiteral("brushNote"));
        return label;
    }

    // A fixed preview of the tip beside the note.
    void alpha(const BrushLine& line)
    {
        auto* alpha = new QWidget;
        auto* alphaLayout = new QGridLayout(alpha);
        alphaLayout->setContentsMargins(0, 0, 0, 0);
        auto* preview = new QFrame(alpha);
        preview->setFixedSize(38, 38);
        preview->setObjectName(QStringLiteral("alphaPreview"));
        alphaLayout->addWidget(preview, 0, 0);
        alphaLayout->addWidget(note(pageText(line.text), alpha), 0, 1);
        alphaLayout->setColumnStretch(1, 1);
        column->addWidget(alpha);
    }

    void line(const BrushLine& l)
    {
        switch (l.control) {
        case BrushControl::Section:
            // The first title of the page gets no gap above it, since the column is still empty
            // then.
            if (column->count() > 0)
                column->addSpacing(6);
            column->addWidget(makeSectionTitle(pageText(l.text)));
            break;
        case BrushControl::Slider:
            slider(l);
            break;
        case BrushControl::Turn:
            turn(l);
            break;
        case BrushControl::Choice:
            choice(l);
            break;
        case BrushControl::Swatch:
            swatch(l);
            break;
        case BrushControl::Channels:
            channels(l);
            break;
        case BrushControl::Note:
            column->addWidget(note(pageText(l.text)));
            break;
        case BrushControl::Alpha:
            alpha(l);
            break;
        }
    }
};

BrushSettingsWidget::BrushSettingsWidget(PanelContext& context_, QWidget* parent) : QWidget(parent), context(&context_)
{
    setObjectName(QStringLiteral("panelBg"));
    rebuild();
}

void BrushSettingsWidget::setProject(Project* project_)
{
    project = project_;
    // Counts even when the same pointer is set again, so a pick still open from before is dropped.
    ++projectGeneration;
    rebuild();
}

void BrushSettingsWidget::setPaintingMask(bool paintingMask)
{
    if (paintingMask == paintingMaskFlag)
        return;
    paintingMaskFlag = paintingMask;
    rebuild();
}

QByteArray BrushSettingsWidget::rowsShape() const
{
    const BrushPageState state = pageState(project, paintingMaskFlag);
    QByteArray shape;
    // Rows built without a project have no edit connections, so they must not be kept for a
    // project even when the same lines show.
    shape += state.live ? 'p' : '-';
    bool boxes = false;
    for (std::size_t i = 0; i < std::size(kBrushPage); ++i) {
        if (lineShown(kBrushPage[i], state)) {
            shape += QByteArray::number(qulonglong(i)) + ',';
            boxes = boxes || kBrushPage[i].control == BrushControl::Channels;
        }
    }
    // The boxes take their text and kind when they are built, so a renamed, added or reordered
    // channel needs new rows. Without boxes on the page such changes leave the rows alone.
    if (boxes && state.set) {
        for (const Channel& channel : state.set->channels)
            shape += QByteArray::number(int(channel.kind)) + ':' + QByteArray::fromStdString(channel.name) + '\0';
    }
    return shape;
}

void BrushSettingsWidget::rebuild()
{
    const Brush& shown = project ? project->brush : defaultBrush();
    // The same rows: every control shows the brush again in place.
    if (layout() && rowsShape() == builtShape) {
        // This path also runs inside the signal of a control whose edit was refused, which is why
        // it sets controls and deletes none.
        for (const auto& follower : followers)
            follower(shown);
        return;
    }
    clearRebuiltContent(this);
    swatches.clear();
    // Followers point at controls just cleared away; one left in the list would write to a deleted
    // widget at the next rebuild.
    followers.clear();
    builtShape = rowsShape();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    const BrushPageState state = pageState(project, paintingMaskFlag);
    BrushPageRows rows{*this, column, shown, state};
    for (const BrushLine& line : kBrushPage) {
        if (lineShown(line, state))
            rows.line(line);
    }
    column->addStretch();
    // The rows show at once, not from the event loop: long work that follows the refresh (an undo's
    // replay) would otherwise find the page empty.
    for (int i = 0; i < column->count(); ++i) {
        // The stretch and the gaps above sections are spacer items, for which widget() is null.
        if (QWidget* row = column->itemAt(i)->widget())
            showAddedRow(*row);
    }
    shareLabelColumn(this);
}

void BrushSettingsWidget::openColorPicker()
{
    // Goes through the page's table, so this picker and a click on the swatch share one path; it
    // does nothing when the page has no such swatch line.
    if (const BrushLine* line = swatchLine(tableRow<&Brush::color>()))
        pickInto(*line);
}

void BrushSettingsWidget::openEmissivePicker()
{
    if (const BrushLine* line = swatchLine(tableRow<&Brush::emissive>()))
        pickInto(*line);
}

void BrushSettingsWidget::pickInto(const BrushLine& line)
{
    std::array<float, 4> Brush::* member = colorMember(*line.field);
    if (!project || !member)
        return;
    // Pointer and generation are both kept: a new project may be allocated at the address of the
    // old one, and then the generation alone tells them apart.
    const Project* openedFor = project;
    const std::uint64_t generation = projectGeneration;
    // Read for the dialog's starting colour and not afterwards, because the project it points into
    // may be gone by then.
    const std::array<float, 4>& stored = project->brush.*member;
    const QColor chosen = pickColor(swatchColor(stored[0], stored[1], stored[2]), this, pageText(line.text));
    if (!chosen.isValid())
        return;
    // The dialog's loop may have replaced the project or rebuilt the rows.
    if (!project || project != openedFor || projectGeneration != generation || !admitEdit())
        return;
    // Alpha becomes 1 whatever was stored, since the picked colour supplies red, green and blue
    // alone.
    project->brush.*member = {float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF()), 1.0f};
    // The swatch of the rows shown now, which a rebuild under the dialog may have made anew.
    for (const auto& [field, swatch] : swatches) {
        // The pointer is null once its swatch has been deleted, so the loop skips such entries.
        if (field == line.field && swatch)
            swatch->setColor(QColor(chosen.name(QColor::HexRgb)));
    }
    if (line.flags & kBrushRepaints)
        repaintView();
}

bool BrushSettingsWidget::admitEdit()
{
    // The QPointer turns null when the context is destroyed; without a context there is no gate,
    // and edits are admitted.
    if (!context || context->admitEdit())
        return true;
    // Refused: the control that asked shows the stored value again (the rows stay the same ones).
    rebuild();
    return false;
}

void BrushSettingsWidget::repaintView()
{
    // No context or no view means nothing to repaint; the value is already in the brush by then.
    if (ViewControls* view = context ? context->view() : nullptr)
        view->scheduleRepaint();
}

} // namespace tsln

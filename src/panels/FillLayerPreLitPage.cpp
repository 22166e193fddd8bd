// The pre-lit diffuse page of the fill layer editor: tints, two light rigs, the gradient and the
// post-process grading of a pre-lit diffuse fill layer, in groups that fold away, kept from one
// refresh to the next. The page's table (kPreLitPage) lays the groups out; labels and ranges come
// from the parameter table of PreLitDiffuseParams. Every change replaces the layer's whole
// parameter set as one "Edit Pre-lit Diffuse" step, one per slider or dial drag.
#include "panels/FillLayerEditor.h"

#include "commands/CommandFrame.h"
#include "commands/LayerEffectCommands.h"
#include "commands/MergeKey.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

namespace tsln {

namespace {

using P = PreLitDiffuseParams;
using Row = ParamField<P>;

// The row of a member in the parameter table, for the page's table.
template <auto Member>
inline TSLN_ROWS_CONSTEXPR auto* kField = paramField<Member>();

// What a line of the page's table shows.
enum class PreLitControl : std::uint8_t {
    Group,    // starts a group that folds away: `text` is its title, `key` names its kept row
    Subtitle, // a section title inside the group: `text`
    Color,    // the field's label and colour swatch
    Slider,   // the field's label and slider
    Check,    // the field's flag as a check box
    Dials,    // the dials of `field` and `second` side by side, each under its label
};

struct PreLitLine
{
    PreLitControl control;
    const Row* field = nullptr;
    const Row* second = nullptr;
    // Shown only while this flag of the parameters is on; its group is built again when it turns.
    const Row* onlyWhen = nullptr;
    const char* text = nullptr;
    const char* key = nullptr;
};

constexpr PreLitLine group(const char* key, const char* title)
{
    return {PreLitControl::Group, nullptr, nullptr, nullptr, title, key};
}
constexpr PreLitLine subtitle(const char* text)
{
    return {PreLitControl::Subtitle, nullptr, nullptr, nullptr, text};
}

// The page, group by group, in the order shown. A field's label and range are its table row's; a
// new field is one line here.
TSLN_ROWS_CONSTEXPR PreLitLine kPreLitPage[] = {
    group("diffuse", QT_TRANSLATE_NOOP("FillLayerEditor", "Diffuse")),
    {PreLitControl::Color, kField<&P::baseColor>},
    {PreLitControl::Slider, kField<&P::aoOpacity>},
    {PreLitControl::Slider, kField<&P::aoPower>},
    subtitle(QT_TRANSLATE_NOOP("FillLayerEditor", "Shadow")),
    {PreLitControl::Color, kField<&P::shadowColor>},
    {PreLitControl::Slider, kField<&P::shadowOpacity>},
    {PreLitControl::Slider, kField<&P::shadowPower>},
    subtitle(QT_TRANSLATE_NOOP("FillLayerEditor", "Curvature")),
    {PreLitControl::Color, kField<&P::curvatureColor>},
    {PreLitControl::Slider, kField<&P::curvatureOpacity>},

    group("baseLight", QT_TRANSLATE_NOOP("FillLayerEditor", "Base Light")),
    {PreLitControl::Color, kField<&P::baseLightColor>},
    {PreLitControl::Dials, kField<&P::baseLightElevation>, kField<&P::baseLightAzimuth>},
    {PreLitControl::Slider, kField<&P::baseLightExponent>},
    {PreLitControl::Slider, kField<&P::baseLightCount>},
    {PreLitControl::Slider, kField<&P::baseLightOpacity>},

    group("secondaryLight", QT_TRANSLATE_NOOP("FillLayerEditor", "Secondary Light")),
    {PreLitControl::Check, kField<&P::useSecondaryLight>},
    {PreLitControl::Color, kField<&P::secLightColor>, nullptr, kField<&P::useSecondaryLight>},
    {PreLitControl::Dials, kField<&P::secLightElevation>, kField<&P::secLightAzimuth>, kField<&P::useSecondaryLight>},
    {PreLitControl::Slider, kField<&P::secLightExponent>, nullptr, kField<&P::useSecondaryLight>},
    {PreLitControl::Slider, kField<&P::secLightCount>, nullptr, kField<&P::useSecondaryLight>},
    {PreLitControl::Slider, kField<&P::secLightOpacity>, nullptr, kField<&P::useSecondaryLight>},

    group("gradient", QT_TRANSLATE_NOOP("FillLayerEditor", "Gradient")),
    {PreLitControl::Check, kField<&P::useGradient>},
    {PreLitControl::Check, kField<&P::invertGradient>, nullptr, kField<&P::useGradient>},
    {PreLitControl::Color, kField<&P::gradientDarkColor>, nullptr, kField<&P::useGradient>},
    {PreLitControl::Slider, kField<&P::darkGradientPower>, nullptr, kField<&P::useGradient>},
    {PreLitControl::Color, kField<&P::gradientLightColor>, nullptr, kField<&P::useGradient>},
    {PreLitControl::Slider, kField<&P::lightGradientPower>, nullptr, kField<&P::useGradient>},

    group("postProcess", QT_TRANSLATE_NOOP("FillLayerEditor", "Post Process")),
    {PreLitControl::Slider, kField<&P::contrast>},
    {PreLitControl::Slider, kField<&P::brightness>},
    {PreLitControl::Slider, kField<&P::saturation>},
};

// Every line names what it shows: a missing table row would be a field without a control.
#if !defined(__SANITIZE_ADDRESS__) // see TSLN_ROWS_CONSTEXPR
constexpr bool pageComplete()
{
    if (std::size(kPreLitPage) == 0 || kPreLitPage[0].control != PreLitControl::Group)
        return false;
    for (const PreLitLine& line : kPreLitPage) {
        switch (line.control) {
        case PreLitControl::Group:
            if (!line.key || !line.text)
                return false;
            break;
        case PreLitControl::Subtitle:
            if (!line.text)
                return false;
            break;
        case PreLitControl::Dials:
            if (!line.field || !line.second)
                return false;
            break;
        default:
            if (!line.field)
                return false;
        }
    }
    return true;
}
static_assert(pageComplete(), "every line of the pre-lit page names its field, or a group its key and title");
#endif

bool shownFor(const PreLitLine& line, const P& params)
{
    return !line.onlyWhen || paramValue(*line.onlyWhen, params) >= 0.5;
}

// A group's look: the flags that show or hide its lines.
QByteArray groupLook(std::span<const PreLitLine> lines, const P& params)
{
    QByteArray look;
    const Row* last = nullptr;
    for (const PreLitLine& line : lines) {
        if (line.onlyWhen && line.onlyWhen != last) {
            last = line.onlyWhen;
            if (shownFor(line, params))
                look += line.onlyWhen->key;
        }
    }
    return look;
}

QString groupText(bool open, const QString& title)
{
    return (open ? QStringLiteral("\u25BE  ") : QStringLiteral("\u25B8  ")) + title.toUpper();
}

const std::array<float, 3>* colorOf(const Row& r, const P& params)
{
    const auto* member = std::get_if<std::array<float, 3> P::*>(&r.member);
    return member ? &(params.**member) : nullptr;
}

} // namespace

// The controls of the pre-lit page's lines, each from its row of the parameter table, added to the
// group being built; what sets each control from later parameters goes to the group's `shows`.
struct PreLitPageRows
{
    FillLayerEditor& editor;
    const P& params;
    QVBoxLayout* section = nullptr;
    std::vector<std::function<void(const P&)>>* shows = nullptr;

    void label(const QString& text)
    {
        auto* above = new QLabel(text);
        above->setObjectName(QStringLiteral("aboveLabel"));
        section->addWidget(above);
    }

    void color(const Row& r)
    {
        label(paramLabel(r.label));
        const std::array<float, 3>* colour = colorOf(r, params);
        FillLayerEditor* ed = &editor;
        ClickableSwatch* swatch =
            makePickSwatch(colour ? QColor(swatchHex((*colour)[0], (*colour)[1], (*colour)[2])) : QColor(),
                           [ed, &r] { ed->pickPreLitColor(r); });
        section->addWidget(swatch);
        shows->push_back([swatch, &r](const P& now) {
            if (const std::array<float, 3>* c = colorOf(r, now))
                swatch->setColor(QColor(swatchHex((*c)[0], (*c)[1], (*c)[2])));
        });
    }

    void slider(const Row& r)
    {
        label(paramLabel(r.label));
        // Values from files may be out of range or not a number: the slider shows them clamped.
        ParamSlider* control = makeParamSlider(r.range, paramValue(r, params));
        FillLayerEditor* ed = &editor;
        QObject::connect(control, &ParamSlider::valueChanged, ed, [ed, &r](double v) { ed->editPreLit(r, v); });
        QObject::connect(control, &ParamSlider::editingFinished, ed, [ed] { ed->closeMergeWindow(); });
        ed->watchDrag(control);
        section->addWidget(control);
        shows->push_back([control, &r](const P& now) {
            const bool blocked = control->blockSignals(true);
            control->setValue(paramValue(r, now));
            control->blockSignals(blocked);
        });
    }

    void check(const Row& r)
    {
        auto* box = new QCheckBox(paramLabel(r.label));
        box->setChecked(paramValue(r, params) >= 0.5);
        FillLayerEditor* ed = &editor;
        QObject::connect(box, &QCheckBox::toggled, ed, [ed, &r](bool on) { ed->togglePreLit(r, on); });
        section->addWidget(box);
        shows->push_back([box, &r](const P& now) {
            const bool blocked = box->blockSignals(true);
            box->setChecked(paramValue(r, now) >= 0.5);
            box->blockSignals(blocked);
        });
    }

    // A dial under its label, as one cell of a row of dials.
    QWidget* dial(const Row& r)
    {
        auto* cell = new QWidget;
        auto* cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(2);
        auto* above = new QLabel(paramLabel(r.label), cell);
        above->setObjectName(QStringLiteral("aboveLabel"));
        cellLayout->addWidget(above, 0, Qt::AlignHCenter);
        auto* control = new AngleDial(cell);
        control->setFixedSize(48, 48);
        control->setAngle(float(paramValue(r, params)));
        FillLayerEditor* ed = &editor;
        QObject::connect(control, &AngleDial::valueChanged, ed, [ed, &r](float deg) { ed->editPreLit(r, deg); });
        QObject::connect(control, &AngleDial::editingFinished, ed, [ed] { ed->closeMergeWindow(); });
        ed->watchDrag(control);
        cellLayout->addWidget(control, 0, Qt::AlignHCenter);
        shows->push_back([control, &r](const P& now) {
            const bool blocked = control->blockSignals(true);
            control->setAngle(float(paramValue(r, now)));
            control->blockSignals(blocked);
        });
        return cell;
    }

    void dials(const Row& first, const Row& second)
    {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(14);
        rowLayout->addWidget(dial(first));
        rowLayout->addWidget(dial(second));
        rowLayout->addStretch(1);
        section->addWidget(row);
    }

    void line(const PreLitLine& l)
    {
        switch (l.control) {
        case PreLitControl::Group:
            break;
        case PreLitControl::Subtitle:
            section->addWidget(makeSectionTitle(FillLayerEditor::tr(l.text)));
            break;
        case PreLitControl::Color:
            color(*l.field);
            break;
        case PreLitControl::Slider:
            slider(*l.field);
            break;
        case PreLitControl::Check:
            check(*l.field);
            break;
        case PreLitControl::Dials:
            dials(*l.field, *l.second);
            break;
        }
    }
};

void FillLayerEditor::keepPreLitRows(QVBoxLayout& page, const Layer& layer)
{
    const P& params = *layer.prelit;
    // Every row's callbacks capture the target; its look starts with it.
    const QByteArray target = QByteArray::number(setIndex) + ':' + QByteArray::number(layerId) + ':';
    PreLitPageRows rows{*this, params};

    // A group as one row: a header that folds its controls away until the next refresh, and the
    // controls.
    const auto makeGroup = [&](const QString& groupTitle, const std::function<void()>& addRows) -> QWidget* {
        auto* group = new QWidget(this);
        auto* column = new QVBoxLayout(group);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(page.spacing());
        auto* header = new QToolButton(group);
        header->setCheckable(true);
        header->setChecked(true);
        header->setCursor(Qt::PointingHandCursor);
        header->setToolButtonStyle(Qt::ToolButtonTextOnly);
        header->setText(groupText(true, groupTitle));
        header->setObjectName(QStringLiteral("preLitGroup"));
        auto* content = new QWidget(group);
        auto* section = new QVBoxLayout(content);
        section->setContentsMargins(8, 0, 0, 4);
        section->setSpacing(6);
        connect(header, &QToolButton::toggled, content, [header, content, groupTitle](bool open) {
            content->setVisible(open);
            header->setText(groupText(open, groupTitle));
        });
        column->addWidget(header);
        column->addWidget(content);
        auto groupShows = std::make_shared<std::vector<std::function<void(const P&)>>>();
        rows.section = section;
        rows.shows = groupShows.get();
        addRows();
        // Every refresh shows the groups open again, kept or built.
        rowFollowers.insert(group, [header, groupShows](const Layer& l) {
            header->setChecked(true);
            if (l.prelit) {
                for (const auto& show : *groupShows)
                    show(*l.prelit);
            }
        });
        return group;
    };

    std::vector<RowWant> wanted;
    std::vector<std::function<QWidget*()>> builders;
    const auto addRow = [&](const char* key, const QByteArray& look, std::function<QWidget*()> build) {
        wanted.push_back({QString::fromLatin1(key), target + look});
        builders.push_back(std::move(build));
    };
    addRow("title", {}, [] { return makeSectionTitle(tr("Pre-lit Diffuse")); });
    addRow("note", {}, [this] {
        auto* note = new QLabel(
            tr("Shaded base color generated from the baked maps (AO, World-Space Normal, Curvature, Position)."), this);
        note->setWordWrap(true);
        note->setObjectName(QStringLiteral("noteLabel"));
        return note;
    });
    // One kept row per group of the page's table, with the lines up to the next group.
    const std::span<const PreLitLine> lines(kPreLitPage);
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = start + 1;
        while (end < lines.size() && lines[end].control != PreLitControl::Group)
            ++end;
        const PreLitLine& head = lines[start];
        const std::span<const PreLitLine> body = lines.subspan(start + 1, end - start - 1);
        addRow(head.key, groupLook(body, params), [&, title = head.text, body] {
            return makeGroup(tr(title), [&, body] {
                for (const PreLitLine& line : body) {
                    if (shownFor(line, params))
                        rows.line(line);
                }
            });
        });
        start = end;
    }
    keepPageRows(page, wanted, builders, layer);
}

void FillLayerEditor::pushPreLit(const PreLitDiffuseParams& before, const PreLitDiffuseParams& after, const Row& r)
{
    Project* p = project();
    const auto table = kParamTable<P>;
    const int index = int(&r - table.data());
    p->undoStack.push(std::make_unique<EditLayerPreLitCommand>(
        p, context.commandView(), setIndex, layerId, before, after,
        fieldMergeKey(MergeRecord::PreLit, {setIndex, layerId}, index), "Edit Pre-lit Diffuse"));
}

void FillLayerEditor::editPreLit(const Row& r, double value)
{
    const Layer* layer = targetLayer();
    if (!layer || !layer->prelit || !gateOpen())
        return;
    const P before = *layer->prelit;
    P after = before;
    // Clamped to the row's range; whole numbers (the light counts) round, so 3.6 lights are 4.
    setParamValue(r, after, value);
    if (after == before)
        return;
    pushPreLit(before, after, r);
}

void FillLayerEditor::togglePreLit(const Row& r, bool on)
{
    const Layer* layer = targetLayer();
    if (layer && layer->prelit && gateOpen()) {
        const P before = *layer->prelit;
        P after = before;
        setParamValue(r, after, on ? 1.0 : 0.0);
        if (!(after == before)) {
            pushPreLit(before, after, r);
            closeMergeWindow();
        }
    }
    // Shows or hides the controls that depend on the flag, and the model's state when nothing was
    // pushed.
    rebuild();
}

void FillLayerEditor::pickPreLitColor(const Row& r)
{
    const Layer* layer = targetLayer();
    if (!layer || !layer->prelit)
        return;
    const std::array<float, 3>* stored = colorOf(r, *layer->prelit);
    if (!stored)
        return;
    const QColor initial = swatchColor((*stored)[0], (*stored)[1], (*stored)[2]);
    const Project* p = project();
    const int pickedSet = setIndex;
    const std::uint32_t pickedLayer = layerId;
    const QColor chosen = colorDialog ? colorDialog(initial, this, tr("Color")) : QColor();
    if (!chosen.isValid())
        return;
    // The dialog's event loop may have replaced the project, retargeted the page or removed the layer.
    if (project() != p || setIndex != pickedSet || layerId != pickedLayer)
        return;
    layer = targetLayer();
    if (!layer || !layer->prelit || !gateOpen())
        return;
    const P before = *layer->prelit;
    P after = before;
    const auto* member = std::get_if<std::array<float, 3> P::*>(&r.member);
    after.**member = {float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF())};
    pushPreLit(before, after, r);
    closeMergeWindow();
    rebuild();
    emit layerVisualChanged();
}

} // namespace tsln

/*
 * Builds a column of controls over one project's brush and writes each admitted edit straight back
 * into it. Every build starts from an emptied panel, reads the current values through the
 * parameter table and connects handlers that hold a pointer to that brush. Each handler on this
 * panel's own rows asks the gate first; on a refusal it puts the stored value back with the
 * control's signals blocked. The four dynamics rows are handed pointers to the brush's curve
 * options instead. Because of those raw pointers, the content has to be rebuilt before the project
 * it was built for is destroyed.
 */
#include "panels/StrokeFeelPanel.h"

#include "model/Project.h"
#include "panels/BrushDynamicsPanel.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include <iterator>
#include <type_traits>

namespace tsln {

namespace {

// The stroke mode presets' tooltips, by the mode's number.
constexpr const char* kStrokeModeTips[] = {
    QT_TRANSLATE_NOOP("tsln::StrokeFeelPanel", "Use the per-property dynamics below."),
    QT_TRANSLATE_NOOP("tsln::StrokeFeelPanel", "Pressure → Size only. Flow stays constant."),
    QT_TRANSLATE_NOOP("tsln::StrokeFeelPanel", "Pressure → Flow only. Size stays constant."),
    QT_TRANSLATE_NOOP("tsln::StrokeFeelPanel", "Pressure → Size and Flow together."),
    QT_TRANSLATE_NOOP("tsln::StrokeFeelPanel", "Pressure INVERSE → Size (small when pressed)."),
    QT_TRANSLATE_NOOP("tsln::StrokeFeelPanel", "Ignore pressure entirely."),
};
// The mode combo reads names and tooltips with one index, so a mode added to one table alone has
// to fail here and not read past the end.
static_assert(std::size(kStrokeModeTips) == std::size(kStrokeModeNames));

QWidget* makeFeelRow(const QString& label, QWidget* control)
{
    return makeLabelledRow(label, control, 80);
}

} // namespace

// The first build comes before the registration, so a notice from the context finds a panel that
// already has its content.
StrokeFeelPanel::StrokeFeelPanel(PanelContext& context_, QWidget* parent)
    : QWidget(parent), context(&context_), project(context_.project())
{
    rebuild();
    context_.addObserver(this);
}

// A context that has already been destroyed reads as null here and refuses nothing.
bool StrokeFeelPanel::admitEdit() const
{
    return !context || context->admitEdit();
}

// Rebuilds even when the same project is given again, since the old handlers keep the brush
// pointer they were made with.
void StrokeFeelPanel::setProject(Project* project_)
{
    project = project_;
    rebuild();
}

void StrokeFeelPanel::rebuild()
{
    QVBoxLayout* column = rebuildPanelContent(this);
    // The stored pointers belong to the content just replaced. Clearing them before the early
    // return below is what makes dynamicsPanel() give null without a project.
    dynamics = {};

    if (!project) {
        column->addWidget(new QLabel(tr("No project loaded.")));
        column->addStretch();
        return;
    }
    // The handlers write into the brush of this build's project; setProject rebuilds before the
    // project goes.
    Brush* brush = &project->brush;

    // The handler's reference capture of field binds to the table row that was passed in, not to
    // this lambda's parameter, so the row has to outlive the control.
    const auto checkBox = [&](const ParamField<Brush>& field) {
        auto* box = new QCheckBox(paramLabel(field.label));
        box->setChecked(paramValue(field, *brush) != 0.0);
        column->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this, box, brush, &field](bool on) {
            if (!admitEdit()) {
                // Without the blocker, putting the old value back would emit toggled and run this
                // handler, and the gate's question, a second time.
                const QSignalBlocker quiet(box);
                box->setChecked(paramValue(field, *brush) != 0.0);
                return;
            }
            setParamValue(field, *brush, on);
        });
        return box;
    };
    const auto sliderRow = [&](const ParamField<Brush>& field, const QString& format, const QString& suffix) {
        ParamSlider* slider = makeParamSlider(field.range, paramValue(field, *brush));
        // An empty format leaves the slider with the format makeParamSlider gave it.
        if (!format.isEmpty())
            slider->setFormat(format);
        slider->setSuffix(suffix);
        column->addWidget(makeFeelRow(paramLabel(field.label), slider));
        connect(slider, &ParamSlider::valueChanged, this, [this, slider, brush, &field](double v) {
            if (!admitEdit()) {
                const QSignalBlocker quiet(slider);
                slider->setValue(paramValue(field, *brush));
                return;
            }
            setParamValue(field, *brush, float(v));
        });
        return slider;
    };
    const auto section = [&](const QString& text) {
        column->addSpacing(6);
        column->addWidget(makeSectionTitle(text));
    };

    column->addWidget(makeSectionTitle(tr("Stroke")));
    checkBox(tableRow<&Brush::stabilizerEnabled>());
    sliderRow(tableRow<&Brush::stabilizerRadius>(), QString(), QStringLiteral(" px"));
    sliderRow(tableRow<&Brush::stabilizerStrength>(), QString(), QString());

    section(tr("Pressure"));
    sliderRow(tableRow<&Brush::pressureSoftness>(), QStringLiteral("%+.2f"), QString());
    sliderRow(tableRow<&Brush::pressureThresholdMax>(), QString(), QString());
    sliderRow(tableRow<&Brush::zeroPressureRadius>(), QString(), QString());

    section(tr("Airbrush"));
    sliderRow(tableRow<&Brush::airbrushRate>(), QString(), QStringLiteral(" s"));

    section(tr("2D View"));
    QCheckBox* constrain = checkBox(tableRow<&Brush::constrainToUvIsland>());
    constrain->setToolTip(paramTooltip(tableRow<&Brush::constrainToUvIsland>().tooltip));

    section(tr("Stroke Mode"));
    const ParamField<Brush>& modeField = tableRow<&Brush::strokeMode>();
    auto* modes = new QComboBox;
    for (std::size_t i = 0; i < std::size(kStrokeModeNames); ++i) {
        modes->addItem(tr(kStrokeModeNames[i]));
        modes->setItemData(int(i), tr(kStrokeModeTips[i]), Qt::ToolTipRole);
    }
    // An unknown stored mode shows no item and stays stored until the user picks one.
    const int mode = int(paramValue(modeField, *brush));
    // With the six modes here, a stored 3 selects the fourth item, while a stored 6 or -2 gives -1
    // and an empty combo.
    modes->setCurrentIndex(mode >= 0 && mode < modes->count() ? mode : -1);
    column->addWidget(modes);
    connect(modes, &QComboBox::currentIndexChanged, this, [this, modes, brush, &modeField](int index) {
        // An index of -1 means no item is selected. It is not a mode, so the stored one stays.
        if (index < 0)
            return;
        if (!admitEdit()) {
            const QSignalBlocker quiet(modes);
            const int stored = int(paramValue(modeField, *brush));
            modes->setCurrentIndex(stored >= 0 && stored < modes->count() ? stored : -1);
            return;
        }
        setParamValue(modeField, *brush, index);
    });

    column->addSpacing(8);
    column->addWidget(makeSectionTitle(tr("Dynamics")));
    // The order must follow kBrushDynamicsFields, because label and option are paired by index.
    // The assertion below compares the lengths, not the order.
    CurveOption* options[] = {&brush->dynamics.size, &brush->dynamics.opacity, &brush->dynamics.flow,
                              &brush->dynamics.scatter};
    static_assert(std::size(kBrushDynamicsFields) == std::extent_v<decltype(options)>);
    for (std::size_t i = 0; i < std::size(options); ++i) {
        auto* panel = new BrushDynamicsPanel(paramLabel(kBrushDynamicsFields[i].label), context.data());
        panel->setCurveOption(options[i]);
        column->addWidget(panel);
        dynamics[i] = panel;
    }
    column->addStretch();
}

} // namespace tsln

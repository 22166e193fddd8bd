/*
 * Builds the symmetry window's controls once and keeps them in step with the symmetry settings of
 * whichever project it is given. Data goes two ways: refresh copies the settings into the controls
 * with signals blocked, and a control's handler asks admitEdit, writes its one setting and ends in
 * onAnyEdit, which emits settingsChanged. A refused edit runs refresh, so the control falls back
 * to the stored value. The controls must exist before the first setProject, because refresh writes
 * to them without testing them. Two free functions hold the geometry: the range of the offsets and
 * the dot positions of the radial diagram.
 */
#include "panels/SymmetryPanel.h"

#include "mesh/Mesh.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/ParamSlider.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tsln {

namespace {

// Style sheets do not apply text-transform: section labels are written in upper case here.
const char* const kStyle = R"(
QWidget#symmetryPanel { background: #252525; }
QLabel#section { color: #6a6a6a; text-transform: uppercase; letter-spacing: 1px; font-weight: 600; font-size: 10px; }
QLabel#field { color: #b0b0b0; font-size: 11px; }
QComboBox { background: #1e1e1e; border: 1px solid #353535; color: #d0d0d0; padding: 3px 8px; border-radius: 2px; font-size: 11px; }
QRadioButton, QCheckBox { color: #c0c0c0; font-size: 11px; }
QRadioButton:disabled, QCheckBox:disabled { color: #565656; }
QPushButton#resetBtn { background: #2e2e2e; border: 1px solid #353535; color: #d0d0d0; padding: 2px 8px; border-radius: 2px; font-size: 10px; }
QPushButton#resetBtn:hover { background: #383838; }
)";

// The position in this list is the axis number used throughout: the button id, the offset's index
// and the value stored in the settings.
constexpr const char* kAxisNames[] = {"X", "Y", "Z"};

// The display toggles, in the window's order.
constexpr bool SymmetrySettings::* kDisplayFlags[] = {
    &SymmetrySettings::showIntersection, &SymmetrySettings::showPlane, &SymmetrySettings::showCursor,
    &SymmetrySettings::hideWhilePainting, &SymmetrySettings::showManipulator};

// The order has to match kDisplayFlags: the panel takes a checkbox's label from here and the flag
// it writes from there, both by the same index. The table is filled on the first call and kept.
const ParamField<SymmetrySettings>& displayField(int index)
{
    static const std::array<const ParamField<SymmetrySettings>*, 5> fields = {
        paramField<&SymmetrySettings::showIntersection>(), paramField<&SymmetrySettings::showPlane>(),
        paramField<&SymmetrySettings::showCursor>(), paramField<&SymmetrySettings::hideWhilePainting>(),
        paramField<&SymmetrySettings::showManipulator>()};
    return *fields[std::size_t(index)];
}

QLabel* symmetryFieldLabel(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("field"));
    return label;
}

QLabel* sectionLabel(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text.toUpper(), parent);
    label->setObjectName(QStringLiteral("section"));
    return label;
}

ParamSlider* slider(double minimum, double maximum, const QString& format, QWidget* parent)
{
    auto* s = new ParamSlider(parent);
    s->setRange(minimum, maximum);
    s->setFormat(format);
    return s;
}

} // namespace

// A box from (-1, 0, 0) to (3, 1, 1) has half-sizes 2, 0.5 and 0.5 and gives 2. Bounds turned
// inside out give negative halves, which are skipped, so the result is 1.
float symmetrySceneExtent(const Mesh& mesh)
{
    float largest = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float half = (mesh.boundsMax[k] - mesh.boundsMin[k]) * 0.5f;
        if (std::isfinite(half) && half > largest) // negative, NaN or infinite counts as 0
            largest = half;
    }
    return largest > 0.0f ? largest : 1.0f;
}

// Four copies over 360 degrees fall at -90, 0, 90 and 180. Over 180 degrees they fall at -90, -45,
// 0 and 45: the step is the span divided by the count, so the last copy stops one step short of
// the span's end.
std::vector<QPointF> radialDotCentres(int count, float spanDegrees, QPointF centre, double radius)
{
    // NaN is replaced before the clamp, whose comparisons would all be false for it and let it
    // through into every angle.
    const double span = std::clamp(std::isnan(spanDegrees) ? 360.0 : double(spanDegrees), 1.0, 360.0);
    // Zero and negative counts still give one dot, so the result is never empty.
    const int n = std::max(count, 1);
    std::vector<QPointF> dots;
    dots.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const double angle = (n < 2 ? 0.0 : double(i) / n * span) - 90.0;
        const double a = angle * std::numbers::pi / 180.0;
        dots.push_back(centre + QPointF(radius * std::cos(a), radius * std::sin(a)));
    }
    return dots;
}

RadialPreview::RadialPreview(QWidget* parent) : QWidget(parent)
{
    setFixedSize(96, 96);
}

// The values are stored as given, and the span is clamped when the dots are computed. update()
// queues a repaint, so several calls in a row can share one.
void RadialPreview::setCopies(int count, float span)
{
    copies = count;
    angleSpan = span;
    update();
}

// At the fixed 96 by 96 size the inset area is 76 by 76, its centre is (48, 48) and the radius is
// 38 - 2 = 36.
std::vector<QPointF> RadialPreview::dotCentres() const
{
    const QRectF area = QRectF(rect()).adjusted(10, 10, -10, -10);
    const double radius = std::min(area.width(), area.height()) / 2.0 - 2.0;
    return radialDotCentres(copies, angleSpan, area.center(), radius);
}

void RadialPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0x1a, 0x1a, 0x1a));
    // The same inset as in dotCentres, so the cross marks the very point the dots are placed
    // around.
    const QPointF centre = QRectF(rect()).adjusted(10, 10, -10, -10).center();
    painter.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 1.0));
    painter.drawLine(centre - QPointF(4, 0), centre + QPointF(4, 0));
    painter.drawLine(centre - QPointF(0, 4), centre + QPointF(0, 4));
    painter.setPen(Qt::NoPen);
    const std::vector<QPointF> dots = dotCentres();
    for (std::size_t i = 0; i < dots.size(); ++i) {
        painter.setBrush(i == 0 ? QColor(Qt::white) : QColor(0xe0, 0x40, 0x40));
        // A dot reaches 36 + 3.5 = 39.5 pixels from the centre, which stays within the 48 pixels
        // to the widget's edge.
        painter.drawEllipse(dots[i], 3.5, 3.5);
    }
}

// The order matters: buildUi creates the controls that setProject fills through refresh, and the
// registration comes last, when the panel can take any notice. The object name is the one the
// style sheet's first rule selects.
SymmetryPanel::SymmetryPanel(PanelContext& context_, QWidget* parent) : QWidget(parent), context(&context_)
{
    setWindowFlags(Qt::Tool);
    setWindowTitle(tr("Symmetry"));
    setObjectName(QStringLiteral("symmetryPanel"));
    setMinimumWidth(280);
    buildUi();
    setProject(context_.project());
    context_.addObserver(this);
}

// Without a project, or once the context is gone, this returns true, and that is why the handlers
// test the project again before writing. On a refusal refresh takes the control back to the stored
// value without setting off its handler.
bool SymmetryPanel::admitEdit()
{
    if (!project || !context || context->admitEdit())
        return true;
    refresh();
    return false;
}

void SymmetryPanel::buildUi()
{
    // A QWidget subclass does not paint a style sheet's background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString::fromUtf8(kStyle));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    // Returns the row's layout so that the caller can go on filling it, as the axis row does with
    // its three buttons. That row passes no second widget.
    const auto addRow = [&](QWidget* first, QWidget* second, int stretch) {
        auto* row = new QHBoxLayout;
        row->addWidget(first);
        if (second)
            row->addWidget(second, stretch);
        column->addLayout(row);
        return row;
    };

    typeCombo = new QComboBox(this);
    typeCombo->addItem(tr("Mirror symmetry"));
    typeCombo->addItem(tr("Radial symmetry"));
    addRow(symmetryFieldLabel(paramLabel(tableRow<&SymmetrySettings::type>().label), this), typeCombo, 1);
    connect(typeCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!admitEdit())
            return;
        // Only index 1 is radial. Any other index, the -1 of an empty combo included, is stored as
        // 0, mirror.
        if (project)
            project->symmetry.type = index == 1 ? 1 : 0;
        updateRadialVisibility();
        updateOffsetEnabled();
        onAnyEdit();
    });

    axisGroup = new QButtonGroup(this);
    axisGroup->setExclusive(true);
    QHBoxLayout* axisRow = addRow(symmetryFieldLabel(paramLabel(tableRow<&SymmetrySettings::axis>().label), this),
                                  nullptr, 0);
    for (int k = 0; k < 3; ++k) {
        axisButtons[k] = new QRadioButton(QString::fromLatin1(kAxisNames[k]), this);
        // The button's id is the axis number, so idClicked hands over the value to store. That
        // signal follows clicks, not buttons checked from code.
        axisGroup->addButton(axisButtons[k], k);
        axisRow->addWidget(axisButtons[k]);
    }
    axisRow->addStretch();
    connect(axisGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (!admitEdit())
            return;
        if (project)
            project->symmetry.axis = id;
        // The choice of axis decides which offset sliders are open, so they are set again before
        // the change is announced.
        updateOffsetEnabled();
        onAnyEdit();
    });

    column->addWidget(sectionLabel(paramLabel(tableRow<&SymmetrySettings::axisOffset>().label), this));
    for (int k = 0; k < 3; ++k) {
        // The range starts from the default extent of 1.0 and is replaced by setSceneExtent.
        offsetSliders[k] = slider(-extent, extent, QStringLiteral("%.3f"), this);
        addRow(symmetryFieldLabel(QString::fromLatin1(kAxisNames[k]), this), offsetSliders[k], 1);
        connect(offsetSliders[k], &ParamSlider::valueChanged, this, [this, k](double v) {
            if (!admitEdit())
                return;
            if (project)
                project->symmetry.axisOffset[std::size_t(k)] = float(v);
            onAnyEdit();
        });
    }

    auto* resetRow = new QHBoxLayout;
    resetRow->addStretch();
    resetButton = new QPushButton(tr("Reset offset"), this);
    resetButton->setObjectName(QStringLiteral("resetBtn"));
    resetRow->addWidget(resetButton);
    column->addLayout(resetRow);
    connect(resetButton, &QPushButton::clicked, this, [this] {
        if (!project || !admitEdit())
            return;
        project->symmetry.axisOffset = {0.0f, 0.0f, 0.0f};
        // The sliders take the zeros with their signals blocked, so resetting three offsets leads
        // to one settingsChanged and not up to three. onAnyEdit has to follow refresh, since it
        // stays silent while a refresh runs.
        refresh();
        onAnyEdit();
    });

    radialBox = new QWidget(this);
    auto* radialLayout = new QVBoxLayout(radialBox);
    radialLayout->setContentsMargins(0, 0, 0, 0);
    radialLayout->setSpacing(8);
    radialLayout->addWidget(sectionLabel(tr("Radial settings"), radialBox));
    auto* radialRow = new QHBoxLayout;
    auto* sliders = new QVBoxLayout;
    const ParamField<SymmetrySettings>& countField = tableRow<&SymmetrySettings::radialCount>();
    const ParamField<SymmetrySettings>& spanField = tableRow<&SymmetrySettings::radialAngleSpan>();
    countSlider = slider(countField.range.minimum, countField.range.maximum, QStringLiteral("%.0f"), radialBox);
    spanSlider = slider(spanField.range.minimum, spanField.range.maximum, QStringLiteral("%.0f"), radialBox);
    spanSlider->setSuffix(QStringLiteral("°"));
    for (auto [label, control] : {std::pair{countField.label, countSlider}, std::pair{spanField.label, spanSlider}}) {
        auto* row = new QHBoxLayout;
        row->addWidget(symmetryFieldLabel(paramLabel(label), radialBox));
        row->addWidget(control, 1);
        sliders->addLayout(row);
    }
    radialRow->addLayout(sliders, 1);
    preview = new RadialPreview(radialBox);
    radialRow->addWidget(preview);
    radialLayout->addLayout(radialRow);
    flipCheck = new QCheckBox(paramLabel(tableRow<&SymmetrySettings::flipCopy>().label), radialBox);
    radialLayout->addWidget(flipCheck);
    column->addWidget(radialBox);
    // The table row is captured by reference and read at every edit, so it has to outlive the
    // panel's controls.
    connect(countSlider, &ParamSlider::valueChanged, this, [this, &countField](double v) {
        if (!admitEdit())
            return;
        if (project)
            setParamValue(countField, project->symmetry, v);
        // The diagram needs a whole number: 6.4 is drawn as 6 and 0.2 as 1. The other slider
        // supplies the span, as setCopies takes both values at once.
        preview->setCopies(int(std::clamp<long long>(std::llround(v), 1, 64)), float(spanSlider->value()));
        onAnyEdit();
    });
    connect(spanSlider, &ParamSlider::valueChanged, this, [this, &spanField](double v) {
        if (!admitEdit())
            return;
        if (project)
            setParamValue(spanField, project->symmetry, float(v));
        preview->setCopies(int(std::clamp<long long>(std::llround(countSlider->value()), 1, 64)), float(v));
        onAnyEdit();
    });
    connect(flipCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (!admitEdit())
            return;
        if (project)
            project->symmetry.flipCopy = on;
        onAnyEdit();
    });

    column->addWidget(sectionLabel(tr("Display"), this));
    for (int i = 0; i < 5; ++i) {
        // The gap sets the last two toggles apart from the three that show the intersection, the
        // plane and the cursor.
        if (i == 3)
            column->addSpacing(16);
        displayChecks[i] = new QCheckBox(paramLabel(displayField(i).label), this);
        auto* row = new QHBoxLayout;
        row->addWidget(displayChecks[i]);
        row->addStretch();
        column->addLayout(row);
        connect(displayChecks[i], &QCheckBox::toggled, this, [this, i](bool on) {
            if (!admitEdit())
                return;
            if (project)
                project->symmetry.*kDisplayFlags[i] = on;
            onAnyEdit();
        });
    }

    const ParamField<SymmetrySettings>& sizeField = tableRow<&SymmetrySettings::manipulatorSize>();
    manipulatorSizeSlider = slider(sizeField.range.minimum, sizeField.range.maximum, QStringLiteral("%.2f"), this);
    addRow(symmetryFieldLabel(paramLabel(sizeField.label), this), manipulatorSizeSlider, 1);
    connect(manipulatorSizeSlider, &ParamSlider::valueChanged, this, [this, &sizeField](double v) {
        if (!admitEdit())
            return;
        if (project)
            setParamValue(sizeField, project->symmetry, float(v));
        onAnyEdit();
    });
    column->addStretch();
    // Hidden until a refresh finds radial symmetry; without a project refresh returns early and
    // the box stays hidden.
    radialBox->hide();
}

// With null, refresh returns at once and the controls keep what they last showed.
void SymmetryPanel::setProject(Project* project_)
{
    project = project_;
    refresh();
}

void SymmetryPanel::setSceneExtent(float extent_)
{
    extent = extent_ >= 0.001f ? extent_ : 0.001f; // NaN too
    for (ParamSlider* s : offsetSliders)
        s->setRange(-extent, extent);
    // Writes the stored offsets into the sliders again, now within the new range.
    refresh();
}

void SymmetryPanel::refresh()
{
    if (!project)
        return;
    // Blocked signals keep the handlers from running; this flag is a second guard that keeps
    // onAnyEdit from emitting until the end of the refresh.
    refreshing = true;
    const SymmetrySettings& s = project->symmetry;
    const auto quietly = [](QObject* control, auto write) {
        const QSignalBlocker block(control);
        write();
    };
    quietly(typeCombo, [&] { typeCombo->setCurrentIndex(s.type == 1 ? 1 : 0); });
    // An axis outside 0..2 checks no button; the group stays exclusive.
    quietly(axisGroup, [&] {
        if (QAbstractButton* button = axisGroup->button(s.axis)) {
            button->setChecked(true);
        } else if (QAbstractButton* checked = axisGroup->checkedButton()) {
            // An exclusive group does not let its checked button be unchecked, so the exclusivity
            // is lifted for that one call and put back at once.
            axisGroup->setExclusive(false);
            checked->setChecked(false);
            axisGroup->setExclusive(true);
        }
    });
    for (int k = 0; k < 3; ++k)
        quietly(offsetSliders[k], [&] { offsetSliders[k]->setValue(s.axisOffset[std::size_t(k)]); });
    quietly(countSlider, [&] { countSlider->setValue(s.radialCount); });
    quietly(spanSlider, [&] { spanSlider->setValue(s.radialAngleSpan); });
    quietly(flipCheck, [&] { flipCheck->setChecked(s.flipCopy); });
    for (int i = 0; i < 5; ++i)
        quietly(displayChecks[i], [&] { displayChecks[i]->setChecked(s.*kDisplayFlags[i]); });
    quietly(manipulatorSizeSlider, [&] { manipulatorSizeSlider->setValue(s.manipulatorSize); });
    // The setting is an integer that may lie outside the slider's limits, so it gets the same 1 to
    // 64 clamp as in the handlers.
    preview->setCopies(std::clamp(s.radialCount, 1, 64), s.radialAngleSpan);
    // The combo's signal was blocked, so its handler did not bring these two up to date.
    updateRadialVisibility();
    updateOffsetEnabled();
    refreshing = false;
}

void SymmetryPanel::updateRadialVisibility()
{
    radialBox->setVisible(project && project->symmetry.type == 1);
}

// A mirror plane moves along its own axis, a rotation axis across it. With Y chosen, mirror opens
// the Y slider alone, and radial opens X and Z. A stored axis outside 0 to 2 matches no slider:
// mirror then closes all three and radial opens them all.
void SymmetryPanel::updateOffsetEnabled()
{
    if (!project)
        return;
    const bool radial = project->symmetry.type == 1;
    for (int k = 0; k < 3; ++k) {
        const bool onAxis = k == project->symmetry.axis;
        offsetSliders[k]->setEnabled(radial ? !onAxis : onAxis);
    }
}

void SymmetryPanel::onAnyEdit()
{
    if (!refreshing)
        emit settingsChanged();
}

} // namespace tsln

/*
 * Draws a histogram above an input bar and an output bar, and lets the user drag five triangular
 * handles under the bars, with a clamp box and three buttons below. The bar rectangles are derived
 * from the histogram rectangle, and painting and hit testing both use them, so a handle is taken
 * where it is drawn. A press stores the handle's number in the held field, moves turn the
 * pointer's x into a value for that handle, and the release lets go. Changes go out as levelEdited
 * while they happen and as editingFinished once they are complete; values handed in through
 * setValues only repaint.
 */
#include "panels/LevelsWidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace tsln {

namespace {

constexpr int kLevelsMargin = 8;
constexpr int kLevelsBarHeight = 12;
constexpr int kLevelsHandleReach = 7; // pixels either side of a handle that still take it
const QColor kLevelsRed(220, 50, 50);
const QColor kLevelsGreen(60, 200, 70);
const QColor kLevelsBlue(70, 110, 235);
const QColor kLevelsGrey(180, 180, 180);

// The tip is at (x, y) and the body hangs 9 pixels below it, so x marks the value on the bar
// above.
void drawHandleTri(QPainter& painter, int x, int y, const QColor& fill, const QColor& outline)
{
    QPainterPath path;
    path.moveTo(x, y);
    path.lineTo(x - 5, y + 9);
    path.lineTo(x + 5, y + 9);
    path.closeSubpath();
    painter.fillPath(path, fill);
    painter.strokePath(path, QPen(outline, 1.3));
}

// One curve of the histogram on a log scale: ln(c + 1) / ln(scale + 1) of the height less 2.
void drawLevelsCurve(QPainter& painter, const QRect& hist, const std::array<double, 256>& bins, double scale,
                     const QColor& color, int alpha)
{
    // With every bin at zero the peak is 0 and ln(0 + 1) is 0, which would be the divisor below.
    // Written as a negated test, it turns away a NaN as well.
    if (!(scale > 0.0))
        return;
    // For a peak of 999, a bin of 9 reaches ln(10) / ln(1000), a third of the usable height: 24
    // pixels in a histogram 74 high. The peak itself always gets the full height less 2.
    const double denominator = std::log(scale + 1.0);
    const double bottom = hist.bottom();
    QPolygonF points;
    points.reserve(256);
    for (int i = 0; i < 256; ++i) {
        // The half step puts each point at the middle of its bin's share of the width.
        const double x = hist.left() + hist.width() * (i + 0.5) / 256.0;
        const double y = bottom - std::log(bins[std::size_t(i)] + 1.0) / denominator * (hist.height() - 2);
        points.append(QPointF(x, y));
    }
    // The fill needs two extra corners on the base line, hence 258 points. The outline further
    // down uses the 256 curve points alone, so no line runs along the base or up the sides.
    QPolygonF area;
    area.reserve(258);
    area.append(QPointF(hist.left(), bottom));
    area += points;
    area.append(QPointF(hist.right(), bottom));
    QColor fill = color;
    fill.setAlpha(alpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(area, Qt::OddEvenFill);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color.lighter(135), 1.1));
    painter.drawPolyline(points);
}

// A double holds any 32-bit count exactly, and the common type lets single channels and the summed
// curve share the same drawing code.
std::array<double, 256> levelsBins(const std::array<uint32_t, 256>& counts)
{
    std::array<double, 256> bins{};
    for (std::size_t i = 0; i < 256; ++i)
        bins[i] = counts[i];
    return bins;
}

double levelsPeak(const std::array<double, 256>& bins)
{
    return *std::max_element(bins.begin(), bins.end());
}

void paintBar(QPainter& painter, const QRect& bar)
{
    QLinearGradient gradient(bar.left(), 0, bar.right(), 0);
    gradient.setColorAt(0.0, Qt::black);
    gradient.setColorAt(1.0, Qt::white);
    painter.setPen(QColor(60, 60, 60));
    painter.setBrush(gradient);
    painter.drawRect(bar);
}

// Two decimals are for display only: inputs of 0.399 and 0.400 both read 0.40 although they
// differ.
QString levelsNumber(float v)
{
    return QString::number(double(v), 'f', 2);
}

} // namespace

LevelsWidget::LevelsWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(170);
    setMouseTracking(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 4);
    // The stretch pushes the controls to the bottom edge and leaves the space above them to
    // paintEvent.
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    clampBox = new QCheckBox(tr("Clamp"), this);
    // Set before the toggled signal is connected, so construction reports no edit.
    clampBox->setChecked(true);
    row->addWidget(clampBox);
    row->addStretch(1);
    const auto button = [this, row](const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setFixedHeight(22);
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        return b;
    };
    autoButton = button(tr("Auto"));
    invertButton = button(tr("Invert"));
    resetButton = button(tr("Reset"));
    column->addLayout(row);

    // Clamp and invert continue the numbering of the handles (0 to 4) as 5 and 6, and travel as
    // 1.0 or 0.0. A click is a whole edit, so editingFinished follows at once.
    connect(clampBox, &QCheckBox::toggled, this, [this](bool on) {
        clamp = on;
        emit levelEdited(5, on ? 1.0 : 0.0);
        emit editingFinished();
    });
    connect(invertButton, &QPushButton::clicked, this, [this] {
        invert = !invert;
        emit levelEdited(6, invert ? 1.0 : 0.0);
        emit editingFinished();
        update();
    });
    // These two clicks are only passed on as signals; no level changes here.
    connect(autoButton, &QPushButton::clicked, this, &LevelsWidget::autoRequested);
    connect(resetButton, &QPushButton::clicked, this, &LevelsWidget::resetRequested);
}

QSize LevelsWidget::sizeHint() const
{
    return QSize(280, 190);
}

void LevelsWidget::setValues(float newInLow, float newInMid, float newInHigh, float newOutLow, float newOutHigh,
                             bool newClamp, bool newInvert)
{
    inLow = newInLow;
    inMid = newInMid;
    inHigh = newInHigh;
    outLow = newOutLow;
    outHigh = newOutHigh;
    clamp = newClamp;
    invert = newInvert;
    // Without the block, a changed check mark would run the toggled handler and send the incoming
    // value back out as a user edit. The earlier blocking state is put back instead of assuming it
    // was off.
    const bool blocked = clampBox->blockSignals(true);
    clampBox->setChecked(newClamp);
    clampBox->blockSignals(blocked);
    update();
}

void LevelsWidget::setHistogram(const ChannelHistogram& histogram)
{
    counts = histogram;
    update();
}

// Mode 0 overlays red, green and blue, 1 shows their sum, 2 to 4 show red, green or blue alone,
// and any other value shows luminance.
void LevelsWidget::setComponentMode(int newMode)
{
    mode = newMode;
    update();
}

// The 116 pixels taken off leave room for the bars, handles, numbers and controls; only the
// histogram grows with the widget. At a height of 190 it covers y 8 to 81, the input bar 92 to 103
// and the output bar 132 to 143. The floor of 20 keeps the rectangle valid in a very low widget.
QRect LevelsWidget::histRect() const
{
    return QRect(kLevelsMargin, kLevelsMargin, width() - 2 * kLevelsMargin, std::max(height() - 116, 20));
}

QRect LevelsWidget::inBarRect() const
{
    const QRect hist = histRect();
    return QRect(hist.left(), hist.bottom() + 11, hist.width(), kLevelsBarHeight);
}

QRect LevelsWidget::outBarRect() const
{
    const QRect in = inBarRect();
    return QRect(in.left(), in.bottom() + 29, in.width(), kLevelsBarHeight);
}

// A value of 1 lands on left + width, one pixel past QRect::right(); xToVal divides by the same
// width, so both ends map back exactly. On a bar at 8 that is 264 wide, 0.5 gives 140.
int LevelsWidget::valToX(const QRect& bar, float v)
{
    // Clamped as a float first: a huge or non-finite value must never reach the integer conversion.
    const float t = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
    return bar.left() + int(float(bar.width()) * t);
}

float LevelsWidget::xToVal(const QRect& bar, int x)
{
    // A widget no wider than its two margins has no bar to divide by.
    if (bar.width() <= 0)
        return 0.0f;
    return std::clamp(float(x - bar.left()) / float(bar.width()), 0.0f, 1.0f);
}

// The stored mid is a fraction of the way from the low to the high handle, not a position on the
// bar, so this handle moves along when either neighbour does.
int LevelsWidget::midX() const
{
    const QRect bar = inBarRect();
    const float low = float(valToX(bar, inLow));
    const float high = float(valToX(bar, inHigh));
    // Kept on the bar before the conversion, whatever the stored mid holds (huge, not a number).
    const float x = low + (high - low) * inMid;
    const float left = float(bar.left());
    const float right = float(bar.left() + bar.width());
    return int(x >= left ? std::min(x, right) : left);
}

// Returns the number that dragHeldTo and levelEdited use: 0 to 2 for input low, mid and high, 3
// and 4 for output low and high, -1 for none. The band runs from just above the bar's lower edge
// to just below the triangles.
int LevelsWidget::hitTestHandle(QPoint p) const
{
    const auto near = [p](int x) { return std::abs(p.x() - x) <= kLevelsHandleReach; };
    const auto inBand = [p](const QRect& bar) { return p.y() >= bar.bottom() - 2 && p.y() <= bar.bottom() + 13; };
    const QRect in = inBarRect();
    if (inBand(in)) {
        // Mid is tested first, so it wins where the input handles crowd together; low then goes
        // before high.
        if (near(midX()))
            return 1;
        if (near(valToX(in, inLow)))
            return 0;
        if (near(valToX(in, inHigh)))
            return 2;
    }
    const QRect out = outBarRect();
    if (inBand(out)) {
        if (near(valToX(out, outLow)))
            return 3;
        if (near(valToX(out, outHigh)))
            return 4;
    }
    return -1;
}

void LevelsWidget::dragHeldTo(int x)
{
    const QRect in = inBarRect();
    float value = 0.0f;
    switch (held) {
    case 0:
        // Low stops 0.001 short of high, and case 2 keeps the same gap from the other side. With
        // high at 0.4, a drag to 0.7 leaves low at 0.399. The output handles have no such limit
        // and may cross.
        value = inLow = std::min(xToVal(in, x), inHigh - 0.001f);
        break;
    case 1: {
        const int xLow = valToX(in, inLow);
        const int xHigh = valToX(in, inHigh);
        // Between handles at x 28 and 228, a pointer at 78 gives 0.25. When both fall on the same
        // pixel there is no span to divide by, so mid goes to the centre.
        if (xLow < xHigh)
            inMid = std::clamp(float(x - xLow) / float(xHigh - xLow), 0.01f, 0.99f);
        else
            inMid = 0.5f;
        value = inMid;
        break;
    }
    case 2:
        value = inHigh = std::max(xToVal(in, x), inLow + 0.001f);
        break;
    case 3:
        value = outLow = xToVal(outBarRect(), x);
        break;
    case 4:
        value = outHigh = xToVal(outBarRect(), x);
        break;
    default:
        return;
    }
    emit levelEdited(held, double(value));
    update();
}

void LevelsWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint at(int(std::lround(event->position().x())), int(std::lround(event->position().y())));
        held = hitTestHandle(at);
        if (held >= 0) {
            // The handle jumps to the pointer at the press, so even a click without movement
            // reports a level.
            dragHeldTo(at.x());
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void LevelsWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking delivers moves with no button down as well; without a held handle they are
    // not drags.
    if (held < 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    dragHeldTo(int(std::lround(event->position().x())));
}

void LevelsWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (held >= 0) {
        held = -1;
        // Sent only if a handle was held, so one drag ends in one editingFinished however many
        // levels it reported.
        emit editingFinished();
    }
    QWidget::mouseReleaseEvent(event);
}

// Puts the handle under the pointer back to its initial value. Qt sends a normal press and release
// first, so that click has already been reported as its own edit; held stays -1 here, and the
// release that follows reports nothing more.
void LevelsWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint at(int(std::lround(event->position().x())), int(std::lround(event->position().y())));
    const int id = event->button() == Qt::LeftButton ? hitTestHandle(at) : -1;
    if (id < 0) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Both arrays are in the order of the handle numbers and must stay in step with hitTestHandle.
    static constexpr float kInitial[5] = {0.0f, 0.5f, 1.0f, 0.0f, 1.0f};
    float* const values[5] = {&inLow, &inMid, &inHigh, &outLow, &outHigh};
    *values[id] = kInitial[id];
    emit levelEdited(id, double(kInitial[id]));
    emit editingFinished();
    update();
}

void LevelsWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect hist = histRect();
    painter.setPen(QColor(60, 60, 60));
    painter.setBrush(QColor(26, 26, 26));
    painter.drawRect(hist);

    const bool empty = counts == ChannelHistogram{};
    if (empty) {
        painter.setPen(QColor(90, 90, 90));
        painter.drawText(hist, Qt::AlignCenter, tr("(histogram)"));
    } else if (mode == 0) {
        const auto red = levelsBins(counts.red);
        const auto green = levelsBins(counts.green);
        const auto blue = levelsBins(counts.blue);
        // One peak for all three keeps the channels comparable: a weak channel stays low instead
        // of being stretched to full height.
        const double peak = std::max({levelsPeak(red), levelsPeak(green), levelsPeak(blue)});
        // Added colours brighten where the curves overlap, so no channel hides another. The normal
        // mode has to return before the bars and handles are painted.
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        drawLevelsCurve(painter, hist, red, peak, kLevelsRed, 130);
        drawLevelsCurve(painter, hist, green, peak, kLevelsGreen, 130);
        drawLevelsCurve(painter, hist, blue, peak, kLevelsBlue, 130);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (mode == 1) {
        // Each count is widened before the addition, so the sum can't wrap at 32 bits.
        std::array<double, 256> sum{};
        for (std::size_t i = 0; i < 256; ++i)
            sum[i] = double(counts.red[i]) + double(counts.green[i]) + double(counts.blue[i]);
        drawLevelsCurve(painter, hist, sum, levelsPeak(sum), kLevelsGrey, 175);
    } else {
        const auto& source = mode == 2 ? counts.red : mode == 3 ? counts.green : mode == 4 ? counts.blue
                                                                                             : counts.luminance;
        const QColor color = mode == 2 ? kLevelsRed : mode == 3 ? kLevelsGreen : mode == 4 ? kLevelsBlue : kLevelsGrey;
        const auto bins = levelsBins(source);
        drawLevelsCurve(painter, hist, bins, levelsPeak(bins), color, 175);
    }

    const QRect in = inBarRect();
    const QRect out = outBarRect();
    paintBar(painter, in);
    paintBar(painter, out);

    const QColor dark(40, 40, 40), light(225, 225, 225), mid(155, 155, 155), white(240, 240, 240), edge(25, 25, 25);
    drawHandleTri(painter, valToX(in, inLow), in.bottom() + 1, dark, light);
    drawHandleTri(painter, midX(), in.bottom() + 1, mid, edge);
    drawHandleTri(painter, valToX(in, inHigh), in.bottom() + 1, white, edge);
    drawHandleTri(painter, valToX(out, outLow), out.bottom() + 1, dark, light);
    drawHandleTri(painter, valToX(out, outHigh), out.bottom() + 1, white, edge);

    QFont small = font();
    small.setPointSizeF(7.5);
    painter.setFont(small);
    painter.setPen(QColor(200, 200, 200));
    // The numbers start where the triangles end, and the input row stops short of the output bar,
    // which begins 29 pixels below the input bar's bottom.
    const QRect inText(QPoint(hist.left(), in.bottom() + 10), QPoint(hist.right(), in.bottom() + 23));
    const QRect outText(QPoint(hist.left(), out.bottom() + 10), QPoint(hist.right(), out.bottom() + 23));
    painter.drawText(inText, Qt::AlignLeft | Qt::AlignVCenter, levelsNumber(inLow));
    painter.drawText(inText, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("γ %1").arg(levelsNumber(inMid)));
    painter.drawText(inText, Qt::AlignRight | Qt::AlignVCenter, levelsNumber(inHigh));
    painter.drawText(outText, Qt::AlignLeft | Qt::AlignVCenter, levelsNumber(outLow));
    painter.drawText(outText, Qt::AlignRight | Qt::AlignVCenter, levelsNumber(outHigh));
}

} // namespace tsln

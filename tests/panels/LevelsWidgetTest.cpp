// The levels widget offscreen: presses, drags and double-clicks at pixels worked out here from the
// widget's layout (histogram 8 px in, 116 px of bars and buttons below it, bars 12 px high with the
// handles hanging under them), and what it paints.
#include "panels/LevelsWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tsln;

// A named namespace: batch builds compile several test files together.
namespace levels_widget_test {

// The layout of a 400 × 190 widget (wide enough for its button row): histogram 384 × 74 at (8, 8), its bottom line at y 81; input
// bar rows 92..103, output bar rows 132..143; a handle hangs from bar bottom + 1 to bar bottom + 10.
constexpr int kLevelsTestW = 400;
constexpr int kLevelsTestH = 190;
constexpr int kBarLeft = 8;
constexpr int kBarWidth = 384;
constexpr int kInHandleY = 108;  // input bar bottom 103 + 5
constexpr int kOutHandleY = 148; // output bar bottom 143 + 5

int xOf(float v)
{
    return kBarLeft + int(float(kBarWidth) * v);
}

struct LevelsRecording
{
    std::vector<std::string> events;
    std::vector<std::pair<int, double>> edits;

    explicit LevelsRecording(LevelsWidget& w)
    {
        QObject::connect(&w, &LevelsWidget::levelEdited, [this](int field, double value) {
            events.push_back("edit");
            edits.emplace_back(field, value);
        });
        QObject::connect(&w, &LevelsWidget::editingFinished, [this] { events.push_back("finished"); });
    }
};

void sendMouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, w.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

void dragLevels(QWidget& w, QPoint from, QPoint to, int steps = 10)
{
    sendMouse(w, QEvent::MouseButtonPress, from);
    for (int i = 1; i <= steps; ++i)
        sendMouse(w, QEvent::MouseMove, QPointF(from) + QPointF(to - from) * (double(i) / steps));
    sendMouse(w, QEvent::MouseButtonRelease, to);
}

struct LevelsValues
{
    float inLow = 0, inMid = 0.5f, inHigh = 1, outLow = 0, outHigh = 1;
};

void load(LevelsWidget& w, const LevelsValues& v)
{
    w.setValues(v.inLow, v.inMid, v.inHigh, v.outLow, v.outHigh, true, false);
}

TEST(LevelsWidgetTest, APressTakesTheHandleThePriorityTableNames)
{
    struct Case
    {
        const char* what;
        LevelsValues values;
        QPoint at;
        Qt::MouseButton button;
        int field; // -1: no drag starts
        double value;
    };
    const std::vector<Case> cases = {
        {"mid at the centre", {}, {200, kInHandleY}, Qt::LeftButton, 1, 0.5},
        {"low 7 px to its right", {}, {15, kInHandleY}, Qt::LeftButton, 0, 7.0 / 384.0},
        {"8 px beside low", {}, {16, kInHandleY}, Qt::LeftButton, -1, 0},
        {"high 7 px to its left", {}, {385, kInHandleY}, Qt::LeftButton, 2, 377.0 / 384.0},
        {"the right button", {}, {200, kInHandleY}, Qt::RightButton, -1, 0},
        {"top of the band", {}, {200, 101}, Qt::LeftButton, 1, 0.5},
        {"above the band", {}, {200, 100}, Qt::LeftButton, -1, 0},
        {"bottom of the band", {}, {200, 116}, Qt::LeftButton, 1, 0.5},
        {"below the band", {}, {200, 117}, Qt::LeftButton, -1, 0},
        // low 0.5 at x 200, high 0.52 at x 207, mid at 200 + int(7 × 0.5) = 203: mid wins, and a
        // press on low's column puts mid at its floor.
        {"mid over low", {0.5f, 0.5f, 0.52f, 0, 1}, {200, kInHandleY}, Qt::LeftButton, 1, 0.01},
        {"output low over output high", {0, 0.5f, 1, 0.5f, 0.5f}, {200, kOutHandleY}, Qt::LeftButton, 3, 0.5},
        {"output high alone", {0, 0.5f, 1, 0.0f, 1.0f}, {390, kOutHandleY}, Qt::LeftButton, 4, 382.0 / 384.0},
    };
    for (const Case& c : cases) {
        LevelsWidget w;
        w.resize(kLevelsTestW, kLevelsTestH);
        load(w, c.values);
        LevelsRecording rec(w);
        sendMouse(w, QEvent::MouseButtonPress, c.at, c.button);
        sendMouse(w, QEvent::MouseButtonRelease, c.at, c.button);
        if (c.field < 0) {
            EXPECT_TRUE(rec.events.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(rec.events, (std::vector<std::string>{"edit", "finished"})) << c.what;
        EXPECT_EQ(rec.edits[0].first, c.field) << c.what;
        EXPECT_NEAR(rec.edits[0].second, c.value, 1e-6) << c.what;
    }
}

TEST(LevelsWidgetTest, DragsKeepTheInputOrderAndLetTheOutputsCross)
{
    struct Case
    {
        const char* what;
        LevelsValues values;
        QPoint from, to;
        int field;
        double last;
    };
    const std::vector<Case> cases = {
        {"low past high", {}, {xOf(0), kInHandleY}, {395, kInHandleY}, 0, 1.0 - 0.001},
        {"high past low", {}, {xOf(1), kInHandleY}, {2, kInHandleY}, 2, 0.001},
        {"mid past high", {}, {xOf(0.5f) + 1, kInHandleY}, {395, kInHandleY}, 1, 0.99},
        {"mid past low", {}, {xOf(0.5f), kInHandleY}, {2, kInHandleY}, 1, 0.01},
        // low and high share column 200: the mid has no room and sits at 0.5.
        {"mid with no room", {0.5f, 0.3f, 0.5001f, 0, 1}, {200, kInHandleY}, {260, kInHandleY}, 1, 0.5},
        {"output low past output high", {0, 0.5f, 1, 0, 0.5f}, {xOf(0), kOutHandleY}, {392, kOutHandleY}, 3, 1.0},
        {"output high below output low", {0, 0.5f, 1, 0.8f, 1}, {xOf(1), kOutHandleY}, {8, kOutHandleY}, 4, 0.0},
    };
    for (const Case& c : cases) {
        LevelsWidget w;
        w.resize(kLevelsTestW, kLevelsTestH);
        load(w, c.values);
        LevelsRecording rec(w);
        dragLevels(w, c.from, c.to);
        ASSERT_GE(rec.edits.size(), 2u) << c.what;
        for (const auto& [field, value] : rec.edits)
            EXPECT_EQ(field, c.field) << c.what;
        EXPECT_NEAR(rec.edits.back().second, c.last, 1e-6) << c.what;
        // Every edit first, the close once and last.
        EXPECT_EQ(rec.events.back(), "finished") << c.what;
        EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), std::string("finished")), 1) << c.what;
    }
}

TEST(LevelsWidgetTest, DoubleClickResetsTheHandleAndButtonsReport)
{
    LevelsWidget w;
    w.resize(kLevelsTestW, kLevelsTestH);
    w.setValues(0.2f, 0.3f, 0.9f, 0.1f, 0.7f, true, false);
    LevelsRecording rec(w);
    // Mid between 8 + int(384 × 0.2) = 84 and 8 + int(384 × 0.9) = 353, 0.3 of the way: 164.
    sendMouse(w, QEvent::MouseButtonDblClick, QPointF(164, kInHandleY));
    ASSERT_EQ(rec.events, (std::vector<std::string>{"edit", "finished"}));
    EXPECT_EQ(rec.edits[0], std::make_pair(1, 0.5));
    EXPECT_FLOAT_EQ(w.inputMid(), 0.5f);
    // Output high at 8 + int(384 × 0.7) = 276 returns to 1.
    sendMouse(w, QEvent::MouseButtonDblClick, QPointF(276, kOutHandleY));
    EXPECT_EQ(rec.edits.back(), std::make_pair(4, 1.0));
    // Elsewhere nothing.
    const std::size_t before = rec.events.size();
    sendMouse(w, QEvent::MouseButtonDblClick, QPointF(30, 40));
    EXPECT_EQ(rec.events.size(), before);

    // Clamp and Invert: the flag, then the close; setValues moves the box silently.
    rec.events.clear();
    rec.edits.clear();
    auto* clamp = w.findChild<QCheckBox*>();
    ASSERT_TRUE(clamp);
    clamp->click();
    EXPECT_EQ(rec.edits, (std::vector<std::pair<int, double>>{{5, 0.0}}));
    QPushButton* invert = nullptr;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == "Invert")
            invert = b;
    ASSERT_TRUE(invert);
    invert->click();
    EXPECT_EQ(rec.edits.back(), std::make_pair(6, 1.0));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"edit", "finished", "edit", "finished"}));
    rec.events.clear();
    w.setValues(0, 0.5f, 1, 0, 1, true, false);
    EXPECT_TRUE(clamp->isChecked());
    EXPECT_TRUE(rec.events.empty());
}

// ---- Painting ----------------------------------------------------------------------------------

bool isBackground(QRgb c)
{
    return std::abs(qRed(c) - 26) <= 2 && std::abs(qGreen(c) - 26) <= 2 && std::abs(qBlue(c) - 26) <= 2;
}

QImage paintedLevels(int height, const ChannelHistogram& h, int mode, LevelsValues v = {})
{
    LevelsWidget w;
    w.resize(kLevelsTestW, height);
    load(w, v);
    w.setHistogram(h);
    w.setComponentMode(mode);
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Rows of column x inside the histogram (between its outline rows) that the curves coloured.
int filledRows(const QImage& image, int x, int histHeight)
{
    int filled = 0;
    for (int y = 8 + 2; y <= 8 + histHeight - 3; ++y)
        filled += isBackground(image.pixel(x, y)) ? 0 : 1;
    return filled;
}

TEST(LevelsWidgetTest, ASingleBinPeaksAtTheTopOfTheLogScale)
{
    ChannelHistogram h;
    h.luminance[128] = 100;
    const QImage image = paintedLevels(kLevelsTestH, h, 5);
    // Bin 128 sits at x = 8 + 384 × 128.5 / 256 = 200.75; its peak at bottom 81 - (74 - 2) = 9.
    int top = 1000;
    for (int x = 199; x <= 202; ++x)
        for (int y = 9; y <= 80; ++y)
            if (!isBackground(image.pixel(x, y)))
                top = std::min(top, y);
    EXPECT_NEAR(top, 9, 1);
    // Elsewhere the curve lies on the bottom line: ln 1 = 0.
    for (int x : {30, 100, 250, 350})
        EXPECT_LE(filledRows(image, x, 74), 2) << x;
}

TEST(LevelsWidgetTest, HistogramHeightFollowsTheWidgetDownToTwentyPixels)
{
    ChannelHistogram flat;
    flat.luminance.fill(50);
    for (auto [height, histHeight] : {std::pair{190, 74}, {170, 54}, {136, 20}, {120, 20}}) {
        const QImage image = paintedLevels(height, flat, 5);
        // A flat histogram fills its whole height less the 2 px the scale leaves at the top.
        EXPECT_NEAR(filledRows(image, 200, histHeight), histHeight - 4, 2) << height;
        // The input bar starts 11 px under the histogram's bottom line, gradient grey in its middle.
        const QRgb bar = image.pixel(200, 8 + histHeight - 1 + 11 + 6);
        EXPECT_NEAR(qRed(bar), 128, 20) << height;
    }
}

TEST(LevelsWidgetTest, ComponentModesDrawTheirColours)
{
    ChannelHistogram h;
    h.red.fill(40);
    h.green.fill(40);
    h.blue.fill(40);
    h.luminance.fill(40);
    struct Case
    {
        int mode;
        int dominant; // 0 red, 1 green, 2 blue, -1 grey, 3 all bright
    };
    for (Case c : {Case{0, 3}, Case{1, -1}, Case{2, 0}, Case{3, 1}, Case{4, 2}, Case{5, -1}}) {
        const QRgb p = paintedLevels(kLevelsTestH, h, c.mode).pixel(200, 60);
        const int rgb[3] = {qRed(p), qGreen(p), qBlue(p)};
        if (c.dominant == -1) {
            EXPECT_LE(std::abs(rgb[0] - rgb[1]) + std::abs(rgb[1] - rgb[2]), 6) << c.mode;
            EXPECT_GT(rgb[0], 80) << c.mode;
        } else if (c.dominant == 3) {
            for (int k = 0; k < 3; ++k)
                EXPECT_GT(rgb[k], 80) << c.mode;
        } else {
            for (int k = 0; k < 3; ++k)
                if (k != c.dominant)
                    EXPECT_GT(rgb[c.dominant], rgb[k] + 40) << c.mode;
        }
    }
    // Red alone with an empty red array: an empty area, and no placeholder either.
    ChannelHistogram lumOnly;
    lumOnly.luminance.fill(40);
    const QImage image = paintedLevels(kLevelsTestH, lumOnly, 2);
    for (int x = 20; x < 380; x += 7)
        for (int y = 20; y < 75; y += 5)
            EXPECT_TRUE(isBackground(image.pixel(x, y))) << x << "," << y;
}

TEST(LevelsWidgetTest, ValuesOutOfRangeOrNotFiniteDrawTheirHandlesOnTheBars)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // High at 0.5 (x 200) and a mid of 1e30 would extrapolate far right: it stays at the bar's end.
    const QImage huge = paintedLevels(kLevelsTestH, {}, 5, {0, 1e30f, 0.5f, 0, 1});
    const QRgb midFill = huge.pixel(xOf(1), kInHandleY);
    EXPECT_NEAR(qRed(midFill), 155, 12);
    // A low of 2 sits on the right end; non-finite values on an end, never outside the widget.
    for (LevelsValues v : {LevelsValues{2, 0.5f, 1, 0, 1}, LevelsValues{nan, nan, nan, nan, nan},
                           LevelsValues{-inf, inf, inf, -inf, inf}, LevelsValues{-1e30f, -1e30f, 1e30f, 2, -2}}) {
        LevelsWidget w;
        w.resize(kLevelsTestW, kLevelsTestH);
        load(w, v);
        const QImage image = w.grab().toImage();
        EXPECT_EQ(image.width(), kLevelsTestW);
        // The stored values stay as given.
        EXPECT_TRUE(w.inputLow() == v.inLow || (std::isnan(w.inputLow()) && std::isnan(v.inLow)));
        // A press on the left end finds a handle there or none, without a jump elsewhere.
        LevelsRecording rec(w);
        sendMouse(w, QEvent::MouseButtonPress, QPointF(xOf(0), kInHandleY));
        sendMouse(w, QEvent::MouseButtonRelease, QPointF(xOf(0), kInHandleY));
        for (const auto& [field, value] : rec.edits)
            EXPECT_TRUE(value >= 0.0 && value <= 1.0) << field;
    }
}

} // namespace levels_widget_test

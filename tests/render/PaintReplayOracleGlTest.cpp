// Replay against live painting: strokes are painted frame by frame through the paint coordinator
// and recorded as the viewport records them; the layer is then scribbled over and rebuilt from its
// records, and every target must come back texel for texel.

#include "PaintReplayFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace tsln::test {
namespace {

struct OracleCase
{
    const char* name;
    // Prepares the document and returns the strokes to paint, in order.
    std::function<std::vector<LiveStroke>(class PaintReplayOracleGlTest&)> strokes;
    // Largest difference allowed per stored component; 0 = texel for texel.
    float tolerance = 0.0f;
};

class PaintReplayOracleGlTest : public PaintReplayTest, public ::testing::WithParamInterface<OracleCase>
{
public:
    using PaintReplayTest::dab;
    using PaintReplayTest::line;

    // A stroke of `count` dabs on channel `channel`, optionally through the masked deposit.
    static LiveStroke stroke(uint32_t id, int count, float y0, float z0, bool brush, int channel = 0)
    {
        LiveStroke s;
        s.ops = line(id, count, y0, z0, 0.08f, 0.11f);
        for (PaintOperation& op : s.ops) {
            op.doMasking = brush;
            op.channel = channel;
        }
        return s;
    }

    // A base stroke under the tested ones, so that erasing, smoothing and smudging have content.
    static LiveStroke base(uint32_t id, int channel = 0)
    {
        LiveStroke s = stroke(id, 6, -0.5f, -0.6f, false, channel);
        for (size_t i = 0; i < s.ops.size(); ++i)
            s.ops[i].color = {0.1f + 0.15f * float(i), 0.8f - 0.1f * float(i), 0.4f, 1.0f};
        for (PaintOperation& op : s.ops)
            op.opacity = 1.0f;
        return s;
    }

    void setBrushTip(const std::string& tip) { project.brush.stampRef = tip; }
    PaintReplayTest& fixture() { return *this; }
};

std::vector<OracleCase> oracleCases()
{
    using T = PaintReplayOracleGlTest;
    return {
        // Within one frame consecutive dabs share a draw just as replay batches a stroke.
        {"Airbrush",
         [](T&) {
             LiveStroke s = T::stroke(1, 7, -0.4f, -0.5f, false);
             s.perFrame = s.ops.size();
             return std::vector<LiveStroke>{s};
         }},
        // Live draws one batch per frame, replay the whole stroke in one: the union coverage then goes
        // over the target once instead of per frame, which may round one 8-bit step apart.
        {"AirbrushOverFrames", [](T&) { return std::vector<LiveStroke>{T::stroke(1, 7, -0.4f, -0.5f, false)}; },
         1.0f / 255.0f + 1e-6f},
        {"Brush",
         [](T&) {
             LiveStroke s = T::stroke(2, 7, -0.4f, -0.5f, true);
             return std::vector<LiveStroke>{T::base(1), s};
         }},
        {"Eraser",
         [](T&) {
             LiveStroke s = T::stroke(2, 5, -0.3f, -0.4f, true);
             for (PaintOperation& op : s.ops)
                 op.erase = true;
             return std::vector<LiveStroke>{T::base(1), s};
         }},
    };
}

TEST_P(PaintReplayOracleGlTest, ReplayEqualsLive)
{
    const std::vector<LiveStroke> strokes = GetParam().strokes(*this);
    for (const LiveStroke& s : strokes) {
        paintLive(s);
        if (HasFatalFailure())
            return;
    }
    ASSERT_EQ(layer().strokes.size(), [&] {
        size_t n = 0;
        for (const LiveStroke& s : strokes)
            n += s.ops.size();
        return n;
    }());
    const auto painted = readLayer();
    bool somethingPainted = false;
    for (const auto& [name, texels] : painted)
        somethingPainted = somethingPainted || anyNonZero(texels);
    ASSERT_TRUE(somethingPainted) << "the live strokes left every target empty";

    scribble();
    ASSERT_TRUE(replayLayer());
    const auto replayed = readLayer();
    for (const auto& [name, texels] : painted)
        EXPECT_EQ(firstDifference(texels, replayed.at(name), GetParam().tolerance), "") << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PaintReplayOracleGlTest, ::testing::ValuesIn(oracleCases()),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tsln::test

// Replay against live painting: strokes are painted frame by frame through the paint coordinator
// and recorded as the viewport records them; the layer is then scribbled over and rebuilt from its
// records, and every target must come back texel for texel.

#include "PaintStrokeCases.h"

#include <string>
#include <vector>

namespace tsln::test {
namespace {

class PaintReplayOracleGlTest : public PaintStrokeCaseTest, public ::testing::WithParamInterface<StrokeCase>
{
};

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

INSTANTIATE_TEST_SUITE_P(Cases, PaintReplayOracleGlTest, ::testing::ValuesIn(strokeCases()),
                         [](const ::testing::TestParamInfo<StrokeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tsln::test

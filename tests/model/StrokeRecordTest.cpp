// The default record is what a document reader starts from for every missing key, so each
// default is part of the file format.
#include "model/StrokeRecord.h"

#include <gtest/gtest.h>

using namespace tsln;

TEST(StrokeRecordTest, DefaultRecordIsTheReadersStartingPoint)
{
    const StrokeRecord r;
    // A channel of -1 names no slot, so a record without that key does not silently point at slot
    // 0.
    EXPECT_EQ(r.channel, -1);
    EXPECT_EQ(r.channelKind, ChannelKind::BaseColor);
    EXPECT_FALSE(r.toMask);
    EXPECT_EQ(r.maskEntryId, 0u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(r.worldPos, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(r.prevWorldPos, (std::array<float, 3>{0, 0, 0}));
    EXPECT_FALSE(r.hasPrevWorldPos);
    EXPECT_FALSE(r.paintThrough);
    EXPECT_EQ(r.color, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(r.radius3D, 0.0f);
    EXPECT_EQ(r.hardness, 0.0f);
    EXPECT_EQ(r.opacity, 1.0f);
    EXPECT_FALSE(r.hasCamera);
    // The sixteen floats must form the identity: indices 0, 5, 10 and 15 are 1 and the rest 0. The
    // identity equals its transpose, so this check does not settle whether storage is by row or by
    // column.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(r.viewProj[row * 4 + col], row == col ? 1.0f : 0.0f) << row << "," << col;
    EXPECT_EQ(r.cameraPos, (std::array<float, 3>{0, 0, 0}));
    // The flags are joined in one check, so a failure says that one of them is set but not which.
    EXPECT_FALSE(r.doMasking || r.erase || r.smooth || r.smudge || r.smudgeCarry);
    EXPECT_EQ(r.smudgeStrength, 1.0f);
    EXPECT_EQ(r.smudgeMixMode, 0);
    EXPECT_EQ(r.smoothRadius, 2);
    EXPECT_EQ(r.smoothRadiusRel, 0.0f);
    EXPECT_EQ(r.smoothStrength, 1.0f);
    EXPECT_EQ(r.falloff, 0);
    EXPECT_EQ(r.strokeId, 0u);
    EXPECT_EQ(r.rotation, 0.0f);
    EXPECT_EQ(r.dragDirX, 0.0f);
    EXPECT_EQ(r.dragDirY, 0.0f);
    EXPECT_EQ(r.stampKind, 0);
    EXPECT_EQ(r.useUvDistance, 0);
    EXPECT_EQ(r.radiusPx, 0.0f);
    EXPECT_EQ(r.uv, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(r.radiusUV, 0.0f);
    EXPECT_EQ(r.viewportPxW, 0);
    EXPECT_EQ(r.viewportPxH, 0);
    EXPECT_TRUE(r.stampRef.empty());
    EXPECT_TRUE(r.fillIslandMask.empty());
    EXPECT_EQ(r.fillIslandMaskSize, 0);
}

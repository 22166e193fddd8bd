// The live-link settings' table names each member once, with the defaults of a fresh window, and
// the channel rows start as the settings' channels do.
#include "link/LinkSettings.h"

#include "support/ParamTableChecks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tsln;
using namespace tsln::link;

TEST(LinkSettingsTest, TheTableIsSoundAndEveryChannelStartsAsItsRowSays)
{
    test::expectSoundTable<LinkSettings>();

    const LinkSettings fresh;
    std::set<std::string> keys;
    for (std::size_t i = 0; i < kLinkChannelCount; ++i) {
        SCOPED_TRACE(kLinkChannelRows[i].key);
        EXPECT_TRUE(keys.insert(kLinkChannelRows[i].key).second) << "a channel key used twice";
        EXPECT_EQ(fresh.channels[i].send, kLinkChannelRows[i].sentAtStart);
        EXPECT_EQ(fresh.channels[i].suffix, QString::fromLatin1(kLinkChannelRows[i].key));
        // The groups are built in order: every main row comes before the first optional one.
        if (i > 0 && kLinkChannelRows[i - 1].optional) {
            EXPECT_TRUE(kLinkChannelRows[i].optional);
        }
    }
    EXPECT_FALSE(paddingTakesDilation(LinkPadding::Passthrough));
    EXPECT_FALSE(paddingTakesDilation(LinkPadding::Infinite));
    EXPECT_TRUE(paddingTakesDilation(LinkPadding::Color));
    EXPECT_TRUE(paddingTakesDilation(LinkPadding::Diffusion));
}

/*
 * Checks that the built-in project templates come in a fixed order with fixed channel lists, and
 * that callers may change the list they receive without affecting later calls.
 */
#include "model/ProjectTemplate.h"

#include <gtest/gtest.h>

using namespace tsln;
using K = ChannelKind;

TEST(ProjectTemplateTest, BuiltInTemplatesInTheirFixedOrder)
{
    struct Expected
    {
        const char* name;
        std::vector<ChannelKind> kinds;
    };
    const Expected expected[] = {
        {"PBR Metallic Roughness", {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height}},
        {"PBR + AO", {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height, K::AmbientOcclusion}},
        {"PBR + Emissive + AO",
         {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height, K::Emissive, K::AmbientOcclusion}},
        {"Base Color only", {K::BaseColor}},
    };

    const std::vector<ProjectTemplate> templates = builtinProjectTemplates();
    // Stops here on a different count, because the loop below indexes both lists and could run
    // past the end of the shorter one.
    ASSERT_EQ(templates.size(), std::size(expected));
    for (size_t i = 0; i < templates.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(templates[i].name, expected[i].name);
        EXPECT_EQ(templates[i].kinds, expected[i].kinds);
        EXPECT_TRUE(templates[i].builtIn);
    }
}

TEST(ProjectTemplateTest, EachCallReturnsAnIndependentCopy)
{
    // Edits one returned list, then asks for new ones; a shared static list would show the cleared
    // channels and the changed name.
    std::vector<ProjectTemplate> first = builtinProjectTemplates();
    first[0].kinds.clear();
    first[3].name = "changed";
    EXPECT_EQ(builtinProjectTemplates()[0].kinds.size(), 5u);
    EXPECT_EQ(builtinProjectTemplates()[3].name, "Base Color only");
    EXPECT_FALSE(ProjectTemplate{}.builtIn);
}

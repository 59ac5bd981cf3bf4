#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"

#include "Platform/Text/Font.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// fontconfig answers every name with a substitute; only the family itself counts.
TEST(FontconfigFontCatalogTest, AnInstalledFamilyCountsAndASubstituteDoesNot)
{
    const FontconfigFontCatalog catalog;
    const std::string installed = platform::text::Font("sans-serif", 84).familyName();
    ASSERT_FALSE(installed.empty());
    std::string upper = installed;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_TRUE(catalog.hasFont(installed, 84));
    EXPECT_TRUE(catalog.hasFont(upper, 24));
    EXPECT_FALSE(catalog.hasFont("Velmora No Such Family", 84));
    EXPECT_FALSE(catalog.hasFont("", 84));
    EXPECT_FALSE(catalog.hasFont(std::string(100'000, 'W'), 84));
}

// A family looked up ahead on the worker answers as one looked up when asked.
TEST(FontconfigFontCatalogTest, PrefetchedFamiliesAnswerAsTheyWouldWhenAsked)
{
    const std::string installed = platform::text::Font("sans-serif", 84).familyName();
    const std::vector<std::string> families{installed, "Velmora No Such Family", "", installed};
    FontconfigFontCatalog prefetched;
    prefetched.prefetch(families);
    prefetched.prefetch({"Velmora Ignored Second Batch"});
    const FontconfigFontCatalog asked;
    for (const auto& family : families) {
        EXPECT_EQ(prefetched.hasFont(family, 84), asked.hasFont(family, 84)) << family;
    }
    EXPECT_TRUE(prefetched.hasFont(installed, 10));
}

// Stopped early, the worker leaves the families it did not reach to hasFont().
TEST(FontconfigFontCatalogTest, AStoppedPrefetchLeavesTheRestToTheAsking)
{
    const std::string installed = platform::text::Font("sans-serif", 84).familyName();
    const std::vector<std::string> families{"Velmora No Such Family", "serif", installed, "monospace"};
    FontconfigFontCatalog stopped;
    stopped.prefetch(families);
    stopped.stopPrefetch();
    const FontconfigFontCatalog asked;
    for (const auto& family : families) {
        EXPECT_EQ(stopped.hasFont(family, 84), asked.hasFont(family, 84)) << family;
    }
}

// Destroyed while its worker may still be looking up: it waits for the worker.
TEST(FontconfigFontCatalogTest, ACatalogGoesAwayWhileItsWorkerRuns)
{
    for (int round = 0; round < 3; ++round) {
        FontconfigFontCatalog catalog;
        catalog.prefetch({"Velmora No Such Family", "sans-serif", "serif"});
    }
}

} // namespace
} // namespace velmora::app

#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"

#include "Platform/Text/Font.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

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

} // namespace
} // namespace velmora::app

/*
 * Checks that each analytics event's wire name leads back to that same event, and that near misses
 * in case, spacing or spelling lead to none.
 */
#include "VelmoraSubtitlesApp/AnalyticsEvent.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::app {
namespace {

TEST(AnalyticsEventTest, WireNamesAreDistinctAndNameTheirEventOnly)
{
    std::set<std::string> names;
    for (const auto event : allAnalyticsEvents) {
        names.insert(std::string(rawValue(event)));
        EXPECT_EQ(analyticsEvent(rawValue(event)), event);
    }
    // Two events sharing a name would leave the set smaller than the list.
    EXPECT_EQ(names.size(), allAnalyticsEvents.size());
    EXPECT_EQ(rawValue(AnalyticsEvent::copyOptionV), "copy_option_v");
    EXPECT_EQ(rawValue(AnalyticsEvent::exportFCPXMLD), "export_fcpxmld");
    for (const std::string unknown : {"", "App_Open", "app_open ", "appOpen", "style"}) {
        EXPECT_EQ(analyticsEvent(unknown), std::nullopt) << unknown;
    }
}

} // namespace
} // namespace velmora::app

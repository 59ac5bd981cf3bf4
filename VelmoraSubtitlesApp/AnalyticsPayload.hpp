#pragma once

#include <string>

namespace velmora::app {

// The body of one analytics event: its name, two random identifiers, a
// constant and the application version, nothing of the user's work.
struct AnalyticsPayload {
    std::string eventName;
    std::string visitorId;
    std::string visitId;
    std::string surface = "app";
    std::string appVersion;

    friend bool operator==(const AnalyticsPayload&, const AnalyticsPayload&) = default;
};

} // namespace velmora::app

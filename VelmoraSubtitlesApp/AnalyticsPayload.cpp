/*
 * Turns an analytics payload into one JSON object, discarding whatever the target held.
 */
#include "VelmoraSubtitlesApp/AnalyticsPayload.hpp"
#include "VelmoraSubtitlesApp/AnalyticsPayloadCoding.hpp"

namespace velmora::app {

void to_json(nlohmann::ordered_json& json, const AnalyticsPayload& payload)
{
    json = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so reordering these assignments reorders the output.
    json["eventName"] = payload.eventName;
    json["visitorId"] = payload.visitorId;
    json["visitId"] = payload.visitId;
    json["surface"] = payload.surface;
    json["appVersion"] = payload.appVersion;
}

} // namespace velmora::app

/*
 * Maps usage events to their wire names and back. The names are written once, in the switch, and
 * the reverse lookup runs each listed event through that switch, so the two directions cannot
 * disagree.
 */
#include "VelmoraSubtitlesApp/AnalyticsEvent.hpp"

namespace velmora::app {

std::string_view rawValue(AnalyticsEvent event) noexcept
{
    switch (event) {
    case AnalyticsEvent::appOpen: return "app_open";
    case AnalyticsEvent::appActive: return "app_active";
    case AnalyticsEvent::projectImport: return "project_import";
    case AnalyticsEvent::transcription: return "transcription";
    case AnalyticsEvent::subtitleEditing: return "subtitle_editing";
    case AnalyticsEvent::preview: return "preview";
    case AnalyticsEvent::copyOptionV: return "copy_option_v";
    case AnalyticsEvent::exportFCPXMLD: return "export_fcpxmld";
    case AnalyticsEvent::regenerate: return "regenerate";
    case AnalyticsEvent::stylePlain: return "style_plain";
    case AnalyticsEvent::styleBasic: return "style_basic";
    case AnalyticsEvent::styleFocusBlur: return "style_focus_blur";
    case AnalyticsEvent::styleKaraokeGradient: return "style_karaoke_gradient";
    case AnalyticsEvent::crashDetected: return "crash_detected";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the name
    // is then empty.
    return {};
}

std::optional<AnalyticsEvent> analyticsEvent(std::string_view rawValue) noexcept
{
    for (const auto event : allAnalyticsEvents) {
        // Qualified because the parameter hides the function of the same name.
        if (velmora::app::rawValue(event) == rawValue) return event;
    }
    return std::nullopt;
}

} // namespace velmora::app

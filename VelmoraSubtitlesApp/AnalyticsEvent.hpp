#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velmora::app {

// The usage events the application reports; the raw value is the wire name.
enum class AnalyticsEvent {
    appOpen,
    appActive,
    projectImport,
    transcription,
    subtitleEditing,
    preview,
    copyOptionV,
    exportFCPXMLD,
    regenerate,
    stylePlain,
    styleBasic,
    styleFocusBlur,
    styleKaraokeGradient,
    crashDetected,
};

inline constexpr std::array<AnalyticsEvent, 14> allAnalyticsEvents = {
    AnalyticsEvent::appOpen,
    AnalyticsEvent::appActive,
    AnalyticsEvent::projectImport,
    AnalyticsEvent::transcription,
    AnalyticsEvent::subtitleEditing,
    AnalyticsEvent::preview,
    AnalyticsEvent::copyOptionV,
    AnalyticsEvent::exportFCPXMLD,
    AnalyticsEvent::regenerate,
    AnalyticsEvent::stylePlain,
    AnalyticsEvent::styleBasic,
    AnalyticsEvent::styleFocusBlur,
    AnalyticsEvent::styleKaraokeGradient,
    AnalyticsEvent::crashDetected,
};

// "app_open", "app_active", ... "crash_detected".
[[nodiscard]] std::string_view rawValue(AnalyticsEvent event) noexcept;
// The event of exactly that wire name.
[[nodiscard]] std::optional<AnalyticsEvent> analyticsEvent(std::string_view rawValue) noexcept;

} // namespace velmora::app

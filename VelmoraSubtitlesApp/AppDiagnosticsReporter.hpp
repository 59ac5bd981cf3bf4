#pragma once

#include "VelmoraSubtitlesApp/CrashMarker.hpp"
#include "VelmoraSubtitlesApp/DiagnosticPayload.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::app {

class AnalyticsClient;

// Counts crashes while analytics is on and reports each as one
// "crash_detected" event. The count comes from crash markers: subscribing
// collects the markers that crashed sessions left behind and writes this
// session's own; unsubscribing, which the application does at a clean end
// and when analytics is switched off, removes it. Any thread may call it.
class AppDiagnosticsReporter {
public:
    // Crashes counted at one start at most; markers beyond are removed
    // uncounted, so that a crash loop costs a bounded number of sends.
    inline static constexpr std::size_t maxCrashesPerStart = 100;

    // Markers in the folder, events through the client. Without a folder
    // nothing is counted.
    AppDiagnosticsReporter(std::optional<std::filesystem::path> markerFolder, AnalyticsClient& analytics);
    AppDiagnosticsReporter(const AppDiagnosticsReporter&) = delete;
    AppDiagnosticsReporter& operator=(const AppDiagnosticsReporter&) = delete;

    // Subscribes or unsubscribes; repeating the current state does nothing.
    void setEnabled(bool enabled);
    // One "crash_detected" per crash over all payloads; whether it goes out
    // is the analytics client's decision.
    void didReceive(const std::vector<DiagnosticPayload>& payloads);

    [[nodiscard]] bool isSubscribed() const;

private:
    // Under lock_; returns the crashes found.
    [[nodiscard]] std::size_t subscribe();
    void unsubscribe();

    const std::optional<std::filesystem::path> markerFolder_;
    AnalyticsClient& analytics_;

    // subscribed_ and marker_; held across the marker files so that a switch
    // on and off from two threads leaves no marker behind.
    mutable std::mutex lock_;
    bool subscribed_ = false;
    std::optional<CrashMarker> marker_;
};

} // namespace velmora::app

/*
 * Reports crashes of earlier sessions as analytics events, using marker files. Enabling counts and
 * collects abandoned markers, then leaves one for this session; disabling removes it. Each counted
 * crash becomes one crashDetected event.
 */
#include "VelmoraSubtitlesApp/AppDiagnosticsReporter.hpp"

#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"

#include <algorithm>
#include <utility>

namespace velmora::app {

AppDiagnosticsReporter::AppDiagnosticsReporter(std::optional<std::filesystem::path> markerFolder, AnalyticsClient& analytics)
    : markerFolder_(std::move(markerFolder)),
      analytics_(analytics)
{
}

void AppDiagnosticsReporter::setEnabled(bool enabled)
{
    std::size_t crashes = 0;
    {
        std::lock_guard lock(lock_);
        // Repeating the current state does nothing, so markers are not collected twice.
        if (subscribed_ == enabled) return;
        subscribed_ = enabled;
        if (enabled) {
            crashes = subscribe();
        } else {
            unsubscribe();
        }
    }
    // Done after the lock is released, so track() never runs under it.
    if (crashes > 0) didReceive({DiagnosticPayload{crashes}});
}

void AppDiagnosticsReporter::didReceive(const std::vector<DiagnosticPayload>& payloads)
{
    std::size_t crashes = 0;
    for (const auto& payload : payloads) crashes += payload.crashDiagnostics;
    for (std::size_t i = 0; i < crashes; ++i) analytics_.track(AnalyticsEvent::crashDetected, false);
}

bool AppDiagnosticsReporter::isSubscribed() const
{
    std::lock_guard lock(lock_);
    return subscribed_;
}

std::size_t AppDiagnosticsReporter::subscribe()
{
    // Without a folder the reporter still counts as subscribed but finds no crashes.
    if (!markerFolder_) return 0;
    // Collected before this session's marker exists, so it never counts itself.
    const std::size_t crashes = std::min(CrashMarker::collectAbandoned(*markerFolder_), maxCrashesPerStart);
    marker_ = CrashMarker::create(*markerFolder_);
    return crashes;
}

void AppDiagnosticsReporter::unsubscribe()
{
    // The file is removed explicitly before the object is dropped.
    if (marker_) marker_->remove();
    marker_.reset();
}

} // namespace velmora::app

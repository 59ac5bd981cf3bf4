#pragma once

#include "Platform/Http/HttpClient.hpp"
#include "VelmoraSubtitlesApp/AnalyticsEvent.hpp"
#include "VelmoraSubtitlesApp/AppVersion.hpp"
#include "VelmoraSubtitlesApp/BackgroundTasks.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmora::app {

// The only way the application reports usage: one small JSON object per event
// posted to the analytics server, and only while the user has agreed. Sends
// run one after another on the client's one worker thread, so no caller waits
// on the network and a burst of events is one connection at a time; every
// failure of theirs is dropped: nothing reaches the user, the log or the
// caller. Any thread may call it.
class AnalyticsClient {
public:
    struct Configuration {
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
        std::string appVersion = AppVersion::current();
        // Connection and idle limit of one send.
        std::chrono::milliseconds timeout{5000};
        // Crash counting follows the analytics switch.
        std::function<void(bool enabled)> crashCounting;
    };

    // The settings key of the analytics server's host (with an optional
    // port); empty or absent: nothing is sent.
    inline static constexpr std::string_view hostKey = "analyticsServerHost";
    inline static constexpr std::string_view endpointPath = "/quenda/api/analytics.php";

    AnalyticsClient(std::shared_ptr<SettingsStore> defaults, std::shared_ptr<platform::HttpClient> session, Configuration configuration);
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // Stores the user's decision and switches analytics and crash counting.
    // Off forgets the installation identifier and the last active day.
    void setEnabled(bool enabled);
    // "app_open" once per process, and "app_active" on the first launch of a day.
    void recordLaunch();
    void track(AnalyticsEvent event, bool oncePerSession);
    // The style event of a title style's raw value, once per session.
    void trackStyle(std::string_view style);

    // The stored installation identifier, made and stored when absent or empty.
    [[nodiscard]] std::string installationID();
    // "yyyy-MM-dd" of the moment in the machine's time zone.
    [[nodiscard]] static std::string dayKey(std::chrono::system_clock::time_point now);

    // Blocks until the sends started so far are over (shutdown and tests).
    void waitUntilIdle();

private:
    [[nodiscard]] bool isEnabled() const;
    void send(AnalyticsEvent event);

    std::shared_ptr<SettingsStore> defaults_;
    std::shared_ptr<platform::HttpClient> session_;
    Configuration configuration_;
    const std::string visitID_;

    std::mutex mutex_; // sentOnce_, didRecordLaunch_, the installation identifier's creation
    std::set<AnalyticsEvent> sentOnce_;
    bool didRecordLaunch_ = false;

    BackgroundTasks tasks_;
};

} // namespace velmora::app

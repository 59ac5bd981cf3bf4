#pragma once

#include "Platform/Http/HttpClient.hpp"
#include "VelmoraSubtitlesApp/AppVersion.hpp"
#include "VelmoraSubtitlesApp/BackgroundTasks.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/UpdateManifest.hpp"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmora::app {

// Learns of newer releases from the manifest on the download server and
// publishes the outcome: the newer release (or none), a status text and
// whether a check runs. It only announces; nothing is downloaded. No failure
// raises an error: a manual check shows it in its status text.
//
// The fetch runs on the checker's worker thread, which stores its outcome;
// the change signals are emitted on the checker's own thread (the interface
// thread), queued there when the worker publishes, so receivers never run on
// the worker. Getters may be called from any thread and see the outcome as
// soon as it is stored.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
        std::string currentVersion = AppVersion::current();
        // Connection and idle limit of the manifest request.
        std::chrono::milliseconds timeout{15'000};
    };

    // The settings key of the download server's host (with an optional
    // port); empty or absent: no check is made.
    inline static constexpr std::string_view hostKey = "updateServerHost";
    inline static constexpr std::string_view manifestPath = "/downloads/velmora/manifest.json";
    // Seconds since 1970 of the last successful check, a real.
    inline static constexpr std::string_view lastCheckKey = "lastUpdateCheck";
    // A longer manifest is refused unread.
    inline static constexpr std::uint64_t maxManifestBytes = 1024 * 1024;

    // The localiser gives the status texts; it outlives the checker.
    UpdateChecker(std::shared_ptr<SettingsStore> defaults, std::shared_ptr<platform::HttpClient> session, const Localizer& localizer,
                  Configuration configuration, QObject* parent = nullptr);
    // Stops a check still running and waits for it.
    ~UpdateChecker() override;

    // Starts one check and returns at once; the outcome arrives through the
    // properties.
    void check(bool manual);
    // Starts an automatic check when the last successful one is more than a
    // day old (or lies in the future, where a clock set wrong once would
    // otherwise stop the checks for good).
    void checkAutomatically();

    [[nodiscard]] std::optional<UpdateManifest> available() const;
    [[nodiscard]] std::string lastCheckMessage() const;
    [[nodiscard]] bool isChecking() const;

    [[nodiscard]] static std::string currentVersion();
    // Dotted numbers compared position by position, a missing position
    // counting 0; a component that is not a whole number (an optional sign,
    // then digits, in the 64-bit range) counts 0 too.
    [[nodiscard]] static bool isVersion(std::string_view version, std::string_view newerThan);

    // Blocks until the checks started so far are over (shutdown and tests).
    void waitUntilIdle();

signals:
    void availableChanged();
    void lastCheckMessageChanged();
    void isCheckingChanged();

private:
    [[nodiscard]] std::optional<std::string> manifestURL() const;
    [[nodiscard]] std::optional<UpdateManifest> fetch(const std::string& url, std::stop_token stop) const;
    void finish(bool manual, const std::optional<UpdateManifest>& manifest);

    // Emits the change signal on this object's thread.
    void publish(void (UpdateChecker::*signal)());
    void setAvailable(std::optional<UpdateManifest> manifest);
    void setLastCheckMessage(std::string message);
    void setChecking(bool checking);

    std::shared_ptr<SettingsStore> defaults_;
    std::shared_ptr<platform::HttpClient> session_;
    const Localizer& localizer_;
    Configuration configuration_;

    mutable std::mutex mutex_; // available_, lastCheckMessage_, isChecking_
    std::optional<UpdateManifest> available_;
    std::string lastCheckMessage_;
    bool isChecking_ = false;

    // Last, so that it stops and joins the checks before anything they touch goes.
    BackgroundTasks tasks_;
};

} // namespace velmora::app

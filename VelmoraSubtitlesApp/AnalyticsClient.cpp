/*
 * Turns usage events into small JSON posts, sent only while the stored switch is on. The public
 * calls check the switch and filter out repeats, then pass the event to send(), which builds the
 * request on the caller's thread and leaves the network part to the worker. The settings store
 * holds the switch, the installation identifier and the last active day; the visit identifier and
 * the once-only records live in memory. mutex_ must not be held when send() is called, because
 * installationID() locks it.
 */
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"

#include "Platform/Foundation/UUID.hpp"
#include "VelmoraSubtitlesApp/AnalyticsPayloadCoding.hpp"
#include "VelmoraSubtitlesApp/HTTPSURL.hpp"

#include <QLoggingCategory>

#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

namespace velmora::app {
namespace {

// Debug lines are off unless QT_LOGGING_RULES switches them on.
Q_LOGGING_CATEGORY(analyticsLog, "velmora.analytics", QtInfoMsg)

const char* const enabledKey = "anonymousAnalyticsEnabled";
// Set by either answer, so a refusal can be told from a question not yet answered.
const char* const decisionKey = "anonymousAnalyticsConsentDecisionMade";
const char* const installationIDKey = "anonymousAnalyticsInstallationID";
const char* const lastActiveDayKey = "anonymousAnalyticsLastActiveDay";

// Exact and case-sensitive, as the settings store the styles.
AnalyticsEvent styleEvent(std::string_view style)
{
    if (style == "basic") return AnalyticsEvent::styleBasic;
    if (style == "focusBlur") return AnalyticsEvent::styleFocusBlur;
    if (style == "karaokeGradient") return AnalyticsEvent::styleKaraokeGradient;
    // A style with no event of its own is counted as plain, not dropped.
    return AnalyticsEvent::stylePlain;
}

} // namespace

AnalyticsClient::AnalyticsClient(std::shared_ptr<SettingsStore> defaults, std::shared_ptr<platform::HttpClient> session,
                                 Configuration configuration)
    : defaults_(std::move(defaults)),
      session_(std::move(session)),
      configuration_(std::move(configuration)),
      visitID_(platform::UUID::random().uuidString())
{
}

void AnalyticsClient::setEnabled(bool enabled)
{
    defaults_->setBoolean(decisionKey, true);
    // Must be stored before recordLaunch() runs, since that reads the switch back and returns at
    // once while it is off.
    defaults_->setBoolean(enabledKey, enabled);
    if (configuration_.crashCounting) configuration_.crashCounting(enabled);
    if (enabled) {
        recordLaunch();
        return;
    }
    defaults_->removeObject(installationIDKey);
    defaults_->removeObject(lastActiveDayKey);
    std::lock_guard lock(mutex_);
    // Once-only events may be sent again after the user switches back on. didRecordLaunch_ is left
    // set, so the launch is not counted twice in one process.
    sentOnce_.clear();
}

void AnalyticsClient::recordLaunch()
{
    // Checked before the flag is set, so a launch with analytics off does not use up the one
    // recording; switching on later still sends it.
    if (!isEnabled()) return;
    {
        // Test and set happen under one lock, so two threads arriving together record one launch.
        std::lock_guard lock(mutex_);
        if (didRecordLaunch_) return;
        didRecordLaunch_ = true;
    }
    send(AnalyticsEvent::appOpen);
    const std::string today = dayKey(configuration_.now());
    if (defaults_->string(lastActiveDayKey) == today) return;
    // Stored before the send, so a failed send is not tried again that day.
    defaults_->setString(lastActiveDayKey, today);
    send(AnalyticsEvent::appActive);
}

void AnalyticsClient::track(AnalyticsEvent event, bool oncePerSession)
{
    if (!isEnabled()) return;
    if (oncePerSession) {
        std::lock_guard lock(mutex_);
        // The event is marked before it is sent, so a failed send still counts as its one time.
        if (!sentOnce_.insert(event).second) return;
    }
    send(event);
}

void AnalyticsClient::trackStyle(std::string_view style) { track(styleEvent(style), true); }

std::string AnalyticsClient::installationID()
{
    // Lookup and creation share one lock, so two first events on different threads get the same
    // identifier.
    std::lock_guard lock(mutex_);
    if (auto stored = defaults_->string(installationIDKey); stored && !stored->empty()) return *stored;
    std::string made = platform::UUID::random().uuidString();
    defaults_->setString(installationIDKey, made);
    return made;
}

std::string AnalyticsClient::dayKey(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // localtime_r fills this local struct, where plain localtime would use a buffer shared between
    // threads.
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is March and is written as 03.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

void AnalyticsClient::waitUntilIdle() { tasks_.waitUntilIdle(); }

bool AnalyticsClient::isEnabled() const { return defaults_->boolean(enabledKey); }

void AnalyticsClient::send(AnalyticsEvent event)
{
    const std::string host = defaults_->string(hostKey).value_or("");
    const std::optional<std::string> endpoint = HTTPSURL::fromHost(host, endpointPath);
    // An empty host is the ordinary unconfigured state and gets a debug line; a host that yields
    // no URL ends the send without one.
    if (!endpoint) {
        if (host.empty()) {
            qCDebug(analyticsLog, "Аналитика: адрес сервера не задан, событие «%s» не отправлено", rawValue(event).data());
        }
        return;
    }
    platform::HttpRequest request;
    try {
        const AnalyticsPayload payload{.eventName = std::string(rawValue(event)),
                                       .visitorId = installationID(),
                                       .visitId = visitID_,
                                       .appVersion = configuration_.appVersion};
        // dump() throws on text that is not valid UTF-8; the event is then dropped and the caller
        // notices nothing.
        request.body = nlohmann::ordered_json(payload).dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    request.url = *endpoint;
    request.method = platform::HttpRequest::Method::post;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Velmora-Subtitles/" + configuration_.appVersion}};
    request.timeouts = {.connect = configuration_.timeout, .stall = configuration_.timeout};
    // The answer is never read.
    request.maxBodyBytes = 64 * 1024;
    // The task carries its own request and a share of the session, so it does not touch the
    // client's members while it runs.
    tasks_.start([session = session_, request = std::move(request)](std::stop_token stop) mutable {
        request.stopToken = std::move(stop);
        try {
            session->send(request);
        } catch (...) {
        }
    });
}

} // namespace velmora::app

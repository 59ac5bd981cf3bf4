#pragma once

// Templates and helpers of the pasteboard copy and inspection tests: payloads
// made by the codec's test builder (synthetic, never shipped), template files
// placed in the fixture's folders, and an analytics client whose sends are
// recorded instead of posted.

#include "Platform/Http/HttpClient.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"
#include "tests/Support/ClipboardPayloadBuilder.hpp"
#include "tests/VelmoraSubtitlesApp/Project/ProjectTestSupport.hpp"

#include <fstream>
#include <mutex>

namespace velmora::app::projecttest {

using testsupport::ClipboardPayloadBuilder;
using Bytes = std::vector<std::uint8_t>;

inline Bytes focusTemplate(int basicTitles)
{
    auto builder = ClipboardPayloadBuilder::basicTemplate(basicTitles);
    builder.text("/Library/Effects/Focus.moef");
    return builder.payload();
}

// A usable template of each style.
inline Bytes usableTemplate(const std::string& style)
{
    if (style == "basic") return ClipboardPayloadBuilder::basicTemplate(2).payload();
    if (style == "focusBlur") return focusTemplate(2);
    if (style == "karaokeGradient") return ClipboardPayloadBuilder::karaokeTemplate(2).payload();
    return ClipboardPayloadBuilder::plainTemplate(3).payload();
}

inline void writeFile(const std::filesystem::path& file, const Bytes& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path resourceTemplate(const ModelFixture& fixture, const std::string& style)
{
    return *fixture.resourcesFolder / "ClipboardTemplates" / (style + ".plist");
}

inline bool logHas(const ProjectViewModel& model, const std::string& text)
{
    for (const auto& line : model.logLines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Records each request's body; answers 200.
class RecordingHttpClient final : public platform::HttpClient {
public:
    platform::HttpResponse send(const platform::HttpRequest& request) override
    {
        std::lock_guard lock(mutex_);
        bodies_.push_back(request.body);
        platform::HttpResponse response;
        response.status = 200;
        return response;
    }
    platform::HttpResponse download(const platform::HttpRequest& request, const std::filesystem::path&) override { return send(request); }
    [[nodiscard]] std::vector<std::string> bodies() const
    {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
};

// An analytics client with the user's consent, over the recording client.
struct RecordedAnalytics {
    explicit RecordedAnalytics(const std::shared_ptr<SettingsStore>& store)
    {
        store->setString(AnalyticsClient::hostKey, "analytics.test");
        store->setBoolean("anonymousAnalyticsEnabled", true);
        store->setBoolean("anonymousAnalyticsConsentDecisionMade", true);
        client = std::make_unique<AnalyticsClient>(store, http, AnalyticsClient::Configuration{});
    }
    // The events sent so far, in the order sent.
    [[nodiscard]] std::vector<std::string> events()
    {
        client->waitUntilIdle();
        std::vector<std::string> names;
        for (const auto& body : http->bodies()) {
            const auto start = body.find("\"eventName\":\"") + 13;
            names.push_back(body.substr(start, body.find('"', start) - start));
        }
        return names;
    }
    std::shared_ptr<RecordingHttpClient> http = std::make_shared<RecordingHttpClient>();
    std::unique_ptr<AnalyticsClient> client;
};

} // namespace velmora::app::projecttest

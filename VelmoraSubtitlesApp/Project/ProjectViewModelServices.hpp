#pragma once

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSpeech/DiscoveredWhisperModel.hpp"
#include "VelmoraSpeech/SpeechRecognizer.hpp"
#include "VelmoraSpeech/TranscriptionEngine.hpp"
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Project/Clock.hpp"
#include "VelmoraSubtitlesApp/Project/DesktopServices.hpp"
#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"
#include "VelmoraSubtitlesApp/Project/FontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/Pasteboard.hpp"
#include "VelmoraSubtitlesApp/Project/SpellChecker.hpp"
#include "VelmoraSubtitlesApp/Project/TimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace velmora::app {

class AnalyticsClient;

// What the project model is built from: the running instance passes the
// application's services, tests their stand-ins. The referenced services outlive the model.
struct ProjectViewModelServices {
    std::shared_ptr<SettingsStore> settings;
    // The interface language's texts, read once at creation.
    const Localizer& localizer;
    Clock& clock;
    // Owned by the model from then on.
    std::unique_ptr<TimelinePreviewController> preview;
    Pasteboard& pasteboard;
    DesktopServices& desktop;
    const FontCatalog& fonts;
    // The session log file; absent when the machine gives no state folder.
    std::optional<std::filesystem::path> sessionLogFile;
    // Quiet time before assigned settings reach the store (0: at once).
    std::chrono::milliseconds settingsWriteDelay{250};
    // The pasteboard templates: the user's captured ones in "Velmora
    // Subtitles/" of the per-user data folder, the shipped ones in
    // "ClipboardTemplates/" of the resources; absent: none there.
    std::optional<std::filesystem::path> applicationSupportFolder{};
    std::optional<std::filesystem::path> resourcesFolder{};
    // The word review's dictionaries; none: no word is checked.
    SpellChecker* spellChecker = nullptr;

    // Speech model lifecycle and project loading.
    // Makes the engine of each speech engine handle the model creates.
    speech::SpeechRecognizerFactory speechRecognizers = speech::TranscriptionEngine::defaultRecognizerFactory();
    // The model folders on disk; blocks, so the model calls it on a worker.
    std::function<std::vector<speech::DiscoveredWhisperModel>()> discoverModels = [] { return speech::WhisperModelDiscovery::discover(); };
    // Reads the document a load opens. Blocks, so the model calls it on a
    // worker that its end does not wait for (see unwaitedWork): a copy of it
    // runs there and may outlive the model, so it holds nothing of the model's.
    // The token is requested once nobody waits for the document any more.
    std::function<FCPXMLDocument(const std::filesystem::path&, std::stop_token)> readProject = [](const std::filesystem::path& url,
                                                                                                  std::stop_token stop) {
        return FCPXMLDocument(url, FCPXMLDocument::maximumNodes, std::move(stop));
    };
    // Takes the model's workers that nobody waits for any more (a read at its
    // end), which the process does not wait for; absent: the model's end
    // waits for them.
    UnwaitedWork* unwaitedWork = nullptr;
    // Usage events (the copy, loading, the model); none sent when absent.
    AnalyticsClient* analytics = nullptr;
    // Absent: choosing a file logs the dialog and its cancellation at once.
    FileDialog* fileDialog = nullptr;
    // The private per-user temporary folder that takes a generation's audio
    // and the written bundle; called on workers, may throw.
    std::function<std::filesystem::path()> temporaryFolder = [] { return AppPaths::temporaryFolder(); };
};

} // namespace velmora::app

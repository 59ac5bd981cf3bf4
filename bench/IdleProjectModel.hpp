/*
 * Builds a project view model whose surroundings do nothing, so that a benchmark measures loading
 * alone. The caller supplies only the model discovery function; the struct's own members fill the
 * shared services, and the preview and recogniser factory are made afresh in each call.
 */
#pragma once

// The project model over idle seams, as the load benchmarks measure it: no
// preview, pasteboard, desktop, session log or recogniser; settings in memory.
#include "ProjectSeams.hpp"
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::app::bench {

struct IdleProjectModel {
    using Discovery = std::function<std::vector<velmora::speech::DiscoveredWhisperModel>()>;

    // The services name members of this struct, so keep it alive longer than the model; the memory
    // benchmark does so by declaring it first.
    [[nodiscard]] std::unique_ptr<ProjectViewModel> make(Discovery discover)
    {
        // Designated initializers must follow the field order of ProjectViewModelServices. The
        // recogniser factory returns null whatever configuration it is given.
        return std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = SettingsStore::inMemory(),
            .localizer = localizer,
            .clock = clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = std::nullopt,
            .speechRecognizers = [](const vocalith::VocalithConfig&,
                                    std::stop_token) -> std::shared_ptr<velmora::speech::SpeechRecognizer> { return nullptr; },
            .discoverModels = std::move(discover),
        });
    }

    SystemClock clock;
    NoPasteboard pasteboard;
    NoDesktop desktop;
    FontconfigFontCatalog fonts;
    // Must stay above localizer: members are initialised in declaration order, and localizer's
    // initialiser reads this pointer. The model's settings come from a separate inMemory() call in
    // make().
    std::shared_ptr<SettingsStore> interfaceSettings = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), interfaceSettings};
};

} // namespace velmora::app::bench

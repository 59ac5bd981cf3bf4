#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"

#include <optional>
#include <string>

namespace velmora::app {

// The download server's description of the newest release.
struct UpdateManifest {
    std::string version;
    std::string dmgURL;
    std::optional<std::string> notes;
    std::optional<std::string> notesRu;
    std::optional<std::string> notesEn;

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;

    // The notes of the language ("notes_en" or "notes_ru") when present, even
    // empty; else "notes".
    [[nodiscard]] std::optional<std::string> localizedNotes(AppLanguage language) const;
};

} // namespace velmora::app

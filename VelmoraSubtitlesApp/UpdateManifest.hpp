#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"

#include <nlohmann/json.hpp>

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

// Strict: "version" and "dmg_url" must be strings; each note may be absent,
// null or a string. Members not listed are ignored. Anything else throws
// nlohmann::json::exception.
void from_json(const nlohmann::json& json, UpdateManifest& manifest);
// The same keys; absent notes are left out.
void to_json(nlohmann::json& json, const UpdateManifest& manifest);

} // namespace velmora::app

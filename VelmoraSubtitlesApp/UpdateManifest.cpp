/*
 * Reads and writes the update manifest as JSON and picks the release notes for a language. Reading
 * fills the manifest member by member, so an exception from a later member leaves the earlier ones
 * already set. Two helpers handle the optional notes, so an absent note stays absent through a
 * round trip.
 */
#include "VelmoraSubtitlesApp/UpdateManifest.hpp"
#include "VelmoraSubtitlesApp/UpdateManifestCoding.hpp"

namespace velmora::app {
namespace {

std::optional<std::string> optionalNote(const nlohmann::json& json, const char* key)
{
    const auto member = json.find(key);
    if (member == json.end() || member->is_null()) return std::nullopt;
    // A number or a list is no note: get<> refuses it.
    return member->get<std::string>();
}

void putNote(nlohmann::json& json, const char* key, const std::optional<std::string>& note)
{
    if (note) json[key] = *note;
}

} // namespace

std::optional<std::string> UpdateManifest::localizedNotes(AppLanguage language) const
{
    // Each language other than english reads notesRu; a further language would get Russian notes
    // ahead of the general ones.
    const auto& own = language == AppLanguage::english ? notesEn : notesRu;
    return own ? own : notes;
}

void from_json(const nlohmann::json& json, UpdateManifest& manifest)
{
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "an update manifest is a JSON object", &json);
    // at() refuses a missing member and get<std::string>() a null or non-text one.
    manifest.version = json.at("version").get<std::string>();
    manifest.dmgURL = json.at("dmg_url").get<std::string>();
    manifest.notes = optionalNote(json, "notes");
    manifest.notesRu = optionalNote(json, "notes_ru");
    manifest.notesEn = optionalNote(json, "notes_en");
}

void to_json(nlohmann::json& json, const UpdateManifest& manifest)
{
    // A list of key and value pairs becomes a JSON object and replaces whatever json held before,
    // so no old note survives.
    json = {{"version", manifest.version}, {"dmg_url", manifest.dmgURL}};
    putNote(json, "notes", manifest.notes);
    putNote(json, "notes_ru", manifest.notesRu);
    putNote(json, "notes_en", manifest.notesEn);
}

} // namespace velmora::app

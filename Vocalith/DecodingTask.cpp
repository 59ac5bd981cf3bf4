/*
 * Names the decoding task and codes it as JSON with the name as the key. Writing takes the key
 * from description, while reading spells both names out, so renaming one there must be matched in
 * from_json.
 */
#include "Vocalith/DecodingTask.hpp"
#include "Vocalith/DecodingOptionsCoding.hpp"

#include <nlohmann/json.hpp>

#include "Vocalith/Coding.hpp"

namespace vocalith {

std::string description(DecodingTask task)
{
    return task == DecodingTask::transcribe ? "transcribe" : "translate";
}

void to_json(nlohmann::json& j, const DecodingTask& task)
{
    j = nlohmann::json::object();
    j[description(task)] = nlohmann::json::object();
}

void from_json(const nlohmann::json& j, DecodingTask& task)
{
    if (!j.is_object()) {
        coding::typeMismatch(j, std::string("Expected to decode an object but found ") + j.type_name());
    }
    const auto transcribe = j.find("transcribe");
    const auto translate = j.find("translate");
    const bool hasTranscribe = transcribe != j.end();
    const bool hasTranslate = translate != j.end();
    // Equal flags cover both bad cases, neither key and both keys. The line after relies on this,
    // as it dereferences translate whenever transcribe is missing.
    if (hasTranscribe == hasTranslate) {
        coding::typeMismatch(j, "Invalid number of keys found, expected one.");
    }
    const auto& nested = hasTranscribe ? *transcribe : *translate;
    if (!nested.is_object()) {
        coding::typeMismatch(nested, std::string("Expected to decode an object but found ") + nested.type_name());
    }
    // Assigned last, so rejected input leaves task unchanged.
    task = hasTranscribe ? DecodingTask::transcribe : DecodingTask::translate;
}

} // namespace vocalith

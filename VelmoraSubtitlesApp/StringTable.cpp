/*
 * Turns a localisation's JSON into lookup tables and answers lookups from them. Choosing a
 * language leads to reading one file and then to the parse, which sorts each entry into plain
 * texts, plural variants or rejected keys. Lookups only read the finished maps. Loading and
 * parsing throw on failure, while the choice by language reports the error and falls back to an
 * empty table, which still answers since a plain lookup gives the key back.
 */
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"
#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>

namespace velmora::app {
StringTable StringTable::load(const std::filesystem::path& file)
{
    std::string json;
    try {
        // The English table is tens of kilobytes.
        json = platform::readRegularFile(file, std::size_t{16} << 20);
    } catch (const platform::RegularFileError& error) {
        throw std::runtime_error("cannot read the string table " + file.string() + ": " + error.reason());
    }
    return fromJSON(json);
}

StringTable StringTable::fromJSON(std::string_view json)
{
    // With exceptions off, malformed text parses to a discarded value, which is no object, so bad
    // syntax and a wrong top-level type end in the same error.
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object()) {
        throw std::runtime_error("a string table is a JSON object");
    }
    StringTable table;
    for (const auto& item : parsed.items()) {
        // Named, not bound: clang before 16 cannot capture a structured binding.
        const std::string& key = item.key();
        const nlohmann::json& text = item.value();
        // The string test comes first because get<std::string>() throws on any other type.
        const auto fits = [&key](const nlohmann::json& entry) {
            return entry.is_string() && placeholderKinds(key) == placeholderKinds(entry.get<std::string>());
        };
        if (fits(text)) {
            table.entries_.emplace(key, text.get<std::string>());
            continue;
        }
        static const std::set<std::string, std::less<>> categories = {"zero", "one", "two", "few", "many", "other"};
        // One bad variant rejects the whole entry: {"other": ..., "several": ...} fails on
        // "several" even if its "other" fits.
        const bool plural = text.is_object() && text.contains("other") &&
                            std::all_of(text.items().begin(), text.items().end(),
                                        [&](const auto& variant) { return categories.contains(variant.key()) && fits(variant.value()); });
        if (!plural) {
            table.rejectedKeys_.push_back(key);
            continue;
        }
        auto& variants = table.plurals_[key];
        for (const auto& [category, variant] : text.items()) {
            variants.emplace(category, variant.get<std::string>());
        }
    }
    return table;
}

StringTable StringTable::forLocalisation(const std::optional<std::filesystem::path>& resourcesFolder,
                                         const std::vector<std::string>& preferredLanguages)
{
    for (const auto& language : preferredLanguages) {
        // Unknown languages are passed over, but the first known one ends the search even when its
        // file fails to load; later preferences are then not tried.
        const auto known = appLanguage(language);
        if (!known) {
            continue;
        }
        if (*known == AppLanguage::russian || !resourcesFolder) {
            return {};
        }
        try {
            return load(*resourcesFolder / "strings" / (language + ".json"));
        } catch (const std::exception& error) {
            std::cerr << error.what() << '\n';
            return {};
        }
    }
    return {};
}

std::optional<std::string> StringTable::lookUpPlural(std::string_view key, std::string_view category) const
{
    const auto found = plurals_.find(key);
    if (found == plurals_.end()) {
        return std::nullopt;
    }
    const auto variant = found->second.find(category);
    // at("other") cannot throw, since parsing stores no plural entry without it. With "one" and
    // "other" stored, asking for "few" gives "other".
    return variant != found->second.end() ? variant->second : found->second.at("other");
}

std::string StringTable::lookUp(std::string_view key) const
{
    if (auto found = entries_.find(key); found != entries_.end()) {
        return found->second;
    }
    return std::string(key);
}

} // namespace velmora::app

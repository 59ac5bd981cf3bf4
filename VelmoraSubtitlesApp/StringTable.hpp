#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// One localisation's texts under their Russian keys, read from a JSON object
// of key to text ("strings/<language>.json" among the resources). Russian is
// the development language: it needs no table, and a key without an entry
// shows itself. A counted text's entry is an object of its plural variants
// under ICU's category names ("one", "other", ...), "other" among them. An
// entry that is neither, or any of whose texts has placeholders other than
// its key's (other kinds, other order), is left out, so that its key is
// shown rather than a text the formatter would fill wrongly.
class StringTable {
public:
    StringTable() = default;

    // Throws std::runtime_error when the file cannot be read or is not a JSON
    // object.
    [[nodiscard]] static StringTable load(const std::filesystem::path& file);
    [[nodiscard]] static StringTable fromJSON(std::string_view json);

    // The table of the first of the preferred languages ("AppleLanguages")
    // that the resources localise; empty when that is Russian or none is. A
    // table that fails to load is reported on standard error and left empty.
    [[nodiscard]] static StringTable forLocalisation(const std::optional<std::filesystem::path>& resourcesFolder,
                                                     const std::vector<std::string>& preferredLanguages);

    // The entry of the key, or the key itself.
    [[nodiscard]] std::string lookUp(std::string_view key) const;

    // The key's variant for a plural category, else its "other" variant;
    // absent when the key has no plural entry.
    [[nodiscard]] std::optional<std::string> lookUpPlural(std::string_view key, std::string_view category) const;

    // Keys whose entries were left out.
    [[nodiscard]] const std::vector<std::string>& rejectedKeys() const noexcept { return rejectedKeys_; }

private:
    std::map<std::string, std::string, std::less<>> entries_;
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> plurals_;
    std::vector<std::string> rejectedKeys_;
};

} // namespace velmora::app

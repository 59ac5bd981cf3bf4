#pragma once

#include "VelmoraSubtitlesApp/Project/SpellChecker.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app {

// The hunspell dictionaries installed on the machine: a language is a pair
// name.aff and name.dic in one of the folders. Each dictionary is loaded on
// its first use and kept. Dictionaries come in their own encodings; words
// are converted from UTF-8 to that encoding, and a word the encoding cannot
// write is misspelled for it. Main thread only.
class HunspellSpellChecker final : public SpellChecker {
public:
    // Where Debian's hunspell-* packages install their dictionaries.
    static std::vector<std::filesystem::path> systemFolders();

    // The folders are listed once, here; a name found in several folders is
    // taken from the first.
    explicit HunspellSpellChecker(std::vector<std::filesystem::path> folders = systemFolders());
    ~HunspellSpellChecker() override;
    HunspellSpellChecker(const HunspellSpellChecker&) = delete;
    HunspellSpellChecker& operator=(const HunspellSpellChecker&) = delete;

    // Sorted by name, byte for byte: a stable order on every machine.
    [[nodiscard]] std::vector<std::string> availableLanguages() override;
    [[nodiscard]] bool isMisspelled(std::string_view text, const std::string& language) override;

private:
    class Dictionary;

    // Name to the dictionary's path without the extension.
    std::map<std::string, std::filesystem::path> installed_;
    // The dictionaries used so far.
    std::map<std::string, std::unique_ptr<Dictionary>> loaded_;
};

} // namespace velmora::app

/*
 * Answers spell-check queries for tests from a language list and a word set given at construction.
 * Both queries leave a trace in public fields, which a test can read afterwards or change between
 * calls.
 */
#pragma once

#include "VelmoraSubtitlesApp/Project/SpellChecker.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::app::projecttest {

// A dictionary that knows every word but the listed ones, and records its use.
class FakeSpellChecker final : public SpellChecker {
public:
    FakeSpellChecker(std::vector<std::string> languages, std::set<std::string> unknownWords)
        : languages(std::move(languages)),
          unknownWords(std::move(unknownWords))
    {
    }

    std::vector<std::string> availableLanguages() override
    {
        ++languageQueries;
        return languages;
    }
    bool isMisspelled(std::string_view text, const std::string& language) override
    {
        // Recorded before the lookup, repeats included. The language is kept for the test to
        // inspect but does not affect the answer.
        checked.emplace_back(text, language);
        return unknownWords.contains(std::string(text));
    }

    std::vector<std::string> languages;
    std::set<std::string> unknownWords;
    int languageQueries = 0;
    std::vector<std::pair<std::string, std::string>> checked;
};

} // namespace velmora::app::projecttest

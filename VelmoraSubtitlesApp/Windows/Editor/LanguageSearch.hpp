#pragma once

#include "VelmoraSpeech/WhisperLanguage.hpp"

#include <set>
#include <string>
#include <vector>

// The language picker's search. Stateless.
namespace velmora::app::LanguageSearch {

// The text for an accent- and case-insensitive comparison: decomposed, its
// combining marks dropped, case-folded.
[[nodiscard]] std::u16string folded(const std::string& text);
// The text case-folded only.
[[nodiscard]] std::u16string caseFolded(const std::string& text);

// The languages below the automatic entry and the favourites: with a blank
// query, those that are no favourite; otherwise every language whose name
// contains the query as typed (accents and case aside) or whose code does
// (case aside). In the order of `available`.
[[nodiscard]] std::vector<speech::WhisperLanguage> filteredLanguages(const std::vector<speech::WhisperLanguage>& available,
                                                                     const std::set<std::string>& favorites, const std::string& query);

} // namespace velmora::app::LanguageSearch

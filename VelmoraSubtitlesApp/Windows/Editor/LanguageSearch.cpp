/*
 * Matches a typed query against language names and codes through ICU. Query and candidate go
 * through the same folding before a plain substring search, so both sides must be prepared by the
 * same function. A blank query skips the search and filters out the favourites instead.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/LanguageSearch.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace velmora::app::LanguageSearch {
namespace {

// Copies the characters by explicit length, so the result does not depend on the ICU string's
// lifetime or on a terminator.
std::u16string toU16(const icu::UnicodeString& text)
{
    return {reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<std::size_t>(text.length())};
}

bool contains(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

// An empty text counts as blank, because the loop never runs.
bool isBlank(const std::string& text)
{
    const auto unicode = icu::UnicodeString::fromUTF8(text);
    for (int32_t index = 0; index < unicode.length();) {
        const UChar32 character = unicode.char32At(index);
        if (!u_isUWhiteSpace(character)) {
            return false;
        }
        index += U16_LENGTH(character);
    }
    return true;
}

} // namespace

std::u16string folded(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // Without a normalizer the text goes on undecomposed, and precomposed accents then stay.
    icu::UnicodeString decomposed =
        U_SUCCESS(status) ? nfd->normalize(icu::UnicodeString::fromUTF8(text), status) : icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString kept;
    for (int32_t index = 0; index < decomposed.length();) {
        const UChar32 character = decomposed.char32At(index);
        // For example, "É" decomposes to "E" and U+0301; the mark is dropped here and the case
        // fold below leaves "e".
        if ((U_GET_GC_MASK(character) & U_GC_M_MASK) == 0) {
            kept.append(character);
        }
        // One or two units, so a surrogate pair is read as one character.
        index += U16_LENGTH(character);
    }
    kept.foldCase();
    return toU16(kept);
}

std::u16string caseFolded(const std::string& text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.foldCase();
    return toU16(unicode);
}

std::vector<speech::WhisperLanguage> filteredLanguages(const std::vector<speech::WhisperLanguage>& available,
                                                       const std::set<std::string>& favorites, const std::string& query)
{
    std::vector<speech::WhisperLanguage> result;
    if (isBlank(query)) {
        std::copy_if(available.begin(), available.end(), std::back_inserter(result),
                     [&](const speech::WhisperLanguage& language) { return !favorites.contains(language.code); });
        return result;
    }
    // The query as typed: blanks around it must match too.
    const std::u16string nameQuery = folded(query);
    // Codes keep their accents: "É" searches names for "e" but codes for "é".
    const std::u16string codeQuery = caseFolded(query);
    std::copy_if(available.begin(), available.end(), std::back_inserter(result), [&](const speech::WhisperLanguage& language) {
        return contains(folded(language.name), nameQuery) || contains(caseFolded(language.code), codeQuery);
    });
    return result;
}

} // namespace velmora::app::LanguageSearch

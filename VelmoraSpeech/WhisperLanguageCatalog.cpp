/*
 * Names the engine's language codes through ICU and sorts them for display. languages() names the
 * whole set and displayName() a single code; both use the same lookup and fall back to the
 * upper-case code, so a language reads the same in the list and on its own. If ICU cannot supply
 * its names object, codes stand in for names; if it cannot supply a collator, the list keeps the
 * order of the code set.
 */
#include "VelmoraSpeech/WhisperLanguageCatalog.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <unicode/coll.h>
#include <unicode/locdspnm.h>
#include <unicode/unistr.h>

#include "Vocalith/Constants.hpp"

namespace velmora::speech::WhisperLanguageCatalog {

namespace {

std::string utf8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

// The root locale keeps the result free of language rules: "id" gives "ID", while Turkish rules
// would put a dot on the capital I.
std::string uppercased(const std::string& code) { return utf8(icu::UnicodeString::fromUTF8(code).toUpper(icu::Locale::getRoot())); }

// The locale's own name for the language, titlecased word by word; none when it has no name.
std::optional<std::string> localName(const icu::LocaleDisplayNames& names, const icu::Locale& locale, const std::string& code)
{
    icu::UnicodeString name;
    names.languageDisplayName(code.c_str(), name);
    if (name.isBogus() || name.isEmpty()) return std::nullopt;
    return utf8(name.toTitle(nullptr, locale));
}

// Case-insensitive, digits by numeric value: the order of a file browser.
std::unique_ptr<icu::Collator> fileBrowserCollator(const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    // Secondary strength ignores case but still tells accented letters from plain ones.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

} // namespace

const std::set<std::string>& codes() { return vocalith::Constants::languageCodes(); }

std::vector<WhisperLanguage> languages(const std::string& locale)
{
    const icu::Locale icuLocale(locale.c_str());
    // Without this setting ICU returns the code itself for a language it cannot name, and the
    // upper-case fallback would not be reached.
    UDisplayContext noSubstitute = UDISPCTX_NO_SUBSTITUTE;
    const std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(icuLocale, &noSubstitute, 1));
    std::vector<WhisperLanguage> list;
    for (const std::string& code : codes()) {
        std::optional<std::string> name = names ? localName(*names, icuLocale, code) : std::nullopt;
        list.push_back({.code = code, .name = name ? *name : uppercased(code)});
    }
    if (const auto collator = fileBrowserCollator(icuLocale)) {
        std::ranges::sort(list, [&collator](const WhisperLanguage& left, const WhisperLanguage& right) {
            UErrorCode status = U_ZERO_ERROR;
            // Only "less" counts as before, so names that compare equal are equivalent, as the
            // sort requires.
            return collator->compareUTF8(left.name, right.name, status) == UCOL_LESS;
        });
    }
    return list;
}

std::string displayName(const std::string& code, const std::string& locale)
{
    if (code == automaticCode) return "Автоматическое определение";
    // A code outside the engine's set is not looked up, even if ICU could name it: "xx" gives
    // "XX".
    if (!codes().contains(code)) return uppercased(code);
    // One name, as languages() names it, without naming and sorting the whole list.
    const icu::Locale icuLocale(locale.c_str());
    UDisplayContext noSubstitute = UDISPCTX_NO_SUBSTITUTE;
    const std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(icuLocale, &noSubstitute, 1));
    const std::optional<std::string> name = names ? localName(*names, icuLocale, code) : std::nullopt;
    return name ? *name : uppercased(code);
}

} // namespace velmora::speech::WhisperLanguageCatalog

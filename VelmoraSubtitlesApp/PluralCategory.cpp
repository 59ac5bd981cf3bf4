/*
 * Picks the plural word form for a count with ICU's rules. Both languages' rule sets are built on
 * the first call and then shared, each behind its own mutex; a set that failed to load stays null,
 * and its language then gets "other" for every count.
 */
#include "VelmoraSubtitlesApp/PluralCategory.hpp"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace velmora::app {
namespace {

struct Rules {
    std::mutex mutex; // a rule set is not documented as safe to share between threads
    std::unique_ptr<icu::PluralRules> rules;

    explicit Rules(const char* language)
    {
        UErrorCode status = U_ZERO_ERROR;
        rules.reset(icu::PluralRules::forLocale(icu::Locale(language), status));
        if (U_FAILURE(status)) {
            rules.reset();
        }
    }
};

Rules& rulesOf(AppLanguage language)
{
    static Rules russian("ru");
    static Rules english("en");
    // Any value but english gets the Russian rules.
    return language == AppLanguage::english ? english : russian;
}

} // namespace

std::string pluralCategory(AppLanguage language, std::int64_t count)
{
    Rules& chosen = rulesOf(language);
    const std::lock_guard lock(chosen.mutex);
    if (!chosen.rules) {
        return "other";
    }
    std::string keyword;
    // In Russian 21 gives "one", 22 "few" and 25 "many".
    chosen.rules->select(static_cast<double>(count)).toUTF8String(keyword);
    return keyword;
}

} // namespace velmora::app

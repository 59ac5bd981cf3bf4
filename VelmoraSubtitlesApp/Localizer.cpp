/*
 * Looks texts up by their Russian wording and fills them in the interface language. The table is
 * held atomically and can be swapped, while the language is read from the settings at each call,
 * so the two can change separately.
 */
#include "VelmoraSubtitlesApp/Localizer.hpp"

#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "VelmoraSubtitlesApp/PluralCategory.hpp"

#include <optional>

#include <utility>

namespace velmora::app {

Localizer::Localizer(std::shared_ptr<const StringTable> table, std::shared_ptr<const SettingsStore> settings)
    : table_(std::move(table)),
      settings_(std::move(settings))
{
}

// The loaded pointer keeps the table alive through the lookup, even if replaceTable() swaps it
// meanwhile.
std::string Localizer::localized(std::string_view key) const { return table_.load()->lookUp(key); }

void Localizer::replaceTable(std::shared_ptr<const StringTable> table) { table_.store(std::move(table)); }

std::string Localizer::formatArguments(std::string_view key, std::span<const FormatArgument> arguments) const
{
    return formatPrintf(localized(key), arguments, rawValue(language()));
}

std::string_view Localizer::russianForm(std::int64_t count, const RussianForms& forms)
{
    const std::string category = pluralCategory(AppLanguage::russian, count);
    return category == "one" ? forms.one : category == "few" ? forms.few : forms.many;
}

std::string Localizer::pluralArguments(std::int64_t count, const RussianForms& forms, std::span<const FormatArgument> arguments) const
{
    // Read once, so that the plural category and the formatting locale agree within one call.
    const AppLanguage shown = language();
    std::optional<std::string> text;
    if (shown != AppLanguage::russian) {
        text = table_.load()->lookUpPlural(forms.many, pluralCategory(shown, count));
    }
    // Without a plural entry the Russian form is used, still filled under the shown language's
    // locale.
    return formatPrintf(text ? *text : std::string(russianForm(count, forms)), arguments, rawValue(shown));
}

AppLanguage Localizer::language() const { return LanguageSupport::selected(*settings_); }

} // namespace velmora::app

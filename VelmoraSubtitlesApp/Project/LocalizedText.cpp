/*
 * Looks up a model's interface texts and fills in their arguments, by the rules of the language
 * given at creation.
 */
#include "VelmoraSubtitlesApp/Project/LocalizedText.hpp"

#include <utility>

namespace velmora::app {

// A null table is replaced by an empty one, so localized() can dereference it unchecked.
LocalizedText::LocalizedText(std::shared_ptr<const StringTable> table, AppLanguage language)
    : table_(table ? std::move(table) : std::make_shared<const StringTable>()),
      language_(language)
{
}

std::string LocalizedText::localized(std::string_view key) const { return table_->lookUp(key); }

std::string LocalizedText::formatArguments(std::string_view key, std::span<const FormatArgument> arguments) const
{
    return formatPrintf(localized(key), arguments, rawValue(language_));
}

} // namespace velmora::app

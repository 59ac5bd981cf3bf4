#include "VelmoraSubtitlesApp/Localizer.hpp"

#include "VelmoraSubtitlesApp/LanguageSupport.hpp"

#include <utility>

namespace velmora::app {

Localizer::Localizer(std::shared_ptr<const StringTable> table, std::shared_ptr<const SettingsStore> settings)
    : table_(std::move(table)),
      settings_(std::move(settings))
{
}

std::string Localizer::localized(std::string_view key) const { return table_->lookUp(key); }

std::string Localizer::formatArguments(std::string_view key, std::span<const FormatArgument> arguments) const
{
    return formatPrintf(localized(key), arguments, rawValue(language()));
}

AppLanguage Localizer::language() const { return LanguageSupport::selected(*settings_); }

} // namespace velmora::app

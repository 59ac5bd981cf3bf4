#include "VelmoraSubtitlesApp/L10n.hpp"

#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

namespace velmora::app::L10n {

std::string localized(std::string_view key) { return StringTable::main()->lookUp(key); }

std::string formatArguments(std::string_view key, std::span<const FormatArgument> arguments)
{
    return formatPrintf(localized(key), arguments, rawValue(LanguageSupport::selected()));
}

std::string engineStatus(const speech::ModelPreparationStatus& status)
{
    using Kind = speech::ModelPreparationStatus::Kind;
    switch (status.kind) {
    case Kind::downloading: return L10n::format("Загрузка модели «%@» из интернета…", status.model);
    case Kind::checkingLocalFiles: return L10n::format("Проверка файлов локальной модели «%@»…", status.model);
    case Kind::loadingIntoMemory: return L10n::format("Загружаем модель «%@» в память…", status.model);
    case Kind::ready: break;
    }
    return localized("Модель готова");
}

} // namespace velmora::app::L10n

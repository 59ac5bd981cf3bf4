/*
 * Turns a step of model preparation into one line of interface text, with the Russian wording as
 * both lookup key and fallback; the ready step takes no model name and leaves the switch for the
 * last return.
 */
#include "VelmoraSubtitlesApp/L10n.hpp"

namespace velmora::app::L10n {

std::string engineStatus(const Localizer& localizer, const speech::ModelPreparationStatus& status)
{
    using Kind = speech::ModelPreparationStatus::Kind;
    switch (status.kind) {
    case Kind::downloading: return localizer.format("Загрузка модели «%@» из интернета…", status.model);
    case Kind::checkingLocalFiles: return localizer.format("Проверка файлов локальной модели «%@»…", status.model);
    case Kind::loadingIntoMemory: return localizer.format("Загружаем модель «%@» в память…", status.model);
    case Kind::ready: break;
    }
    return localizer.localized("Модель готова");
}

} // namespace velmora::app::L10n

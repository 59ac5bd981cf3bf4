#include "VelmoraSubtitlesApp/L10n.hpp"

#include <array>
#include <utility>

namespace velmora::app::L10n {

std::string engineStatus(const Localizer& localizer, std::string_view status)
{
    const auto open = status.find("«");
    if (open == std::string_view::npos) {
        return localizer.localized(status);
    }
    const auto nameStart = open + std::string_view("«").size();
    const auto close = status.find("»", nameStart);
    if (close == std::string_view::npos) {
        return localizer.localized(status);
    }
    const auto name = status.substr(nameStart, close - nameStart);
    // The beginning of each status text of the adaptor and its template.
    static const std::array<std::pair<std::string_view, std::string_view>, 3> templates = {{
        {"Проверка файлов", "Проверка файлов локальной модели «%@»…"},
        {"Загрузка модели", "Загрузка модели «%@» из интернета…"},
        {"Загружаем модель", "Загружаем модель «%@» в память…"},
    }};
    for (const auto& [beginning, format] : templates) {
        if (status.starts_with(beginning)) {
            return localizer.format(format, name);
        }
    }
    return std::string(status);
}

} // namespace velmora::app::L10n

/*
 * Maps the interface languages to their raw values and back; the way back compares exactly against
 * allAppLanguages, so "EN" or "en-US" gives no language.
 */
#include "VelmoraSubtitlesApp/AppLanguage.hpp"

namespace velmora::app {

std::string_view rawValue(AppLanguage language) noexcept
{
    switch (language) {
    case AppLanguage::russian: return "ru";
    case AppLanguage::english: return "en";
    }
    return "ru";
}

std::optional<AppLanguage> appLanguage(std::string_view rawValue) noexcept
{
    for (auto language : allAppLanguages) {
        if (app::rawValue(language) == rawValue) {
            return language;
        }
    }
    return std::nullopt;
}

} // namespace velmora::app

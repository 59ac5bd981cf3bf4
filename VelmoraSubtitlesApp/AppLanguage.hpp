#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velmora::app {

// The interface languages. The raw value is also the locale identifier the
// interface language formats numbers in.
enum class AppLanguage { russian, english };

inline constexpr std::array<AppLanguage, 2> allAppLanguages = {AppLanguage::russian, AppLanguage::english};

// "ru", "en".
[[nodiscard]] std::string_view rawValue(AppLanguage language) noexcept;
// The language of exactly that raw value.
[[nodiscard]] std::optional<AppLanguage> appLanguage(std::string_view rawValue) noexcept;

} // namespace velmora::app

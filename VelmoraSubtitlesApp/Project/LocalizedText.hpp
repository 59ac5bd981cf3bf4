#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::app {

// The user-visible texts of one model: looked up with the Russian text as key
// in its string table and formatted in its interface language, both fixed at
// creation.
class LocalizedText {
public:
    LocalizedText(std::shared_ptr<const StringTable> table, AppLanguage language);

    [[nodiscard]] AppLanguage language() const noexcept { return language_; }
    // The key's entry, or the key itself.
    [[nodiscard]] std::string localized(std::string_view key) const;
    [[nodiscard]] std::string formatArguments(std::string_view key, std::span<const FormatArgument> arguments) const;

    template <class... Arguments>
    [[nodiscard]] std::string format(std::string_view key, const Arguments&... arguments) const
    {
        const std::array<FormatArgument, sizeof...(Arguments)> filled{FormatArgument(arguments)...};
        return formatArguments(key, filled);
    }

private:
    std::shared_ptr<const StringTable> table_;
    AppLanguage language_;
};

} // namespace velmora::app

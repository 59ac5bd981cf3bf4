#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// The system's spell checker as the word review uses it. Main thread only.
class SpellChecker {
public:
    virtual ~SpellChecker() = default;

    // Language names as the checker spells them ("en_US", "ru_RU"), in the
    // checker's own order.
    [[nodiscard]] virtual std::vector<std::string> availableLanguages() = 0;
    // Whether the UTF-8 text holds a word the dictionary of `language` does
    // not know. A language the checker does not have knows nothing amiss.
    [[nodiscard]] virtual bool isMisspelled(std::string_view text, const std::string& language) = 0;
};

} // namespace velmora::app

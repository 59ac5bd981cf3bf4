#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velmora::speech {

// A recognition language and its name in the locale it was built with.
struct WhisperLanguage {
    // The engine's language code, for example "ru".
    std::string code;
    std::string name;

    friend bool operator==(const WhisperLanguage&, const WhisperLanguage&) = default;
};

} // namespace velmora::speech

template <>
struct std::hash<velmora::speech::WhisperLanguage> {
    std::size_t operator()(const velmora::speech::WhisperLanguage& language) const noexcept;
};

#pragma once

#include <optional>
#include <string>

#include "Platform/Foundation/UUID.hpp"
#include "VelmoraSubtitlesApp/Drafts/WordReviewSeverity.hpp"

namespace velmora::app {

// The review record of one word of a subtitle; replaced, never modified.
struct WordReviewToken {
    platform::UUID id;
    std::string text;
    std::optional<float> probability;
    WordReviewSeverity severity = WordReviewSeverity::normal;
    std::string reason;
    bool isUserEdited = false;

    friend bool operator==(const WordReviewToken&, const WordReviewToken&) = default;
};

} // namespace velmora::app

#pragma once

#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"

#include <vector>

namespace velmora::app::screenshots {

// A recognised word of a scene: its text, probability (negative: none),
// severity, whether the user typed it, and why it is doubtful.
struct SceneWord {
    const char* text;
    float probability;
    WordReviewSeverity severity = WordReviewSeverity::normal;
    bool edited = false;
    const char* reason = "уверенность Whisper";
};

// A draft of these words spread evenly over start to end, with a review
// token per word.
[[nodiscard]] SubtitleDraft sceneDraft(double start, double end, const std::vector<SceneWord>& words);

} // namespace velmora::app::screenshots

#pragma once

// Drafts with review tokens for the review card's tests, and the fields of
// the project model the windows only read, set as the model's parts would.

#include "ProjectViewModelTestAccess.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

namespace windowstest {

struct TestWord {
    std::string text;
    std::optional<float> probability;
    WordReviewSeverity severity = WordReviewSeverity::normal;
    bool edited = false;
    std::string reason = "уверенность Whisper";
};

inline WordReviewToken token(const TestWord& word)
{
    WordReviewToken made;
    made.id = platform::UUID::random();
    made.text = word.text;
    made.probability = word.probability;
    made.severity = word.severity;
    made.isUserEdited = word.edited;
    made.reason = word.reason;
    return made;
}

// The words joined by blanks, one token and one timed word each.
inline SubtitleDraft draft(double start, double end, const std::vector<TestWord>& words)
{
    SubtitleDraft made;
    made.id = platform::UUID::random();
    made.start = start;
    made.end = end;
    const double step = words.empty() ? 0 : (end - start) / static_cast<double>(words.size());
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index > 0) {
            made.text += ' ';
        }
        made.text += words[index].text;
        made.reviewTokens.push_back(token(words[index]));
        const double wordStart = start + step * static_cast<double>(index);
        made.words.emplace_back(words[index].text, wordStart, wordStart + step, words[index].probability);
    }
    return made;
}

} // namespace windowstest
} // namespace velmora::app

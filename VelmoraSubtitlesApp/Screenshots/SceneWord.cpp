/*
 * Builds a subtitle draft for a scene from a short list of words, filling its text, timed words
 * and review tokens in one pass so that the three stay in step.
 */
#include "SceneWord.hpp"

#include "Platform/Foundation/UUID.hpp"

namespace velmora::app::screenshots {

SubtitleDraft sceneDraft(double start, double end, const std::vector<SceneWord>& words)
{
    SubtitleDraft made;
    made.id = platform::UUID::random();
    made.start = start;
    made.end = end;
    // Each word gets an equal share: three words over 0.0 to 2.4 take 0.8 s each, so the second
    // runs from 0.8 to 1.6.
    const double step = (end - start) / static_cast<double>(words.size());
    for (std::size_t index = 0; index < words.size(); ++index) {
        const SceneWord& word = words[index];
        if (index > 0) {
            made.text += ' ';
        }
        made.text += word.text;
        WordReviewToken token;
        token.id = platform::UUID::random();
        token.text = word.text;
        // A negative probability leaves the token's value unset, and the timed word below gets the
        // same unset value.
        if (word.probability >= 0) {
            token.probability = word.probability;
        }
        token.severity = word.severity;
        token.isUserEdited = word.edited;
        // For an edited word this text replaces whatever reason the scene gave.
        token.reason = word.edited ? "изменено пользователем" : word.reason;
        made.reviewTokens.push_back(token);
        const double wordStart = start + step * static_cast<double>(index);
        made.words.emplace_back(word.text, wordStart, wordStart + step, token.probability);
    }
    return made;
}

} // namespace velmora::app::screenshots

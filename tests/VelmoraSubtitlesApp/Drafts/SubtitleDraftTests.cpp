/*
 * Checks that a draft's phrase() cuts the text into lines and carries start, end and words over
 * unchanged.
 */
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(SubtitleDraftTest, PhraseSplitsTheTextAtEveryLineFeed)
{
    // Empty text still gives one empty line, and a final line feed adds an empty last one:
    // "ends\n" becomes "ends" and "". Spaces around a line stay.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"one line", {"one line"}}, {"", {""}}, {"a\n\nb", {"a", "", "b"}}, {"ends\n", {"ends", ""}}, {" kept \n", {" kept ", ""}},
    };
    for (const auto& [text, lines] : cases) {
        SubtitleDraft draft;
        draft.text = text;
        draft.start = 1;
        draft.end = 2;
        draft.words = {SpokenWord("w", 1, 2)};
        const SubtitlePhrase phrase = draft.phrase();
        EXPECT_EQ(phrase.lines, lines) << text;
        EXPECT_EQ(phrase.start, 1);
        EXPECT_EQ(phrase.end, 2);
        EXPECT_EQ(phrase.words, draft.words);
    }
}

} // namespace
} // namespace velmora::app

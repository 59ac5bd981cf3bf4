/*
 * Checks that a copied draft list behaves as an independent value while still sharing its
 * unchanged drafts with the original. A helper builds sample drafts, and each test copies a list,
 * changes one copy and compares the two. The comparisons use contents, cached word counts or draft
 * addresses, depending on whether value or sharing is under test. The last test uses the same
 * sharing to find the single draft that an edit touched.
 */
#include "VelmoraSubtitlesApp/Project/DraftList.hpp"

#include "VelmoraSubtitlesApp/Project/DraftReview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

std::vector<SubtitleDraft> list(int count)
{
    std::vector<SubtitleDraft> drafts;
    for (int index = 0; index < count; ++index) {
        SubtitleDraft draft;
        draft.id = platform::UUID::random();
        draft.text = "draft " + std::to_string(index);
        draft.start = index;
        draft.end = index + 1;
        // Indexes 0, 3, 6 and so on get 0.5 and the rest 0.9, so a list of 20 has seven low
        // scores. The token below copies the score, because the uncertain count reads tokens, not
        // words.
        draft.words = {SpokenWord(draft.text, index, index + 1, index % 3 == 0 ? 0.5F : 0.9F)};
        WordReviewToken token;
        token.id = platform::UUID::random();
        token.text = draft.text;
        token.probability = draft.words.front().probability;
        draft.reviewTokens = {token};
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

std::vector<SubtitleDraft> values(const DraftList& drafts) { return {drafts.begin(), drafts.end()}; }

// Shared drafts must never let a later change reach an earlier copy.
TEST(DraftListTest, EachCopyKeepsTheListAsItWas)
{
    const auto original = list(20);
    const DraftList first(original);
    EXPECT_EQ(values(first), original);

    struct Case {
        std::string name;
        std::function<void(DraftList&)> change;
    };
    const std::vector<Case> cases = {
        {"text of one",
         [](DraftList& drafts) {
             auto changed = drafts[3];
             changed.text = "changed";
             drafts.replace(3, changed);
         }},
        {"words of one",
         [](DraftList& drafts) {
             auto changed = drafts[7];
             changed.words.clear();
             drafts.replace(7, changed);
         }},
        {"a deletion", [](DraftList& drafts) { drafts.erase(drafts[2].id); }},
        {"all new", [](DraftList& drafts) { drafts = list(20); }},
        {"emptied", [](DraftList& drafts) { drafts = {}; }},
    };
    for (const auto& c : cases) {
        DraftList second = first;
        c.change(second);
        EXPECT_EQ(values(first), original) << c.name;
        // Proves that the change took effect; without it, a change that did nothing would pass the
        // check above.
        EXPECT_FALSE(second == first) << c.name;
        // The flagged words are counted with every change, never stale.
        EXPECT_EQ(second.uncertainWordCount(), DraftReview::uncertainWordCount(values(second))) << c.name;
        EXPECT_EQ(first.uncertainWordCount(), DraftReview::uncertainWordCount(original)) << c.name;
    }
    // A list built afresh shares no draft objects with the first, so this equality has to come
    // from the contents.
    EXPECT_EQ(DraftList(original), first);
}

TEST(DraftListTest, ACopySharesEveryDraftAndAChangeReplacesOnlyItsOwn)
{
    const DraftList first(list(5));
    DraftList second = first;
    auto changed = second[2];
    changed.text = "typed";
    second.replace(2, changed);
    for (std::size_t index = 0; index < first.size(); ++index) {
        // Equal addresses mean one shared object. Only index 2 was replaced, so only there may the
        // addresses differ.
        EXPECT_EQ(&first[index] == &second[index], index != 2) << index;
    }
    EXPECT_EQ(second.indexOf(first[4].id), 4U);
    EXPECT_FALSE(second.indexOf(platform::UUID::random()));
}

// The result is an index only if both lists have the same length, identifiers and spans and
// exactly one position holds a different draft object. Otherwise it is empty.
TEST(DraftListTest, OnlyEditedDraftIsOneDraftChangedInPlace)
{
    const DraftList before(list(6));
    struct Case {
        std::string name;
        std::function<void(DraftList&)> change;
        std::optional<std::size_t> edited;
    };
    const auto replaceAt = [](std::size_t index, const std::function<void(SubtitleDraft&)>& edit) {
        // Captures by value, since the returned function outlives this call. It replaces the draft
        // even when the edit does nothing, which gives an equal draft at a new address.
        return [index, edit](DraftList& drafts) {
            auto draft = drafts[index];
            edit(draft);
            drafts.replace(index, draft);
        };
    };
    const std::vector<Case> cases = {
        {"nothing", [](DraftList&) {}, std::nullopt},
        {"the text of the first", replaceAt(0, [](SubtitleDraft& d) { d.text += "!"; }), 0},
        {"the words of the last", replaceAt(5, [](SubtitleDraft& d) { d.words.clear(); }), 5},
        {"equal, but another draft", replaceAt(3, [](SubtitleDraft&) {}), 3},
        {"two drafts",
         [&](DraftList& drafts) {
             replaceAt(1, [](SubtitleDraft& d) { d.text += "!"; })(drafts);
             replaceAt(4, [](SubtitleDraft& d) { d.text += "!"; })(drafts);
         },
         std::nullopt},
        {"a new span", replaceAt(2, [](SubtitleDraft& d) { d.end += 1; }), std::nullopt},
        {"another identifier", replaceAt(2, [](SubtitleDraft& d) { d.id = platform::UUID::random(); }), std::nullopt},
        {"a deletion", [](DraftList& drafts) { drafts.erase(drafts[2].id); }, std::nullopt},
    };
    for (const auto& c : cases) {
        DraftList after = before;
        c.change(after);
        EXPECT_EQ(after.onlyEditedDraft(before), c.edited) << c.name;
        // The answer must not depend on which list is the older one.
        EXPECT_EQ(before.onlyEditedDraft(after), c.edited) << c.name;
    }
}

} // namespace
} // namespace velmora::app

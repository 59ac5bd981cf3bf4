/*
 * Checks that a snapshot built on an earlier one reads back exactly the list it was given. Each
 * case edits a copy of one base list, builds a second snapshot with the first as its predecessor,
 * then types into the second and compares both again.
 */
#include "VelmoraSubtitlesApp/Project/DraftSnapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

// Ids are random, so two calls with the same count give equal texts and times but different ids.
std::vector<SubtitleDraft> list(int count)
{
    std::vector<SubtitleDraft> drafts;
    for (int index = 0; index < count; ++index) {
        SubtitleDraft draft;
        draft.id = platform::UUID::random();
        draft.text = "draft " + std::to_string(index);
        draft.start = index;
        draft.end = index + 1;
        draft.words = {SpokenWord(draft.text, index, index + 1, 0.5F)};
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

// Shared drafts must never let a later change reach an earlier snapshot.
TEST(DraftSnapshotTest, EachSnapshotKeepsTheListAsItWas)
{
    const auto original = list(20);
    const DraftSnapshot first(original);
    EXPECT_EQ(first.drafts(), original);

    struct Case {
        std::string name;
        std::function<void(std::vector<SubtitleDraft>&)> change;
    };
    // The edits index up to drafts[7], so the base list needs at least eight entries.
    const std::vector<Case> cases = {
        {"text of one", [](auto& drafts) { drafts[3].text = "changed"; }},
        {"words of one", [](auto& drafts) { drafts[7].words.clear(); }},
        {"deletions", [](auto& drafts) { drafts.erase(drafts.begin() + 2, drafts.begin() + 5); }},
        {"a new draft in front", [](auto& drafts) { drafts.insert(drafts.begin(), list(1).front()); }},
        {"reversed", [](auto& drafts) { std::reverse(drafts.begin(), drafts.end()); }},
        {"all new", [](auto& drafts) { drafts = list(20); }},
        {"emptied", [](auto& drafts) { drafts.clear(); }},
    };
    for (const auto& c : cases) {
        auto changed = original;
        c.change(changed);
        DraftSnapshot second(changed, &first);
        EXPECT_EQ(second.drafts(), changed) << c.name;
        EXPECT_EQ(first.drafts(), original) << c.name;

        // After the first four changes the last draft is still original[19], one both snapshots
        // hold, so typing there tests their separation. The emptied list has no last draft, so an
        // id absent from second is used.
        second.replaceText(changed.empty() ? original[0].id : changed.back().id, "typed");
        EXPECT_EQ(first.drafts(), original) << c.name;
        if (!changed.empty()) {
            EXPECT_EQ(second.drafts().back().text, "typed") << c.name;
            EXPECT_EQ(second.find(changed.back().id)->text, "typed") << c.name;
        }
    }
    EXPECT_EQ(DraftSnapshot(original, &first), first);
    // Texts and times match here; the fresh ids must make the snapshots unequal.
    EXPECT_FALSE(DraftSnapshot(list(20), &first) == first);
}

} // namespace
} // namespace velmora::app

/*
 * Builds an undo step from a plain list of drafts, reusing the pointers of a neighbouring step
 * where a draft is unchanged. A stored draft is not written to: replaceText swaps in a changed
 * copy, and drafts() hands out copies, so steps that share a draft cannot affect each other.
 */
#include "VelmoraSubtitlesApp/Project/DraftSnapshot.hpp"

#include <algorithm>

namespace velmora::app {
namespace {

// How far past the expected position a draft is looked for: a few deletions.
constexpr std::size_t lookAhead = 8;

} // namespace

DraftSnapshot::DraftSnapshot(std::initializer_list<SubtitleDraft> drafts) : DraftSnapshot(std::vector<SubtitleDraft>(drafts)) {}

DraftSnapshot::DraftSnapshot(const std::vector<SubtitleDraft>& drafts, const DraftSnapshot* neighbour)
{
    drafts_.reserve(drafts.size());
    std::size_t expected = 0;
    // `expected` only moves forward. With A B C D in the neighbour and A C D here, A is found at
    // 0, C at 2 and D at 3, and all three are shared. A draft not found within the eight places
    // leaves `expected` where it was and is copied, which costs memory but not correctness.
    for (const auto& draft : drafts) {
        std::shared_ptr<const SubtitleDraft> shared;
        if (neighbour != nullptr) {
            const auto& others = neighbour->drafts_;
            const std::size_t last = std::min(others.size(), expected + lookAhead);
            for (std::size_t index = expected; index < last; ++index) {
                if (others[index]->id == draft.id) {
                    // The same identifier with other content is an edited draft: it is copied, yet
                    // still moves the position on.
                    if (*others[index] == draft) {
                        shared = others[index];
                    }
                    expected = index + 1;
                    break;
                }
            }
        }
        drafts_.push_back(shared ? std::move(shared) : std::make_shared<const SubtitleDraft>(draft));
    }
}

void DraftSnapshot::replaceText(const platform::UUID& id, const std::string& text)
{
    const auto found = std::find_if(drafts_.begin(), drafts_.end(), [&](const auto& draft) { return draft->id == id; });
    // An unchanged text returns early, so the draft stays shared.
    if (found == drafts_.end() || (*found)->text == text) {
        return;
    }
    auto changed = std::make_shared<SubtitleDraft>(**found);
    changed->text = text;
    *found = std::move(changed);
}

std::vector<SubtitleDraft> DraftSnapshot::drafts() const
{
    std::vector<SubtitleDraft> result;
    result.reserve(drafts_.size());
    for (const auto& draft : drafts_) {
        result.push_back(*draft);
    }
    return result;
}

// The pointer belongs to the snapshot: replacing that draft's text may free what it points to.
const SubtitleDraft* DraftSnapshot::find(const platform::UUID& id) const
{
    const auto found = std::find_if(drafts_.begin(), drafts_.end(), [&](const auto& draft) { return draft->id == id; });
    return found == drafts_.end() ? nullptr : found->get();
}

bool operator==(const DraftSnapshot& left, const DraftSnapshot& right)
{
    return std::equal(left.drafts_.begin(), left.drafts_.end(), right.drafts_.begin(), right.drafts_.end(),
                      [](const auto& a, const auto& b) { return a == b || *a == *b; });
}

} // namespace velmora::app

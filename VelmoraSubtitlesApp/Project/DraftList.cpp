/*
 * Holds each draft behind a shared read-only pointer and keeps two totals, flagged words and all
 * words, in step with the list. The constructors, replace and erase adjust both totals by the
 * drafts that enter or leave, so reading a count walks nothing. Comparisons start from the
 * pointers, which is cheap when one list was copied from the other.
 */
#include "VelmoraSubtitlesApp/Project/DraftList.hpp"

#include "VelmoraSubtitlesApp/Project/DraftReview.hpp"

#include <algorithm>

namespace velmora::app {

DraftList::DraftList(const std::vector<SubtitleDraft>& drafts)
{
    drafts_.reserve(drafts.size());
    for (const auto& draft : drafts) {
        uncertainWords_ += DraftReview::uncertainWordsIn(draft);
        words_ += draft.words.size();
        drafts_.push_back(std::make_shared<const SubtitleDraft>(draft));
    }
}

DraftList::DraftList(std::vector<SubtitleDraft>&& drafts)
{
    drafts_.reserve(drafts.size());
    for (auto& draft : drafts) {
        // Both counts are taken before the move below, which may leave the draft without its
        // tokens and words.
        uncertainWords_ += DraftReview::uncertainWordsIn(draft);
        words_ += draft.words.size();
        drafts_.push_back(std::make_shared<const SubtitleDraft>(std::move(draft)));
    }
}

DraftList::DraftList(std::initializer_list<SubtitleDraft> drafts) : DraftList(std::vector<SubtitleDraft>(drafts)) {}

std::optional<std::size_t> DraftList::indexOf(const platform::UUID& id) const
{
    const auto found = std::find_if(drafts_.begin(), drafts_.end(), [&](const Shared& draft) { return draft->id == id; });
    if (found == drafts_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - drafts_.begin());
}

std::optional<std::size_t> DraftList::onlyEditedDraft(const DraftList& other) const
{
    if (drafts_.size() != other.drafts_.size()) {
        return std::nullopt;
    }
    // First position at or after `from` where the pointers differ, or the size if there is none.
    // With five drafts and the third replaced, differ(0) is 2 and differ(3) is 5, so the answer is
    // 2; a further change at position 4 makes differ(3) 4 and the answer none.
    const auto differ = [&](std::size_t from) {
        return static_cast<std::size_t>(std::mismatch(drafts_.begin() + static_cast<std::ptrdiff_t>(from), drafts_.end(),
                                                      other.drafts_.begin() + static_cast<std::ptrdiff_t>(from))
                                            .first -
                                        drafts_.begin());
    };
    const std::size_t index = differ(0);
    // Identical lists stop at the first test, so `index + 1` cannot pass the end.
    if (index == drafts_.size() || differ(index + 1) != drafts_.size()) {
        return std::nullopt;
    }
    const SubtitleDraft& mine = *drafts_[index];
    const SubtitleDraft& theirs = *other.drafts_[index];
    if (mine.id != theirs.id || mine.start != theirs.start || mine.end != theirs.end) {
        return std::nullopt;
    }
    return index;
}

void DraftList::replace(std::size_t index, SubtitleDraft draft)
{
    // A bad index throws here, before either total has changed.
    auto& slot = drafts_.at(index);
    uncertainWords_ += DraftReview::uncertainWordsIn(draft) - DraftReview::uncertainWordsIn(*slot);
    words_ += draft.words.size();
    words_ -= slot->words.size();
    slot = std::make_shared<const SubtitleDraft>(std::move(draft));
}

std::size_t DraftList::erase(const platform::UUID& id)
{
    // The predicate runs exactly once per draft, so a removed draft is subtracted once.
    return std::erase_if(drafts_, [&](const Shared& draft) {
        if (draft->id != id) {
            return false;
        }
        uncertainWords_ -= DraftReview::uncertainWordsIn(*draft);
        words_ -= draft->words.size();
        return true;
    });
}

bool operator==(const DraftList& left, const DraftList& right)
{
    return std::equal(left.drafts_.begin(), left.drafts_.end(), right.drafts_.begin(), right.drafts_.end(),
                      [](const DraftList::Shared& a, const DraftList::Shared& b) { return a == b || *a == *b; });
}

} // namespace velmora::app

#pragma once

#include "Platform/Foundation/UUID.hpp"
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

// The subtitle drafts in order, a value like a vector of drafts. Each draft is
// held read-only and shared between copies: a copy (an undo step) copies
// pointers, and a change replaces only the drafts it touches, so an edit of
// one draft among thousands, and its undo, cost that draft.
class DraftList {
public:
    using Shared = std::shared_ptr<const SubtitleDraft>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = SubtitleDraft;
        using difference_type = std::ptrdiff_t;
        using pointer = const SubtitleDraft*;
        using reference = const SubtitleDraft&;

        const_iterator() = default;
        explicit const_iterator(std::vector<Shared>::const_iterator at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type offset) const { return *at_[offset]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type offset) { return at_ += offset, *this; }
        const_iterator& operator-=(difference_type offset) { return at_ -= offset, *this; }
        friend const_iterator operator+(const_iterator it, difference_type offset) { return it += offset; }
        friend const_iterator operator+(difference_type offset, const_iterator it) { return it += offset; }
        friend const_iterator operator-(const_iterator it, difference_type offset) { return it -= offset; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    private:
        std::vector<Shared>::const_iterator at_;
    };
    using iterator = const_iterator;
    using value_type = SubtitleDraft;
    using size_type = std::size_t;

    DraftList() = default;
    // A list made by value (generation, re-split, tests).
    DraftList(const std::vector<SubtitleDraft>& drafts); // NOLINT(google-explicit-constructor)
    DraftList(std::vector<SubtitleDraft>&& drafts);      // NOLINT(google-explicit-constructor)
    DraftList(std::initializer_list<SubtitleDraft> drafts);

    [[nodiscard]] std::size_t size() const noexcept { return drafts_.size(); }
    [[nodiscard]] bool empty() const noexcept { return drafts_.empty(); }
    [[nodiscard]] const SubtitleDraft& operator[](std::size_t index) const { return *drafts_[index]; }
    [[nodiscard]] const SubtitleDraft& at(std::size_t index) const { return *drafts_.at(index); }
    [[nodiscard]] const SubtitleDraft& front() const { return *drafts_.front(); }
    [[nodiscard]] const SubtitleDraft& back() const { return *drafts_.back(); }
    [[nodiscard]] const_iterator begin() const { return const_iterator(drafts_.begin()); }
    [[nodiscard]] const_iterator end() const { return const_iterator(drafts_.end()); }
    // The draft itself, shared with every copy of the list that holds it.
    [[nodiscard]] const Shared& shared(std::size_t index) const { return drafts_[index]; }

    // Position of the first draft with this id.
    [[nodiscard]] std::optional<std::size_t> indexOf(const platform::UUID& id) const;
    // The position of the one draft by which this list differs from `other`,
    // when that draft was changed in place (same id and span) and every other
    // one is shared; none otherwise. Compares pointers, not drafts.
    [[nodiscard]] std::optional<std::size_t> onlyEditedDraft(const DraftList& other) const;
    // The flagged words of all drafts (the review's count), kept up to date by every change.
    [[nodiscard]] int uncertainWordCount() const noexcept { return uncertainWords_; }
    // The words of all drafts as they are now, kept up to date the same way.
    [[nodiscard]] std::size_t wordCount() const noexcept { return words_; }

    void replace(std::size_t index, SubtitleDraft draft);
    // Removes every draft with this id; how many there were.
    std::size_t erase(const platform::UUID& id);

    // By value; shared drafts are equal without a look.
    friend bool operator==(const DraftList& left, const DraftList& right);

private:
    std::vector<Shared> drafts_;
    int uncertainWords_ = 0;
    std::size_t words_ = 0;
};

} // namespace velmora::app

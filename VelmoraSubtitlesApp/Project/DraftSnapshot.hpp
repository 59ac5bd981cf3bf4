#pragma once

#include "Platform/Foundation/UUID.hpp"
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app {

// One undo step: the draft list as it was, by value. Drafts equal to those
// of a neighbouring snapshot are shared with it, never modified, so fifty
// steps of a long project hold about one copy of the list, not fifty.
class DraftSnapshot {
public:
    DraftSnapshot() = default;
    DraftSnapshot(std::initializer_list<SubtitleDraft> drafts);
    // The list, sharing each draft that `neighbour` holds equal. Drafts are
    // looked for by identifier near the same position, which finds them after
    // an edit or a few deletions.
    explicit DraftSnapshot(const std::vector<SubtitleDraft>& drafts, const DraftSnapshot* neighbour = nullptr);

    // The first draft with this id gets `text`; the others stay shared.
    void replaceText(const platform::UUID& id, const std::string& text);

    [[nodiscard]] std::vector<SubtitleDraft> drafts() const;
    [[nodiscard]] std::size_t size() const noexcept { return drafts_.size(); }
    [[nodiscard]] bool empty() const noexcept { return drafts_.empty(); }
    [[nodiscard]] const SubtitleDraft& operator[](std::size_t index) const { return *drafts_[index]; }
    [[nodiscard]] const SubtitleDraft& front() const { return *drafts_.front(); }
    [[nodiscard]] const SubtitleDraft* find(const platform::UUID& id) const;

    friend bool operator==(const DraftSnapshot& left, const DraftSnapshot& right);

private:
    std::vector<std::shared_ptr<const SubtitleDraft>> drafts_;
};

} // namespace velmora::app

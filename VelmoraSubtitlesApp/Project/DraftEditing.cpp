#include "VelmoraSubtitlesApp/Project/DraftEditing.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/WordRealignment.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmora::app {
namespace {

constexpr std::chrono::seconds typingRunPause{2};

// Stored as is, never looked up: it marks the token, whatever the interface language.
constexpr const char* editedReason = "изменено пользователем";

} // namespace

void DraftEditing::pushSnapshot(DraftSnapshot snapshot)
{
    auto& undo = model_.undoStack_;
    undo.push_back(std::move(snapshot));
    if (undo.size() > snapshotLimit) {
        undo.erase(undo.begin());
    }
    Q_EMIT model_.undoStackChanged();
    model_.putRedoStack({});
}

DraftSnapshot DraftEditing::snapshotOfDrafts() const
{
    const auto& undo = model_.undoStack_;
    return DraftSnapshot(model_.subtitleDrafts_, undo.empty() ? nullptr : &undo.back());
}

void DraftEditing::invalidateOutput()
{
    model_.setOutputURL(std::nullopt);
    model_.setOutputDiagnostic("");
    model_.setTitlesCopied(false);
}

void DraftEditing::registerUndoSnapshot()
{
    pushSnapshot(snapshotOfDrafts());
    model_.putLastEditDraftID(std::nullopt);
}

void DraftEditing::recordTextEdit(const platform::UUID& id, const std::string& oldText)
{
    const auto now = model_.clock_.now();
    // Added to the last change rather than subtracted from now: the distant
    // past of a model that never saw a change cannot overflow that way.
    if (model_.lastEditDraftID_ == id && now < model_.lastEditAt_ + typingRunPause) {
        model_.putLastEditAt(now);
        return;
    }
    auto snapshot = snapshotOfDrafts();
    snapshot.replaceText(id, oldText);
    pushSnapshot(std::move(snapshot));
    model_.putLastEditDraftID(id);
    model_.putLastEditAt(now);
}

const SubtitleDraft* DraftEditing::runBaseline(const platform::UUID& id) const
{
    // While the run lasts, the snapshot its first change pushed is the last one.
    if (model_.lastEditDraftID_ != id || model_.undoStack_.empty()) {
        return nullptr;
    }
    return model_.undoStack_.back().find(id);
}

void DraftEditing::updateReviewTokensAfterEdit(const platform::UUID& id, const std::string& newText)
{
    auto& drafts = model_.subtitleDrafts_;
    const auto draft = std::find_if(drafts.begin(), drafts.end(), [&](const SubtitleDraft& each) { return each.id == id; });
    if (draft == drafts.end()) {
        return;
    }
    const auto newWords = WordRealignment::splitWords(newText);
    std::vector<WordReviewToken> tokens;
    std::vector<SpokenWord> words;
    if (!newWords.empty()) {
        const SubtitleDraft* baseline = runBaseline(id);
        const auto& oldTokens = baseline != nullptr ? baseline->reviewTokens : draft->reviewTokens;
        const auto& oldTimedWords = baseline != nullptr ? baseline->words : draft->words;
        std::vector<std::string> oldWords;
        oldWords.reserve(oldTokens.size());
        for (const auto& token : oldTokens) {
            oldWords.push_back(token.text);
        }
        const auto matches = WordRealignment::longestCommonSubsequenceMatches(oldWords, newWords);
        tokens.reserve(newWords.size());
        auto match = matches.begin();
        for (std::size_t index = 0; index < newWords.size(); ++index) {
            if (match != matches.end() && match->second == index) {
                tokens.push_back(oldTokens[match->first]);
                ++match;
                continue;
            }
            WordReviewToken token;
            token.id = platform::UUID::random();
            token.text = newWords[index];
            token.reason = editedReason;
            token.isUserEdited = true;
            tokens.push_back(std::move(token));
        }
        words = WordRealignment::realignEditedWords(newWords, oldTimedWords, matches, draft->start, draft->end);
    }
    draft->reviewTokens = std::move(tokens);
    draft->words = std::move(words);
    Q_EMIT model_.subtitleDraftsChanged();
}

void DraftEditing::deleteDraft(const platform::UUID& id)
{
    registerUndoSnapshot();
    std::erase_if(model_.subtitleDrafts_, [&](const SubtitleDraft& draft) { return draft.id == id; });
    Q_EMIT model_.subtitleDraftsChanged();
    model_.setOutputURL(std::nullopt);
}

void DraftEditing::selectDraft(const SubtitleDraft& draft, bool play)
{
    if (model_.editingDraftID_ && *model_.editingDraftID_ != draft.id) {
        model_.setEditingDraftID(std::nullopt);
    }
    model_.setSelectedDraftID(draft.id);
    auto& preview = model_.preview();
    if (play) {
        preview.play(draft.start, draft.end);
        return;
    }
    // Never before 0 nor past the media; a start that is not a number seeks to 0.
    const double duration = std::isfinite(preview.duration()) ? std::max(preview.duration(), 0.0) : 0.0;
    const double target = std::isnan(draft.start) ? 0.0 : std::clamp(draft.start, 0.0, duration);
    preview.seek(target);
}

void DraftEditing::syncSelectionToPlayback(double seconds)
{
    if (model_.preview().rate() == 0 || model_.editingDraftID_) {
        return;
    }
    const auto& drafts = model_.subtitleDrafts_;
    const auto under = std::find_if(drafts.begin(), drafts.end(),
                                    [&](const SubtitleDraft& draft) { return draft.start <= seconds && seconds < draft.end; });
    if (under != drafts.end()) {
        model_.setSelectedDraftID(under->id);
    }
}

void DraftEditing::undo() { restore(model_.undoStack_, model_.redoStack_, "Отмена: восстановлено "); }

void DraftEditing::redo() { restore(model_.redoStack_, model_.undoStack_, "Повтор: восстановлено "); }

void DraftEditing::restore(ProjectViewModel::DraftSnapshots& from, ProjectViewModel::DraftSnapshots& to, const std::string& logPrefix)
{
    if (from.empty()) {
        return;
    }
    // Snapshots only move between the stacks, so together they stay within the limit.
    auto restored = std::move(from.back());
    from.pop_back();
    to.emplace_back(model_.subtitleDrafts_, &restored);
    model_.subtitleDrafts_ = restored.drafts();
    Q_EMIT model_.undoStackChanged();
    Q_EMIT model_.redoStackChanged();
    Q_EMIT model_.subtitleDraftsChanged();
    model_.putLastEditDraftID(std::nullopt);
    invalidateOutput();
    model_.log(logPrefix + std::to_string(model_.subtitleDrafts_.size()) + " фраз");
}

} // namespace velmora::app

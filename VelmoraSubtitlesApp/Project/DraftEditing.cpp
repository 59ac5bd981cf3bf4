/*
 * Changes the model's draft list and keeps its undo and redo stacks, whose entries are whole
 * lists. Typing is spread over separate calls: setDraftText stores the text, recordTextEdit pushes
 * one snapshot per typing run, and updateReviewTokensAfterEdit rebuilds tokens and word times
 * against that snapshot, so it belongs after recordTextEdit. The open run is marked by
 * lastEditDraftID_, which registerUndoSnapshot and restore clear. Views learn of a change by
 * signal, for one draft where possible and otherwise for the whole list.
 */
#include "VelmoraSubtitlesApp/Project/DraftEditing.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/WordRealignment.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace velmora::app {
namespace {

constexpr std::chrono::seconds typingRunPause{2};

// Stored as is, never looked up: it marks the token, whatever the interface language.
constexpr const char* editedReason = "изменено пользователем";

} // namespace

void DraftEditing::pushSnapshot(DraftList snapshot)
{
    auto& undo = model_.undoStack_;
    undo.push_back(std::move(snapshot));
    // The oldest step is the one given up.
    if (undo.size() > snapshotLimit) {
        undo.erase(undo.begin());
    }
    Q_EMIT model_.undoStackChanged();
    // A new change drops the redo steps, since redoing one would replace the list and lose that
    // change.
    model_.putRedoStack({});
}

void DraftEditing::replaceDraft(std::size_t index, SubtitleDraft draft)
{
    model_.subtitleDrafts_.replace(index, std::move(draft));
    Q_EMIT model_.subtitleDraftEdited(index);
}

void DraftEditing::registerUndoSnapshot()
{
    pushSnapshot(model_.subtitleDrafts_);
    // Ends the typing run, so the next keystroke pushes a snapshot of its own instead of joining a
    // run from before this change.
    model_.putLastEditDraftID(std::nullopt);
}

void DraftEditing::setDraftText(const platform::UUID& id, const std::string& text)
{
    const auto index = model_.subtitleDrafts_.indexOf(id);
    if (!index || model_.subtitleDrafts_[*index].text == text) {
        return;
    }
    // Copies of the list share their drafts, undo snapshots among them, so a changed copy takes
    // the draft's place and the shared one stays as it was.
    SubtitleDraft changed = model_.subtitleDrafts_[*index];
    changed.text = text;
    replaceDraft(*index, std::move(changed));
}

void DraftEditing::recordTextEdit(const platform::UUID& id, const std::string& oldText)
{
    const auto now = model_.clock_.now();
    // Added to the last change rather than subtracted from now: the distant
    // past of a model that never saw a change cannot overflow that way.
    if (model_.lastEditDraftID_ == id && now < model_.lastEditAt_ + typingRunPause) {
        // Each edit renews the pause: edits at 0, 1.5 and 3 s are one undo step, and one at 5 s
        // starts the next.
        model_.putLastEditAt(now);
        return;
    }
    DraftList snapshot = model_.subtitleDrafts_;
    // The list may already hold the new text, so the old one is put back, in the snapshot only.
    // Tokens and words are taken as they stand, which is why this must run before they are rebuilt
    // for the edit.
    if (const auto index = snapshot.indexOf(id); index && snapshot[*index].text != oldText) {
        SubtitleDraft before = snapshot[*index];
        before.text = oldText;
        snapshot.replace(*index, std::move(before));
    }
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
    // The result points into the snapshot on the stack and is good only until the stack changes.
    const auto& last = model_.undoStack_.back();
    const auto index = last.indexOf(id);
    return index ? &last[*index] : nullptr;
}

void DraftEditing::updateReviewTokensAfterEdit(const platform::UUID& id, const std::string& newText)
{
    const auto index = model_.subtitleDrafts_.indexOf(id);
    if (!index) {
        return;
    }
    const SubtitleDraft& draft = model_.subtitleDrafts_[*index];
    // Tokens and words start empty and stay so when the new text has no words. The stored text is
    // kept: newText serves only for the comparison.
    SubtitleDraft edited{draft.id, draft.text, draft.start, draft.end, {}, {}};
    const auto newWords = WordRealignment::splitWords(newText);
    if (!newWords.empty()) {
        const SubtitleDraft* baseline = runBaseline(id);
        // Comparing with the start of the run, not the last keystroke, lets a word typed back
        // recover its token: after "cat", "cats", "cat" the original matches again.
        const auto& oldTokens = baseline != nullptr ? baseline->reviewTokens : draft.reviewTokens;
        const auto& oldTimedWords = baseline != nullptr ? baseline->words : draft.words;
        std::vector<std::string> oldWords;
        oldWords.reserve(oldTokens.size());
        for (const auto& token : oldTokens) {
            oldWords.push_back(token.text);
        }
        const auto matches = WordRealignment::longestCommonSubsequenceMatches(oldWords, newWords);
        edited.reviewTokens.reserve(newWords.size());
        auto match = matches.begin();
        for (std::size_t word = 0; word < newWords.size(); ++word) {
            // Relies on the matches rising by new word index, each pair being old index, new
            // index. From "a b c" to "a x c" the pairs are (0,0) and (2,2): "a" and "c" keep their
            // tokens and "x" gets a fresh one.
            if (match != matches.end() && match->second == word) {
                edited.reviewTokens.push_back(oldTokens[match->first]);
                ++match;
                continue;
            }
            WordReviewToken token;
            token.id = platform::UUID::random();
            token.text = newWords[word];
            token.reason = editedReason;
            token.isUserEdited = true;
            edited.reviewTokens.push_back(std::move(token));
        }
        edited.words = WordRealignment::realignEditedWords(newWords, oldTimedWords, matches, draft.start, draft.end);
    }
    // Comes last because draft, and without a baseline the old tokens too, refer to the draft that
    // is replaced here.
    replaceDraft(*index, std::move(edited));
}

void DraftEditing::deleteDraft(const platform::UUID& id)
{
    registerUndoSnapshot();
    model_.subtitleDrafts_.erase(id);
    Q_EMIT model_.subtitleDraftsChanged();
}

void DraftEditing::selectDraft(const SubtitleDraft& draft, bool play)
{
    // Choosing another draft closes the open editor; choosing the one being edited leaves it open.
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
    // NaN is tested apart because std::clamp would pass it through. A start of 75 in 60 s of media
    // seeks to 60.
    const double target = std::isnan(draft.start) ? 0.0 : std::clamp(draft.start, 0.0, duration);
    preview.seek(target);
}

void DraftEditing::syncSelectionToPlayback(double seconds)
{
    // While paused or editing, the selection stays where the user put it.
    if (model_.preview().rate() == 0 || model_.editingDraftID_) {
        return;
    }
    const auto& drafts = model_.subtitleDrafts_;
    const auto under = std::find_if(drafts.begin(), drafts.end(),
                                    [&](const SubtitleDraft& draft) { return draft.start <= seconds && seconds < draft.end; });
    // In a gap between drafts the last selection is kept.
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
    to.push_back(std::exchange(model_.subtitleDrafts_, std::move(from.back())));
    from.pop_back();
    // Most steps are a typing run in one draft: then the views redo that draft alone.
    const auto edited = model_.subtitleDrafts_.onlyEditedDraft(to.back());
    Q_EMIT model_.undoStackChanged();
    Q_EMIT model_.redoStackChanged();
    if (edited) {
        Q_EMIT model_.subtitleDraftEdited(*edited);
    } else {
        Q_EMIT model_.subtitleDraftsChanged();
    }
    // Otherwise the next keystroke could join a run whose snapshot has just left the stack, and
    // would push none.
    model_.putLastEditDraftID(std::nullopt);
    model_.log(logPrefix +
               Localizer::russianPlural(static_cast<std::int64_t>(model_.subtitleDrafts_.size()), {"%d фраза", "%d фразы", "%d фраз"}));
}

} // namespace velmora::app

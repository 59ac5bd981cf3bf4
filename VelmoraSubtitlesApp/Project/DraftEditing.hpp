#pragma once

#include "Platform/Foundation/UUID.hpp"
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <string>
#include <vector>

namespace velmora::app {

// The editing of the model's drafts: text changes with their tokens and
// word times, deletion, selection, and undo and redo over snapshots of the
// whole list, keystrokes in one draft less than 2 s apart being one step.
// A snapshot is a copy of the model's DraftList, which shares every draft:
// an edit costs the draft it changes, and undo and redo only move lists.
// Works on the model's fields; main thread only.
class DraftEditing {
public:
    // Snapshots the two stacks hold together at most.
    static constexpr std::size_t snapshotLimit = 50;

    explicit DraftEditing(ProjectViewModel& model) : model_(model) {}

    void registerUndoSnapshot();
    // The editor's text field writes the draft's text.
    void setDraftText(const platform::UUID& id, const std::string& text);
    void recordTextEdit(const platform::UUID& id, const std::string& oldText);
    void updateReviewTokensAfterEdit(const platform::UUID& id, const std::string& newText);
    void deleteDraft(const platform::UUID& id);
    void selectDraft(const SubtitleDraft& draft, bool play);
    void syncSelectionToPlayback(double seconds);
    void undo();
    void redo();

private:
    void pushSnapshot(DraftList snapshot);
    // The model's draft at `index` becomes `draft` (same id and span).
    void replaceDraft(std::size_t index, SubtitleDraft draft);
    // The draft as it was before the typing run in it began, when one runs.
    // Its words are what a change in the run is matched against, so that
    // passing states (a text cleared and typed again, a word half retyped)
    // do not lose the recognised tokens and times.
    [[nodiscard]] const SubtitleDraft* runBaseline(const platform::UUID& id) const;
    // Undo or redo: the last snapshot of `from` replaces the list, which goes onto `to`.
    void restore(ProjectViewModel::DraftSnapshots& from, ProjectViewModel::DraftSnapshots& to, const std::string& logPrefix);

    ProjectViewModel& model_;
};

} // namespace velmora::app

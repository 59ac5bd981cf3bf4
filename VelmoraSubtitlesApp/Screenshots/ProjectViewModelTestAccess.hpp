#pragma once

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <string>
#include <utility>
#include <vector>

namespace velmora::app {

// The states a generation passes through, set directly: the scenes show the
// windows in each of them without running the speech model.
struct ProjectViewModelTestAccess {
    static void setStage(ProjectViewModel& model, EditorStage stage) { model.putEditorStage(stage); }
    static void setWorking(ProjectViewModel& model, bool working) { model.putIsWorking(working); }
    static void setProgress(ProjectViewModel& model, double progress, std::string status, std::string estimate)
    {
        model.putProgress(progress);
        model.putStatus(std::move(status));
        model.putEstimatedTime(std::move(estimate));
    }
    static void showPreparation(ProjectViewModel& model, std::string status, Clock::TimePoint startedAt)
    {
        model.putModelPreparationStatus(std::move(status));
        model.putModelPreparationStartedAt(startedAt);
        model.putShowModelPreparationPopup(true);
    }
    // Drafts as a finished recognition leaves them: the recognised words and
    // their count beside the phrases.
    static void showTranscript(ProjectViewModel& model, std::vector<SubtitleDraft> drafts)
    {
        std::vector<SpokenWord> words;
        for (const auto& draft : drafts) {
            words.insert(words.end(), draft.words.begin(), draft.words.end());
        }
        model.putTranscriptionWordCount(static_cast<int>(words.size()));
        model.putRecognizedWords(std::move(words));
        model.setSubtitleDrafts(std::move(drafts));
    }
};

} // namespace velmora::app

/*
 * Static setters that hand a value on to the project model's put functions, so a test can place
 * the model in a chosen state by hand. They keep no state of their own: the model is passed in by
 * reference and is the one thing changed. Strings, paths and summaries are taken by value and
 * moved on. Most calls write a single field; where several belong together, one call writes them
 * all.
 */
#pragma once

// The fields of the project model that only its parts write, set by hand so
// that a window can be shown in any state without running a generation. One
// definition for the whole test program.

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <optional>
#include <string>

namespace velmora::app {

struct ProjectViewModelTestAccess {
    static void setStage(ProjectViewModel& model, EditorStage stage) { model.putEditorStage(stage); }
    static void setWorking(ProjectViewModel& model, bool working) { model.putIsWorking(working); }
    static void setLoading(ProjectViewModel& model, bool loading) { model.putIsLoading(loading); }
    static void setSummary(ProjectViewModel& model, std::optional<TimelineSummary> summary) { model.putSummary(std::move(summary)); }
    static void setInputURL(ProjectViewModel& model, std::optional<std::filesystem::path> url) { model.putInputURL(std::move(url)); }
    static void setStatus(ProjectViewModel& model, std::string status) { model.putStatus(std::move(status)); }
    static void setOutputURL(ProjectViewModel& model, std::optional<std::filesystem::path> url) { model.putOutputURL(std::move(url)); }
    static void setProgress(ProjectViewModel& model, double progress) { model.putProgress(progress); }
    static void setTranscriptionWordCount(ProjectViewModel& model, int count) { model.putTranscriptionWordCount(count); }
    static void setEstimatedTime(ProjectViewModel& model, std::string estimate) { model.putEstimatedTime(std::move(estimate)); }
    // Takes all four values at once, so a test states the whole clipboard situation and no flag is
    // left over from an earlier call.
    static void setTemplates(ProjectViewModel& model, bool basic, bool focus, bool karaoke, int plainCapacity)
    {
        model.putBasicClipboardTemplateReady(basic);
        model.putFocusClipboardTemplateReady(focus);
        model.putKaraokeClipboardTemplateReady(karaoke);
        model.putNativeClipboardCapacity(plainCapacity);
    }
    static void setClipboardReport(ProjectViewModel& model, std::string report) { model.putClipboardReport(std::move(report)); }
    static void showPreparation(ProjectViewModel& model, bool shown, Clock::TimePoint startedAt = {})
    {
        // The start time goes in before the popup flag, so whatever reacts to the popup finds the
        // matching time already there. Left out, it is a default time point, also when hiding.
        model.putModelPreparationStartedAt(startedAt);
        model.putShowModelPreparationPopup(shown);
    }
};

} // namespace velmora::app

#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

class ProjectViewModel;
struct SubtitleDraft;

// The project model's part that puts the drafts on the pasteboard as Final
// Cut Pro titles: the style's template rewritten by the pasteboard codec.
// Also reads the four templates once at the model's creation. Main thread.
class FinalCutPasteboardCopy {
public:
    explicit FinalCutPasteboardCopy(ProjectViewModel& model) : model_(model) {}

    // Creation step: which styles have a usable template, and the report.
    void loadTemplates();
    // The selected style has a usable template (a string naming no style: plain).
    [[nodiscard]] static bool supportsSelectedStyle(const ProjectViewModel& model);
    void copy();

    // The style's name in the missing-template message.
    [[nodiscard]] static std::string_view styleName(std::string_view style);
    // For the log: the codec's case name, else what().
    [[nodiscard]] static std::string plainDescription(const std::exception& error);

private:
    // Throws the codec's errors, and its own for a payload that fails the checks.
    [[nodiscard]] std::vector<std::uint8_t> payload(const std::vector<SubtitleDraft>& drafts) const;
    // Of the karaoke font at its size; "Helvetica" when it is not installed.
    [[nodiscard]] std::string karaokeFontPostScriptName() const;
    void logKaraokeBoxes(const std::vector<SubtitleDraft>& drafts);

    ProjectViewModel& model_;
};

} // namespace velmora::app

#pragma once

#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"

#include <filesystem>

namespace velmora::app {

class ProjectViewModel;

// Opening a project into the model, putting it away, clearing it for a new
// generation, and hiding the model-preparation overlay. Main thread only.
class ProjectSession {
public:
    // Either may be null: no events are sent, no dialog is shown.
    ProjectSession(ProjectViewModel& model, AnalyticsClient* analytics, FileDialog* fileDialog);

    // Reads an ".fcpxml"/".xml" file or ".fcpxmld" bundle (the extension in
    // any case decides); failures go to errorMessage and the log. A running
    // generation is cancelled once the new document has been read, so that it
    // cannot write the old project's drafts into the new one.
    void load(const std::filesystem::path& url);
    void chooseInput();
    void reset();
    void prepareForRegeneration();
    void hideModelPreparationPopup();

private:
    // Cancels the project's tasks (generation, bundle job, export) and
    // forgets both undo stacks.
    void dropTasksAndHistory();
    void track(AnalyticsEvent event);

    ProjectViewModel& model_;
    AnalyticsClient* const analytics_;
    FileDialog* const fileDialog_;
};

} // namespace velmora::app

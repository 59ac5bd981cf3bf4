#pragma once

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"
#include "VelmoraSubtitlesApp/Project/TaskHandle.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace velmora::app {

class ProjectViewModel;

// Opening a project into the model, putting it away, clearing it for a new
// generation, and hiding the model-preparation overlay. Main thread only.
class ProjectSession {
public:
    // Reads a project document; runs on a worker, which may outlive the
    // model. Asked to stop once nobody waits for the document any more.
    using ReadDocument = std::function<FCPXMLDocument(const std::filesystem::path&, std::stop_token)>;

    // The private temporary folder, where copies of dropped data are opened from; may throw.
    using TemporaryFolder = std::function<std::filesystem::path()>;

    // Either of `analytics` and `fileDialog` may be null: no events are sent, no dialog is shown.
    ProjectSession(ProjectViewModel& model, AnalyticsClient* analytics, FileDialog* fileDialog, ReadDocument readDocument,
                   TemporaryFolder temporaryFolder);

    // Reads an ".fcpxml"/".xml" file or ".fcpxmld" bundle (the extension in
    // any case decides) on a worker: the document, its first sequence, frame
    // duration and media slices. The fields are written on the main thread
    // only once all of it was read, so a document that fails anywhere leaves
    // the project as it was. The project's running jobs (generation, bundle,
    // export) end as the load starts, since the user chose to replace the
    // project, and again when it is applied, so that none started meanwhile
    // writes the old project's results into the new one. A newer load takes
    // over from one still reading. `done` runs on the main thread once this load has
    // ended: applied, refused, or taken over by a newer one (not if the model
    // is gone first). A read that nobody waits for any more (taken over, or
    // the model gone) is asked to stop, and the parse ends at its next node;
    // the model's end does not wait for it. isLoading holds meanwhile.
    void load(const std::filesystem::path& url, std::function<void()> done = {});
    // The chooser opens in the folder of the last document opened.
    void chooseInput();
    // The folder of the last document opened that the user can see (the open
    // project's while it is one; copies of dropped data, in the private
    // folder, have none): where the file dialogs open. Empty before any.
    [[nodiscard]] const std::filesystem::path& documentFolder() const noexcept { return documentFolder_; }
    void reset();
    void prepareForRegeneration();
    void hideModelPreparationPopup();

private:
    struct ReadProject;

    // The worker's part of load(); runs off the main thread and holds nothing of the model's.
    static ReadProject read(const ReadDocument& readDocument, const std::filesystem::path& url, const std::stop_token& stop);
    void apply(const std::filesystem::path& url, ReadProject project);
    // Ends the load in progress: its reading goes on, but nothing of it is applied.
    void supersedeLoad();
    void rememberDocumentFolder(const std::filesystem::path& document);
    // Cancels the project's tasks (generation, bundle job, export) and
    // forgets both undo stacks.
    void dropTasksAndHistory();
    void cancelProjectTasks();
    void track(AnalyticsEvent event);

    ProjectViewModel& model_;
    AnalyticsClient* const analytics_;
    FileDialog* const fileDialog_;
    const ReadDocument readDocument_;
    const TemporaryFolder temporaryFolder_;
    std::filesystem::path documentFolder_;
    std::optional<TaskHandle> loadTask_;
    std::function<void()> loadDone_;
};

} // namespace velmora::app

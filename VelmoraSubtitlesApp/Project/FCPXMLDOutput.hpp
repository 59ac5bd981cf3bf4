#pragma once

#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"
#include "VelmoraSubtitlesApp/Project/TaskHandle.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace velmora::app {

class Localizer;
class ProjectViewModel;

// Steps 6 and 7: the drafts become titles of the project, written as an
// FCPXMLD bundle into the private temporary folder, read back and counted;
// then the export copies the bundle where the user chooses.
//
// The document work (read, insert, write, read back) runs on a worker so
// that a long project does not stall the main thread. The job takes what it
// works from when it starts (a Request: the worker reads no field of the
// model) and tells the main thread what happened through typed events, which
// apply() turns into fields and log lines in the steps' order. Its result is
// taken only while the project, the drafts and the title settings are those
// it started from; otherwise its bundle is removed.
//
// This is the one writer of outputURL: the model calls invalidate() on every
// change that makes the bundle stale. The bundles hold the subtitles' text,
// so those this instance wrote go when a newer one replaces them and when
// the model goes. The export copies only the bundle that is current when the
// copy starts, never while other work runs; a load or reset drops an export
// whose dialog is open and closes that dialog. It copies into a hidden sibling of the destination,
// checks it, and only then renames it into place: an earlier bundle there is
// moved aside and removed after the rename, and kept when anything fails.
class FCPXMLDOutput {
public:
    using TemporaryFolder = std::function<std::filesystem::path()>;

    // `analytics` and `fileDialog` may be null (no events; the export is
    // cancelled at once).
    FCPXMLDOutput(ProjectViewModel& model, AnalyticsClient* analytics, FileDialog* fileDialog, TemporaryFolder temporaryFolder);
    // Removes the bundles it wrote. The model's workers are joined by then.
    ~FCPXMLDOutput();
    FCPXMLDOutput(const FCPXMLDOutput&) = delete;
    FCPXMLDOutput& operator=(const FCPXMLDOutput&) = delete;

    // Main thread.
    void generateFCPXMLD();
    void exportResult();
    // The drafts, the title settings or the project changed: the bundle is
    // offered no longer (no outputURL, no diagnostic, titlesCopied false).
    void invalidate();
    // The project is gone (another one loaded, or put away): its result
    // dialog and save dialog close, and a save dialog still open says in the
    // error message that nothing was exported.
    void projectClosed();

    // The written bundle's name: the project's name without its extension
    // + " — Velmora.fcpxmld", the project's part shortened to fit one name.
    [[nodiscard]] static std::string bundleName(const std::filesystem::path& input);
    // The export's copy: `source` bundle to `destination`, replaced only by a
    // checked copy. Throws FCPXMLError (inputNotFound, xmlInsideBundleNotFound)
    // or std::filesystem::filesystem_error (filename_too_long, before any
    // copy, for a destination name longer than a file name can be).
    static void copyBundle(const std::filesystem::path& source, const std::filesystem::path& destination);

    // Counts of the titles a job wrote.
    struct Verification {
        std::int64_t phrases = 0;
        // Of the phrases, those without a title: outside every clip.
        std::int64_t omitted = 0;
        std::int64_t custom = 0;
        std::int64_t connectedInMemory = 0;
        std::int64_t titlesOnDisk = 0;
        std::int64_t connectedOnDisk = 0;
        std::int64_t karaokeOnDisk = 0;
    };
    // The counts as the result dialog shows them, in the interface language:
    // "Фраз: 2 · Custom: 1 · Karaoke Gradient: 0 · title в XML: 3 · connected: 3",
    // and the phrases left out when there are any.
    [[nodiscard]] static std::string verificationText(const Verification& counts, const Localizer& text);

private:
    // What a bundle is made from, as the model held it when its job started:
    // the drafts' revision and the title settings.
    struct Source {
        std::uint64_t draftsRevision;
        std::string titleStyle;
        KaraokeGradientSettings karaokeLook;
        friend bool operator==(const Source&, const Source&) = default;
    };
    struct Request;
    // The job's events, in the order the worker sends them.
    struct Writing {};
    struct Written {
        std::filesystem::path output;
        Verification counts;
    };
    struct Failed {
        std::exception_ptr error;
    };
    using Event = std::variant<Writing, Written, Failed>;

    // The worker's part: steps 4 to 11.
    Written writeBundle(const std::shared_ptr<Request>& shared, const std::stop_token& owner);
    // The bundle is offered no longer; its diagnostic and the copy stay.
    void withdrawBundle();
    // Main thread: the one place a job's events change the model.
    void apply(const std::shared_ptr<Request>& request, Event event);
    [[nodiscard]] Source currentSource() const;
    // The test of a job's result and of the export alike.
    [[nodiscard]] bool isCurrent(const Source& source) const;
    [[nodiscard]] bool isCurrent(const Request& request) const;
    // Takes the written bundle as the output; false when its on-disk counts fail the check.
    bool finishGeneration(const Request& request, const Written& written);
    void generationFailed(const std::exception_ptr& error);
    // Removes the bundles this instance wrote, except `kept`.
    void removeWrittenBundles(const std::optional<std::filesystem::path>& kept);
    void startExport(const std::shared_ptr<TaskHandle::State>& task, const std::filesystem::path& source,
                     const std::filesystem::path& destination);

    // The save dialog of an export, until it answers.
    struct ExportDialog {
        std::shared_ptr<TaskHandle::State> task;
        FileDialog::Close close;
    };

    ProjectViewModel& model_;
    AnalyticsClient* const analytics_;
    FileDialog* const fileDialog_;
    std::optional<ExportDialog> exportDialog_;
    const TemporaryFolder temporaryFolder_;
    // What the offered bundle (outputURL) was made from.
    std::optional<Source> outputSource_;
    // Jobs whose end has not been applied; their bundle may be on disk.
    std::vector<std::shared_ptr<Request>> running_;
    // Bundles this instance wrote that may still be on disk.
    std::set<std::filesystem::path> written_;
};

} // namespace velmora::app

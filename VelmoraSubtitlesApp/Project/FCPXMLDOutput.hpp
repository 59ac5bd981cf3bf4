#pragma once

#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora::app {

class ProjectViewModel;

// Steps 6 and 7: the drafts become titles of the project, written as an
// FCPXMLD bundle into the private temporary folder, read back and counted;
// then the export copies the bundle where the user chooses.
//
// The document work (read, insert, write, read back) runs on a worker so
// that a long project does not stall the main thread; the fields and log
// lines change on the main thread in the steps' order. The export copies
// into a hidden sibling of the destination, checks it, and only then renames
// it into place: an earlier bundle there is moved aside and removed after
// the rename, and kept when anything fails.
class FCPXMLDOutput {
public:
    using TemporaryFolder = std::function<std::filesystem::path()>;

    // `analytics` and `fileDialog` may be null (no events; the export is
    // cancelled at once).
    FCPXMLDOutput(ProjectViewModel& model, AnalyticsClient* analytics, FileDialog* fileDialog, TemporaryFolder temporaryFolder);

    // Main thread.
    void generateFCPXMLD();
    void exportResult();

    // The written bundle's name: the project's name without its extension
    // + " — Velmora.fcpxmld".
    [[nodiscard]] static std::string bundleName(const std::filesystem::path& input);
    // The export's copy: `source` bundle to `destination`, replaced only by a
    // checked copy. Throws FCPXMLError (inputNotFound, xmlInsideBundleNotFound)
    // or std::filesystem::filesystem_error.
    static void copyBundle(const std::filesystem::path& source, const std::filesystem::path& destination);

    // Counts of the titles a job wrote.
    struct Verification {
        std::int64_t phrases = 0;
        std::int64_t custom = 0;
        std::int64_t connectedInMemory = 0;
        std::int64_t titlesOnDisk = 0;
        std::int64_t connectedOnDisk = 0;
        std::int64_t karaokeOnDisk = 0;
    };

private:
    void finishGeneration(const std::filesystem::path& output, bool karaoke, const Verification& counts);
    void generationFailed(const std::exception_ptr& error);
    void startExport(const std::filesystem::path& source, const std::filesystem::path& destination);

    ProjectViewModel& model_;
    AnalyticsClient* const analytics_;
    FileDialog* const fileDialog_;
    const TemporaryFolder temporaryFolder_;
};

} // namespace velmora::app

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::app {

class ProjectViewModel;

// The project model's part that reads the system clipboard for diagnosis:
// every item and type dumped into a fresh folder next to the session log, and
// a Final Cut Pro payload among them stored as its style's user template.
// The dumps may hold unrelated private text: the folders are the user's
// alone (0700, files 0600). Main thread.
class PasteboardInspection {
public:
    struct Classification {
        // "FCPXML", "plist XML", "plist binary" or "binary".
        std::string kind;
        std::string extension;
    };

    explicit PasteboardInspection(ProjectViewModel& model) : model_(model) {}

    void inspect();
    // Shows the newest dump folder; nothing before the first inspection.
    void openDiagnostics();

    // "Clipboard" next to the session log; absent without a log file.
    [[nodiscard]] static std::optional<std::filesystem::path> clipboardLogDirectory(const ProjectViewModel& model);
    // "2025-03-01T10-20-30Z" for the moment, in UTC.
    [[nodiscard]] static std::string dumpFolderName(std::chrono::system_clock::time_point moment);
    // Every character outside A-Z, a-z, 0-9, ".", "_" and "-" as "_", cut to
    // a length any file system takes.
    [[nodiscard]] static std::string safeTypeName(std::string_view type);
    [[nodiscard]] static Classification classify(std::span<const std::uint8_t> data);
    // The first 32 bytes as lower-case hexadecimal.
    [[nodiscard]] static std::string hexPrefix(std::span<const std::uint8_t> data);
    // Creates the folder owner-only, or makes an existing one so; refuses a
    // link, a file or a folder of another user. Throws filesystem_error.
    static void makePrivateFolder(const std::filesystem::path& folder);

private:
    // Throws filesystem_error.
    [[nodiscard]] std::filesystem::path makeDumpFolder() const;
    // Throws filesystem_error.
    static void writeDump(const std::filesystem::path& file, std::span<const std::uint8_t> data);
    void capture(std::span<const std::uint8_t> payload);

    ProjectViewModel& model_;
};

} // namespace velmora::app

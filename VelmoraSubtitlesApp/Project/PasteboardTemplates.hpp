#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// The Final Cut Pro pasteboard templates, one per title style: the user's
// captured template ("Velmora Subtitles/fcp-...-clipboard-template.plist" in
// the per-user data folder) first, then "ClipboardTemplates/<style>.plist"
// among the application's resources. Templates are read again at every use.
class PasteboardTemplates {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The one pasteboard type of a Final Cut Pro payload.
    static constexpr std::string_view pasteboardType = "com.apple.flexo.proFFPasteboardUTI";

    // Either folder absent: no template is found there (and none is stored
    // without the first).
    PasteboardTemplates(std::optional<std::filesystem::path> applicationSupportFolder,
                        std::optional<std::filesystem::path> resourcesFolder);

    // The codec's own input limit: a larger payload is never decoded, so it is
    // neither read as a template nor stored as one.
    [[nodiscard]] static std::size_t payloadLimit();

    // A style string outside the four uses the plain user file.
    [[nodiscard]] std::optional<std::filesystem::path> userTemplateFile(std::string_view style) const;
    // Absent for a style string that could leave the templates folder.
    [[nodiscard]] std::optional<std::filesystem::path> resourceTemplateFile(std::string_view style) const;

    // The bytes of the first template that reads as a regular file within the
    // limit; absent when neither does. Read errors are not reported.
    [[nodiscard]] std::optional<Bytes> data(std::string_view style) const;

    // Writes the user template of the style atomically, creating its folder.
    // Throws std::filesystem::filesystem_error; std::length_error for a payload
    // over the limit.
    void store(std::string_view style, std::span<const std::uint8_t> payload) const;

private:
    std::optional<std::filesystem::path> applicationSupportFolder_;
    std::optional<std::filesystem::path> resourcesFolder_;
};

} // namespace velmora::app

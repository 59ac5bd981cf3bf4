/*
 * Finds, reads and stores one clipboard template file per title style. data() asks the two path
 * methods for candidates, the user's file before the bundled one, and returns the first that can
 * be read. store() writes only the user's file, so a captured template takes precedence over the
 * bundled one from the next data() call on. The two folders are the only state, and an absent
 * folder removes its candidate.
 */
#include "VelmoraSubtitlesApp/Project/PasteboardTemplates.hpp"

#include "Platform/Foundation/AtomicWrite.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/PropertyList/PropertyListLimits.hpp"

#include <stdexcept>

namespace velmora::app {
namespace {

// A style outside the three named ones falls to the last name, so such styles share one user file
// and storing for one replaces it for the others. The style text itself never becomes part of this
// path.
std::string_view userFileName(std::string_view style)
{
    if (style == "basic") return "fcp-basic-layout-clipboard-template.plist";
    if (style == "focusBlur") return "fcp-focus-blur-clipboard-template.plist";
    if (style == "karaokeGradient") return "fcp-karaoke-gradient-clipboard-template.plist";
    return "fcp-clipboard-template.plist";
}

// Failures of any kind end as an absent result, so that data() can go on to its next candidate.
std::optional<PasteboardTemplates::Bytes> readTemplate(const std::filesystem::path& file)
{
    try {
        const std::string bytes = platform::readRegularFile(file, PasteboardTemplates::payloadLimit());
        return PasteboardTemplates::Bytes(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

PasteboardTemplates::PasteboardTemplates(std::optional<std::filesystem::path> applicationSupportFolder,
                                         std::optional<std::filesystem::path> resourcesFolder)
    : applicationSupportFolder_(std::move(applicationSupportFolder)),
      resourcesFolder_(std::move(resourcesFolder))
{
}

std::size_t PasteboardTemplates::payloadLimit() { return platform::PropertyListLimits{}.maxBytes; }

std::optional<std::filesystem::path> PasteboardTemplates::userTemplateFile(std::string_view style) const
{
    if (!applicationSupportFolder_) return std::nullopt;
    return *applicationSupportFolder_ / "Velmora Subtitles" / userFileName(style);
}

// "basic" gives "ClipboardTemplates/basic.plist", while "../basic" is refused.
std::optional<std::filesystem::path> PasteboardTemplates::resourceTemplateFile(std::string_view style) const
{
    // The style comes from the settings file: keep it a plain file name.
    if (!resourcesFolder_ || style.empty() || style.find('/') != std::string_view::npos || style.find('\0') != std::string_view::npos ||
        style.starts_with('.')) {
        return std::nullopt;
    }
    return *resourcesFolder_ / "ClipboardTemplates" / (std::string(style) + ".plist");
}

std::optional<PasteboardTemplates::Bytes> PasteboardTemplates::data(std::string_view style) const
{
    for (const auto& file : {userTemplateFile(style), resourceTemplateFile(style)}) {
        if (file) {
            // Tests for presence, not length: a template read as zero bytes would still end the
            // search.
            if (auto bytes = readTemplate(*file)) return bytes;
        }
    }
    return std::nullopt;
}

void PasteboardTemplates::store(std::string_view style, std::span<const std::uint8_t> payload) const
{
    // Checked before the file is touched, so an oversized payload leaves the earlier template in
    // place. A payload of exactly the limit passes.
    if (payload.size() > payloadLimit()) {
        throw std::length_error("payload of " + std::to_string(payload.size()) + " bytes is over the limit of " +
                                std::to_string(payloadLimit()) + " bytes");
    }
    const auto file = userTemplateFile(style);
    if (!file) {
        throw std::filesystem::filesystem_error("no per-user data folder", std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::filesystem::create_directories(file->parent_path());
    platform::writeAtomically(*file, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

} // namespace velmora::app

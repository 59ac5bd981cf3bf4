/*
 * Walks a list of root folders in order and collects folders whose name contains "whisper" and
 * which hold the three required entries. discover() builds the roots and calls scanRoot() on them
 * one at a time; the calls share the result list and a set of seen paths, so a folder reached from
 * two overlapping roots is listed once. The name, source label and size of a model are worked out
 * at the moment it is found.
 */
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <system_error>

#include "VelmoraCore/AsciiLower.hpp"
#include "VelmoraSpeech/FolderWalk.hpp"
#include "VelmoraSpeech/SpeechFolders.hpp"

namespace velmora::speech::WhisperModelDiscovery {

namespace fs = std::filesystem;

namespace {

// A folder must hold all three; one with only two is passed over, though the walk still looks
// inside it.
constexpr std::array<std::string_view, 3> requiredEntries = {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc", "MelSpectrogram.mlmodelc"};
constexpr int entriesPerRoot = 30'000;
// After the application's own folders (positions 0 and 1) a find ends the scan.
constexpr std::size_t lastOwnRoot = 1;

bool isCandidate(const fs::path& entry) { return velmora::detail::asciiLower(entry.filename().string()).find("whisper") != std::string::npos; }

bool isCompatibleFolder(const fs::path& folder)
{
    return std::ranges::all_of(requiredEntries, [&folder](std::string_view name) {
        // The error code overload makes an entry that cannot be examined count as absent instead
        // of throwing out of the scan.
        std::error_code error;
        return fs::exists(fs::symlink_status(folder / name, error));
    });
}

// Adds up regular files only, without following links. A file whose size cannot be read adds
// nothing, so the total may come out low but the scan goes on.
std::int64_t directorySize(const fs::path& folder)
{
    std::int64_t size = 0;
    FolderWalk::walk(folder, true, [&size](const fs::directory_entry& entry) {
        std::error_code error;
        if (entry.symlink_status(error).type() == fs::file_type::regular) {
            const auto bytes = entry.file_size(error);
            if (!error) size += static_cast<std::int64_t>(bytes);
        }
        return FolderWalk::Step::descend;
    });
    return size;
}

void eraseAll(std::string& text, std::string_view part)
{
    // Searching again from the same position also catches a repeat that moves up into the gap:
    // "whisper-whisper-base" without "whisper-" is "base". The part must not be empty, or the loop
    // would not end.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

bool isInside(const fs::path& path, const fs::path& folder)
{
    // Compares whole path components without touching the disk: "/a/models-old" relative to
    // "/a/models" is "../models-old", so it is outside, though the text starts the same. The
    // folder itself gives "." and counts as inside.
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// Scans one root into `found`; false when the root cannot be read.
bool scanRoot(const fs::path& root, const std::optional<fs::path>& builtInRoot, std::set<fs::path>& seen,
              std::vector<DiscoveredWhisperModel>& found)
{
    int examined = 0;
    return FolderWalk::walk(root, false, [&](const fs::directory_entry& entry) {
        // The limit counts entries looked at, not models found, and starts afresh for each root.
        if (examined >= entriesPerRoot) return FolderWalk::Step::stop;
        ++examined;
        const fs::path& folder = entry.path();
        // The name test comes first because it needs no disk access; the entry checks run only for
        // names that pass.
        if (!isCandidate(folder) || !isCompatibleFolder(folder)) return FolderWalk::Step::descend;
        // The normalised path is the key, so "a/./b" and "a/b" count as one folder.
        if (!seen.insert(folder.lexically_normal()).second) return FolderWalk::Step::descend;
        found.push_back({.name = modelName(folder.filename().string()),
                         .folder = folder,
                         .sourceApplication = sourceName(folder, builtInRoot),
                         .sizeBytes = directorySize(folder)});
        // directorySize() walks the model separately, so the files inside it do not use up this
        // root's limit.
        return FolderWalk::Step::skipContents;
    });
}

std::optional<fs::path> builtInModelsFolder()
{
    auto resources = SpeechFolders::resourcesFolder();
    if (!resources) return std::nullopt;
    return *resources / "WhisperModels";
}

} // namespace

std::string modelName(const std::string& folderName)
{
    std::string name = folderName;
    // The longer prefix must go first: removing "whisper-" from "openai_whisper-small" would leave
    // "openai_small", which this line could no longer match.
    eraseAll(name, "openai_whisper-");
    eraseAll(name, "whisper-");
    return name;
}

std::string sourceName(const fs::path& folder, const std::optional<fs::path>& builtInRoot)
{
    // Tested before the rules below, since the path of the shipped folder may itself contain one
    // of their words.
    if (builtInRoot && isInside(folder, *builtInRoot)) return "встроена в приложение";
    const std::string path = velmora::detail::asciiLower(folder.string());
    // The path is lower-cased before matching, so the left-hand texts must be lower case too. The
    // first match wins.
    const std::array<std::pair<std::string_view, std::string_view>, 4> rules = {{
        {"velmora subtitles", "Velmora"},
        {"spokenly", "Spokenly"},
        {"davinci", "DaVinci Resolve"},
        {"blackmagic", "DaVinci Resolve"},
    }};
    for (const auto& [part, source] : rules) {
        if (path.find(part) != std::string::npos) return std::string(source);
    }
    return "другое приложение";
}

std::vector<fs::path> searchRoots(const std::optional<fs::path>& otherApplicationModels)
{
    std::vector<fs::path> roots;
    for (const auto& root : {builtInModelsFolder(), SpeechFolders::modelsFolder(), otherApplicationModels, SpeechFolders::userDataFolder(),
                             SpeechFolders::flatpakApplicationsFolder()}) {
        if (root) roots.push_back(*root);
    }
    return roots;
}

std::vector<DiscoveredWhisperModel> discover(const std::optional<fs::path>& otherApplicationModels)
{
    const std::optional<fs::path> builtInRoot = builtInModelsFolder();
    const std::vector<fs::path> roots = searchRoots(otherApplicationModels);
    std::vector<DiscoveredWhisperModel> found;
    std::set<fs::path> seen;
    for (std::size_t position = 0; position < roots.size(); ++position) {
        const bool scanned = scanRoot(roots[position], builtInRoot, seen, found);
        if (scanned && position == lastOwnRoot && !found.empty()) break;
    }
    // A stable sort keeps models of the same name in the order they were found, so earlier roots
    // come first.
    std::ranges::stable_sort(found, {}, &DiscoveredWhisperModel::name);
    return found;
}

} // namespace velmora::speech::WhisperModelDiscovery

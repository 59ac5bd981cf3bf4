#pragma once

#include <optional>
#include <string>

namespace kestrow {

// Where a model downloader finds and fetches one hosted model repository.
struct ModelDownloadConfig {
    // Folder under which the repository client keeps its local copies; absent: the client's default.
    std::optional<std::string> downloadBase;
    // "owner/name" on the model service.
    std::string modelRepo;
    std::optional<std::string> modelToken;
    // A folder that already holds model builds.
    std::optional<std::string> modelFolder;
    // Handed to the client, which has no background transfers and ignores it.
    bool useBackgroundSession = false;
    std::string endpoint;
    // Branch, tag or commit of every listing and download.
    std::string revision;

    friend bool operator==(const ModelDownloadConfig&, const ModelDownloadConfig&) = default;
};

} // namespace kestrow

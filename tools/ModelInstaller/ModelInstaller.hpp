#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Http/HttpRequest.hpp"
#include "Platform/ModelRepository/RepositoryFileInfo.hpp"

namespace velmora::tools {

// Where a model comes from and where it goes.
struct ModelInstallOptions {
    // The model size: "small", "tiny", "large-v3", "small.en"...
    std::string size = "small";
    std::string endpoint;
    std::string revision = "main";
    // The model-repository client's cache; downloads resume from there.
    std::filesystem::path downloadBase;
    // The folder discovery scans, which receives "openai_whisper-<size>".
    std::filesystem::path modelsFolder;
    platform::HttpTimeouts timeouts;
};

// Bytes of one file fetched so far; `finished` once it is in the cache.
struct FileTransferProgress {
    std::string name;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    bool finished = false;
};

// Fetches the public checkpoint "openai/whisper-<size>" through the model-
// repository client, checks each file against the size and SHA-256 that the
// service lists, converts it and installs the model folder in one rename,
// so that discovery sees either no folder or a complete one. A cut download
// resumes on the next run; a model installed whole is left alone.
class ModelInstaller {
public:
    // Converts a checkpoint folder into a model folder that does not exist yet.
    using Converter = std::function<void(const std::filesystem::path& checkpoint, const std::filesystem::path& output)>;
    using ProgressHandler = std::function<void(const FileTransferProgress&)>;

    enum class Outcome { installed, alreadyInstalled };

    // The file written last into an installed folder: its presence means the
    // conversion finished.
    inline static constexpr std::string_view manifestName = ".velmora-install.json";

    // Throws ModelInstallError::invalidSize for a size that cannot name a repository.
    ModelInstaller(ModelInstallOptions options, Converter converter, ProgressHandler onProgress = {});

    [[nodiscard]] static std::string repository(const std::string& size) { return "openai/whisper-" + size; }
    [[nodiscard]] static std::string folderName(const std::string& size) { return "openai_whisper-" + size; }

    // modelsFolder / folderName(size).
    [[nodiscard]] std::filesystem::path installedFolder() const;

    // Installed whole by this installer, and still holding the three models
    // and the tokenizer.
    [[nodiscard]] static bool isIntact(const std::filesystem::path& folder);

    // alreadyInstalled also for a model folder put in place by hand, which
    // is never replaced. Throws ModelInstallError; the installed folder is
    // then as it was.
    Outcome install(std::stop_token stop = {});

private:
    [[nodiscard]] std::vector<platform::RepositoryFileInfo> checkpointFiles(const std::vector<platform::RepositoryFileInfo>& listed) const;
    void verify(const platform::RepositoryFileInfo& file, const std::filesystem::path& local) const;
    void convertAndInstall(const std::filesystem::path& cacheFolder, const std::vector<platform::RepositoryFileInfo>& files) const;

    ModelInstallOptions options_;
    Converter converter_;
    ProgressHandler onProgress_;
};

} // namespace velmora::tools

#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Progress.hpp"
#include "Platform/Http/HttpClient.hpp"
#include "Platform/ModelRepository/RepositoryFileInfo.hpp"

namespace platform {

// Lists and fetches the files of a model repository on a hosted model
// service into a local copy, <download base>/models/<owner>/<name>/:
//   GET {endpoint}/api/models/{repo}/revision/{revision}?blobs=true
//       (JSON "siblings": [{"rfilename": ..., "size": ..., "lfs": {"sha256": ..., "size": ...}}])
//   GET {endpoint}/{repo}/resolve/{revision}/{path}
// A file arrives through a temporary file in its destination folder and takes
// its final name only once complete; files already complete (same size, and
// same ETag when both sides know one) are not fetched again. Offline, listings
// and snapshots come from the local copy and nothing is transferred.
// Transfer failures are HttpError, refusals ModelRepositoryError.
class ModelRepositoryClient {
public:
    inline static constexpr std::string_view defaultEndpoint = "https://huggingface.co";

    using ProgressHandler = std::function<void(const Progress&)>;

    // useBackgroundSession is accepted for callers written against a system
    // background-transfer service; there is none here, so it has no effect.
    explicit ModelRepositoryClient(std::optional<std::filesystem::path> downloadBase = std::nullopt,
                                   std::optional<std::string> token = std::nullopt, std::string endpoint = std::string(defaultEndpoint),
                                   bool useBackgroundSession = false, std::optional<bool> useOfflineMode = std::nullopt);

    // $XDG_CACHE_HOME/velmora/models, else ~/.cache/velmora/models.
    [[nodiscard]] static std::filesystem::path defaultDownloadBase();

    [[nodiscard]] const std::filesystem::path& downloadBase() const noexcept { return downloadBase_; }
    [[nodiscard]] const std::string& endpoint() const noexcept { return endpoint_; }
    [[nodiscard]] bool isOffline() const noexcept { return offline_; }
    // Timeouts of every transfer (HttpTimeouts gives the defaults). A file's
    // body is bounded by the size its HEAD announced, so its deadline grows
    // with it.
    void setTimeouts(HttpTimeouts timeouts) noexcept { timeouts_ = timeouts; }
    // When kept, a download cut short leaves what arrived in a hidden file
    // beside its destination (".<name>.partial"), and the next fetch of the
    // file asks only for the rest (a range request, valid only while the
    // file's ETag is unchanged). Off by default: a failed download leaves nothing.
    void setKeepsPartialDownloads(bool keep) noexcept { keepsPartialDownloads_ = keep; }

    // Whether the file is the temporary file of a download in progress (or
    // of one killed before it could clean up); such files are never listed.
    [[nodiscard]] static bool isPartialDownload(const std::filesystem::path& file);

    // "models/<repo>", as messages name a repository.
    [[nodiscard]] static std::string describeRepo(const std::string& repo);

    // The folder a snapshot of the repository fills; nothing is examined.
    // Throws ModelRepositoryError::invalidRepository for an id that is not
    // "name" or "owner/name" of letters, digits, ".", "_" and "-".
    [[nodiscard]] std::filesystem::path localRepoLocation(const std::string& repo) const;

    // The repository's file names at the revision that some pattern matches
    // (fnmatch without flags), in listing order. A listing over 32 MB, or one
    // naming a file that could not be written safely, is refused whole.
    [[nodiscard]] std::vector<std::string> getFilenames(const std::string& repo, const std::string& revision,
                                                        const std::vector<std::string>& globs, std::stop_token stop = {}) const;

    // As getFilenames, with the size and digest the service lists for each file.
    [[nodiscard]] std::vector<RepositoryFileInfo> listFiles(const std::string& repo, const std::string& revision,
                                                            const std::vector<std::string>& globs, std::stop_token stop = {}) const;

    // Makes one file of the repository present in the local copy, as
    // snapshot does, and returns its path. The handler sees this file's bytes.
    std::filesystem::path fetchFile(const std::string& repo, const std::string& revision, const std::string& name,
                                    const ProgressHandler& onProgress = {}, std::stop_token stop = {}) const;

    // Makes every matching file present in the local copy and returns its
    // folder. The handler sees bytes done out of the bytes announced. A file
    // whose size is not announced, or whose body outgrows it, is refused; so
    // is writing through a symbolic link inside the download base.
    std::filesystem::path snapshot(const std::string& repo, const std::string& revision, const std::vector<std::string>& globs,
                                   const ProgressHandler& onProgress = {}, std::stop_token stop = {}) const;

private:
    struct RemoteFile;

    // Refuses the whole listing when a name could not be written safely:
    // escaping the folder, too deep or too long for the file system, or a
    // file that another name makes a folder. Nothing on disk is examined.
    void checkWritable(const std::string& repo, const std::filesystem::path& folder, const std::vector<std::string>& names) const;
    // Refuses a path whose components below the download base include a
    // symbolic link: writing through one would land outside the cache.
    void refuseLinks(const std::string& repo, const std::filesystem::path& path) const;
    [[nodiscard]] std::vector<std::string> localFilenames(const std::string& repo, const std::vector<std::string>& globs) const;
    [[nodiscard]] HttpRequest request(std::string url, std::stop_token stop) const;
    [[nodiscard]] std::string fileURL(const std::string& repo, const std::string& revision, const std::string& name) const;
    [[nodiscard]] std::filesystem::path etagRecord(const std::string& repo, const std::string& name) const;
    [[nodiscard]] RemoteFile describeRemoteFile(const std::string& repo, const std::string& revision, const std::string& name,
                                                std::stop_token stop) const;
    [[nodiscard]] bool isComplete(const std::string& repo, const RemoteFile& file) const;
    // Remembers the file's ETag (the answer's, else the listing's) once the file is in place.
    void recordETag(const std::string& repo, const RemoteFile& file, const HttpResponse& response) const;
    void fetch(const std::string& repo, const RemoteFile& file, Progress& progress, const ProgressHandler& onProgress,
               std::stop_token stop) const;
    void fetchResuming(const std::string& repo, const RemoteFile& file, Progress& progress, const ProgressHandler& onProgress,
                       std::stop_token stop) const;
    void fetchIfIncomplete(const std::string& repo, const RemoteFile& file, Progress& progress, const ProgressHandler& onProgress,
                           std::stop_token stop) const;

    std::filesystem::path downloadBase_;
    std::optional<std::string> token_;
    std::string endpoint_;
    bool offline_;
    HttpTimeouts timeouts_;
    bool keepsPartialDownloads_ = false;
    std::shared_ptr<HttpClient> http_;
};

} // namespace platform

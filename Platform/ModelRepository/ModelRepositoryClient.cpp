#include "Platform/ModelRepository/ModelRepositoryClient.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/AtomicWrite.hpp"
#include "Platform/Foundation/EnvironmentFolders.hpp"
#include "Platform/Foundation/PendingFile.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"
#include "Platform/Http/CurlHttpClient.hpp"
#include "Platform/ModelRepository/ModelRepositoryError.hpp"
#include "Platform/ModelRepository/RepositoryFilePath.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pendingTag = "download";

bool matchesAny(const std::string& name, const std::vector<std::string>& globs)
{
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) { return ::fnmatch(glob.c_str(), name.c_str(), 0) == 0; });
}

bool isRepoComponent(std::string_view component)
{
    if (component.empty() || component == "." || component == "..") return false;
    return std::all_of(component.begin(), component.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

void checkRepo(const std::string& repo)
{
    const auto slash = repo.find('/');
    const bool valid = slash == std::string::npos ? isRepoComponent(repo)
                                                  : isRepoComponent(std::string_view(repo).substr(0, slash)) &&
                                                        isRepoComponent(std::string_view(repo).substr(slash + 1));
    if (!valid) throw ModelRepositoryError::invalidRepository(repo);
}

// Percent-encodes all but unreserved characters, and "/" when keepSlash.
std::string encoded(std::string_view text, bool keepSlash)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                c == '_' || c == '~' || (keepSlash && c == '/');
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
    }
    return out;
}

std::vector<std::string> listedNames(const std::string& repo, const std::string& body)
{
    nlohmann::json listing;
    try {
        listing = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        throw ModelRepositoryError::invalidListing(repo, error.what());
    }
    if (!listing.is_object() || !listing.contains("siblings") || !listing["siblings"].is_array()) {
        throw ModelRepositoryError::invalidListing(repo, "no \"siblings\" list");
    }
    std::vector<std::string> names;
    for (const auto& sibling : listing["siblings"]) {
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string()) {
            throw ModelRepositoryError::invalidListing(repo, "a sibling without \"rfilename\"");
        }
        names.push_back(sibling["rfilename"].get<std::string>());
    }
    return names;
}

// A recorded entity tag: a short header value.
std::optional<std::string> readText(const fs::path& file)
{
    try {
        return readRegularFile(file, 64 * 1024);
    } catch (const RegularFileError&) {
        return std::nullopt;
    }
}

} // namespace

struct ModelRepositoryClient::RemoteFile {
    std::string name;
    std::string url;
    fs::path destination;
    std::optional<std::uint64_t> size;
    std::optional<std::string> etag;
};

ModelRepositoryClient::ModelRepositoryClient(std::optional<fs::path> downloadBase, std::optional<std::string> token, std::string endpoint,
                                             bool /*useBackgroundSession: no background-transfer service here*/,
                                             std::optional<bool> useOfflineMode)
    : downloadBase_(downloadBase ? *downloadBase : defaultDownloadBase()),
      token_(std::move(token)),
      endpoint_(std::move(endpoint)),
      offline_(useOfflineMode.value_or(false)),
      http_(std::make_shared<CurlHttpClient>())
{
    while (endpoint_.ends_with('/')) endpoint_.pop_back();
}

fs::path ModelRepositoryClient::defaultDownloadBase()
{
    const fs::path root = EnvironmentFolders::baseFolder("XDG_CACHE_HOME", ".cache").value_or(fs::temp_directory_path());
    return root / "velmora" / "models";
}

bool ModelRepositoryClient::isPartialDownload(const fs::path& file)
{
    std::string pattern = ".*.";
    pattern.append(pendingTag).append("-??????");
    return ::fnmatch(pattern.c_str(), file.filename().c_str(), FNM_PERIOD) == 0;
}

std::string ModelRepositoryClient::describeRepo(const std::string& repo) { return "models/" + repo; }

fs::path ModelRepositoryClient::localRepoLocation(const std::string& repo) const
{
    checkRepo(repo);
    return downloadBase_ / "models" / repo;
}

fs::path ModelRepositoryClient::etagRecord(const std::string& repo, const std::string& name) const
{
    return downloadBase_ / "metadata" / repo / (name + ".etag");
}

HttpRequest ModelRepositoryClient::request(std::string url, std::stop_token stop) const
{
    HttpRequest request;
    request.url = std::move(url);
    request.bearerToken = token_;
    request.timeouts = timeouts_;
    request.stopToken = std::move(stop);
    return request;
}

std::string ModelRepositoryClient::fileURL(const std::string& repo, const std::string& revision, const std::string& name) const
{
    return endpoint_ + "/" + repo + "/resolve/" + encoded(revision, false) + "/" + encoded(name, true);
}

std::vector<std::string> ModelRepositoryClient::getFilenames(const std::string& repo, const std::string& revision,
                                                             const std::vector<std::string>& globs, std::stop_token stop) const
{
    const fs::path folder = localRepoLocation(repo);
    if (offline_) return localFilenames(repo, globs);
    const HttpResponse response = http_->send(request(endpoint_ + "/api/models/" + repo + "/revision/" + encoded(revision, false), stop));
    const std::vector<std::string> names = listedNames(repo, response.body);
    std::vector<std::string> matching;
    for (const std::string& name : names) {
        if (!repositoryFilePath(folder, name)) throw ModelRepositoryError::unsafeFileName(repo, name);
        if (matchesAny(name, globs) && std::find(matching.begin(), matching.end(), name) == matching.end()) matching.push_back(name);
    }
    return matching;
}

std::vector<std::string> ModelRepositoryClient::localFilenames(const std::string& repo, const std::vector<std::string>& globs) const
{
    const fs::path folder = localRepoLocation(repo);
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file(error) || isPartialDownload(it->path())) continue;
        const std::string name = it->path().lexically_relative(folder).generic_string();
        if (matchesAny(name, globs)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ModelRepositoryClient::RemoteFile ModelRepositoryClient::describeRemoteFile(const std::string& repo, const std::string& revision,
                                                                            const std::string& name, std::stop_token stop) const
{
    HttpRequest head = request(fileURL(repo, revision, name), std::move(stop));
    head.method = HttpRequest::Method::head;
    const HttpResponse response = http_->send(head);
    return RemoteFile{name, head.url, *repositoryFilePath(localRepoLocation(repo), name), response.contentLength(),
                      response.header("etag")};
}

bool ModelRepositoryClient::isComplete(const std::string& repo, const RemoteFile& file) const
{
    std::error_code error;
    if (!file.size || !fs::is_regular_file(file.destination, error)) return false;
    if (fs::file_size(file.destination, error) != *file.size || error) return false;
    if (!file.etag) return true;
    const auto recorded = readText(etagRecord(repo, file.name));
    return !recorded || *recorded == *file.etag;
}

void ModelRepositoryClient::fetch(const std::string& repo, const RemoteFile& file, Progress& progress, const ProgressHandler& onProgress,
                                  std::stop_token stop) const
{
    fs::create_directories(file.destination.parent_path());
    // A running download writes at least once per stall time or fails, so a
    // leftover younger than two of them may be another process's download.
    PendingFile::removeLeftovers(file.destination, pendingTag, 2 * timeouts_.stall);
    std::error_code ignored;
    fs::remove(etagRecord(repo, file.name), ignored);

    PendingFile pending(file.destination, pendingTag);
    HttpRequest get = request(file.url, std::move(stop));
    get.maxBodyBytes = std::nullopt;
    const std::int64_t before = progress.completedUnitCount();
    get.onProgress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
        progress.setCompletedUnitCount(before + static_cast<std::int64_t>(received));
        if (onProgress) onProgress(progress);
    };
    const HttpResponse response = http_->download(get, pending.path());
    const std::uint64_t received = fs::file_size(pending.path());
    const std::optional<std::uint64_t> expected = response.contentLength() ? response.contentLength() : file.size;
    if (expected && received != *expected) throw ModelRepositoryError::incompleteFile(file.name, *expected, received);
    pending.commit();
    progress.setCompletedUnitCount(before + static_cast<std::int64_t>(received));
    if (onProgress) onProgress(progress);
    // Recorded after the file is in place: a record never vouches for a file that is not.
    if (const auto etag = response.header("etag") ? response.header("etag") : file.etag) {
        const fs::path record = etagRecord(repo, file.name);
        fs::create_directories(record.parent_path());
        writeAtomically(record, *etag);
    }
}

fs::path ModelRepositoryClient::snapshot(const std::string& repo, const std::string& revision, const std::vector<std::string>& globs,
                                         const ProgressHandler& onProgress, std::stop_token stop) const
{
    const fs::path folder = localRepoLocation(repo);
    if (offline_) {
        if (localFilenames(repo, globs).empty()) throw ModelRepositoryError::offlineUnavailable(repo);
        return folder;
    }
    std::vector<RemoteFile> files;
    Progress progress;
    for (const std::string& name : getFilenames(repo, revision, globs, stop)) {
        files.push_back(describeRemoteFile(repo, revision, name, stop));
        progress.setTotalUnitCount(progress.totalUnitCount() + static_cast<std::int64_t>(files.back().size.value_or(0)));
    }
    if (onProgress) onProgress(progress);
    for (const RemoteFile& file : files) {
        if (isComplete(repo, file)) {
            progress.setCompletedUnitCount(progress.completedUnitCount() + static_cast<std::int64_t>(file.size.value_or(0)));
            if (onProgress) onProgress(progress);
            continue;
        }
        fetch(repo, file, progress, onProgress, stop);
    }
    return folder;
}

} // namespace platform

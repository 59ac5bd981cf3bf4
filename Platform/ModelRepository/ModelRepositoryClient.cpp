/*
 * Lists a model repository over HTTP and downloads its files into a folder per repository below
 * downloadBase_, with their entity tags in a separate tree. A listing is checked as a whole before
 * its files are fetched; each file is then described by a HEAD request and transferred only if the
 * local copy does not fit that answer. fetchFile() and snapshot() both lead to
 * fetchIfIncomplete(), which picks a fresh temporary file or a resumable partial one. A transfer
 * first removes the old tag record, then puts the file in place, then writes the new record.
 * Offline, the answers come from the local folder alone.
 */
#include "Platform/ModelRepository/ModelRepositoryClient.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/AtomicWrite.hpp"
#include "Platform/Foundation/EnvironmentFolders.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/PendingFile.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"
#include "Platform/Http/CurlHttpClient.hpp"
#include "Platform/ModelRepository/ModelRepositoryError.hpp"
#include "Platform/ModelRepository/RepositoryFilePath.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Part of the temporary files' names. fitsOnDisk() counts its length, isPartialDownload() matches
// it and removeLeftovers() is given it, so they must all share this one text.
constexpr std::string_view pendingTag = "download";

// Deeper names are refused; no real repository comes near.
constexpr std::ptrdiff_t maxNameDepth = 64;

// How much longer than announced a body may grow: a file replaced between its
// HEAD and its GET comes with its own length, which is checked after.
std::uint64_t bodyBound(std::uint64_t announced)
{
    // One percent plus 64 KiB: 1000000 announced bytes allow 1075536. The sum stops at the largest
    // value instead of wrapping round to a tiny bound.
    const std::uint64_t margin = announced / 100 + 64 * 1024;
    return announced > std::numeric_limits<std::uint64_t>::max() - margin ? std::numeric_limits<std::uint64_t>::max() : announced + margin;
}

// Whether the file system takes a file at `relative` ("/"-separated) below a
// folder whose path has `folderBytes` bytes, its name lengthened by
// `suffixBytes`: the temporary file written beside it has the longest name.
// Counted on the text, as a listing may hold a million names.
bool fitsOnDisk(std::size_t folderBytes, std::string_view relative, std::size_t suffixBytes)
{
    // Measured with a one-letter name, which is taken off again, plus the six trailing characters
    // that isPartialDownload() matches with question marks.
    static const std::size_t temporaryBytes = PendingFile::namePrefix("x", pendingTag).size() - 1 + 6;
    const std::size_t lengthening = suffixBytes + temporaryBytes;
    // PATH_MAX counts the terminating null, so the sum has to stay below it; NAME_MAX does not, so
    // a component may reach it exactly. The 1 is the slash after the folder.
    if (folderBytes + 1 + relative.size() + lengthening >= PATH_MAX) return false;
    std::size_t start = 0;
    // Folder components are measured as they stand, since only the last one is lengthened: for
    // "a/b.bin" the loop checks "a", and the return checks "b.bin" with its additions.
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', start)) {
        if (slash - start > NAME_MAX) return false;
        start = slash + 1;
    }
    return relative.size() - start + lengthening <= NAME_MAX;
}

// Runs a step on the local copy; a file-system failure becomes a refusal that names it.
template <typename Step>
void onLocalCopy(const std::string& repo, Step&& step)
{
    // The exceptions of std::filesystem derive from std::system_error and are caught with it.
    try {
        step();
    } catch (const std::system_error& error) {
        throw ModelRepositoryError::localCopyFailed(repo, error.what());
    }
}

bool matchesAny(const std::string& name, const std::vector<std::string>& globs)
{
    // Without FNM_PATHNAME a "*" also matches slashes, so "*.json" takes "sub/config.json". An
    // empty list of globs matches nothing.
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) { return ::fnmatch(glob.c_str(), name.c_str(), 0) == 0; });
}

bool isRepoComponent(std::string_view component)
{
    // Refusing "." and ".." keeps a repository name from climbing out of the download folder. The
    // characters allowed below need no escaping, which is why the request addresses use the name
    // as it is.
    if (component.empty() || component == "." || component == "..") return false;
    return std::all_of(component.begin(), component.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

void checkRepo(const std::string& repo)
{
    const auto slash = repo.find('/');
    // Accepts "name" or "owner/name". Only the first slash splits, so "a/b/c" leaves "b/c" as the
    // second part, and its slash is refused.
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
        // char may be signed, and a negative value would index outside the hex table. The two
        // bytes C3 A9 of an accented letter become "%C3%A9".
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

std::optional<std::uint64_t> listedSize(const std::string& repo, const nlohmann::json& object)
{
    // A missing size is allowed and stays unknown; one that is negative, fractional or not a
    // number refuses the listing.
    if (!object.contains("size")) return std::nullopt;
    const auto& size = object["size"];
    if (!size.is_number_unsigned()) throw ModelRepositoryError::invalidListing(repo, "a size that is not a count of bytes");
    return size.get<std::uint64_t>();
}

bool isSHA256(const std::string& text)
{
    // Upper-case digits are refused, so accepted digests have a single spelling and can be
    // compared as text.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<RepositoryFileInfo> listedFiles(const std::string& repo, const std::string& body)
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
    std::vector<RepositoryFileInfo> files;
    for (const auto& sibling : listing["siblings"]) {
        // One malformed entry refuses the whole listing, so no caller works from a partly read
        // one.
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string()) {
            throw ModelRepositoryError::invalidListing(repo, "a sibling without \"rfilename\"");
        }
        RepositoryFileInfo file{sibling["rfilename"].get<std::string>(), listedSize(repo, sibling), std::nullopt};
        // A file in large-file storage: its own size and digest, not its pointer's.
        if (sibling.contains("lfs") && sibling["lfs"].is_object()) {
            const auto& lfs = sibling["lfs"];
            // Without a size of its own in the "lfs" object, the file keeps the sibling's.
            if (const auto size = listedSize(repo, lfs)) file.size = size;
            if (lfs.contains("sha256")) {
                if (!lfs["sha256"].is_string() || !isSHA256(lfs["sha256"].get<std::string>())) {
                    throw ModelRepositoryError::invalidListing(repo, "a malformed SHA-256 for " + file.name);
                }
                file.sha256 = lfs["sha256"].get<std::string>();
            }
        }
        files.push_back(std::move(file));
    }
    return files;
}

// Where a download that may be resumed keeps what has arrived.
fs::path partialPath(const fs::path& destination)
{
    // "model.bin" becomes ".model.bin.partial" in the same folder, so the final rename stays on
    // one file system and isPartialDownload() can tell the file from a finished one.
    std::string name(".");
    name.append(destination.filename().native()).append(".partial");
    return destination.parent_path() / name;
}

// Whether a "Content-Range: bytes <first>-<last>/<size>" answer starts at `offset`.
bool rangeStartsAt(const std::optional<std::string>& contentRange, std::uint64_t offset)
{
    // The closing "-" matters: an offset of 10 must not accept "bytes 100-199/200".
    return contentRange && contentRange->starts_with("bytes " + std::to_string(offset) + "-");
}

// A recorded entity tag: a short header value.
std::optional<std::string> readText(const fs::path& file)
{
    // A record that cannot be read counts as none: isComplete() then goes by size, and
    // fetchResuming() starts from the beginning.
    try {
        return readRegularFile(file, 64 * 1024);
    } catch (const RegularFileError&) {
        return std::nullopt;
    }
}

} // namespace

// What the HEAD request said about one file, with the place it goes to. The size is the one
// announced then, against which the local copy is judged; the tag is empty when the server sent
// none.
struct ModelRepositoryClient::RemoteFile {
    std::string name;
    std::string url;
    fs::path destination;
    std::uint64_t size = 0;
    std::optional<std::string> etag;
};

// Trailing slashes are cut from the endpoint because the request addresses add their own. Without
// a stated choice the client works online.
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
    // Without a cache folder from the environment, the system's temporary folder takes its place.
    const fs::path root = EnvironmentFolders::baseFolder("XDG_CACHE_HOME", ".cache").value_or(fs::temp_directory_path());
    return root / "velmora" / "models";
}

bool ModelRepositoryClient::isPartialDownload(const fs::path& file)
{
    // Matches names such as ".model.bin.download-a1B2c3" and ".model.bin.partial", so that
    // localFilenames() does not offer unfinished downloads as repository files.
    std::string pattern = ".*.";
    pattern.append(pendingTag).append("-??????");
    const fs::path name = file.filename();
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0 || ::fnmatch(".*.partial", name.c_str(), FNM_PERIOD) == 0;
}

std::string ModelRepositoryClient::describeRepo(const std::string& repo) { return "models/" + repo; }

fs::path ModelRepositoryClient::localRepoLocation(const std::string& repo) const
{
    // The check sits here because listFiles(), fetchFile() and snapshot() ask for the folder
    // first, so a bad name is refused before it reaches a path or an address.
    checkRepo(repo);
    return downloadBase_ / "models" / repo;
}

fs::path ModelRepositoryClient::etagRecord(const std::string& repo, const std::string& name) const
{
    // Kept outside the "models" tree, so that a record does not turn up among a repository's local
    // files. "config.json" is recorded as "config.json.etag".
    return downloadBase_ / "metadata" / repo / (name + ".etag");
}

HttpRequest ModelRepositoryClient::request(std::string url, std::stop_token stop) const
{
    // The HEAD, GET and listing requests all start from this one, so each carries the same token,
    // timeouts and stop token.
    HttpRequest request;
    request.url = std::move(url);
    request.bearerToken = token_;
    request.timeouts = timeouts_;
    request.stopToken = std::move(stop);
    return request;
}

std::string ModelRepositoryClient::fileURL(const std::string& repo, const std::string& revision, const std::string& name) const
{
    // The revision has to stay one path segment, so "refs/pr/1" becomes "refs%2Fpr%2F1", while the
    // slashes of a file name separate its folders and are kept.
    return endpoint_ + "/" + repo + "/resolve/" + encoded(revision, false) + "/" + encoded(name, true);
}

std::vector<std::string> ModelRepositoryClient::getFilenames(const std::string& repo, const std::string& revision,
                                                             const std::vector<std::string>& globs, std::stop_token stop) const
{
    // The revision plays no part offline, as the local folder does not say which one it holds.
    if (offline_) return localFilenames(repo, globs);
    std::vector<std::string> names;
    for (RepositoryFileInfo& file : listFiles(repo, revision, globs, std::move(stop))) names.push_back(std::move(file.name));
    return names;
}

std::vector<RepositoryFileInfo> ModelRepositoryClient::listFiles(const std::string& repo, const std::string& revision,
                                                                 const std::vector<std::string>& globs, std::stop_token stop) const
{
    // Computed before the offline branch so that the repository name is checked in either mode,
    // and before it goes into the address below.
    const fs::path folder = localRepoLocation(repo);
    if (offline_) {
        std::vector<RepositoryFileInfo> files;
        for (std::string& name : localFilenames(repo, globs)) files.push_back({std::move(name), std::nullopt, std::nullopt});
        return files;
    }
    const HttpResponse response =
        http_->send(request(endpoint_ + "/api/models/" + repo + "/revision/" + encoded(revision, false) + "?blobs=true", stop));
    std::vector<RepositoryFileInfo> files = listedFiles(repo, response.body);
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const RepositoryFileInfo& file : files) names.push_back(file.name);
    // All listed names are checked, not just those the globs select, so one that cannot be written
    // refuses the repository whatever was asked for.
    checkWritable(repo, folder, names);
    std::vector<RepositoryFileInfo> matching;
    std::unordered_set<std::string> seen;
    seen.reserve(files.size());
    for (RepositoryFileInfo& file : files) {
        // The globs are tried first, so seen holds only matching names. A name listed twice is
        // kept once, with the size and digest of its first entry.
        if (matchesAny(file.name, globs) && seen.insert(file.name).second) matching.push_back(std::move(file));
    }
    return matching;
}

// Refuses the list at the first name that cannot be written. The first pass judges each name
// alone, for leaving the folder, depth and length; the second compares the names with each other.
// relatives runs parallel to names, so that the second pass can report a name as it was listed.
void ModelRepositoryClient::checkWritable(const std::string& repo, const fs::path& folder, const std::vector<std::string>& names) const
{
    // Destinations are this folder + a normalised relative name; ETag records
    // this one + the name as listed + ".etag", or ".partial" for a kept download.
    const std::string prefix = (folder.lexically_normal() / "").native();
    // The one-letter name only serves to reach the folder that holds the repository's records.
    const std::size_t recordFolderBytes = etagRecord(repo, "x").parent_path().native().size();
    std::vector<std::string> relatives;
    relatives.reserve(names.size());
    for (const std::string& name : names) {
        // The length is tested first, so an oversized name is not even normalised. The prefix ends
        // in a slash; without it a destination in "models/ab" would pass as inside "models/a".
        const auto destination = name.size() < PATH_MAX ? repositoryFilePath(folder, name) : std::nullopt;
        if (!destination || !destination->native().starts_with(prefix)) throw ModelRepositoryError::unsafeFileName(repo, name);
        std::string relative = destination->native().substr(prefix.size());
        // 63 slashes, which is 64 components, are the most accepted. The records are measured with
        // ".partial", the longer of their two endings, so ".etag" fits as well.
        if (std::count(relative.begin(), relative.end(), '/') >= maxNameDepth || !fitsOnDisk(prefix.size() - 1, relative, 0) ||
            !fitsOnDisk(recordFolderBytes, name, std::string_view(".partial").size())) {
            throw ModelRepositoryError::unsafeFileName(repo, name);
        }
        relatives.push_back(std::move(relative));
    }
    // A name whose folder another name makes a file can be neither.
    std::unordered_set<std::string_view> files;
    // The set holds views into the strings of relatives, which must not change while it is in use.
    files.reserve(relatives.size());
    files.insert(relatives.begin(), relatives.end());
    for (std::size_t i = 0; i < relatives.size(); ++i) {
        const std::string_view relative = relatives[i];
        // Looks up each parent folder of the name: with "a" and "a/b" both listed, the parent "a"
        // is found among the files. The full name is not looked up, so a name listed twice passes.
        for (auto slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
            if (files.contains(relative.substr(0, slash))) throw ModelRepositoryError::unsafeFileName(repo, names[i]);
        }
    }
}

void ModelRepositoryClient::refuseLinks(const std::string& repo, const fs::path& path) const
{
    // Walks from the download folder towards the path one component at a time, looking at each
    // entry itself and not at what it points to. The download folder is not checked, so it may be
    // a link. A missing component ends the walk, as nothing can exist below it. symlink_status()
    // may throw, which is why the callers run this inside onLocalCopy().
    fs::path current = downloadBase_;
    for (const fs::path& component : path.lexically_normal().lexically_relative(downloadBase_.lexically_normal())) {
        current /= component;
        const fs::file_status status = fs::symlink_status(current);
        if (fs::is_symlink(status)) throw ModelRepositoryError::localCopyFailed(repo, current.string() + " is a symbolic link");
        if (!fs::exists(status)) return;
    }
}

std::vector<std::string> ModelRepositoryClient::localFilenames(const std::string& repo, const std::vector<std::string>& globs) const
{
    const fs::path folder = localRepoLocation(repo);
    std::vector<std::string> names;
    std::error_code error;
    // A folder that does not exist sets the error at once and gives an empty list, which
    // fetchFile() and snapshot() report as unavailable offline.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file(error) || isPartialDownload(it->path())) continue;
        const std::string name = it->path().lexically_relative(folder).generic_string();
        if (matchesAny(name, globs)) names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

ModelRepositoryClient::RemoteFile ModelRepositoryClient::describeRemoteFile(const std::string& repo, const std::string& revision,
                                                                            const std::string& name, std::stop_token stop) const
{
    HttpRequest head = request(fileURL(repo, revision, name), std::move(stop));
    head.method = HttpRequest::Method::head;
    const HttpResponse response = http_->send(head);
    const std::optional<std::uint64_t> size = response.contentLength();
    // The size is required because the progress total, the body's bound and the test for
    // completeness all rest on it.
    if (!size) throw ModelRepositoryError::unannouncedSize(name);
    // repositoryFilePath() is dereferenced unchecked, so the name must have passed
    // checkWritable(): fetchFile() calls it directly, snapshot() through the listing.
    return RemoteFile{name, head.url, *repositoryFilePath(localRepoLocation(repo), name), *size, response.header("etag")};
}

bool ModelRepositoryClient::isComplete(const std::string& repo, const RemoteFile& file) const
{
    // The cheap tests come first: a regular file, then its size, then the tag. Size alone decides
    // when the server sent no tag or none was recorded; only a recorded tag that differs makes a
    // file of the right size count as outdated.
    std::error_code error;
    if (!fs::is_regular_file(file.destination, error)) return false;
    if (fs::file_size(file.destination, error) != file.size || error) return false;
    if (!file.etag) return true;
    const auto recorded = readText(etagRecord(repo, file.name));
    return !recorded || *recorded == *file.etag;
}

void ModelRepositoryClient::recordETag(const std::string& repo, const RemoteFile& file, const HttpResponse& response) const
{
    // Recorded after the file is in place: a record never vouches for a file that is not.
    const fs::path record = etagRecord(repo, file.name);
    // The tag of the GET response comes first, as it belongs to the bytes that arrived; the one
    // from the HEAD request stands in for it. With neither, nothing is recorded.
    if (const auto etag = response.header("etag") ? response.header("etag") : file.etag) {
        onLocalCopy(repo, [&] {
            fs::create_directories(record.parent_path());
            writeAtomically(record, *etag);
        });
    }
}

void ModelRepositoryClient::fetch(const std::string& repo, const RemoteFile& file, Progress& progress, const ProgressHandler& onProgress,
                                  std::stop_token stop) const
{
    const fs::path record = etagRecord(repo, file.name);
    std::optional<PendingFile> pending;
    onLocalCopy(repo, [&] {
        fs::create_directories(file.destination.parent_path());
        // A running download writes at least once per stall time or fails, so a
        // leftover younger than two of them may be another process's download.
        PendingFile::removeLeftovers(file.destination, pendingTag, 2 * timeouts_.stall);
        std::error_code ignored;
        // The old tag goes before the transfer, so that it does not end up beside the new file,
        // which isComplete() would then take for outdated.
        fs::remove(record, ignored);
        pending.emplace(file.destination, pendingTag);
    });

    HttpRequest get = request(file.url, std::move(stop));
    // Bounded by the announced size, which also scales the transfer's deadline.
    get.maxBodyBytes = bodyBound(file.size);
    // The count so far covers the files before this one: with 300 bytes done and 50 received, the
    // handler reports 350.
    const std::int64_t before = progress.completedUnitCount();
    get.onProgress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
        progress.setCompletedUnitCount(before + static_cast<std::int64_t>(received));
        if (onProgress) onProgress(progress);
    };
    const HttpResponse response = http_->download(get, pending->path());
    const std::uint64_t received = response.bodyBytes;
    // The length in the GET response takes precedence, since the file may have changed after the
    // HEAD request. commit() is reached only when the byte count agrees.
    const std::uint64_t expected = response.contentLength().value_or(file.size);
    if (received != expected) throw ModelRepositoryError::incompleteFile(file.name, expected, received);
    onLocalCopy(repo, [&] { pending->commit(); });
    progress.setCompletedUnitCount(before + static_cast<std::int64_t>(received));
    if (onProgress) onProgress(progress);
    recordETag(repo, file, response);
}

// Downloads into a partial file that outlives a failure, so that a later call can ask for just the
// rest. The first step, under the folder's lock, settles one of three cases: the file is already
// complete, the partial file can be continued at offset, or it is emptied and begun again.
void ModelRepositoryClient::fetchResuming(const std::string& repo, const RemoteFile& file, Progress& progress,
                                          const ProgressHandler& onProgress, std::stop_token stop) const
{
    const fs::path record = etagRecord(repo, file.name);
    const fs::path partial = partialPath(file.destination);
    // The ETag of the file whose start the partial file holds.
    fs::path partialRecord = record;
    // Replaces only the last extension: "model.bin.etag" becomes "model.bin.partial" in the
    // metadata tree.
    partialRecord.replace_extension(".partial");
    // Declared outside the step so that the lock is held through the download and the rename,
    // until the method returns.
    std::optional<FileLock> lock;
    std::uint64_t offset = 0;
    bool done = false;
    onLocalCopy(repo, [&] {
        fs::create_directories(file.destination.parent_path());
        refuseLinks(repo, partial);
        // Processes fetching into one folder take turns; the one that waited
        // may find the file complete.
        lock.emplace(file.destination.parent_path());
        if (isComplete(repo, file)) {
            done = true;
            return;
        }
        PendingFile::removeLeftovers(file.destination, pendingTag, 2 * timeouts_.stall);
        std::error_code ignored;
        fs::remove(record, ignored);
        refuseLinks(repo, partialRecord);
        if (fs::exists(fs::symlink_status(partial))) offset = fs::file_size(partial);
        // Only the same strong tag makes a range request safe: the rest must
        // come from the same file as the start.
        const bool resumable = file.etag && !file.etag->starts_with("W/") && readText(partialRecord) == file.etag && offset < file.size;
        // The old bytes go before the new tag is written. The other way round, an interruption in
        // between would leave the start of one file recorded under the tag of another, and the
        // next try would continue it.
        if (!resumable) {
            if (offset > 0) fs::resize_file(partial, 0);
            offset = 0;
            fs::remove(partialRecord, ignored);
            // Written before the transfer, so that an interrupted one can be continued. Without a
            // tag there is no record, and the next try begins at zero.
            if (file.etag) {
                fs::create_directories(partialRecord.parent_path());
                writeAtomically(partialRecord, *file.etag);
            }
        }
    });
    if (done) {
        progress.setCompletedUnitCount(progress.completedUnitCount() + static_cast<std::int64_t>(file.size));
        if (onProgress) onProgress(progress);
        return;
    }

    HttpRequest get = request(file.url, std::move(stop));
    // The bound covers the whole file even when only the rest is requested, as the server may
    // answer with all of it.
    get.maxBodyBytes = bodyBound(file.size);
    // With 400 of 1000 bytes kept this asks for "bytes=400-". If-Range makes the server send that
    // rest with status 206 only while the tag still holds, and otherwise the whole file.
    if (offset > 0) {
        get.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        get.headers.emplace_back("If-Range", *file.etag);
    }
    const std::int64_t before = progress.completedUnitCount();
    get.onProgress = [&](std::uint64_t received, std::optional<std::uint64_t> expected) {
        // A whole file instead of the rest restarts the count.
        const bool whole = expected && *expected != file.size - offset;
        // With 400 of 1000 bytes kept, an expected body of 600 counts on from 400, and one of 1000
        // counts from zero. An unknown length is taken for the rest.
        progress.setCompletedUnitCount(before + static_cast<std::int64_t>(received + (whole ? 0 : offset)));
        if (onProgress) onProgress(progress);
    };
    const HttpResponse response = http_->download(get, partial);
    const bool resumed = response.status == 206;
    // A status other than 206 means that the body is the whole file and the kept bytes no longer
    // count.
    const std::uint64_t start = resumed ? offset : 0;
    std::error_code error;
    // A range that begins elsewhere would not join up with the kept bytes, so the partial file is
    // removed and the next try starts afresh.
    if (resumed && !rangeStartsAt(response.header("content-range"), offset)) {
        fs::remove(partial, error);
        throw ModelRepositoryError::incompleteFile(file.name, file.size, 0);
    }
    // Content-Length describes only the body sent: a start of 400 and a length of 600 give 1000
    // expected bytes.
    const std::uint64_t expected = start + response.contentLength().value_or(file.size - start);
    const std::uint64_t received = start + response.bodyBytes;
    // What arrived stays for the next try unless it cannot be the file's start.
    if (received != expected) throw ModelRepositoryError::incompleteFile(file.name, expected, received);
    // The counts above come from the response; this compares them with what is really on disk
    // before the file takes its final name.
    if (fs::file_size(partial, error) != received || error) {
        fs::remove(partial, error);
        throw ModelRepositoryError::incompleteFile(file.name, expected, received);
    }
    onLocalCopy(repo, [&] {
        // The rename comes first: if the step stops after it, only a record without a partial file
        // remains, and the next call finds no partial file and keeps its offset at 0.
        fs::rename(partial, file.destination);
        fs::remove(partialRecord);
    });
    progress.setCompletedUnitCount(before + static_cast<std::int64_t>(received));
    if (onProgress) onProgress(progress);
    recordETag(repo, file, response);
}

void ModelRepositoryClient::fetchIfIncomplete(const std::string& repo, const RemoteFile& file, Progress& progress,
                                              const ProgressHandler& onProgress, std::stop_token stop) const
{
    // Links are refused before isComplete() runs, since it would follow them to a file or a record
    // elsewhere.
    onLocalCopy(repo, [&] {
        refuseLinks(repo, file.destination);
        refuseLinks(repo, etagRecord(repo, file.name));
    });
    if (isComplete(repo, file)) {
        // A file that needs no transfer still counts with its full size, or the progress would not
        // reach its total.
        progress.setCompletedUnitCount(progress.completedUnitCount() + static_cast<std::int64_t>(file.size));
        if (onProgress) onProgress(progress);
        return;
    }
    if (keepsPartialDownloads_) {
        fetchResuming(repo, file, progress, onProgress, std::move(stop));
    } else {
        fetch(repo, file, progress, onProgress, std::move(stop));
    }
}

fs::path ModelRepositoryClient::fetchFile(const std::string& repo, const std::string& revision, const std::string& name,
                                          const ProgressHandler& onProgress, std::stop_token stop) const
{
    const fs::path folder = localRepoLocation(repo);
    // Done in both modes, as the paths computed below and in describeRemoteFile() are dereferenced
    // on the strength of it.
    checkWritable(repo, folder, {name});
    if (offline_) {
        if (localFilenames(repo, {name}).empty()) throw ModelRepositoryError::offlineUnavailable(repo);
        return *repositoryFilePath(folder, name);
    }
    const RemoteFile file = describeRemoteFile(repo, revision, name, stop);
    Progress progress(static_cast<std::int64_t>(file.size));
    if (onProgress) onProgress(progress);
    fetchIfIncomplete(repo, file, progress, onProgress, std::move(stop));
    return file.destination;
}

fs::path ModelRepositoryClient::snapshot(const std::string& repo, const std::string& revision, const std::vector<std::string>& globs,
                                         const ProgressHandler& onProgress, std::stop_token stop) const
{
    const fs::path folder = localRepoLocation(repo);
    if (offline_) {
        // One matching local file is enough, because offline there is no listing that would show
        // which others belong to the snapshot.
        if (localFilenames(repo, globs).empty()) throw ModelRepositoryError::offlineUnavailable(repo);
        return folder;
    }
    std::vector<RemoteFile> files;
    Progress progress;
    // Describes all the files before fetching the first, so that the total is known from the first
    // report: sizes of 300 and 700 give 1000 at once. This costs one HEAD request per file.
    for (const std::string& name : getFilenames(repo, revision, globs, stop)) {
        files.push_back(describeRemoteFile(repo, revision, name, stop));
        progress.setTotalUnitCount(progress.totalUnitCount() + static_cast<std::int64_t>(files.back().size));
    }
    if (onProgress) onProgress(progress);
    // Fetches one file after another. A failure leaves those already finished in place, and a
    // later call passes over them as long as isComplete() accepts them.
    for (const RemoteFile& file : files) fetchIfIncomplete(repo, file, progress, onProgress, stop);
    return folder;
}

} // namespace platform

#pragma once

// A model repository served over loopback HTTP the way the hosted model
// service serves one: the listing at /api/models/<repo>/revision/<rev> and
// each file at /<repo>/resolve/<rev>/<path>. Files can be made to misbehave.
// Suites that include this link PkgConfig::HTTPLIB themselves.

#include "tests/Support/LoopbackServer.hpp"
#include "tests/Support/ReadFile.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

class FakeModelRepository {
public:
    enum class Behaviour {
        normal,
        redirected,    // a 302 to another path of the server
        truncated,     // announces its size, sends half, drops the connection
        truncatedOnce, // truncated for the first GET, normal after
        held,          // sends half, then waits at the server's gate
        missing,       // 404
        failing,       // 500
        // Each announces its size to a HEAD, then streams a chunked body that
        // would go on for a minute if the client did not hang up (a bound so
        // that a client without its own cannot hang the run):
        endless,   // as fast as the client reads
        trickling, // one byte every 20 ms, never a stall
        unsized,   // its content, chunked also to a HEAD: no size announced
    };

    explicit FakeModelRepository(std::string repo = "owner/name") : repo_(std::move(repo))
    {
        auto& server = loopback_.server();
        server.Get(R"(/api/models/(.+)/revision/([^/]+))",
                   [this](const httplib::Request& req, httplib::Response& res) { listing(req, res); });
        server.Get(R"(/(.+)/resolve/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) { file(req, res); });
        server.Get(R"(/moved/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            serve(req, req.matches[1].str(), res);
        });
        loopback_.start();
    }

    void addFile(const std::string& name, std::string content, std::optional<std::string> etag = std::nullopt)
    {
        std::lock_guard lock(mutex_);
        if (!files_.contains(name)) listed_.push_back(name);
        std::string tag = etag ? std::move(*etag) : std::to_string(std::hash<std::string>{}(content));
        files_[name] = File{std::move(content), std::move(tag)};
    }
    // Every file under `folder`, named `prefix` + its relative path.
    void addFolder(const std::filesystem::path& folder, const std::string& prefix)
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            addFile(prefix + entry.path().lexically_relative(folder).generic_string(), readFile(entry.path()));
        }
    }
    // A name in the listing that no file backs.
    void addListedName(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        listed_.push_back(name);
    }
    void setBehaviour(const std::string& name, Behaviour behaviour)
    {
        std::lock_guard lock(mutex_);
        behaviours_[name] = behaviour;
    }
    // Lists the file as one in large-file storage with this SHA-256, as the
    // listing with blob details (?blobs=true) does; std::nullopt: as a plain file.
    void setLargeFileDigest(const std::string& name, std::optional<std::string> sha256)
    {
        std::lock_guard lock(mutex_);
        if (sha256) {
            digests_[name] = std::move(*sha256);
        } else {
            digests_.erase(name);
        }
    }
    void setListingStatus(int status)
    {
        std::lock_guard lock(mutex_);
        listingStatus_ = status;
    }
    void setListingBody(std::string body)
    {
        std::lock_guard lock(mutex_);
        listingBody_ = std::move(body);
    }

    // GET requests of a file's body (HEAD requests not counted).
    [[nodiscard]] int downloads(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        const auto found = downloads_.find(name);
        return found == downloads_.end() ? 0 : found->second;
    }
    // The "Range" header of each GET of a file's body, empty when it had none.
    [[nodiscard]] std::vector<std::string> ranges(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        const auto found = ranges_.find(name);
        return found == ranges_.end() ? std::vector<std::string>{} : found->second;
    }
    [[nodiscard]] int requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    [[nodiscard]] std::vector<std::string> authorizations() const
    {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }

    [[nodiscard]] const std::string& repo() const noexcept { return repo_; }
    [[nodiscard]] std::string endpoint() const { return loopback_.base(); }
    [[nodiscard]] LoopbackServer& loopback() noexcept { return loopback_; }

private:
    struct File {
        std::string content;
        std::string etag;
    };

    void note(const httplib::Request& req)
    {
        ++requests_;
        authorizations_.push_back(req.get_header_value("Authorization"));
    }

    void listing(const httplib::Request& req, httplib::Response& res)
    {
        std::lock_guard lock(mutex_);
        note(req);
        if (req.matches[1].str() != repo_) {
            res.status = 404;
            return;
        }
        if (listingStatus_ != 200) {
            res.status = listingStatus_;
            return;
        }
        if (listingBody_) {
            res.set_content(*listingBody_, "application/json");
            return;
        }
        nlohmann::json siblings = nlohmann::json::array();
        const bool blobs = req.get_param_value("blobs") == "true";
        for (const auto& name : listed_) {
            nlohmann::json sibling{{"rfilename", name}};
            const auto file = files_.find(name);
            if (blobs && file != files_.end()) {
                sibling["size"] = file->second.content.size();
                if (digests_.contains(name)) sibling["lfs"] = {{"sha256", digests_[name]}, {"size", file->second.content.size()}};
            }
            siblings.push_back(std::move(sibling));
        }
        res.set_content(nlohmann::json{{"id", repo_}, {"siblings", siblings}}.dump(), "application/json");
    }

    void file(const httplib::Request& req, httplib::Response& res)
    {
        std::unique_lock lock(mutex_);
        note(req);
        const std::string name = req.matches[3].str();
        if (req.matches[1].str() != repo_ || !files_.contains(name)) {
            res.status = 404;
            return;
        }
        auto behaviour = behaviours_.contains(name) ? behaviours_[name] : Behaviour::normal;
        if (req.method == "GET") ranges_[name].push_back(req.get_header_value("Range"));
        if (behaviour == Behaviour::truncatedOnce) {
            if (req.method == "GET") behaviours_[name] = Behaviour::normal;
            behaviour = Behaviour::truncated;
        }
        switch (behaviour) {
        case Behaviour::missing: res.status = 404; return;
        case Behaviour::failing: res.status = 500; return;
        case Behaviour::redirected:
            res.set_redirect("/moved/" + name);
            res.set_content("Found. Redirecting to /moved/" + name, "text/plain");
            return;
        case Behaviour::truncated:
        case Behaviour::truncatedOnce:
        case Behaviour::held: break;
        case Behaviour::normal: serve(req, name, res); return;
        case Behaviour::endless:
        case Behaviour::trickling:
            if (req.method == "HEAD") {
                serve(req, name, res);
                return;
            }
            ++downloads_[name];
            res.set_chunked_content_provider("application/octet-stream", behaviour == Behaviour::endless ? endlessBody : tricklingBody);
            return;
        case Behaviour::unsized: {
            if (req.method == "GET") ++downloads_[name];
            const std::string content = files_[name].content;
            res.set_chunked_content_provider("application/octet-stream", [content](std::size_t, httplib::DataSink& sink) {
                sink.write(content.data(), content.size());
                sink.done();
                return true;
            });
            return;
        }
        }
        if (req.method == "GET") ++downloads_[name];
        const std::string content = files_[name].content;
        res.set_header("ETag", files_[name].etag);
        const bool hold = behaviour == Behaviour::held;
        res.set_content_provider(content.size(), "application/octet-stream",
                                 [this, content, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::size_t half = content.size() / 2;
                                     if (offset == 0) return sink.write(content.data(), half);
                                     if (!hold) return false;
                                     loopback_.holdAtGate();
                                     return sink.write(content.data() + half, content.size() - half);
                                 });
    }

    static bool endlessBody(std::size_t offset, httplib::DataSink& sink)
    {
        static const std::string chunk(64 * 1024, 'e');
        if (offset >= 64u * 1024 * 1024) {
            sink.done();
            return true;
        }
        return sink.write(chunk.data(), chunk.size());
    }
    static bool tricklingBody(std::size_t offset, httplib::DataSink& sink)
    {
        if (offset >= 3000) {
            sink.done();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sink.write("t", 1);
    }

    // Called with the mutex held.
    void serve(const httplib::Request& req, const std::string& name, httplib::Response& res)
    {
        const auto found = files_.find(name);
        if (found == files_.end()) {
            res.status = 404;
            return;
        }
        if (req.method == "GET") ++downloads_[name];
        res.set_header("ETag", found->second.etag);
        res.set_content(found->second.content, "application/octet-stream");
    }

    std::string repo_;
    mutable std::mutex mutex_;
    std::vector<std::string> listed_;
    std::map<std::string, File> files_;
    std::map<std::string, Behaviour> behaviours_;
    std::map<std::string, int> downloads_;
    std::map<std::string, std::vector<std::string>> ranges_;
    std::map<std::string, std::string> digests_;
    std::vector<std::string> authorizations_;
    std::optional<std::string> listingBody_;
    int listingStatus_ = 200;
    int requests_ = 0;
    // Last, so that the server stops before the state its handlers read goes.
    LoopbackServer loopback_;
};

} // namespace testsupport

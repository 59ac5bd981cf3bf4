#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// The user's settings: typed values under text keys, standing in for the
// platform's user defaults. A persistent store keeps them in one JSON object
// in a file, rewritten atomically after every change, so a crash leaves the
// old file or the new one; several processes may share the file, each write
// taking the others' keys from it and putting only the keys changed here
// over them. An in-memory store keeps them for the process only. Every operation may be called from any thread and throws nothing
// but what an observer throws.
class SettingsStore {
public:
    using Diagnostics = std::function<void(const std::string& line)>;
    using Observer = std::function<void(const std::string& key)>;
    using ObserverToken = std::uint64_t;

    // Settings are a few short values (a real file holds some 1 kB): a file of
    // more is no settings file. Neither a larger file nor one whose written
    // form would be larger is read, and none larger is written, so a file
    // taken stays writable. Every change reads the file back: at this size a
    // start's dozen first writes take a few times what they take on a real
    // file, and about a megabyte of memory.
    static constexpr std::size_t maximumFileBytes = std::size_t{64} << 10;

    [[nodiscard]] static std::shared_ptr<SettingsStore> inMemory();

    // Reads the file when it exists. A file that is not a JSON object, or nests
    // values more than 16 levels deep, is moved aside as
    // "<name>.corrupt-<local time>" and the store starts empty; a file too
    // large (see maximumFileBytes), or one that can be neither read nor moved
    // aside, is left alone and the store keeps its values in memory only. Either way one line goes to
    // `diagnostics` (standard error by default), and no file is ever replaced
    // by defaults while the old one is lost.
    [[nodiscard]] static std::shared_ptr<SettingsStore> open(const std::filesystem::path& file, Diagnostics diagnostics = {});

    // Where the user sees these lines (the running application's session log):
    // from now on told each line `diagnostics` is told, a refused or failed
    // write among them, and at once the last few told before it was set (a
    // file moved aside at opening, a write refused before the windows exist).
    // Called on the thread of the change; it must not call back into the
    // store. An empty one stops the telling, and returns only when a line
    // being told has been.
    void setListener(Diagnostics listener);

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore();

    // Whether the key holds a value of any type.
    [[nodiscard]] bool hasValue(std::string_view key) const;

    // A stored integer; a real truncated toward zero (clamped to the 64-bit
    // range, NaN giving 0); a boolean as 1 or 0; 0 for anything else, text
    // included, and for an absent key.
    [[nodiscard]] std::int64_t integer(std::string_view key) const;
    // A stored number or boolean as a real; 0 for anything else.
    [[nodiscard]] double real(std::string_view key) const;
    // A stored boolean, or whether a stored number is not zero; false otherwise.
    [[nodiscard]] bool boolean(std::string_view key) const;
    // A stored boolean; absent for any other value and for an absent key.
    [[nodiscard]] std::optional<bool> storedBoolean(std::string_view key) const;
    // A stored text; absent for any other value.
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    // A stored list whose elements are all texts; absent for any other value.
    [[nodiscard]] std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

    void setInteger(std::string_view key, std::int64_t value);
    void setReal(std::string_view key, double value);
    void setBoolean(std::string_view key, bool value);
    void setString(std::string_view key, std::string_view value);
    void setStringArray(std::string_view key, const std::vector<std::string>& value);
    void removeObject(std::string_view key);

    // Every change is on disk when its setter returns; this only retries a
    // write that failed earlier.
    void synchronize();

    // Observers learn the key of each change (a new value that differs from
    // the stored one, or a removed key) on the thread that made it, after the
    // store is updated.
    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);

private:
    SettingsStore(std::optional<std::filesystem::path> file, Diagnostics diagnostics);

    void load();
    void moveAside(const std::string& reason);
    void store(std::string_view key, nlohmann::json value);
    void persist();
    [[nodiscard]] std::optional<nlohmann::json> readForMerge();
    void notify(const std::string& key);
    void report(const std::string& line);
    [[nodiscard]] std::optional<nlohmann::json> value(std::string_view key) const;

    std::optional<std::filesystem::path> file_;
    Diagnostics diagnostics_;

    mutable std::mutex mutex_; // values_, generation_, changed_, observers_
    // Held behind a pointer so that this header needs only nlohmann's
    // forward declarations; values_ names it and is always an object.
    const std::unique_ptr<nlohmann::json> valuesStorage_;
    nlohmann::json& values_;
    std::uint64_t generation_ = 0;
    std::vector<std::pair<ObserverToken, std::shared_ptr<const Observer>>> observers_;
    ObserverToken nextToken_ = 1;

    // Keys set or removed since the last write, with the generation of their
    // last change: what this process's write puts over the file's keys.
    std::map<std::string, std::uint64_t, std::less<>> changed_;

    std::mutex writeMutex_; // writtenGeneration_ and the file; taken before mutex_
    std::uint64_t writtenGeneration_ = 0;

    std::mutex listenerMutex_; // listener_, untold_; taken last
    Diagnostics listener_;
    // Lines reported while no listener was set, the newest few.
    std::vector<std::string> untold_;
};

} // namespace velmora::app

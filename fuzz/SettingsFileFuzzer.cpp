// The settings store over a settings.json of arbitrary bytes: opened, each key
// the file names read as every type, a value written and the file opened again.
// A file the store cannot use is moved aside; the write must always reach the
// file. Any crash, abort or sanitizer report is a bug.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <stdlib.h>

#include "VelmoraSubtitlesApp/SettingsStore.hpp"

namespace {

// One private folder for the process, emptied after each input and removed at
// its end. It is made on the memory file system where there is one: the store
// syncs each file it writes, and on a disk those syncs took nearly all of an
// input's time (some fifty inputs a second). The store does the same work on
// either.
class PrivateFolder {
public:
    PrivateFolder()
    {
        for (const auto& base : {std::filesystem::path("/dev/shm"), std::filesystem::temp_directory_path()}) {
            std::string pattern = (base / "velmora-settings-fuzzer-XXXXXX").string();
            if (::mkdtemp(pattern.data()) != nullptr) {
                path_ = pattern;
                return;
            }
        }
        std::abort();
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const std::filesystem::path& folder()
{
    static const PrivateFolder folder;
    return folder.path();
}

// The keys of the file when it is a JSON object (a few), and some the application uses.
std::vector<std::string> keysOf(const std::string& bytes)
{
    std::vector<std::string> keys = {"interfaceLanguage", "subtitleMaxLines", "favouriteLanguages"};
    const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_object()) {
        for (const auto& [key, value] : parsed.items()) {
            if (keys.size() == 16) break;
            keys.push_back(key);
        }
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using velmora::app::SettingsStore;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto file = folder() / "settings.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const auto quiet = [](const std::string&) {};
    {
        const auto store = SettingsStore::open(file, quiet);
        for (const auto& key : keysOf(bytes)) {
            (void)store->hasValue(key);
            (void)store->integer(key);
            (void)store->real(key);
            (void)store->boolean(key);
            (void)store->string(key);
            (void)store->stringArray(key);
        }
        store->setString("fuzzed", "yes");
    }
    if (SettingsStore::open(file, quiet)->string("fuzzed") != "yes") std::abort();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) std::filesystem::remove_all(entry.path(), ignored);
    return 0;
}

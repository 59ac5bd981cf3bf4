// The settings store over a settings.json of arbitrary bytes: opened, each key
// the file names read as every type, a value written and the file opened again.
// A file the store cannot use is moved aside, or left as it was when the store
// says it keeps its settings in memory; otherwise the write must reach the file
// and the file must be taken again. Any crash, abort or sanitizer report is a
// bug.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ScratchFolder.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

namespace {

// Emptied after each input.
const fuzzing::ScratchFolder& folder()
{
    static const fuzzing::ScratchFolder folder("velmora-settings-fuzzer");
    return folder;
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
    const auto file = folder().path() / "settings.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // A file refused unmoved (too large, unreadable) or one a write would grow
    // past the limit keeps the changes in memory only, and the file as it was.
    bool keptInMemory = false;
    const auto note = [&keptInMemory](const std::string& line) {
        keptInMemory = keptInMemory || line.find("изменения настроек не будут сохранены") != std::string::npos ||
                       line.starts_with("Не удалось сохранить настройки: файл вырос бы до");
    };
    {
        const auto store = SettingsStore::open(file, note);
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
    if (keptInMemory) {
        std::ifstream in(file, std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}) != bytes) std::abort();
    } else {
        // What the store wrote, it takes again without a word.
        bool reported = false;
        const auto reopened = SettingsStore::open(file, [&reported](const std::string&) { reported = true; });
        if (reported || reopened->string("fuzzed") != "yes") std::abort();
    }
    folder().empty();
    return 0;
}

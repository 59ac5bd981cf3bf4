#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include "Platform/Foundation/AtomicWrite.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/JSONNesting.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>
#include <utility>

namespace velmora::app {
namespace {

// Local time as "20261216-212200", for the name of a file moved aside.
std::string timestamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The first "<file>.corrupt-<time>[-n]" that does not exist yet.
std::filesystem::path asideName(const std::filesystem::path& file)
{
    const std::string base = file.string() + ".corrupt-" + timestamp();
    std::filesystem::path candidate = base;
    std::error_code error;
    for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++n) {
        candidate = base + "-" + std::to_string(n);
    }
    return candidate;
}

std::int64_t truncatedInteger(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exact as a double; anything at or above it is clamped.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

void toStandardError(const std::string& line) { std::cerr << line << '\n'; }

// Lines kept for a listener not set yet: a failing write reports at every
// change, and only the last ones matter.
constexpr std::size_t untoldLineLimit = 8;

// Settings are texts, numbers and lists of texts. A file nested deeper is judged
// before parsing: its values would be copied recursively at the first write until
// the stack ran out, at every start.
constexpr int maximumNestingDepth = 16;

// What the settings file holds.
struct FileContent {
    enum class Kind { absent, unreadable, tooLarge, notJSON, tooDeep, notObject, object };
    Kind kind = Kind::absent;
    nlohmann::json values;
};

// Written as the store writes it when indenting would not fit, the line feed included.
std::size_t compactSize(const nlohmann::json& values)
{
    return values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() + 1;
}

std::string tooDeepReason() { return "вложен глубже " + std::to_string(maximumNestingDepth) + " уровней"; }

FileContent readSettingsFile(const std::filesystem::path& file)
{
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return {};
    }
    std::string bytes;
    try {
        bytes = platform::readRegularFile(file, SettingsStore::maximumFileBytes);
    } catch (const platform::RegularFileError& error) {
        return {error.kind() == platform::RegularFileError::Case::tooLarge ? FileContent::Kind::tooLarge : FileContent::Kind::unreadable,
                {}};
    }
    if (platform::jsonNestsDeeperThan(bytes, maximumNestingDepth)) {
        return {FileContent::Kind::tooDeep, {}};
    }
    auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_discarded()) {
        return {FileContent::Kind::notJSON, {}};
    }
    if (!parsed.is_object()) {
        return {FileContent::Kind::notObject, {}};
    }
    // Numbers may grow when written ("1e9" as "1000000000.0"): a file whose
    // written form would not fit could never be saved again.
    if (compactSize(parsed) > SettingsStore::maximumFileBytes) {
        return {FileContent::Kind::tooLarge, {}};
    }
    return {FileContent::Kind::object, std::move(parsed)};
}

} // namespace

SettingsStore::SettingsStore(std::optional<std::filesystem::path> file, Diagnostics diagnostics)
    : file_(std::move(file)),
      diagnostics_(diagnostics ? std::move(diagnostics) : Diagnostics(toStandardError)),
      valuesStorage_(std::make_unique<nlohmann::json>(nlohmann::json::object())),
      values_(*valuesStorage_)
{
}

SettingsStore::~SettingsStore() = default;

std::shared_ptr<SettingsStore> SettingsStore::inMemory() { return std::shared_ptr<SettingsStore>(new SettingsStore(std::nullopt, {})); }

std::shared_ptr<SettingsStore> SettingsStore::open(const std::filesystem::path& file, Diagnostics diagnostics)
{
    std::shared_ptr<SettingsStore> store(new SettingsStore(file, std::move(diagnostics)));
    store->load();
    return store;
}

void SettingsStore::load()
{
    auto content = readSettingsFile(*file_);
    switch (content.kind) {
    case FileContent::Kind::absent: return;
    case FileContent::Kind::unreadable:
        report("Файл настроек не читается, изменения настроек не будут сохранены: " + file_->string());
        file_.reset();
        return;
    case FileContent::Kind::tooLarge:
        report("Файл настроек слишком велик, изменения настроек не будут сохранены: " + file_->string());
        file_.reset();
        return;
    case FileContent::Kind::notJSON: moveAside("не JSON"); return;
    case FileContent::Kind::tooDeep: moveAside(tooDeepReason()); return;
    case FileContent::Kind::notObject: moveAside("не объект JSON"); return;
    case FileContent::Kind::object: values_ = std::move(content.values); return;
    }
}

void SettingsStore::moveAside(const std::string& reason)
{
    const auto aside = asideName(*file_);
    std::error_code error;
    std::filesystem::rename(*file_, aside, error);
    if (error) {
        report("Файл настроек повреждён (" + reason + ") и не может быть перемещён: " + file_->string() +
               "; изменения настроек не будут сохранены");
        file_.reset();
        return;
    }
    report("Файл настроек повреждён (" + reason + "), сохранён как " + aside.string() + "; используются настройки по умолчанию");
}

std::optional<nlohmann::json> SettingsStore::value(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::string(key));
    if (found == values_.end()) {
        return std::nullopt;
    }
    return *found;
}

bool SettingsStore::hasValue(std::string_view key) const { return value(key).has_value(); }

std::int64_t SettingsStore::integer(std::string_view key) const
{
    auto stored = value(key);
    if (!stored) {
        return 0;
    }
    if (stored->is_number_unsigned()) {
        // Beyond int64 only from a hand-edited file.
        return static_cast<std::int64_t>(std::min<std::uint64_t>(stored->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    }
    if (stored->is_number_integer()) {
        return stored->get<std::int64_t>();
    }
    if (stored->is_number_float()) {
        return truncatedInteger(stored->get<double>());
    }
    if (stored->is_boolean()) {
        return stored->get<bool>() ? 1 : 0;
    }
    return 0;
}

double SettingsStore::real(std::string_view key) const
{
    auto stored = value(key);
    if (stored && stored->is_number()) {
        return stored->get<double>();
    }
    if (stored && stored->is_boolean()) {
        return stored->get<bool>() ? 1 : 0;
    }
    return 0;
}

bool SettingsStore::boolean(std::string_view key) const
{
    auto stored = value(key);
    if (stored && stored->is_boolean()) {
        return stored->get<bool>();
    }
    if (stored && stored->is_number()) {
        return stored->get<double>() != 0;
    }
    return false;
}

std::optional<bool> SettingsStore::storedBoolean(std::string_view key) const
{
    auto stored = value(key);
    if (stored && stored->is_boolean()) {
        return stored->get<bool>();
    }
    return std::nullopt;
}

std::optional<std::string> SettingsStore::string(std::string_view key) const
{
    auto stored = value(key);
    if (stored && stored->is_string()) {
        return stored->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> SettingsStore::stringArray(std::string_view key) const
{
    auto stored = value(key);
    if (!stored || !stored->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const auto& element : *stored) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

void SettingsStore::setInteger(std::string_view key, std::int64_t value) { store(key, value); }

void SettingsStore::setReal(std::string_view key, double value)
{
    // JSON has no NaN or infinity; the platform stores them, but nothing here needs them.
    store(key, std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(0.0));
}

void SettingsStore::setBoolean(std::string_view key, bool value) { store(key, value); }

void SettingsStore::setString(std::string_view key, std::string_view value) { store(key, std::string(value)); }

void SettingsStore::setStringArray(std::string_view key, const std::vector<std::string>& value) { store(key, value); }

void SettingsStore::removeObject(std::string_view key)
{
    {
        std::lock_guard lock(mutex_);
        if (values_.erase(std::string(key)) == 0) {
            return;
        }
        changed_[std::string(key)] = ++generation_;
    }
    persist();
    notify(std::string(key));
}

void SettingsStore::store(std::string_view key, nlohmann::json value)
{
    {
        std::lock_guard lock(mutex_);
        auto& slot = values_[std::string(key)];
        // Same type too: the integer 1 and the real 1.0 compare equal. A file
        // read back holds its non-negative integers as unsigned, which are
        // the same kind as the signed integers the setters store.
        const bool sameKind = slot.type() == value.type() || (slot.is_number_integer() && value.is_number_integer());
        if (sameKind && slot == value) {
            return;
        }
        slot = std::move(value);
        changed_[std::string(key)] = ++generation_;
    }
    persist();
    notify(std::string(key));
}

void SettingsStore::synchronize() { persist(); }

// Writes the newest state unless it is on disk already. The snapshot is taken
// under writeMutex_, so writers in several threads finish with the last state.
// Other processes may write the file too: under a lock on its folder (which,
// unlike the file, survives the renames) the file is read back, and only the
// keys changed here since the last write go over what it holds.
void SettingsStore::persist()
{
    std::lock_guard writeLock(writeMutex_);
    if (!file_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (generation_ == writtenGeneration_) {
            return;
        }
    }
    try {
        const std::filesystem::path folder = file_->has_parent_path() ? file_->parent_path() : std::filesystem::path(".");
        std::filesystem::create_directories(folder);
        const platform::FileLock folderLock(folder);
        const std::optional<nlohmann::json> disk = readForMerge();
        if (!disk) {
            return;
        }
        std::string bytes;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            nlohmann::json merged = *disk;
            for (const auto& [key, changedAt] : changed_) {
                if (auto own = values_.find(key); own != values_.end()) {
                    merged[key] = *own;
                } else {
                    merged.erase(key);
                }
            }
            values_ = std::move(merged);
            // Invalid UTF-8 in a text is written as U+FFFD: refusing it would
            // keep every later change off the disk.
            bytes = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
            // Indenting may grow a file the reader took past what it takes
            // (a long list of numbers, each on a line of its own): such a
            // file is written compact, so it stays writable.
            if (bytes.size() > maximumFileBytes) {
                bytes = values_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
            }
            generation = generation_;
        }
        // The next start would refuse it, and every setting with it: the file
        // on disk stays, and the changes stay in memory.
        if (bytes.size() > maximumFileBytes) {
            report("Не удалось сохранить настройки: файл вырос бы до " + std::to_string(bytes.size()) + " байт, больше " +
                   std::to_string(maximumFileBytes >> 10) + " КБ: " + file_->string());
            return;
        }
        platform::writeAtomically(*file_, bytes);
        writtenGeneration_ = generation;
        std::lock_guard lock(mutex_);
        std::erase_if(changed_, [generation](const auto& entry) { return entry.second <= generation; });
    } catch (const std::exception& error) {
        report(std::string("Не удалось сохранить настройки: ") + error.what());
    }
}

// The file's values as another process may have left them: none when absent;
// a file that is no JSON object is moved aside as at opening. Nullopt when it
// cannot be read, or cannot be moved aside (then nothing is written any more).
std::optional<nlohmann::json> SettingsStore::readForMerge()
{
    auto content = readSettingsFile(*file_);
    switch (content.kind) {
    case FileContent::Kind::absent: return nlohmann::json::object();
    case FileContent::Kind::unreadable: report("Не удалось сохранить настройки: файл не читается: " + file_->string()); return std::nullopt;
    case FileContent::Kind::tooLarge: report("Не удалось сохранить настройки: файл слишком велик: " + file_->string()); return std::nullopt;
    case FileContent::Kind::notJSON: moveAside("не JSON"); break;
    case FileContent::Kind::tooDeep: moveAside(tooDeepReason()); break;
    case FileContent::Kind::notObject: moveAside("не объект JSON"); break;
    case FileContent::Kind::object: return std::move(content.values);
    }
    return file_ ? std::optional<nlohmann::json>(nlohmann::json::object()) : std::nullopt;
}

SettingsStore::ObserverToken SettingsStore::addObserver(Observer observer)
{
    std::lock_guard lock(mutex_);
    const auto token = nextToken_++;
    observers_.emplace_back(token, std::make_shared<const Observer>(std::move(observer)));
    return token;
}

void SettingsStore::removeObserver(ObserverToken token)
{
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void SettingsStore::setListener(Diagnostics listener)
{
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
    if (!listener_) {
        return;
    }
    for (const auto& line : std::exchange(untold_, {})) {
        listener_(line);
    }
}

void SettingsStore::report(const std::string& line)
{
    diagnostics_(line);
    std::lock_guard lock(listenerMutex_);
    if (listener_) {
        listener_(line);
        return;
    }
    if (untold_.size() == untoldLineLimit) {
        untold_.erase(untold_.begin());
    }
    untold_.push_back(line);
}

void SettingsStore::notify(const std::string& key)
{
    std::vector<std::shared_ptr<const Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : observers_) {
            observers.push_back(entry.second);
        }
    }
    for (const auto& observer : observers) {
        (*observer)(key);
    }
}

} // namespace velmora::app

/*
 * Formats diagnostic messages, hands each one to the installed callback or else to stderr, and
 * reads the process's memory size for such messages. log itself does no filtering; the level is
 * checked by its callers, which are logCurrentMemoryUsage here and the templates in the header.
 * The callback is shared state guarded by callbackMutex_, while the level is atomic and needs no
 * lock. Signposters are built on first use, and beginSignpost and endSignpost forward to the one
 * the caller passes.
 */
#include "KestrowCore/Logging.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>

#include "Platform/Foundation/CFormat.hpp"

namespace kestrow {

namespace detail {

namespace {

// Shortest round-trip digits, fixed notation inside [1e-4, limit) and
// scientific outside it; whole numbers keep a ".0".
template <typename Float>
std::string describeFloating(Float value, Float scientificFrom)
{
    // Without this exit a NaN would fail both range comparisons below, count as fixed notation and
    // come out with ".0" appended.
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::array<char, 64> buffer{};
    const Float magnitude = std::fabs(value);
    // Zero is excluded because it lies below 1e-4 and would otherwise print as "0e+00". For a
    // double, 0.00005 gives "5e-05" and 1e16 gives "1e+16", while 1234.5 stays "1234.5".
    const bool scientific = magnitude != 0 && (magnitude < Float(1e-4) || magnitude >= scientificFrom);
    const auto [end, status] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                             scientific ? std::chars_format::scientific : std::chars_format::fixed);
    if (status != std::errc{}) {
        return std::to_string(value);
    }
    std::string text(buffer.data(), end);
    // to_chars writes 3.0 as "3", so the suffix is what keeps it recognisable as a floating value.
    if (!scientific && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace

// The limits are 2^53 for double and 2^24 for float, the magnitudes beyond which the type can no
// longer hold every whole number.
std::string describeNumber(double value) { return describeFloating(value, 0x1p53); }
std::string describeNumber(float value) { return describeFloating(value, 0x1p24f); }

std::uint64_t memoryUsageFromStatm(const std::filesystem::path& statm)
{
    std::ifstream file(statm);
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    // The first field is read only to reach the second, the resident pages. A file that cannot be
    // opened fails here as well.
    if (!(file >> sizePages >> residentPages)) {
        return 0;
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return 0;
    }
    // Multiplying before the shift rounds down only once: 25700 pages of 4096 bytes are 105267200
    // bytes, which gives 100.
    return (residentPages * static_cast<std::uint64_t>(pageSize)) >> 20;
}

} // namespace detail

Logging& Logging::shared()
{
    // Never destroyed, so threads and static destructors may log until the
    // process ends.
    static Logging& instance = *new Logging();
    return instance;
}

std::optional<Logging::LogLevel> Logging::logLevelFromRawValue(int rawValue) noexcept
{
    // The enumerators run from 1 to 4 without a gap, so a range check is enough; a new one must
    // keep that for the cast to stay valid.
    if (rawValue < static_cast<int>(LogLevel::debug) || rawValue > static_cast<int>(LogLevel::none)) {
        return std::nullopt;
    }
    return static_cast<LogLevel>(rawValue);
}

Logging::Callback Logging::loggingCallback() const
{
    std::lock_guard guard(callbackMutex_);
    return callback_ ? *callback_ : Callback{};
}

void Logging::setLoggingCallback(Callback callback)
{
    // Built before the lock is taken, so the allocation stays outside it. An empty callback
    // becomes a null pointer, which log reads as "write to stderr".
    auto replacement = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    std::shared_ptr<const Callback> previous;
    {
        std::lock_guard guard(callbackMutex_);
        previous = std::exchange(callback_, std::move(replacement));
    }
    // previous is released here, outside the lock: its captures may log.
}

void Logging::log(const std::vector<std::string>& items, std::string_view separator, std::string_view /*terminator*/,
                  LogType type)
{
    std::string message;
    // Separators go between items only. An empty list gives an empty message, which is still
    // delivered.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            message += separator;
        }
        message += items[i];
    }

    // This reference keeps the callback alive for the whole call, even if another thread replaces
    // it meanwhile.
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard guard(callbackMutex_);
        callback = callback_;
    }
    if (callback) {
        (*callback)(message);
        return;
    }

    std::string_view tag = "info";
    switch (type) {
    case LogType::debug: tag = "debug"; break;
    case LogType::info: tag = "info"; break;
    case LogType::error: tag = "error"; break;
    }
    std::string line;
    // Prefix, longest tag, bracket and newline add up to 17 characters, so the appends below need
    // no second allocation.
    line.reserve(message.size() + 24);
    line.append("[Kestrow/").append(tag).append("] ").append(message).append("\n");
    // One write per line so that lines of concurrent callers do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration)
{
    const double milliseconds = time * 1000;
    // time counts in seconds, and the share is right only if fullPipelineDuration is in
    // milliseconds: 0.5, 10 runs and 2000 give 500 ms, 50 ms/run and 25%.
    const double perRun = runs > 0 ? milliseconds / runs : 0;
    const double share = milliseconds / fullPipelineDuration * 100;
    return platform::formatC("%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", milliseconds, runs, perRun, share);
}

void Logging::logCurrentMemoryUsage(std::string_view message)
{
    const std::uint64_t usage = getMemoryUsage();
    Logging& logging = shared();
    // debug is the lowest level, so this equality test lets through the same messages as
    // emitIfPassing does.
    if (logging.logLevel() != LogLevel::debug) {
        return;
    }
    std::string text(message);
    text.append(" - Memory usage: ").append(std::to_string(usage)).append(" MB");
    logging.log({std::move(text)}, " ", "\n", LogType::debug);
}

std::uint64_t Logging::getMemoryUsage() { return detail::memoryUsageFromStatm("/proc/self/statm"); }

namespace {
constexpr const char* kSignpostSubsystem = "com.kestrow.vocalith";
}

const Signposter& Logging::AudioEncoding::signposter()
{
    // Initialisation of a local static is thread-safe, so concurrent first callers share one
    // signposter.
    static const Signposter signposter(kSignpostSubsystem, "AudioEncoding");
    return signposter;
}

const Signposter& Logging::FeatureExtractor::signposter()
{
    static const Signposter signposter(kSignpostSubsystem, "FeatureExtractor");
    return signposter;
}

const Signposter& Logging::TranscribeTask::signposter()
{
    static const Signposter signposter(kSignpostSubsystem, "TranscribeTask");
    return signposter;
}

SignpostIntervalState Logging::beginSignpost(std::string_view name, const Signposter& signposter)
{
    return signposter.beginInterval(name);
}

void Logging::endSignpost(std::string_view name, const SignpostIntervalState& interval, const Signposter& signposter)
{
    signposter.endInterval(name, interval);
}

void logCurrentMemoryUsage(std::string_view message) { Logging::logCurrentMemoryUsage(message); }

std::uint64_t getMemoryUsage() { return Logging::getMemoryUsage(); }

} // namespace kestrow

#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "KestrowCore/Signposter.hpp"

namespace kestrow {

namespace detail {

std::string describeNumber(double value);
std::string describeNumber(float value);

// The default textual form of a logged value: texts as they are, numbers in
// their shortest exact form ("1.5", "3.0"), records through description().
template <typename T>
std::string describe(const T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<T, char>) {
        return std::string(1, value);
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        return describeNumber(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return describeNumber(static_cast<double>(value));
    } else if constexpr (requires { { value.description() } -> std::convertible_to<std::string>; }) {
        return std::string(value.description());
    } else if constexpr (requires { { description(value) } -> std::convertible_to<std::string_view>; }) {
        return std::string(std::string_view(description(value)));
    } else {
        std::ostringstream stream;
        stream << value;
        return stream.str();
    }
}

// Resident size in whole mebibytes from a /proc/<pid>/statm file; 0 when it
// cannot be read.
std::uint64_t memoryUsageFromStatm(const std::filesystem::path& statm);

} // namespace detail

// The engine's one channel for diagnostics. Messages that pass the shared
// level go to the installed callback, or to stderr when there is none.
// Level and callback may be read and changed from any thread.
class Logging {
public:
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    // The kind a message is written with.
    enum class LogType { debug, info, error };
    using Callback = std::function<void(const std::string& message)>;

    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    static Logging& shared();

    // No level for anything but 1 to 4.
    [[nodiscard]] static std::optional<LogLevel> logLevelFromRawValue(int rawValue) noexcept;

    [[nodiscard]] LogLevel logLevel() const noexcept { return logLevel_.load(std::memory_order_acquire); }
    void setLogLevel(LogLevel level) noexcept { logLevel_.store(level, std::memory_order_release); }

    // An empty callback means none: messages go to stderr.
    [[nodiscard]] Callback loggingCallback() const;
    void setLoggingCallback(Callback callback);

    // Emits one message at once, without a level check: the items joined by
    // the separator. The terminator is accepted for symmetry and not used.
    void log(const std::vector<std::string>& items, std::string_view separator, std::string_view terminator,
             LogType type);

    // The level-filtered entry points; items are joined by a blank.
    template <typename... Items>
    static void debug(const Items&... items)
    {
        emitIfPassing(LogLevel::debug, LogType::debug, items...);
    }
    template <typename... Items>
    static void info(const Items&... items)
    {
        emitIfPassing(LogLevel::info, LogType::info, items...);
    }
    template <typename... Items>
    static void error(const Items&... items)
    {
        emitIfPassing(LogLevel::error, LogType::error, items...);
    }

    // One line of the timing report:
    // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%".
    [[nodiscard]] static std::string formatTimeWithPercentage(double time, double runs, double fullPipelineDuration);

    // Logs "<message> - Memory usage: <n> MB" at debug level.
    static void logCurrentMemoryUsage(std::string_view message);
    // Resident memory of the process in whole mebibytes; 0 when unknown.
    [[nodiscard]] static std::uint64_t getMemoryUsage();

    // Signpost categories of the engine's subsystem "com.kestrow.vocalith",
    // each made once on first use.
    struct AudioEncoding {
        static const Signposter& signposter();
    };
    struct FeatureExtractor {
        static const Signposter& signposter();
    };
    struct TranscribeTask {
        static const Signposter& signposter();
    };
    // Opens an interval; close it with endSignpost and the same name and
    // signposter, also when the work fails.
    [[nodiscard]] static SignpostIntervalState beginSignpost(std::string_view name, const Signposter& signposter);
    static void endSignpost(std::string_view name, const SignpostIntervalState& interval, const Signposter& signposter);

private:
    Logging() = default;

    template <typename... Items>
    static void emitIfPassing(LogLevel messageLevel, LogType type, const Items&... items)
    {
        Logging& logging = shared();
        if (logging.logLevel() > messageLevel) {
            return;
        }
        logging.log(std::vector<std::string>{detail::describe(items)...}, " ", "\n", type);
    }

    std::atomic<LogLevel> logLevel_{LogLevel::none};
    // Copied out under the mutex and called outside it, so a callback may
    // log or replace itself without deadlocking.
    mutable std::mutex callbackMutex_;
    std::shared_ptr<const Callback> callback_;
};

// Module-level forms of the two memory operations.
void logCurrentMemoryUsage(std::string_view message);
[[nodiscard]] std::uint64_t getMemoryUsage();

} // namespace kestrow

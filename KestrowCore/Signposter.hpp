#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrow {

// One begin or end of a performance interval, as a trace collector sees it.
struct SignpostEvent {
    enum class Kind { begin, end };
    Kind kind = Kind::begin;
    std::string subsystem;
    std::string category;
    std::string name;
    std::uint64_t id = 0;
    // Empty, or "[Error] Interval already ended" for a second end.
    std::string message;
};

// An interval opened by Signposter::beginInterval, handed back to close it.
class SignpostIntervalState {
public:
    [[nodiscard]] std::uint64_t signpostID() const noexcept { return id_; }

private:
    friend class Signposter;
    std::uint64_t id_ = 0;
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

// Performance intervals of one subsystem and category. Tracing is off unless
// a collector is installed; then every begin and end reaches it. Ids are
// unique per process, so intervals of concurrent work never mix.
class Signposter {
public:
    using Collector = std::function<void(const SignpostEvent& event)>;

    Signposter(std::string subsystem, std::string category);

    [[nodiscard]] const std::string& subsystem() const noexcept { return subsystem_; }
    [[nodiscard]] const std::string& category() const noexcept { return category_; }

    [[nodiscard]] SignpostIntervalState beginInterval(std::string_view name) const;
    void endInterval(std::string_view name, const SignpostIntervalState& interval) const;

    // Installs the process-wide collector (an empty one switches tracing off).
    // The collector may be called from any thread.
    static void setCollector(Collector collector);
    [[nodiscard]] static bool isTracing() noexcept;

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace kestrow

#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A progress counter that one thread advances while others read it.
class Progress {
public:
    Progress() = default;
    explicit Progress(std::int64_t totalUnitCount) : total_(totalUnitCount) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    [[nodiscard]] std::int64_t totalUnitCount() const noexcept { return total_.load(); }
    void setTotalUnitCount(std::int64_t count) noexcept { total_.store(count); }
    [[nodiscard]] std::int64_t completedUnitCount() const noexcept { return completed_.load(); }
    void setCompletedUnitCount(std::int64_t count) noexcept { completed_.store(count); }

    // completed / total, 0 while the total is not positive.
    [[nodiscard]] double fractionCompleted() const noexcept
    {
        const std::int64_t total = totalUnitCount();
        return total > 0 ? static_cast<double>(completedUnitCount()) / static_cast<double>(total) : 0.0;
    }

private:
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> completed_{0};
};

} // namespace platform

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

// A progress counter that one thread advances while others read it. A child
// added to a progress owned by a shared_ptr stands for a pending number of
// the parent's units: when the child finishes, the parent's completed count
// grows by them (once).
class Progress : public std::enable_shared_from_this<Progress> {
public:
    Progress() = default;
    explicit Progress(std::int64_t totalUnitCount) : total_(totalUnitCount) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    [[nodiscard]] std::int64_t totalUnitCount() const
    {
        std::lock_guard guard(mutex_);
        return total_;
    }
    void setTotalUnitCount(std::int64_t count)
    {
        update([&] { total_ = count; });
    }
    [[nodiscard]] std::int64_t completedUnitCount() const
    {
        std::lock_guard guard(mutex_);
        return completed_;
    }
    void setCompletedUnitCount(std::int64_t count)
    {
        update([&] { completed_ = count; });
    }

    // completed / total, 0 while the total is not positive.
    [[nodiscard]] double fractionCompleted() const
    {
        std::lock_guard guard(mutex_);
        return total_ > 0 ? static_cast<double>(completed_) / static_cast<double>(total_) : 0.0;
    }

    // A positive total reached by the completed count.
    [[nodiscard]] bool isFinished() const
    {
        std::lock_guard guard(mutex_);
        return finished();
    }

    // The child reports to this progress from now on; a child that is already
    // finished counts at once.
    void addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount)
    {
        bool done = false;
        {
            std::lock_guard guard(child->mutex_);
            child->parent_ = weak_from_this();
            child->pendingUnitCount_ = pendingUnitCount;
            done = child->finished();
            if (done) {
                child->reported_ = true;
            }
        }
        if (done) {
            credit(pendingUnitCount);
        }
    }

private:
    [[nodiscard]] bool finished() const { return total_ > 0 && completed_ >= total_; }

    template <typename Change>
    void update(Change&& change)
    {
        std::shared_ptr<Progress> parent;
        std::int64_t pending = 0;
        {
            std::lock_guard guard(mutex_);
            change();
            if (finished() && !reported_) {
                parent = parent_.lock();
                reported_ = parent != nullptr;
                pending = pendingUnitCount_;
            }
        }
        // The parent is locked only after this lock is released: no lock order to keep.
        if (parent) {
            parent->credit(pending);
        }
    }

    void credit(std::int64_t units)
    {
        update([&] { completed_ += units; });
    }

    mutable std::mutex mutex_;
    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    std::weak_ptr<Progress> parent_;
    std::int64_t pendingUnitCount_ = 0;
    bool reported_ = false;
};

} // namespace platform

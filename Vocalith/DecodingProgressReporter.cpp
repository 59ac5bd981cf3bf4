/*
 * Passes progress reports from the decoding thread to a worker thread through a single slot.
 * report fills the slot and wakes the worker, run empties it, and deliver calls the callback
 * outside the lock. The mutex guards only the slot; the two callbacks are set before the worker
 * starts and stay unchanged.
 */
#include "Vocalith/DecodingProgressReporter.hpp"

#include <exception>
#include <utility>

#include "KestrowCore/Logging.hpp"

namespace vocalith {

DecodingProgressReporter::DecodingProgressReporter(TranscriptionCallback callback, std::function<void()> onStopRequest)
    : callback_(std::move(callback)),
      onStopRequest_(std::move(onStopRequest)),
      worker_([this](std::stop_token stop) { run(stop); })
{
}

DecodingProgressReporter::~DecodingProgressReporter() { finish(); }

void DecodingProgressReporter::report(std::function<TranscriptionProgress()> build, bool mayStop)
{
    {
        std::lock_guard lock(mutex_);
        // Replaces a report not yet picked up, together with its mayStop.
        pending_ = Report{std::move(build), mayStop};
    }
    wake_.notify_one();
}

// Must not be called from the callback, since the worker cannot join itself.
void DecodingProgressReporter::finish()
{
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void DecodingProgressReporter::run(std::stop_token stop)
{
    while (true) {
        std::optional<Report> next;
        {
            std::unique_lock lock(mutex_);
            // On a stop request the wait ends even with an empty slot. A filled slot is still
            // delivered first, and the next round returns.
            wake_.wait(lock, stop, [this] { return pending_.has_value(); });
            if (!pending_) {
                return; // stopped with nothing left to deliver
            }
            // next is empty, so the swap also clears the slot.
            next.swap(pending_);
        }
        deliver(*next);
    }
}

void DecodingProgressReporter::deliver(const Report& report) const
{
    try {
        const std::optional<bool> answer = callback_(report.build());
        // An empty answer does not equal false, so it lets the window go on.
        if (answer == false && report.mayStop) {
            kestrow::Logging::debug("Early stopping");
            onStopRequest_();
        }
    } catch (const std::exception& error) {
        kestrow::Logging::error("Progress callback failed: " + std::string(error.what()));
    } catch (...) {
        kestrow::Logging::error("Progress callback failed");
    }
}

} // namespace vocalith

#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "Vocalith/TranscriptionProgress.hpp"

namespace vocalith {

// The caller's view of a window being decoded; false asks to stop the window
// early, nothing or true lets it go on.
using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

// Runs a progress callback on a worker of its own so that a decoder step never
// waits for it. Only the latest report waits: a slow callback skips the
// reports that arrived meanwhile and sees the newest. A report is built on the
// worker, and only when delivered, so skipped ones cost the decoder nothing
// but their hand-over. Whatever the building or the callback throws is logged
// and stays on the worker.
class DecodingProgressReporter {
public:
    // `onStopRequest` runs on the worker when the callback answers false to a
    // report that may stop the window.
    DecodingProgressReporter(TranscriptionCallback callback, std::function<void()> onStopRequest);
    ~DecodingProgressReporter();
    DecodingProgressReporter(const DecodingProgressReporter&) = delete;
    DecodingProgressReporter& operator=(const DecodingProgressReporter&) = delete;

    // Hands a report over without waiting for the callback. `build` runs on the
    // worker, so it reads only what it holds or what stays unchanged meanwhile.
    void report(std::function<TranscriptionProgress()> build, bool mayStop);

    // Delivers the report still waiting, then ends the worker. After it no
    // callback runs and no stop request arrives. Called again, does nothing.
    void finish();

private:
    struct Report {
        std::function<TranscriptionProgress()> build;
        bool mayStop;
    };

    void run(std::stop_token stop);
    void deliver(const Report& report) const;

    TranscriptionCallback callback_;
    std::function<void()> onStopRequest_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<Report> pending_;
    std::jthread worker_;
};

} // namespace vocalith

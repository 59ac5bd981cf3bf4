#include "Vocalith/DecodingProgressReporter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace vocalith {
namespace {

// A report of one token that notes its token in `built` when the worker builds it.
std::function<TranscriptionProgress()> reportOf(std::int64_t token, std::vector<std::int64_t>* built = nullptr)
{
    return [token, built] {
        if (built != nullptr) built->push_back(token);
        return TranscriptionProgress{.tokens = {token}};
    };
}

TEST(DecodingProgressReporterTest, ASlowCallbackSeesTheNewestReportAndFinishDeliversIt)
{
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::int64_t> seen;
    std::vector<std::int64_t> built; // only the worker writes it
    std::atomic<int> stops{0};
    DecodingProgressReporter reporter(
        [&](const TranscriptionProgress& progress) -> std::optional<bool> {
            {
                std::lock_guard lock(mutex);
                seen.push_back(progress.tokens.front());
            }
            if (progress.tokens.front() == 1) {
                started.set_value();
                released.wait();
            }
            return false;
        },
        [&] { ++stops; });

    reporter.report(reportOf(1, &built), false);
    started.get_future().wait(); // the worker is inside the first callback
    reporter.report(reportOf(2, &built), true);
    reporter.report(reportOf(3, &built), true);
    release.set_value();
    reporter.finish();

    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(built, seen);     // the skipped report was never built
    EXPECT_EQ(stops.load(), 1); // the first report may not stop, the third did
}

TEST(DecodingProgressReporterTest, AThrowingCallbackStaysOnTheWorker)
{
    std::atomic<int> calls{0};
    {
        DecodingProgressReporter reporter(
            [&](const TranscriptionProgress&) -> std::optional<bool> {
                ++calls;
                throw 42;
            },
            [] {});
        reporter.report(reportOf(1), true);
    } // the destructor finishes the worker
    EXPECT_EQ(calls.load(), 1);
}

} // namespace
} // namespace vocalith

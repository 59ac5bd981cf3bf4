#pragma once

// Best and median time of every timed case, by name, and the manual-time loop that feeds
// them, so that a benchmark's closing summary sets figures and references measured the same
// way side by side. VELMORA_BENCH_DEBUG=1 prints every iteration's time to stderr.

#include <benchmark/benchmark.h>

#include "ProcessTimes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace benchsupport {

struct Record {
    double best = std::numeric_limits<double>::infinity();
    std::vector<double> samples;
    std::int64_t count = 0;
    void add(double seconds)
    {
        best = std::min(best, seconds);
        samples.push_back(seconds);
        ++count;
    }
    [[nodiscard]] double median() const { return benchtiming::median(samples); }
};

inline std::map<std::string, Record>& records()
{
    static std::map<std::string, Record> all;
    return all;
}

inline std::optional<double> best(const std::string& key)
{
    const auto it = records().find(key);
    if (it == records().end() || it->second.count == 0) return std::nullopt;
    return it->second.best;
}

inline std::optional<double> median(const std::string& key)
{
    const auto it = records().find(key);
    if (it == records().end() || it->second.count == 0) return std::nullopt;
    return it->second.median();
}

// Times `run` once per iteration (after an untimed `prepare`), feeding the manual timer
// and the record.
inline void timedLoop(benchmark::State& state, const std::string& key, const std::function<void()>& prepare,
                      const std::function<void()>& run)
{
    using Clock = std::chrono::steady_clock;
    Record& record = records()[key];
    for (auto _ : state) {
        if (prepare) prepare();
        const auto start = Clock::now();
        run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        record.add(seconds);
        if (std::getenv("VELMORA_BENCH_DEBUG")) std::fprintf(stderr, "%s: %.1f ms\n", key.c_str(), seconds * 1e3);
    }
}

} // namespace benchsupport

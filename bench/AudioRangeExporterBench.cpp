// Exports 10 minutes from the middle of a 1-hour 48 kHz stereo recording to
// AAC in M4A, next to the same cut made by the ffmpeg command-line tool
// (`ffmpeg -ss X -t Y -i in -vn -c:a aac -aac_coder fast`) in the same run, at the same
// bit rate (128 kbit/s stereo). Both are single-threaded and bound by the
// AAC encoder; besides wall time, CPU time is compared (the command's taken
// from its child usage), which is steadier on a busy machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "VelmoraCore/AudioRangeExporter.hpp"
#include "tests/Support/MediaFixtures.hpp"

#include "ProcessTimes.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSourceSeconds = 3600;
constexpr std::int64_t kOffsetSeconds = 1500;
constexpr std::int64_t kRangeSeconds = 600;

fs::path folder;
fs::path source;
using benchtiming::childrenCPUSeconds;
using benchtiming::median;
using benchtiming::processCPUSeconds;
benchtiming::Timings ours;
benchtiming::Timings commandLine;

double wallSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Speech-band tones with a slow swell and a little noise, so that the encoder
// has something to work on throughout.
float signal(int channel, double t)
{
    const auto index = static_cast<std::uint64_t>(t * 48000.0) * 2 + static_cast<std::uint64_t>(channel);
    std::uint64_t hash = index * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
    const double noise = static_cast<double>(hash & 0xFFFF) / 65535.0 - 0.5;
    const double swell = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.3 * t);
    return static_cast<float>(0.3 * swell * std::sin(2.0 * std::numbers::pi * (220.0 + 110.0 * channel) * t) +
                              0.15 * std::sin(2.0 * std::numbers::pi * 1900.0 * t) + 0.05 * noise);
}

void makeSource()
{
    folder = mediafixtures::makeTemporaryFolder("velmora-export-bench");
    source = folder / "hour.wav";
    mediafixtures::writeMediaFile(
        source, mediafixtures::mediaFile("wav", {mediafixtures::audioTrack("pcm_s16le", 48000, 2, double(kSourceSeconds), signal)}));
}

velmora::TimelineMediaSlice slice()
{
    velmora::TimelineMediaSlice slice;
    slice.asset.id = "r2";
    slice.asset.name = "hour";
    slice.asset.url = source;
    slice.clipName = "hour";
    slice.mediaOffset = velmora::RationalTime(kOffsetSeconds, 1);
    slice.duration = velmora::RationalTime(kRangeSeconds, 1);
    return slice;
}

void BM_ExportRange(benchmark::State& state)
{
    const auto target = folder / "ours.m4a";
    for (auto _ : state) {
        const double wall = wallSeconds();
        const double cpu = processCPUSeconds();
        const auto result = velmora::AudioRangeExporter::exportRange(slice(), target);
        ours.cpu.push_back(processCPUSeconds() - cpu);
        ours.wall.push_back(wallSeconds() - wall);
        state.counters["seconds_out"] = result.duration;
        benchmark::DoNotOptimize(result);
    }
    state.counters["cpu_s"] = median(ours.cpu);
}

void BM_FFmpegCommandLine(benchmark::State& state)
{
    const auto target = folder / "cli.m4a";
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -ss " + std::to_string(kOffsetSeconds) + " -t " +
                                std::to_string(kRangeSeconds) + " -i '" + source.string() + "' -vn -c:a aac -aac_coder fast -b:a 128k '" + target.string() +
                                "'";
    for (auto _ : state) {
        const double wall = wallSeconds();
        const double cpu = childrenCPUSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the ffmpeg command failed");
            return;
        }
        commandLine.cpu.push_back(childrenCPUSeconds() - cpu);
        commandLine.wall.push_back(wallSeconds() - wall);
    }
    state.counters["cpu_s"] = median(commandLine.cpu);
}

BENCHMARK(BM_ExportRange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FFmpegCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    makeSource();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!ours.wall.empty() && !commandLine.wall.empty()) {
        std::printf("10 min of a 1 h 48 kHz stereo WAV to AAC/M4A, medians (goal: ratio <= 1.20)\n"
                    "  wall: exporter %.3f s, ffmpeg CLI %.3f s, ratio %.2f\n"
                    "  CPU:  exporter %.3f s, ffmpeg CLI %.3f s, ratio %.2f\n",
                    median(ours.wall), median(commandLine.wall), median(ours.wall) / median(commandLine.wall), median(ours.cpu),
                    median(commandLine.cpu), median(ours.cpu) / median(commandLine.cpu));
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}

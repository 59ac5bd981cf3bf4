// The engine's audio front end on a 1-hour 48 kHz stereo AAC (M4A) recording:
// - reading it to 16 kHz mono floats (AudioProcessor::loadAudioAsFloatArray) next to
//   `ffmpeg -threads 1 -i FILE -ac 1 -ar 16000 -f f32le -` into /dev/null in the same
//   run (both decode on one thread; wall and CPU time, the command's from its child usage);
// - the peak resident memory of that read, measured in a child process of its own,
//   next to the size of the float array it returns (2026-12-16: 264 MB for 220 MB, 1.20x;
//   the slices go straight into the array, and the rest is one read chunk, its mono mix,
//   the resampler's output and FFmpeg's index of the MP4);
// - energy voice detection over the hour at 16 kHz, in samples per second, next to a
//   plain memory pass (a sum) over the same samples.
// The recording is generated on first use into $XDG_CACHE_HOME/velmora-bench-audio/
// (else /tmp/velmora-bench-audio/, about 60 MB) and reused afterwards. Figures are
// medians of the iterations.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/EnergyVAD.hpp"
#include "tests/Support/MediaFixtures.hpp"

#include "ProcessTimes.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSourceSeconds = 3600;

using benchtiming::childrenCPUSeconds;
using benchtiming::median;
using benchtiming::processCPUSeconds;
benchtiming::Timings ours;
benchtiming::Timings commandLine;
std::vector<double> vadSeconds;
std::vector<double> sumSeconds;
std::vector<float> hourAt16k;
fs::path source;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Speech-band tones with a slow swell, pauses every few seconds and a little noise.
float signal(int channel, double t)
{
    const auto index = static_cast<std::uint64_t>(t * 48000.0) * 2 + static_cast<std::uint64_t>(channel);
    std::uint64_t hash = index * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
    const double noise = static_cast<double>(hash & 0xFFFF) / 65535.0 - 0.5;
    const double swell = std::fmod(t, 7.0) < 5.5 ? 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.3 * t) : 0.0;
    return static_cast<float>(0.3 * swell * std::sin(2.0 * std::numbers::pi * (220.0 + 110.0 * channel) * t) + 0.01 * noise);
}

fs::path cacheRoot()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0')
        return fs::path(cache) / "velmora-bench-audio";
    return "/tmp/velmora-bench-audio";
}

// Written once under a private name and renamed, so a present file is complete.
fs::path hourRecording()
{
    const fs::path file = cacheRoot() / "hour-48k-stereo.m4a";
    if (fs::exists(file)) return file;
    fs::create_directories(file.parent_path());
    const fs::path partial = file.parent_path() / ("partial-" + std::to_string(::getpid()) + ".m4a");
    std::fprintf(stderr, "Generating the 1 h recording into %s ...\n", file.c_str());
    const auto start = Clock::now();
    mediafixtures::writeMediaFile(partial,
                                  mediafixtures::mediaFile("ipod", {mediafixtures::audioTrack("aac", 48000, 2, kSourceSeconds, signal)}));
    std::error_code error;
    fs::rename(partial, file, error);
    if (error) fs::remove(partial, error);
    std::fprintf(stderr, "... done in %.1f s\n", seconds(start));
    return file;
}

void BM_LoadAudioAsFloatArray(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu = processCPUSeconds();
        auto samples = vocalith::AudioProcessor::loadAudioAsFloatArray(source.string());
        ours.cpu.push_back(processCPUSeconds() - cpu);
        ours.wall.push_back(seconds(start));
        state.SetIterationTime(ours.wall.back());
        state.counters["samples"] = static_cast<double>(samples.size());
        if (hourAt16k.empty()) hourAt16k = std::move(samples);
    }
}

void BM_FFmpegCommandLine(benchmark::State& state)
{
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i '" + source.string() + "' -ac 1 -ar 16000 -f f32le - > /dev/null";
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu = childrenCPUSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the ffmpeg command failed");
            return;
        }
        commandLine.cpu.push_back(childrenCPUSeconds() - cpu);
        commandLine.wall.push_back(seconds(start));
        state.SetIterationTime(commandLine.wall.back());
    }
}

void BM_EnergyVAD(benchmark::State& state)
{
    const vocalith::EnergyVAD vad;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto activity = vad.voiceActivity(hourAt16k);
        vadSeconds.push_back(seconds(start));
        state.SetIterationTime(vadSeconds.back());
        benchmark::DoNotOptimize(activity);
    }
    state.counters["samples/s"] = static_cast<double>(hourAt16k.size()) / median(vadSeconds);
}

// The reference: one pass over the same samples, summed in eight lanes so that
// the loop runs at memory speed.
void BM_MemoryPass(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        std::array<float, 8> lanes{};
        const std::size_t n = hourAt16k.size() / 8 * 8;
        for (std::size_t i = 0; i < n; i += 8) {
            for (std::size_t lane = 0; lane < 8; ++lane) lanes[lane] += hourAt16k[i + lane];
        }
        float sum = 0;
        for (const float lane : lanes) sum += lane;
        sumSeconds.push_back(seconds(start));
        state.SetIterationTime(sumSeconds.back());
        benchmark::DoNotOptimize(sum);
    }
    state.counters["samples/s"] = static_cast<double>(hourAt16k.size()) / median(sumSeconds);
}

BENCHMARK(BM_LoadAudioAsFloatArray)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FFmpegCommandLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EnergyVAD)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_MemoryPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

std::uint64_t residentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss);
}

struct PeakMemory {
    double before = 0; // MB resident before the read
    double peak = 0;   // MB, peak during the read
    double output = 0; // MB of the returned floats
};

// In a fresh child, so that nothing the benchmarks held counts.
PeakMemory measurePeakMemory()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        PeakMemory memory;
        memory.before = static_cast<double>(residentKilobytes()) / 1024.0;
        const auto samples = vocalith::AudioProcessor::loadAudioAsFloatArray(source.string());
        memory.peak = static_cast<double>(residentKilobytes()) / 1024.0;
        memory.output = static_cast<double>(samples.size() * sizeof(float)) / (1024.0 * 1024.0);
        const ssize_t written = write(pipeEnds[1], &memory, sizeof memory);
        _exit(written == sizeof memory ? 0 : 1);
    }
    close(pipeEnds[1]);
    PeakMemory memory;
    if (read(pipeEnds[0], &memory, sizeof memory) != sizeof memory) memory = {};
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return memory;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    source = hourRecording();
    // Before anything large is held here, so that the child starts small.
    const PeakMemory memory = measurePeakMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n| Figure | Measured | Reference (same run) | Ratio | Goal |\n|---|---|---|---|---|\n");
    if (!ours.wall.empty() && !commandLine.wall.empty()) {
        std::printf("| 1 h 48 kHz stereo M4A to 16 kHz mono floats, wall | %.2f s | ffmpeg CLI, 1 thread: %.2f s | %.2fx | <= 1.0x |\n",
                    median(ours.wall), median(commandLine.wall), median(ours.wall) / median(commandLine.wall));
        std::printf("| the same, CPU | %.2f s | ffmpeg CLI: %.2f s | %.2fx | |\n", median(ours.cpu), median(commandLine.cpu),
                    median(ours.cpu) / median(commandLine.cpu));
    }
    if (memory.output > 0) {
        std::printf(
            "| Peak RSS of loadAudioAsFloatArray (1 h) | %.0f MB (%.0f MB before the read) | output array: %.0f MB | %.2fx | <= 1.25x |\n",
            memory.peak, memory.before, memory.output, memory.peak / memory.output);
    }
    if (!vadSeconds.empty() && !sumSeconds.empty()) {
        const double samples = static_cast<double>(hourAt16k.size());
        std::printf("| Energy VAD over 1 h at 16 kHz | %.0f M samples/s | memory pass (sum): %.0f M samples/s | %.2fx | |\n",
                    samples / median(vadSeconds) / 1e6, samples / median(sumSeconds) / 1e6, median(sumSeconds) / median(vadSeconds));
    }
    return 0;
}

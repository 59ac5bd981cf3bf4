#pragma once

// Shared by the model benchmarks: the generated Whisper "small"-sized model folder,
// written once into $XDG_CACHE_HOME/velmora-bench-models/small-<seed> (else
// /tmp/velmora-bench-models/small-<seed>) and reused by later runs, and the guard that
// turns a failing case into a skipped one; and the peak of resident memory.

#include <benchmark/benchmark.h>

#include "tools/WhisperModelConfig.hpp"
#include "tools/WhisperModelGenerator.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

inline std::filesystem::path benchModelCacheRoot()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0')
        return std::filesystem::path(cache) / "velmora-bench-models";
    return "/tmp/velmora-bench-models";
}

// The generated folder, written once: into a private folder first, then renamed, so a
// present folder is always complete. VELMORA_BENCH_MODEL names another folder of the same
// shapes to measure instead (a converted checkpoint).
inline std::filesystem::path benchModelFolder(const velmora::tools::WhisperModelConfig& config)
{
    namespace generator = velmora::tools::WhisperModelGenerator;
    if (const char* given = std::getenv("VELMORA_BENCH_MODEL"); given != nullptr && *given != '\0') {
        std::fprintf(stderr, "Measuring the model folder %s\n", given);
        return given;
    }
    const auto folder = benchModelCacheRoot() / ("small-" + std::to_string(config.seed));
    if (std::filesystem::exists(folder / generator::textDecoderName)) return folder;
    std::filesystem::create_directories(folder.parent_path());
    const auto partial = folder.parent_path() / (folder.filename().string() + ".partial-" + std::to_string(::getpid()));
    std::filesystem::remove_all(partial);
    std::fprintf(stderr, "Generating the small-sized model into %s ...\n", folder.c_str());
    const auto start = std::chrono::steady_clock::now();
    generator::writeModelFolder(partial, config);
    std::error_code error;
    std::filesystem::rename(partial, folder, error);
    if (error) std::filesystem::remove_all(partial); // another run got there first
    std::fprintf(stderr, "... done in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return folder;
}

// The process's peak resident size (VmHWM of /proc/self/status) in bytes; none where the
// system does not report it.
inline std::optional<std::uint64_t> peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return std::nullopt;
}

// Runs `body`, turning a failure into a skipped case instead of a crash.
inline void guarded(benchmark::State& state, const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

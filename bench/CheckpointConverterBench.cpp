// The checkpoint converter on a checkpoint of Whisper "small"'s dimensions, as published:
// fp32 tensors in one model.safetensors (random weights, about 967 MB), written once into
// $XDG_CACHE_HOME/velmora-bench-models/checkpoint-small (else /tmp/...) and reused. The
// built velmora-convert-model runs as a child process, three times; printed are its wall
// time and peak resident memory (the child's ru_maxrss) next to the checkpoint's size on
// disk and, as a reference from the same run, the time to read the checkpoint once. The
// last converted folder stays in velmora-bench-models/converted-small, for
// VELMORA_BENCH_MODEL=... WhisperModelBench / TranscriptionBench.
#include "BenchSupport.hpp"

#include "tools/ModelConverter/CheckpointConverter.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Times the checkpoint converter as a separate process and sets its peak memory against the size
// of its input. A checkpoint folder is written once and then reused through the disk, so later
// runs skip straight to measuring. Each round deletes the old output, reads the checkpoint once
// for reference, then spawns and waits for the tool. The rounds are folded into the fastest times
// and the largest peak, and the first failed conversion ends the program with exit code 1. The
// variable declared here hands this process's environment to the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::tools::WhisperModelConfig;

// Uniform values of a scale that keeps activations sane; the figures do not depend on them.
void writeRandom(std::ofstream& out, std::uint64_t count, float scale, float offset, std::uint64_t& state)
{
    // Tensors are streamed through a buffer of 1,048,576 floats (4 MiB), so memory here does not
    // grow with tensor size.
    std::vector<float> chunk(1 << 20);
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk.size()));
        for (std::size_t i = 0; i < n; ++i) {
            // A xorshift step maps zero to zero, so the state must never start at zero. It is held
            // by reference, so the next tensor continues the sequence instead of repeating it.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // The top 24 bits fit a float exactly, so the quotient lies in [0, 1) and the value
            // within half of scale around offset: scale 0.1 and offset 1 give 0.95 to 1.05.
            chunk[i] = offset + scale * (static_cast<float>(state >> 40) / static_cast<float>(1 << 24) - 0.5f);
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n * sizeof(float)));
        count -= n;
    }
}

// Builds the folder under a temporary name and renames it at the end, so a run that stops halfway
// leaves nothing under the final name.
fs::path writeCheckpoint(const WhisperModelConfig& config)
{
    const fs::path folder = benchModelCacheRoot() / "checkpoint-small";
    // Only the file's presence is tested, so a changed config or generator takes effect after the
    // folder has been deleted.
    if (fs::exists(folder / "model.safetensors")) return folder;
    // A sibling of the final folder keeps the rename on one filesystem, and the process id keeps
    // parallel runs apart.
    const fs::path partial = folder.parent_path() / ("checkpoint-small.partial-" + std::to_string(::getpid()));
    fs::remove_all(partial);
    fs::create_directories(partial);
    std::fprintf(stderr, "Writing a small-sized fp32 checkpoint into %s ...\n", folder.c_str());
    // The header loop and the data loop both walk this container; they must use the same order, or
    // the offsets would point at other tensors.
    const auto shapes = velmora::tools::CheckpointConverter::tensorShapes(config);
    nlohmann::json header = {{"__metadata__", {{"format", "pt"}}}};
    std::uint64_t offset = 0;
    for (const auto& [name, shape] : shapes) {
        std::uint64_t count = 1;
        for (const auto size : shape) count *= static_cast<std::uint64_t>(size);
        // Offsets count from the first byte after the header, end exclusive: a first tensor of
        // shape [2, 3] takes 0 to 24.
        header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + 4 * count}}};
        offset += 4 * count;
    }
    const std::string text = header.dump();
    {
        std::ofstream out(partial / "model.safetensors", std::ios::binary);
        const std::uint64_t length = text.size();
        // The format wants the header length as eight little-endian bytes; shifting gives that on
        // any host. A length of 0x1234 is written as 34 12 and six zeros.
        for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xFF));
        out << text;
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (const auto& [name, shape] : shapes) {
            std::uint64_t count = 1;
            for (const auto size : shape) count *= static_cast<std::uint64_t>(size);
            const bool gamma = name.ends_with("layer_norm.weight");
            const bool vector = shape.size() == 1;
            // For a matrix, 3.4 / sqrt(fanIn) gives a standard deviation near 1 / sqrt(fanIn), as
            // a uniform range of width w deviates by w / sqrt(12). With fanIn 768 the values stay
            // within about 0.061 of zero.
            const float fanIn = static_cast<float>(shape.size() > 1 ? shape[1] : 1);
            writeRandom(out, count, gamma ? 0.1f : vector ? 0.04f : 3.4f / std::sqrt(fanIn), gamma ? 1.0f : 0.0f, state);
        }
        if (!out) throw std::runtime_error("cannot write " + (partial / "model.safetensors").string());
    }
    const nlohmann::json configJSON = {{"model_type", "whisper"},
                                       {"d_model", config.modelDim},
                                       {"encoder_layers", config.audioLayerCount},
                                       {"decoder_layers", config.textLayerCount},
                                       {"encoder_attention_heads", config.headCount},
                                       {"decoder_attention_heads", config.headCount},
                                       {"num_mel_bins", config.melCount},
                                       {"vocab_size", config.vocabularySize},
                                       {"max_target_positions", config.textContext}};
    std::ofstream(partial / "config.json") << configJSON.dump(2);
    velmora::tools::WhisperTokenizerFiles::write(partial, config.vocabulary);
    fs::rename(partial, folder);
    return folder;
}

std::uint64_t folderBytes(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) bytes += entry.file_size();
    return bytes;
}

// A status of -1 stands for a child that could not be spawned or did not exit normally.
struct Run {
    double seconds = 0.0;
    double peakBytes = 0.0;
    int status = -1;
};

Run convertInChild(const fs::path& checkpoint, const fs::path& output)
{
    const std::string tool = VELMORA_CONVERT_BINARY;
    std::vector<std::string> arguments = {tool, "--checkpoint", checkpoint.string(), "--output", output.string()};
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments, which must stay alive and unchanged until
    // the spawn; the list has to end with a null pointer.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Run run;
    const auto start = Clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    // wait4 fills this for the one child it reaps, so an earlier round's peak cannot leak into
    // this one.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Linux reports ru_maxrss in units of 1024 bytes.
    run.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double readSeconds(const fs::path& file)
{
    const auto start = Clock::now();
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 22);
    // The last, partial block sets the fail state but still has a nonzero gcount, so it is counted
    // as read; the following call delivers nothing and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {}
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main()
{
    const WhisperModelConfig config = WhisperModelConfig::small();
    const fs::path checkpoint = writeCheckpoint(config);
    const double checkpointBytes = static_cast<double>(folderBytes(checkpoint));
    const fs::path output = benchModelCacheRoot() / "converted-small";
    double load[3] = {};
    // Where this file cannot be opened, the three loads stay 0.
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    std::printf("checkpoint %s: %.0f MB on disk (fp32, d %d, %d+%d layers); load average %.1f %.1f %.1f on %u CPUs\n", checkpoint.c_str(),
                checkpointBytes / 1e6, config.modelDim, config.audioLayerCount, config.textLayerCount, load[0], load[1], load[2],
                std::thread::hardware_concurrency());
    // Time and peak are collected separately and may come from different rounds.
    Run best;
    double bestRead = 0.0;
    for (int iteration = 0; iteration < 3; ++iteration) {
        fs::remove_all(output);
        const double read = readSeconds(checkpoint / "model.safetensors");
        const Run run = convertInChild(checkpoint, output);
        if (run.status != 0) {
            std::printf("conversion failed (status %d)\n", run.status);
            return 1;
        }
        std::printf("run %d: %.2f s, peak %.0f MB (%.2fx the checkpoint); reading the checkpoint once: %.2f s\n", iteration + 1,
                    run.seconds, run.peakBytes / 1e6, run.peakBytes / checkpointBytes, read);
        // The zero in best.seconds would beat every real time, so the first round is taken
        // unconditionally.
        if (iteration == 0 || run.seconds < best.seconds) best.seconds = run.seconds;
        best.peakBytes = std::max(best.peakBytes, run.peakBytes);
        if (iteration == 0 || read < bestRead) bestRead = read;
    }
    std::printf("| Checkpoint on disk | Conversion (best of 3) | Peak resident (largest) | Peak / checkpoint | Reading it once |\n"
                "|---|---|---|---|---|\n"
                "| %.0f MB | %.1f s | %.0f MB | %.2fx | %.2f s |\n",
                checkpointBytes / 1e6, best.seconds, best.peakBytes / 1e6, best.peakBytes / checkpointBytes, bestRead);
    std::printf("converted folder: %s (%.0f MB)\n", output.c_str(), static_cast<double>(folderBytes(output)) / 1e6);
    return 0;
}

// Writes a Whisper-architecture model folder with seeded random weights for tests and
// benchmarks: velmora-make-test-model --preset tiny|small --output DIR [--seed N]
// [--precision fp16|fp32] [--storage fp16|fp32].
#include "tools/WhisperModelGenerator.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

int usage()
{
    std::cerr
        << "usage: velmora-make-test-model --output DIR [--preset tiny|small] [--seed N] [--precision fp16|fp32] [--storage fp16|fp32]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace velmora::tools;
    std::string preset = "tiny";
    std::string output;
    std::string precision;
    std::string storage;
    std::string seed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--preset") preset = value;
        else if (arg == "--output") output = value;
        else if (arg == "--seed") seed = value;
        else if (arg == "--precision") precision = value;
        else if (arg == "--storage") storage = value;
        else return usage();
    }
    if (output.empty()) return usage();

    WhisperModelConfig config;
    if (preset == "tiny") config = WhisperModelConfig::tiny();
    else if (preset == "small") config = WhisperModelConfig::small();
    else return usage();
    if (precision == "fp16") config.precision = ComputePrecision::float16;
    else if (precision == "fp32") config.precision = ComputePrecision::float32;
    else if (!precision.empty()) return usage();
    if (storage == "fp16") config.storage = StoragePrecision::float16;
    else if (storage == "fp32") config.storage = StoragePrecision::float32;
    else if (!storage.empty()) return usage();
    try {
        if (!seed.empty()) config.seed = std::stoull(seed);
        const auto start = std::chrono::steady_clock::now();
        const WhisperWeights weights = WhisperWeightsFactory::make(config);
        const std::chrono::duration<double> weightsTime = std::chrono::steady_clock::now() - start;
        std::cout << "Weights ready in " << weightsTime.count() << " s\n";
        WhisperModelGenerator::writeModelFolder(output, weights);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::cout << "Wrote " << preset << " model (" << config.activationType() << " compute, " << config.storageType()
                  << " storage, seed " << config.seed << ") to " << output << " in " << elapsed.count() << " s\n";
    } catch (const std::exception& error) {
        std::cerr << "velmora-make-test-model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

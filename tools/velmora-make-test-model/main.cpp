// Writes a Whisper-architecture model folder with seeded random weights for tests and
// benchmarks: velmora-make-test-model --output DIR [--preset NAME] [--seed N]
// [--precision fp16|fp32] [--storage fp16|fp32] [--say "START END TEXT"]... [--language CODE];
// --help lists the presets.
#include "tools/WhisperModelGenerator.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmora::tools::WhisperModelConfig;

// Command-line generator of test models that starts from a named preset and lays the given options
// over it. Options are first collected as text, then checked against the chosen preset, so their
// order on the command line does not matter. The finished config goes to
// WhisperWeightsFactory::make, and WhisperModelGenerator writes the resulting weights to the
// output folder. Bad usage exits with 2, and an exception while generating or writing exits with
// 1.
struct Preset {
    const char* name;
    // A function pointer, so a config is built just for the preset that is picked and not for the
    // whole table.
    WhisperModelConfig (*make)();
    const char* summary;
};

const Preset presets[] = {
    {"tiny", &WhisperModelConfig::tiny, "d 64, 2+2 layers, multilingual vocabulary (51,865 ids, 99 languages), 80 mels"},
    {"tiny.en", &WhisperModelConfig::tinyEnglishOnly, "tiny with the English-only vocabulary (51,864 ids, <|endoftext|> 50256)"},
    {"tiny-large-v3", &WhisperModelConfig::tinyLargeV3, "tiny with large-v3's vocabulary (51,866 ids, 100 languages) and 128 mels"},
    {"small", &WhisperModelConfig::small, "Whisper small dimensions (d 768, 12+12 layers), fp16 compute"},
    {"scripted", &WhisperModelConfig::scripted,
     "tiny, fp32 storage, whose decoder says the --say segments (default \"Hello world.\" 0-1.2 s, \"This is a test.\" 1.2-2.6 s) "
     "whatever the audio, with word timing inside them"},
};

std::optional<WhisperModelConfig> presetConfig(const std::string& name)
{
    // Names must match exactly; an unknown one yields nullopt, which main answers with the usage
    // text.
    for (const auto& preset : presets)
        if (name == preset.name) return preset.make();
    return std::nullopt;
}

void printUsage(std::ostream& out)
{
    out << "usage: velmora-make-test-model --output DIR [--preset NAME] [--seed N] [--precision fp16|fp32] [--storage fp16|fp32]\n"
           "                               [--say \"START END TEXT\"]... [--language CODE]\n"
           "--say and --language set the script of a scripted preset (--say repeats, one segment each)\n"
           "presets (default tiny):\n";
    for (const auto& preset : presets) out << "  " << preset.name << "\t" << preset.summary << "\n";
}

// "START END TEXT": seconds on the 0.02 s grid, then the words.
std::optional<velmora::tools::ScriptedSegment> segment(const std::string& text)
{
    velmora::tools::ScriptedSegment parsed;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    // Reads start, then end, through pointers to the two fields. std::from_chars does not skip
    // leading spaces itself, so the inner loop must do it before each number.
    for (double* time : {&parsed.start, &parsed.end}) {
        while (at < end && *at == ' ') ++at;
        const auto [next, error] = std::from_chars(at, end, *time);
        if (error != std::errc()) return std::nullopt;
        at = next;
    }
    // The text is everything after the second number, including the separating space: "0 1.2 Hello
    // world." gives start 0, end 1.2 and text " Hello world.".
    parsed.text.assign(at, end);
    return parsed;
}

int usage()
{
    printUsage(std::cerr);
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
    std::string language;
    std::vector<ScriptedSegment> script;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return 0;
        }
        // Past --help each option takes a value, so the value is read before the name is compared.
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--preset") preset = value;
        else if (arg == "--output") output = value;
        else if (arg == "--seed") seed = value;
        else if (arg == "--precision") precision = value;
        else if (arg == "--storage") storage = value;
        else if (arg == "--language") language = value;
        else if (arg == "--say") {
            const auto said = segment(value);
            if (!said) return usage();
            script.push_back(*said);
        } else return usage();
    }
    if (output.empty()) return usage();

    const auto chosen = presetConfig(preset);
    if (!chosen) return usage();
    WhisperModelConfig config = *chosen;
    // An empty string means the option was not given and leaves the preset's own precision in
    // place; storage below follows the same rule.
    if (precision == "fp16") config.precision = ComputePrecision::float16;
    else if (precision == "fp32") config.precision = ComputePrecision::float32;
    else if (!precision.empty()) return usage();
    if (storage == "fp16") config.storage = StoragePrecision::float16;
    else if (storage == "fp32") config.storage = StoragePrecision::float32;
    else if (!storage.empty()) return usage();
    // A non-empty script marks a scripted preset, and the script options are refused for others.
    // This test must come before the assignment below, which would make the script non-empty for
    // whichever preset was chosen.
    if ((!script.empty() || !language.empty()) && config.script.empty()) return usage();
    // Replaces the preset's default segments instead of adding to them, so a single --say leaves a
    // script of one segment.
    if (!script.empty()) config.script = script;
    if (!language.empty()) config.scriptLanguage = language;
    try {
        // Parsed inside the try block because std::stoull throws on text that is not a number or
        // is out of range; that ends in exit 1, not the usage text.
        if (!seed.empty()) config.seed = std::stoull(seed);
        const auto start = std::chrono::steady_clock::now();
        const WhisperWeights weights = WhisperWeightsFactory::make(config);
        const std::chrono::duration<double> weightsTime = std::chrono::steady_clock::now() - start;
        std::cout << "Weights ready in " << weightsTime.count() << " s\n";
        WhisperModelGenerator::writeModelFolder(output, weights);
        // Measured from the same start as the weights, so it is the total: 3 s of weights and 2 s
        // of writing print as 5 s.
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::cout << "Wrote " << preset << " model (" << config.activationType() << " compute, " << config.storageType()
                  << " storage, seed " << config.seed << ") to " << output << " in " << elapsed.count() << " s\n";
    } catch (const std::exception& error) {
        std::cerr << "velmora-make-test-model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

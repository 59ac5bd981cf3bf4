// Converts a Whisper checkpoint in the model family's published layout into a model folder
// the application runs: velmora-convert-model --checkpoint DIR --output DIR.
#include "tools/ModelConverter/CheckpointConverter.hpp"
#include "tools/ModelConverter/CheckpointError.hpp"

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Command-line front end that turns --checkpoint and --output into one
// CheckpointConverter::convert call. The arguments are parsed completely before conversion starts,
// so a bad command line exits with 2 and leaves the folders untouched. A CheckpointError thrown
// during conversion becomes exit 1, while success and --help return 0. Progress and errors go to
// stderr, which leaves stdout for the requested help text.
void printUsage(std::ostream& out)
{
    out << "usage: velmora-convert-model --checkpoint DIR --output DIR\n"
           "Converts a Whisper checkpoint folder (config.json; model.safetensors or the shards listed by\n"
           "model.safetensors.index.json, fp32, fp16 or bf16; tokenizer.json and tokenizer_config.json)\n"
           "into a model folder of MelSpectrogram, AudioEncoder and TextDecoder programs with fp16 weights\n"
           "and the tokenizer files. The output folder must not exist (or be empty); it appears only once\n"
           "complete.\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> checkpoint;
    std::optional<std::string> output;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            printUsage(std::cout);
            return 0;
        }
        // The i + 1 < argc test keeps argv[++i] off the terminating null pointer, so a flag given
        // last without its value falls through to the error below. Repeating a flag overwrites the
        // earlier value.
        if ((argument == "--checkpoint" || argument == "--output") && i + 1 < argc) {
            (argument == "--checkpoint" ? checkpoint : output) = argv[++i];
            continue;
        }
        std::cerr << "velmora-convert-model: unexpected argument \"" << argument << "\"\n";
        printUsage(std::cerr);
        return 2;
    }
    if (!checkpoint || !output) {
        printUsage(std::cerr);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        velmora::tools::CheckpointConverter::convert(*checkpoint, *output,
                                                     [](std::string_view step) { std::cerr << "Writing " << step << "\n"; });
    } catch (const velmora::tools::CheckpointError& error) {
        std::cerr << "velmora-convert-model: " << error.what() << "\n";
        return 1;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Adding 0.5 before the truncating cast rounds to the nearest second: 2.6 becomes 3.1 and
    // prints 3, while 2.4 becomes 2.9 and prints 2.
    std::cerr << "Converted " << *checkpoint << " into " << *output << " in " << static_cast<int>(seconds + 0.5) << " s\n";
    return 0;
}

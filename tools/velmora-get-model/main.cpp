// Installs the Whisper model of a size from the model service's public
// checkpoint where the application discovers it:
//   velmora-get-model [SIZE] [--endpoint URL]   (SIZE defaults to small)
//   velmora-get-model [SIZE] --check            (exit 0 when a model of that size is discoverable)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "Platform/ModelRepository/ModelRepositoryClient.hpp"
#include "VelmoraSpeech/SpeechFolders.hpp"
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"
#include "tools/ModelConverter/CheckpointConverter.hpp"
#include "tools/ModelInstaller/DownloadProgressPrinter.hpp"
#include "tools/ModelInstaller/ModelInstallError.hpp"
#include "tools/ModelInstaller/ModelInstaller.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::tools::ModelInstaller;

// Command-line tool with two modes behind one argument parser. With --check it looks through the
// discovered models for one named like the size and answers by exit status, before the models
// folder or the installer is involved. Otherwise it resolves the models folder, fills the install
// options and runs ModelInstaller, which is handed a conversion function and a progress callback.
// Exit codes are 0 for success, 1 for a model not found or a failed installation, and 2 for a bad
// command line.
void printUsage(std::ostream& out)
{
    out << "usage: velmora-get-model [SIZE] [--endpoint URL]\n"
           "       velmora-get-model [SIZE] --check\n"
           "Fetches openai/whisper-SIZE (default small) from the model service, checks it, converts it and installs it\n"
           "where the application finds it. --check only tells (exit 0) whether a model of that size is found.\n";
}

// Two-argument adapter whose address is passed to ModelInstaller as the conversion step; it calls
// the converter without a step-reporting callback.
void convert(const fs::path& checkpoint, const fs::path& output) { velmora::tools::CheckpointConverter::convert(checkpoint, output); }

void printHandInstallHint(const fs::path& target)
{
    // Streaming an fs::path directly prints it in double quotes, so a target containing spaces
    // stays one argument when the suggested command is copied. The messages in main use string()
    // and print the path bare.
    std::cerr << "Nothing was installed. To put a model in place by hand, make " << target
              << " a model folder (MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc, TextDecoder.mlmodelc, tokenizer.json),\n"
                 "for example converted from a checkpoint fetched elsewhere: velmora-convert-model --checkpoint DIR --output "
              << target << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::string size = "small";
    std::string endpoint(platform::ModelRepositoryClient::defaultEndpoint);
    bool check = false;
    bool sizeGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            printUsage(std::cout);
            return 0;
        }
        if (argument == "--check") {
            check = true;
        } else if (argument == "--endpoint" && i + 1 < argc) {
            endpoint = argv[++i];
        } else if (!argument.starts_with("-") && !sizeGiven) {
            // Just the first bare word becomes the size. A second one fails the sizeGiven test and
            // ends in the usage error, so "small medium" exits with 2, as does --endpoint without
            // a value.
            size = argument;
            sizeGiven = true;
        } else {
            printUsage(std::cerr);
            return 2;
        }
    }

    if (check) {
        const auto models = velmora::speech::WhisperModelDiscovery::discover();
        const auto found = std::ranges::find_if(models, [&](const auto& model) { return model.name == size; });
        if (found == models.end()) {
            std::cout << "No " << size << " model found\n";
            return 1;
        }
        std::cout << "Model " << size << " found at " << found->folder.string() << "\n";
        return 0;
    }

    const auto modelsFolder = velmora::speech::SpeechFolders::modelsFolder();
    if (!modelsFolder) {
        std::cerr << "velmora-get-model: neither XDG_DATA_HOME nor HOME names a folder for the models\n";
        return 1;
    }
    velmora::tools::ModelInstallOptions options;
    options.size = size;
    options.endpoint = endpoint;
    options.downloadBase = platform::ModelRepositoryClient::defaultDownloadBase();
    options.modelsFolder = *modelsFolder;
    // Offline, the first request must fail well within half a minute.
    options.timeouts.connect = std::chrono::seconds(10);
    // Computed before the try block because both handlers need it for the hint.
    const fs::path target = *modelsFolder / ModelInstaller::folderName(size);
    try {
        // Declared before the installer because the progress lambda holds it by reference: locals
        // are destroyed in reverse order, so the printer outlives the installer. Progress goes to
        // stderr, hence the terminal test on that descriptor.
        velmora::tools::DownloadProgressPrinter printer(stderr, ::isatty(STDERR_FILENO) == 1);
        ModelInstaller installer(options, &convert, [&](const velmora::tools::FileTransferProgress& progress) { printer.show(progress); });
        if (installer.install() == ModelInstaller::Outcome::alreadyInstalled) {
            std::cout << ModelInstaller::repository(size) << " is already installed at " << target.string() << "; nothing fetched\n";
        } else {
            std::cout << "Installed " << ModelInstaller::repository(size) << " at " << target.string() << "\n";
        }
        return 0;
    } catch (const velmora::tools::ModelInstallError& error) {
        std::cerr << "velmora-get-model: " << error.what() << "\n";
        // An invalid size gets no hint, since target was built from that same size. Both handlers
        // then fall through to the final return 1.
        if (error.kind() != velmora::tools::ModelInstallError::Case::invalidSize) printHandInstallHint(target);
    } catch (const std::exception& error) {
        std::cerr << "velmora-get-model: " << error.what() << "\n";
        printHandInstallHint(target);
    }
    return 1;
}

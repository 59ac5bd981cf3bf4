// Writes the synthetic pasteboard payloads of the test builder as seeds for
// pasteboard_archive_fuzzer: usage: pasteboard_seed_writer <folder>.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/Support/ClipboardPayloadBuilder.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: pasteboard_seed_writer <folder>\n";
        return 2;
    }
    using testsupport::ClipboardPayloadBuilder;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const std::pair<const char*, ClipboardPayloadBuilder> seeds[] = {
        {"plain_3.bin", ClipboardPayloadBuilder::plainTemplate(3)},
        {"basic_2.bin", ClipboardPayloadBuilder::basicTemplate(2)},
        {"karaoke_2.bin", ClipboardPayloadBuilder::karaokeTemplate(2)},
        {"empty.bin", ClipboardPayloadBuilder()},
    };
    for (const auto& [name, builder] : seeds) {
        const auto bytes = builder.payload();
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}

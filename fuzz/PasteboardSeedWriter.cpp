// Writes the synthetic pasteboard payloads of the test builder, and small
// payloads that expand hugely through shared objects, as seeds for
// pasteboard_archive_fuzzer: usage: pasteboard_seed_writer <folder>.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/Support/BinaryPropertyListBytes.hpp"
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
    namespace Shapes = testsupport::BinaryPropertyListBytes;
    const auto smallInner = Shapes::innerLayerSharingText("x", 1);
    // At most about 20 KB each: 80 MB of data or text, or 2^40 values, once expanded.
    const std::pair<const char*, Shapes::Bytes> expanding[] = {
        {"shared_outer_data.bin", Shapes::outerLayer(smallInner, {Shapes::repeatedReference(5, 5000), Shapes::data(16 * 1024)})},
        {"shared_inner_text.bin", Shapes::outerLayer(Shapes::innerLayerSharingText(std::string(16 * 1024, 'F'), 5000))},
        {"doubling_outer.bin", Shapes::outerLayer(smallInner, Shapes::doublingObjects(4, 40))},
        {"doubling_inner.bin", Shapes::outerLayer(Shapes::innerLayer({0x04}, Shapes::doublingObjects(4, 40)))},
    };
    const auto write = [&folder](const char* name, const Shapes::Bytes& bytes) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    for (const auto& [name, builder] : seeds) {
        write(name, builder.payload());
    }
    for (const auto& [name, bytes] : expanding) {
        write(name, bytes);
    }
    return 0;
}

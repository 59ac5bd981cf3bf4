// Feeds arbitrary text through the program parser and, when it parses, through the
// whole load: graph building, weight reads from a small fixed weight file, constant
// folding and the load-time shape check. Any exception other than the loader's own
// errors, any crash or sanitizer report is a finding.
#include "Platform/CoreML/Runtime/Executable.hpp"
#include "Platform/CoreML/Runtime/MILParser.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path folder;

void put(std::vector<std::uint8_t>& bytes, std::size_t at, const void* value, std::size_t size)
{
    if (bytes.size() < at + size) bytes.resize(at + size, 0);
    std::memcpy(bytes.data() + at, value, size);
}

// A weight file with one blob of several types at offsets 64, 192, 320, ... (each payload
// of at most 64 bytes), so fuzzed BLOBFILE references find real records.
void writeWeights()
{
    std::vector<std::uint8_t> bytes(64, 0);
    const std::uint32_t codes[] = {1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 6, 7, 5, 16, 17};
    const std::uint32_t version = 2;
    put(bytes, 4, &version, 4);
    std::uint32_t count = 0;
    for (const std::uint32_t code : codes) {
        const std::uint64_t offset = bytes.size();
        const std::uint32_t sentinel = 0xDEADBEEFu;
        const std::uint64_t size = 8;
        const std::uint64_t data = offset + 64;
        const std::uint64_t padding = 0;
        put(bytes, offset, &sentinel, 4);
        put(bytes, offset + 4, &code, 4);
        put(bytes, offset + 8, &size, 8);
        put(bytes, offset + 16, &data, 8);
        put(bytes, offset + 24, &padding, 8);
        for (std::uint64_t k = 0; k < 64; ++k) {
            const auto b = static_cast<std::uint8_t>(k * 37 + code);
            put(bytes, data + k, &b, 1);
        }
        ++count;
    }
    put(bytes, 0, &count, 4);
    std::filesystem::create_directories(folder / "weights");
    std::ofstream(folder / "weights" / "weight.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = std::filesystem::temp_directory_path() / ("velmora-mil-fuzz-" + std::to_string(::getpid()));
    writeWeights();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::coreml;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    runtime::Program program;
    try {
        program = runtime::parseProgram(text);
    } catch (const runtime::ParseError&) {
        return 0;
    }
    runtime::Executable::Options options;
    options.folder = folder;
    try {
        (void)runtime::Executable::build(program, options);
    } catch (const runtime::RuntimeError&) {
    }
    return 0;
}

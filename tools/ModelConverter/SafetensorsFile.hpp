#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::tools {

enum class TensorType { float32, float16, bfloat16 };

struct TensorEntry {
    std::string name;
    TensorType type = TensorType::float32;
    std::vector<std::int64_t> shape;
    std::uint64_t offset = 0; // from the start of the file
    std::uint64_t size = 0;   // bytes
};

// One safetensors file: an 8-byte little-endian header length, a JSON header naming each
// tensor's dtype, shape and byte range in the data that follows. Every number of the header
// is checked against the file before use; the data is read one tensor at a time.
class SafetensorsFile {
public:
    // The format's own bound; real headers are well under a megabyte.
    static constexpr std::uint64_t maxHeaderBytes = 100ull << 20;

    // Throws CheckpointError naming the file (and tensor) when the header is not sound.
    explicit SafetensorsFile(const std::filesystem::path& file);
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] const std::map<std::string, TensorEntry>& tensors() const noexcept { return tensors_; }

    // The tensor's values widened to float. Throws CheckpointError when the file has been
    // cut short since it was opened.
    [[nodiscard]] std::vector<float> read(const TensorEntry& entry) const;

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
    std::map<std::string, TensorEntry> tensors_;
};

} // namespace velmora::tools

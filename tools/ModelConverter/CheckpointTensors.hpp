#pragma once

#include "tools/ModelConverter/SafetensorsFile.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmora::tools {

// The tensors of a checkpoint folder: "model.safetensors", or else the shards that
// "model.safetensors.index.json" lists in its "weight_map".
class CheckpointTensors {
public:
    static constexpr const char* singleFileName = "model.safetensors";
    static constexpr const char* indexFileName = "model.safetensors.index.json";

    // Opens every file and checks its header. Throws CheckpointError naming the file.
    explicit CheckpointTensors(const std::filesystem::path& checkpoint);

    // Throws CheckpointError unless the tensors are the `expected` ones with their shapes;
    // those in `optional` may be missing.
    void check(const std::map<std::string, std::vector<std::int64_t>>& expected, const std::set<std::string>& optional) const;

    [[nodiscard]] bool contains(const std::string& name) const { return entries_.contains(name); }
    // The values of a tensor as float. Throws CheckpointError naming file and tensor when a
    // value is not finite or beyond the fp16 range the model stores.
    [[nodiscard]] std::vector<float> read(const std::string& name) const;

private:
    struct Located {
        const SafetensorsFile* file;
        const TensorEntry* entry;
    };
    std::vector<std::unique_ptr<SafetensorsFile>> files_;
    std::map<std::string, Located> entries_;
};

} // namespace velmora::tools
